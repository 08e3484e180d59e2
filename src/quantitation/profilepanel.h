#pragma once
// The profile panel: up to 16 count profiles plotted on the report page against pixel number,
// in counts or in percent of the largest value inside the x range. The twin of the curve
// panel (same geometry, settings and record head); the Profiles menu's "Insert profile panel"
// places it and the report page stores it (class -370) with the profiles themselves.
#include "quantitation/plotpanel.h"
#include "quantitation/profilefile.h"

#include <QStringList>
#include <memory>
#include <vector>

namespace scint {

class ProfilePanel : public PlotPanel {
public:
    // A panel of the listed profile datasets (1 to 16): x from 1 to the longest profile, y
    // from 0 to the largest maximum. Null and *error when the list is empty or too long or a
    // dataset cannot be read.
    static std::unique_ptr<ProfilePanel> FromDatasets(DisplayManager* page, const QStringList& profileDatasets,
                                                      QString* error);
    // A panel rebuilt from its report record; r is left behind the record. Null and *error
    // when the record is damaged.
    static std::unique_ptr<ProfilePanel> FromReport(DisplayManager* page, ByteReader& r, int docrev, int fileVer,
                                                    QString* error);
    static int GetDisplayPosition(std::unique_ptr<ProfilePanel>& self) { return PlaceFirstFit(self); }

    int GetID() const override { return kClassProfilePanel; }
    int PlacementType() const override { return kDisplayProfilePanel; }
    QString DumpText() const override;

    int LineCount() const override { return static_cast<int>(profiles.size()); }
    Line LineAt(int i) const override;

    std::vector<ProfileData> profiles;

protected:
    bool HasMiddleWord(int) const override { return true; }
    void SaveLines(ByteWriter& out) const override;

private:
    explicit ProfilePanel(DisplayManager* page);
    // Pixel numbers 1 .. n of the longest profile; every profile's x values start here.
    void SetPixelNumbers();

    std::vector<float> pixelnumbers_;
};

}  // namespace scint
