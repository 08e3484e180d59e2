#pragma once
// The behaviour suite of the catalogue classes, parametrised over back ends: each back end
// is a factory of a CatalogueEnv (a back end plus the client-side folders).
#include "catalogue_fixture.h"
#include "forwarding_backend.h"
#include "platform/messages.h"
#include "store/backend.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/localbackend.h"
#include "store/rowcommit.h"
#include "store/study.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

namespace scint::cattest {

// One back end with its client-side folders (data directory, counter file, ROI directory).
class CatalogueEnv {
public:
    virtual ~CatalogueEnv() = default;
    virtual Backend& backend() = 0;
    // How another process reaches the same catalogue (the arguments of scint-test-sweeper after
    // the data folder).
    virtual QStringList SweeperArguments() const = 0;
    // The catalogue's database, as another attachment of this process opens it.
    virtual FirebirdConnection DatabaseConnection() const = 0;
    QTemporaryDir dir;
    QString dataDir() const { return dir.filePath(QStringLiteral("data")); }
};

class LocalEnv : public CatalogueEnv {
public:
    LocalEnv() {
        QDir().mkpath(dataDir());
        counter = dir.filePath(QStringLiteral("scint.did"));
        QFile f(counter);
        if (f.open(QIODevice::WriteOnly)) f.write("200001010000");
        f.close();
        ok = local.Open(FreshConnection(dir), counter, false);
    }
    Backend& backend() override { return local; }
    QStringList SweeperArguments() const override {
        return {QStringLiteral("local"), dir.filePath(QStringLiteral("scint.fdb")), counter};
    }
    FirebirdConnection DatabaseConnection() const override {
        FirebirdConnection c;
        c.database = dir.filePath(QStringLiteral("scint.fdb"));
        return c;
    }
    LocalBackend local;
    QString counter;
    bool ok = false;
};

struct BackendKind {
    const char* name;
    std::function<std::unique_ptr<CatalogueEnv>(QString* error)> make;
};

inline std::ostream& operator<<(std::ostream& os, const BackendKind& k) { return os << k.name; }

inline const QStringList kTypeNames = {QStringLiteral("Static"), QStringLiteral("Dynamic"), QStringLiteral("Derived"),
                                QStringLiteral("Gated"),  QStringLiteral("Tomo"),    QString(),
                                QString(),                QString(),                 QStringLiteral("GatedTomo"),
                                QStringLiteral("RGB"),    QStringLiteral("ROI"),     QStringLiteral("Profile"),
                                QStringLiteral("Curve"),  QStringLiteral("Report"),  QStringLiteral("Study header")};
inline const QStringList kTypeExt = {QStringLiteral("sta"), QStringLiteral("dyn"), QStringLiteral("der"),
                              QStringLiteral("gat"), QStringLiteral("tom"), QStringLiteral("x5"),
                              QStringLiteral("x6"),  QStringLiteral("x7"),  QStringLiteral("gto"),
                              QStringLiteral("rgb"), QStringLiteral("roi"), QStringLiteral("pro"),
                              QStringLiteral("cur"), QStringLiteral("rep"), QStringLiteral("hdr")};

// Creates a dataset through d and writes its three blocks (only its name and type set), as the
// result-dataset step does; its ID, or an empty text (and a failure) when it was not created.
inline QString WriteNewDataset(Dataset& d, const QString& study, const QString& name, int type) {
    StagedDataset f;
    const int fd = d.StageDataset(study, name, type, 0, &f);
    EXPECT_GE(fd, 0) << name.toStdString();
    if (fd < 0) return QString();
    DatasetBlocks b;
    b.header.name = name;
    b.header.type = static_cast<uint8_t>(type);
    EXPECT_TRUE(WriteBlocks(f.fd(), &b));
    EXPECT_TRUE(d.CommitDataset(&f));
    return d.DatasetID();
}

// The study `id` stored, unless it is: a save goes only into a study that is there.
inline void EnsureStudy(Backend& be, const QString& id) {
    const ResultSet rs = be.QueryStudy(MakeStatement(Sql::StudyById, {id}));
    ASSERT_TRUE(rs.ok) << rs.error.toStdString();
    if (!rs.rows.isEmpty()) return;
    ASSERT_TRUE(be.ExecStudy(MakeStatement(Sql::StudyInsert, {id, QStringLiteral("Bone"), QDate(2024, 1, 2),
                                                               QStringLiteral("10:00"), QStringLiteral("1"),
                                                               QStringLiteral("Doe^Jane"), QDate(1950, 1, 1),
                                                               QStringLiteral("F")})))
        << be.LastError().toStdString();
}

class CatalogueTest : public ::testing::TestWithParam<BackendKind> {
protected:
    void SetUp() override {
        oldHandler = SetMessageHandler([this](const QString& text, MessageKind) {
            messages << text;
            return true;
        });
        QString err;
        env = GetParam().make(&err);
        ASSERT_TRUE(env) << err.toStdString();
    }
    void TearDown() override {
        env.reset();
        SetMessageHandler(oldHandler);
    }

    Backend& be() { return env->backend(); }

    Dataset MakeDataset(QList<int> types = {}) {
        Dataset d(be(), std::move(types));
        d.SetDataDir(env->dataDir());
        d.SetDatasetTypes(kTypeNames, kTypeExt);
        return d;
    }

    // Creates a dataset and writes its three blocks, as the result-dataset step does (into the
    // study, stored first where it is not there).
    QString NewDataset(const QString& study, const QString& name, int type) {
        EnsureStudy(be(), study);
        Dataset d = MakeDataset();
        return WriteNewDataset(d, study, name, type);
    }

    QString NewStudy(const QString& id, const QString& name, QDate date, const QString& patientId,
                     const QString& patientName = QString()) {
        Study s(be());
        s.DateFormat = 0;
        s.StudyName = name;
        s.DateText = date.toString(QStringLiteral("yyyy-MM-dd"));
        s.TimeText = QStringLiteral("10:00");
        s.PatientID = patientId;
        s.PatientName = patientName;
        return s.CreateStudy(id);
    }

    std::unique_ptr<CatalogueEnv> env;
    QStringList messages;
    MessageHandler oldHandler;
};

}  // namespace scint::cattest
