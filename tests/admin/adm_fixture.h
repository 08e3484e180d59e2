#pragma once
// A small workstation for the administration dialogs: a fresh local catalogue made current,
// data and work directories in a temporary $SCINT_HOME, the dataset type table, captured
// messages, and helpers that write dataset files of a chosen version.
#include "../store/catalogue_fixture.h"
#include "platform/binio.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/localbackend.h"
#include "store/dates.h"
#include "store/study.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <memory>

namespace scint::admtest {

inline const QStringList kTypeNames = {
    QStringLiteral("Static image"), QStringLiteral("Dynamic image"), QStringLiteral("Derived image"),
    QStringLiteral("Gated image"),  QStringLiteral("Tomo image"),    QString(),
    QString(),                      QString(),                       QStringLiteral("GatedTomo image"),
    QStringLiteral("RGB image"),    QStringLiteral("ROI"),           QStringLiteral("Profile"),
    QStringLiteral("Curve"),        QStringLiteral("Report"),        QStringLiteral("Study header")};
inline const QStringList kTypeExt = {QStringLiteral("sta"), QStringLiteral("dyn"), QStringLiteral("der"),
                                     QStringLiteral("gat"), QStringLiteral("tom"), QStringLiteral("x5"),
                                     QStringLiteral("x6"),  QStringLiteral("x7"),  QStringLiteral("gto"),
                                     QStringLiteral("rgb"), QStringLiteral("roi"), QStringLiteral("pro"),
                                     QStringLiteral("cur"), QStringLiteral("rep"), QStringLiteral("hdr")};

class AdminTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSettings();
        ResetCurrent();
        ResetProtocolState();
        Settings& s = settings();
        s.DataDir = home.filePath(QStringLiteral("data"));
        s.WorkDir = home.filePath(QStringLiteral("work"));
        s.PrivateIniFilename = home.filePath(QStringLiteral("scint.ini"));
        s.DatasetTypes = kTypeNames;
        s.DatasetExt = kTypeExt;
        s.dateformat = 1;  // year/month/day
        QDir().mkpath(s.DataDir);
        QDir().mkpath(s.WorkDir);
        const QString counter = home.filePath(QStringLiteral("scint.did"));
        QFile f(counter);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("200001010000");
        f.close();
        ASSERT_TRUE(backend.Open(cattest::FreshConnection(dbdir), counter, false)) << backend.LastError().toStdString();
        current().backend = &backend;
    }
    void TearDown() override {
        SetScratchpad(nullptr);
        ResetCurrent();
        ResetSettings();
        ResetProtocolState();
    }

    // A dataset of the study with the given blocks, written in the layout of the patient
    // block's version text, followed by `data`. Returns the Dataset ID.
    QString AddDataset(const QString& studyId, const QString& name, int type, DatasetBlocks blocks,
                       const QByteArray& data = QByteArray(64, '\x5A')) {
        Dataset ds(backend);
        StagedDataset f;
        EXPECT_GE(ds.StageDataset(studyId, name, type, 0, &f), 0);
        blocks.header.name = name;
        blocks.header.type = uint8_t(type);
        {
            FiletypeInfoScope scope(blocks.patient.version.isEmpty() ? FiletypeInfo() : blocks.patient.version);
            EXPECT_TRUE(WriteBlocks(f.fd(), &blocks));
        }
        EXPECT_TRUE(f.file.seek(DATAOFFSET));
        EXPECT_TRUE(WriteBytes(f.fd(), data));
        ds.CommitDataset(&f);
        return ds.DatasetID();
    }

    // A study row; returns its Study ID.
    QString AddStudy(const QString& patientId, const QString& patientName, const QString& studyName,
                     const QDate& date = QDate(2024, 3, 5), const QString& time = QStringLiteral("09:15"),
                     const QString& birthdayText = QString(), QChar sex = u' ') {
        Study st(backend);
        st.DateFormat = settings().dateformat;
        st.PatientID = patientId;
        st.PatientName = patientName;
        st.StudyName = studyName;
        st.DateText = WriteDate(st.DateFormat, date.year(), date.month(), date.day());
        st.TimeText = time;
        st.BirthdayText = birthdayText;
        st.Sex = sex;
        const QString id = st.CreateStudy();
        EXPECT_FALSE(id.isEmpty());
        return id;
    }

    QString PathOf(const QString& datasetId) {
        Dataset ds(backend);
        return ds.GetFilename(datasetId, 0);
    }

    static QByteArray FileBytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static DatasetBlocks ReadFileBlocks(const QString& path) {
        DatasetBlocks b;
        DatasetFile f = DatasetFile::Open(path);
        EXPECT_TRUE(f.isOpen()) << path.toStdString();
        if (f.isOpen()) {
            EXPECT_TRUE(ReadBlocks(f.fd(), &b));
        }
        return b;
    }

    // Bytes of a text in a code page, as python's codecs give them (the oracle for the 8-bit
    // texts of old files).
    static QByteArray Encoded(const QString& text, const char* codec) {
        QProcess p;
        p.start(QStringLiteral("python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().decode('utf-8').encode('%1'))").arg(QLatin1String(codec))});
        if (!p.waitForStarted()) return {};
        p.write(text.toUtf8());
        p.closeWriteChannel();
        p.waitForFinished(::scint::test::kWaitMs);
        return p.readAllStandardOutput();
    }

    test::TempScintHome home;
    QTemporaryDir dbdir;
    LocalBackend backend;
    MessageCapture messages;
};

}  // namespace scint::admtest
