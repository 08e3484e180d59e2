#include "app/mailbox.h"

#include "interchange/dicomimport.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "store/datasetimport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scint {

// ---- the file system

std::optional<QList<MailboxFile>> LocalMailboxDirectory::List(const QString& directory) {
    const QDir dir(directory);
    if (!dir.exists() || !dir.isReadable()) return std::nullopt;
    QList<MailboxFile> files;
    // Every entry but the hidden ones, so that those that are no file can be told of.
    const QFileInfoList infos = dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& fi : infos) {
        MailboxFile f;
        f.path = fi.absoluteFilePath();
        struct stat st;
        // Links are left alone: a mailbox file is removed after its import, and what a link
        // points at is not the mailbox's to remove.
        if (::lstat(QFile::encodeName(f.path).constData(), &st) != 0) continue;  // gone meanwhile
        if (!S_ISREG(st.st_mode)) {
            f.other = S_ISDIR(st.st_mode)    ? QStringLiteral("folder")
                      : S_ISLNK(st.st_mode)  ? QStringLiteral("link")
                      : S_ISFIFO(st.st_mode) ? QStringLiteral("FIFO")
                      : S_ISSOCK(st.st_mode) ? QStringLiteral("socket")
                                             : QStringLiteral("device");
            files.append(f);
            continue;
        }
        f.size = fi.size();
        f.modified = fi.lastModified();
        f.readOnly = !(fi.permissions() & QFileDevice::WriteOwner);
        files.append(f);
    }
    return files;
}

bool LocalMailboxDirectory::Remove(const QString& path) { return QFile::remove(path); }

// ---- importers by kind

QString JoinImportReports(const QStringList& reports) {
    QStringList lines;
    for (qsizetype i = 0; i < reports.size(); ++i) {
        QString line = reports[i];
        line.replace(QLatin1Char('\n'), QStringLiteral(": "));
        bool repeated = false;
        for (qsizetype j = i + 1; j < reports.size() && !repeated; ++j) repeated = reports[j].contains(reports[i]);
        if (!repeated) lines << line;
    }
    return lines.join(QStringLiteral("; "));
}

StoreMailboxImporter::StoreMailboxImporter(const DatasetImportContext& ctx, DicomFileImporter* dicom)
    : ctx_(std::make_unique<DatasetImportContext>(ctx)), dicom_(dicom),
      dicomImport_(std::make_unique<DicomMailboxImporter>(ctx)) {}

StoreMailboxImporter::~StoreMailboxImporter() = default;

bool StoreMailboxImporter::DicomParameters(int kind, int* flag, int* startOffset) {
    switch (kind) {
    case 9:  *flag = 0; *startOffset = 136; return true;  // DICOMFILE
    case 15: *flag = 0; *startOffset = 128; return true;  // DICOMFILE2
    case 11: *flag = 0; *startOffset = 0; return true;    // PICKERDICOM
    case 12: *flag = 1; *startOffset = 344; return true;  // PICKERDICOMFILE
    case 13: *flag = 0; *startOffset = 0; return true;    // ACUSONDICOM
    default: return false;
    }
}

bool StoreMailboxImporter::Import(const QString& path, int kind, QString* note) {
    if (kind == 0) {
        // Nobody sits at an unattended scan: what went wrong goes to the status bar instead of
        // a message box that would come back every ten seconds.
        DatasetImportContext ctx = *ctx_;
        QStringList reports;
        QString lastStatus;
        // Every report of the file is kept: the cause (a data folder that is missing or full, said
        // by the catalogue) as well as what it led to ("could not be created").
        ctx.report = [&reports](const QString& text) { reports << text; };
        // What is being imported goes straight to the status bar when there is one; the last
        // text is kept, since a refusal is told that way.
        ctx.status = [this, &lastStatus](const QString& text) {
            lastStatus = text;
            if (ctx_->status) ctx_->status(text);
        };
        const bool taken = GetSCINTDataset(ctx, path) == kImportTaken;
        if (note) {
            if (!reports.isEmpty()) *note = QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), JoinImportReports(reports));
            else if (!taken || !ctx_->status) *note = lastStatus;
            if (!taken && note->isEmpty()) *note = QStringLiteral("%1: not imported").arg(QFileInfo(path).fileName());
        }
        return taken;
    }
    int flag = 0, offset = 0;
    if (DicomParameters(kind, &flag, &offset)) {
        held_.remove(path);
        const int rc = Dicom().ImportDicomFile(path, flag, offset, note);
        if (rc == kImportHeld) held_.insert(path);
        return rc >= 0;
    }
    return false;  // a kind without importer: its files stay
}

void StoreMailboxImporter::PublishHeld() { Dicom().PublishHeld(); }

QList<HeldImport> StoreMailboxImporter::TakePublished() {
    QList<HeldImport> done = Dicom().TakePublished();
    for (const HeldImport& h : std::as_const(done)) held_.remove(h.path);
    return done;
}

bool StoreMailboxImporter::RetryUnchanged(int kind) const {
    int flag = 0, offset = 0;
    return !DicomParameters(kind, &flag, &offset);
}

// ---- the scan

MailboxScanner::MailboxScanner(MailboxImporter& importer, MailboxDirectory& directory, Clock clock)
    : importer_(importer), directory_(directory), clock_(std::move(clock)) {}

void MailboxScanner::Status(const QString& text) {
    problemShown_ = false;
    if (status_) status_(text);
}

void MailboxScanner::Log(const QString& text) {
    if (log_) log_(text);
}

void MailboxScanner::Problem(const QString& key, const QString& text) {
    // One line in the status bar and in the log: a reason written on several lines is joined.
    QString line = text;
    line.replace(QLatin1Char('\n'), QStringLiteral(": "));
    Status(line);
    problemShown_ = true;
    problems_ << line;
    telling_.insert(key, line);
    if (told_.value(key) != line) Log(line);
}

bool MailboxScanner::Ready(const MailboxFile& f, const QDateTime& now) const {
    const auto it = seen_.constFind(f.path);
    if (it != seen_.constEnd()) return it->size == f.size && it->modified == f.modified;
    return f.modified.isValid() && f.modified.msecsTo(now) >= settleMs_;
}

int MailboxScanner::Published(QHash<QString, Seen>* current) {
    int removed = 0;
    for (const HeldImport& h : importer_.TakePublished()) {
        if (!h.stored) {
            // Its datasets were not stored: the file stays, and the next scan takes it again.
            Problem(h.path, h.note.isEmpty() ? QStringLiteral("%1: not imported").arg(h.path) : h.note);
            continue;
        }
        if (directory_.Remove(h.path)) {
            current->remove(h.path);
            ++removed;
            Log(h.remark.isEmpty() ? QStringLiteral("%1: imported").arg(h.path)
                                   : QStringLiteral("%1: imported; %2").arg(h.path, h.remark));
        } else {
            Problem(h.path, QStringLiteral("%1 was imported but could not be removed from the mailbox").arg(h.path));
        }
    }
    return removed;
}

int MailboxScanner::Scan() {
    if (scanning_) return 0;
    scanning_ = true;
    const QDateTime now = clock_ ? clock_() : QDateTime::currentDateTime();
    QHash<QString, Seen> current, kept;
    QHash<QString, QString> others;
    int taken = 0, held = 0;
    QString heldNote;
    problems_.clear();
    telling_.clear();
    problemShown_ = false;
    for (const MailboxEntry& box : boxes_) {
        if (box.directory.trimmed().isEmpty()) continue;
        QString error;
        const auto dir = MapPath(box.directory, &error);
        if (!dir) {
            Problem(box.directory, QStringLiteral("Mailbox %1: %2").arg(box.directory, error));
            continue;
        }
        const auto files = directory_.List(*dir);
        if (!files) continue;
        int done = 0;
        for (const MailboxFile& f : *files) {
            ++done;
            if (!f.other.isEmpty()) {
                // Never taken in, nor removed: the log hears of it once, not at every scan.
                others.insert(f.path, f.other);
                if (others_.value(f.path) != f.other)
                    Log(QStringLiteral("%1 is a %2, not a file: left in the mailbox").arg(f.path, f.other));
                continue;
            }
            if (f.size <= 0 || f.readOnly) continue;
            current.insert(f.path, Seen{f.size, f.modified});
            if (!Ready(f, now)) continue;
            const auto declined = declined_.constFind(f.path);
            if (declined != declined_.constEnd() && declined->size == f.size && declined->modified == f.modified) {
                kept.insert(f.path, *declined);
                continue;
            }
            if (files->size() > 1) {
                Status(QStringLiteral("Importing %1 of %2: %3").arg(done).arg(files->size()).arg(f.path));
                // The status text is drawn and the window answers between files.
                if (QCoreApplication::instance()) QCoreApplication::processEvents();
            }
            WaitCursor wait;
            QString note;
            const bool ok = importer_.Import(f.path, box.kind, &note);
            if (!ok) {
                // A kind without importer says nothing: its files wait, untouched.
                if (!note.isEmpty()) Problem(f.path, note);
                if (!importer_.RetryUnchanged(box.kind)) kept.insert(f.path, Seen{f.size, f.modified});
                continue;
            }
            if (!note.isEmpty()) Status(note);
            if (importer_.Holds(f.path)) {
                // Removed once what it brings is published, with the rest of the scan.
                ++held;
                heldNote = note;
                taken += Published(&current);
                continue;
            }
            if (directory_.Remove(f.path)) {
                current.remove(f.path);
                ++taken;
                Log(QStringLiteral("%1: imported").arg(f.path));
            } else {
                // Imported again at the next scan, which writes over the same dataset.
                Problem(f.path, QStringLiteral("%1 was imported but could not be removed from the mailbox").arg(f.path));
            }
        }
    }
    if (held > 0) {
        // One publication for the scan's files: the status bar says so while it is written.
        Status(QStringLiteral("Storing the datasets of the imported files"));
        WaitCursor wait;
        importer_.PublishHeld();
    }
    taken += Published(&current);
    // The status bar tells what was taken in last, as after a file stored on its own.
    if (held > 0 && problems_.isEmpty() && !heldNote.isEmpty()) Status(heldNote);
    seen_ = current;
    declined_ = kept;
    told_ = telling_;
    others_ = others;
    // What later files of the scan wrote over a refusal does not hide it.
    if (!problems_.isEmpty() && !problemShown_) {
        Status(problems_.size() == 1 ? problems_.first()
                                     : QStringLiteral("Mailbox scan, %1 problems: %2")
                                           .arg(problems_.size())
                                           .arg(problems_.join(QStringLiteral("; "))));
        problemShown_ = true;
    }
    scanning_ = false;
    return taken;
}

// ---- the import log

ImportLog::ImportLog(QString path) : path_(std::move(path)) {}

QString ImportLog::DefaultPath() { return QDir(ScintHome()).filePath(QStringLiteral("import.log")); }

bool ImportLog::Append(const QString& text) {
    QString line = text;
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QStringLiteral(": "));
    const QByteArray bytes =
        (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QStringLiteral("  ") + line +
         QLatin1Char('\n'))
            .toUtf8();
    const QByteArray name = QFile::encodeName(path_);
    if (QFileInfo(path_).size() + bytes.size() > kImportLogLimit) {
        const QByteArray old = QFile::encodeName(path_ + QStringLiteral(".1"));
        ::rename(name.constData(), old.constData());
    }
    // Appended in one write, so lines of two workstations sharing a home never interleave.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    return ::close(fd) == 0 && ok;
}

QString ImportLog::Text() const {
    QString text;
    for (const QString& p : {path_ + QStringLiteral(".1"), path_}) {
        QFile f(p);
        if (f.open(QIODevice::ReadOnly)) text += QString::fromUtf8(f.readAll());
    }
    return text;
}

// ---- the directories

QStringList MailboxDirectories(const QString& iniFile) {
    const IniFile ini(iniFile);
    QStringList dirs;
    for (const QString& name : ini.ReadSection(QStringLiteral("mailbox")))
        dirs << ini.ReadString(QStringLiteral("mailbox"), name, QString()).left(255).trimmed();
    return dirs;
}

QStringList EnsureMailboxDirectories(const QString& iniFile, const QList<MailboxEntry>& boxes) {
    QStringList wanted = MailboxDirectories(iniFile);
    for (const MailboxEntry& box : boxes) wanted << box.directory.trimmed();
    QStringList problems;
    for (const QString& value : wanted) {
        if (value.isEmpty()) continue;
        QString error;
        const auto dir = MapPath(value, &error);
        if (!dir) {
            problems << QStringLiteral("Mailbox %1: %2").arg(value, error);
            continue;
        }
        if (!QDir().mkpath(*dir)) problems << QStringLiteral("Mailbox directory %1 cannot be made").arg(*dir);
    }
    problems.removeDuplicates();
    return problems;
}

// ---- the timer and its switch

AutoImport::AutoImport(MailboxScanner& scanner, QTimer* timer, QObject* parent)
    : QObject(parent), scanner_(scanner), timer_(timer ? timer : new QTimer(this)) {
    timer_->setInterval(kImportTimerIntervalMs);
    connect(timer_, &QTimer::timeout, this, &AutoImport::CheckImport);
    enabled_ = settings().autoimport;
}

void AutoImport::Start() {
    enabled_ = settings().autoimport;
    if (enabled_ && !scanning_) timer_->start();
}

QString AutoImport::AutoImportTimerOnOff() {
    enabled_ = !enabled_;
    // During a scan the timer is off; the scan's end starts it again as the switch now says.
    if (!scanning_) {
        if (enabled_) timer_->start();
        else timer_->stop();
        settings().autoimport = enabled_;
    }
    return enabled_ ? QStringLiteral("Auto import timer on") : QStringLiteral("Auto import timer off");
}

void AutoImport::CheckImport() {
    if (scanning_) return;
    scanning_ = true;
    timer_->stop();
    settings().autoimport = false;
    const int taken = scanner_.Scan();
    scanning_ = false;
    settings().autoimport = enabled_;
    if (enabled_) timer_->start();
    if (taken > 0 && imported_) imported_(taken);
}

}  // namespace scint
