/*
 * Reads, writes and checks the study data and parameter records of a renography result. One
 * visitor, Fields, walks each parameter record for the reader, the writer and the size count, so
 * the three cannot disagree on order. The study data is coded by hand in a matching pair of
 * functions, because its texts and its length depend on the file version. RenoResultDamage runs
 * the parsers over raw bytes, going from file size to records to curve slots, and returns the
 * first problem in words. The order matters there, since each check relies on the ones before it.
 */
#include "renography/renorecords.h"

#include "platform/codepage.h"
#include "store/datasetfile.h"

#include <algorithm>
#include <cmath>

namespace scint {

namespace {

// Each record's fields in file order; one visitor serves reading and writing.
template <typename Rec, typename F>
void Fields(Rec& r, F&& f) {
    using R = std::remove_const_t<Rec>;
    // The order of the calls is the file layout: moving or dropping one, even a spare, shifts
    // everything after it. Here 1 + 16 + 1 fields of 4 bytes make 72.
    if constexpr (std::is_same_v<R, renoroiparam>) {
        f(r.nbrROIs);
        for (auto& v : r.roiPixels) f(v);
        f(r.nbrFrames);
    } else if constexpr (std::is_same_v<R, renowindowparam>) {
        // Eight first-pass entries of 12 bytes, 16 spare bytes, two windows of 8 bytes and 8 spare
        // bytes make 136.
        for (auto& p : r.firstPass) {
            f(p.appearance);
            f(p.fitStart);
            f(p.fitEnd);
        }
        for (auto& v : r.spare1) f(v);
        for (auto& u : r.uptakeWindow) {
            f(u.start);
            f(u.end);
        }
        for (auto& v : r.spare2) f(v);
    } else if constexpr (std::is_same_v<R, renocorrparam>) {
        for (auto& v : r.patlakIntercept) f(v);
        for (auto& v : r.extravascular) f(v);
        f(r.lungScale);
        f(r.heartExtravascular);
        f(r.lungShift);
        f(r.bloodCalibration);
    } else if constexpr (std::is_same_v<R, renoplasmaparam>) {
        f(r.bloodPeakTime);
        f(r.bolus);
        f(r.peakPart1);
        f(r.peakPart2);
        f(r.a1);
        f(r.a2);
        f(r.l1);
        f(r.l2);
    } else if constexpr (std::is_same_v<R, renocircparam>) {
        f(r.fitStart);
        f(r.fitEnd);
        f(r.delay);
        f(r.spare1);
        f(r.plateau);
        f(r.spare2);
        f(r.tailTime);
        f(r.spare3);
        f(r.extraction);
        f(r.bloodShare);
        f(r.scale);
        f(r.scaleError);
    } else if constexpr (std::is_same_v<R, renouptakeparam>) {
        f(r.kidneyPeakTime);
        f(r.uptakeConstant);
        f(r.spare1);
        f(r.spare2);
        f(r.spare3);
        f(r.gfr);
        f(r.spare4);
        f(r.rpf);
        f(r.spare5);
        f(r.spare6);
        f(r.spare7);
        f(r.gfrByFraction);
        f(r.gfrByFractionError);
        f(r.filtrationFraction);
        f(r.spare8);
    } else {
        // A record type without a branch of its own stops the build here instead of being read
        // with the wrong fields.
        static_assert(std::is_same_v<R, renotransportparam>);
        f(r.fraction);
        f(r.spare1);
        f(r.pelvis2MTT);
        f(r.pelvis2Share);
        f(r.transportUptake);
        f(r.spare2);
        f(r.t1);
        f(r.spare3);
        f(r.t2);
        f(r.spare4);
        f(r.pelvisMTT);
        f(r.spare5);
        f(r.spare6);
    }
}

struct Reader {
    ByteReader& r;
    // Adds up over all records read with the same Reader; Fields takes it by reference, so the
    // count survives from call to call.
    int nonFinite = 0;
    void operator()(int32_t& v) { v = r.i32(); }
    // A stored field that is no number reads as 0, as a curve slot's does.
    void operator()(float& v) {
        v = r.f32();
        if (!std::isfinite(v)) {
            v = 0.0f;
            ++nonFinite;
        }
    }
};

struct Writer {
    ByteWriter& w;
    void operator()(const int32_t& v) { w.i32(v); }
    void operator()(const float& v) { w.f32(v); }
};

// Counts 4 bytes per visited field, which holds because Reader and Writer accept only 32-bit
// integers and floats. A field of another width would need a change here too.
template <typename Rec>
int SizeOf(const Rec& rec) {
    int n = 0;
    Fields(rec, [&n](const auto&) { n += 4; });
    return n;
}

// A text field of an older file is code page 850, of a newer one Windows-1252.
QString ReadText(ByteReader& r, int width, int fileVer) {
    const QByteArray raw = r.rawText(width);
    return fileVer < kFirstAnsiVersion ? FromOem(raw) : FromAnsi(raw);
}

// Always NUL-terminated: a reader finds the text's end inside its own field.
void WriteText(ByteWriter& w, const QString& s, int width) { w.rawText(ToAnsi(s).left(width - 1), width); }

}  // namespace

// These overloads make the hidden size count available outside. With two each of the last three
// records the sum is 72 + 136 + 32 + 32 + 96 + 120 + 104 = 592, which is kRenoRecordsSize.
int SerializedSize(const renoroiparam& r) { return SizeOf(r); }
int SerializedSize(const renowindowparam& r) { return SizeOf(r); }
int SerializedSize(const renocorrparam& r) { return SizeOf(r); }
int SerializedSize(const renoplasmaparam& r) { return SizeOf(r); }
int SerializedSize(const renocircparam& r) { return SizeOf(r); }
int SerializedSize(const renouptakeparam& r) { return SizeOf(r); }
int SerializedSize(const renotransportparam& r) { return SizeOf(r); }

bool ParseStudyData(ByteReader& r, int fileVer, studydataparam* d) {
    const int size = StudyDataSize(fileVer);
    if (!r.need(size)) return false;
    const qsizetype start = r.pos();
    using S = studydataparam;
    // Everything is read into a local record and moved out at the end, so a failure leaves the
    // caller's record as it was, though the reader may have moved.
    S e;
    e.patientName = ReadText(r, S::kPatientName, fileVer);
    e.patientID = ReadText(r, S::kPatientID, fileVer);
    e.extraText1 = ReadText(r, S::kExtraText1, fileVer);
    e.height = r.i32();
    e.weight = r.i32();
    e.diuresis = r.f32();
    e.kidneyWord[0] = r.i32();
    e.kidneyWord[1] = r.i32();
    e.processed = r.u8();
    e.corrFlags = r.u8();
    e.studyName = ReadText(r, S::kStudyName, fileVer);
    e.studyDate = ReadText(r, S::kStudyDate, fileVer);
    e.studyTime = ReadText(r, S::kStudyTime, fileVer);
    e.extraText2 = ReadText(r, S::kExtraText2, fileVer);
    e.tracer = ReadText(r, S::kTracer, fileVer);
    // The fields so far take 170 bytes in both layouts. The older one has 2 more here, so
    // lastFrame starts at 172 instead of 170.
    if (size == kStudyDataSizeOld) r.skip(2);
    // Only the low 16 bits of the field have ever meant the frame.
    e.lastFrame = int16_t(uint16_t(r.u32() & 0xFFFFu));
    e.extraText3 = ReadText(r, S::kExtraText3, fileVer);
    e.extraText4 = ReadText(r, S::kExtraText4, fileVer);
    // The position check catches field widths that no longer add up to the size for this version,
    // before the records behind are read from a wrong offset.
    if (r.failed() || r.pos() != start + size) return false;
    *d = std::move(e);
    return true;
}

// Writes the 214-byte layout whatever version the data came from. ParseStudyData picks the layout
// by version, so these bytes belong in a file of a version above 390.
void SerializeStudyData(ByteWriter& w, const studydataparam& d) {
    using S = studydataparam;
    const qsizetype start = w.size();
    WriteText(w, d.patientName, S::kPatientName);
    WriteText(w, d.patientID, S::kPatientID);
    WriteText(w, d.extraText1, S::kExtraText1);
    w.i32(d.height);
    w.i32(d.weight);
    w.f32(d.diuresis);
    w.i32(d.kidneyWord[0]);
    w.i32(d.kidneyWord[1]);
    w.u8(d.processed);
    w.u8(d.corrFlags);
    WriteText(w, d.studyName, S::kStudyName);
    WriteText(w, d.studyDate, S::kStudyDate);
    WriteText(w, d.studyTime, S::kStudyTime);
    WriteText(w, d.extraText2, S::kExtraText2);
    WriteText(w, d.tracer, S::kTracer);
    // Written as a full 32-bit integer, but read back from its low half: values from -32768 to
    // 32767 return unchanged.
    w.i32(d.lastFrame);
    WriteText(w, d.extraText3, S::kExtraText3);
    WriteText(w, d.extraText4, S::kExtraText4);
    // Checked in debug builds only; the cast below keeps start from counting as unused where the
    // assertion is compiled out.
    Q_ASSERT(w.size() - start == kStudyDataSize);
    (void)start;
}

bool ParseRenoRecords(ByteReader& r, RenoRecords* rec, int* nonFinite) {
    if (!r.need(kRenoRecordsSize)) return false;
    RenoRecords e;
    // One Reader serves all ten records, so nonFinite ends as their total. The sequence must match
    // SerializeRenoRecords, with plasma before corrFactors.
    Reader read{r};
    Fields(e.roiData, read);
    Fields(e.windows, read);
    Fields(e.plasma, read);
    Fields(e.corrFactors, read);
    for (auto& c : e.circulation) Fields(c, read);
    for (auto& u : e.uptake) Fields(u, read);
    for (auto& t : e.transport) Fields(t, read);
    if (r.failed()) return false;
    *rec = e;
    if (nonFinite) *nonFinite = read.nonFinite;
    return true;
}

QString RenoResultDamage(const QByteArray& file, int64_t fileSize) {
    // The total serves the upper limit and the messages; the checks for missing bytes go by what
    // the buffer holds.
    const int64_t total = fileSize >= 0 ? fileSize : file.size();
    const auto shorter = [total](int64_t needed) {
        return QStringLiteral("its file holds %1 bytes, shorter than the result layout (%2 bytes)").arg(total).arg(needed);
    };
    // No result the analysis writes goes past its last slot.
    if (total > kRenoLayoutBytes)
        return QStringLiteral("its file holds %1 bytes, longer than the result layout (at most %2 bytes)")
            .arg(total)
            .arg(kRenoLayoutBytes);
    ByteReader r(file);
    DatasetBlocks blocks;
    // The version is not known yet, so the message names the smaller of the two layouts: 512 + 214
    // + 592 = 1318 bytes. An older file needs 1320, which is checked once the blocks are read.
    if (file.size() < DTPADATAOFFSET) return shorter(DTPADATAOFFSET + kStudyDataSize + kRenoRecordsSize);
    if (!ParseBlocks(r, &blocks)) return QStringLiteral("its patient, study and dataset blocks cannot be read");
    const int recordsEnd = DTPADATAOFFSET + StudyDataSize(blocks.fileVer) + kRenoRecordsSize;
    if (file.size() < recordsEnd) return shorter(recordsEnd);
    // The study data starts at a fixed offset, wherever ParseBlocks left the reader.
    r.seek(DTPADATAOFFSET);
    studydataparam study;
    RenoRecords rec;
    int nonFinite = 0;
    if (!ParseStudyData(r, blocks.fileVer, &study) || !ParseRenoRecords(r, &rec, &nonFinite))
        return shorter(recordsEnd);
    // ParseStudyData keeps this float as stored and does not count it in nonFinite, so it needs a
    // test of its own.
    if (!std::isfinite(study.diuresis)) return QStringLiteral("its diuresis is not a number");
    // The parser has already turned these values into 0, which would pass the range checks below;
    // the count is the only trace left of them.
    if (nonFinite > 0) return QStringLiteral("%1 of its parameters are not numbers").arg(nonFinite);
    // A kidney word holds its presence and the report switches, nothing else: other bits would
    // turn whole rows of the report off or on unasked.
    const char* const kidneys[2] = {"right", "left"};
    for (int k = 0; k < 2; ++k) {
        // Unsigned, so that the top bit is tested and printed like the others. 0x00010001
        // (present, one switch) passes, while 0x00000003 is reported.
        const uint32_t word = uint32_t(study.kidneyWord[size_t(k)]);
        if (word & ~kRenoKidneyWordBits)
            return QStringLiteral("its kidney word of the %1 kidney (0x%2) holds bits the analysis never sets")
                .arg(QLatin1String(kidneys[k]))
                .arg(word, 8, 16, QLatin1Char('0'));
    }
    const auto outside = [](const char* what, int64_t v, int64_t low, int64_t high) {
        return QStringLiteral("its %1 (%2) lies outside %3 to %4").arg(QLatin1String(what)).arg(v).arg(low).arg(high);
    };
    const int rois = rec.roiData.nbrROIs;
    // This must come before the loop below, which uses the count as an index limit into the 16
    // entries of roiPixels.
    if (rois < 3 || rois > 8) return outside("number of ROI curves", rois, 3, 8);
    if (rec.roiData.nbrFrames < kRenoMinRoiFrames || rec.roiData.nbrFrames > kRenoMaxRoiFrames)
        return outside("number of frames", rec.roiData.nbrFrames, kRenoMinRoiFrames, kRenoMaxRoiFrames);
    for (int k = 0; k < rois; ++k) {
        const int32_t px = rec.roiData.roiPixels[size_t(k)];
        if (px < 0 || px > kRenoMaxRoiPixels) return outside("ROI pixel count", px, 0, kRenoMaxRoiPixels);
    }
    if (const QString impossible = RenoImpossibleValue(rec); !impossible.isEmpty()) return impossible;
    // Every result ends on a whole slot: the phase-1 curves of its ROIs at least, and once processed
    // the slots through 99 that the background stage writes.
    const int64_t size = file.size();
    // Three ROIs reach slot 67, so the file needs 2048 + 67 * 1024 = 70656 bytes. Even eight ROIs
    // reach only slot 72, so a processed study always needs slot 99, or 103424 bytes.
    int lastSlot = 64 + rois;
    if (study.processed) lastSlot = std::max(lastSlot, 99);
    // The start of the next slot is the end of the last one needed.
    const int64_t needed = RenoSlotOffset(lastSlot + 1);
    if (size < needed) return shorter(needed);
    // A slot cut short: the layout holds the whole of it.
    if ((size - DTPACURVEDATAOFFSET) % kRenoSlotBytes != 0)
        return shorter(DTPACURVEDATAOFFSET + ((size - DTPACURVEDATAOFFSET) / kRenoSlotBytes + 1) * kRenoSlotBytes);
    ByteReader curves(file.constData() + DTPACURVEDATAOFFSET, qsizetype(size - DTPACURVEDATAOFFSET));
    // Covers every slot in the file, also those past lastSlot. The index counts floats from 0 and
    // slots count from 1, so value 255 lies in slot 1 and value 256 in slot 2.
    for (int64_t i = 0; i < (size - DTPACURVEDATAOFFSET) / 4; ++i) {
        if (!std::isfinite(curves.f32()))
            return QStringLiteral("curve slot %1 holds a value that is not a number").arg(1 + i / kRenoCurvePoints);
    }
    return QString();
}

// Looks at the right kidney first and returns at the first value out of bounds, so a caller learns
// of one problem at a time.
QString RenoImpossibleValue(const RenoRecords& rec) {
    struct Value {
        const char* what;
        float value;
        float ceiling;
        const char* unit;
        // The circulation fit can end with a negative height (so a negative plasma flow) or below
        // its 0.2 s floor: the analysis writes such values itself, and the report, not the
        // reader, says the fit failed. Only their size is bounded.
        bool signed_ = false;
    };
    const char* const kidneys[2] = {"right", "left"};
    for (int k = 0; k < 2; ++k) {
        const renouptakeparam& u = rec.uptake[size_t(k)];
        const renocircparam& c = rec.circulation[size_t(k)];
        const renotransportparam& t = rec.transport[size_t(k)];
        // The labels follow the message, not the field names: the renal plasma flow is taken from
        // gfrByFraction and the plasma flow constant from rpf.
        const Value values[] = {
            {"GFR", u.gfr, kRenoMaxFlow, " ml/min"},
            {"renal plasma flow", u.gfrByFraction, kRenoMaxFlow, " ml/min", true},
            {"uptake constant", u.uptakeConstant, kRenoMaxUptakeConstant, ""},
            {"plasma flow constant", u.rpf, kRenoMaxUptakeConstant, "", true},
            {"vascular plateau time", c.plateau, kRenoMaxTransitSeconds, " s", true},
            {"vascular tail time", c.tailTime, kRenoMaxTransitSeconds, " s", true},
            {"first parenchymal transit time", t.t1, kRenoMaxTransitMinutes, " min"},
            {"second parenchymal transit time", t.t2, kRenoMaxTransitMinutes, " min"},
            {"pelvic transit time", t.pelvisMTT, kRenoMaxTransitMinutes, " min"},
            {"second pelvic transit time", t.pelvis2MTT, kRenoMaxTransitMinutes, " min"},
        };
        for (const Value& v : values) {
            const float lowest = v.signed_ ? -v.ceiling : 0.0f;
            // Written as a test for being inside, both ends included, so a value that is no number
            // fails it and is reported when a caller passes records that were not parsed here.
            if (v.value >= lowest && v.value <= v.ceiling) continue;
            // %4 stands twice, so the unit follows both the value and the range. A right GFR of -5
            // gives "its GFR of the right kidney (-5 ml/min) lies outside 0 to 100000 ml/min",
            // while a plasma flow of -5 passes.
            return QStringLiteral("its %1 of the %2 kidney (%3%4) lies outside %5 to %6%4")
                .arg(QLatin1String(v.what), QLatin1String(kidneys[k]), QString::number(double(v.value), 'g', 6),
                     QLatin1String(v.unit), QString::number(double(lowest), 'f', 0),
                     QString::number(double(v.ceiling), 'f', 0));
        }
    }
    return QString();
}

// Mirrors the order in ParseRenoRecords. Values go out as they stand in the record, so a float
// that was read as 0 because it was no number is stored as 0 from then on.
void SerializeRenoRecords(ByteWriter& w, const RenoRecords& rec) {
    Writer write{w};
    Fields(rec.roiData, write);
    Fields(rec.windows, write);
    Fields(rec.plasma, write);
    Fields(rec.corrFactors, write);
    for (const auto& c : rec.circulation) Fields(c, write);
    for (const auto& u : rec.uptake) Fields(u, write);
    for (const auto& t : rec.transport) Fields(t, write);
}

}  // namespace scint
