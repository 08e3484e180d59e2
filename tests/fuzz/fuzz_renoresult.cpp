// libFuzzer entry for renography result datasets: the blocks give the file's version, under which
// the study-data record (216 or 214 bytes) and the ten parameter records behind it are read; what
// was read is written again in the current layout and must read back the same.
#include "renography/renorecords.h"
#include "store/datasetfile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace scint;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    ByteReader r(bytes);
    DatasetBlocks blocks;
    if (!ParseBlocks(r, &blocks) || !r.seek(DTPADATAOFFSET)) return 0;
    studydataparam study;
    RenoRecords records;
    if (!ParseStudyData(r, blocks.fileVer, &study) || !ParseRenoRecords(r, &records)) return 0;
    ByteWriter w;
    SerializeStudyData(w, study);
    SerializeRenoRecords(w, records);
    ByteReader again(w.data());
    studydataparam study2;
    RenoRecords records2;
    if (!ParseStudyData(again, CurrentFileVersion(), &study2) ||
        !ParseRenoRecords(again, &records2))
        std::abort();
    // Floats compare as bits: a NaN read from the file is carried as it is.
    if (std::memcmp(w.data().constData() + kStudyDataSize, bytes.constData() + r.pos() - kRenoRecordsSize,
                    size_t(kRenoRecordsSize)) != 0)
        std::abort();
    return 0;
}
