#include "interchange/dicomseriesmark.h"

namespace scint {
namespace {

const QLatin1String kMarkWord("DCM");
constexpr int kMarkHead = 5;  // "DCM", the phase digit, ":"

// Frames of one kind and size: what one file holds can stand beside what the other wrote.
bool SameFrames(const NMdataset_entry& a, const NMdataset_entry& b) {
    return a.type == b.type && a.imagewidth == b.imagewidth && a.imageheight == b.imageheight &&
           a.imagedepth == b.imagedepth;
}

}  // namespace

bool RecordableDicomUid(const QString& uid) {
    if (uid.isEmpty() || uid.size() > kMaxDicomUid) return false;
    for (QChar c : uid)
        if (!(c.isDigit() && c.unicode() < 0x80) && c != u'.') return false;
    return true;
}

DicomSeriesMark ReadDicomSeriesMark(const NMdataset_entry& h) {
    DicomSeriesMark m;
    const QString& t = h.longtext;
    if (t.size() <= kMarkHead || !t.startsWith(kMarkWord) || t[4] != u':') return m;
    const char16_t phase = t[3].unicode();
    if (phase < u'0' || phase > u'2') return m;
    const QString uid = t.mid(kMarkHead);
    if (!RecordableDicomUid(uid)) return m;
    m.known = true;
    m.phase = DicomPhase(phase - u'0');
    m.uid = uid;
    m.partner = h.auxvalue;
    return m;
}

void WriteDicomSeriesMark(NMdataset_entry* h, const DicomSeriesMark& m) {
    if (!m.known) return;
    h->longtext = kMarkWord + QChar(char16_t(u'0' + int(m.phase))) + u':' + m.uid;
    h->auxvalue = m.partner;
}

uint32_t DicomSeriesDigest(const QString& uid) {
    // FNV-1a over the UID's characters.
    uint32_t d = 2166136261u;
    for (QChar c : uid) {
        d ^= uint32_t(c.unicode() & 0xFF);
        d *= 16777619u;
    }
    return d == 0 ? 1 : d;
}

bool HoldsTwoPhases(const NMdataset_entry& h) {
    return h.nphase == 2 && h.nframephase[0] == kFirstPhaseFrames && h.nframephase[1] == kSecondPhaseFrames &&
           h.nframes == kFirstPhaseFrames + kSecondPhaseFrames;
}

DicomSeriesVerdict JudgeDicomSeries(const NMdataset_entry& stored, const DicomSeriesFile& file) {
    const DicomSeriesMark mark = ReadDicomSeriesMark(stored);
    if (!mark.known) return DicomSeriesVerdict::Unknown;
    // A file whose series cannot be told is no file of the series the dataset holds.
    if (file.uid.isEmpty() || !file.header) return DicomSeriesVerdict::Other;
    if (file.uid == mark.uid) return DicomSeriesVerdict::Same;
    // The two series of a two-phase renogram share one dynamic dataset: the second's 120 frames
    // behind the first's 60. One of them is the second; the other's frames fill the first phase.
    const NMdataset_entry& h = *file.header;
    const bool second = file.phase == DicomPhase::Second;
    if (stored.type != DatasetTypeCode::Dynamic || !SameFrames(stored, h) || second == (mark.phase == DicomPhase::Second))
        return DicomSeriesVerdict::Other;
    if (mark.partner != 0)
        return mark.partner == DicomSeriesDigest(file.uid) ? DicomSeriesVerdict::Partner : DicomSeriesVerdict::Other;
    const bool fits = second ? stored.nframes <= kFirstPhaseFrames || HoldsTwoPhases(stored)
                             : h.nframes <= kFirstPhaseFrames;
    return fits ? DicomSeriesVerdict::Partner : DicomSeriesVerdict::Other;
}

DicomSeriesMark MarkAfter(const NMdataset_entry& stored, const DicomSeriesFile& file, DicomSeriesVerdict verdict) {
    DicomSeriesMark m = ReadDicomSeriesMark(stored);
    switch (verdict) {
    case DicomSeriesVerdict::Same: return m;
    case DicomSeriesVerdict::Partner: m.partner = DicomSeriesDigest(file.uid); return m;
    case DicomSeriesVerdict::Unknown:
    case DicomSeriesVerdict::Other: break;
    }
    // The dataset is the file's from now on (a new one, or one of no known series).
    DicomSeriesMark own;
    own.known = !file.uid.isEmpty();
    own.phase = file.phase;
    own.uid = file.uid;
    return own;
}

}  // namespace scint
