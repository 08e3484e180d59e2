/*
 * Runs outside programs (python3 with pydicom, dcm2pnm) for reference data, builds small DICOM
 * files byte by byte, and imports files into a test workstation so that the stored result can be
 * read back. The tool helpers report failure as an empty result or false. DicomBytes appends
 * elements in call order and Part10 puts the file header before them. ImportBench runs the
 * importer first; its name and file lookups then read the same backend the import wrote to.
 */
#include "dicom_testutil.h"

#include "platform/binio.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/datasetimport.h"
#include "store/study.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <mutex>
#include "testutil.h"

namespace scint::dicomtest {

namespace {

// False when the program can't start, exceeds kWaitMs, crashes or exits non-zero. The output holds
// stderr mixed into stdout, and is filled before the exit code is checked, so a failed run's
// messages are kept.
bool Run(const QString& program, const QStringList& args, QString* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(::scint::test::kWaitMs)) return false;
    if (output) *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A PGM or PPM file: "P2"/"P5"/"P6", width, height, maximum, then the values.
bool ParsePnm(const QByteArray& file, bool sixteenBit, QByteArray* frame) {
    qsizetype pos = 0;
    auto token = [&]() {
        while (pos < file.size() && std::isspace(uchar(file[pos]))) ++pos;
        // The token ends on the blank after it without consuming it; the binary branch below
        // relies on that.
        const qsizetype start = pos;
        while (pos < file.size() && !std::isspace(uchar(file[pos]))) ++pos;
        return file.mid(start, pos - start);
    };
    const QByteArray magic = token();
    const int w = token().toInt(), h = token().toInt();
    token();  // maximum
    if (magic == "P2") {
        // Text values are rewritten as binary, two bytes or one each, so that frames compare
        // directly with dataset bytes.
        ByteWriter out;
        for (int i = 0; i < w * h; ++i) {
            const int v = token().toInt();
            if (sixteenBit) out.u16(uint16_t(v));
            else out.u8(uint8_t(v));
        }
        *frame = out.data();
        return true;
    }
    // Skip exactly one byte: the first pixel may itself have the value of a blank, such as 10 or
    // 32, and must not be swallowed.
    ++pos;  // the single blank after the maximum
    const int channels = magic == "P6" ? 3 : 1;
    *frame = file.mid(pos, qsizetype(w) * h * channels);
    // mid() returns fewer bytes when the file is too short, so a truncated image fails here.
    return frame->size() == qsizetype(w) * h * channels;
}

}  // namespace

// The script runs once per process, and a failure is remembered too: later calls return the empty
// path without trying again. The static QTemporaryDir keeps the fixtures until the program exits.
QString FixtureDir() {
    static QTemporaryDir dir;
    static QString path;
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char* py : {"/usr/bin/python3", "python3"}) {
            QString out;
            if (Run(QString::fromLatin1(py),
                    {QStringLiteral(SCINT_SOURCE_DIR "/tests/interchange/data/make_dicom_fixtures.py"), dir.path()},
                    &out)) {
                path = dir.path();
                return;
            }
        }
    });
    return path;
}

QString Fixture(const QString& name) { return QDir(FixtureDir()).filePath(name); }

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The output files vanish with the temporary folder on return, so each is read into memory first.
// Numbering starts at 0 and the first missing number ends the list; one unreadable frame discards
// them all.
QList<QByteArray> Dcm2pnmFrames(const QString& path, bool sixteenBit) {
    QTemporaryDir out;
    const QString prefix = out.filePath(QStringLiteral("f"));
    if (!Run(QStringLiteral("dcm2pnm"), {"+Fa", "-W", sixteenBit ? "+opw" : "+op", path, prefix})) return {};
    QList<QByteArray> frames;
    for (int i = 0;; ++i) {
        // Grey frames are written as .pgm and colour ones as .ppm, so both names are tried for
        // each number.
        QByteArray file = ReadFile(prefix + QStringLiteral(".%1.pgm").arg(i));
        if (file.isEmpty()) file = ReadFile(prefix + QStringLiteral(".%1.ppm").arg(i));
        if (file.isEmpty()) break;
        QByteArray frame;
        if (!ParsePnm(file, sixteenBit, &frame)) return {};
        frames << frame;
    }
    return frames;
}

namespace {
// Used without the fallback to python3 on the PATH that FixtureDir has.
const char kPython[] = "/usr/bin/python3";
}

QByteArray Pydicom(const QString& path, const QString& expression) {
    static const char script[] =
        "import sys\n"
        "import numpy as np\n"
        "import pydicom\n"
        "from pydicom.pixel_data_handlers.util import convert_color_space\n"
        "ds = pydicom.dcmread(sys.argv[1])\n"
        "sys.stdout.buffer.write(np.ascontiguousarray(eval(sys.argv[2])).tobytes())\n";
    // Run() is not used here because its merged stderr would put warnings among the array's bytes.
    QProcess p;
    p.start(QString::fromLatin1(kPython), {QStringLiteral("-c"), QString::fromLatin1(script), path, expression});
    if (!p.waitForFinished(::scint::test::kWaitMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
    return p.readAllStandardOutput();
}

QString PydicomTestFile(const QString& name) {
    QString out;
    if (!Run(QString::fromLatin1(kPython),
             {QStringLiteral("-c"), QStringLiteral("import sys; from pydicom.data import get_testdata_file; "
                                                   "print(get_testdata_file(sys.argv[1]))"),
              name},
             &out))
        return {};
    const QString path = out.trimmed();
    // When pydicom finds no such file the script prints None, which the existence check turns into
    // an empty path.
    return QFileInfo::exists(path) ? path : QString();
}

QByteArray DicomBytes::Part10(const QByteArray& dataSet, const QByteArray& transferSyntax) {
    DicomBytes meta(true);
    QByteArray ts = transferSyntax;
    // UIDs are padded to even length with a null: the 19 characters of 1.2.840.10008.1.2.1 become
    // 20.
    if (ts.size() % 2) ts.append('\0');
    meta.Add(0x0002, 0x0001, "OB", QByteArray("\0\1", 2));
    meta.Add(0x0002, 0x0010, "UI", ts);
    ByteWriter w;
    w.zeros(128);
    w.bytes("DICM");
    return w.data() + meta.Bytes() + dataSet;
}

// Writes one of three header layouts. Implicit VR, and group FFFE (items and delimiters) in either
// encoding, have a tag and a 32-bit length. Explicit VRs with long lengths add two zero bytes
// before a 32-bit length; the others have 16 bits, so their values must stay below 65536 bytes. A
// US value of 2 bytes at 0028,0010 gives 28 00 10 00 55 53 02 00.
DicomBytes& DicomBytes::Open(uint16_t group, uint16_t element, const char* vr, uint32_t length) {
    ByteWriter w;
    w.u16(group);
    w.u16(element);
    if (!explicit_ || group == 0xFFFE) {
        w.u32(length);
    } else if (HasLongLength(vr)) {
        w.bytes(QByteArray(vr, 2));
        w.u16(0);
        w.u32(length);
    } else {
        w.bytes(QByteArray(vr, 2));
        w.u16(uint16_t(length));
    }
    bytes_ += w.data();
    return *this;
}

// The value goes in unpadded, so the caller must pass an even length.
DicomBytes& DicomBytes::Add(uint16_t group, uint16_t element, const char* vr, const QByteArray& value) {
    Open(group, element, vr, uint32_t(value.size()));
    bytes_ += value;
    return *this;
}

DicomBytes& DicomBytes::Text(uint16_t group, uint16_t element, const char* vr, const QByteArray& text) {
    QByteArray v = text;
    // "PIDM1" becomes six bytes with a trailing space; UIDs take a null instead.
    if (v.size() % 2) v.append(std::strcmp(vr, "UI") == 0 ? '\0' : ' ');
    return Add(group, element, vr, v);
}

DicomBytes& DicomBytes::U16(uint16_t group, uint16_t element, uint16_t value) {
    ByteWriter w;
    w.u16(value);
    return Add(group, element, "US", w.data());
}

DicomBytes& DicomBytes::Raw(const QByteArray& bytes) {
    bytes_ += bytes;
    return *this;
}

DicomBytes MinimalNm(bool explicitVr, const QByteArray& patientName) {
    NmNames names;
    names.patientName = patientName;
    return MinimalNm(explicitVr, names);
}

DicomBytes MinimalNm(bool explicitVr, const NmNames& names) {
    DicomBytes d(explicitVr);
    // Elements must stay in ascending tag order, as DICOM requires; nothing here sorts them.
    d.Text(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\STATIC")
        .Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.20")
        .Text(0x0008, 0x0020, "DA", "20240305")
        .Text(0x0008, 0x0050, "SH", names.accession)
        .Text(0x0008, 0x0060, "CS", "NM")
        .Text(0x0008, 0x103E, "LO", names.series)
        .Text(0x0010, 0x0010, "PN", names.patientName)
        .Text(0x0010, 0x0020, "LO", names.patientId)
        .U16(0x0028, 0x0002, 1)
        .U16(0x0028, 0x0010, 4)
        .U16(0x0028, 0x0011, 4)
        .U16(0x0028, 0x0100, 16);
    QByteArray pixels;
    // Low byte first: the pixels are 1 to 16 in row order, 32 bytes for 4 x 4 values of 16 bits.
    for (int i = 0; i < 16; ++i) pixels += char(i + 1), pixels += char(0);
    d.Add(0x7FE0, 0x0010, "OW", pixels);
    return d;
}

// Study and note are replaced by each import, whatever its return code, while reports accumulate
// over the bench's lifetime. The configuration is read afresh each time, so changes to the ini
// file between imports take effect.
int ImportBench::Import(const QString& path, int startOffset, int flag) {
    DatasetImportContext ctx = DefaultDatasetImportContext(ws_.Backend());
    ctx.report = [this](const QString& t) { reports_ << t; };
    ImportADACDICOMDlg importer(ctx, ReadDicomImportConfig(settings().PrivateIniFilename), path, flag);
    importer.startoffset = startOffset;
    const int rc = importer.Ok();
    study_ = importer.StudyID();
    note_ = importer.Note();
    return rc;
}

// Keeps the text before the first tab of each row, sorted so that comparisons don't depend on the
// catalogue's order.
QStringList ImportBench::Names(const QString& studyId) {
    Dataset ds(ws_.Backend());
    QStringList rows, ids, names;
    ds.GetDatasetList(studyId, &rows, &ids);
    for (const QString& r : rows) names << r.section(u'\t', 0, 0);
    names.sort();
    return names;
}

// False when the catalogue gives no filename or the blocks don't parse. The data starts at
// DATAOFFSET, so frame 0 is at its first byte.
bool ImportBench::Read(const QString& studyId, const QString& name, StoredDataset* out) {
    Dataset ds(ws_.Backend());
    const QString path = ds.GetFilename(studyId, name, 0);
    if (path.isEmpty()) return false;
    const QByteArray bytes = ReadFile(path);
    ByteReader r(bytes);
    if (!ParseBlocks(r, &out->blocks)) return false;
    out->data = bytes.mid(DATAOFFSET);
    return true;
}

int ImportBench::StudyCount() {
    Study s(ws_.Backend());
    return s.GetNbrStudies4(QString());
}

}  // namespace scint::dicomtest
