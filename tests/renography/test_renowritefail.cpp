// The renography result on a disk that refuses a write: the first processing, a review and
// "Update curves" with the sync or the rename of each file of their publication failing in turn.
// The user is told; the analysis in the window is what the catalogue lists, so its review items
// and report are on only for a processed result that is stored whole; closing the window stores
// no more than that; and at the next start the study holds the earlier result whole, or, where
// the failure came after the catalogue took the new one, the new one whole.
//
// That last part is the store's start-up clean-up: it finishes a publication whose rows were
// committed but whose files could not all take their names. It finishes only the publications
// of writers that are gone, so the failing publications are made as a process that is gone by
// the next start.
#include "failingdisk.h"
#include "goneprocess.h"
#include "reno_fixture.h"

#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "renography/renoplotdlg.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/localbackend.h"

#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <map>
#include <optional>

namespace scint::renotest {
namespace {

const QString kResult = QStringLiteral("DTPA reno/data");
const QStringList kCurves = {QStringLiteral("RKCurve"), QStringLiteral("LKCurve"), QStringLiteral("RKRetCurve"),
                             QStringLiteral("LKRetCurve")};
const QString kNotWritten = QStringLiteral("The renography results could not be written into DTPA reno/data");

// A dataset from its study data or values on: the blocks before them carry each study's own
// patient and times.
QByteArray Content(const QByteArray& bytes) { return bytes.mid(512); }
// A result from its study data on, less the patient ID in it (each study of these tests has a
// patient of its own).
QByteArray ResultContent(const QByteArray& bytes) {
    QByteArray c = Content(bytes);
    if (c.size() >= 52) c.replace(36, 16, QByteArray(16, '\0'));
    return c;
}

// The files made while it lives are left, should a publication fail, as by a process that has
// ended before the next start.
class GoneByTheNextStart {
public:
    GoneByTheNextStart() { SetProcessOwnerForTest(GoneProcess()); }
    ~GoneByTheNextStart() { SetProcessOwnerForTest(std::nullopt); }
    GoneByTheNextStart(const GoneByTheNextStart&) = delete;
    GoneByTheNextStart& operator=(const GoneByTheNextStart&) = delete;
};

// What the catalogue lists of the result, as a reader finds it.
struct Stored {
    bool listed = false;
    bool file = false;  // the listed name holds a file
    QByteArray bytes;
    bool whole = false;
    bool processed = false;
};

class RenoWriteFailTest : public RenoTest {
protected:
    QString DataDir() const { return QFileInfo(settings().DataDir).absoluteFilePath(); }

    Stored Result(const QString& study) {
        Stored s;
        s.listed = !DatasetPath(study, kResult).isEmpty();
        if (!s.listed) return s;
        s.file = QFileInfo(DatasetPath(study, kResult)).isFile();
        s.bytes = DatasetBytes(study, kResult);
        s.whole = !s.bytes.isEmpty() && RenoResultDamage(s.bytes).isEmpty();
        s.processed = s.whole && s.bytes.at(596) == 1;
        return s;
    }
    // The curve datasets' contents by name; empty for one not listed.
    std::map<QString, QByteArray> Curves(const QString& study) {
        std::map<QString, QByteArray> out;
        for (const QString& name : kCurves)
            out[name] = DatasetPath(study, name).isEmpty() ? QByteArray() : Content(DatasetBytes(study, name));
        return out;
    }

    // The menu as opening it enables it: the reviews and the report on only for a processed
    // result that the catalogue lists whole.
    void ExpectMenusMatch(TProcesWindow* w, const Stored& s) {
        QMetaObject::invokeMethod(w->RenographyMenu, "aboutToShow");
        for (const char* item : {"RenographyReviewAllMenu", "RenographyEditUptakeFunctionMenu",
                                 "RenographyEditTransportFunctionMenu", "RenographyEditCirculationFunctionMenu"})
            EXPECT_EQ(w->MenuItem(QLatin1String(item))->isEnabled(), s.processed) << item;
        EXPECT_EQ(w->Submenu(QStringLiteral("RenographyReportMenu"))->menuAction()->isEnabled(), s.processed);
        EXPECT_EQ(w->renodata->studyData.processed != 0 && w->renodata->initialised, s.processed);
    }

    // The next start: its clean-up finishes or undoes what a publication left unfinished.
    void NextStart() {
        Dataset catalogue(ws.Backend());
        catalogue.SetDataDir(settings().DataDir);
        catalogue.SweepUnfinishedFiles();
    }

    // Closes the window, starts again and opens the study in a window of its own: nothing is
    // said on opening (but that the listed result has no file, where the store left none), and
    // the menus match the result the study lists.
    Stored Reopen(TProcesWindow* w, const QString& study) {
        Close(w);
        NextStart();
        MessageCapture messages;
        TProcesWindow* again = OpenReno(study);
        const Stored s = Result(study);
        if (s.listed && !s.file) {
            EXPECT_EQ(messages.Messages(),
                      QStringList{QStringLiteral("The file of dataset DTPA reno/data cannot be opened: there is no file %1\n"
                                                 "Dataset files are read from the folder that [dataset] datadir of %2 "
                                                 "names; every workstation on one catalogue must use the same one. Choose "
                                                 "\"Update curves\" and then \"First processing..\" to build it again.")
                                      .arg(DatasetPath(study, QStringLiteral("DTPA reno/data")), ws.IniPath())});
        } else {
            EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join("; ").toStdString();
        }
        ExpectMenusMatch(again, s);
        Close(again);
        return s;
    }

    // The calls of a publication from the first that placed a dataset under its own name: the
    // catalogue has taken the new datasets by then.
    static int FirstPlaced(const QList<FailingDisk::Call>& calls, int from = 0) {
        for (int i = from; i < calls.size(); ++i)
            if (calls[i].rename && !QFileInfo(calls[i].path).fileName().startsWith(QLatin1Char('.'))) return i;
        return -1;
    }
};

// The first processing, over a result listed unprocessed (made when the study data was written)
// and under a new name, with each sync and rename of its publication failing in turn: told;
// the window's analysis and menus are what is stored; after closing and the next start the
// result is the earlier one (none, for a new name) whole and unprocessed, or, for a failure after
// the catalogue took the new set, the new one whole with its curves.
TEST_F(RenoWriteFailTest, AFirstProcessingWhosePublicationFailsLeavesWhatIsStored) {
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "over an unprocessed result" : "under a new name");
        // A study ready for its first processing: the earlier result listed unprocessed.
        const auto prepare = [&] {
            const QString study = AddRenoStudy();
            AddPhantom(study, RenoPhantom{});
            if (earlier) {
                auto d = Analysis(study);
                EXPECT_TRUE(d->PublishNewResult());
            }
            return study;
        };
        // The reference: the publication's calls, and the new result and curves.
        QList<FailingDisk::Call> calls;
        Stored reference;
        std::map<QString, QByteArray> referenceCurves;
        {
            const QString study = prepare();
            TProcesWindow* w = OpenReno(study);
            {
                FailingDisk disk(DataDir(), 0);
                FirstProcessing(w);
                calls = FailingDisk::Calls();
            }
            ASSERT_EQ(w->renodata->studyData.processed, 1);
            Close(w);
            reference = Result(study);
            referenceCurves = Curves(study);
            ASSERT_TRUE(reference.processed);
            for (const auto& [name, bytes] : referenceCurves) ASSERT_FALSE(bytes.isEmpty()) << name.toStdString();
        }
        const int placed = FirstPlaced(calls);
        // The result and its four curves: each synced, then the set file, then the five renames.
        ASSERT_GE(calls.size(), 13);
        ASSERT_GE(placed, 6);

        for (int n = 1; n <= calls.size(); ++n) {
            const FailingDisk::Call& call = calls[n - 1];
            SCOPED_TRACE(testing::Message() << "call " << n << " of " << calls.size() << " fails: "
                                            << (call.rename ? "rename to " : "sync of ")
                                            << QFileInfo(call.path).fileName().toStdString());
            const QString study = prepare();
            const Stored before = Result(study);
            TProcesWindow* w = OpenReno(study);
            MessageCapture messages;
            {
                GoneByTheNextStart writer;
                FailingDisk disk(DataDir(), n);
                FirstProcessing(w);
                ASSERT_GE(FailingDisk::Calls().size(), n);
                EXPECT_TRUE(FailingDisk::Calls()[n - 1].failed);
            }
            // The sync of the folder after the renames is the disk's own business: the datasets
            // have their names.
            const bool told = n - 1 < placed || call.rename;
            EXPECT_EQ(messages.Messages().contains(kNotWritten), told) << messages.Messages().join("; ").toStdString();
            // In the window: what the catalogue lists now.
            const Stored now = Result(study);
            ExpectMenusMatch(w, now);
            if (n - 1 < placed) {
                EXPECT_EQ(now.listed, before.listed);
                EXPECT_EQ(now.bytes, before.bytes);
                for (const auto& [name, bytes] : Curves(study)) EXPECT_TRUE(bytes.isEmpty()) << name.toStdString();
                // A review cannot start on what was not stored: a replayed one stops before its
                // dialog (which would be answered here).
                driver.selfrunning.removeAll(QStringLiteral("DTPAKidneyTransportDlg"));
                driver.ClearSeen();
                Replay(w, {QStringLiteral("5003;Review/reproces removal function")});
                driver.selfrunning.append(QStringLiteral("DTPAKidneyTransportDlg"));
                EXPECT_TRUE(driver.Seen().isEmpty()) << driver.Seen().join(", ").toStdString();
                EXPECT_EQ(Result(study).bytes, before.bytes);
            }

            const Stored after = Reopen(w, study);
            if (n - 1 < placed) {
                // The earlier result, whole and unprocessed; none under a new name.
                EXPECT_EQ(after.listed, earlier);
                if (earlier) {
                    EXPECT_TRUE(after.whole);
                    EXPECT_FALSE(after.processed);
                    EXPECT_EQ(Content(after.bytes), Content(before.bytes));
                }
                for (const auto& [name, bytes] : Curves(study)) EXPECT_TRUE(bytes.isEmpty()) << name.toStdString();
            } else {
                // The catalogue took the new set before the failure: the next start finishes it.
                EXPECT_TRUE(after.processed) << "after the catalogue commit";
                EXPECT_EQ(ResultContent(after.bytes), ResultContent(reference.bytes)) << "after the catalogue commit";
                EXPECT_EQ(Curves(study), referenceCurves) << "after the catalogue commit";
            }
        }
    }
}

// A review ("Review/reproces removal function": the transport dialog, published as it closes
// and again with the registers' curves at the end) of a processed result whose diuresis was
// changed, with each sync and rename of both publications failing in turn: told; the window's
// analysis and menus are what is stored; after closing and the next start the result is the
// earlier one whole where the dialog's publication failed before the catalogue took it, the
// reviewed one whole otherwise.
TEST_F(RenoWriteFailTest, AReviewWhosePublicationFailsLeavesWhatIsStored) {
    // One first processing; each case starts from a copy of what it stored.
    const QString source = AddRenoStudy();
    AddPhantom(source, RenoPhantom{});
    {
        TProcesWindow* w = OpenReno(source);
        FirstProcessing(w);
        ASSERT_EQ(w->renodata->studyData.processed, 1);
        Close(w);
    }
    const Stored processed = Result(source);
    ASSERT_TRUE(processed.processed);
    std::map<QString, QByteArray> processedCurves;
    for (const QString& name : kCurves) processedCurves[name] = DatasetBytes(source, name);
    driver.selfrunning.removeAll(QStringLiteral("DTPAKidneyTransportDlg"));
    const auto prepare = [&] {
        const QString study = AddRenoStudy();
        AddPhantom(study, RenoPhantom{});
        AddRawDataset(study, kResult, 16, processed.bytes);
        for (const auto& [name, bytes] : processedCurves) AddRawDataset(study, name, DatasetTypeCode::Curve, bytes);
        return study;
    };
    const auto review = [&](TProcesWindow* w) {
        w->renodata->studyData.diuresis = 3.5f;
        Click(w, "RenographyEditTransportFunctionMenu");
    };

    QList<FailingDisk::Call> calls;
    Stored reviewed;
    {
        const QString study = prepare();
        TProcesWindow* w = OpenReno(study);
        {
            FailingDisk disk(DataDir(), 0);
            review(w);
            calls = FailingDisk::Calls();
        }
        Close(w);
        reviewed = Result(study);
        ASSERT_TRUE(reviewed.processed);
        ASSERT_NE(Content(reviewed.bytes), Content(processed.bytes));
    }
    // Two publications of the result and its four curves.
    const int placed = FirstPlaced(calls);
    int second = placed;
    while (second < calls.size() && calls[second].rename) ++second;
    ASSERT_GE(placed, 6);
    ASSERT_GE(calls.size(), 2 * 13);

    for (int n = 1; n <= calls.size(); ++n) {
        const FailingDisk::Call& call = calls[n - 1];
        SCOPED_TRACE(testing::Message() << "call " << n << " of " << calls.size() << " fails: "
                                        << (call.rename ? "rename to " : "sync of ")
                                        << QFileInfo(call.path).fileName().toStdString());
        const QString study = prepare();
        const Stored before = Result(study);
        TProcesWindow* w = OpenReno(study);
        MessageCapture messages;
        {
            GoneByTheNextStart writer;
            FailingDisk disk(DataDir(), n);
            review(w);
            EXPECT_TRUE(FailingDisk::Calls()[n - 1].failed);
        }
        EXPECT_FALSE(messages.Messages().isEmpty() && call.rename) << "a failed rename untold";
        ExpectMenusMatch(w, Result(study));
        // The dialog's publication failed before the catalogue took it: the analysis is the
        // earlier one again, and so is what the review's end stores.
        const bool earlier = n - 1 < placed;
        if (earlier) {
            EXPECT_EQ(w->renodata->studyData.diuresis, 0.0f);
        } else if (n - 1 > second) {
            // The review's end failed: the dialog's work went out before.
            EXPECT_EQ(w->renodata->studyData.diuresis, 3.5f);
        }
        const Stored after = Reopen(w, study);
        EXPECT_TRUE(after.whole);
        EXPECT_TRUE(after.processed);
        EXPECT_EQ(Content(after.bytes), Content(earlier ? before.bytes : reviewed.bytes));
    }
}

// "Review/reproces uptake function" whose uptake dialog shortened the right kidney's window, on a
// disk that refuses that dialog's publication: told; the analysis is again what is stored, and so
// are the registers the review's end fills (before, register 78 kept the share of the uptake
// removed by 20 minutes from the window that was not stored). The same review on a disk that
// takes it stores the window and that share.
TEST_F(RenoWriteFailTest, AReviewDialogNotStoredLeavesNoRegisterOfIt) {
    const QString study = AddRenoStudy();
    AddPhantom(study, RenoPhantom{});
    TProcesWindow* w = OpenReno(study);
    FirstProcessing(w);
    ASSERT_EQ(w->renodata->studyData.processed, 1);
    const QStringList before = Registers(w, 1, 200);
    const renouptakewindow window = w->renodata->windows.uptakeWindow[0];
    for (const char* name : {"DTPAKidneyUptakeDlg", "DTPAKidneyTransportDlg", "DTPAKidneyCirculationDlg"})
        driver.selfrunning.removeAll(QLatin1String(name));
    const auto shorten = [](QDialog* dd) {
        auto* dlg = dynamic_cast<RenoKidneyDialog*>(dd);
        ASSERT_TRUE(dlg);
        RenoCurvePlot* plot = dlg->Plot();
        const int from = plot->Cursors()[1], to = plot->Cursors()[0] + 10;
        QTest::mousePress(plot, Qt::LeftButton, {}, plot->WidgetPoint({from, 200}));
        QTest::mouseMove(plot, plot->WidgetPoint({to, 200}));
        QTest::mouseRelease(plot, Qt::LeftButton, {}, plot->WidgetPoint({to, 200}));
        QTest::mouseClick(dlg->ExitButton, Qt::LeftButton);
    };
    const auto review = [&](int failAt) {
        driver.ClearSeen();
        driver.Next(shorten);
        for (int i = 0; i < 2; ++i)
            driver.Next([](QDialog* dd) { QTest::mouseClick(static_cast<RenoKidneyDialog*>(dd)->ExitButton, Qt::LeftButton); });
        FailingDisk disk(DataDir(), failAt);
        Click(w, "RenographyEditUptakeFunctionMenu");
        EXPECT_EQ(driver.Seen().size(), 3);
    };
    MessageCapture messages;
    review(1);
    EXPECT_TRUE(messages.Messages().contains(kNotWritten)) << messages.Messages().join("; ").toStdString();
    EXPECT_EQ(w->renodata->windows.uptakeWindow[0], window);
    EXPECT_EQ(Registers(w, 1, 200).join(QLatin1Char('|')).toStdString(), before.join(QLatin1Char('|')).toStdString());
    // Stored, the same review changes the window and the share.
    review(0);
    EXPECT_NE(w->renodata->windows.uptakeWindow[0], window);
    EXPECT_NE(w->registers->Register(78), before[77]);
    driver.selfrunning.append(kFirstProcessingDialogs);
    Close(w);
}

// "Update curves" whose publication fails: told; the analysis stays the processed one the study
// lists, with its reviews and report; closing the window and opening the study again finds it
// as it was.
TEST_F(RenoWriteFailTest, UpdateCurvesWhosePublicationFailsKeepsTheStoredResult) {
    const QString study = AddRenoStudy();
    AddPhantom(study, RenoPhantom{});
    TProcesWindow* w = OpenReno(study);
    FirstProcessing(w);
    ASSERT_EQ(w->renodata->studyData.processed, 1);
    const Stored before = Result(study);
    ASSERT_TRUE(before.processed);
    MessageCapture messages(true);
    {
        FailingDisk disk(DataDir(), 1);
        Click(w, "RenographyUpdateCurvesMenu");
        ASSERT_FALSE(FailingDisk::Calls().isEmpty());
        EXPECT_TRUE(FailingDisk::Calls()[0].failed);
    }
    EXPECT_EQ(messages.Questions(), QStringList{"Update renography curves?"});
    // The catalogue names the dataset and the cause (the window may add what it keeps).
    EXPECT_TRUE(messages.Messages().contains(QStringLiteral("Dataset DTPA reno/data could not be written: Input/output error")))
        << messages.Messages().join("; ").toStdString();
    EXPECT_TRUE(w->renodata->initialised) << w->renodata->ErrorText().toStdString() << " | " << messages.Messages().join("; ").toStdString();
    ExpectMenusMatch(w, Result(study));
    EXPECT_EQ(Result(study).bytes, before.bytes);
    const Stored after = Reopen(w, study);
    EXPECT_EQ(Content(after.bytes), Content(before.bytes));
}

// A result marked processed in memory but not by a first processing (its curve slots never
// written) is not published: the listed result stays as it was.
TEST_F(RenoWriteFailTest, NothingMarkedProcessedIsPublishedWithoutItsCurves) {
    const QString study = AddRenoStudy();
    AddPhantom(study, RenoPhantom{});
    QStringList told;
    RenoOptions options = RenoOptions::FromSettings();
    options.message = [&told](const QString& m) { told.append(m); };
    auto d = std::make_unique<DTPARenographyData>(study, 0, &ws.Backend(), options);
    ASSERT_TRUE(d->initialised);
    ASSERT_TRUE(d->PublishNewResult());
    const Stored before = Result(study);
    ASSERT_TRUE(before.whole);
    ASSERT_FALSE(before.processed);
    d->studyData.processed = 1;
    EXPECT_FALSE(d->CommitResult());
    EXPECT_EQ(Result(study).bytes, before.bytes);
    // The analysis is again what is stored.
    EXPECT_EQ(d->studyData.processed, 0);
    EXPECT_TRUE(d->initialised);
    d->studyData.processed = 1;
    EXPECT_FALSE(d->WriteData());
    EXPECT_EQ(told, QStringList{kNotWritten});
    EXPECT_EQ(Result(study).bytes, before.bytes);
    EXPECT_EQ(d->studyData.processed, 0);
    d.reset();
    EXPECT_EQ(Content(Result(study).bytes), Content(before.bytes));
}

// Two workstations on one catalogue and data folder: while this one holds the result listed
// unprocessed, the other stores a processed one. This one's write then fails: its analysis is
// what the other stored (and so are its menus), and the other's result is as it stored it.
TEST_F(RenoWriteFailTest, AFailedWriteLeavesWhatAnotherWorkstationStored) {
    const QString study = AddRenoStudy();
    AddPhantom(study, RenoPhantom{});
    QStringList told;
    RenoOptions options = RenoOptions::FromSettings();
    options.message = [&told](const QString& m) { told.append(m); };
    auto here = std::make_unique<DTPARenographyData>(study, 0, &ws.Backend(), options);
    ASSERT_TRUE(here->initialised);
    ASSERT_TRUE(here->PublishNewResult());
    ASSERT_EQ(here->studyData.processed, 0);

    // The other workstation: its own attachment to the catalogue, the same data folder.
    FirebirdConnection connection;
    connection.database = ws.Home() + QStringLiteral("/scint.fdb");
    LocalBackend other;
    ASSERT_TRUE(other.Open(connection, ws.Home() + QStringLiteral("/scint.did"), false));
    const QByteArray theirs = RenoScriptFiles().Bytes(QStringLiteral("current.dat"));
    ASSERT_EQ(RenoResultDamage(theirs), QString());
    {
        Dataset catalogue(other);
        catalogue.SetDataDir(settings().DataDir);
        StagedDataset s;
        ASSERT_GE(catalogue.StageDataset(study, kResult, 16, 1, &s), 0);
        ASSERT_TRUE(WriteBytesAt(s.fd(), theirs, 0));
        ASSERT_TRUE(catalogue.CommitDataset(&s));
    }

    here->studyData.diuresis = 9.0f;
    {
        FailingDisk disk(DataDir(), 1);
        EXPECT_FALSE(here->CommitResult());
        EXPECT_TRUE(FailingDisk::Calls().value(0).failed);
    }
    EXPECT_EQ(Result(study).bytes, theirs);
    EXPECT_TRUE(here->initialised);
    EXPECT_EQ(here->studyData.processed, 1);
    EXPECT_EQ(here->studyData.diuresis, 2.5f);
    EXPECT_EQ(here->roiData.nbrROIs, 8);
    EXPECT_EQ(here->studyData.patientName, QString::fromUtf8("M\u00fcller^Eva"));
    here.reset();
    // Written back on closing as it was read: the other's result, whole.
    const Stored after = Result(study);
    EXPECT_TRUE(after.processed);
    EXPECT_EQ(Content(after.bytes), Content(theirs));
}

}  // namespace
}  // namespace scint::renotest
