#pragma once
// A back end that passes everything on to another: the test back ends (and the test programs
// that stand for other workstations) that watch, hold or refuse some statements override those
// alone.
#include "store/backend.h"
#include "store/rowcommit.h"

namespace scint::cattest {

class ForwardingBackend : public Backend {
public:
    explicit ForwardingBackend(Backend& inner) : inner_(inner) {}
    bool IsLocal() const override { return inner_.IsLocal(); }
    ResultSet QueryStudy(const Statement& st) override { return inner_.QueryStudy(st); }
    ResultSet QueryDataset(const Statement& st) override { return inner_.QueryDataset(st); }
    bool ExecStudy(const Statement& st) override { return inner_.ExecStudy(st); }
    bool ExecDataset(const Statement& st) override { return inner_.ExecDataset(st); }
    QString GetNewDatasetFilename() override { return inner_.GetNewDatasetFilename(); }
    int UsePassword() override { return inner_.UsePassword(); }
    QString EchoString(const QString& text) override { return inner_.EchoString(text); }
    ResultSet GetProvider(const QString& provider) override { return inner_.GetProvider(provider); }
    int ApplyUpdates(const QString& provider, const QList<RowChange>& changes) override {
        return inner_.ApplyUpdates(provider, changes);
    }
    QString LastError() const override { return inner_.LastError(); }
    RowCommitAnswer CommitRows(const RowCommit& commit) override { return inner_.CommitRows(commit); }
    bool BeginTransaction() override { return inner_.BeginTransaction(); }
    bool CommitTransaction() override { return inner_.CommitTransaction(); }
    void RollbackTransaction() override { inner_.RollbackTransaction(); }
    bool GroupOpen() const override { return inner_.GroupOpen(); }

protected:
    Backend& inner_;
};

}  // namespace scint::cattest
