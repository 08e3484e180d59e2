// DICOM files made by pydicom and DCMTK imported into a test workstation's catalogue: the
// datasets, their headers and their frames, which must equal what dcm2pnm reads from the same
// files (reordered where the acquisition places frames by view and time slot).
#include "dicom_testutil.h"
#include "platform/ini.h"
#include "store/config.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace scint {
namespace {

using dicomtest::Dcm2pnmFrames;
using dicomtest::Fixture;
using dicomtest::ImportBench;
using dicomtest::StoredDataset;

class DicomImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (dicomtest::FixtureDir().isEmpty()) GTEST_SKIP() << "python3 with pydicom and DCMTK are needed";
    }
    // Imports and expects success.
    QString Take(const QString& name, int startOffset = 136) {
        const int rc = bench.Import(Fixture(name), startOffset);
        EXPECT_EQ(rc, 0) << name.toStdString() << ": " << bench.LastNote().toStdString();
        return bench.LastStudy();
    }
    StoredDataset Stored(const QString& study, const QString& name) {
        StoredDataset d;
        EXPECT_TRUE(bench.Read(study, name, &d)) << name.toStdString();
        return d;
    }
    // The dataset's frames equal the oracle's frames in the given order.
    void ExpectFrames(const StoredDataset& d, const QList<QByteArray>& oracle, const QList<int>& order) {
        ASSERT_FALSE(oracle.isEmpty());
        const int frameBytes = int(oracle.first().size());
        ASSERT_GE(d.data.size(), qsizetype(order.size()) * frameBytes);
        for (int k = 0; k < order.size(); ++k)
            EXPECT_EQ(d.Frame(k, frameBytes), oracle.at(order[k])) << "dataset frame " << k;
    }

    shelltest::Workstation ws;
    ImportBench bench{ws};
};

TEST_F(DicomImportTest, StaticFramesBecomeDatasetsNamedByTheSeriesOrByTheViewCodes) {
    const QList<QByteArray> oracle = Dcm2pnmFrames(Fixture("nm_static2.dcm"), true);
    ASSERT_EQ(oracle.size(), 2);
    const QString study = Take("nm_static2.dcm");
    EXPECT_EQ(study, "ACC100");
    EXPECT_EQ(bench.Names(study), (QStringList{"Anterior Post1", "Anterior Post2", "Study header"}));
    for (int i = 0; i < 2; ++i) {
        const StoredDataset d = Stored(study, QStringLiteral("Anterior Post%1").arg(i + 1));
        const NMdataset_entry& h = d.blocks.header;
        EXPECT_EQ(h.type, 0);
        EXPECT_EQ(h.nframes, 1);
        // The icon image inside a sequence does not change the image size.
        EXPECT_EQ(h.imagewidth, 8);
        EXPECT_EQ(h.imageheight, 6);
        EXPECT_EQ(h.imagedepth, 2);
        EXPECT_EQ(h.maxpixelcount, 1000 * (i + 1) + 16 * 5 + 7);
        EXPECT_FLOAT_EQ(h.pixelwidth, 3.5f);
        EXPECT_FLOAT_EQ(h.pixelheight, 4.0f);
        EXPECT_EQ(h.modality, "NM");
        ExpectFrames(d, oracle, {i});
        // The Other Patient IDs never replace the patient's ID; the personal number gives
        // birth date and sex.
        EXPECT_EQ(d.blocks.patient.patientid, "050650-1234");
        EXPECT_EQ(d.blocks.patient.patientname, "Hansen Jens");
        EXPECT_EQ(d.blocks.patient.birthyear, 1950);
        EXPECT_EQ(d.blocks.patient.birthmonth, 6);
        EXPECT_EQ(d.blocks.patient.birthday, 5);
        EXPECT_EQ(d.blocks.patient.sex, u'F');
        EXPECT_EQ(d.blocks.study.studyname, "Lung scan");
        EXPECT_EQ(d.blocks.study.studyyear, 2024);
        EXPECT_EQ(d.blocks.study.studyhour, 9);
        EXPECT_EQ(d.blocks.study.studyminute, 30);
    }
    const StoredDataset header = Stored(study, "Study header");
    EXPECT_EQ(header.blocks.header.type, DatasetTypeCode::StudyHeader);

    // Named by the view codes instead.
    IniFile(settings().PrivateIniFilename).WriteString("dicom", "datasetname", "0008,0100");
    ASSERT_EQ(bench.Import(Fixture("nm_static2.dcm")), 0) << bench.LastNote().toStdString();
    EXPECT_EQ(bench.Names(study), (QStringList{"ANT", "Anterior Post1", "Anterior Post2", "POST", "Study header"}));
    ExpectFrames(Stored(study, "POST"), oracle, {1});
}

TEST_F(DicomImportTest, ImplicitVrFileImportsLikeItsExplicitTwin) {
    const QList<QByteArray> oracle = Dcm2pnmFrames(Fixture("nm_static2_implicit.dcm"), true);
    ASSERT_EQ(oracle.size(), 2);
    const QString study = Take("nm_static2_implicit.dcm");
    EXPECT_EQ(bench.Names(study), (QStringList{"Anterior Post1", "Anterior Post2", "Study header"}));
    ExpectFrames(Stored(study, "Anterior Post2"), oracle, {1});
    EXPECT_EQ(Stored(study, "Anterior Post2").blocks.patient.patientid, "050650-1234");
}

TEST_F(DicomImportTest, DynamicPhasesEnergyWindowsAndDetectors) {
    {
        const QList<QByteArray> oracle = Dcm2pnmFrames(Fixture("nm_dynamic.dcm"), true);
        const QString study = Take("nm_dynamic.dcm");
        const StoredDataset d = Stored(study, "Renogram");
        const NMdataset_entry& h = d.blocks.header;
        EXPECT_EQ(h.type, DatasetTypeCode::Dynamic);
        EXPECT_EQ(h.nframes, 5);
        EXPECT_EQ(h.nphase, 2);
        EXPECT_EQ(h.nframephase[0], 3);
        EXPECT_EQ(h.nframephase[1], 2);
        EXPECT_FLOAT_EQ(h.imphasedur[0], 1.0f);
        EXPECT_FLOAT_EQ(h.imphasedur[1], 10.0f);
        EXPECT_EQ(h.hdr2offset, DATAOFFSET + 5 * 96);
        ExpectFrames(d, oracle, {0, 1, 2, 3, 4});
    }
    struct Case {
        const char* file;
        QStringList names;
    } cases[] = {{"nm_dynamic_ew.dcm", {"Dual isotope0", "Dual isotope1"}},
                 {"nm_dynamic_det.dcm", {"Two heads1", "Two heads2"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QList<QByteArray> oracle = Dcm2pnmFrames(Fixture(c.file), true);
        ASSERT_EQ(oracle.size(), 4);
        const QString study = Take(c.file);
        for (int k = 0; k < 2; ++k) {
            const StoredDataset d = Stored(study, c.names[k]);
            EXPECT_EQ(d.blocks.header.nframes, 2);
            EXPECT_EQ(d.blocks.header.type, DatasetTypeCode::Dynamic);
            ExpectFrames(d, oracle, {2 * k, 2 * k + 1});
        }
    }
}

TEST_F(DicomImportTest, GatedAndTomographicFramesArePlacedByViewAndTimeSlot) {
    struct Case {
        const char* file;
        const char* name;
        int type;
        QList<int> order;  // file frame of each dataset frame
    } cases[] = {
        {"nm_gated.dcm", "MUGA", DatasetTypeCode::Gated, {0, 1, 2, 3, 4, 5, 6, 7}},
        // Two detectors of four views: views 2 1 4 3 of the first, 3 4 1 2 of the second.
        {"nm_tomo2det.dcm", "SPECT", DatasetTypeCode::Tomographic, {1, 0, 3, 2, 6, 7, 4, 5}},
        // Two detectors, two time slots: the first detector's views of each slot, then the second's.
        {"nm_gatedtomo2det.dcm", "Gated SPECT", DatasetTypeCode::GatedTomographic, {0, 1, 4, 5, 2, 3, 6, 7}},
        {"nm_gatedtomo1det.dcm", "Gated one head", DatasetTypeCode::GatedTomographic, {0, 2, 4, 1, 3, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QList<QByteArray> oracle = Dcm2pnmFrames(Fixture(c.file), true);
        ASSERT_EQ(oracle.size(), c.order.size());
        const QString study = Take(c.file);
        const StoredDataset d = Stored(study, c.name);
        EXPECT_EQ(d.blocks.header.type, c.type);
        EXPECT_EQ(d.blocks.header.nframes, c.order.size());
        ExpectFrames(d, oracle, c.order);
    }
    // The tomographic header: the arc of both detectors, and the radial positions behind the frames.
    const StoredDataset d = Stored(bench.LastStudy(), "SPECT");
    EXPECT_EQ(d.blocks.header.extofrot, 360);
    EXPECT_EQ(d.blocks.header.nframephase[2], 8);
    EXPECT_EQ(d.blocks.header.dirofrot, 0);
    ASSERT_EQ(d.blocks.header.hdr2offset, DATAOFFSET + 8 * 96);
    ByteReader r(d.data.constData() + 8 * 96, d.data.size() - 8 * 96);
    for (int v : {200, 201, 202, 203, 210, 211, 212, 213}) EXPECT_EQ(r.i16(), v);
    EXPECT_EQ(Stored(bench.LastStudy(), "Gated SPECT").blocks.header.dirofrot, 1);
}

TEST_F(DicomImportTest, CtSliceFilesInAnyOrderMergeIntoOneTomographicDataset) {
    QList<QByteArray> oracle;
    for (int k = 1; k <= 3; ++k) oracle << Dcm2pnmFrames(Fixture(QStringLiteral("ct_%1.dcm").arg(k)), true);
    ASSERT_EQ(oracle.size(), 3);
    for (int k : {2, 3, 1}) Take(QStringLiteral("ct_%1.dcm").arg(k));
    const QString study = bench.LastStudy();
    EXPECT_EQ(bench.Names(study), (QStringList{"Study header", "Thorax"}));
    const StoredDataset d = Stored(study, "Thorax");
    EXPECT_EQ(d.blocks.header.type, DatasetTypeCode::Tomographic);
    EXPECT_EQ(d.blocks.header.nframes, 3);
    EXPECT_EQ(d.blocks.header.modality, "CT");
    EXPECT_FLOAT_EQ(d.blocks.header.position[2], -45.0f);
    EXPECT_FLOAT_EQ(d.blocks.header.pixeldepth, 5.0f);
    ExpectFrames(d, oracle, {0, 1, 2});
    EXPECT_EQ(bench.StudyCount(), 1);
}

TEST_F(DicomImportTest, ColourImagesBecomeRgbDatasets) {
    struct Case {
        const char* file;
        const char* name;
    } cases[] = {{"palette.dcm", "Palette"},
                 {"rgb_planar.dcm", "Planar RGB"},
                 {"img2dcm.dcm", "Captured"},
                 // An overlay header of 32767 x 32767 x 32767 bits over two bytes of data.
                 {"rgb_overlay.dcm", "Overlay"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QList<QByteArray> oracle = Dcm2pnmFrames(Fixture(c.file), false);
        ASSERT_EQ(oracle.size(), 1);
        ASSERT_EQ(oracle.first().size(), 8 * 6 * 3);
        const QString study = Take(c.file);
        const StoredDataset d = Stored(study, c.name);
        EXPECT_EQ(d.blocks.header.type, DatasetTypeCode::RGB);
        ExpectFrames(d, oracle, {0});
    }
    // The second file of a study adds to it and writes no second study header.
    EXPECT_EQ(bench.Names("ACC400"), (QStringList{"Palette", "Planar RGB", "Study header"}));
}

TEST_F(DicomImportTest, TwoPhaseRenogramIsTheSameInEitherOrder) {
    const QList<QByteArray> first = Dcm2pnmFrames(Fixture("s1.dcm"), true);
    const QList<QByteArray> second = Dcm2pnmFrames(Fixture("s2.dcm"), true);
    ASSERT_EQ(first.size(), 60);
    ASSERT_EQ(second.size(), 120);
    const QList<QByteArray> all = first + second;
    QList<int> order;
    for (int i = 0; i < 180; ++i) order << i;
    for (const QStringList& files : {QStringList{"s1.dcm", "s2.dcm"}, QStringList{"s2.dcm", "s1.dcm"}}) {
        SCOPED_TRACE(files.join(' ').toStdString());
        shelltest::Workstation fresh;
        ImportBench b(fresh);
        for (const QString& f : files) ASSERT_EQ(b.Import(Fixture(f)), 0) << b.LastNote().toStdString();
        EXPECT_EQ(b.Names("ACC500"), (QStringList{"Renogram", "Study header"}));
        StoredDataset d;
        ASSERT_TRUE(b.Read("ACC500", "Renogram", &d));
        const NMdataset_entry& h = d.blocks.header;
        EXPECT_EQ(h.nframes, 180);
        EXPECT_EQ(h.nphase, 2);
        EXPECT_EQ(h.nframephase[0], 60);
        EXPECT_EQ(h.nframephase[1], 120);
        EXPECT_FLOAT_EQ(h.imphasedur[0], 1.0f);
        EXPECT_FLOAT_EQ(h.imphasedur[1], 10.0f);
        ExpectFrames(d, all, order);
    }
}

TEST_F(DicomImportTest, DatasetNamesOfAdacFilesFilesWithoutNameAndDcmtkDumps) {
    Take("adac.dcm");
    Take("noname.dcm");
    EXPECT_EQ(bench.Names("ACC600"), (QStringList{"Abcdefghijklmn12", "Study header", "image7"}));
    const QString study = Take("dumped.dcm");
    EXPECT_EQ(bench.Names(study), (QStringList{"Dumped", "Study header"}));
    const StoredDataset d = Stored(study, "Dumped");
    EXPECT_EQ(d.blocks.patient.patientname, "Doe Joan");  // as dcmodify left it
    EXPECT_EQ(d.blocks.patient.patientid, "PID700");
    EXPECT_EQ(d.blocks.patient.birthyear, -1);
    EXPECT_EQ(d.data.left(8), QByteArray("\1\0\2\0\3\0\4\0", 8));
}

TEST_F(DicomImportTest, FilesThatCannotBeImportedStoreNothing) {
    struct Case {
        const char* file;
        int startOffset;
        const char* note;
    } cases[] = {
        {"bigendian.dcm", 136, "transfer syntax 1.2.840.10008.1.2.2 is not supported"},
        // Read from byte 0 in implicit VR, a Part 10 file in explicit VR makes no sense.
        {"nm_static2.dcm", 128, ""},
        {"missing.dcm", 136, "Unable to open file"},
        {"nm_32bit.dcm", 136, "32 bits allocated are not supported"},
        // A private slice or interval of -2147483648 places the frame nowhere.
        {"philips_slice_min.dcm", 136, "no dataset could be stored"},
        {"philips_interval_min.dcm", 136, "no dataset could be stored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_LT(bench.Import(Fixture(c.file), c.startOffset), 0);
        EXPECT_TRUE(bench.LastNote().contains(QLatin1String(c.note))) << bench.LastNote().toStdString();
        EXPECT_EQ(bench.StudyCount(), 0);
    }
    // A short file of a DICOMFILE mailbox.
    const QString shortFile = ws.Home() + "/short.dcm";
    ASSERT_TRUE(shelltest::WriteAll(shortFile, QByteArray(131, '\0')));
    EXPECT_LT(bench.Import(shortFile), 0);
    EXPECT_EQ(bench.StudyCount(), 0);
    // A DICOM file cut short is damaged, whether its meta group follows "DICM" or opens the
    // file (it is no file of another kind).
    const QByteArray whole = dicomtest::ReadFile(Fixture("nm_static2.dcm"));
    ASSERT_GT(whole.size(), 1000);
    const struct {
        const char* name;
        QByteArray bytes;
        const char* note;
    } cut[] = {
        {"cut.dcm", whole.left(whole.size() - 100), "the file is damaged or cut short"},
        {"cutnopreamble.dcm", whole.mid(132, whole.size() - 232), "the file is damaged or cut short"},
    };
    for (const auto& c : cut) {
        SCOPED_TRACE(c.name);
        const QString path = ws.Home() + u'/' + QLatin1String(c.name);
        ASSERT_TRUE(shelltest::WriteAll(path, c.bytes));
        EXPECT_LT(bench.Import(path), 0);
        EXPECT_TRUE(bench.LastNote().contains(QLatin1String(c.note))) << bench.LastNote().toStdString();
        EXPECT_EQ(bench.StudyCount(), 0);
    }
    // What is no file: a pipe nobody writes (an import that opened it waiting would never
    // return), the endless zero device through a link, a folder.
    const QByteArray pipe = QFile::encodeName(ws.Home() + "/pipe.dcm");
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    const QByteArray zero = QFile::encodeName(ws.Home() + "/zero.dcm");
    ASSERT_EQ(::symlink("/dev/zero", zero.constData()), 0);
    ASSERT_TRUE(QDir().mkpath(ws.Home() + "/folder.dcm"));
    for (const char* name : {"/pipe.dcm", "/zero.dcm", "/folder.dcm"}) {
        SCOPED_TRACE(name);
        EXPECT_LT(bench.Import(ws.Home() + QLatin1String(name)), 0);
        EXPECT_TRUE(bench.LastNote().contains(QLatin1String("the file is not a regular file"))) << bench.LastNote().toStdString();
        EXPECT_EQ(bench.StudyCount(), 0);
    }
}

TEST_F(DicomImportTest, AStudyHeaderThatCannotBeMadeIsToldWithTheStoredDatasets) {
    // The files the next dataset IDs would give a study header are there already, so its
    // file is never made; the datasets take IDs of other extensions.
    const QString issued = ws.Backend().GetNewDatasetFilename();
    ASSERT_EQ(issued.size(), 12);
    const QString ext = settings().DatasetExtension(DatasetTypeCode::StudyHeader);
    ASSERT_FALSE(ext.isEmpty());
    for (int k = 1; k <= 8; ++k) {
        const QString id = issued.left(8) + QString::asprintf("%04d", issued.mid(8).toInt() + k);
        ASSERT_TRUE(shelltest::WriteAll(QDir(settings().DataDir).filePath(id + u'.' + ext), QByteArray("taken")));
    }
    ASSERT_EQ(bench.Import(Fixture("nm_static2.dcm")), 0) << bench.LastNote().toStdString();
    EXPECT_EQ(bench.Names("ACC100"), (QStringList{"Anterior Post1", "Anterior Post2"}));
    EXPECT_TRUE(bench.LastNote().contains("Anterior Post1, Anterior Post2")) << bench.LastNote().toStdString();
    EXPECT_TRUE(bench.LastNote().endsWith("; The study header of ACC100 could not be written"))
        << bench.LastNote().toStdString();
}

TEST_F(DicomImportTest, AccessionNumberOfAnotherPatientsStudyIsRefused) {
    Take("palette.dcm");
    // The same accession number for another patient.
    const QString other = ws.Home() + "/other.dcm";
    QByteArray bytes = dicomtest::ReadFile(Fixture("rgb_planar.dcm"));
    const qsizetype at = bytes.indexOf("0506501234");
    ASSERT_GT(at, 0);
    bytes.replace(at, 10, "0101011111");
    ASSERT_TRUE(shelltest::WriteAll(other, bytes));
    EXPECT_LT(bench.Import(other), 0);
    EXPECT_TRUE(bench.LastNote().contains("belongs to patient")) << bench.LastNote().toStdString();
    EXPECT_EQ(bench.Names("ACC400"), (QStringList{"Palette", "Study header"}));
}

}  // namespace
}  // namespace scint
