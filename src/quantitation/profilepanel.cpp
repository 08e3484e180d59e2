/*
 * Builds a plot panel from count profiles, either from dataset files with fresh axes and titles or
 * from a saved report record. Both routes fill profiles first and then call SetPixelNumbers,
 * because the shared x values are sized by the longest profile. LineAt then hands out pointers
 * into these vectors, and SaveLines writes the profiles in vector order, the order in which
 * FromReport appends them.
 */
#include "quantitation/profilepanel.h"

#include "platform/binio.h"

#include <algorithm>

namespace scint {

ProfilePanel::ProfilePanel(DisplayManager* page) : PlotPanel(page, QStringLiteral("profiles")) {}

std::unique_ptr<ProfilePanel> ProfilePanel::FromDatasets(DisplayManager* page, const QStringList& profileDatasets,
                                                         QString* error) {
    if (profileDatasets.isEmpty()) {
        *error = QStringLiteral("No profiles were chosen");
        return nullptr;
    }
    if (profileDatasets.size() > kMaxPanelLines) {
        *error = QStringLiteral("A profile panel shows at most %1 profiles; %2 were chosen")
                     .arg(kMaxPanelLines)
                     .arg(profileDatasets.size());
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it. A failed read below
    // returns null, and the half-filled panel is freed with p.
    std::unique_ptr<ProfilePanel> p(new ProfilePanel(page));
    float ymax = 0.0f;
    for (const QString& path : profileDatasets) {
        ProfileData d;
        if (!ReadProfileDataset(path, &d, error)) return nullptr;
        ymax = std::max(ymax, d.maximum);
        p->profiles.push_back(std::move(d));
    }
    p->SetPixelNumbers();
    p->xaxis.minimum = 1.0f;
    // pixelnumbers_ already has the length of the longest profile here: profiles of 64 and 128
    // values give an x axis from 1 to 128.
    p->xaxis.maximum = static_cast<float>(p->pixelnumbers_.size());
    p->SetXFormat(QStringLiteral("%.0f"));
    p->SetXTitle(QStringLiteral("pixel number"));
    p->yaxis.minimum = 0.0f;
    p->yaxis.maximum = ymax;
    p->SetYFormat(QStringLiteral("%6.0f"));
    p->SetYTitle(QStringLiteral("counts"));
    return p;
}

std::unique_ptr<ProfilePanel> ProfilePanel::FromReport(DisplayManager* page, ByteReader& r, int docrev, int fileVer,
                                                       QString* error) {
    std::unique_ptr<ProfilePanel> p(new ProfilePanel(page));
    int unused = 0, count = 0;
    if (!p->ReadRecordHead(r, docrev, &unused, &count, error)) return nullptr;
    for (int i = 0; i < count; ++i) {
        ProfileData d;
        if (!ReadProfileRecord(r, fileVer, &d, error)) return nullptr;
        p->profiles.push_back(std::move(d));
    }
    p->SetPixelNumbers();
    return p;
}

void ProfilePanel::SetPixelNumbers() {
    size_t n = 0;
    for (const ProfileData& d : profiles) n = std::max(n, d.values.size());
    pixelnumbers_.resize(n);
    for (size_t i = 0; i < n; ++i) pixelnumbers_[i] = static_cast<float>(i + 1);
}

// The pointers refer to the panel's own vectors and hold only until profiles or pixelnumbers_
// changes. A profile of 64 values beside one of 128 uses just the first 64 pixel numbers. An index
// out of range gives a default Line.
PlotPanel::Line ProfilePanel::LineAt(int i) const {
    if (i < 0 || i >= LineCount()) return {};
    const ProfileData& d = profiles[static_cast<size_t>(i)];
    return {pixelnumbers_.data(), d.values.data(), static_cast<int>(d.values.size())};
}

void ProfilePanel::SaveLines(ByteWriter& out) const {
    for (const ProfileData& d : profiles) SaveProfileRecord(out, d);
}

QString ProfilePanel::DumpText() const {
    QStringList names;
    for (const ProfileData& d : profiles) names << d.header.name;
    return QStringLiteral("profiles %1 [%2] ").arg(QString::number(profiles.size()), names.join(QLatin1Char('|'))) +
           PlotPanel::DumpText();
}

}  // namespace scint
