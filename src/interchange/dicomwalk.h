#pragma once
// The walk over the data elements of a DICOM file held in memory: recognition of the file
// (preamble, "DICM", meta group, transfer syntax) and every element of the data set in file
// order, sequences and items entered.
//
// The walk is made for files from outside that may be damaged or hostile: offsets are 64-bit,
// every step moves forward and stays inside the file (and inside the sequence or item that
// holds it), every read is checked, and nesting is bounded. An element whose value runs past
// the end of the file ends the walk as truncated.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

namespace scint {

inline constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;

constexpr uint32_t DicomTag(uint16_t group, uint16_t element) { return (uint32_t(group) << 16) | element; }

// One element as the walk meets it.
struct DicomElement {
    uint16_t group = 0;
    uint16_t element = 0;
    char vr[3] = {0, 0, 0};  // empty in implicit VR and for items and delimiters
    uint32_t length = 0;      // the value's length as stored (kUndefinedLength when undefined)
    uint16_t length16 = 0;    // the 16-bit field read behind an explicit VR (for the traces)
    int64_t offset = 0;       // of the tag
    int64_t valueOffset = 0;  // of the value
    int depth = 0;            // 0: top level of the data set
    uint32_t parent = 0;      // tag of the innermost sequence around it (0 at the top level)
    bool explicitVr = false;  // read in explicit VR
    bool entered = false;     // a sequence or item the walk goes into (no value handed over)

    uint32_t tag() const { return DicomTag(group, element); }
    bool isItemTag() const { return group == 0xFFFE; }
};

enum class DicomWalkEnd {
    Complete,       // every element up to the end of the file
    Truncated,      // an element or value runs past the end of the file
    TooShort,       // a Part 10 file shorter than its preamble and "DICM"
    Unsupported,    // a transfer syntax other than implicit or explicit VR little endian
    TooDeep,        // sequences nested beyond what any real file holds
};

struct DicomWalkResult {
    DicomWalkEnd end = DicomWalkEnd::Complete;
    QString transferSyntax;  // the UID of the meta group (empty without one)
    bool explicitVr = false;
    int64_t dataSetStart = 0;
    int elements = 0;        // elements handed to the visitor
};

// The transfer syntaxes the walk reads.
inline const char kImplicitVRLittleEndian[] = "1.2.840.10008.1.2";
inline const char kExplicitVRLittleEndian[] = "1.2.840.10008.1.2.1";

// Called for every element of the data set (not for the meta group) in file order, before
// the walk moves on; the value lies at bytes[valueOffset, valueOffset + length) and is wholly
// inside the file for every element that is not entered.
using DicomVisitor = std::function<void(const DicomElement&)>;
// Called for every meta-group element (for the traces).
using DicomMetaVisitor = std::function<void(const DicomElement&)>;

// Whether an implicit-VR element of that tag is a sequence the walk goes into even when its
// length is defined.
bool IsEnteredSequence(uint16_t group, uint16_t element);
// VRs whose explicit-VR form carries a reserved field and a 32-bit length.
bool HasLongLength(const char vr[2]);

// startOffset 136: the file has a 128-byte preamble, "DICM" and a meta group (when "DICM" is
// missing, a meta group at byte 0 is looked for); any other value: the data set begins at
// byte 0 in implicit VR little endian.
DicomWalkResult WalkDicom(const QByteArray& bytes, int startOffset, const DicomVisitor& visit,
                          const DicomMetaVisitor& meta = {});

}  // namespace scint
