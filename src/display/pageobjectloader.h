#pragma once
// The report reader for every page object of the display layer: images (through the base
// loader), dual images and dual volumes, RGB and graphic images, 32-bit pictures, the study header, text fields, footers
// and renography report panels. The processing window extends it with the panels of the
// layers above.
#include "display/report.h"

#include <memory>

namespace scint {

class RenographyReportSource;
class StudyRecordStore;

class PageObjectLoader : public ReportObjectLoader {
public:
    std::unique_ptr<DisplayObject> LoadObject(const ReportObjectHead& head, ByteReader& r, int docrev,
                                              DisplayManager& page, QString* error) override;

    // Where a loaded study header writes its record (the current study's); none: not written.
    std::shared_ptr<StudyRecordStore> studystore;
    // The window's renography analysis, which rebuilds a report panel itself; without it a
    // report panel keeps its place and draws its frame.
    std::weak_ptr<RenographyReportSource> renodata;
};

}  // namespace scint
