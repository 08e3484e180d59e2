/*
 * Builds one page object from a saved report. The class id in the record's head picks the reader,
 * which takes its data from the byte stream and gives back an owned object or null. A renography
 * panel can instead be made by the analysis itself, and ids without a case go to the base loader.
 */
#include "display/pageobjectloader.h"

#include "display/displaymanager.h"
#include "display/dualimage.h"
#include "display/footer.h"
#include "display/graphicimage.h"
#include "display/reportpanel.h"
#include "display/rgbimage.h"
#include "display/studyheader.h"
#include "display/textfield.h"
#include "platform/binio.h"

namespace scint {

namespace {
// Passes ownership on as the base type; a null from a reader stays null.
template <class T>
std::unique_ptr<DisplayObject> Up(std::unique_ptr<T> p) {
    return std::unique_ptr<DisplayObject>(p.release());
}
}  // namespace

std::unique_ptr<DisplayObject> PageObjectLoader::LoadObject(const ReportObjectHead& head, ByteReader& r, int docrev,
                                                            DisplayManager& page, QString* error) {
    switch (head.id) {
    case kClassDualImage:
        return Up(DualImage::FromReport(&page, r, docrev, error));
    case kClassRGBImage:
        return Up(RGBImage::FromReport(&page, r, error));
    case kClassPicture32:
        return Up(GraphicImage::FromPixels(&page, r, head.width, head.height, error));
    case kClassStudyHeader:
        return Up(StudyHeader::FromReport(&page, r, studystore, error));
    case kClassTextField:
        return Up(TextField::FromReport(&page, r, head.width, head.height, fileVer, error));
    case kClassFooter:
        return Up(Footer::FromReport(&page, r, error));
    case kClassReportPanel: {
        int report = 0;
        // Read before either path is chosen, so the number is known to both.
        if (!ReadReportPanelRecord(r, &report)) {
            if (error) *error = QStringLiteral("The report panel record is cut short");
            return nullptr;
        }
        // The lock keeps the analysis alive for the whole call.
        if (const std::shared_ptr<RenographyReportSource> data = renodata.lock()) {
            // The window's analysis makes the panel anew, at the report's standard size and
            // first free place, and draws it from its own results; a report number without a
            // page makes nothing.
            data->DisplayReport(report, page);
            // The null returned here carries no error text; handled is what sets it apart from the
            // cut-short case above.
            handled = true;
            return nullptr;
        }
        int w = head.width, h = head.height;
        RenographyReportSize(report, w, h);
        return Up(std::make_unique<DTPAReportPanel>(&page, renodata, report, w, h));
    }
    default:
        return ReportObjectLoader::LoadObject(head, r, docrev, page, error);
    }
}

}  // namespace scint
