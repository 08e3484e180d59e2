#pragma once
// CT series that a SPECT/CT camera sends as one file per slice arrive in acquisition order: the
// DICOM import keeps them so, behind a table of their slice positions in the first slice-sized
// block of the dataset. Converting the series puts the slices in order of position, from the
// highest down, at the start of the data, where every viewer expects slice 1 to N, and marks
// the header "BRIGHTVIEW" so that the series is never reordered twice.
#include <QString>

#include <vector>

namespace scint {

// The mark a converted series carries in the header's system name.
inline const QString kConvertedCtMark = QStringLiteral("BRIGHTVIEW");

// Where each stored slice goes in the ordered series.
struct CtSliceOrder {
    // Per stored slice, its place 0..N-1 in the ordered series; -1 when it is dropped.
    std::vector<int> place;
    // Per place, the stored slice that fills it; -1 when none does (the place stays zero).
    std::vector<int> source;
    // Slices that are not placed: a position that is not finite, a place outside the series,
    // or a place that a later slice of the same position takes.
    int dropped = 0;
};

// Slice i goes to place trunc((P - p_i) / |spacing| + 0.5), P the highest finite position:
// the highest slice first, one spacing per place, whatever the signs of the positions.
// spacing must be finite and not 0.
CtSliceOrder OrderCtSlices(const std::vector<float>& positions, float spacing);

struct CtSeriesConversion {
    enum Status {
        Converted,
        AlreadyConverted,  // marked already: nothing changed
        InSliceOrder,      // exactly N slices and no position table (a series the DICOM mailbox
                           // brought in slice order): it needs no conversion; message says so,
                           // nothing changed
        CannotOpen,        // "Unable to open file": nothing changed
        Refused,           // not a series that can be converted: message says why, nothing changed
        WriteFailed,       // the new file could not be written: nothing changed
    };
    Status status = Refused;
    QString message;
    int slices = 0;
    int dropped = 0;
};

// Reorders the series in the dataset file at `path`. The new file is written whole beside it
// under a temporary name and renamed over it, so a kill at any moment leaves the series either
// as it was or converted. Blocks, the bytes behind the N ordered slices (the last slot and the
// second header) and the file's layout version stay as they were; only the header's system
// name and the N slices at the data offset change.
CtSeriesConversion ConvertBrightViewCtSeries(const QString& path);

}  // namespace scint
