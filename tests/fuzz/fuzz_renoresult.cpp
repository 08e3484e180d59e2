// libFuzzer entry for renography result datasets: the blocks give the file's version, under which
// the study-data record (216 or 214 bytes) and the ten parameter records behind it are read; what
// was read is written in the current layout, read back and written again, and the two writes must
// be the same bytes. (A stored float that is no number reads as 0 on purpose, so the first write
// need not hold the file's bytes; the seed "nan" holds one, in the plasma record's bolus.) The
// check that tells a damaged result runs on every input too.
#include "renography/renorecords.h"
#include "store/datasetfile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace scint;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)RenoResultDamage(bytes);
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
    int nonFinite = -1;
    if (!ParseStudyData(again, CurrentFileVersion(), &study2) || !ParseRenoRecords(again, &records2, &nonFinite))
        std::abort();
    // What was read holds numbers only, and a record written again is the same bytes.
    if (nonFinite != 0) std::abort();
    ByteWriter w2;
    SerializeStudyData(w2, study2);
    SerializeRenoRecords(w2, records2);
    if (w2.data() != w.data()) std::abort();
    return 0;
}
