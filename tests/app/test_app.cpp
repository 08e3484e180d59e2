// The start-up pieces of the application that work without the event loop: escaping
// exceptions, "Scint setup", hint routing and the settings window.
#include "app/application.h"
#include "app/hint.h"
#include "app/aboutdlg.h"
#include "admin/dicomtrace.h"
#include "testutil.h"
#include "app/setup.h"
#include "platform/messages.h"
#include "store/config.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <stdexcept>

namespace scint {
namespace {

// Records the messages shown while it lives.
class Messages {
public:
    Messages() {
        old_ = SetMessageHandler([this](const QString& text, MessageKind) {
            texts << text;
            return true;
        });
    }
    ~Messages() { SetMessageHandler(old_); }
    QStringList texts;

private:
    MessageHandler old_;
};

// Sets an environment variable for the span of a test.
class EnvVar {
public:
    EnvVar(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~EnvVar() {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

TEST(App, EscapingExceptionsAreShown) {
    Messages m;
    EXPECT_FALSE(RunShowingExceptions([]() -> bool { throw std::runtime_error("Disk full"); }));
    EXPECT_FALSE(RunShowingExceptions([]() -> bool { throw 42; }));
    EXPECT_TRUE(RunShowingExceptions([] { return true; }));
    EXPECT_EQ(m.texts, (QStringList{"Disk full", ""}));
}

TEST(App, SetupOpensTheIniInTheEditor) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EnvVar home("SCINT_HOME", dir.path().toLocal8Bit());
    EXPECT_EQ(SetupFile(dir.filePath("scint.ini")), dir.filePath("scint.ini"));
    EXPECT_EQ(SetupFile("scint.ini"), dir.filePath("scint.ini"));

    Messages m;
    {
        // An editor that starts: no message. The ini path is one argument, whatever it holds.
        EnvVar visual("VISUAL", "true");
        EXPECT_TRUE(scint::Setup(dir.filePath("my scint; rm -rf x.ini")));
        EXPECT_TRUE(m.texts.isEmpty());
    }
    {
        EnvVar visual("VISUAL", dir.filePath("no-such-editor").toLocal8Bit());
        EXPECT_FALSE(scint::Setup(dir.filePath("scint.ini")));
        ASSERT_EQ(m.texts.size(), 1);
        EXPECT_TRUE(m.texts[0].contains(dir.filePath("scint.ini"))) << m.texts[0].toStdString();
        EXPECT_TRUE(m.texts[0].contains("EDITOR"));
    }
}

TEST(App, HintFollowsTheActiveProcessingWindow) {
    SetActiveStatusTextProvider({});
    DisplayHint();  // no processing window: nothing happens

    QString status = "Frame 3 of 60";
    SetActiveStatusTextProvider([&] { return status; });
    DisplayHint();
    EXPECT_EQ(ApplicationHint(), "Frame 3 of 60");
    status = "ROI 1";
    DisplayHint();
    EXPECT_EQ(ApplicationHint(), "ROI 1");

    SetActiveStatusTextProvider({});
    status = "ignored";
    DisplayHint();
    EXPECT_EQ(ApplicationHint(), "ROI 1");
}

TEST(App, AboutShowsTheCanvas) {
    TAboutSCINTDlg dlg(nullptr);
    dlg.show();
    EXPECT_TRUE(dlg.AboutCanvasTypeEdit->text().startsWith("QRasterPaintEngine"));
    QTest::mouseClick(dlg.OkButton, Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
}

TEST(App, DicomTraceWritersAppendPrivately) {
    test::TempScintHome home;
    LogDICOMTransaction("C-STORE ok");
    LogDICOMTransaction(QByteArray(300, 'x'));  // cut to 253 characters
    LogDICOMOutData(QByteArray("\x00\x01\x02", 3));
    LogDICOMOutData(QByteArray("\x03", 1));
    QFile log(home.filePath("dicom.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), QByteArray("C-STORE ok\r\n") + QByteArray(253, 'x') + "\r\n");
    EXPECT_EQ(log.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    QFile out(home.filePath("dicomout.dat"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), QByteArray("\x00\x01\x02\x03", 4));
}

TEST(App, DarkStyleIsDark) {
    const QPalette p = DarkPalette();
    EXPECT_LT(p.color(QPalette::Window).lightness(), 100);
    EXPECT_GT(p.color(QPalette::WindowText).lightness(), 180);
    EXPECT_LT(p.color(QPalette::Base).lightness(), 100);
}

}  // namespace
}  // namespace scint
