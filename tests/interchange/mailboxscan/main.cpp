// Another workstation's mailbox scan, as a process of its own: the tests of two workstations
// whose mailboxes bring files of one new study at the same moment run two of these on one
// catalogue and one data folder.
//
//   scint-test-mailbox HOME KIND BOX local DATABASE COUNTER [hold-insert|hold-commit]
//   scint-test-mailbox HOME KIND BOX server PORT [hold-insert|hold-commit]
//
// HOME is the workstation's home (its scint.ini, scint.dk and import.log; the data folder is the
// ini's). One scan of the mailbox directory BOX of kind KIND (0 SCINT, 9 DICOMFILE, ...) takes
// every file in it, as the auto-import timer's scan does. Printed on the standard output: each
// status text ("status: ..."), each line of the import log ("log: ..."), and every message box,
// question or modal dialog that was asked for ("modal: ..."), which nobody is there to answer;
// then "taken N". Exits 0 when nothing modal was asked for, 1 when something was.
//
// hold-insert: before its first INSERT of a study row it prints "insert" and waits for a line on
// its standard input. hold-commit: the same before it commits dataset rows, with "commit".
#include "app/mailbox.h"
#include "platform/messages.h"
#include "store/config.h"
#include "store/forwarding_backend.h"
#include "store/localbackend.h"
#include "store/serverbackend.h"
#include "store/statements.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

using namespace scint;

void Say(const char* what, const QString& text) {
    std::printf("%s: %s\n", what, text.toLocal8Bit().constData());
    std::fflush(stdout);
}

// Waits for the test's go at the first statement of one kind.
class HoldingBackend : public cattest::ForwardingBackend {
public:
    HoldingBackend(Backend& inner, QString hold) : ForwardingBackend(inner), hold_(std::move(hold)) {}
    bool ExecStudy(const Statement& st) override {
        if (st.sql == MakeStatement(Sql::StudyInsert, {}).sql) Hold(QStringLiteral("hold-insert"), "insert");
        return ForwardingBackend::ExecStudy(st);
    }
    RowCommitAnswer CommitRows(const RowCommit& commit) override {
        Hold(QStringLiteral("hold-commit"), "commit");
        return ForwardingBackend::CommitRows(commit);
    }

private:
    void Hold(const QString& mode, const char* word) {
        if (hold_ != mode) return;
        hold_.clear();
        std::printf("%s\n", word);
        std::fflush(stdout);
        char line[64];
        if (!std::fgets(line, sizeof line, stdin)) return;
    }
    QString hold_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6) return 2;
    const QString home = args[1];
    const int kind = args[2].toInt();
    const QString box = args[3];
    std::unique_ptr<Backend> inner;
    int next = 0;
    if (args[4] == QLatin1String("local") && args.size() >= 7) {
        auto local = std::make_unique<LocalBackend>();
        FirebirdConnection c;
        c.database = args[5];
        if (!local->Open(c, args[6], false)) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(args[5]));
            return 3;
        }
        inner = std::move(local);
        next = 7;
    } else if (args[4] == QLatin1String("server")) {
        inner = std::make_unique<ServerBackend>(QStringLiteral("127.0.0.1"), args[5].toInt());
        next = 6;
    } else {
        return 2;
    }
    HoldingBackend backend(*inner, args.size() > next ? args[next] : QString());

    qputenv("SCINT_HOME", QFile::encodeName(home));
    LoadSettings(QDir(home).filePath(QStringLiteral("scint.ini")));
    int modal = 0;
    // Nobody sits at this workstation: whatever asks for an answer is counted, and answered No.
    SetMessageHandler([&modal](const QString& text, MessageKind) {
        ++modal;
        Say("modal", text);
        return false;
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&modal] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            ++modal;
            Say("modal", QStringLiteral("%1 \"%2\"").arg(QLatin1String(w->metaObject()->className()), w->windowTitle()));
            if (auto* d = qobject_cast<QDialog*>(w)) d->done(QDialog::Rejected);
            else w->close();
        }
    });
    watch.start(10);

    const auto logged = [](const QString& text) {
        Say("log", text);
        ImportLog().Append(text);
    };
    DatasetImportContext ctx = DefaultDatasetImportContext(backend);
    ctx.log = logged;
    StoreMailboxImporter importer(ctx, nullptr);
    LocalMailboxDirectory directory;
    MailboxScanner scanner(importer, directory);
    scanner.SetMailboxes({MailboxEntry{box, int16_t(kind), 1}});
    scanner.SetSettleTime(0);
    scanner.SetStatusSink([](const QString& text) { Say("status", text); });
    scanner.SetLogSink(logged);
    const int taken = scanner.Scan();
    std::printf("taken %d\n", taken);
    std::fflush(stdout);
    return modal == 0 ? 0 : 1;
}
