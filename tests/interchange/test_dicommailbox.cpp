// DICOM files dropped into a DICOM mailbox of the main window: switched on from the
// Maintenance menu, the auto-import timer catalogues them under their patient and study and
// removes each file only once it is stored; a file that stores nothing stays, and is not read
// again until it changes.
#include "admin/datasetinfodlg.h"
#include "app/mailbox.h"
#include "app/mainwindow.h"
#include "dicom_testutil.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/study.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include "testutil.h"

namespace scint {
namespace {

using dicomtest::Fixture;

// The files the data folder saw made while a test watched.
QStringList g_made;
void Made(const QString& path) { g_made << QFileInfo(path).fileName(); }

// The workstation's one auto-import mailbox: a DICOMFILE box in its home, with the timer off
// until the menu switches it on; further [scint] settings first. The box's folder.
QString DicomBox(shelltest::Workstation& ws, const QList<std::pair<const char*, const char*>>& scint = {}) {
    IniFile ini(ws.IniPath());
    ini.WriteString("scint", "autoimport", "0");
    for (const auto& [key, value] : scint) ini.WriteString("scint", key, value);
    ini.WriteString("autoimportmailboxes", "nboxes", "1");
    ini.WriteString("autoimportmailboxes", "box1", "DICOMFILE,c:\\scint\\dicombox,1");
    LoadSettings(ws.IniPath());
    const QString box = QDir(ws.Home()).filePath("dicombox");
    EXPECT_TRUE(QDir().mkpath(box));
    return box;
}

TEST(DicomMailbox, FilesDroppedIntoTheMailboxAreCataloguedAndRemoved) {
    if (dicomtest::FixtureDir().isEmpty()) GTEST_SKIP() << "python3 with pydicom and DCMTK are needed";
    shelltest::Workstation ws;
    const QString box = DicomBox(ws);
    const QStringList files = {"ct_3.dcm", "ct_1.dcm", "ct_2.dcm", "nm_dynamic.dcm", "bigendian.dcm", "ybr.dcm", "hsv.dcm"};
    for (const QString& f : files) ASSERT_TRUE(QFile::copy(Fixture(f), box + u'/' + f));
    // 30000 x 30000 pixels declared in a small file.
    dicomtest::DicomBytes huge(true);
    huge.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.20")
        .Text(0x0008, 0x0050, "SH", "ACCHUGE")
        .Text(0x0010, 0x0020, "LO", "PIDH1")
        .U16(0x0028, 0x0010, 30000)
        .U16(0x0028, 0x0011, 30000)
        .U16(0x0028, 0x0100, 16)
        .Add(0x7FE0, 0x0010, "OW", QByteArray(2048, '\1'));
    const QByteArray bytes = dicomtest::DicomBytes::Part10(huge.Bytes(), "1.2.840.10008.1.2.1");
    ASSERT_TRUE(shelltest::WriteAll(box + "/huge.dcm", bytes));

    auto window = std::make_unique<TScintMainForm>();
    ASSERT_TRUE(window->FormCreate(ws.NewBackend()));
    window->ImportDatasetTimer->setInterval(20);
    window->show();
    EXPECT_FALSE(window->ImportDatasetTimer->isActive());
    g_made.clear();
    SetFileEventObserver(Made);
    window->AutoImportTimerOnOffMenu->trigger();
    ASSERT_TRUE(window->ImportDatasetTimer->isActive());

    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return QDir(box).entryList(QDir::Files).size() == 3; }))
        << QDir(box).entryList(QDir::Files).join(' ').toStdString();
    SetFileEventObserver(nullptr);
    // One scan took the files in: the three slices of the CT series went into one staged file, so
    // six staged files for three datasets and three study headers, in one set per study.
    QStringList staged = g_made.filter(QRegularExpression("\\.part$"));
    EXPECT_EQ(staged.size(), 6) << g_made.join(' ').toStdString();
    EXPECT_EQ(g_made.filter(QRegularExpression("^\\.set~.*\\.tmp$")).size(), 3) << g_made.join(' ').toStdString();
    // Refused: big endian, an HSV colour image, a matrix beyond the workstation's maxima.
    EXPECT_EQ(QDir(box).entryList(QDir::Files), (QStringList{"bigendian.dcm", "hsv.dcm", "huge.dcm"}));
    EXPECT_EQ(Study(ws.Backend()).GetStudy("ACCHUGE"), 0);

    dicomtest::ImportBench bench(ws);
    EXPECT_EQ(bench.Names("ACC300"), (QStringList{"Study header", "Thorax"}));
    EXPECT_EQ(bench.Names("ACC100"), (QStringList{"Renogram", "Study header"}));
    EXPECT_EQ(bench.Names("ACC410"), (QStringList{"Study header", "ybr"}));
    dicomtest::StoredDataset ct;
    ASSERT_TRUE(bench.Read("ACC300", "Thorax", &ct));
    EXPECT_EQ(ct.blocks.header.nframes, 3);
    EXPECT_EQ(ct.blocks.patient.patientid, "050650-1234");
    Study study(ws.Backend());
    ASSERT_EQ(study.GetStudy("ACC300"), 1);
    EXPECT_EQ(study.PatientID, "050650-1234");
    EXPECT_EQ(study.PatientName, "Hansen Jens");
    EXPECT_EQ(study.StudyName, "Lung scan");

    // The refused file stays where it is through the next scans; the window goes on scanning.
    QSignalSpy scans(window->ImportDatasetTimer, &QTimer::timeout);
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return scans.size() >= 2; }));
    EXPECT_TRUE(QFile::exists(box + "/bigendian.dcm"));
    EXPECT_TRUE(QFile::exists(box + "/huge.dcm"));
    EXPECT_TRUE(window->ImportDatasetTimer->isActive());
    window.reset();
}

// The element trace of testdicom 3 is a message box per element where the import is watched;
// an unattended scan, which nobody sits at to answer them, writes its texts into the import
// log instead, and takes the file in.
TEST(DicomMailbox, TheTraceOfLevel3GoesToTheImportLogWithoutABox) {
    shelltest::Workstation ws;
    const QString box = DicomBox(ws, {{"testdicom", "3"}});
    ASSERT_TRUE(shelltest::WriteAll(box + "/nm.dcm", dicomtest::DicomBytes::Part10(dicomtest::MinimalNm(true).Bytes(),
                                                                                 "1.2.840.10008.1.2.1")));
    MessageCapture messages;
    auto window = std::make_unique<TScintMainForm>();
    ASSERT_TRUE(window->FormCreate(ws.NewBackend()));
    window->ImportDatasetTimer->setInterval(20);
    window->show();
    window->AutoImportTimerOnOffMenu->trigger();
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return QDir(box).entryList(QDir::Files).isEmpty(); }));
    window.reset();
    EXPECT_EQ(messages.Messages().join("; ").toStdString(), "");
    EXPECT_EQ(messages.Questions().join("; ").toStdString(), "");
    const QString log = ImportLog().Text();
    // The meta group, an element of the data set and a value read, each a line of its own.
    for (const char* line : {"Group: 0002 elem: 0010 VR: UI", "Group: 0028 elem: 0010 VR: US length: 0002", "  PIDM1\n"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line << "\n" << log.toStdString();
    EXPECT_TRUE(log.contains(box + "/nm.dcm: imported")) << log.toStdString();
    EXPECT_EQ(Study(ws.Backend()).GetStudy("ACCM1"), 1);
}

// Two acquisitions that name one dataset of one study reach the box in one scan: one is stored, the
// other stays with the reason in the import log and the status bar, through later scans. Once the
// stored dataset is renamed (Maintenance > Edit > Dataset name) and the kept file touched, the next
// scans take it in under the name it gives.
TEST(DicomMailbox, AFileOfAnotherSeriesIsKeptUntilTheDatasetOfItsNameIsRenamed) {
    if (dicomtest::FixtureDir().isEmpty()) GTEST_SKIP() << "python3 with pydicom and DCMTK are needed";
    shelltest::Workstation ws;
    const QString box = DicomBox(ws);
    const QStringList files = {"reno_a.dcm", "reno_c.dcm"};
    for (const QString& f : files) ASSERT_TRUE(QFile::copy(Fixture(f), box + u'/' + f));
    auto window = std::make_unique<TScintMainForm>();
    ASSERT_TRUE(window->FormCreate(ws.NewBackend()));
    window->ImportDatasetTimer->setInterval(20);
    window->show();
    window->AutoImportTimerOnOffMenu->trigger();
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return QDir(box).entryList(QDir::Files).size() == 1; }));
    const QString kept = QDir(box).entryList(QDir::Files).first();
    const QString taken = files.at(1 - files.indexOf(kept));
    const QString reason = QStringLiteral("%1: refused: study ACC910 already holds dataset Renogram from another "
                                          "series; the file is kept").arg(kept);
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return ImportLog().Text().contains(reason); })) << ImportLog().Text().toStdString();
    EXPECT_TRUE(ImportLog().Text().contains(box + u'/' + taken + ": imported")) << ImportLog().Text().toStdString();
    EXPECT_EQ(window->StatusBarText->text(), reason);
    QSignalSpy scans(window->ImportDatasetTimer, &QTimer::timeout);
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return scans.size() >= 3; }));
    EXPECT_TRUE(QFile::exists(box + u'/' + kept));
    EXPECT_EQ(ImportLog().Text().count(reason), 1);

    dicomtest::ImportBench bench(ws);
    auto expectFrames = [&](const QString& name, const QString& file) {
        const QList<QByteArray> frames = dicomtest::Dcm2pnmFrames(Fixture(file), true);
        dicomtest::StoredDataset d;
        ASSERT_TRUE(bench.Read("ACC910", name, &d));
        ASSERT_FALSE(frames.isEmpty());
        EXPECT_EQ(d.blocks.header.nframes, frames.size());
        EXPECT_EQ(d.data.size(), frames.size() * frames.first().size() + 1024);
        for (int k = 0; k < frames.size(); ++k) EXPECT_EQ(d.Frame(k, int(frames.first().size())), frames[k]) << k;
    };
    expectFrames("Renogram", taken);

    Dataset catalogue(ws.Backend());
    QStringList rows, ids;
    catalogue.GetDatasetList("ACC910", &rows, &ids);
    const qsizetype row = rows.indexOf(QRegularExpression("^Renogram\\t.*"));
    ASSERT_GE(row, 0);
    ASSERT_EQ(RenameDataset(catalogue, "ACC910", ids.at(row), "Renogram 1"), 0);
    QFile touched(box + u'/' + kept);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(-30), QFileDevice::FileModificationTime));
    touched.close();
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return QDir(box).entryList(QDir::Files).isEmpty(); }));
    window.reset();
    EXPECT_EQ(bench.Names("ACC910"), (QStringList{"Renogram", "Renogram 1", "Study header"}));
    expectFrames("Renogram", kept);
    expectFrames("Renogram 1", taken);
}

// The scan with a directory and an importer of its own: a DICOM file that stored nothing is
// read again only once it has changed; the status bar hears how far a long scan is.
class ListedDirectory : public MailboxDirectory {
public:
    QList<MailboxFile> files;
    std::optional<QList<MailboxFile>> List(const QString&) override { return files; }
    bool Remove(const QString& path) override {
        files.removeIf([&](const MailboxFile& f) { return f.path == path; });
        return true;
    }
};

class CountingDicom : public DicomFileImporter {
public:
    QStringList calls;
    int ImportDicomFile(const QString& path, int, int, QString* note) override {
        calls << path;
        *note = "refused " + path;
        return path.endsWith("good.dcm") ? 0 : -1;
    }
};

TEST(DicomMailbox, ARefusedDicomFileWaitsUntilItChanges) {
    const QDateTime t0(QDate(2024, 3, 5), QTime(10, 0));
    ListedDirectory dir;
    dir.files = {{"/box/bad.dcm", 100, t0.addSecs(-60), false, {}}, {"/box/good.dcm", 100, t0.addSecs(-60), false, {}}};
    CountingDicom dicom;
    shelltest::Workstation ws;
    StoreMailboxImporter importer(DefaultDatasetImportContext(ws.Backend()), &dicom);
    QDateTime now = t0;
    MailboxScanner scanner(importer, dir, [&] { return now; });
    scanner.SetMailboxes({MailboxEntry{"/box", 9, 0}});
    QStringList status;
    scanner.SetStatusSink([&](const QString& t) { status << t; });
    EXPECT_EQ(scanner.Scan(), 1);
    EXPECT_TRUE(status.contains("Importing 1 of 2: /box/bad.dcm"));
    for (int i = 1; i <= 3; ++i) {
        now = t0.addSecs(10 * i);
        EXPECT_EQ(scanner.Scan(), 0);
    }
    EXPECT_EQ(dicom.calls, (QStringList{"/box/bad.dcm", "/box/good.dcm"}));
    // Copied again: read again.
    dir.files.first().modified = t0.addSecs(5);
    now = t0.addSecs(60);
    scanner.Scan();
    now = t0.addSecs(70);
    scanner.Scan();
    EXPECT_EQ(dicom.calls.count("/box/bad.dcm"), 2);
}

}  // namespace
}  // namespace scint
