#pragma once
// A catalogue of one test (embedded database copy, data directory, counter file, ini file)
// set as the program's back end and settings, a processing window without a window, and the
// protocol state reset around each test.
#include "../protocol/fakehost.h"
#include "../store/catalogue_suite.h"

#include "platform/messages.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/localbackend.h"
#include "store/study.h"
#include "testutil.h"

#include <QApplication>
#include <QDate>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace scint::admintest {

class AdminTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSettings();
        ResetCurrent();
        ResetProtocolState();
        QDir().mkpath(DataDir());
        const QString counter = dir.filePath(QStringLiteral("scint.did"));
        QFile f(counter);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("200001010000");
        f.close();
        ASSERT_TRUE(backend.Open(cattest::FreshConnection(dir), counter, false)) << backend.LastError().toStdString();
        Settings& s = settings();
        s.DataDir = DataDir();
        s.DatasetTypes = cattest::kTypeNames;
        s.DatasetExt = cattest::kTypeExt;
        s.PrivateIniFilename = dir.filePath(QStringLiteral("scint.ini"));
        s.PredefROIDir = dir.filePath(QStringLiteral("predefroi"));
        s.dateformat = 0;
        s.EndDate = QDate::currentDate();
        current().backend = &backend;
        SetProcesWindow(&host);
        SetThisProces(&host);
        // Anything left modal after a test's own acts is closed, so a fault never hangs.
        watchdog.Start(5000);
    }
    void TearDown() override {
        ReleaseProcessingHost(&host);
        ResetProtocolState();
        ResetCurrent();
        ResetSettings();
    }

    QString DataDir() const { return dir.filePath(QStringLiteral("data")); }

    // A study of that ID (with its "Study header" dataset when header is set).
    QString NewStudy(const QString& id, const QString& name, QDate date, const QString& patientId,
                     bool header = true, const QString& patientName = QStringLiteral("Doe^Jane")) {
        Study s(backend);
        s.DateFormat = 0;
        s.StudyName = name;
        s.DateText = date.toString(QStringLiteral("yyyy-MM-dd"));
        s.TimeText = QStringLiteral("10:00");
        s.PatientID = patientId;
        s.PatientName = patientName;
        const QString made = s.CreateStudy(id);
        EXPECT_EQ(made, id);
        if (header) NewDataset(id, kStudyHeaderName, 14);
        return made;
    }

    // A dataset with its three blocks written, as the result-dataset step makes it; its ID.
    QString NewDataset(const QString& study, const QString& name, int type) {
        Dataset d(backend);
        return cattest::WriteNewDataset(d, study, name, type);
    }

    QString PathOf(const QString& datasetId) {
        Dataset d(backend);
        return d.GetFilename(datasetId);
    }

    void Replay(const QStringList& lines) {
        ProtocolState& s = protocolstate();
        s.protocol = 1;
        s.protindex = 0;
        s.curprotocolline = 0;
        s.protocoltext[0] = lines;
        s.runner = &host;
    }
    void Record() {
        protocolstate().protcreat = 1;
        BeginRecordingText(QStringLiteral("R"));
    }
    QStringList Recorded() const { return protocolstate().newprotocoltext.mid(1); }

    // Runs act on the modal dialog of type T once it is up.
    template <typename T>
    static void WhenModal(std::function<void(T*)> act) {
        QTimer::singleShot(0, [act] {
            T* dlg = dynamic_cast<T*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr) << "the expected dialog is not up";
            act(dlg);
        });
    }

    QTemporaryDir dir;
    LocalBackend backend;
    test::MemoryLibrary library;
    test::FakeHost host{library};
    MessageCapture messages{true};
    test::ModalWatchdog watchdog;
};

}  // namespace scint::admintest
