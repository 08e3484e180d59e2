#pragma once
// The report reader of the processing window: every page object of the display layer and the
// curve and profile panels, so that a report holding panels loads whole.
#include "display/pageobjectloader.h"

namespace scint {

class PanelObjectLoader : public PageObjectLoader {
public:
    std::unique_ptr<DisplayObject> LoadObject(const ReportObjectHead& head, ByteReader& r, int docrev,
                                              DisplayManager& page, QString* error) override;
};

}  // namespace scint
