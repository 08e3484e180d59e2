#pragma once
// The catalogue's one door to its database. Two implementations answer it: the local one
// (an embedded Firebird file) and the server one (HTTP client of scint-server). Catalogue
// classes hold a Backend& and never know which one they talk to.
//
// Every statement is a fixed SQL text with '?' placeholders plus typed values; no value is
// ever pasted into SQL text.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace scint {

struct RowCommit;
struct RowCommitAnswer;

struct Statement {
    QString sql;          // fixed text, '?' placeholders
    QVariantList params;  // QString, int, qint64, double, QDate, QDateTime, QByteArray (blob), null
};

struct ResultSet {
    bool ok = true;
    QString error;        // set when !ok
    QStringList columns;  // column names as the database reports them
    QList<QVariantList> rows;

    int columnIndex(const QString& name) const { return columns.indexOf(name); }

    // A result that carries only its error.
    static ResultSet Failed(const QString& error) {
        ResultSet rs;
        rs.ok = false;
        rs.error = error;
        return rs;
    }
};

// One change to a provider's table (colour maps, protocols, predefined ROIs, users).
struct RowChange {
    enum Kind { Insert, Update, Delete };
    Kind kind = Insert;
    QVariantMap key;     // identifies the row for Update and Delete (column -> value)
    QVariantMap values;  // column -> new value for Insert and Update
};

class Backend {
public:
    // Saves through it whose outcome is not known yet are left to the next start then.
    virtual ~Backend();

    virtual bool IsLocal() const = 0;

    // Queries through the study path (SetStudySQL + StudyProvider) and the dataset path
    // (SetDatasetSQL + DatasetProvider).
    virtual ResultSet QueryStudy(const Statement& st) = 0;
    virtual ResultSet QueryDataset(const Statement& st) = 0;
    // Changes (ExecStudySQL / ExecDatasetSQL). False and LastError() on failure.
    virtual bool ExecStudy(const Statement& st) = 0;
    virtual bool ExecDataset(const Statement& st) = 0;

    // A new unique Dataset ID (at most 16 characters); empty when none could be issued.
    virtual QString GetNewDatasetFilename() = 0;
    // Non-zero when users must log in.
    virtual int UsePassword() = 0;
    virtual QString EchoString(const QString& text) = 0;

    // Whole-table providers: "PaletteDatasetProvider", "ProtocolDatasetProvider",
    // "PredefROIDatasetProvider", "UsersProvider" (the users provider never returns passwords).
    virtual ResultSet GetProvider(const QString& provider) = 0;
    // Applies the changes in one transaction; returns the number of errors (0 = all applied,
    // and then nothing of a failed batch is kept).
    virtual int ApplyUpdates(const QString& provider, const QList<RowChange>& changes) = 0;

    virtual QString LastError() const = 0;

    // The dataset rows of a set of datasets, committed at one moment (see rowcommit.h): in the
    // group open here (which the caller then commits), else in one transaction of its own. A back
    // end that cannot answers Failed.
    virtual RowCommitAnswer CommitRows(const RowCommit& commit);

    // Who the catalogue is, whatever reaches it (a random text it keeps of itself, made with it):
    // a save's set file names the catalogue it was committed to by it. Read once; empty when the
    // catalogue keeps none (an earlier version's server) or it cannot be read now.
    QString CatalogueIdentity();

    // Groups the changes that follow into one transaction, up to CommitTransaction or
    // RollbackTransaction, where the back end can (the local database): one commit, with its
    // forced page writes, instead of one per statement. The queries of a group see what is
    // committed until its first change and its own changes after it; a group that changes
    // nothing writes nothing. False when the back end cannot group (the server runs each
    // statement on its own, as always).
    virtual bool BeginTransaction() { return false; }
    // False and LastError() when the group could not be committed: nothing of it is kept.
    virtual bool CommitTransaction() { return true; }
    virtual void RollbackTransaction() {}
    // A group is open now: what runs meanwhile on this back end joins it, and goes if it is
    // rolled back.
    virtual bool GroupOpen() const { return false; }

private:
    QString catalogueIdentity_;
};

// One group of catalogue statements (see Backend::BeginTransaction). Not committed by its
// end, the group is rolled back.
class CatalogueTransaction {
public:
    explicit CatalogueTransaction(Backend& backend) : backend_(backend), open_(backend.BeginTransaction()) {}
    ~CatalogueTransaction() {
        if (open_) backend_.RollbackTransaction();
    }
    CatalogueTransaction(const CatalogueTransaction&) = delete;
    CatalogueTransaction& operator=(const CatalogueTransaction&) = delete;

    // True when everything of the group is stored (also when the back end does not group).
    bool Commit() {
        if (!open_) return true;
        open_ = false;
        return backend_.CommitTransaction();
    }
    // Drops everything of the group now.
    void Rollback() {
        if (!open_) return;
        open_ = false;
        backend_.RollbackTransaction();
    }
    // The back end groups the statements and the group has not ended yet.
    bool IsOpen() const { return open_; }

private:
    Backend& backend_;
    bool open_;
};

}  // namespace scint
