// Study creation (row, study header dataset, register 105), patient/study data editing (row,
// record and every file's blocks in the file's own version) and the study-header editor.
#include "adm_fixture.h"
#include "admin/studyeditdlg.h"
#include "store/statements.h"
#include "store/studyinfo.h"
#include "store/study.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

using namespace scint;
using namespace scint::admtest;

namespace {

// Counts the study rows dated from 1900 to 2500. A row without a valid date falls outside the
// interval and is not counted. With no result row the answer is 0, since value(0) returns a
// default entry where none exists.
int StudyCount(Backend& b) {
    const ResultSet rs =
        b.QueryStudy(MakeStatement(Sql::StudyCountInterval, {QDate(1900, 1, 1), QDate(2500, 1, 1)}));
    return rs.rows.value(0).value(0).toInt();
}

}  // namespace

// Supplies a filled creation dialog, a finished clearance study and the path of its study header
// file. The tests compare the places that hold the same data: the catalogue row, the blocks of the
// dataset files, the study record and the numbered scratchpad registers.
class StudyEditTest : public AdminTest {
protected:
    // Fills the creation dialog with a clearance study of patient P77.
    static void Fill(TCreateStudyDlg& dlg, const QString& creatinine = QStringLiteral("85")) {
        dlg.CreateStudyPatientNameEdit->setText(QStringLiteral("Doe Jane"));
        dlg.CreateStudyPatientIDEdit->setText(QStringLiteral("P77"));
        // Index 0 is the one-sample clearance and index 1 the plain one, whose name also goes into
        // the Study ID.
        dlg.CreateStudyNameEdit->setCurrentIndex(1);
        dlg.CreateStudyDateEdit->setDate(QDate(2024, 5, 6));
        // The seconds matter: the row and the Study ID stop at the minute, while the file's study
        // block keeps the 33.
        dlg.CreateStudyTimeEdit->setTime(QTime(14, 7, 33));
        dlg.CreateStudyPatientHeightEdit->setText(QStringLiteral("172"));
        dlg.CreateStudyPatientWeightEdit->setText(QStringLiteral("68kg"));
        dlg.CreateStudyCreatinineEdit->setText(creatinine);
        dlg.CreateStudyAccessionnbrEdit->setText(QStringLiteral("ACC42"));
    }

    // Runs the dialog without showing it. ASSERT can't be used here, as it returns without a value
    // from a function that must return a string, so after a failed creation the test goes on with
    // whatever ID the result holds.
    QString CreateClearanceStudy() {
        TCreateStudyDlg dlg(nullptr);
        Fill(dlg);
        dlg.Ok();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        return dlg.Result().studyId;
    }

    QString HeaderPath(const QString& studyId) {
        Dataset ds(backend);
        return ds.GetFilename(studyId, kStudyHeaderName, 0);
    }
};

TEST_F(StudyEditTest, CreationWritesRowStudyHeaderAndCreatinineRegister) {
    TCreateStudyDlg dlg(nullptr);
    EXPECT_EQ(dlg.CreateStudyNameEdit->count(), 2);
    EXPECT_EQ(dlg.CreateStudyNameEdit->currentText(), QStringLiteral("Cr-51 EDTA one-sample clearance"));
    Fill(dlg);
    dlg.Ok();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    const QString id = dlg.Result().studyId;
    EXPECT_TRUE(dlg.Result().headerWritten);
    EXPECT_TRUE(dlg.Result().registerStored);
    EXPECT_EQ(current().CurStudyID, id);

    // Study ID: date and time, the patient ID filled with '0' to 16, the name's code sum.
    int sum = 0;
    // The codes of "Cr-51 EDTA clearance" add up to 1604. The ID is therefore 202405061407, then
    // P77 with thirteen zeros, then 1604: 12 + 16 + 4 = 32 characters.
    for (QChar c : QStringLiteral("Cr-51 EDTA clearance")) sum += c.unicode();
    EXPECT_EQ(id, QStringLiteral("202405061407P770000000000000") + QString::asprintf("%04d", sum));

    Study st(backend);
    ASSERT_EQ(st.GetStudy(id), 1);
    EXPECT_EQ(st.StudyName, QStringLiteral("Cr-51 EDTA clearance"));
    EXPECT_EQ(st.Date, QDate(2024, 5, 6));
    EXPECT_EQ(st.TimeText, QStringLiteral("14:07"));
    EXPECT_EQ(st.PatientName, QStringLiteral("Doe Jane"));
    // Nothing was entered for birthday or sex, so the row holds no date and a blank instead of a
    // default that looks like real data.
    EXPECT_FALSE(st.Birthday.isValid());
    EXPECT_EQ(st.Sex, QChar(u' '));

    const QString path = HeaderPath(id);
    ASSERT_FALSE(path.isEmpty());
    const DatasetBlocks b = ReadFileBlocks(path);
    EXPECT_EQ(b.patient.version, QStringLiteral("SCINT403"));
    EXPECT_EQ(b.patient.patientname, QStringLiteral("Doe Jane"));
    EXPECT_EQ(b.patient.patientid, QStringLiteral("P77"));
    EXPECT_EQ(b.patient.birthyear, 0);
    EXPECT_EQ(b.study.studyname, QStringLiteral("Cr-51 EDTA clearance"));
    EXPECT_EQ(b.study.studyyear, 2024);
    EXPECT_EQ(b.study.studymonth, 5);
    EXPECT_EQ(b.study.studyday, 6);
    EXPECT_EQ(b.study.studyhour, 14);
    EXPECT_EQ(b.study.studyminute, 7);
    EXPECT_EQ(b.study.studysecond, 33);  // the block keeps the seconds
    EXPECT_EQ(b.study.accessionnumber, QStringLiteral("ACC42"));
    NMdataset_entry header;
    header.name = kStudyHeaderName;
    header.type = 14;
    EXPECT_EQ(b.header, header);

    studyinfodata info;
    // The record is a further copy of the data in a form of its own: dates as text with slashes,
    // height and weight as numbers, with "68kg" read as 68.
    ASSERT_TRUE(ReadStudyData(DefaultStudyHeaderContext(backend), id, &info));
    EXPECT_EQ(info.patientname, QStringLiteral("Doe Jane"));
    EXPECT_EQ(info.patientid, QStringLiteral("P77"));
    EXPECT_EQ(info.studyname, QStringLiteral("Cr-51 EDTA clearance"));
    EXPECT_EQ(info.studydate, QStringLiteral("2024/05/06"));
    EXPECT_EQ(info.accessionnumber, QStringLiteral("ACC42"));
    EXPECT_EQ(info.patientheight, 172);
    EXPECT_EQ(info.patientweight, 68);
    EXPECT_TRUE(info.birthdate.isEmpty());
    // The study header shows the time the catalogue lists.
    EXPECT_EQ(info.studytime, st.TimeText);

    // The registers hold the data once more, as text and numbered from 1. Register 104 must be
    // empty: it lies next to the creatinine register, so an offset wrong by one would show there.
    ScratchpadRegisters regs(id, path);
    EXPECT_EQ(regs.Register(1), QStringLiteral("Doe Jane"));
    EXPECT_EQ(regs.Register(4), QStringLiteral("172"));
    EXPECT_EQ(regs.Register(7), QStringLiteral("2024/05/06"));
    EXPECT_EQ(regs.Register(kCreatinineRegister), QStringLiteral("85"));
    EXPECT_TRUE(regs.Register(104).isEmpty());
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(u'\n').toStdString();
}

// The form as a user types it: Tab from field to field, number fields that take numbers only
// and say why a key was refused, dates as the ini's date format writes them.
TEST_F(StudyEditTest, CreationFormTabsThroughItsFieldsAndTakesNumbersOnly) {
    settings().dateformat = 11;
    TCreateStudyDlg dlg(nullptr);
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    const QList<QWidget*> fields = {dlg.CreateStudyPatientNameEdit,   dlg.CreateStudyPatientIDEdit,
                                    dlg.CreateStudyNameEdit,          dlg.CreateStudyDateEdit,
                                    dlg.CreateStudyTimeEdit,          dlg.CreateStudyPatientHeightEdit,
                                    dlg.CreateStudyPatientWeightEdit, dlg.CreateStudyCreatinineEdit,
                                    dlg.CreateStudyAccessionnbrEdit,  dlg.CreateStudyOkButton};
    fields.first()->setFocus();
    for (int i = 1; i < fields.size(); ++i) {
        // The key goes to whatever has the focus, not to the field expected. One wrong step can
        // therefore make later steps fail too, so look at the first failure.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), fields[i]) << "Tab " << i << " from "
            << fields[i - 1]->objectName().toStdString();
    }

    struct Case {
        QLineEdit* edit;
        const char* typed;
        const char* kept;
    };
    // Height and weight take digits only: "17a2" loses the a, and "6.5" loses its point and
    // becomes 65. Creatinine accepts a decimal point, so "8x5.25" loses just the x. Each input
    // holds at least one refused key, which is why the hint must be filled in each case.
    const Case cases[] = {{dlg.CreateStudyPatientHeightEdit, "17a2", "172"},
                          {dlg.CreateStudyPatientWeightEdit, "68kg", "68"},
                          {dlg.CreateStudyPatientWeightEdit, "6.5", "65"},
                          {dlg.CreateStudyCreatinineEdit, "8x5.25", "85.25"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        c.edit->clear();
        dlg.CreateStudyHintLabel->clear();
        c.edit->setFocus();
        QTest::keyClicks(c.edit, QLatin1String(c.typed));
        EXPECT_EQ(c.edit->text(), QLatin1String(c.kept));
        EXPECT_FALSE(dlg.CreateStudyHintLabel->text().isEmpty());
    }
    EXPECT_EQ(dlg.CreateStudyDateEdit->displayFormat(), QStringLiteral("dd/MM/yyyy"));
    dlg.CreateStudyDateEdit->setDate(QDate(2024, 5, 6));
    EXPECT_EQ(dlg.CreateStudyDateEdit->text(), QStringLiteral("06/05/2024"));
}

TEST_F(StudyEditTest, RequiredFieldsMissingDoNothing) {
    for (const char* clear : {"CreateStudyPatientNameEdit", "CreateStudyPatientIDEdit"}) {
        SCOPED_TRACE(clear);
        TCreateStudyDlg dlg(nullptr);
        Fill(dlg);
        dlg.findChild<QLineEdit*>(QLatin1String(clear))->clear();
        dlg.Ok();
        EXPECT_NE(dlg.result(), QDialog::Accepted);
    }
    // The name combo opens with an entry chosen, so a missing study name is tried on
    // CreatePatientStudy directly. Neither way may add a row, change the current study or show a
    // message.
    NewStudyData noName;
    noName.patientName = QStringLiteral("A");
    noName.patientId = QStringLiteral("B");
    EXPECT_FALSE(CreatePatientStudy(backend, noName));
    EXPECT_EQ(StudyCount(backend), 0);
    EXPECT_TRUE(current().CurStudyID.isEmpty());
    EXPECT_TRUE(messages.Messages().isEmpty());
}

TEST_F(StudyEditTest, TheSameStudyAgainRewritesOnlyRegister105) {
    const QString id = CreateClearanceStudy();
    const QString path = HeaderPath(id);
    const QByteArray before = FileBytes(path);
    current().CurStudyID.clear();

    TCreateStudyDlg dlg(nullptr);
    Fill(dlg, QStringLiteral("90"));
    dlg.CreateStudyTimeEdit->setTime(QTime(14, 7, 59));  // same minute: same Study ID
    // An existing study header is not written again, so this new height must not replace the 172;
    // the byte comparison below would show it.
    dlg.CreateStudyPatientHeightEdit->setText(QStringLiteral("180"));
    dlg.Ok();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Result().studyId, id);
    EXPECT_FALSE(dlg.Result().headerWritten);
    EXPECT_EQ(current().CurStudyID, id);
    EXPECT_EQ(StudyCount(backend), 1);

    const QByteArray after = FileBytes(path);
    ASSERT_EQ(after.size(), before.size());
    // Registers are numbered from 1 and have a fixed size, so 105 starts 104 fields after
    // SCRPADOFFSET. The bytes before it and those after its end must match the old file; the field
    // between them is read back as a register.
    const int reg = SCRPADOFFSET + (kCreatinineRegister - 1) * kScratchpadFieldBytes;
    EXPECT_EQ(after.left(reg), before.left(reg));
    EXPECT_EQ(after.mid(reg + kScratchpadFieldBytes), before.mid(reg + kScratchpadFieldBytes));
    EXPECT_EQ(ScratchpadRegisters(id, path).Register(kCreatinineRegister), QStringLiteral("90"));
}

// ---------------------------------------------------------------- patient and study data

class PatientStudyEditTest : public StudyEditTest {
protected:
    // Adds three datasets to the clearance study, one for each file version the editor has to
    // respect: SCINT380, SCINT299 and SCINT403. They share their patient and study data but differ
    // in type, fill bytes and header fields, so a write that goes to the wrong file or block shows
    // up.
    void SetUp() override {
        StudyEditTest::SetUp();
        study = CreateClearanceStudy();
        DatasetBlocks oem;
        oem.patient.patientname = QStringLiteral("Doe Jane");
        oem.patient.version = QStringLiteral("SCINT380");  // names in code page 850
        oem.study.studyname = QStringLiteral("Cr-51 EDTA clearance");
        // Differs from the 33 seconds in the study header, so the tests can see that an update
        // keeps each file's own seconds.
        oem.study.studysecond = 12;
        oem.header.nframes = 4;
        oldOem = AddDataset(study, QStringLiteral("Sample 1"), 0, oem, QByteArray(100, '\x11'));
        DatasetBlocks old = oem;
        old.patient.version = QStringLiteral("SCINT299");
        old.header.pixelwidth = 2.0f;
        older = AddDataset(study, QStringLiteral("Sample 2"), 12, old, QByteArray(100, '\x22'));
        DatasetBlocks now = oem;
        now.patient.version = QStringLiteral("SCINT403");
        now.header.hdr2offset = 777;
        recent = AddDataset(study, QStringLiteral("Sample 3"), 1, now, QByteArray(100, '\x33'));
    }
    QString study, oldOem, older, recent;
};

TEST_F(PatientStudyEditTest, FormShowsTheRowAndTheHeaderAccessionNumber) {
    // 5 is neither of the values the dialog writes, 0 for Ok and -1 for Cancel, so it shows
    // whether the dialog wrote a result at all.
    int result = 5;
    TEditPatientStudyInfoDlg dlg(nullptr, study, &result);
    dlg.FormShow();
    EXPECT_EQ(dlg.EditPatientStudyInfoPatientNameEdit->text(), QStringLiteral("Doe Jane"));
    EXPECT_EQ(dlg.EditPatientStudyInfoPatientIDEdit->text(), QStringLiteral("P77"));
    EXPECT_EQ(dlg.EditPatientStudyInfoStudyNameEdit->text(), QStringLiteral("Cr-51 EDTA clearance"));
    EXPECT_EQ(dlg.EditPatientStudyInfoStudyDateEdit->date(), QDate(2024, 5, 6));
    EXPECT_EQ(dlg.TimeEdit1->time(), QTime(14, 7));
    EXPECT_EQ(dlg.EditPatientStudyInfoSexCombo->currentIndex(), 0);
    EXPECT_EQ(dlg.EditPatientStudyInfoAccNbrEdit->text(), QStringLiteral("ACC42"));
    EXPECT_FALSE(dlg.EditPatientStudyInfoUpdateHeadersCheck->isChecked());
    // No birthday in the row: the date edit holds none, and none comes back.
    EXPECT_FALSE(dlg.Values().birthday.isValid());
    dlg.Cancel();
    EXPECT_EQ(result, -1);
}

TEST_F(PatientStudyEditTest, AccessionNumberOnlyFromFilesOfVersion300On) {
    // Both files are given the same number. It must come back empty for SCINT299 and as OLD1 for
    // SCINT300, so the limit lies exactly between the two.
    for (const auto& [version, shown] : {std::pair{"SCINT299", ""}, std::pair{"SCINT300", "OLD1"}}) {
        SCOPED_TRACE(version);
        const QString id = AddStudy(QStringLiteral("Q") + QLatin1String(version), QStringLiteral("X"), QStringLiteral("Bone"));
        DatasetBlocks b;
        b.patient.version = QLatin1String(version);
        b.study.accessionnumber = QStringLiteral("OLD1");
        AddDataset(id, kStudyHeaderName, 14, b);
        EXPECT_EQ(StudyHeaderAccessionNumber(backend, id), QLatin1String(shown));
    }
    const QString none = AddStudy(QStringLiteral("Q3"), QStringLiteral("X"), QStringLiteral("Bone"));
    EXPECT_TRUE(StudyHeaderAccessionNumber(backend, none).isEmpty());
}

TEST_F(PatientStudyEditTest, WithoutUpdateOnlyTheRowChanges) {
    // Whole files are kept, the study header under the key hdr, because without the update box a
    // file has to stay the same byte for byte and not just in the edited fields.
    QMap<QString, QByteArray> files;
    for (const QString& id : {oldOem, older, recent}) files[id] = FileBytes(PathOf(id));
    files[QStringLiteral("hdr")] = FileBytes(HeaderPath(study));

    int result = 5;
    TEditPatientStudyInfoDlg dlg(nullptr, study, &result);
    dlg.FormShow();
    dlg.EditPatientStudyInfoPatientNameEdit->setText(QStringLiteral("Roe Jane"));
    dlg.EditPatientStudyInfoAccNbrEdit->setText(QStringLiteral("LOST1"));
    dlg.Ok();
    EXPECT_EQ(result, 0);
    Study st(backend);
    ASSERT_EQ(st.GetStudy(study), 1);
    EXPECT_EQ(st.PatientName, QStringLiteral("Roe Jane"));
    EXPECT_EQ(st.StudyID, study);
    for (const QString& id : {oldOem, older, recent}) EXPECT_EQ(FileBytes(PathOf(id)), files[id]);
    EXPECT_EQ(FileBytes(HeaderPath(study)), files[QStringLiteral("hdr")]);
}

TEST_F(PatientStudyEditTest, UpdateRewritesEveryFileInItsOwnVersion) {
    QMap<QString, QByteArray> before;
    for (const QString& id : {oldOem, older, recent}) before[id] = FileBytes(PathOf(id));
    // A dataset whose file went missing and one whose file is cut short are skipped and
    // named; the others are still rewritten.
    const QString gone = AddDataset(study, QStringLiteral("Gone"), 0, DatasetBlocks{});
    // Two ways for a file to fail: this one is gone while its catalogue row remains. The other
    // keeps 40 bytes and so ends before the version text at offset 48, which leaves its version
    // unknown.
    QFile::remove(PathOf(gone));
    const QString cut = AddDataset(study, QStringLiteral("Cut"), 0, DatasetBlocks{});
    QFile::resize(PathOf(cut), 40);

    // The ö is byte 0x94 in code page 850 and 0xF6 in 1252, so the file's bytes reveal which one
    // was used.
    const QString name = QStringLiteral("Jöns Doe");
    int result = 5;
    TEditPatientStudyInfoDlg dlg(nullptr, study, &result);
    dlg.FormShow();
    dlg.EditPatientStudyInfoPatientNameEdit->setText(name);
    dlg.EditPatientStudyInfoPatientIDEdit->setText(QStringLiteral("P78"));
    dlg.EditPatientStudyInfoSexCombo->setCurrentIndex(2);
    dlg.EditPatientStudyInfoStudyNameEdit->setText(QStringLiteral("Cr-51 EDTA one-sample clearance"));
    dlg.EditPatientStudyInfoStudyDateEdit->setDate(QDate(2024, 5, 7));
    dlg.TimeEdit1->setTime(QTime(9, 41));
    dlg.EditPatientStudyInfoAccNbrEdit->setText(QStringLiteral("NEW7"));
    dlg.EditPatientStudyInfoUpdateHeadersCheck->setChecked(true);
    dlg.Ok();
    // Ok still reports 0, because the row was saved; that some files were left out is told by the
    // message alone.
    EXPECT_EQ(result, 0);
    // Success is not claimed: the two files that keep the old data are named.
    ASSERT_EQ(messages.Messages().size(), 1);
    const QString told = messages.Messages().first();
    EXPECT_TRUE(told.contains(QStringLiteral("Gone"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("Cut"))) << told.toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("Sample"))) << told.toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("All file headers"))) << told.toStdString();

    Study st(backend);
    // The old ID still finds the row, although it was made from date, time, patient ID and study
    // name and all four have changed. It is fixed at creation and not worked out again.
    ASSERT_EQ(st.GetStudy(study), 1);
    EXPECT_EQ(st.PatientName, name);
    EXPECT_EQ(st.PatientID, QStringLiteral("P78"));
    EXPECT_EQ(st.Sex, QChar(u'M'));
    EXPECT_EQ(st.Date, QDate(2024, 5, 7));
    EXPECT_EQ(st.TimeText, QStringLiteral("09:41"));
    EXPECT_FALSE(st.Birthday.isValid());  // still no birthday, not an invented one

    // The record and its registers; height, weight and the rest stay.
    studyinfodata info;
    ASSERT_TRUE(ReadStudyData(DefaultStudyHeaderContext(backend), study, &info));
    EXPECT_EQ(info.patientname, name);
    EXPECT_EQ(info.patientid, QStringLiteral("P78"));
    EXPECT_EQ(info.studydate, QStringLiteral("2024/05/07"));
    EXPECT_EQ(info.studytime, QStringLiteral("09:41"));
    EXPECT_EQ(info.accessionnumber, QStringLiteral("NEW7"));
    EXPECT_TRUE(info.birthdate.isEmpty());
    EXPECT_EQ(info.patientheight, 172);
    ScratchpadRegisters regs(study, HeaderPath(study));
    EXPECT_EQ(regs.Register(1), name);
    EXPECT_EQ(regs.Register(15), QStringLiteral("NEW7"));
    EXPECT_EQ(regs.Register(kCreatinineRegister), QStringLiteral("85"));

    const QByteArray oem = Encoded(name, "cp850");
    const QByteArray ansi = Encoded(name, "cp1252");
    // These two checks guard the test itself: one byte per character in code page 850, and two
    // encodings that really differ. If they were equal, a wrong code page would go unnoticed.
    ASSERT_EQ(oem.size(), name.size());
    ASSERT_NE(oem, ansi);
    const struct {
        QString id;
        const char* version;
        QByteArray nameBytes;
    } files[] = {{oldOem, "SCINT380", oem}, {older, "SCINT299", oem}, {recent, "SCINT403", ansi}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.version);
        const QByteArray now = FileBytes(PathOf(f.id));
        const QByteArray was = before[f.id];
        // Version text, header and data stay byte for byte.
        EXPECT_EQ(now.mid(48, 12), was.mid(48, 12));
        // From HDROFFSET to the end nothing may change: this covers the header fields that SetUp
        // made different and the fill bytes of the data.
        EXPECT_EQ(now.mid(HDROFFSET), was.mid(HDROFFSET));
        // The name starts at offset 0 and ends with a zero byte; left() takes one byte more than
        // the name so that a missing end would show.
        EXPECT_EQ(now.left(f.nameBytes.size() + 1), f.nameBytes + '\0');
        const DatasetBlocks b = ReadFileBlocks(PathOf(f.id));
        EXPECT_EQ(b.patient.version, QLatin1String(f.version));
        EXPECT_EQ(b.patient.patientname, name);
        EXPECT_EQ(b.patient.patientid, QStringLiteral("P78"));
        EXPECT_EQ(b.patient.sex, QChar(u'M'));
        EXPECT_EQ(b.patient.birthyear, 0);
        // The new name has 31 characters, so it ends in the middle of "clearance". A shortened
        // name does not count as a failed file.
        EXPECT_EQ(b.study.studyname, QStringLiteral("Cr-51 EDTA one-sample clea"));  // 26 characters kept
        EXPECT_EQ(b.study.studyday, 7);
        EXPECT_EQ(b.study.studyhour, 9);
        EXPECT_EQ(b.study.studyminute, 41);
        EXPECT_EQ(b.study.studysecond, 12);  // seconds are not edited
    }
    const DatasetBlocks hdr = ReadFileBlocks(HeaderPath(study));
    EXPECT_EQ(hdr.patient.patientname, name);
    EXPECT_EQ(hdr.study.accessionnumber, QStringLiteral("NEW7"));
    EXPECT_EQ(hdr.study.studysecond, 33);
    // Asked after files of three versions were rewritten: a file's version text must not stay in
    // force once the update is over.
    EXPECT_EQ(FiletypeInfo(), QStringLiteral("SCINT403"));  // the program's version text is back
}

TEST_F(PatientStudyEditTest, UpdateThatRewroteEverythingSaysSo) {
    int result = 5;
    TEditPatientStudyInfoDlg dlg(nullptr, study, &result);
    dlg.FormShow();
    dlg.EditPatientStudyInfoPatientNameEdit->setText(QStringLiteral("Roe Jane"));
    dlg.EditPatientStudyInfoUpdateHeadersCheck->setChecked(true);
    dlg.Ok();
    EXPECT_EQ(result, 0);
    // The three samples and the study header could all be rewritten, and that is the condition for
    // this text. In the test before, the skipped files are named instead.
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("All file headers of the study were updated")});
    for (const QString& id : {oldOem, older, recent})
        EXPECT_EQ(ReadFileBlocks(PathOf(id)).patient.patientname, QStringLiteral("Roe Jane"));
}

// A study left without a date would vanish from every interval list: the editor refuses it
// with a message and stays open, and the row keeps its date.
TEST_F(PatientStudyEditTest, StudyDateThatIsNoDateIsRefusedAtEntry) {
    int result = 5;
    TEditPatientStudyInfoDlg dlg(nullptr, study, &result);
    dlg.show();
    QDateEdit* date = dlg.EditPatientStudyInfoStudyDateEdit;
    // A date edit can't be empty, so its minimum stands for no date, and Values() turns it into an
    // invalid QDate.
    date->setDate(date->minimumDate());  // the blank "no date"
    ASSERT_FALSE(dlg.Values().studyDate.isValid());
    // A valid change made together with the bad date. The row must keep the old name too: the
    // refusal covers the whole form, not just the date.
    dlg.EditPatientStudyInfoPatientNameEdit->setText(QStringLiteral("Roe Jane"));
    QTest::mouseClick(dlg.EditPatientStudyInfoOkButton, Qt::LeftButton);
    EXPECT_EQ(messages.Messages().size(), 1);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(result, 5);
    Study st(backend);
    ASSERT_EQ(st.GetStudy(study), 1);
    EXPECT_EQ(st.Date, QDate(2024, 5, 6));
    EXPECT_EQ(st.PatientName, QStringLiteral("Doe Jane"));
    EXPECT_EQ(StudyCount(backend), 1);
}

TEST_F(PatientStudyEditTest, ABirthdayIsWrittenToRowRecordAndBlocks) {
    PatientStudyData d;
    // Load, change and save without a dialog; fields not touched here go back as they were loaded.
    // The final true asks for the file headers to be rewritten too, as the update box does.
    ASSERT_TRUE(LoadPatientStudy(backend, study, &d));
    d.birthday = QDate(1950, 2, 3);
    d.sex = u'F';
    ASSERT_TRUE(SavePatientStudy(backend, study, d, true));
    Study st(backend);
    ASSERT_EQ(st.GetStudy(study), 1);
    EXPECT_EQ(st.Birthday, QDate(1950, 2, 3));
    const DatasetBlocks b = ReadFileBlocks(PathOf(recent));
    EXPECT_EQ(b.patient.birthyear, 1950);
    EXPECT_EQ(b.patient.birthmonth, 2);
    EXPECT_EQ(b.patient.birthday, 3);
    studyinfodata info;
    ASSERT_TRUE(ReadStudyData(DefaultStudyHeaderContext(backend), study, &info));
    EXPECT_EQ(info.birthdate, QStringLiteral("1950/02/03"));

    // The dialog shows it again.
    int result = 0;
    TEditPatientStudyInfoDlg dlg(nullptr, study, &result);
    dlg.FormShow();
    EXPECT_EQ(dlg.EditPatientStudyInfoPatientDOBEdit->date(), QDate(1950, 2, 3));
    EXPECT_EQ(dlg.EditPatientStudyInfoSexCombo->currentIndex(), 1);
}

// ---------------------------------------------------------------- study-header editor

TEST(StudyHeaderTextTest, DatesThatAreNoDatesShowFirstOfJanuary2000) {
    // The text is tried in the given format and then as year/month/day. Under format 10
    // "17/05/2023" fails both: it has slashes instead of dashes, and read year first its day would
    // be 2023. 2023/02/31 does not exist, and 1800 is refused although the calendar has it.
    const struct {
        int format;
        const char* text;
        QDate shown;
    } cases[] = {
        {1, "2023/05/17", QDate(2023, 5, 17)},
        {10, "17-05-2023", QDate(2023, 5, 17)},
        {10, "2023/05/17", QDate(2023, 5, 17)},  // read again as year/month/day
        {1, "", QDate(2000, 1, 1)},
        {1, "garbage", QDate(2000, 1, 1)},
        {1, "1800/01/01", QDate(2000, 1, 1)},
        {1, "2023/02/31", QDate(2000, 1, 1)},
        {10, "17/05/2023", QDate(2000, 1, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StudyHeaderDate(QLatin1String(c.text), c.format), c.shown);
    }
}

TEST(StudyHeaderTextTest, TimesOutOfRangeShowTen) {
    // Hour and minute are both checked: 25:00 fails on the hour, 12:61 on the minute, and either
    // replaces the whole time with 10:00 instead of cutting it to the limit. Single digits are
    // padded, so 8:5 becomes 08:05.
    const std::pair<const char*, const char*> cases[] = {
        {"", "10:00"}, {"8:5", "08:05"}, {"23:59", "23:59"}, {"25:00", "10:00"}, {"12:61", "10:00"}, {"xx", "10:00"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(StudyHeaderTimeText(QLatin1String(text)), QLatin1String(shown)) << text;
}

TEST_F(StudyEditTest, StudyHeaderEditorWritesRecordAndRegisters) {
    const QString id = CreateClearanceStudy();
    TEditStudyHeaderDlg dlg(nullptr, id);
    ASSERT_TRUE(dlg.Loaded());
    dlg.FormShow();
    EXPECT_EQ(dlg.EditStudyHeaderPatientNameEdit->text(), QStringLiteral("Doe Jane"));
    EXPECT_EQ(dlg.EditStudyHeaderStudyDateEdit->date(), QDate(2024, 5, 6));
    EXPECT_EQ(dlg.EditStudyHeaderStudyTimeEdit->text(), QStringLiteral("14:07"));  // as the catalogue lists it
    EXPECT_EQ(dlg.EditStudyHeaderHeightEdit->text(), QStringLiteral("172"));
    dlg.EditStudyHeaderIsotopeEdit->setText(QStringLiteral("Cr-51"));
    // This is no number, so the height becomes 0 in the record and "0" in register 4 in place of
    // 172; Ok is not refused for it.
    dlg.EditStudyHeaderHeightEdit->setText(QStringLiteral("tall"));
    dlg.EditStudyHeaderStudyDateEdit->setDate(QDate(2024, 5, 8));
    dlg.EditStudyHeaderCommentsEdit->setText(QStringLiteral("fasting"));
    dlg.Ok();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    studyinfodata info;
    ASSERT_TRUE(ReadStudyData(DefaultStudyHeaderContext(backend), id, &info));
    EXPECT_EQ(info.isotope, QStringLiteral("Cr-51"));
    EXPECT_EQ(info.patientheight, 0);
    EXPECT_EQ(info.studydate, QStringLiteral("2024/05/08"));
    EXPECT_EQ(info.studytime, QStringLiteral("14:07"));
    EXPECT_EQ(info.comment, QStringLiteral("fasting"));
    // Saving writes the registers along with the record. Creatinine was not edited, so its
    // register must keep the 85 from creation.
    ScratchpadRegisters regs(id, HeaderPath(id));
    EXPECT_EQ(regs.Register(9), QStringLiteral("Cr-51"));
    EXPECT_EQ(regs.Register(4), QStringLiteral("0"));
    EXPECT_EQ(regs.Register(kCreatinineRegister), QStringLiteral("85"));
}

TEST_F(StudyEditTest, StudyHeaderEditorIgnoresCancelWhileAProtocolRuns) {
    const QString id = CreateClearanceStudy();
    // Pass 0 sets protcreat and pass 1 sets protocol. The reset before it leaves a single flag on,
    // so each has to block Cancel by itself.
    for (int which = 0; which < 2; ++which) {
        ResetProtocolState();
        (which == 0 ? protocolstate().protcreat : protocolstate().protocol) = 1;
        TEditStudyHeaderDlg dlg(nullptr, id);
        dlg.show();
        dlg.Cancel();
        EXPECT_TRUE(dlg.isVisible());
        dlg.reject();  // Esc
        EXPECT_TRUE(dlg.isVisible());
        // The same dialog closes once the flags are off, so they are read at the moment of Cancel
        // and not remembered from when it opened.
        ResetProtocolState();
        dlg.Cancel();
        EXPECT_FALSE(dlg.isVisible());
    }
}
