/*
 * Picks the reader of a page object by the class id in its head: the two panel classes are built
 * here, and other ids go to the base loader.
 */
#include "quantitation/panelloader.h"

#include "quantitation/curvepanel.h"
#include "quantitation/profilepanel.h"

namespace scint {

std::unique_ptr<DisplayObject> PanelObjectLoader::LoadObject(const ReportObjectHead& head, ByteReader& r, int docrev,
                                                             DisplayManager& page, QString* error) {
    QString why;
    // The panel readers report into a local text, so the caller may pass a null error.
    std::unique_ptr<DisplayObject> panel;
    switch (head.id) {
    case kClassCurvePanel:
        panel.reset(CurvePanel::FromReport(&page, r, docrev, fileVer, &why).release());
        break;
    case kClassProfilePanel:
        panel.reset(ProfilePanel::FromReport(&page, r, docrev, fileVer, &why).release());
        break;
    default:
        return PageObjectLoader::LoadObject(head, r, docrev, page, error);
    }
    if (!panel && error) *error = why;
    return panel;
}

}  // namespace scint
