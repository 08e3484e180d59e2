// libFuzzer entry for ROI dataset files, as stored in the predefined-ROI table and taken into
// any study: the file is parsed into its header and contour, which is then rescaled as for
// another matrix size.
#include "display/roifile.h"
#include "store/datasetfile.h"

#include <cstddef>
#include <cstdint>

using namespace scint;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    NMdataset_entry header;
    std::vector<QPoint> points;
    QString error;
    if (ParseRoiDataset(bytes, &header, &points, &error)) {
        (void)RescaleContour(points, 64, 128);
        (void)RescaleContour(points, 128, 64);
    }
    return 0;
}
