#include "interchange/dicomattributes.h"

#include "platform/codepage.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "store/config.h"
#include "store/dates.h"
#include "store/personalnumber.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace scint {
namespace {

constexpr qsizetype kNameBuffer = 200;   // names, IDs, dates, times, image type
constexpr qsizetype kListBuffer = 2048;  // vectors and decimal lists
constexpr qsizetype kTextBuffer = 4096;  // other texts

int16_t Sat16(long long v) { return int16_t(std::clamp<long long>(v, INT16_MIN, INT16_MAX)); }

// A float from a decimal text that cannot be NaN or infinite.
float Finite(double v) {
    if (!std::isfinite(v)) return 0.0f;
    return float(std::clamp(v, -3.0e38, 3.0e38));
}

QString Text(QByteArrayView value, qsizetype max = kTextBuffer) { return FromAnsi(DicomText(value, max)); }
int Integer(QByteArrayView value) { return CToInt(Text(value, kNameBuffer)); }
double Decimal(QByteArrayView value) { return CToFloat(Text(value, kNameBuffer)); }

// A 16-bit value; false when the value holds fewer than 2 bytes.
bool U16(QByteArrayView v, uint16_t* out) {
    ByteReader r(v.data(), v.size());
    *out = r.u16();
    return r.ok();
}
bool U32(QByteArrayView v, uint32_t* out) {
    ByteReader r(v.data(), v.size());
    *out = r.u32();
    return r.ok();
}

// Removes one trailing blank, as the original readers did.
QString LessOneBlank(QString t) {
    if (t.endsWith(u' ')) t.chop(1);
    return t;
}

bool TagIs(const QString& setting, const char* tag) { return setting.compare(QLatin1String(tag), Qt::CaseInsensitive) == 0; }

// Values of a backslash-separated decimal list, commas read as points.
QStringList DecimalList(QByteArrayView value) {
    QString t = Text(value, kListBuffer);
    t.replace(u',', u'.');
    return t.split(u'\\');
}

// Where an element counts. The top level always does (for the attributes listed here);
// besides, these may come from inside the sequences of an NM image that hold them.
constexpr uint32_t kPhaseSeq = DicomTag(0x0054, 0x0032);
constexpr uint32_t kRotationSeq = DicomTag(0x0054, 0x0052);
constexpr uint32_t kDetectorSeq = DicomTag(0x0054, 0x0022);
constexpr uint32_t kGatedSeq = DicomTag(0x0054, 0x0062);
constexpr uint32_t kGatedDataSeq = DicomTag(0x0054, 0x0063);
constexpr uint32_t kRadiopharmaceuticalSeq = DicomTag(0x0054, 0x0016);
constexpr uint32_t kViewCodeSeq = DicomTag(0x0054, 0x0220);

struct Place {
    uint32_t tag;
    bool top;
    std::initializer_list<uint32_t> parents;
};
const Place kPlaces[] = {
    {DicomTag(0x0008, 0x0100), false, {kViewCodeSeq}},
    {DicomTag(0x0018, 0x0030), true, {kRadiopharmaceuticalSeq}},
    {DicomTag(0x0018, 0x1074), true, {kRadiopharmaceuticalSeq}},
    {DicomTag(0x0018, 0x1088), true, {kGatedSeq, kGatedDataSeq}},
    {DicomTag(0x0018, 0x1140), true, {kRotationSeq}},
    {DicomTag(0x0018, 0x1141), true, {kRotationSeq}},
    {DicomTag(0x0018, 0x1142), true, {kDetectorSeq}},
    {DicomTag(0x0018, 0x1143), true, {kRotationSeq}},
    {DicomTag(0x0018, 0x1242), true, {kPhaseSeq, kRotationSeq}},
    {DicomTag(0x0020, 0x0032), true, {kDetectorSeq}},
    {DicomTag(0x0054, 0x0033), false, {kPhaseSeq}},
    {DicomTag(0x0054, 0x0053), false, {kRotationSeq}},
    {DicomTag(0x0054, 0x0200), true, {kDetectorSeq, kRotationSeq}},
    {DicomTag(0x0054, 0x0220), true, {kDetectorSeq}},
};

bool Counts(const DicomElement& e) {
    for (const Place& p : kPlaces) {
        if (p.tag != e.tag()) continue;
        if (e.depth == 0) return p.top;
        // Inside an item of one of the parents (the innermost sequence around it).
        return std::find(p.parents.begin(), p.parents.end(), e.parent) != p.parents.end();
    }
    return e.depth == 0;
}

// The 16-bit values of a vector, into dst[i] for i below n (and below dst's size). Returns
// the number of entries written.
int Vector16(QByteArrayView value, int n, std::vector<int>& dst) {
    ByteReader r(value.data(), std::min<qsizetype>(value.size(), kListBuffer * 8));
    const int count = std::min<int>(n, int(dst.size()));
    int i = 0;
    for (; i < count; ++i) {
        const uint16_t v = r.u16();
        if (r.failed()) break;
        dst[size_t(i)] = v;
    }
    return i;
}

// A count of the private rows: a whole number of at least 1 that a dataset header holds.
bool WholeCount(double v) { return std::isfinite(v) && v >= 1.0 && v <= INT16_MAX && v == std::floor(v); }

void ReadPalette(DicomImportState& s, int component, QByteArrayView value) {
    if (s.paletteentries <= 0 || s.palette.size() < qsizetype(s.paletteentries) * 3) return;
    ByteReader r(value.data(), value.size());
    for (int i = 0; i < s.paletteentries; ++i) {
        uint8_t b;
        if (s.palettebits == 16) b = uint8_t(r.u16() >> 8);
        else b = r.u8();
        if (r.failed()) break;
        s.palette[qsizetype(i) * 3 + component] = char(b);
    }
}

void SetDate(const DicomImportConfig& c, int16_t y, int16_t m, int16_t d, QString* text) {
    *text = WriteDate(c.dateformat, static_cast<unsigned short>(y), static_cast<unsigned short>(m),
                      static_cast<unsigned short>(d));
}

// Counts that the header keeps in 16 bits: larger ones make the file unfit for the dataset.
int16_t FrameCount(DicomImportState& s, long long v, const char* what) {
    if (v > INT16_MAX) {
        s.unfit = QStringLiteral("%1 %2 is more than a dataset holds").arg(QLatin1String(what)).arg(v);
        return INT16_MAX;
    }
    return Sat16(v);
}

}  // namespace

DicomImportConfig ReadDicomImportConfig(const QString& iniPath) {
    DicomImportConfig c;
    const IniFile ini(iniPath);
    const QString section = QStringLiteral("dicom");
    c.datasetnametag = ini.ReadString(section, QStringLiteral("datasetname"), c.datasetnametag).left(11);
    c.studynametag = ini.ReadString(section, QStringLiteral("studyname"), c.studynametag).left(11);
    c.studytimetag = ini.ReadString(section, QStringLiteral("studytime"), c.studytimetag).left(11);
    c.gatedtomotype = ini.ReadInteger(section, QStringLiteral("gatedtomotype"), 0);
    c.dateformat = settings().dateformat;
    c.testdicom = settings().testdicom;
    c.maximagewidth = settings().maximagewidth;
    c.maximageheight = settings().maximageheight;
    return c;
}

void ShowDicomTrace(const DicomImportConfig& c, const QString& text) {
    if (c.testdicom != 3) return;
    if (c.show) c.show(text);
    else ShowMessage(text);
}

DicomImportState::DicomImportState() {
    patient.sex = u' ';
    study.studyname = QStringLiteral("Study");
    study.studyhour = -1;
    header.maxpixelcount = 100;
    header.modality = QStringLiteral("NM");
    header.nframes = 1;
    header.nphase = 1;
    info.studyname = QStringLiteral("Study");
}

QByteArray DicomText(QByteArrayView value, qsizetype max) {
    QByteArrayView v = value.first(std::min(value.size(), max));
    const qsizetype nul = v.indexOf('\0');
    if (nul >= 0) v = v.first(nul);
    return v.toByteArray();
}

int ScanWidths(const QByteArray& text, std::initializer_list<int> widths, int16_t* out) {
    qsizetype i = 0;
    int n = 0;
    for (int w : widths) {
        while (i < text.size() && std::isspace(uchar(text[i]))) ++i;
        qsizetype start = i;
        bool neg = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-') && w > 1) {
            neg = text[i] == '-';
            ++i;
        }
        int v = 0, digits = 0;
        while (i < text.size() && i - start < w && std::isdigit(uchar(text[i]))) {
            v = v * 10 + (text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0) break;
        out[n++] = int16_t(neg ? -v : v);
    }
    return n;
}

void GetDatasetType(DicomImportState& s, QByteArrayView value) {
    const QStringList parts = Text(value, kNameBuffer).split(u'\\');
    if (parts.size() >= 2 && LessOneBlank(parts[1]) == QLatin1String("SECONDARY")) {
        s.acquisitiontype = QStringLiteral("STATIC");
    } else if (parts.size() >= 3 && !parts[2].isEmpty()) {
        s.acquisitiontype = LessOneBlank(parts[2]).left(49);
    }
}

void GetStudyDay(DicomImportState& s, const DicomImportConfig& c, QByteArrayView value) {
    const QByteArray t = DicomText(value, kNameBuffer);
    if (t.isEmpty()) return;
    int16_t f[3] = {s.study.studyyear, s.study.studymonth, s.study.studyday};
    ScanWidths(t, {4, 2, 2}, f);
    s.study.studyyear = f[0];
    s.study.studymonth = f[1];
    s.study.studyday = f[2];
    SetDate(c, f[0], f[1], f[2], &s.record.DateText);
    s.info.studydate = s.record.DateText;
}

void GetStudyTime(DicomImportState& s, QByteArrayView value) {
    const QByteArray t = DicomText(value, kNameBuffer);
    if (t.isEmpty()) return;
    int16_t f[3] = {s.study.studyhour, s.study.studyminute, s.study.studysecond};
    ScanWidths(t, {2, 2, 2}, f);
    s.study.studyhour = f[0];
    s.study.studyminute = f[1];
    s.study.studysecond = f[2];
    s.record.TimeText = QString::asprintf("%02hd:%02hd", f[0], f[1]);
    s.info.studytime = s.record.TimeText;
}

void GetDatasetName(DicomImportState& s, const DicomImportConfig& c, QByteArrayView value) {
    QString name = LessOneBlank(Text(value, kNameBuffer));
    if (name.startsWith(QLatin1String("S2 ")) || name.contains(QLatin1String("_SG2"))) s.twophase = true;
    if (name.startsWith(QLatin1String("S1 "))) s.firstphase = true;
    const qsizetype sg2 = name.indexOf(QLatin1String("_SG2"));
    if (sg2 >= 0) name.truncate(sg2);
    if (name.startsWith(QLatin1String("S1 ")) || name.startsWith(QLatin1String("S2 "))) name.remove(0, 3);
    s.header.name = name.left(15);
    if (TagIs(c.datasetnametag, "0008,0100") && s.viewcount > 0 && s.viewcount <= kMaxFrameNames)
        s.framenames[size_t(s.viewcount - 1)] = s.header.name;
    ShowDicomTrace(c, s.header.name);
}

void GetStudyName(DicomImportState& s, QByteArrayView value) {
    const QString t = Text(value, kNameBuffer);
    if (t.isEmpty()) return;
    s.study.studyname = LessOneBlank(t).left(26);
}

void GetPatientName(DicomImportState& s, QByteArrayView value) {
    QString t = Text(value, kNameBuffer);
    t.replace(u'^', u' ');
    while (t.endsWith(u' ')) t.chop(1);
    s.patient.patientname = t.left(26);
    s.record.PatientName = s.patient.patientname;
}

void GetPatientID(DicomImportState& s, const DicomImportConfig& c, QByteArrayView value) {
    QString id = Text(value, kNameBuffer);
    if (id.isEmpty()) return;
    id = LessOneBlank(id);
    const qsizetype length = id.size();
    if (length < 10) {
        s.patient.birthyear = -1;
        s.patient.birthmonth = 0;
        s.patient.birthday = 0;
        s.record.BirthdayText.clear();
        s.info.birthdate.clear();
    } else {
        if (length == 10) id = id.left(6) + u'-' + id.mid(6);
        // Birth date and sex only from a personal number with a real date; any other long ID
        // leaves them to the birth-date attribute.
        if (const auto pn = ParsePersonalNumber(id)) {
            s.patient.birthyear = int16_t(pn->year);
            s.patient.birthmonth = int16_t(pn->month);
            s.patient.birthday = int16_t(pn->day);
            s.patient.sex = pn->sex;
            SetDate(c, s.patient.birthyear, s.patient.birthmonth, s.patient.birthday, &s.record.BirthdayText);
            s.info.birthdate = s.record.BirthdayText;
        }
    }
    s.patient.patientid = id.left(14);
    s.record.PatientID = s.patient.patientid;
    s.info.patientid = s.patient.patientid;
    ShowDicomTrace(c, s.patient.patientid);
}

void GetPatientBirthday(DicomImportState& s, const DicomImportConfig& c, QByteArrayView value) {
    const QByteArray t = DicomText(value, kNameBuffer);
    if (t.isEmpty()) return;
    int16_t f[3] = {s.patient.birthyear, s.patient.birthmonth, s.patient.birthday};
    ScanWidths(t, {4, 2, 2}, f);
    s.patient.birthyear = f[0];
    s.patient.birthmonth = f[1];
    s.patient.birthday = f[2];
    SetDate(c, f[0], f[1], f[2], &s.record.BirthdayText);
    s.info.birthdate = s.record.BirthdayText;
    ShowDicomTrace(c, s.record.BirthdayText);
}

int DeclaredFrames(const DicomImportState& s) {
    if (s.numberofframesgiven) return s.numberofframes;
    return s.privateframes > 0 ? s.privateframes : 1;
}

void ResolvePrivateCounts(DicomImportState& s) {
    const DicomPrivateCounts& p = s.private19;
    if (!p.slicesGiven && !p.intervalsGiven) return;
    const bool nm = s.nmimage || s.sopclassuid == QLatin1String("1.2.840.10008.5.1.4.1.1.20");
    if (!nm) return;
    if ((p.slicesGiven && !WholeCount(p.slices)) || (p.intervalsGiven && !WholeCount(p.intervals))) return;
    const long long slices = p.slicesGiven && !p.slicesReplaced ? (long long)p.slices : s.nslices;
    const long long intervals = p.intervalsGiven && !p.intervalsReplaced ? (long long)p.intervals : s.nintervals;
    const long long frames = slices * intervals;
    if (frames > INT16_MAX) return;
    if (p.intervalsGiven) {
        // The file's frames are placed from its slice and interval on.
        if (s.slice < 1 || s.slice > slices || s.interval < 1 || s.interval > intervals) return;
        const long long index = (long long)(s.slice - 1) + (long long)(s.interval - 1) * slices;
        if (index + DeclaredFrames(s) > frames) return;
    }
    if (p.slicesGiven && !p.slicesReplaced) s.nslices = int(slices);
    if (!p.intervalsGiven) return;
    if (!p.intervalsReplaced) s.nintervals = int(intervals);
    s.intervalsgiven = s.slicesgiven = true;
    // What the counts make of the vectors read after them: ignored.
    if (p.timeslotsAfter) std::fill(s.timeslotvector.begin(), s.timeslotvector.end(), 0);
    for (int i = std::max(p.angularVector, 0); i < std::min<int>(p.sliceVectorAfter, int(s.viewvector.size())); ++i)
        s.viewvector[size_t(i)] = 0;
}

void ApplyDicomElement(DicomImportState& s, const DicomImportConfig& c, const DicomElement& e, QByteArrayView v) {
    if (e.group == 0xFFFE || !Counts(e)) return;
    const uint16_t g = e.group, el = e.element;
    auto text = [&](qsizetype max = kTextBuffer) { return Text(v, max); };
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    NMdataset_entry& h = s.header;

    if (e.entered) {
        if (e.tag() == DicomTag(0x0054, 0x0032)) {
            s.phaseindex = 0;
        } else if (e.tag() == kViewCodeSeq) {
            ++s.viewcount;
            s.inviewcode = true;
        }
        return;
    }

    switch (g) {
    case 0x0008:
        switch (el) {
        case 0x0008: GetDatasetType(s, v); ShowDicomTrace(c, s.acquisitiontype); break;
        case 0x0016:
            if (s.sopclassseen) break;
            s.sopclassseen = true;
            s.sopclassuid = text(128).trimmed();
            if (s.sopclassuid == QLatin1String("1.2.840.10008.5.1.4.1.1.2")) s.ctimage = true;
            if (s.sopclassuid == QLatin1String("1.2.840.10008.5.1.4.1.1.128")) s.petimage = true;
            if (s.sopclassuid == QLatin1String("1.2.840.10008.5.1.4.1.1.12.1")) s.acquisitiontype = QStringLiteral("DYNAMIC");
            break;
        case 0x0020: GetStudyDay(s, c, v); ShowDicomTrace(c, s.record.DateText); break;
        case 0x0023:
            if (s.study.studyyear == 0) GetStudyDay(s, c, v);
            break;
        case 0x0030:
            if (TagIs(c.studytimetag, "0008,0030")) {
                GetStudyTime(s, v);
                ShowDicomTrace(c, s.record.TimeText);
            }
            break;
        case 0x0032: {
            const QByteArray t = DicomText(v, kNameBuffer);
            if (t.isEmpty()) break;
            int16_t f[3] = {h.time[0], h.time[1], h.time[2]};
            ScanWidths(t, {2, 2, 2}, f);
            h.time = {f[0], f[1], f[2]};
            break;
        }
        case 0x0041:
            if (TagIs(c.datasetnametag, "0008,0041")) GetDatasetName(s, c, v);
            break;
        case 0x0050: {
            // The blank that pads an odd-length value to even length is no part of the number,
            // nor is a trailing control character: the catalogue lists study IDs without them,
            // and a study listed under another ID than its datasets' shows none of them.
            QString a = text(kNameBuffer);
            while (!a.isEmpty() && a.back() <= u' ') a.chop(1);
            if (!a.isEmpty()) s.study.accessionnumber = a.left(16);
            break;
        }
        case 0x0060: {
            const QString m = text(kNameBuffer);
            if (m.isEmpty()) break;
            h.modality = m.left(3);
            if (m.trimmed() == QLatin1String("NM")) s.nmimage = true;
            break;
        }
        case 0x0090:
            if (!text().isEmpty()) s.study.comment = text().left(69);
            break;
        case 0x0100:
            if (!s.inviewcode) break;
            if (TagIs(c.datasetnametag, "0008,0100")) GetDatasetName(s, c, v);
            s.inviewcode = false;
            break;
        case 0x1010:
            if (!text().isEmpty()) s.stationname = text(256).left(255).trimmed();
            break;
        case 0x1030:
            if (TagIs(c.studynametag, "0008,1030")) GetStudyName(s, v), ShowDicomTrace(c, s.study.studyname);
            break;
        case 0x103E:
            if (TagIs(c.datasetnametag, "0008,103e")) GetDatasetName(s, c, v);
            break;
        case 0x1050:
        case 0x1060:
        case 0x1070:
            if (TagIs(c.studynametag, qPrintable(QString::asprintf("0008,%04x", el)))) {
                GetStudyName(s, v);
                ShowDicomTrace(c, s.study.studyname);
            }
            break;
        case 0x1090:
            if (!text().isEmpty()) s.modelname = text(256).left(255).trimmed();
            break;
        default: break;
        }
        break;
    case 0x0010:
        switch (el) {
        case 0x0010: GetPatientName(s, v); ShowDicomTrace(c, s.patient.patientname); break;
        case 0x0020: GetPatientID(s, c, v); break;
        case 0x0030: GetPatientBirthday(s, c, v); break;
        case 0x1020:
            if (!text().isEmpty()) s.patientheight = int(std::clamp(Decimal(v) * 100.0, -32768.0, 32767.0));
            break;
        case 0x1030:
            if (!text().isEmpty()) s.patientweight = std::clamp(Integer(v), -32768, 32767);
            break;
        default: break;
        }
        break;
    case 0x0018:
        switch (el) {
        case 0x0015:
            if (TagIs(c.studynametag, "0018,0015")) GetStudyName(s, v), ShowDicomTrace(c, s.study.studyname);
            if (TagIs(c.datasetnametag, "0018,0015")) GetDatasetName(s, c, v);
            break;
        case 0x0030: s.study.isotope = text(kNameBuffer).left(19); break;
        case 0x0050:
        case 0x0088:
            if (!text().isEmpty()) h.pixeldepth = Finite(Decimal(v));
            break;
        case 0x1030: {
            QString p = text(kNameBuffer);
            while (p.size() > 1 && p.endsWith(u' ')) p.chop(1);
            s.protocolname = p.left(19);
            break;
        }
        case 0x1074: s.study.dose = QString::asprintf("%.0f MBq", double(Finite(Decimal(v)))).left(9); break;
        case 0x1088: h.heartrate = Sat16(Integer(v)); break;
        case 0x1130: h.tableheight = Finite(Decimal(v)); break;
        case 0x1140: h.dirofrot = text(kNameBuffer) == QLatin1String("CW") ? 0 : 1; break;
        case 0x1141: h.startangle = Sat16(Integer(v)); break;
        case 0x1142:
            for (const QString& p : DecimalList(v)) {
                if (s.nradialpositions >= kMaxRadialPositions) break;
                // Clamped before it becomes an integer: beyond 64 bits a value has none.
                s.radialpositions[size_t(s.nradialpositions++)] =
                    int16_t(std::clamp<double>(Finite(CToFloat(p)), INT16_MIN, INT16_MAX));
            }
            break;
        case 0x1143: s.scanarc = Integer(v); break;
        case 0x1242: {
            const float seconds = Finite(Decimal(v) / 1000.0);
            if (s.phaseindex >= 0 && s.phaseindex < 3) h.imphasedur[size_t(s.phaseindex)] = seconds;
            if (s.petimage) {
                s.frameduration = seconds;
                s.framedurationgiven = true;
            }
            s.phaseindex = std::min(s.phaseindex + 1, 1 << 20);
            h.nphase = Sat16(s.phaseindex);
            break;
        }
        default: break;
        }
        break;
    case 0x0019:
        // Kept aside until the walk is over (ResolvePrivateCounts).
        if (el == 0x100F) {
            s.private19.slicesGiven = true;
            s.private19.slices = Decimal(v);
            s.private19.slicesReplaced = false;
        }
        if (el == 0x101B) {
            s.private19.intervalsGiven = true;
            s.private19.intervals = Decimal(v);
            s.private19.intervalsReplaced = false;
        }
        break;
    case 0x0020:
        switch (el) {
        case 0x000E: s.seriesuid = QString::fromLatin1(DicomText(v, kNameBuffer)).trimmed(); break;
        case 0x0010:
            if (TagIs(c.studynametag, "0020,0010")) GetStudyName(s, v), ShowDicomTrace(c, s.study.studyname);
            break;
        case 0x0012: s.acquisitionnumber = QString::number(Integer(v)); break;
        case 0x0013:
            s.instancenumber = Integer(v);
            if (s.ctimage || s.petimage) h.nframes = FrameCount(s, s.instancenumber, "Instance number");
            else s.instancetext = QString::number(s.instancenumber).left(21);
            break;
        case 0x0032: {
            if (text().isEmpty()) break;
            const QStringList p = DecimalList(v);
            h.position[0] = Finite(CToFloat(p.value(0)));
            if (p.size() > 1) h.position[1] = Finite(CToFloat(p.value(1)));
            if (p.size() > 2 && (s.nmimage || ((s.ctimage || s.petimage) && s.instancenumber == 1)))
                h.position[2] = Finite(CToFloat(p.value(2).section(u' ', 0, 0)));
            break;
        }
        case 0x1041: s.slicelocation = Finite(Decimal(v)); break;
        default: break;
        }
        break;
    case 0x0021:
        if (el == 0x1020) s.slice = Integer(v);
        if (el == 0x1040) s.interval = Integer(v);
        break;
    case 0x0028:
        switch (el) {
        case 0x0002:
            if (U16(v, &u16)) {
                s.samplesperpixel = int16_t(u16);
                s.filesamples = u16;
            }
            break;
        case 0x0004:
            s.photometric = DicomText(v, 51);
            while (s.photometric.endsWith(' ')) s.photometric.chop(1);
            if (s.photometric == "PALETTE COLOR") s.samplesperpixel = 3;
            break;
        case 0x0006:
            if (U16(v, &u16)) s.planarconfiguration = int16_t(u16);
            break;
        case 0x0008: {
            const int n = Integer(v);
            s.nintervals = n;
            s.private19.intervalsReplaced = true;
            s.numberofframesgiven = true;
            s.numberofframes = n;
            h.nframes = FrameCount(s, n, "Number of frames");
            h.nframephase[0] = h.nframes;
            break;
        }
        case 0x0010:
            if (U16(v, &u16)) {
                s.rows = u16;
                h.imageheight = Sat16(u16);
            }
            break;
        case 0x0011:
            if (U16(v, &u16)) {
                s.columns = u16;
                h.imagewidth = Sat16(u16);
            }
            break;
        case 0x0030: {
            if (text().isEmpty()) break;
            const QStringList p = DecimalList(v);
            h.pixelwidth = Finite(CToFloat(p.value(0)));
            h.pixelheight = p.size() > 1 ? Finite(CToFloat(p.value(1).section(u' ', 0, 0))) : h.pixelwidth;
            break;
        }
        case 0x0100:
            if (U16(v, &u16)) {
                s.bitsallocated = u16;
                h.imagedepth = u16 > 8 ? 2 : 1;
            }
            break;
        case 0x0103:
            if (U16(v, &u16)) s.pixelsigned = u16 == 1;
            break;
        case 0x1051: h.windowwidth = Finite(Decimal(v)); break;
        case 0x1053: s.rescaleslope = Finite(Decimal(v)); break;
        case 0x1101:
        case 0x1102:
        case 0x1103: {
            ByteReader r(v.data(), v.size());
            const uint16_t entries = r.u16();
            r.u16();
            const uint16_t bits = r.u16();
            if (r.failed()) break;
            s.paletteentries = entries;
            s.palettebits = bits;
            if (el == 0x1101) s.palette = QByteArray(qsizetype(entries) * 3, '\0');
            break;
        }
        case 0x1201: ReadPalette(s, 0, v); break;
        case 0x1202: ReadPalette(s, 1, v); break;
        case 0x1203: ReadPalette(s, 2, v); break;
        default: break;
        }
        break;
    case 0x0054:
        switch (el) {
        case 0x0011:
            if (U16(v, &u16)) s.nenergywindows = u16;
            break;
        case 0x0021:
            if (U16(v, &u16)) s.ndetectors = u16;
            break;
        case 0x0033:
            if (U16(v, &u16) && s.phasecount >= 0 && s.phasecount < 3) h.nframephase[size_t(s.phasecount)] = Sat16(u16);
            if (s.phasecount < (1 << 20)) ++s.phasecount;
            break;
        case 0x0053:
            if (U16(v, &u16)) h.nframephase[2] = Sat16(s.ndetectors >= 2 ? (long long)u16 * s.ndetectors : u16);
            break;
        case 0x0070:
            if (s.slicesgiven) break;
            Vector16(v, h.nframes, s.timeslotvector);
            if (s.private19.intervalsGiven) s.private19.timeslotsAfter = true;
            break;
        case 0x0071:
            if (U16(v, &u16)) h.nframephase[1] = Sat16(u16);
            break;
        case 0x0080: {
            if (s.slicesgiven) break;
            const int n = Vector16(v, h.nframes, s.viewvector);
            if (s.private19.intervalsGiven) s.private19.sliceVectorAfter = n;
            break;
        }
        case 0x0081:
            if (!U16(v, &u16)) break;
            h.nframephase[2] = Sat16(u16);
            if (s.petimage) {
                h.nframes = Sat16(u16);
                h.nframephase[0] = Sat16(u16);
            }
            break;
        case 0x0090: s.private19.angularVector = Vector16(v, h.nframes, s.viewvector); break;
        case 0x0101:
            if (s.petimage && U16(v, &u16)) {
                h.nframephase[1] = Sat16(u16);
                h.nframes = FrameCount(s, (long long)u16 * h.nframephase[2], "Number of frames");
            }
            break;
        case 0x0200: h.startangle = Sat16(Integer(v)); break;
        case 0x0400: GetDatasetName(s, c, v); break;
        case 0x1322: s.dosecalibration = Finite(Decimal(v)); break;
        case 0x1330:
            if (U16(v, &u16)) s.interval = int16_t(u16);
            break;
        default: break;
        }
        break;
    case 0x2001:
        switch (el) {
        case 0x1008: s.interval = Integer(v); break;
        case 0x100A: s.slice = Integer(v); break;
        case 0x1017:
        case 0x1018:
            if (U32(v, &u32) && int32_t(u32) > 0) {
                (el == 0x1017 ? s.nintervals : s.nslices) = int32_t(u32);
                (el == 0x1017 ? s.private19.intervalsReplaced : s.private19.slicesReplaced) = true;
            }
            s.intervalsgiven = s.slicesgiven = true;
            break;
        default: break;
        }
        break;
    case 0x3001:
        if (el == 0x1001 && U32(v, &u32) && int32_t(u32) > 0) {
            h.nframephase[2] = Sat16(u32);
            h.nframephase[1] = h.nframes;
            h.nframes = FrameCount(s, (long long)h.nframes * int32_t(u32), "Number of frames");
            s.acquisitiontype = QStringLiteral("GATED TOMO");
        }
        break;
    case 0x7051:
        if (el == 0x0010) {
            s.pixeloffset = e.valueOffset;
            s.pixellength = e.length;
            s.pixelsgiven = true;
        } else if (el == 0x1004 || el == 0x1005) {
            ByteReader r(v.data(), v.size());
            const float f = r.f32();
            if (r.failed() || !std::isfinite(f)) break;
            if (el == 0x1004) h.position[0] = Finite(double(h.position[0]) - f);
            else h.position[1] = Finite(double(h.position[1]) + f);
        } else if (el == 0x1010) {
            if (text().isEmpty()) break;
            const QStringList p = DecimalList(v);
            h.position[0] = Finite(double(h.position[0]) - CToFloat(p.value(0)));
            h.position[1] = Finite(double(h.position[1]) + CToFloat(p.value(1)));
            h.position[2] = Finite(double(h.position[2]) - CToFloat(p.value(2)));
        }
        break;
    case 0x7FE0:
        if (el == 0x0010) {
            s.pixeloffset = e.valueOffset;
            s.pixellength = e.length;
            s.pixelsgiven = true;
        }
        break;
    case 0x7FE3:
        if (el == 0x1001 && U32(v, &u32)) {
            h.nframes = int16_t(u32 & 0xFFFF);
            s.privateframes = h.nframes;
        }
        break;
    default:
        if (g >= 0x6000 && g <= 0x601E && (g & 1) == 0) {
            const size_t i = size_t((g - 0x6000) / 2);
            if (el == 0x0010 && U16(v, &u16)) s.overlayrows[i] = Sat16(u16);
            else if (el == 0x0011 && U16(v, &u16)) s.overlaycolumns[i] = Sat16(u16);
            else if (el == 0x0100 && U16(v, &u16)) s.overlaybits[i] = Sat16(u16);
            else if (el == 0x3000) {
                const qsizetype plane = qsizetype(std::max<int16_t>(s.overlayrows[i], 0)) *
                                        std::max<int16_t>(s.overlaycolumns[i], 0) *
                                        std::max<int16_t>(s.overlaybits[i], 0) / 8;
                if (plane <= 0) break;
                // The header's size may claim far more than the file holds; the plane's
                // readers stop at the bytes kept.
                s.overlaydata[i] = v.first(std::min(plane, v.size())).toByteArray();
            }
        }
        break;
    }
}

}  // namespace scint
