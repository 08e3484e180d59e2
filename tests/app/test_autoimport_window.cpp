// The main window's auto-import: [scint] autoimport starts the mailbox scan with the window,
// files sent to a mailbox reach the catalogue and leave the mailbox, and the menu switch and
// the scan's pause work together while an importer holds a message open.
#include "app/mailbox.h"
#include "app/mainwindow.h"
#include "platform/ini.h"
#include "shell_fixture.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/datasetimport.h"
#include "store/forwarding_backend.h"
#include "store/statements.h"
#include "platform/messages.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <memory>
#include "testutil.h"

namespace scint {
namespace {

using shelltest::DatasetFileBytes;
using shelltest::Workstation;
using shelltest::WriteAll;

// Stands for the DICOM importer of the data interchange, which may hold a message open (a
// nested event loop) while it takes a file in.
class NestedDicomImporter : public DicomFileImporter {
public:
    int calls = 0, depth = 0, maxDepth = 0;
    std::function<void()> during;
    int ImportDicomFile(const QString&, int, int, QString*) override {
        ++calls;
        maxDepth = std::max(maxDepth, ++depth);
        if (during) during();
        --depth;
        return 0;
    }
};

// One explicit VR little endian element.
QByteArray Element(uint16_t group, uint16_t element, const char vr[3], QByteArray value) {
    if (value.size() % 2) value += vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ';
    ByteWriter w;
    w.u16(group);
    w.u16(element);
    w.bytes(QByteArray(vr, 2));
    if (QByteArray(vr) == "OW") {
        w.u16(0);
        w.u32(uint32_t(value.size()));
    } else {
        w.u16(uint16_t(value.size()));
    }
    w.bytes(value);
    return w.data();
}
QByteArray U16(uint16_t v) {
    ByteWriter w;
    w.u16(v);
    return w.data();
}

// A file of one CT slice of 8 x 8 values 100 * instance + i, with preamble and meta group.
QByteArray CtSliceFile(int instance) {
    QByteArray out(128, '\0');
    out += "DICM";
    out += Element(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    out += Element(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2");
    out += Element(0x0008, 0x0050, "SH", "ACCWIN");
    out += Element(0x0008, 0x0060, "CS", "CT");
    out += Element(0x0008, 0x103E, "LO", "Thorax");
    out += Element(0x0010, 0x0020, "LO", "PIDWIN");
    out += Element(0x0020, 0x0013, "IS", QByteArray::number(instance));
    out += Element(0x0028, 0x0002, "US", U16(1));
    out += Element(0x0028, 0x0010, "US", U16(8));
    out += Element(0x0028, 0x0011, "US", U16(8));
    out += Element(0x0028, 0x0100, "US", U16(16));
    ByteWriter px;
    for (int i = 0; i < 64; ++i) px.i16(int16_t(100 * instance + i));
    return out + Element(0x7FE0, 0x0010, "OW", px.data());
}

class AutoImportWindowTest : public ::testing::Test {
protected:
    // A main window whose ini has auto-import on and one mailbox of the kind, scanned every
    // 20 ms instead of every 10 s.
    void Open(const QString& kind, std::unique_ptr<Backend> backend = nullptr) {
        IniFile ini(ws.IniPath());
        ini.WriteString("scint", "autoimport", "1");
        ini.WriteString("autoimportmailboxes", "nboxes", "1");
        ini.WriteString("autoimportmailboxes", "box1", kind + ",c:\\scint\\mailbox,1");
        LoadSettings(ws.IniPath());
        box = QDir(ws.Home()).filePath("mailbox");
        ASSERT_TRUE(QDir().mkpath(box));
        window = std::make_unique<TScintMainForm>();
        ASSERT_TRUE(window->FormCreate(backend ? std::move(backend) : ws.NewBackend()));
        ASSERT_TRUE(window->AutoImporter());
        window->ImportDatasetTimer->setInterval(20);
        EXPECT_FALSE(window->ImportDatasetTimer->isActive());  // not before the window is up
        window->show();
    }
    void TearDown() override { window.reset(); }

    QStringList DatasetNames(const QString& studyId) {
        Dataset ds(ws.Backend());
        QStringList rows, ids, names;
        ds.GetDatasetList(studyId, &rows, &ids);
        for (const QString& r : rows) names << r.section(u'\t', 0, 0);
        names.sort();
        return names;
    }

    Workstation ws;
    QString box;
    std::unique_ptr<TScintMainForm> window;
};

TEST_F(AutoImportWindowTest, DatasetSentToTheMailboxIsCataloguedAndRemoved) {
    Open("SCINT");
    EXPECT_TRUE(window->ImportDatasetTimer->isActive());
    EXPECT_TRUE(window->AutoImportTimerOnOffMenu->isChecked());
    EXPECT_TRUE(settings().autoimport);

    const QString sent = box + "/whole-body.dat", empty = box + "/empty.dat";
    ASSERT_TRUE(WriteAll(sent, DatasetFileBytes("P1", "ACC1", "Whole body")));
    ASSERT_TRUE(WriteAll(empty, QByteArray()));
    // The first scan sees a file just written; the next one finds it unchanged and takes it.
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return !QFile::exists(sent); }));
    EXPECT_EQ(DatasetNames("ACC1"), (QStringList{"Study header", "Whole body"}));
    Dataset ds(ws.Backend());
    const QString stored = ds.GetFilename("ACC1", "Whole body", 0);
    ASSERT_FALSE(stored.isEmpty());
    QFile copy(stored);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.size(), DatasetFileBytes("P1", "ACC1", "Whole body").size());
    EXPECT_TRUE(QFile::exists(empty));

    // The scans go on.
    EXPECT_TRUE(window->ImportDatasetTimer->isActive());
    EXPECT_TRUE(settings().autoimport);
    EXPECT_TRUE(window->AutoImportTimerOnOffMenu->isChecked());
}

// The slices of a series sent to a DICOM mailbox, through the window's own DICOM import: held by
// the scans that take them, published, and only then removed.
TEST_F(AutoImportWindowTest, DicomSliceFilesSentToTheMailboxAreStoredAsOneSeriesAndRemoved) {
    Open("DICOMFILE");
    QStringList sent;
    for (int k = 1; k <= 3; ++k) {
        sent << box + QStringLiteral("/ct%1.dcm").arg(k);
        ASSERT_TRUE(WriteAll(sent.last(), CtSliceFile(k)));
    }
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return std::none_of(sent.begin(), sent.end(), [](const QString& p) { return QFile::exists(p); }); }));
    EXPECT_EQ(DatasetNames("ACCWIN"), (QStringList{"Study header", "Thorax"}));
    Dataset ds(ws.Backend());
    QFile stored(ds.GetFilename("ACCWIN", "Thorax", 0));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray bytes = stored.readAll();
    ASSERT_GE(bytes.size(), DATAOFFSET + 3 * 128);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(ByteReader(bytes.mid(DATAOFFSET + (k - 1) * 128, 2)).i16(), 100 * k) << k;
}

// Files that are no DICOM files, dropped into a DICOM mailbox beside a slice: the slice is taken
// in, and each of the others stays and is told as what it is, in the status bar and the import
// log, not as a damaged DICOM file.
TEST_F(AutoImportWindowTest, FilesThatAreNoDicomFilesStayInTheDicomMailboxAndAreToldSo) {
    Open("DICOMFILE");
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    struct Sent {
        QString name;
        QByteArray bytes;
    };
    QList<Sent> others;
    for (const char* format : {"PNG", "JPEG"}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(picture.save(&buffer, format)) << format;
        others.append({QStringLiteral("scan.%1").arg(QString::fromLatin1(format).toLower()), bytes});
    }
    others.append({QStringLiteral("letter.txt"), QByteArray("Dear colleague,\n").repeated(20)});
    for (const Sent& o : others) ASSERT_TRUE(WriteAll(box + u'/' + o.name, o.bytes));
    const QString slice = box + "/ct1.dcm";
    ASSERT_TRUE(WriteAll(slice, CtSliceFile(1)));

    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return !QFile::exists(slice); }));
    EXPECT_EQ(DatasetNames("ACCWIN"), (QStringList{"Study header", "Thorax"}));
    QFile log(QDir(ws.Home()).filePath("import.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    const QString reason = QStringLiteral(": the file is not a DICOM file (no \"DICM\" at byte 128, no DICOM meta group)");
    for (const Sent& o : others) {
        SCOPED_TRACE(o.name.toStdString());
        EXPECT_TRUE(QFile::exists(box + u'/' + o.name));
        EXPECT_TRUE(logged.contains(o.name + reason)) << logged.toStdString();
        EXPECT_FALSE(logged.contains(o.name + ": the file is damaged or cut short")) << logged.toStdString();
    }
    EXPECT_TRUE(window->StatusBarText->text().contains(reason)) << window->StatusBarText->text().toStdString();
}

// A catalogue whose study list cannot be read (once told to refuse it).
class ListRefusingBackend : public cattest::ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;
    bool refuse = false;
    int datasetListsRefused = 0;
    ResultSet QueryStudy(const Statement& st) override {
        if (refuse && (st.sql == MakeStatement(Sql::StudyCountInterval, {}).sql ||
                       st.sql == MakeStatement(Sql::StudyListInterval, {}).sql))
            return Refused(QStringLiteral("The study list is not available"));
        return ForwardingBackend::QueryStudy(st);
    }
    ResultSet QueryDataset(const Statement& st) override {
        if (refuse && st.sql == MakeStatement(Sql::DatasetCountStudy, {}).sql) {
            ++datasetListsRefused;
            return Refused(QStringLiteral("The dataset list is not available"));
        }
        return ForwardingBackend::QueryDataset(st);
    }
    QString LastError() const override { return error_.isEmpty() ? ForwardingBackend::LastError() : error_; }

private:
    ResultSet Refused(const QString& why) {
        error_ = why;
        return ResultSet::Failed(why);
    }
    QString error_;
};

// The lists are read again with nobody at the window: the shown study's datasets between the
// files of a scan that stores into it, and the study list after the scan. A list that cannot be
// read is said in the status bar, not in a message box that would wait for an answer.
TEST_F(AutoImportWindowTest, AListThatCannotBeReadDuringOrAfterAScanIsSaidInTheStatusBar) {
    const QString study = ws.AddStudy({"Bone", QDate(2024, 1, 2), "10:00", "Test Patient", "P1", true, "ACC1"});
    auto backend = std::make_unique<ListRefusingBackend>(ws.Backend());
    ListRefusingBackend* refusing = backend.get();
    Open("SCINT", std::move(backend));
    const int row = int(window->StudyIds().indexOf(study));
    ASSERT_GE(row, 0);
    window->SelectPatientStudyStudyStringGrid->selectRow(row);
    window->ResetDatasetList();
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return !window->SelectNewStudyTimer->isActive(); }));
    MessageCapture messages;
    refusing->refuse = true;
    QStringList sent;
    for (const char* name : {"anterior", "posterior"}) {
        sent << box + u'/' + QLatin1String(name) + ".dat";
        ASSERT_TRUE(WriteAll(sent.last(), DatasetFileBytes("P1", "ACC1", QLatin1String(name))));
    }
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return std::none_of(sent.begin(), sent.end(), [](const QString& p) { return QFile::exists(p); }); }));
    EXPECT_EQ(messages.Messages().join("; ").toStdString(), "");
    EXPECT_GT(refusing->datasetListsRefused, 0);
    EXPECT_EQ(window->StatusBarText->text().toStdString(), "The study list is not available");
    EXPECT_EQ(DatasetNames("ACC1").join(", ").toStdString(), "Study header, anterior, posterior");
    window.reset();
}

TEST_F(AutoImportWindowTest, SwitchDuringAScanIsKeptAndTheScanIsNotReentered) {
    Open("DICOMFILE");
    auto owned = std::make_unique<NestedDicomImporter>();
    NestedDicomImporter* dicom = owned.get();
    ASSERT_TRUE(window->SetDicomImporter(std::move(owned)));
    QAction* item = window->AutoImportTimerOnOffMenu;
    ASSERT_TRUE(window->ImportDatasetTimer->isActive());

    bool timerRanDuringScan = false, autoimportDuringScan = true, replacedDuringScan = true;
    QStringList texts;
    dicom->during = [&] {
        autoimportDuringScan = settings().autoimport;
        replacedDuringScan = window->SetDicomImporter(nullptr);
        // A message of the importer: its event loop runs for many scan intervals while the
        // user switches auto-import off, on and off again; a stray tick changes nothing.
        QEventLoop message;
        int step = 0;
        QTimer clicks;
        clicks.setInterval(30);
        QObject::connect(&clicks, &QTimer::timeout, [&] {
            timerRanDuringScan |= window->ImportDatasetTimer->isActive();
            if (step < 3) {
                item->trigger();
                texts << item->text() + (item->isChecked() ? " [x]" : " [ ]");
            } else if (step == 3) {
                window->AutoImporter()->CheckImport();
            } else {
                message.quit();
            }
            ++step;
        });
        clicks.start();
        message.exec();
    };

    const QString first = box + "/1.dcm";
    ASSERT_TRUE(WriteAll(first, QByteArray(600, 'd')));
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return !QFile::exists(first); }));
    EXPECT_EQ(dicom->calls, 1);
    EXPECT_EQ(dicom->maxDepth, 1);
    EXPECT_FALSE(timerRanDuringScan);
    EXPECT_FALSE(autoimportDuringScan);
    EXPECT_FALSE(replacedDuringScan);
    EXPECT_EQ(texts, (QStringList{"Auto import timer off [ ]", "Auto import timer on [x]", "Auto import timer off [ ]"}));

    // The user's last word stands after the scan.
    EXPECT_FALSE(window->ImportDatasetTimer->isActive());
    EXPECT_FALSE(settings().autoimport);
    window->SetDefaultsMenuClick();
    EXPECT_FALSE(item->isChecked());
    const QString second = box + "/2.dcm";
    ASSERT_TRUE(WriteAll(second, QByteArray(600, 'd')));
    QTest::qWait(150);
    EXPECT_TRUE(QFile::exists(second));
    EXPECT_EQ(dicom->calls, 1);

    // Switched on again, the scans resume.
    dicom->during = nullptr;
    item->trigger();
    EXPECT_TRUE(item->isChecked());
    EXPECT_EQ(item->text(), "Auto import timer on");
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return !QFile::exists(second); }));
    EXPECT_EQ(dicom->calls, 2);
    EXPECT_TRUE(window->ImportDatasetTimer->isActive());
}

}  // namespace
}  // namespace scint
