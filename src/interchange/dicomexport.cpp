#include "interchange/dicomexport.h"

#include "platform/binio.h"
#include "platform/ini.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSaveFile>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace scint {

namespace {

constexpr char kNMImageStorage[] = "1.2.840.10008.5.1.4.1.1.20";
constexpr char kExplicitLittleEndian[] = "1.2.840.10008.1.2.1";
// The explicit-VR elements whose length field is 32 bits wide (behind two reserved bytes).
bool LongLengthVR(const char* vr) {
    static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char* l : kLong)
        if (vr[0] == l[0] && vr[1] == l[1]) return true;
    return false;
}

QByteArray U16(uint16_t v) {
    QByteArray b(2, 0);
    b[0] = char(v & 0xFF);
    b[1] = char(v >> 8);
    return b;
}
QByteArray U32(uint32_t v) {
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}
QByteArray U16Vector(const QList<uint16_t>& values) {
    QByteArray b;
    b.reserve(values.size() * 2);
    for (uint16_t v : values) b += U16(v);
    return b;
}

// 128 bits as a decimal number.
QString Decimal128(const std::array<uint8_t, 16>& bytes) {
    unsigned __int128 v = 0;
    for (uint8_t b : bytes) v = (v << 8) | b;
    if (v == 0) return QStringLiteral("0");
    QString digits;
    while (v > 0) {
        digits.prepend(QChar(char('0' + int(v % 10))));
        v /= 10;
    }
    return digits;
}

// Element builders of the top-level list and of the streams.
struct Lists {
    QList<DicomIO> main;
    void Text(const char* vr, unsigned g, unsigned e, const QString& text) {
        main.append(DicomIO(vr, g, e, DicomText(text, vr[0] == 'U' && vr[1] == 'I')));
    }
    void Raw(const char* vr, unsigned g, unsigned e, const QByteArray& bytes) { main.append(DicomIO(vr, g, e, bytes)); }
    void Us(unsigned g, unsigned e, uint16_t v) { Raw("US", g, e, U16(v)); }
    void Sequence(unsigned g, unsigned e, QList<DicomIO> stream) {
        DicomIO sq("SQ", g, e, QByteArray());
        sq.stream = std::make_shared<QList<DicomIO>>(std::move(stream));
        main.append(sq);
    }
};

DicomIO Item() { return DicomIO(kItemVR, 0xFFFE, 0xE000, QByteArray()); }
DicomIO ItemEnd() { return DicomIO(kItemVR, 0xFFFE, 0xE00D, QByteArray()); }
DicomIO SequenceEnd() { return DicomIO(kItemVR, 0xFFFE, 0xE0DD, QByteArray()); }
DicomIO NestedSequence(unsigned g, unsigned e) { return DicomIO("SQ", g, e, QByteArray()); }
DicomIO NestedText(const char* vr, unsigned g, unsigned e, const QString& text) {
    return DicomIO(vr, g, e, DicomText(text));
}

QString DateText(int year, int month, int day) {
    if (!QDate(year, month, day).isValid()) return QString();
    return QString::asprintf("%04d%02d%02d", year, month, day);
}
QString TimeText(const NMstudy_entry& s) {
    if (s.studyhour < 0 || s.studyhour > 23 || s.studyminute < 0 || s.studyminute > 59) return QString();
    return QString::asprintf("%02d%02d%02d", s.studyhour, s.studyminute, std::clamp<int>(s.studysecond, 0, 59));
}

void Trace(const NMExportInput& in, const QByteArray& line) {
    if (in.trace) in.trace(line);
}

}  // namespace

// ---------------------------------------------------------------- elements

DicomIO::DicomIO(const char* vrText, unsigned g, unsigned e, QByteArray v)
    : group(uint16_t(g)), element(uint16_t(e)), value(std::move(v)) {
    vr[0] = vrText[0];
    vr[1] = vrText[1];
    length = value.size();
    uid = vr[0] == 'U' && vr[1] == 'I';
}

DicomIO DicomIO::NoValue(const char* vrText, unsigned g, unsigned e, qint64 len) {
    DicomIO io(vrText, g, e, QByteArray());
    io.hasValue = false;
    io.length = len + (len & 1);
    return io;
}

int CompareDicomIO(const DicomIO& a, const DicomIO& b) {
    if (a.group != b.group) return a.group < b.group ? -1 : 1;
    if (a.element != b.element) return a.element < b.element ? -1 : 1;
    return 0;
}

// ---------------------------------------------------------------- values

QString ExportPatientID(const QString& id, int idLength) {
    if (id.size() == 11 && idLength == 10) return id.left(6) + id.mid(7, 4);
    return id.left(idLength == 10 ? 11 : 12);
}

QString DicomPersonName(const QString& name) {
    QString out;
    for (const QChar c : name) {
        if (c == u' ' || c == u',') {
            if (!out.isEmpty() && !out.endsWith(u'^')) out += u'^';
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray DicomText(const QString& text, bool uidValue) {
    QByteArray b = text.toLatin1();
    if (b.size() & 1) b += uidValue ? '\0' : ' ';
    return b;
}

// ---------------------------------------------------------------- unique identifiers

QString NewDicomUID() {
    std::array<uint8_t, 16> b{};
    for (int i = 0; i < 16; i += 4) {
        const quint32 r = QRandomGenerator::system()->generate();
        for (int k = 0; k < 4; ++k) b[size_t(i + k)] = uint8_t(r >> (8 * k));
    }
    b[6] = uint8_t((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = uint8_t((b[8] & 0x3F) | 0x80);  // variant 1
    return QStringLiteral("2.25.") + Decimal128(b);
}

QString StudyInstanceUID(const QString& studyId, const QByteArray& installationKey) {
    const QByteArray mac = QMessageAuthenticationCode::hash(QByteArrayLiteral("study-instance-uid:") + studyId.toUtf8(),
                                                           installationKey, QCryptographicHash::Sha256);
    std::array<uint8_t, 16> b{};
    for (int i = 0; i < 16; ++i) b[size_t(i)] = uint8_t(mac[i]);
    b[6] = uint8_t((b[6] & 0x0F) | 0x80);  // version 8: a name-based value of our own
    b[8] = uint8_t((b[8] & 0x3F) | 0x80);
    return QStringLiteral("2.25.") + Decimal128(b);
}

QByteArray DicomInstallationKey(IniFile& ini) {
    const QString section = QStringLiteral("dicom"), key = QStringLiteral("uidkey");
    auto valid = [](const QString& hex) {
        if (hex.size() != 64) return false;
        for (const QChar c : hex)
            if (!c.isDigit() && !(c.toLower() >= u'a' && c.toLower() <= u'f')) return false;
        return true;
    };
    QString hex = ini.ReadString(section, key, QString()).trimmed();
    if (!valid(hex)) {
        QByteArray fresh(32, 0);
        for (int i = 0; i < 32; i += 4) {
            const quint32 r = QRandomGenerator::system()->generate();
            for (int k = 0; k < 4; ++k) fresh[i + k] = char(r >> (8 * k));
        }
        if (!ini.WriteString(section, key, QString::fromLatin1(fresh.toHex()))) return {};
        hex = ini.ReadString(section, key, QString()).trimmed();
        if (!valid(hex)) return {};
    }
    return QByteArray::fromHex(hex.toLatin1());
}

QString ImplementationClassUID() { return QStringLiteral("2.25.223871916254087470718131735540374226497"); }

// ---------------------------------------------------------------- frame vectors

int ExportFrameCount(const NMdataset_entry& h) {
    if (h.type == DatasetTypeCode::GatedTomographic) return std::max(0, int(h.nframephase[1]) * int(h.nframephase[2]));
    return std::max<int>(0, h.nframes);
}

void DynamicFrameVectors(const NMdataset_entry& h, QList<uint16_t>* phase, QList<uint16_t>* timeslice) {
    phase->clear();
    timeslice->clear();
    const int nframes = std::max<int>(0, h.nframes);
    const int nphase = std::clamp<int>(h.nphase, 1, 3);
    int p = 0, inPhase = 0;
    for (int f = 0; f < nframes; ++f) {
        // Move to the next phase once this one has all its frames; frames past the table stay
        // in the last phase.
        while (p < nphase - 1 && inPhase >= std::max<int>(0, h.nframephase[size_t(p)])) {
            ++p;
            inPhase = 0;
        }
        ++inPhase;
        phase->append(uint16_t(p + 1));
        timeslice->append(uint16_t(std::min(inPhase, 65535)));
    }
}

void GatedTomoFrameVectors(int timeslots, int slices, QList<uint16_t>* slot, QList<uint16_t>* slice) {
    slot->clear();
    slice->clear();
    for (int t = 1; t <= timeslots; ++t)
        for (int s = 1; s <= slices; ++s) {
            slot->append(uint16_t(t));
            slice->append(uint16_t(s));
        }
}

// ---------------------------------------------------------------- counts

qint64 PixelSum(const QByteArray& pixels, int bytesPerPixel) {
    qint64 sum = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(pixels.constData());
    if (bytesPerPixel == 1) {
        for (qsizetype i = 0; i < pixels.size(); ++i) sum += p[i];
    } else {
        for (qsizetype i = 0; i + 1 < pixels.size(); i += 2) sum += int16_t(uint16_t(p[i] | (p[i + 1] << 8)));
    }
    return sum;
}

uint16_t ExportPixelRepresentation(const QByteArray& pixels, int bytesPerPixel) {
    if (bytesPerPixel != 2) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(pixels.constData());
    // The sign bit is the top bit of the high byte of each little-endian value.
    for (qsizetype i = 1; i < pixels.size(); i += 2)
        if (p[i] & 0x80) return 1;
    return 0;
}

QByteArray CountsAccumulatedText(qint64 sum) {
    if (sum < std::numeric_limits<int32_t>::min() || sum > std::numeric_limits<int32_t>::max()) return {};
    return DicomText(QString::number(sum));
}

// ---------------------------------------------------------------- modules

QList<DicomIO> BuildNMElements(const NMExportInput& in, const QByteArray& pixels) {
    const NMpatient_entry& pat = in.blocks.patient;
    const NMstudy_entry& st = in.blocks.study;
    const NMdataset_entry& h = in.blocks.header;
    const int type = h.type;
    const bool recon = !in.dynamicExport && (type == DatasetTypeCode::Tomographic || type == DatasetTypeCode::GatedTomographic);
    const bool phaseModule = in.dynamicExport || type == DatasetTypeCode::Dynamic;
    const int frames = ExportFrameCount(h);
    const int depth = h.imagedepth == 1 ? 1 : 2;
    Lists l;

    // File meta information (its group length is filled in at the end).
    l.Raw("OB", 0x0002, 0x0001, QByteArray("\x00\x01", 2));
    l.Text("UI", 0x0002, 0x0002, QLatin1String(kNMImageStorage));
    l.Text("UI", 0x0002, 0x0003, in.sopInstanceUID);
    l.Text("UI", 0x0002, 0x0010, QLatin1String(kExplicitLittleEndian));
    l.Text("UI", 0x0002, 0x0012, ImplementationClassUID());
    l.Text("SH", 0x0002, 0x0013, QStringLiteral("ScintVER330"));
    l.Text("AE", 0x0002, 0x0016, QStringLiteral("Scint "));

    // Patient.
    l.Text("PN", 0x0010, 0x0010, DicomPersonName(pat.patientname));
    l.Text("LO", 0x0010, 0x0020, in.patientId);
    l.Text("DA", 0x0010, 0x0030, pat.birthyear >= 0 ? DateText(pat.birthyear, pat.birthmonth, pat.birthday) : QString());
    const QChar sex = pat.sex;
    l.Text("CS", 0x0010, 0x0040, sex == u'F' ? QStringLiteral("F ") : sex == u'M' ? QStringLiteral("M ") : QStringLiteral("O "));
    Trace(in, "Patient Module created");

    // General study.
    const QString date = DateText(st.studyyear, st.studymonth, st.studyday);
    const QString time = TimeText(st);
    l.Text("DA", 0x0008, 0x0020, date);
    l.Text("TM", 0x0008, 0x0030, time);
    l.Text("SH", 0x0008, 0x0050, in.accessionNumber);
    l.Text("PN", 0x0008, 0x0090, in.referringPhysician);
    l.Text("LO", 0x0008, 0x1030, st.studyname);
    l.Text("UI", 0x0020, 0x000D, in.studyInstanceUID);
    l.Text("SH", 0x0020, 0x0010, QString());
    Trace(in, "General Study Module created");

    // General series.
    l.Text("DA", 0x0008, 0x0021, date);
    if (!time.isEmpty()) l.Text("TM", 0x0008, 0x0031, time);
    l.Text("CS", 0x0008, 0x0060, QStringLiteral("NM"));
    l.Text("LO", 0x0008, 0x103E, h.name);
    l.Text("UI", 0x0020, 0x000E, in.seriesInstanceUID);
    l.Text("IS", 0x0020, 0x0011, in.instanceNumber);
    l.Text("CS", 0x0020, 0x0060, QString());
    Trace(in, "Series instance UID: " + in.seriesInstanceUID.toLatin1());
    Trace(in, "Series number: " + in.instanceNumber.toLatin1());
    Trace(in, "General Series Module created");

    // NM/PET patient orientation: not known, so the code sequences stay empty.
    l.Sequence(0x0054, 0x0410, {SequenceEnd()});
    l.Sequence(0x0054, 0x0414, {SequenceEnd()});
    Trace(in, "NM/PET Patient Orientation Module created");

    // General equipment.
    l.Text("LO", 0x0008, 0x0070, QStringLiteral("Quillon"));
    l.Text("LO", 0x0008, 0x0080, in.institutionName);
    l.Text("LO", 0x0008, 0x1040, in.departmentName);
    Trace(in, "General Equipment Module created");

    // General image.
    l.Text("DA", 0x0008, 0x0022, date);
    l.Text("TM", 0x0008, 0x0032, time);
    l.Text("IS", 0x0020, 0x0013, in.instanceNumber);
    // Rows run to the patient's right, columns to the head: two values, as the attribute has.
    l.Text("CS", 0x0020, 0x0020, QStringLiteral("R\\H"));
    Trace(in, "General Image Module created");

    // Image pixel.
    l.Us(0x0028, 0x0002, 1);
    l.Text("CS", 0x0028, 0x0004, QStringLiteral("MONOCHROME2 "));
    l.Us(0x0028, 0x0010, uint16_t(std::max<int>(0, h.imageheight)));
    l.Us(0x0028, 0x0011, uint16_t(std::max<int>(0, h.imagewidth)));
    l.Us(0x0028, 0x0100, uint16_t(depth * 8));
    l.Us(0x0028, 0x0101, uint16_t(depth * 8));
    l.Us(0x0028, 0x0102, uint16_t(depth * 8 - 1));
    // Reconstructed slices can hold negative values: a reader told they are unsigned would
    // take -5 for 65531.
    l.Us(0x0028, 0x0103, ExportPixelRepresentation(pixels, depth));
    l.main.append(DicomIO::NoValue(depth == 1 ? "OB" : "OW", 0x7FE0, 0x0010, pixels.size()));
    Trace(in, "Image Pixel Module created");

    // NM image pixel.
    l.Text("DS", 0x0028, 0x0030, QString::asprintf("%.2f\\%.2f", double(h.pixelwidth), double(h.pixelheight)));
    Trace(in, "NM Image Pixel Module created");

    // Multi-frame.
    l.Text("IS", 0x0028, 0x0008, QString::number(frames));
    QByteArray pointer;
    auto addPointer = [&pointer](uint16_t g, uint16_t e) { pointer += U16(g) + U16(e); };
    if (in.dynamicExport || type == DatasetTypeCode::Dynamic) {
        addPointer(0x0054, 0x0010);
        addPointer(0x0054, 0x0020);
        addPointer(0x0054, 0x0030);
        addPointer(0x0054, 0x0100);
    } else if (type == DatasetTypeCode::Tomographic) {
        addPointer(0x0054, 0x0080);
    } else {
        // Gated slices step through R-R interval, time slot and slice, in this order.
        addPointer(0x0054, 0x0060);
        addPointer(0x0054, 0x0070);
        addPointer(0x0054, 0x0080);
    }
    l.Raw("AT", 0x0028, 0x0009, pointer);
    Trace(in, "Multi-Frame Module created");

    // NM multi-frame: one vector entry per exported frame.
    const QList<uint16_t> ones(frames, uint16_t(1));
    if (in.dynamicExport || type == DatasetTypeCode::Dynamic) {
        QList<uint16_t> phase, slice;
        DynamicFrameVectors(h, &phase, &slice);
        l.Raw("US", 0x0054, 0x0010, U16Vector(ones));
        l.Raw("US", 0x0054, 0x0020, U16Vector(ones));
        l.Raw("US", 0x0054, 0x0030, U16Vector(phase));
        l.Us(0x0054, 0x0031, uint16_t(std::clamp<int>(h.nphase, 1, 3)));
        l.Raw("US", 0x0054, 0x0100, U16Vector(slice));
    } else if (type == DatasetTypeCode::Tomographic) {
        QList<uint16_t> slice;
        for (int f = 1; f <= frames; ++f) slice.append(uint16_t(f));
        l.Raw("US", 0x0054, 0x0080, U16Vector(slice));
        l.Us(0x0054, 0x0081, uint16_t(std::max<int>(0, h.nframephase[2])));
    } else {
        QList<uint16_t> slot, slice;
        GatedTomoFrameVectors(h.nframephase[1], h.nframephase[2], &slot, &slice);
        // One accepted beat interval holds every time slot.
        l.Raw("US", 0x0054, 0x0060, U16Vector(ones));
        l.Us(0x0054, 0x0061, 1);
        // The gating of the acquisition is not known to the dataset: described by nothing.
        l.Sequence(0x0054, 0x0062, {SequenceEnd()});
        l.Raw("US", 0x0054, 0x0070, U16Vector(slot));
        l.Us(0x0054, 0x0071, uint16_t(std::max<int>(0, h.nframephase[1])));
        l.Raw("US", 0x0054, 0x0080, U16Vector(slice));
        l.Us(0x0054, 0x0081, uint16_t(std::max<int>(0, h.nframephase[2])));
    }
    l.Us(0x0054, 0x0011, 1);
    l.Us(0x0054, 0x0021, type == DatasetTypeCode::Tomographic && !in.dynamicExport ? 2 : 1);
    Trace(in, "NM Multi-Frame Module created");

    // NM image.
    QString imageType = QStringLiteral("ORIGINAL\\PRIMARY\\DYNAMIC\\EMISSION ");
    if (!in.dynamicExport && type == DatasetTypeCode::Tomographic)
        imageType = QStringLiteral("ORIGINAL\\PRIMARY\\RECON TOMO\\EMISSION");
    else if (!in.dynamicExport && type == DatasetTypeCode::GatedTomographic)
        imageType = QStringLiteral("ORIGINAL\\PRIMARY\\RECON GATED TOMO\\EMISSION");
    l.Text("CS", 0x0008, 0x0008, imageType);
    l.Raw("IS", 0x0018, 0x0070, CountsAccumulatedText(PixelSum(pixels, depth)));
    l.Text("SH", 0x0054, 0x0400, h.name);
    l.Sequence(0x0054, 0x0220, {SequenceEnd()});
    Trace(in, "NM Image Module created");

    // NM isotope: always Tc-99m in its standard window; the Radiopharmaceutical Information
    // Sequence follows in the same stream.
    l.Sequence(0x0054, 0x0012,
               {Item(), NestedSequence(0x0054, 0x0013), Item(), NestedText("DS", 0x0054, 0x0014, QStringLiteral("126.45")),
                NestedText("DS", 0x0054, 0x0015, QStringLiteral("154.55")), ItemEnd(), SequenceEnd(), ItemEnd(),
                SequenceEnd(), NestedSequence(0x0054, 0x0016), Item(), NestedSequence(0x0054, 0x0300), Item(),
                NestedText("SH", 0x0008, 0x0100, QStringLiteral("C-163A8 ")),
                NestedText("SH", 0x0008, 0x0102, QStringLiteral("99SDM ")),
                NestedText("LO", 0x0008, 0x0104, QStringLiteral("Tc-99m")), ItemEnd(), SequenceEnd(), ItemEnd(),
                SequenceEnd()});
    Trace(in, "NM Isotope Module created");

    // Detector.
    l.Sequence(0x0054, 0x0022,
               {Item(), NestedText("SH", 0x0018, 0x1180, QStringLiteral("LEHR")),
                NestedText("CS", 0x0018, 0x1181, QStringLiteral("PARA")), NestedText("IS", 0x0018, 0x1182, QStringLiteral("0")),
                NestedText("DS", 0x0020, 0x0032, QStringLiteral("0\\0\\0 ")),
                NestedText("DS", 0x0020, 0x0037,
                           QStringLiteral("0.707107\\-0.707107\\0.000000\\0.000000\\0.000000\\-1.000000 ")),
                NestedText("DS", 0x0028, 0x0031, QStringLiteral("1.00\\1.00 ")), ItemEnd(), SequenceEnd()});
    Trace(in, "NM Detector Module created");

    if (phaseModule) {
        QList<DicomIO> stream;
        const int nphase = std::clamp<int>(h.nphase, 1, 3);
        for (int p = 0; p < nphase; ++p) {
            const double ms = double(h.imphasedur[size_t(p)]) * 1000.0;
            const qint64 duration = std::isfinite(ms) ? qint64(std::clamp(ms, -2147483648.0, 2147483647.0)) : 0;
            stream << Item() << NestedText("IS", 0x0018, 0x1242, QString::number(duration));
            DicomIO count("US", 0x0054, 0x0033, U16(uint16_t(std::max<int>(0, h.nframephase[size_t(p)]))));
            stream << count << NestedText("IS", 0x0054, 0x0036, QStringLiteral("0"))
                   << NestedText("IS", 0x0054, 0x0038, QStringLiteral("0")) << ItemEnd();
        }
        stream << SequenceEnd();
        l.Sequence(0x0054, 0x0032, stream);
        Trace(in, "NM Phase Module created");
    }
    if (recon) {
        // The acquisition behind the slices is not known to the dataset; the attributes of
        // the tomographic acquisition are there all the same: one rotation, described by
        // nothing.
        l.Us(0x0054, 0x0051, 1);
        l.Sequence(0x0054, 0x0052, {SequenceEnd()});
        const QString thickness = QString::asprintf("%.2f", double(h.pixeldepth));
        l.Text("DS", 0x0018, 0x0050, thickness);
        l.Text("DS", 0x0018, 0x0088, thickness);
        Trace(in, "NM Reconstruction Module created");
    }

    // SOP common.
    l.Text("CS", 0x0008, 0x0005, QStringLiteral("ISO_IR 100"));
    l.Text("UI", 0x0008, 0x0016, QLatin1String(kNMImageStorage));
    l.Text("UI", 0x0008, 0x0018, in.sopInstanceUID);
    Trace(in, "SOP Instance UID: " + in.sopInstanceUID.toLatin1());
    Trace(in, "SOP Common Module created");

    std::stable_sort(l.main.begin(), l.main.end(),
                     [](const DicomIO& a, const DicomIO& b) { return CompareDicomIO(a, b) < 0; });
    // The group length counts every following element of group 0002 as written.
    qint64 metaLength = 0;
    for (const DicomIO& e : l.main)
        if (e.group == 0x0002) metaLength += (LongLengthVR(e.vr) ? 12 : 8) + e.length;
    l.main.prepend(DicomIO("UL", 0x0002, 0x0000, U32(uint32_t(metaLength))));
    return l.main;
}

// ---------------------------------------------------------------- writer

namespace {

void WriteHeader(QByteArray& out, const DicomIO& e, uint32_t longLength) {
    out += U16(e.group) + U16(e.element);
    if (e.vr[0] == kItemVR[0] && e.vr[1] == kItemVR[1]) {
        out += U32(e.element == 0xE000 ? 0xFFFFFFFFu : 0u);
        return;
    }
    out.append(e.vr, 2);
    if (LongLengthVR(e.vr)) {
        out += U16(0);
        out += U32(longLength);
    } else {
        out += U16(uint16_t(e.length));
    }
}

}  // namespace

QByteArray SerializeDicomFile(const QList<DicomIO>& elements, const QByteArray& pixels) {
    QByteArray out(128, '\0');
    out += "DICM";
    for (const DicomIO& e : elements) {
        if (e.vr[0] == 'S' && e.vr[1] == 'Q') {
            WriteHeader(out, e, 0xFFFFFFFFu);
            if (!e.stream) continue;
            for (const DicomIO& s : *e.stream) {
                if (s.vr[0] == 'S' && s.vr[1] == 'Q') {
                    WriteHeader(out, s, 0xFFFFFFFFu);
                } else {
                    WriteHeader(out, s, uint32_t(s.length));
                    out += s.value;
                }
            }
            continue;
        }
        if (!e.hasValue) {
            WriteHeader(out, e, uint32_t(e.length));
            out += pixels;
            if (pixels.size() & 1) out += '\0';
            continue;
        }
        WriteHeader(out, e, uint32_t(e.length));
        out += e.value;
    }
    return out;
}

bool ReadExportPixels(const QString& path, const DatasetBlocks& b, QByteArray* pixels, QString* error) {
    const NMdataset_entry& h = b.header;
    const qint64 frames = ExportFrameCount(h);
    const qint64 bytes = frames * std::max<int>(0, h.imagedepth) * std::max<int>(0, h.imagewidth) *
                         std::max<int>(0, h.imageheight);
    QFile f;
    if (!OpenRegularFile(&f, path) || !f.seek(DATAOFFSET)) {
        *error = QStringLiteral("Unable to open file %1").arg(path);
        return false;
    }
    if (f.size() - DATAOFFSET < bytes) {
        *error = QStringLiteral("Dataset file %1 holds fewer frames than its header says").arg(path);
        return false;
    }
    *pixels = f.read(bytes);
    if (pixels->size() != bytes) {
        *error = QStringLiteral("Unable to read file %1").arg(path);
        return false;
    }
    return true;
}

bool ExportNMDataset(const QString& datasetPath, NMExportInput in, const QString& directory, QString* outputPath,
                     QString* error) {
    int fd = -1;
    DatasetBlocks blocks;
    const bool read = OpenDatasetBlocks(datasetPath, &fd, &blocks, error);
    DatasetFile closer(fd);  // the blocks are all that is needed of it
    if (!read) return false;
    const NMdataset_entry& h = blocks.header;
    const int type = h.type;
    if (type != DatasetTypeCode::Dynamic && type != DatasetTypeCode::Tomographic &&
        type != DatasetTypeCode::GatedTomographic) {
        *error = QStringLiteral("Dataset %1 is not a dynamic or tomographic dataset").arg(h.name);
        return false;
    }
    const int frames = ExportFrameCount(h);
    if ((h.imagedepth != 1 && h.imagedepth != 2) || h.imagewidth <= 0 || h.imageheight <= 0 || frames <= 0) {
        *error = QStringLiteral("Dataset %1 holds no images that can be exported").arg(h.name);
        return false;
    }
    // A frame vector is one US value per frame behind a 16-bit length.
    if (frames > 32767) {
        *error = QStringLiteral("Dataset %1 has too many frames for a DICOM file").arg(h.name);
        return false;
    }
    if (in.patientId.isEmpty()) {
        *error = QStringLiteral("No patient ID");
        return false;
    }
    if (in.typedStudyTime.isValid()) {
        blocks.study.studyhour = int16_t(in.typedStudyTime.hour());
        blocks.study.studyminute = int16_t(in.typedStudyTime.minute());
    }
    in.blocks = blocks;
    QByteArray pixels;
    if (!ReadExportPixels(datasetPath, blocks, &pixels, error)) return false;

    const QByteArray bytes = SerializeDicomFile(BuildNMElements(in, pixels), pixels);
    const QString path = QDir(directory).filePath(in.seriesInstanceUID + QStringLiteral(".dcm"));
    if (QFile::exists(path)) {
        *error = QStringLiteral("File %1 exists").arg(path);
        return false;
    }
    // Written under a temporary name and renamed when complete: a PACS sender polling the
    // directory never takes half a file, and a failure leaves nothing behind.
    QSaveFile out(path);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        *error = QStringLiteral("Unable to write file %1").arg(path);
        return false;
    }
    if (outputPath) *outputPath = path;
    return true;
}

}  // namespace scint
