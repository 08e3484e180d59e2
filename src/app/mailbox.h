#pragma once
// The auto-import mailboxes: directories scanned every 10 seconds while the auto-import timer
// runs. Each mailbox has a kind that says how its files are read; a file leaves the mailbox
// only once it has been fully taken in. A file that is still being written (its size or time
// changed since the previous scan, or it was modified less than a scan interval ago when
// first seen) waits for the next scan, so a half-copied file is never imported.
//
// MailboxScanner is the scan itself, with the directory, the clock and the importers
// injected; AutoImport adds the 10-second timer and the on/off switch of the main window.
#include "store/config.h"
#include "store/datasetimport.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace scint {

class DicomFileImporter;
struct DatasetImportContext;

inline constexpr int kImportTimerIntervalMs = 10000;

// What a scan sees of one entry of a mailbox.
struct MailboxFile {
    QString path;
    qint64 size = 0;
    QDateTime modified;
    bool readOnly = false;
    // An entry that is no regular file, and never taken in: what it is ("folder", "link",
    // "FIFO", "socket", "device"); empty for a regular file.
    QString other;
};

// The file system as the scan uses it.
class MailboxDirectory {
public:
    virtual ~MailboxDirectory() = default;
    // The entries of a directory in listing order (no hidden ones): its normal files, and the
    // entries that are no regular file marked as such; nullopt when it cannot be listed.
    virtual std::optional<QList<MailboxFile>> List(const QString& directory) = 0;
    virtual bool Remove(const QString& path) = 0;
};

class LocalMailboxDirectory : public MailboxDirectory {
public:
    std::optional<QList<MailboxFile>> List(const QString& directory) override;
    bool Remove(const QString& path) override;
};

// Takes one file in by the kind of its mailbox.
class MailboxImporter {
public:
    virtual ~MailboxImporter() = default;
    // True when the file was taken in (it may then be removed). *note gets a status text.
    virtual bool Import(const QString& path, int kind, QString* note) = 0;
    // Whether a file of that kind that was not taken in is tried again at the next scan even
    // when it has not changed.
    virtual bool RetryUnchanged(int kind) const {
        Q_UNUSED(kind);
        return true;
    }
    // Whether a file that Import took in is held for one publication of the scan's files
    // (PublishHeld) rather than stored already: it stays in the mailbox until TakePublished says
    // that what it brings is stored.
    virtual bool Holds(const QString& path) const {
        Q_UNUSED(path);
        return false;
    }
    virtual void PublishHeld() {}
    // The held files whose publication ended since the last call.
    virtual QList<HeldImport> TakePublished() { return {}; }
};

// What an import reported of one file, as one line: the reports in the order they came (a cause,
// such as a data folder that is missing or full, before what it led to), each on one line, and
// a report that a later one repeats whole left out.
QString JoinImportReports(const QStringList& reports);

// The importers of the store: native dataset files (kind 0) through GetSCINTDataset; the
// DICOM kinds (9, 11, 12, 13, 15) through a DICOM importer, which holds what the files of a
// scan bring for one publication at the scan's end; every other kind takes nothing.
// A DICOM file that stored nothing is kept and waits until it changes: it was read whole,
// and reading it again gives the same result.
class StoreMailboxImporter : public MailboxImporter {
public:
    // dicom may be null: the DICOM kinds then use the DICOM import of the data interchange.
    StoreMailboxImporter(const DatasetImportContext& ctx, DicomFileImporter* dicom);
    ~StoreMailboxImporter() override;
    bool Import(const QString& path, int kind, QString* note) override;
    bool RetryUnchanged(int kind) const override;
    bool Holds(const QString& path) const override { return held_.contains(path); }
    void PublishHeld() override;
    QList<HeldImport> TakePublished() override;

    // The DICOM flag and start offset of a kind; false for a kind that is not a DICOM kind.
    static bool DicomParameters(int kind, int* flag, int* startOffset);

private:
    DicomFileImporter& Dicom() const { return dicom_ ? *dicom_ : *dicomImport_; }

    std::unique_ptr<DatasetImportContext> ctx_;
    DicomFileImporter* dicom_;
    std::unique_ptr<DicomFileImporter> dicomImport_;
    QSet<QString> held_;
};

class MailboxScanner {
public:
    using Clock = std::function<QDateTime()>;

    MailboxScanner(MailboxImporter& importer, MailboxDirectory& directory, Clock clock = {});

    // The mailbox table (settings().Host); directories are mapped from their ini form.
    void SetMailboxes(const QList<MailboxEntry>& boxes) { boxes_ = boxes; }
    // A file first seen is imported at once only when it was last modified at least this
    // long ago; otherwise it waits for a scan that finds it unchanged.
    void SetSettleTime(qint64 ms) { settleMs_ = ms; }
    void SetStatusSink(std::function<void(const QString&)> sink) { status_ = std::move(sink); }
    // A status text of an importer (what it is taking in): shown through the status sink, so
    // the scan knows what stands on the status bar.
    void ShowStatus(const QString& text) { Status(text); }
    // Told one line for each file taken in and for each file refused (with its reason) or
    // mailbox that cannot be scanned; a reason told at the previous scan for the same file is
    // not told again. An entry that is no regular file is told once, while it stays.
    void SetLogSink(std::function<void(const QString&)> sink) { log_ = std::move(sink); }

    // One scan of every mailbox. Does nothing when a scan is already running (a message box
    // of an importer runs a nested event loop). Between files the window's events are
    // handled and the status bar tells how far the scan is, so a mailbox of hundreds of
    // files keeps the window responsive. A reason why a file was refused stays in sight: when
    // later files of the scan wrote over it, the scan ends by showing the reasons again.
    // Returns the number of files taken in.
    int Scan();
    bool Scanning() const { return scanning_; }

private:
    struct Seen {
        qint64 size;
        QDateTime modified;
    };
    bool Ready(const MailboxFile& f, const QDateTime& now) const;
    // Removes the held files whose publication ended (the stored ones) or says why they stay;
    // returns the number removed.
    int Published(QHash<QString, Seen>* current);
    void Status(const QString& text);
    // A file refused or a mailbox that cannot be scanned; key names it for the log.
    void Problem(const QString& key, const QString& text);
    void Log(const QString& text);

    MailboxImporter& importer_;
    MailboxDirectory& directory_;
    Clock clock_;
    QList<MailboxEntry> boxes_;
    qint64 settleMs_ = kImportTimerIntervalMs;
    std::function<void(const QString&)> status_;
    std::function<void(const QString&)> log_;
    QHash<QString, Seen> seen_;
    // The problems of the running scan, the text each problem had at the last scan (what the
    // log was already told), and whether the status bar has been written since the last one.
    QStringList problems_;
    QHash<QString, QString> told_, telling_;
    bool problemShown_ = false;
    // Files not taken in that wait until they change.
    QHash<QString, Seen> declined_;
    // Entries that are no regular file, as the log was told of them (path -> what it is).
    QHash<QString, QString> others_;
    bool scanning_ = false;
};

// The import log: one line per mailbox file taken in or refused, with the time, in
// $SCINT_HOME/import.log. It is readable by its owner only, since reasons may name patients.
// Past kImportLogLimit bytes the log moves to import.log.1 (replacing an older one) and a new
// one begins, so years of unattended imports do not fill the disk.
inline constexpr qint64 kImportLogLimit = 1 << 20;

class ImportLog {
public:
    explicit ImportLog(QString path = DefaultPath());
    static QString DefaultPath();
    const QString& Path() const { return path_; }
    // Appends "yyyy-MM-dd hh:mm:ss text" as one line; false when the log cannot be written.
    bool Append(const QString& text);
    // The older log and the current one, oldest line first; empty when there is none.
    QString Text() const;

private:
    QString path_;
};

// The directories of the named mailboxes (ini section "mailbox": name = directory) in file
// order; a value that names no usable directory gives an empty entry.
QStringList MailboxDirectories(const QString& iniFile);
// Makes the directories of the named mailboxes and of the auto-import mailboxes that are
// missing, so a new workstation takes files in from the start. Returns a line for each that
// could not be made or is refused.
QStringList EnsureMailboxDirectories(const QString& iniFile, const QList<MailboxEntry>& boxes);

// The main window's auto-import: ImportDatasetTimer (10 s) driving the scan, and the menu
// switch "Auto import timer on". The timer is off while a scan runs; afterwards it runs again
// unless the user switched auto-import off meanwhile (and a switch on during the scan is kept
// as well). settings().autoimport mirrors whether the timer is meant to run, and is false
// while a scan runs.
class AutoImport : public QObject {
    Q_OBJECT
public:
    // timer: the window's ImportDatasetTimer when it has one (its timeout is connected to
    // CheckImport here; connect nothing else to it); null makes a timer of our own.
    explicit AutoImport(MailboxScanner& scanner, QTimer* timer = nullptr, QObject* parent = nullptr);

    QTimer& ImportDatasetTimer() { return *timer_; }
    bool Scanning() const { return scanning_; }
    // FormShow: starts the timer when settings().autoimport is set.
    void Start();
    // The menu switch; returns the item's new text ("Auto import timer on"/"...off").
    QString AutoImportTimerOnOff();
    // The check mark of the menu item: whether auto-import is meant to run.
    bool Enabled() const { return enabled_; }
    // The timer's handler: one scan.
    void CheckImport();
    // Told after a scan that took files in, with their number (the lists that show the
    // catalogue refresh then).
    void SetImportedSink(std::function<void(int)> sink) { imported_ = std::move(sink); }

private:
    MailboxScanner& scanner_;
    QTimer* timer_;
    std::function<void(int)> imported_;
    bool enabled_ = false;
    bool scanning_ = false;
};

}  // namespace scint
