// The catalogue classes (datasets, studies, colour maps, protocols, study protocols,
// predefined ROIs) against every back end: the same behaviour whether the catalogue is the
// embedded database or scint-server.
#include "catalogue_fixture.h"
#include "catalogue_suite.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/localbackend.h"
#include "store/palette.h"
#include "store/predefroi.h"
#include "store/protocol.h"
#include "store/standardcolormaps.h"
#include "store/statements.h"
#include "store/study.h"

#include "platform/messages.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include "testutil.h"
#include <memory>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace scint;

namespace {

using namespace scint::cattest;

// ---- datasets ----------------------------------------------------------------------------

// The files of a folder, hidden ones too.
QStringList FilesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}


TEST_P(CatalogueTest, StagedDatasetIsCataloguedOnlyOnCommitAndRefusesOrReplacesAnExistingName) {
    EnsureStudy(be(), QStringLiteral("S1"));
    Dataset d = MakeDataset();
    StagedDataset f;
    const int fd = d.StageDataset(QStringLiteral("S1"), QStringLiteral("Anterior"), 0, 0, &f);
    ASSERT_GE(fd, 0) << messages.join(u'\n').toStdString();
    const QString id = d.DatasetID();
    EXPECT_FALSE(id.isEmpty());
    EXPECT_LE(id.size(), 16);
    const QString path = env->dataDir() + u'/' + id + QStringLiteral(".sta");
    EXPECT_EQ(d.Path(), path);
    EXPECT_EQ(d.FileName(), id + QStringLiteral(".sta"));
    ASSERT_EQ(::write(fd, "payload", 7), 7);
    // Nothing of it is seen before the commit.
    EXPECT_EQ(MakeDataset().GetNbrDataset(QStringLiteral("S1")), 0);
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_TRUE(d.CommitDataset(&f));

    EXPECT_EQ(d.GetNbrDataset(QStringLiteral("S1")), 1);
    EXPECT_EQ(d.GetFilename(id), path);
    EXPECT_EQ(d.Name(), QStringLiteral("Anterior"));
    EXPECT_EQ(d.StudyID(), QStringLiteral("S1"));
    EXPECT_EQ(test::ReadFileBytes(path), QByteArray("payload"));
    const QDateTime created = d.Time();

    // Existing name without overwrite: -1 and nothing changes.
    Dataset d2 = MakeDataset();
    StagedDataset f2;
    EXPECT_EQ(d2.StageDataset(QStringLiteral("S1"), QStringLiteral("Anterior"), 0, 0, &f2), -1);
    EXPECT_FALSE(f2.isOpen());
    EXPECT_EQ(d2.GetNbrDataset(QStringLiteral("S1")), 1);

    // Mark the row as old, then write it again: a new file (empty, or a copy of the present one
    // for a writer that changes a part of it) that replaces the old one whole, and a new time.
    ASSERT_TRUE(be().ExecDataset(MakeStatement(Sql::DatasetTouch, {QDateTime(QDate(2001, 1, 1), QTime(1, 2, 3)),
                                                                   QStringLiteral("S1"), QStringLiteral("Anterior")})));
    ASSERT_GE(d2.StageDataset(QStringLiteral("S1"), QStringLiteral("Anterior"), 0, 1, &f2), 0);
    EXPECT_EQ(d2.DatasetID(), id);
    EXPECT_EQ(f2.file.size(), 0);
    f2.Discard();
    ASSERT_GE(d2.StageDataset(QStringLiteral("S1"), QStringLiteral("Anterior"), 0, 1, &f2, Dataset::StageFrom::Current), 0);
    EXPECT_EQ(f2.file.size(), 7);
    ASSERT_EQ(::pwrite(f2.fd(), "PAY", 3, 0), 3);
    EXPECT_EQ(test::ReadFileBytes(path), QByteArray("payload"));
    ASSERT_TRUE(d2.CommitDataset(&f2));
    EXPECT_EQ(test::ReadFileBytes(path), QByteArray("PAYload"));
    d2.GetFilename(id);
    EXPECT_GE(d2.Time(), created.addSecs(-1));
    EXPECT_EQ(d2.GetNbrDataset(QStringLiteral("S1")), 1);
    EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), (id + ".sta").toStdString());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

// A result of another type written over a dataset of the same name: the row and the file
// take the new type and its extension, and the lists show it.
TEST_P(CatalogueTest, OverwritingWithAnotherTypeRetypesTheRowAndTheFile) {
    const QString id = NewDataset(QStringLiteral("S1"), QStringLiteral("Result"), 0);
    ASSERT_FALSE(id.isEmpty());
    const QString oldPath = env->dataDir() + u'/' + id + QStringLiteral(".sta");
    ASSERT_TRUE(QFile::exists(oldPath));

    Dataset d2 = MakeDataset();
    StagedDataset f2;
    ASSERT_GE(d2.StageDataset(QStringLiteral("S1"), QStringLiteral("Result"), 12, 1, &f2), 0)
        << messages.join(u'\n').toStdString();
    ASSERT_EQ(::write(f2.fd(), "curve", 5), 5);
    ASSERT_TRUE(d2.CommitDataset(&f2));
    const QString newPath = env->dataDir() + u'/' + id + QStringLiteral(".cur");
    EXPECT_EQ(d2.DatasetID(), id);
    EXPECT_EQ(d2.Type(), 12);
    EXPECT_EQ(d2.Path(), newPath);
    EXPECT_EQ(test::ReadFileBytes(newPath), QByteArray("curve"));
    EXPECT_FALSE(QFile::exists(oldPath));

    // The stored row, as every lookup and list reads it.
    Dataset d3 = MakeDataset();
    EXPECT_EQ(d3.GetFilename(id), newPath);
    EXPECT_EQ(d3.Type(), 12);
    EXPECT_EQ(d3.FileName(), id + QStringLiteral(".cur"));
    d3.DateFormat = 11;
    QStringList rows, ids;
    ASSERT_EQ(d3.GetDatasetList(QStringLiteral("S1"), &rows, &ids), 1);
    const QDate today = QDate::currentDate();
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("Result\tCurve\t") + today.toString(QStringLiteral("dd/MM/yyyy"))))
        << rows[0].toStdString();
    Dataset curves = MakeDataset({12});
    EXPECT_EQ(curves.GetNbrDataset(QStringLiteral("S1")), 1);

    // The same type again changes nothing but the file.
    Dataset d4 = MakeDataset();
    ASSERT_GE(d4.StageDataset(QStringLiteral("S1"), QStringLiteral("Result"), 12, 1, &f2), 0);
    ASSERT_TRUE(d4.CommitDataset(&f2));
    EXPECT_EQ(d4.Path(), newPath);
    EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), (id + ".cur").toStdString());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

TEST_P(CatalogueTest, StagingThatCannotMakeItsFileInsertsNoRow) {
    Dataset d = MakeDataset();
    d.SetDataDir(env->dir.filePath(QStringLiteral("no/such/dir")));
    StagedDataset f;
    EXPECT_EQ(d.StageDataset(QStringLiteral("S1"), QStringLiteral("A"), 0, 0, &f), -2);
    EXPECT_FALSE(f.isOpen());
    EXPECT_FALSE(d.CommitDataset(&f));
    EXPECT_EQ(d.GetNbrDataset(QStringLiteral("S1")), 0);
    // A type without an extension entry is refused the same way.
    Dataset d2 = MakeDataset();
    EXPECT_EQ(d2.StageDataset(QStringLiteral("S1"), QStringLiteral("B"), 99, 0, &f), -2);
    EXPECT_EQ(d2.GetNbrDataset(QStringLiteral("S1")), 0);
}

// A back end that shows every dataset change to a watcher before passing it on; the watcher
// may refuse it, as a database that fails would.
class WatchedBackend : public ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;
    bool ExecDataset(const Statement& st) override {
        refused_ = watcher && !watcher(st);
        return !refused_ && inner_.ExecDataset(st);
    }
    // A set's rows: every statement of the commit shown first.
    RowCommitAnswer CommitRows(const RowCommit& commit) override {
        for (const RowStep& step : commit.steps)
            if (watcher && !watcher(StatementOf(step))) return RowCommitAnswer::Fail(QStringLiteral("refused"));
        return inner_.CommitRows(commit);
    }
    QString LastError() const override { return refused_ ? QStringLiteral("refused") : inner_.LastError(); }
    std::function<bool(const Statement&)> watcher;

private:
    bool refused_ = false;
};

// A new dataset's file bears its own name only once its row is stored: a kill at the insert
// leaves no file a dataset name stands for (only a hidden ".part" file, which the start-up
// clean-up removes), and a failed insert leaves nothing at all.
TEST_P(CatalogueTest, ANewDatasetsFileTakesItsNameOnlyOnceItsRowIsStored) {
    EnsureStudy(be(), QStringLiteral("S1"));
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "insert stored" : "insert failed");
        QDir(env->dataDir()).removeRecursively();
        QDir().mkpath(env->dataDir());
        WatchedBackend watched(be());
        QStringList atInsert;
        const QString insert = MakeStatement(Sql::DatasetInsert).sql;
        watched.watcher = [&](const Statement& st) {
            if (st.sql != insert) return true;
            atInsert = FilesIn(env->dataDir());
            return stored;
        };
        Dataset d(watched);
        d.SetDataDir(env->dataDir());
        d.SetDatasetTypes(kTypeNames, kTypeExt);
        StagedDataset f;
        const int fd = d.StageDataset(QStringLiteral("S1"), QStringLiteral("Anterior"), 0, 0, &f);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "payload", 7), 7);
        EXPECT_EQ(d.CommitDataset(&f), stored) << messages.join(u'\n').toStdString();
        // What a kill at the insert would have left: nothing under a dataset's name (the staged
        // file, and the set file that names it).
        ASSERT_EQ(atInsert.size(), 2);
        EXPECT_EQ(atInsert.filter(QRegularExpression(QStringLiteral("^\\..*\\.part$"))).size(), 1) << atInsert.join(' ').toStdString();
        EXPECT_EQ(atInsert.filter(QRegularExpression(QStringLiteral("^\\..*\\.set$"))).size(), 1) << atInsert.join(' ').toStdString();
        if (stored) {
            EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), (d.DatasetID() + ".sta").toStdString());
            EXPECT_EQ(MakeDataset().GetNbrDataset(QStringLiteral("S1")), 1);
            MakeDataset().DeleteDataset(d.DatasetID());
        } else {
            EXPECT_FALSE(f.isOpen());
            EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), "");
            EXPECT_EQ(MakeDataset().GetNbrDataset(QStringLiteral("S1")), 0);
        }
    }
    messages.clear();
}

// A staged dataset is seen only once it is committed, whole: until then (and for good when
// it is dropped) the catalogue and the data folder are as they were.
TEST_P(CatalogueTest, AStagedDatasetIsSeenOnlyOnceCommitted) {
    struct Case {
        const char* what;
        int before;  // type of the dataset already there; -1: none
        bool commit;
    };
    const Case cases[] = {{"new", -1, true},           {"new, dropped", -1, false},
                          {"again", 13, true},         {"again, dropped", 13, false},
                          {"over another type", 9, true}, {"over another type, dropped", 9, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString study = QStringLiteral("S-%1").arg(&c - cases);
        EnsureStudy(be(), study);
        QString id;
        QByteArray old;
        if (c.before >= 0) {
            id = NewDataset(study, QStringLiteral("Page"), c.before);
            old = test::ReadFileBytes(MakeDataset().GetFilename(id));
        }
        const QStringList filesBefore = FilesIn(env->dataDir());
        auto seen = [&] {
            Dataset d = MakeDataset();
            const QString path = d.GetFilename(study, QStringLiteral("Page"), 0);
            return path.isEmpty() ? QByteArray("(no dataset)") : test::ReadFileBytes(path);
        };
        const QByteArray unchanged = c.before >= 0 ? old : QByteArray("(no dataset)");
        {
            Dataset d = MakeDataset();
            StagedDataset stage;
            ASSERT_GE(d.StageDataset(study, QStringLiteral("Page"), 13, 1, &stage), 0);
            ASSERT_EQ(::write(stage.fd(), "a whole new page", 16), 16);
            EXPECT_EQ(seen(), unchanged);
            if (c.commit) {
                ASSERT_TRUE(d.CommitDataset(&stage));
                EXPECT_EQ(d.Type(), 13);
                if (!id.isEmpty()) {
                    EXPECT_EQ(d.DatasetID(), id);
                }
            }
        }
        if (!c.commit) {
            EXPECT_EQ(seen(), unchanged);
            EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), filesBefore.join(' ').toStdString());
            continue;
        }
        EXPECT_EQ(seen(), QByteArray("a whole new page"));
        Dataset d = MakeDataset({13});
        EXPECT_EQ(d.GetNbrDataset(study), 1);
        const QString path = d.GetFilename(study, QStringLiteral("Page"), 0);
        EXPECT_TRUE(path.endsWith(".rep")) << path.toStdString();
        // No file left beside it: neither a temporary one nor the old one of another type.
        QStringList files = FilesIn(env->dataDir());
        files.removeAll(QFileInfo(path).fileName());
        QStringList rest = filesBefore;
        if (c.before >= 0) rest.removeAll(QFileInfo(path).completeBaseName() + (c.before == 9 ? ".rgb" : ".rep"));
        EXPECT_EQ(files.join(' ').toStdString(), rest.join(' ').toStdString());
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

// The result writers stage a dataset through the name dialog's catalogue object and publish it
// through one of their own: the time of the save goes with the staged file, for a new dataset
// and for one written again.
TEST_P(CatalogueTest, AStagedDatasetCommittedElsewhereKeepsItsSaveTime) {
    const QDateTime old(QDate(2001, 1, 1), QTime(1, 2, 3));
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "again" : "new");
        const QString study = again ? QStringLiteral("S-again") : QStringLiteral("S-new");
        EnsureStudy(be(), study);
        if (again) {
            NewDataset(study, QStringLiteral("Result"), 0);
            ASSERT_TRUE(be().ExecDataset(MakeStatement(Sql::DatasetTouch, {old, study, QStringLiteral("Result")})));
        }
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        StagedDataset stage;
        ASSERT_GE(MakeDataset().StageDataset(study, QStringLiteral("Result"), 0, 1, &stage), 0);
        ASSERT_EQ(::write(stage.fd(), "whole", 5), 5);
        ASSERT_TRUE(MakeDataset().CommitDataset(&stage)) << messages.join(u'\n').toStdString();
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);
        Dataset d = MakeDataset();
        ASSERT_FALSE(d.GetFilename(study, QStringLiteral("Result"), 0).isEmpty());
        QStringList list, ids;
        d.GetDatasetList(study, &list, &ids);
        ASSERT_EQ(ids.size(), 1);
        d.GetFilename(ids[0]);
        EXPECT_TRUE(d.Time() >= before && d.Time() <= after)
            << d.Time().toString(Qt::ISODate).toStdString() << " " << list.join(' ').toStdString();
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

TEST_P(CatalogueTest, CountsAndListsFollowTheTypeFilter) {
    NewDataset(QStringLiteral("S1"), QStringLiteral("Static image"), 0);
    NewDataset(QStringLiteral("S1"), QStringLiteral("ROI 1"), 10);
    NewDataset(QStringLiteral("S1"), QStringLiteral("ROI 2"), 10);
    NewDataset(QStringLiteral("S1"), QStringLiteral("Curve"), 12);
    NewDataset(QStringLiteral("S2"), QStringLiteral("Other ROI"), 10);
    // A row of no type (a half-imported dataset) and one of a negative type.
    ASSERT_TRUE(be().ExecDataset(MakeStatement(Sql::DatasetInsert, {QStringLiteral("20240101NULL"), QStringLiteral("Odd"),
                                                                    QVariant(), QStringLiteral("20240101NULL.x"),
                                                                    QStringLiteral("S1"), QVariant()})));
    ASSERT_TRUE(be().ExecDataset(MakeStatement(Sql::DatasetInsert, {QStringLiteral("20240102NEG"), QStringLiteral("Neg"),
                                                                    -1, QStringLiteral("20240102NEG.x"),
                                                                    QStringLiteral("S1"), QVariant()})));

    Dataset all = MakeDataset();
    EXPECT_EQ(all.GetNbrDataset(QStringLiteral("S1")), 6);
    EXPECT_EQ(all.GetNbrDataset(QString()), 7);
    Dataset rois = MakeDataset({10, 12});
    EXPECT_EQ(rois.GetNbrDataset(QStringLiteral("S1")), 3);
    EXPECT_EQ(rois.GetNbrDataset(QString()), 4);
    EXPECT_EQ(MakeDataset({-1}).GetNbrDataset(QStringLiteral("S1")), 0);

    QStringList list, ids;
    EXPECT_EQ(rois.GetDatasetList(QStringLiteral("S1"), &list, &ids), 3);
    ASSERT_EQ(list.size(), 3);
    ASSERT_EQ(ids.size(), 3);
    QStringList names;
    for (const QString& e : list) {
        const QStringList parts = e.split(u'\t');
        ASSERT_EQ(parts.size(), 3) << e.toStdString();
        names << parts[0];
        EXPECT_EQ(parts[1], parts[0] == QStringLiteral("Curve") ? QStringLiteral("Curve") : QStringLiteral("ROI"));
        EXPECT_FALSE(parts[2].isEmpty());
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Curve"), QStringLiteral("ROI 1"), QStringLiteral("ROI 2")}));

    // Without a filter the list skips the rows of no or a negative type.
    list.clear();
    ids.clear();
    EXPECT_EQ(all.GetDatasetList(QStringLiteral("S1"), &list, &ids), 4);

    // Every study: "study name type time", every row.
    list.clear();
    ids.clear();
    EXPECT_EQ(all.GetDatasetList(QString(), &list, &ids), 7);
    EXPECT_TRUE(list.filter(QStringLiteral("S2 Other ROI ROI ")).size() == 1) << list.join(u'|').toStdString();
    // A row without a creation time takes its date from the file name.
    Dataset byTime = MakeDataset({10});
    list.clear();
    ASSERT_TRUE(be().ExecDataset(MakeStatement(Sql::DatasetInsert, {QStringLiteral("20240305AAAA"), QStringLiteral("Old"),
                                                                    10, QStringLiteral("20240305AAAA.roi"),
                                                                    QStringLiteral("S3"), QVariant()})));
    EXPECT_EQ(byTime.GetDatasetList(QStringLiteral("S3"), &list, nullptr), 1);
    // Dates in the format of the settings, as everywhere else.
    byTime.DateFormat = 10;
    list.clear();
    EXPECT_EQ(byTime.GetDatasetList(QStringLiteral("S3"), &list, nullptr), 1);
    EXPECT_EQ(list.value(0), QStringLiteral("Old\tROI\t05-03-2024"));
}

TEST_P(CatalogueTest, LookupsByIdAndByStudyAndName) {
    const QString id = NewDataset(QStringLiteral("S1"), QStringLiteral("Post 'quoted' %_"), 10);
    ASSERT_FALSE(id.isEmpty());
    Dataset d = MakeDataset();
    EXPECT_EQ(d.GetDatasetname(id), QStringLiteral("Post 'quoted' %_"));
    EXPECT_EQ(d.GetFilename(QStringLiteral("S1"), QStringLiteral("Post 'quoted' %_"), 0),
              env->dataDir() + u'/' + id + QStringLiteral(".roi"));
    EXPECT_TRUE(d.GetFilename(QStringLiteral("S1"), QStringLiteral("Post 'quoted' %"), 0).isEmpty());
    EXPECT_TRUE(d.GetFilename(QStringLiteral("nope")).isEmpty());
    EXPECT_TRUE(d.GetDatasetname(QStringLiteral("nope")).isEmpty());
    DatasetFile f;
    const int fd = d.GetDataset(QStringLiteral("S1"), QStringLiteral("Post 'quoted' %_"), &f);
    ASSERT_GE(fd, 0);
    DatasetBlocks b;
    ASSERT_TRUE(ReadBlocks(f.fd(), &b));
    EXPECT_EQ(b.header.type, 10);
    EXPECT_EQ(::write(fd, "x", 1), -1) << "opened read-only";
    EXPECT_EQ(d.GetDataset(QStringLiteral("S1"), QStringLiteral("missing"), &f), -1);
    // A row whose file is gone: -1 as well.
    QFile::remove(env->dataDir() + u'/' + id + QStringLiteral(".roi"));
    EXPECT_EQ(d.GetDataset(QStringLiteral("S1"), QStringLiteral("Post 'quoted' %_"), &f), -1);
}

TEST_P(CatalogueTest, RenameWritesTheTableAndTheFileHeader) {
    const QString id = NewDataset(QStringLiteral("S1"), QStringLiteral("Old name"), 0);
    Dataset d = MakeDataset();
    const QString longName = QStringLiteral("A much longer name");
    EXPECT_EQ(d.UpdateDatasetname(QStringLiteral("S1"), id, longName), 0);
    EXPECT_EQ(d.GetDatasetname(id), longName.left(16));  // the object holds 16 characters
    const ResultSet rs = be().QueryDataset(MakeStatement(Sql::DatasetById, {id}));
    ASSERT_EQ(rs.rows.size(), 1);
    EXPECT_EQ(rs.rows[0][1].toString(), longName);  // the table holds the whole name
    DatasetFile f = DatasetFile::Open(d.GetFilename(id));
    DatasetBlocks b;
    ASSERT_TRUE(ReadBlocks(f.fd(), &b));
    EXPECT_EQ(b.header.name, longName.left(15));  // a header name keeps 15 characters
    EXPECT_EQ(d.UpdateDatasetname(QStringLiteral("S1"), QStringLiteral("nope"), QStringLiteral("x")), -3);
}

TEST_P(CatalogueTest, DeleteRemovesRowAndFileButNeverAFileOutsideTheDataDirectory) {
    const QString id = NewDataset(QStringLiteral("S1"), QStringLiteral("Gone"), 0);
    const QString path = env->dataDir() + u'/' + id + QStringLiteral(".sta");
    ASSERT_TRUE(QFileInfo::exists(path));
    Dataset d = MakeDataset();
    EXPECT_TRUE(d.DeleteDataset(id));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(d.GetNbrDataset(QStringLiteral("S1")), 0);
    EXPECT_FALSE(d.DeleteDataset(id));

    // Rows naming other files: the rows go, the files stay.
    const QString outside = env->dir.filePath(QStringLiteral("precious.txt"));
    QFile o(outside);
    ASSERT_TRUE(o.open(QIODevice::WriteOnly));
    o.close();
    const QString other = env->dataDir() + QStringLiteral("/other.sta");
    QFile p(other);
    ASSERT_TRUE(p.open(QIODevice::WriteOnly));
    p.close();
    struct Case {
        const char* id;
        QString file;
    } cases[] = {{"EVIL1", QStringLiteral("../precious.txt")}, {"EVIL2", QStringLiteral("other.sta")},
                 {"EVIL3", outside}};
    for (const Case& c : cases) {
        ASSERT_TRUE(be().ExecDataset(MakeStatement(Sql::DatasetInsert, {QString::fromLatin1(c.id), QStringLiteral("x"), 0,
                                                                        c.file, QStringLiteral("S9"), QVariant()})));
        EXPECT_TRUE(d.DeleteDataset(QString::fromLatin1(c.id)));
    }
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_EQ(d.GetNbrDataset(QStringLiteral("S9")), 0);
}

TEST_P(CatalogueTest, DatasetIdsAreUnique) {
    Dataset d = MakeDataset();
    QSet<QString> ids;
    for (int i = 0; i < 20; ++i) {
        const QString id = d.CreateNewFilename();
        ASSERT_FALSE(id.isEmpty());
        ASSERT_LE(id.size(), 16);
        ids << id;
    }
    EXPECT_EQ(ids.size(), 20);
}

// ---- studies -----------------------------------------------------------------------------

TEST_P(CatalogueTest, GeneratedStudyIdsFollowDateTimePatientAndNameSum) {
    struct Case {
        QString time;
        QString patientId;
        QString name;
        QString expect;
    } cases[] = {
        // "Renography" sums to 1055.
        {QStringLiteral("09:30"), QStringLiteral("12345678901"), QStringLiteral("Renography"),
         QStringLiteral("202403050930") + QStringLiteral("1234567890100000") + QStringLiteral("1055")},
        {QStringLiteral("     "), QStringLiteral("12345678901"), QStringLiteral("Renography"),
         QStringLiteral("202403050000") + QStringLiteral("1234567890100000") + QStringLiteral("1055")},
        {QStringLiteral("09:30"), QString(), QStringLiteral("A"),
         QStringLiteral("202403050930") + QStringLiteral("0000000000000000") + QStringLiteral("0065")},
    };
    for (const Case& c : cases) {
        Study s(be());
        s.DateFormat = 10;
        s.DateText = QStringLiteral("05-03-2024");
        s.TimeText = c.time;
        s.PatientID = c.patientId;
        s.StudyName = c.name;
        const QString id = s.CreateStudy();
        EXPECT_EQ(id, c.expect);
        EXPECT_EQ(id.size(), 32);
        Study back(be());
        back.DateFormat = 10;
        ASSERT_EQ(back.GetStudy(id), 1);
        EXPECT_EQ(back.StudyName, c.name);
        EXPECT_EQ(back.DateText, QStringLiteral("05-03-2024"));
        EXPECT_EQ(back.Date, QDate(2024, 3, 5));
    }
}

TEST_P(CatalogueTest, CreatingAnExistingStudyLoadsItInsteadOfInserting) {
    ASSERT_EQ(NewStudy(QStringLiteral("ID1"), QStringLiteral("Bone"), QDate(2024, 1, 1), QStringLiteral("P1"),
                       QStringLiteral("Stored name")),
              QStringLiteral("ID1"));
    Study s(be());
    s.DateFormat = 0;
    s.StudyName = QStringLiteral("Other");
    s.DateText = QStringLiteral("2024-02-02");
    s.PatientName = QStringLiteral("New name");
    EXPECT_EQ(s.CreateStudy(QStringLiteral("ID1")), QStringLiteral("ID1"));
    EXPECT_EQ(s.PatientName, QStringLiteral("Stored name"));
    EXPECT_EQ(s.StudyName, QStringLiteral("Bone"));
    // A given ID is cut to 32 characters.
    EXPECT_EQ(NewStudy(QString(40, u'x'), QStringLiteral("n"), QDate(2024, 1, 1), QStringLiteral("p")), QString(32, u'x'));
}

TEST_P(CatalogueTest, StudyWithoutBirthdayStoresNoDateAndUpdateWritesEveryField) {
    Study s(be());
    s.DateFormat = 0;
    s.StudyName = QStringLiteral("Lung");
    s.DateText = QStringLiteral("2024-03-05");
    s.TimeText = QStringLiteral("08:15");
    s.PatientID = QStringLiteral("P'7");
    s.PatientName = QStringLiteral("O'Hara, Ann");
    s.Sex = u'F';
    const QString id = s.CreateStudy();
    ASSERT_FALSE(id.isEmpty());
    ResultSet rs = be().QueryStudy(MakeStatement(Sql::StudyById, {id}));
    ASSERT_EQ(rs.rows.size(), 1);
    EXPECT_TRUE(rs.rows[0][6].isNull()) << "no birthday is stored as no date";

    Study u(be());
    u.DateFormat = 0;
    ASSERT_EQ(u.GetStudy(id), 1);
    EXPECT_TRUE(u.BirthdayText.isEmpty());
    EXPECT_EQ(u.Sex, QChar(u'F'));
    EXPECT_EQ(u.TimeText, QStringLiteral("08:15"));
    u.StudyName = QStringLiteral("Lung perf");
    u.DateText = QStringLiteral("2024-03-06");
    u.BirthdayText = QStringLiteral("1950-12-24");
    u.PatientName = QStringLiteral("Smith");
    u.Sex = u'M';
    ASSERT_TRUE(u.UpdateStudy(id));
    Study v(be());
    v.DateFormat = 0;
    ASSERT_EQ(v.GetStudy(id), 1);
    EXPECT_EQ(v.StudyName, QStringLiteral("Lung perf"));
    EXPECT_EQ(v.Date, QDate(2024, 3, 6));
    EXPECT_EQ(v.Birthday, QDate(1950, 12, 24));
    EXPECT_EQ(v.BirthdayText, QStringLiteral("1950-12-24"));
    EXPECT_EQ(v.PatientName, QStringLiteral("Smith"));
    EXPECT_EQ(v.PatientID, QStringLiteral("P'7"));
    EXPECT_EQ(v.Sex, QChar(u'M'));

    EXPECT_TRUE(v.DeleteStudy(id));
    EXPECT_EQ(v.GetStudy(id), 0);
}

// A study row without a date would fall out of every interval list: texts that are no date in
// the format are refused with a message, and nothing is written.
TEST_P(CatalogueTest, StudyDateThatIsNoDateIsRefused) {
    const QString id = NewStudy(QStringLiteral("S9"), QStringLiteral("Bone"), QDate(2024, 3, 5), QStringLiteral("P9"));
    ASSERT_EQ(id, QStringLiteral("S9"));
    for (const char* text : {"2024-02-30", "", "yesterday", "2024-13"}) {
        SCOPED_TRACE(text);
        messages.clear();
        Study s(be());
        s.DateFormat = 0;
        ASSERT_EQ(s.GetStudy(id), 1);
        s.DateText = QString::fromLatin1(text);
        EXPECT_FALSE(s.UpdateStudy(id));
        EXPECT_EQ(messages.size(), 1);
        Study c(be());
        c.DateFormat = 0;
        c.StudyName = QStringLiteral("Lung");
        c.PatientID = QStringLiteral("P10");
        c.DateText = QString::fromLatin1(text);
        EXPECT_TRUE(c.CreateStudy(QStringLiteral("S10")).isEmpty());
        EXPECT_EQ(messages.size(), 2);
    }
    Study v(be());
    v.DateFormat = 0;
    ASSERT_EQ(v.GetStudy(id), 1);
    EXPECT_EQ(v.Date, QDate(2024, 3, 5));
    EXPECT_EQ(v.GetStudy(QStringLiteral("S10")), 0);
    v.StartDate = QDate(2024, 1, 1);
    v.EndDate = QDate(2024, 12, 31);
    EXPECT_EQ(v.GetNbrStudies(QString()), 1);
}

TEST_P(CatalogueTest, StudyListsByIntervalAndPatternsIgnoringCaseWithLiteralWildcards) {
    NewStudy(QStringLiteral("A1"), QStringLiteral("Thyroid"), QDate(2024, 3, 1), QStringLiteral("abcDEF"), QStringLiteral("Ann"));
    NewStudy(QStringLiteral("A2"), QStringLiteral("Bone"), QDate(2024, 3, 2), QStringLiteral("xABCx"), QStringLiteral("Bob"));
    NewStudy(QStringLiteral("A3"), QStringLiteral("Bone"), QDate(2024, 3, 1), QStringLiteral("100%_a"), QStringLiteral("O'Neil"));
    NewStudy(QStringLiteral("A4"), QStringLiteral("Bone"), QDate(2023, 1, 1), QStringLiteral("abc-old"), QStringLiteral("Old"));
    NewStudy(QStringLiteral("A5"), QStringLiteral("Renal"), QDate(2024, 3, 31), QStringLiteral("1000a"), QStringLiteral("Zed"));

    Study s(be());
    s.DateFormat = 0;
    s.StartDate = QDate(2024, 3, 1);
    s.EndDate = QDate(2024, 3, 31);
    EXPECT_EQ(s.GetNbrStudies(QString()), 4);
    QStringList list, ids;
    EXPECT_EQ(s.GetStudyList(QString(), &list, &ids), 4);
    // Sorted by study name, then date.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("A3"), QStringLiteral("A2"), QStringLiteral("A5"), QStringLiteral("A1")}));
    EXPECT_EQ(list.value(0), QStringLiteral("Bone\t2024-03-01\t10:00\tO'Neil\t100%_a"));

    struct Case {
        int version;
        QString pattern;
        QStringList ids;
    } cases[] = {
        {1, QStringLiteral("abc"), {QStringLiteral("A1"), QStringLiteral("A2")}},
        {1, QStringLiteral("%_"), {QStringLiteral("A3")}},
        {1, QStringLiteral("0%"), {QStringLiteral("A3")}},
        {1, QStringLiteral("_"), {QStringLiteral("A3")}},
        {2, QStringLiteral("BONE"), {QStringLiteral("A3"), QStringLiteral("A2")}},
        {3, QStringLiteral("a"), {QStringLiteral("A3"), QStringLiteral("A2"), QStringLiteral("A5"), QStringLiteral("A1")}},
        {4, QStringLiteral("ABC"), {QStringLiteral("A1"), QStringLiteral("A2"), QStringLiteral("A4")}},
        {5, QStringLiteral("a4"), {QStringLiteral("A4")}},
        {4, QStringLiteral("'"), {}},
    };
    for (const Case& c : cases) {
        QStringList l, got;
        int n = 0, count = 0;
        switch (c.version) {
        case 1: n = s.GetStudyList(c.pattern, &l, &got); count = s.GetNbrStudies(c.pattern); break;
        case 2: n = s.GetStudyList2(c.pattern, &l, &got); count = s.GetNbrStudies2(c.pattern); break;
        case 3: n = s.GetStudyList3(c.pattern, &l, &got); count = s.GetNbrStudies3(c.pattern); break;
        case 4: n = s.GetStudyList4(c.pattern, &l, &got); count = s.GetNbrStudies4(c.pattern); break;
        case 5: n = s.GetStudyList5(c.pattern, &l, &got); count = s.GetNbrStudies5(c.pattern); break;
        }
        QStringList expect = c.ids;
        if (c.version == 1 || c.version >= 4) {  // these deliver rows unsorted
            got.sort();
            expect.sort();
        }
        EXPECT_EQ(got, expect) << c.version << " " << c.pattern.toStdString();
        EXPECT_EQ(n, expect.size());
        EXPECT_EQ(count, expect.size()) << c.version << " " << c.pattern.toStdString();
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

// ---- colour maps -------------------------------------------------------------------------

QByteArray Ramp(int seed) {
    QByteArray m(Palette::kSize, 0);
    for (int i = 0; i < Palette::kSize; ++i) m[i] = static_cast<char>((i * seed) & 0xFF);
    return m;
}

// A catalogue made from nothing, as on a new workstation, holds the standard colour maps; the
// shipped ini names Grayscale as the default map.
TEST(NewCatalogue, HoldsTheStandardColourMapsWithGrayscaleTheDefault) {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("data")));
    FirebirdConnection c;
    c.database = dir.filePath(QStringLiteral("new.fdb"));
    auto local = std::make_unique<LocalBackend>();
    ASSERT_TRUE(local->Open(c, QString(), true)) << local->LastError().toStdString();
    auto p = std::make_unique<Palette>(*local);
    QStringList names;
    p->GetPaletteList(nullptr, &names);
    EXPECT_EQ(names.size(), StandardColorMaps().size());
    for (const StandardColorMap& m : StandardColorMaps()) {
        SCOPED_TRACE(m.name.toStdString());
        EXPECT_TRUE(names.contains(m.name));
        ASSERT_EQ(p->GetPalette(m.name), 0);
        EXPECT_EQ(p->Content(), m.table);
    }
    ASSERT_EQ(p->GetDefaultPalette(QStringLiteral(SCINT_SOURCE_DIR "/data/scint.ini")), 0);
    EXPECT_EQ(p->Name(), QStringLiteral("Grayscale"));
    const QByteArray grey = p->Content();
    for (int n = 0; n < 256; ++n)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(uint8_t(grey[3 * n + k]), n) << n;

    // Opened again, a catalogue whose maps were deleted stays without them.
    p->DeletePalette(QStringLiteral("Rainbow"));
    p.reset();
    local.reset();
    LocalBackend again;
    ASSERT_TRUE(again.Open(c, QString(), true)) << again.LastError().toStdString();
    Palette q(again);
    EXPECT_EQ(q.GetPalette(QStringLiteral("Rainbow")), -1);
    EXPECT_EQ(q.GetNbrPalettes(), StandardColorMaps().size() - 1);
}

TEST(StandardColorMapsTest, NamedMapsOfTheirScales) {
    QStringList names;
    for (const StandardColorMap& m : StandardColorMaps()) {
        SCOPED_TRACE(m.name.toStdString());
        names << m.name;
        EXPECT_LE(m.name.size(), 30);  // what imports and report pages keep
        ASSERT_EQ(m.table.size(), 768);
        auto at = [&m](int n, int c) { return int(uint8_t(m.table[3 * n + c])); };
        auto luminance = [&](int n) { return 299 * at(n, 0) + 587 * at(n, 1) + 114 * at(n, 2); };
        if (m.name == QStringLiteral("Inverse grayscale")) {
            for (int n = 0; n < 256; ++n) ASSERT_EQ(at(n, 1), 255 - n);
            continue;
        }
        EXPECT_EQ(luminance(0), 0);
        // The rainbow runs through the hues; every other map from black up to its full colour,
        // no level darker than a lower one.
        if (m.name == QStringLiteral("Rainbow")) continue;
        for (int n = 1; n < 256; ++n) ASSERT_GE(luminance(n), luminance(n - 1)) << n;
    }
    names.removeDuplicates();
    EXPECT_EQ(names.size(), StandardColorMaps().size());
    for (const char* n : {"Grayscale", "Inverse grayscale", "Hot iron", "Rainbow"})
        EXPECT_TRUE(names.contains(QLatin1String(n))) << n;
    // Hot iron: black, red, yellow, white.
    const QByteArray& hot = StandardColorMaps()[2].table;
    EXPECT_EQ(hot.mid(0, 3), QByteArray(3, '\0'));
    EXPECT_EQ(hot.mid(3 * 85, 3), QByteArray("\xFF\x00\x00", 3));
    EXPECT_EQ(hot.mid(3 * 170, 3), QByteArray("\xFF\xFF\x00", 3));
    EXPECT_EQ(hot.mid(3 * 255, 3), QByteArray("\xFF\xFF\xFF", 3));
}

TEST_P(CatalogueTest, PalettesStoreListLoadReplaceAndDelete) {
    Palette p(be());
    p.DateFormat = 0;
    EXPECT_EQ(p.GetNbrPalettes(), 0);
    EXPECT_EQ(p.GetPalette(QStringLiteral("Grayscale")), -1);
    p.SetContent(Ramp(1));
    EXPECT_EQ(p.CreatePalette(QStringLiteral("Grayscale"), 0), 0);
    p.SetContent(Ramp(3));
    EXPECT_EQ(p.CreatePalette(QStringLiteral("Hot 'metal' 50%"), 0), 0);
    EXPECT_EQ(p.CreatePalette(QStringLiteral("Grayscale"), 0), -2);

    Palette q(be());
    q.DateFormat = 0;
    QStringList items, names;
    EXPECT_EQ(q.GetPaletteList(&items, &names), 2);
    EXPECT_TRUE(names.contains(QStringLiteral("Hot 'metal' 50%")));
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    EXPECT_TRUE(items.contains(QStringLiteral("Grayscale\t") + today)) << items.join(u'|').toStdString();
    ASSERT_EQ(q.GetPalette(QStringLiteral("Grayscale")), 0);
    EXPECT_EQ(q.Content(), Ramp(1));
    EXPECT_EQ(q.GetPalette(QStringLiteral("grayscale")), -1) << "names are case-sensitive";
    EXPECT_EQ(q.Content(), Ramp(1)) << "a failed load keeps the current map";

    // Replacing keeps one row with the new map.
    q.SetContent(Ramp(7));
    EXPECT_EQ(q.CreatePalette(QStringLiteral("Grayscale"), 1), 0);
    Palette r(be());
    EXPECT_EQ(r.GetNbrPalettes(), 2);
    ASSERT_EQ(r.GetPalette(QStringLiteral("Grayscale")), 0);
    EXPECT_EQ(r.Content(), Ramp(7));

    r.DeletePalette(QStringLiteral("Hot 'metal' 50%"));
    r.DeletePalette(QStringLiteral("not there"));
    EXPECT_EQ(r.GetNbrPalettes(), 1);

    // A default map named by the ini, "Grayscale" without one.
    QTemporaryDir d;
    EXPECT_EQ(r.GetDefaultPalette(d.filePath(QStringLiteral("none.ini"))), 0);
    QFile ini(d.filePath(QStringLiteral("scint.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[palette]\r\ndefault=Rainbow\r\n");
    ini.close();
    EXPECT_EQ(r.GetDefaultPalette(ini.fileName()), -1);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

TEST_P(CatalogueTest, PaletteNameWithTrailingBlankIsFoundWithoutIt) {
    RowChange c;
    c.values = {{col::PaletteName, QStringLiteral("Cool  ")}, {col::PaletteMap, Ramp(5)}};
    ASSERT_EQ(be().ApplyUpdates(kPaletteProvider, {c}), 0) << be().LastError().toStdString();
    Palette p(be());
    ASSERT_EQ(p.GetPalette(QStringLiteral("Cool")), 0);
    EXPECT_EQ(p.Content(), Ramp(5));
    p.DeletePalette(QStringLiteral("Cool"));
    EXPECT_EQ(p.GetNbrPalettes(), 0);
}

// ---- protocols and study kinds -----------------------------------------------------------

TEST_P(CatalogueTest, ProtocolsCreateSaveLoadImportExportDelete) {
    Protocol p(be());
    p.DateFormat = 0;
    EXPECT_EQ(p.GetNbrProtocols(), 0);
    QStringList items, names;
    EXPECT_EQ(p.GetProtocolList(&items, &names), 0);
    EXPECT_EQ(p.CreateProtocol2(QStringLiteral("Renal 'MAG3'"), 0), 1);
    EXPECT_EQ(p.CreateProtocol2(QStringLiteral("Renal 'MAG3'"), 0), 0);
    const QStringList lines = {QStringLiteral("1001;Load"), QStringLiteral("Anterior  é"), QString()};
    ASSERT_TRUE(p.SaveProtocolText(lines, QStringLiteral("Renal 'MAG3'")));
    EXPECT_EQ(p.GetProtocolBytes(QStringLiteral("Renal 'MAG3'")), QByteArray("1001;Load\r\nAnterior  \xe9\r\n\r\n"));
    // Overwriting renews the date and keeps the text until the recording is saved.
    EXPECT_EQ(p.CreateProtocol2(QStringLiteral("Renal 'MAG3'"), 1), 1);
    bool found = false;
    EXPECT_EQ(p.GetProtocolText(QStringLiteral("Renal 'MAG3'"), &found), lines);
    EXPECT_TRUE(found);
    p.GetProtocolText(QStringLiteral("renal 'mag3'"), &found);
    EXPECT_FALSE(found);
    EXPECT_FALSE(p.SaveProtocolText(lines, QStringLiteral("missing")));

    // Import: a new protocol with a generated legacy file name; an existing one only with replace.
    QTemporaryDir d;
    const QString file = d.filePath(QStringLiteral("in.txt"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("imported\r\n\x00\xff", 12));
    f.close();
    ASSERT_TRUE(p.ImportProtocol(QStringLiteral("Bone"), file, 0));
    EXPECT_FALSE(p.FileName().isEmpty());
    EXPECT_TRUE(p.GetProtocolFilename(QStringLiteral("Bone"), d.path()).startsWith(d.path() + u'/'));
    EXPECT_NE(p.GetProtocolFilename(QStringLiteral("Bone"), d.path()), d.path() + u'/');
    EXPECT_EQ(p.GetProtocolFilename(QStringLiteral("Renal 'MAG3'"), d.path()), d.path() + u'/');
    EXPECT_FALSE(p.ImportProtocol(QStringLiteral("Renal 'MAG3'"), file, 0));
    EXPECT_EQ(p.GetProtocolText(QStringLiteral("Renal 'MAG3'")), lines);
    ASSERT_TRUE(p.ImportProtocol(QStringLiteral("Renal 'MAG3'"), file, 1));
    const QString out = d.filePath(QStringLiteral("out.txt"));
    ASSERT_TRUE(p.ExportProtocol(QStringLiteral("Renal 'MAG3'"), out));
    QFile o(out);
    ASSERT_TRUE(o.open(QIODevice::ReadOnly));
    EXPECT_EQ(o.readAll(), QByteArray("imported\r\n\x00\xff", 12));
    EXPECT_FALSE(p.ExportProtocol(QStringLiteral("missing"), out));

    Protocol q(be());
    q.DateFormat = 0;
    items.clear();
    names.clear();
    EXPECT_EQ(q.GetProtocolList(&items, &names), 2);
    EXPECT_EQ(names, (QStringList{QStringLiteral("Bone"), QStringLiteral("Renal 'MAG3'")}));
    EXPECT_EQ(items.value(0), QStringLiteral("Bone\t") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    EXPECT_TRUE(q.DeleteProtocol(QStringLiteral("Bone")));
    EXPECT_FALSE(q.DeleteProtocol(QStringLiteral("Bone")));
    EXPECT_EQ(q.GetProtocolNames(), QStringList{QStringLiteral("Renal 'MAG3'")});
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

TEST(ProtocolLegacyName, FirstEightDigitsPointNinth) {
    EXPECT_EQ(Protocol::LegacyFileName(1710123456), QStringLiteral("17101234.5"));
    EXPECT_EQ(Protocol::LegacyFileName(1710123459), Protocol::LegacyFileName(1710123450));
    EXPECT_NE(Protocol::LegacyFileName(1710123460), Protocol::LegacyFileName(1710123459));
}

TEST_P(CatalogueTest, StudyProtocolsCreateReadUpdateAndOffer) {
    NewStudy(QStringLiteral("S1"), QStringLiteral("Renography"), QDate(2024, 1, 1), QStringLiteral("p"));
    NewStudy(QStringLiteral("S2"), QStringLiteral("Bone"), QDate(2024, 1, 2), QStringLiteral("p"));
    StudyProtocols sp(be());
    QStringList studies;
    EXPECT_EQ(sp.GetStudyList(&studies), 2);
    studies.sort();
    EXPECT_EQ(studies, (QStringList{QStringLiteral("Bone"), QStringLiteral("Renography")}));

    EXPECT_EQ(sp.GetStudyProtocols(QStringLiteral("Renography")), 0);
    sp.Protocol[0] = QStringLiteral("Renal 'MAG3'");
    sp.Protocol[1] = QStringLiteral("Renal 50%_");
    sp.Protocol[3] = QStringLiteral("Hidden behind a gap");
    ASSERT_TRUE(sp.CreateStudyProtocols(QStringLiteral("Renography")));

    StudyProtocols r(be());
    ASSERT_EQ(r.GetStudyProtocols(QStringLiteral("Renography")), 1);
    EXPECT_EQ(r.Studyname, QStringLiteral("Renography"));
    EXPECT_EQ(r.OfferedProtocols(), (QStringList{QStringLiteral("Renal 'MAG3'"), QStringLiteral("Renal 50%_")}));
    EXPECT_EQ(r.Protocol[3], QStringLiteral("Hidden behind a gap"));

    // Creating again keeps the stored row.
    StudyProtocols again(be());
    again.Protocol[0] = QStringLiteral("Other");
    ASSERT_TRUE(again.CreateStudyProtocols(QStringLiteral("Renography")));
    EXPECT_EQ(again.Protocol[0], QStringLiteral("Renal 'MAG3'"));

    r.Protocol[2] = QStringLiteral("Third");
    ASSERT_TRUE(r.UpdateStudyProtocols(QStringLiteral("Renography")));
    StudyProtocols u(be());
    ASSERT_EQ(u.GetStudyProtocols(QStringLiteral("Renography")), 1);
    EXPECT_EQ(u.OfferedProtocols().size(), 4);
    EXPECT_EQ(u.GetStudyKinds(), QStringList{QStringLiteral("Renography")});
    ASSERT_TRUE(u.DeleteStudyProtocols(QStringLiteral("Renography")));
    EXPECT_EQ(u.GetStudyProtocols(QStringLiteral("Renography")), 0);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

// ---- predefined ROIs ---------------------------------------------------------------------

TEST_P(CatalogueTest, PredefinedRoisAddAlwaysTakeTheFirstAndWriteSafeFiles) {
    QTemporaryDir src;
    auto makeFile = [&src](const QString& name, const QByteArray& content) {
        QFile f(src.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    };
    const QString roiDir = env->dir.filePath(QStringLiteral("predefroi"));
    PredefROI p(be(), roiDir);
    p.DateFormat = 0;
    EXPECT_EQ(p.GetNbrPredefROIs(), 0);
    EXPECT_TRUE(p.GetPredefROIFilename(QStringLiteral("Kidney")).isEmpty());
    p.text = QStringLiteral("left kidney");
    EXPECT_EQ(p.CreatePredefROI(QStringLiteral("Kidney"), makeFile(QStringLiteral("a"), QByteArray("first\0", 6)), 1), 0);
    EXPECT_EQ(p.CreatePredefROI(QStringLiteral("Kidney"), makeFile(QStringLiteral("b"), "second"), 1), 0);
    EXPECT_EQ(p.CreatePredefROI(QStringLiteral("../../evil"), makeFile(QStringLiteral("c"), "evil"), 1), 0);
    EXPECT_EQ(p.CreatePredefROI(QStringLiteral("x"), src.filePath(QStringLiteral("missing")), 1), -1);
    EXPECT_EQ(messages.size(), 1);
    messages.clear();

    PredefROI q(be(), roiDir);
    q.DateFormat = 0;
    QStringList items, names;
    EXPECT_EQ(q.GetPredefROIList(&items, &names), 3);
    EXPECT_EQ(names, (QStringList{QStringLiteral("Kidney"), QStringLiteral("Kidney"), QStringLiteral("../../evil")}));
    EXPECT_EQ(items.value(0), QStringLiteral("Kidney\t") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));

    const QString path = q.GetPredefROIFilename(QStringLiteral("Kidney"));
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(roiDir).absoluteFilePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("first\0", 6));
    f.close();
    const QString evil = q.GetPredefROIFilename(QStringLiteral("../../evil"));
    ASSERT_FALSE(evil.isEmpty());
    EXPECT_EQ(QFileInfo(evil).absolutePath(), QFileInfo(roiDir).absoluteFilePath()) << evil.toStdString();

    // Deleting removes the first row of the name; the written file stays.
    q.DeletePredefROI(QStringLiteral("Kidney"));
    EXPECT_EQ(q.GetNbrPredefROIs(), 2);
    EXPECT_TRUE(QFileInfo::exists(path));
    const QString second = q.GetPredefROIFilename(QStringLiteral("Kidney"));
    QFile g(second);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    EXPECT_EQ(g.readAll(), QByteArray("second"));

    // Without addAlways an existing row gets the new file.
    EXPECT_EQ(q.CreatePredefROI(QStringLiteral("Kidney"), makeFile(QStringLiteral("d"), "third"), 0), 0);
    EXPECT_EQ(q.GetNbrPredefROIs(), 2);
    QFile h(q.GetPredefROIFilename(QStringLiteral("Kidney")));
    ASSERT_TRUE(h.open(QIODevice::ReadOnly));
    EXPECT_EQ(h.readAll(), QByteArray("third"));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

std::unique_ptr<CatalogueEnv> MakeLocal(QString* error) {
    auto e = std::make_unique<LocalEnv>();
    if (!e->ok) {
        *error = e->local.LastError();
        return nullptr;
    }
    return e;
}

INSTANTIATE_TEST_SUITE_P(Local, CatalogueTest, ::testing::Values(BackendKind{"local", MakeLocal}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- local only --------------------------------------------------------------------------

class LocalCatalogue : public ::testing::Test {
protected:
    void SetUp() override {
        old = SetMessageHandler([this](const QString& t, MessageKind) {
            messages << t;
            return true;
        });
        ASSERT_TRUE(env.ok) << env.local.LastError().toStdString();
    }
    void TearDown() override { SetMessageHandler(old); }
    LocalEnv env;
    QStringList messages;
    MessageHandler old;
};

TEST_F(LocalCatalogue, NoCounterFileMeansNoIdAndNoRow) {
    QFile::remove(env.counter);
    Dataset d(env.local);
    d.SetDataDir(env.dataDir());
    d.SetDatasetTypes(kTypeNames, kTypeExt);
    StagedDataset f;
    EXPECT_EQ(d.StageDataset(QStringLiteral("S1"), QStringLiteral("A"), 0, 0, &f), -2);
    EXPECT_EQ(d.GetNbrDataset(QString()), 0);
    EXPECT_TRUE(QDir(env.dataDir()).isEmpty());
}

TEST_F(LocalCatalogue, FreeSqlRunsLocally) {
    const ResultSet rs = env.local.QueryStudy(Statement{QStringLiteral("SELECT 1+2 AS X FROM RDB$DATABASE"), {}});
    ASSERT_TRUE(rs.ok) << rs.error.toStdString();
    EXPECT_EQ(rs.rows.value(0).value(0).toInt(), 3);
    const ResultSet bad = env.local.QueryStudy(Statement{QStringLiteral("SELEKT nonsense"), {}});
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(bad.error.isEmpty());
}

}  // namespace
