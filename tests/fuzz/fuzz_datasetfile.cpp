// libFuzzer entry for the dataset-file block parsers and the date reader. Not built by
// default; build with clang++ -fsanitize=fuzzer,address,undefined and link scint_store and
// scint_platform (the fuzz targets get their own CMake wiring).
//
// Input: two bytes of file version (little-endian), one byte of date format, then the bytes
// the blocks are parsed from. Besides not crashing, a parsed block written back and parsed
// again must give the same bytes: what a reader accepts, the writer can reproduce.
#include "store/datasetfile.h"
#include "store/dates.h"

#include <cstddef>
#include <cstdint>

using namespace scint;

namespace {

template <typename Record, typename Parse, typename Serialize>
void roundTrip(const QByteArray& bytes, Parse parse, Serialize serialize) {
    ByteReader r(bytes);
    Record first;
    if (!parse(r, &first))
        return;
    ByteWriter w1;
    serialize(w1, first);
    ByteReader r2(w1.data());
    Record second;
    if (!parse(r2, &second))
        __builtin_trap();
    ByteWriter w2;
    serialize(w2, second);
    if (w1.data() != w2.data())
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const int fileVer = data[0] | (data[1] << 8);
    const int dateFormat = data[2];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 3), static_cast<qsizetype>(size - 3));

    roundTrip<NMpatient_entry>(
        bytes, [](ByteReader& r, NMpatient_entry* p) { return ParsePatientInfo(r, p); },
        [](ByteWriter& w, const NMpatient_entry& p) { SerializePatientInfo(w, p); });
    roundTrip<NMstudy_entry>(
        bytes, [&](ByteReader& r, NMstudy_entry* s) { return ParseStudyInfo(r, fileVer, s); },
        [&](ByteWriter& w, const NMstudy_entry& s) { SerializeStudyInfo(w, s, fileVer); });
    roundTrip<NMdataset_entry>(
        bytes, [&](ByteReader& r, NMdataset_entry* h) { return ParseHeader(r, fileVer, h); },
        [&](ByteWriter& w, const NMdataset_entry& h) { SerializeHeader(w, h, fileVer); });

    ByteReader all(bytes);
    DatasetBlocks blocks;
    ParseBlocks(all, &blocks);

    (void)FileVersion(QString::fromLatin1(bytes.left(16)));
    unsigned short y, m, d;
    ReadDate(dateFormat % 32, QString::fromLatin1(bytes.left(64)), &y, &m, &d);
    return 0;
}
