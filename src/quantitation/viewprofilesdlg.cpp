/*
 * Plots profiles over their point index and sums their values between the two cursors. The
 * constructor reads the datasets, builds the x values and sets axes wide enough for the longest
 * and highest profile; when it fails it leaves the reason in error_. FormShow copies the axis
 * limits into the edit fields, ComputeCounts sums the points that PointIndex finds for the cursor
 * times, and StoreRegisters writes names and sums.
 */
#include "quantitation/viewprofilesdlg.h"

#include "platform/egacolors.h"
#include "platform/ini.h"
#include "platform/numbers.h"
#include "protocol/scratchpad.h"
#include "quantitation/paintbox.h"
#include "quantitation/plotpanel.h"
#include "store/config.h"

#include <QLineEdit>
#include <QRadioButton>
#include <cmath>

namespace scint {

TViewProfilesDlg::TViewProfilesDlg(QWidget* owner, const QStringList& profileDatasets)
    : TPlotViewerDlg(owner, QStringLiteral("ViewProfiles"), QStringLiteral("Profile"), QStringLiteral("View profiles"),
                     false, QStringLiteral("ViewProfiles"), QSize(853, 541)) {
    if (profileDatasets.isEmpty()) {
        error_ = QStringLiteral("No profiles selected");
        return;
    }
    if (profileDatasets.size() > kMaxGraphs) {
        error_ = QStringLiteral("Too many profiles: at most %1 can be shown together").arg(kMaxGraphs);
        return;
    }
    float xmax = 0.0f, ymax = 0.0f;
    for (const QString& path : profileDatasets) {
        ProfileData p;
        // One unreadable profile ends the loading, with the reader's reason in error_.
        if (!ReadProfileDataset(path, &p, &error_))
            return;
        std::vector<float> x(p.values.size());
        for (std::size_t j = 0; j < x.size(); ++j)
            x[j] = float(j + 1);
        xmax = std::max(xmax, float(p.values.size()));
        ymax = std::max(ymax, p.maximum);
        names_.push_back(p.header.name.left(16));
        // The profile is moved away here, so its size, maximum and name have to be read before
        // this line.
        profiles_.push_back(std::move(p));
        x_.push_back(std::move(x));
    }
    colororder_ = ParseColorOrder(
        IniFile(settings().PrivateIniFilename).ReadString(QStringLiteral("profiles"), QStringLiteral("colororder"), QStringLiteral(" ")));
    xaxis_.minimum = 1.0f;
    // A profile of one point would make the axis run from 1 to 1; ending at 2 leaves a range to
    // scale.
    xaxis_.maximum = xmax > 1.0f ? xmax : 2.0f;
    xaxis_.format = QStringLiteral("%.0f");
    xaxis_.title = QStringLiteral("pixel index");
    yaxis_.minimum = 0.0f;
    yaxis_.maximum = ymax > 0.0f ? ymax : 1.0f;
    yaxis_.title = QStringLiteral("counts");
}

TViewProfilesDlg::~TViewProfilesDlg() = default;

void TViewProfilesDlg::FormShow() {
    RecomputeScale();
    WriteEdit(XmaxEdit, FormatNumber(XFormat(), double(xaxis_.maximum)));
    WriteEdit(XminEdit, FormatNumber(XFormat(), double(xaxis_.minimum)));
    WriteEdit(YmaxEdit, CFormat("%6.0f", double(yaxis_.maximum)));
    WriteEdit(YminEdit, CFormat("%6.0f", double(yaxis_.minimum)));
    UpdateRadio->setChecked(true);
}

void TViewProfilesDlg::PaintGraphs(QPainter& canvas) {
    for (std::size_t i = 0; i < profiles_.size(); ++i)
        plot_->Curve(&canvas, int(i), EGAColor(colororder_[i]), x_[i].data(), profiles_[i].values.data(),
                     int(profiles_[i].values.size()));
}

void TViewProfilesDlg::ComputeCounts() {
    // Cursors at 3.0 and 5.9 give indices 2 and 4, so three points are summed, both ends included.
    const int a = PointIndex(t1_), b = PointIndex(t2_);
    for (std::size_t i = 0; i < profiles_.size(); ++i) {
        const std::vector<float>& v = profiles_[i].values;
        int s = 0;
        // The limits keep the index inside this profile, so cursors beyond a shorter profile's end
        // add nothing for it.
        for (int j = std::max(a, 0); j <= b && j < int(v.size()); ++j)
            s = AddTruncated(s, v[std::size_t(j)]);
        counts_[i] = a > b ? 0 : s;
    }
}

void TViewProfilesDlg::StoreRegisters(int r) {
    ScratchpadRegisters* regs = Scratchpad();
    if (!regs)
        return;
    // Two registers per profile: with r = 10 the first takes 10 and 11, the second 12 and 13.
    for (int i = 0; i < GraphCount(); ++i) {
        regs->PutSPRegister(r + 2 * i, names_[std::size_t(i)]);
        regs->PutSPRegister(r + 2 * i + 1, CFormat("%7ld", long(counts_[std::size_t(i)])));
    }
}

}  // namespace scint
