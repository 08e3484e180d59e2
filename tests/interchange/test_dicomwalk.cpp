// The walk over DICOM elements: hand-laid bytes in both VRs, sequences entered by tag, by
// undefined length and as implicit-VR UN content; the traces, checked against dcmdump; and a
// corpus of damaged files, each of which must end its walk cleanly and be either imported
// consistently or refused with nothing stored.
#include "admin/dicomtrace.h"
#include "dicom_testutil.h"
#include "interchange/dicomimporttrace.h"
#include "platform/messages.h"
#include "store/config.h"
#include "store/dataset.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include "testutil.h"

namespace scint {
namespace {

using dicomtest::DicomBytes;
using dicomtest::Fixture;
using dicomtest::ImportBench;

QList<DicomElement> Elements(const QByteArray& bytes, int startOffset, DicomWalkResult* result = nullptr) {
    QList<DicomElement> out;
    const DicomWalkResult r = WalkDicom(bytes, startOffset, [&](const DicomElement& e) { out << e; });
    if (result) *result = r;
    return out;
}

QStringList Tags(const QList<DicomElement>& elements) {
    QStringList t;
    for (const DicomElement& e : elements) t << QString::asprintf("%04X:%04X", e.group, e.element);
    return t;
}

TEST(DicomWalk, ImplicitSequencesAreEnteredByTagOrUndefinedLength) {
    DicomBytes d(false);
    d.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.20")
        .Open(0x0054, 0x0022, "SQ", 0xFFFFFFFF)          // listed, undefined length
        .Open(0xFFFE, 0xE000, "", 0xFFFFFFFF)
        .Text(0x0018, 0x1142, "DS", "150\\151")
        .Open(0xFFFE, 0xE00D, "", 0)
        .Open(0xFFFE, 0xE0DD, "", 0)
        .Open(0x0011, 0x1010, "SQ", 0xFFFFFFFF)          // not listed, undefined: entered too
        .Open(0xFFFE, 0xE000, "", 12)
        .Text(0x0010, 0x0020, "LO", "OTHER")             // 8 + 6 bytes would overrun; 12 fits "OTHE"
        .Open(0xFFFE, 0xE0DD, "", 0)
        .Text(0x0010, 0x0020, "LO", "PID9");
    // Make the item's defined length match its content.
    QByteArray bytes = d.Bytes();
    const qsizetype item = bytes.lastIndexOf(QByteArray::fromHex("feff00e00c000000"));
    ASSERT_GT(item, 0);
    bytes[item + 4] = char(8 + 6);
    DicomWalkResult r;
    const QList<DicomElement> el = Elements(bytes, 0, &r);
    EXPECT_EQ(r.end, DicomWalkEnd::Complete);
    EXPECT_EQ(Tags(el), (QStringList{"0008:0016", "0054:0022", "FFFE:E000", "0018:1142", "FFFE:E00D", "FFFE:E0DD",
                                     "0011:1010", "FFFE:E000", "0010:0020", "FFFE:E0DD", "0010:0020"}));
    EXPECT_EQ(el[3].depth, 1);
    EXPECT_EQ(el[3].parent, DicomTag(0x0054, 0x0022));
    EXPECT_EQ(el[8].depth, 1);
    EXPECT_EQ(el[10].depth, 0);

    DicomImportState s;
    DicomImportConfig c;
    WalkDicom(bytes, 0, [&](const DicomElement& e) {
        ApplyDicomElement(s, c, e, e.entered ? QByteArrayView() : QByteArrayView(bytes).sliced(e.valueOffset, e.length));
    });
    EXPECT_EQ(s.nradialpositions, 2);
    EXPECT_EQ(s.patient.patientid, "PID9");
}

TEST(DicomWalk, ExplicitLongLengthsUndefinedUnAndEncapsulatedData) {
    DicomBytes inner(false);
    inner.Open(0xFFFE, 0xE000, "", 0xFFFFFFFF).Text(0x0010, 0x0020, "LO", "INNER").Open(0xFFFE, 0xE00D, "", 0);
    DicomBytes d(true);
    d.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.20")
        .Add(0x0018, 0x9999, "UT", QByteArray(70000, 't'))  // a 32-bit length no 16-bit reader survives
        .Open(0x0019, 0x1010, "UN", 0xFFFFFFFF)
        .Raw(inner.Bytes())
        .Open(0xFFFE, 0xE0DD, "", 0)
        .Add(0x0020, 0x0013, "IS", "5 ")
        .Open(0x7FE0, 0x0010, "OB", 0xFFFFFFFF)
        .Add(0xFFFE, 0xE000, "", QByteArray())
        .Add(0xFFFE, 0xE000, "", QByteArray::fromHex("0800160000000000"))  // a fragment that looks like an element
        .Open(0xFFFE, 0xE0DD, "", 0);
    const QByteArray bytes = DicomBytes::Part10(d.Bytes(), "1.2.840.10008.1.2.1");
    DicomWalkResult r;
    const QList<DicomElement> el = Elements(bytes, 136, &r);
    EXPECT_EQ(r.end, DicomWalkEnd::Complete);
    EXPECT_TRUE(r.explicitVr);
    EXPECT_EQ(Tags(el), (QStringList{"0008:0016", "0018:9999", "0019:1010", "FFFE:E000", "0010:0020", "FFFE:E00D",
                                     "FFFE:E0DD", "0020:0013", "7FE0:0010", "FFFE:E000", "FFFE:E000", "FFFE:E0DD"}));
    EXPECT_FALSE(el[4].explicitVr);  // the UN's content is implicit VR
    EXPECT_EQ(el[4].depth, 1);
    EXPECT_EQ(el[7].depth, 0);
    EXPECT_EQ(el[1].length, 70000u);

    // The meta group alone decides: another transfer syntax is refused by name.
    const QByteArray jpeg = DicomBytes::Part10(d.Bytes(), "1.2.840.10008.1.2.4.70");
    EXPECT_EQ(Elements(jpeg, 136, &r).size(), 0);
    EXPECT_EQ(r.end, DicomWalkEnd::Unsupported);
    EXPECT_EQ(r.transferSyntax, "1.2.840.10008.1.2.4.70");
    // Without "DICM" the meta group is looked for at byte 0; without one the walk starts there.
    DicomBytes implicit = dicomtest::MinimalNm(false);
    EXPECT_EQ(Elements(implicit.Bytes(), 136, &r).first().tag(), DicomTag(0x0008, 0x0008));
    EXPECT_EQ(r.end, DicomWalkEnd::Complete);
    EXPECT_EQ(Elements(QByteArray(131, 'x'), 136, &r).size(), 0);
    EXPECT_EQ(r.end, DicomWalkEnd::TooShort);
}

TEST(DicomWalk, DeepNestingEndsTheWalk) {
    DicomBytes d(true);
    for (int i = 0; i < 5000; ++i) d.Open(0x0040, 0x0275, "SQ", 0xFFFFFFFF).Open(0xFFFE, 0xE000, "", 0xFFFFFFFF);
    DicomWalkResult r;
    const QList<DicomElement> el = Elements(DicomBytes::Part10(d.Bytes(), "1.2.840.10008.1.2.1"), 136, &r);
    EXPECT_EQ(r.end, DicomWalkEnd::TooDeep) << el.size() << " " << Tags(el.mid(0, 4)).join(u' ').toStdString();
}

// ---- traces

QStringList DcmdumpTags(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("dcmdump"), {QStringLiteral("+L"), path});
    p.waitForFinished(::scint::test::kWaitMs);
    QStringList tags;
    static const QRegularExpression re(QStringLiteral("^\\s*\\(([0-9a-f]{4}),([0-9a-f]{4})\\)"));
    for (const QString& line : QString::fromLatin1(p.readAllStandardOutput()).split(u'\n')) {
        const auto m = re.match(line);
        // dcmdump adds delimiters of its own to sequences and items of defined length.
        if (!m.hasMatch() || line.contains(QLatin1String("re-encod")) || m.captured(1) == QLatin1String("0002")) continue;
        tags << (m.captured(1) + u':' + m.captured(2)).toUpper();
    }
    return tags;
}

QStringList TraceTags(const QByteArray& trace) {
    QStringList tags;
    for (const QByteArray& line : trace.split('\n'))
        if (line.size() >= 9) tags << QString::fromLatin1(line.left(9));
    return tags;
}

class DicomTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (dicomtest::FixtureDir().isEmpty()) GTEST_SKIP() << "python3 with pydicom and DCMTK are needed";
    }
    QByteArray Trace(const QString& name) {
        QFile::remove(DicomTracePath(name));
        return QByteArray();
    }
    shelltest::Workstation ws;
    ImportBench bench{ws};
};

TEST_F(DicomTraceTest, ElementListNamesTheTagsDcmdumpShowsInTheSameOrder) {
    settings().testdicom = 4;
    QStringList files;
    for (const char* f : {"nm_static2.dcm", "nm_static2_implicit.dcm", "dumped.dcm", "nm_tomo2det.dcm", "palette.dcm"})
        files << Fixture(QString::fromLatin1(f));
    const QString pydicomData = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/");
    // pydicom's little-endian test files with a meta group.
    for (const char* f : {"CT_small.dcm", "MR_small.dcm", "MR_small_implicit.dcm", "rtplan.dcm", "rtdose.dcm", "test-SR.dcm"})
        if (QFile::exists(pydicomData + f)) files << pydicomData + f;
    // An undefined-length UN holding an implicit sequence.
    DicomBytes inner(false);
    inner.Open(0xFFFE, 0xE000, "", 0xFFFFFFFF).Text(0x0008, 0x1150, "UI", "1.2.3").Open(0xFFFE, 0xE00D, "", 0);
    DicomBytes d = dicomtest::MinimalNm(true);
    d.Open(0x7FE1, 0x1010, "UN", 0xFFFFFFFF).Raw(inner.Bytes()).Open(0xFFFE, 0xE0DD, "", 0);
    const QString un = ws.Home() + "/un.dcm";
    ASSERT_TRUE(shelltest::WriteAll(un, DicomBytes::Part10(d.Bytes(), "1.2.840.10008.1.2.1")));
    files << un;

    for (const QString& f : files) {
        SCOPED_TRACE(f.toStdString());
        QFile::remove(DicomTracePath("dicom.txt"));
        bench.Import(f);
        const QByteArray trace = dicomtest::ReadFile(DicomTracePath("dicom.txt"));
        const QStringList expected = DcmdumpTags(f);
        ASSERT_GT(expected.size(), 5);
        EXPECT_EQ(TraceTags(trace).join(u' ').toStdString(), expected.join(u' ').toStdString());
    }
    // Explicit VR lines carry the VR and the 16-bit length; implicit ones the 32-bit length.
    QFile::remove(DicomTracePath("dicom.txt"));
    bench.Import(Fixture("nm_static2.dcm"));
    EXPECT_TRUE(dicomtest::ReadFile(DicomTracePath("dicom.txt")).contains("0028:0010 US 0002\r\n"));
    QFile::remove(DicomTracePath("dicom.txt"));
    bench.Import(Fixture("nm_static2_implicit.dcm"));
    EXPECT_TRUE(dicomtest::ReadFile(DicomTracePath("dicom.txt")).contains("0028:0010 00000002\r\n"));
}

TEST_F(DicomTraceTest, ValueListAndMessagesAndNothingWhenOff) {
    settings().testdicom = 5;
    QFile::remove(DicomTracePath("dicominfo.txt"));
    ASSERT_EQ(bench.Import(Fixture("nm_static2.dcm")), 0);
    const QByteArray info = dicomtest::ReadFile(DicomTracePath("dicominfo.txt"));
    EXPECT_TRUE(info.contains("[0028][0010],2:6\r\n")) << info.constData();
    EXPECT_TRUE(info.contains("[0010][0010],12:Hansen^Jens \r\n"));
    EXPECT_TRUE(info.contains("[0054][0022],"));       // an entered sequence: tag and length
    EXPECT_TRUE(info.contains("[7fe0][0010],192\r\n"));  // pixel data: no value
    QFile trace(DicomTracePath("dicominfo.txt"));
    EXPECT_EQ(trace.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    for (int level : {0, 2}) {
        settings().testdicom = level;
        QFile::remove(DicomTracePath("dicom.txt"));
        QFile::remove(DicomTracePath("dicominfo.txt"));
        MessageCapture messages;
        ASSERT_EQ(bench.Import(Fixture("nm_dynamic.dcm")), 0);
        EXPECT_FALSE(QFile::exists(DicomTracePath("dicom.txt")));
        EXPECT_FALSE(QFile::exists(DicomTracePath("dicominfo.txt")));
        EXPECT_TRUE(messages.Messages().isEmpty());
    }

    settings().testdicom = 3;
    MessageCapture messages;
    ASSERT_EQ(bench.Import(Fixture("nm_static2.dcm")), 0);
    const QStringList shown = messages.Messages();
    EXPECT_TRUE(shown.contains("Group: 0002 elem: 0010 VR: UI length: 0014"));
    EXPECT_TRUE(shown.contains("Hansen Jens"));
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const QString& m) {
        return m.startsWith("Filepos: ") && m.endsWith("Group: 0028 elem: 0010 VR: US length: 0002");
    }));
}

// ---- damaged files

class DamagedDicomTest : public ::testing::Test {
protected:
    // Imports the bytes; a refusal must leave the catalogue as it was, an import must leave
    // complete datasets.
    int Check(const QByteArray& bytes, const char* what) {
        const QString path = ws.Home() + "/in.dcm";
        EXPECT_TRUE(shelltest::WriteAll(path, bytes));
        Dataset ds(ws.Backend());
        QStringList rows, before, ids;
        ds.GetDatasetList(QString(), &rows, &before);
        const int rc = bench.Import(path);
        ds.GetDatasetList(QString(), &rows, &ids);
        if (rc < 0) {
            EXPECT_EQ(ids, before) << what;
        } else {
            EXPECT_GT(ids.size(), 0) << what;
            for (const QString& id : ids) {
                const QString file = ds.GetFilename(id, 0);
                StoredFile(file, what);
            }
        }
        return rc;
    }
    void StoredFile(const QString& file, const char* what) {
        const QByteArray bytes = dicomtest::ReadFile(file);
        DatasetBlocks b;
        ByteReader r(bytes);
        ASSERT_TRUE(ParseBlocks(r, &b)) << what;
        if (b.header.type == DatasetTypeCode::StudyHeader) return;
        const qint64 frames = qint64(b.header.nframes) * b.header.imagewidth * b.header.imageheight *
                              (b.header.type == DatasetTypeCode::RGB ? 3 : b.header.imagedepth);
        EXPECT_GE(bytes.size(), DATAOFFSET + frames) << what;
    }

    shelltest::Workstation ws;
    ImportBench bench{ws};
};

TEST_F(DamagedDicomTest, AFileCutAtEveryLengthIsImportedWholeOrRefused) {
    const QByteArray full = DicomBytes::Part10(dicomtest::MinimalNm(true).Bytes(), "1.2.840.10008.1.2.1");
    // Every cut through the walk and the map alone.
    for (qsizetype n = 0; n <= full.size(); ++n) {
        const QByteArray cut = full.left(n);
        DicomImportState s;
        DicomImportConfig c;
        const DicomWalkResult r = WalkDicom(cut, 136, [&](const DicomElement& e) {
            ApplyDicomElement(s, c, e, e.entered ? QByteArrayView() : QByteArrayView(cut).sliced(e.valueOffset, e.length));
        });
        if (n < full.size()) { EXPECT_FALSE(r.end == DicomWalkEnd::Complete && s.pixelsgiven) << n; }
    }
    // And a sample of them through the catalogue.
    for (qsizetype n = 0; n < full.size(); n += 13) EXPECT_LT(Check(full.left(n), "cut"), 0) << n;
    EXPECT_EQ(Check(full, "whole"), 0);
    EXPECT_EQ(bench.Names("ACCM1"), (QStringList{"Minimal", "Study header"}));
}

TEST_F(DamagedDicomTest, BrokenLengthsEndTheWalkSafely) {
    // Records where each element of interest starts.
    struct Marked {
        DicomBytes d{true};
        QMap<QString, qsizetype> at;
        void Mark(const char* what) { at[what] = d.Bytes().size(); }
    } m;
    DicomBytes& d = m.d;
    d.Text(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\STATIC").Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.20");
    d.Text(0x0008, 0x0050, "SH", "ACCB1");
    m.Mark("OB");
    d.Add(0x0009, 0x1010, "OB", QByteArray(10, 'b'));
    m.Mark("LO");
    d.Text(0x0008, 0x103E, "LO", "Broken");
    m.Mark("UN");
    d.Add(0x0011, 0x1010, "UN", QByteArray(6, 'u'));
    d.Text(0x0010, 0x0020, "LO", "PIDB1");
    m.Mark("SQ");
    d.Open(0x0054, 0x0022, "SQ", 24);
    m.Mark("item");
    d.Open(0xFFFE, 0xE000, "", 16).Text(0x0018, 0x1142, "DS", "150\\151");
    d.U16(0x0028, 0x0010, 4).U16(0x0028, 0x0011, 4).U16(0x0028, 0x0100, 16);
    m.Mark("pixels");
    d.Add(0x7FE0, 0x0010, "OW", QByteArray(32, '\x01'));
    const QByteArray good = DicomBytes::Part10(d.Bytes(), "1.2.840.10008.1.2.1");
    const qsizetype dataStart = good.size() - d.Bytes().size();
    EXPECT_EQ(Check(good, "good"), 0) << bench.LastNote().toStdString();

    for (const char* what : {"OB", "UN", "SQ", "item", "pixels", "LO"}) {
        const bool shortLength = QByteArray(what) == "LO";
        const qsizetype field = dataStart + m.at[what] + (QByteArray(what) == "item" ? 4 : shortLength ? 6 : 8);
        for (uint32_t length : {0xFFFFFFFFu, 0xFFFFFFF8u, 7u, 0x7FFFFFF0u}) {
            QByteArray bad = good;
            ByteWriter w;
            if (shortLength) w.u16(uint16_t(length));
            else w.u32(length);
            bad.replace(field, w.size(), w.data());
            Check(bad, what);
        }
    }
}

TEST_F(DamagedDicomTest, CountsFromTheFileAreCheckedBeforeUse) {
    struct Case {
        const char* what;
        std::function<void(DicomBytes&)> add;
        bool imported;
    } cases[] = {
        {"no energy windows", [](DicomBytes& d) { d.U16(0x0054, 0x0011, 0); }, true},
        {"no detectors", [](DicomBytes& d) { d.U16(0x0054, 0x0021, 0); }, true},
        {"40000 frames", [](DicomBytes& d) { d.Text(0x0028, 0x0008, "IS", "40000"); }, false},
        // Pixels for one frame of the 30000 declared: refused, not filled up with empty frames.
        {"frames beyond the data", [](DicomBytes& d) { d.Text(0x0028, 0x0008, "IS", "30000"); }, false},
        {"huge instance number", [](DicomBytes& d) { d.Text(0x0020, 0x0013, "IS", "2147483647"); }, true},
        {"negative frames", [](DicomBytes& d) { d.Text(0x0028, 0x0008, "IS", "-5"); }, false},
        // Views that place no frame inside the dataset leave nothing to store.
        {"view vector past the frames",
         [](DicomBytes& d) {
             d.Text(0x0028, 0x0008, "IS", "2");
             d.Add(0x0054, 0x0090, "US", QByteArray::fromHex("0900ffff"));
         },
         false},
        {"view vector of zeros",
         [](DicomBytes& d) {
             d.Text(0x0028, 0x0008, "IS", "2");
             d.Add(0x0054, 0x0090, "US", QByteArray::fromHex("00000000"));
         },
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The element goes in tag order, before Rows.
        DicomBytes d(true);
        d.Text(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\TOMO").Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.20");
        d.Text(0x0008, 0x0050, "SH", QByteArray("ACCC") + QByteArray::number(++n)).Text(0x0010, 0x0020, "LO", "PIDC1");
        c.add(d);
        d.U16(0x0028, 0x0010, 4).U16(0x0028, 0x0011, 4).U16(0x0028, 0x0100, 16);
        d.Add(0x7FE0, 0x0010, "OW", QByteArray(64, '\x02'));
        const int rc = Check(DicomBytes::Part10(d.Bytes(), "1.2.840.10008.1.2.1"), c.what);
        EXPECT_EQ(rc >= 0, c.imported) << bench.LastNote().toStdString();
    }
    // A 5000-byte patient name is cut to the name's room.
    EXPECT_EQ(Check(DicomBytes::Part10(dicomtest::MinimalNm(true, QByteArray(5000, 'P')).Bytes(), "1.2.840.10008.1.2.1"),
                    "long name"),
              0);
    dicomtest::StoredDataset s;
    ASSERT_TRUE(bench.Read("ACCM1", "Minimal", &s));
    EXPECT_EQ(s.blocks.patient.patientname, QString(26, u'P'));
}

}  // namespace
}  // namespace scint
