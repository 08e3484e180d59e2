// Dataset information (the header as key=value text through the scratch file in the work
// directory, written back into the file's header) and dataset renaming.
#include "adm_fixture.h"
#include "admin/datasetinfodlg.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <functional>

using namespace scint;
using namespace scint::admtest;

namespace {

// Several values have more decimals than the dialog's text shows, such as 123.4, 20.6 and 1.234,
// so a round trip through the text visibly rounds them. The others must come back exactly.
// Changing a value here also changes the literal lines and the expected header in the first test.
NMdataset_entry SampleHeader() {
    NMdataset_entry h;
    h.name = QStringLiteral("Renogram");
    h.type = 1;
    h.imagewidth = 128;
    h.imageheight = 64;
    h.imagedepth = 2;
    h.windowwidth = 123.4f;
    h.shorttext = QStringLiteral("short");
    h.minpixelcount = -3;
    h.maxpixelcount = 900;
    h.nframes = 60;
    h.termtime = 20.6f;
    h.termcode = 7;
    h.termamountact = 0.4f;
    h.longtext = QStringLiteral("a long text");
    h.extofrot = 360;
    h.startangle = -90;
    h.dirofrot = 1;
    h.position = {1.234f, -5.5f, 100.0f};
    h.heartaxes = 3;
    h.imphasedur = {1.0f, 2.5f, 0.1234f};
    h.tableheight = 12.344f;
    // This has the top bit set and does not fit a signed 32-bit integer. The saved header must
    // still hold it unchanged.
    h.auxvalue = 0xDEADBEEFu;
    h.nframephase = {30, 30, 0};
    h.nphase = 2;
    h.rangestart = 1.5f;
    h.rangeend = 2.5f;
    h.minvalue = -1.0f;
    h.maxvalue = 1000.0f;
    h.npixelsroi = 100000;
    h.ncontourpoints = 5;
    h.profiledir = 1;
    h.pixelwidth = 3.456f;
    h.pixelheight = 3.451f;
    h.pixeldepth = 0.0f;
    h.heartrate = 72;
    h.modality = QStringLiteral("NM");
    h.time = {8, 5, 9};
    h.hdr2offset = 1234;
    h.systemname = QStringLiteral("camera 1");
    return h;
}

// The version string decides which header layout the file has: SCINT390 is read back as file
// version 390. Patient name, patient id and study name match the study that DatasetInfoTest::SetUp
// adds.
DatasetBlocks SampleBlocks(const QString& version = QStringLiteral("SCINT403")) {
    DatasetBlocks b;
    b.patient.patientname = QStringLiteral("Doe John");
    b.patient.patientid = QStringLiteral("P1");
    b.patient.version = version;
    b.study.studyname = QStringLiteral("Renography");
    b.header = SampleHeader();
    return b;
}

// Replaces the value of key (or removes its line when value is null) in the memo's lines.
QString EditLine(const QString& text, const QString& key, const QString& value) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        // The '=' is part of the comparison, so a key cannot match a longer key that merely begins
        // with it. If no line matches, the text comes back unchanged.
        if (!lines[i].startsWith(key + QLatin1Char('='))) continue;
        // Null and empty differ here: a null value removes the line, while an empty but non-null
        // one would leave "key=" standing.
        if (value.isNull())
            lines.removeAt(i);
        else
            lines[i] = key + QLatin1Char('=') + value;
        // Only the first matching line is changed. Stopping here also means the loop never goes on
        // with an index that removeAt has shifted.
        break;
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

class DatasetInfoTest : public AdminTest {
protected:
    void SetUp() override {
        AdminTest::SetUp();
        study = AddStudy(QStringLiteral("P1"), QStringLiteral("Doe John"), QStringLiteral("Renography"));
    }
    // Id of the study that the tests put their datasets in. EditDatasetTest also makes it the
    // current study.
    QString study;
};

TEST_F(DatasetInfoTest, SavingWithoutEditsRewritesTheShownValuesAndNothingElse) {
    const QString id = AddDataset(study, QStringLiteral("Renogram"), 1, SampleBlocks());
    const QString path = PathOf(id);
    // Taken before the dialog opens the file, so the comparison at the end covers everything the
    // dialog does to it.
    const QByteArray before = FileBytes(path);

    TShowDatasetInfoDlg dlg(nullptr, path);
    ASSERT_TRUE(dlg.IsReadable());
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Show dataset info"));
    dlg.FormShow();
    const QStringList lines = dlg.ShowDatasetInfoMemo->toPlainText().split(QLatin1Char('\n'));
    // One section line and 31 further lines. The checks below pick lines by index, so a key added
    // or moved in the text shifts them; asserting the count first also keeps those indices in
    // range.
    ASSERT_EQ(lines.size(), 32);
    EXPECT_EQ(lines[0], QStringLiteral("[Dataset]"));
    EXPECT_EQ(lines[1], QStringLiteral("name=Renogram"));
    EXPECT_EQ(lines[6], QStringLiteral("windowwidth=123"));
    EXPECT_EQ(lines[10], QStringLiteral("termtime=21"));
    // These durations are written with three decimals, so 0.1234 becomes 0.123, whereas position
    // gets two and termtime none.
    EXPECT_EQ(lines[17], QStringLiteral("imphasedur[2]=0.123"));
    EXPECT_EQ(lines[28], QStringLiteral("time=08:05:09"));
    // The three coordinates share one line, separated by single backslashes, which are doubled
    // here only as C++ escapes.
    EXPECT_EQ(lines[29], QStringLiteral("position=1.23\\-5.50\\100.00"));
    EXPECT_EQ(lines[31], QStringLiteral("hdr2offset=1234"));

    ASSERT_TRUE(dlg.Save());

    // The text went through the scratch file in the work directory.
    const QByteArray scratch = FileBytes(QDir(settings().WorkDir).filePath(QStringLiteral("datasetinfo.ini")));
    // The scratch file starts with the UTF-8 byte order mark, directly followed by the section
    // line. The last hex escape ends correctly because '[' is not a hex digit.
    EXPECT_TRUE(scratch.startsWith("\xEF\xBB\xBF[Dataset]\n"));
    EXPECT_TRUE(scratch.contains("\ntermtime=21\n"));

    // Only the fields that lose decimals in the text are adjusted. Every other field is compared
    // with its original value, so a key that is dropped or misread on the way back makes the
    // comparison fail.
    NMdataset_entry expected = SampleHeader();
    expected.windowwidth = 123.0f;      // "%.0f"
    expected.termtime = 21.0f;          // "%.0f", read back as a whole number
    expected.termamountact = 0.0f;      // "%.0f" of 0.4
    expected.imphasedur = {1.0f, 2.5f, 0.123f};
    expected.position = {1.23f, -5.5f, 100.0f};
    expected.tableheight = 12.34f;
    expected.pixelwidth = 3.46f;
    expected.pixelheight = 3.45f;
    const DatasetBlocks after = ReadFileBlocks(path);
    EXPECT_EQ(after.header, expected);
    // Patient block, study block and data are untouched.
    const QByteArray now = FileBytes(path);
    // The header lies between these two ranges. It is compared by its fields above, as its bytes
    // do change with the rounding.
    EXPECT_EQ(now.left(HDROFFSET), before.left(HDROFFSET));
    EXPECT_EQ(now.mid(DATAOFFSET), before.mid(DATAOFFSET));
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(u'\n').toStdString();
}

TEST_F(DatasetInfoTest, EditedValuesAndMissingKeysFollowTheirRules) {
    struct Case {
        const char* what;
        QString key;
        QString value;  // null: the line is deleted
        std::function<void(NMdataset_entry&)> expect;  // changes to the saved sample header
    };
    // A default-constructed QString is null, which makes EditLine delete the line instead of
    // emptying its value.
    const QString none;
    // A deleted key takes a fixed default, not the file's old value: imagewidth goes from 128 to
    // 256. An unreadable time differs, keeping whatever was not scanned, so "7:5" gives 7:05:09
    // with the old seconds. Integers too large for their field wrap: 70000 becomes 4464 in 16 bits
    // and 300 becomes 44 in a byte. A termtime with decimals falls back to 100 and is not rounded.
    // Names end after 15 characters.
    const std::vector<Case> cases = {
        {"deleted imagewidth", QStringLiteral("imagewidth"), none, [](auto& h) { h.imagewidth = 256; }},
        {"deleted nframes", QStringLiteral("nframes"), none, [](auto& h) { h.nframes = 1; }},
        {"deleted name", QStringLiteral("name"), none, [](auto& h) { h.name = QStringLiteral("image1"); }},
        {"deleted modality", QStringLiteral("modality"), none, [](auto& h) { h.modality = QStringLiteral("NM"); }},
        {"deleted maxpixelcount", QStringLiteral("maxpixelcount"), none, [](auto& h) { h.maxpixelcount = 100; }},
        {"deleted nframephase[0]", QStringLiteral("nframephase[0]"), none, [](auto& h) { h.nframephase[0] = 1; }},
        {"deleted time", QStringLiteral("time"), none, [](auto& h) { h.time = {10, 0, 0}; }},
        {"deleted position", QStringLiteral("position"), none, [](auto& h) { h.position = {0, 0, 0}; }},
        {"termtime with decimals", QStringLiteral("termtime"), QStringLiteral("12.5"), [](auto& h) { h.termtime = 100; }},
        {"imagewidth beyond 16 bits", QStringLiteral("imagewidth"), QStringLiteral("70000"),
         [](auto& h) { h.imagewidth = int16_t(70000 & 0xFFFF); }},
        {"type beyond a byte", QStringLiteral("type"), QStringLiteral("300"), [](auto& h) { h.type = 44; }},
        {"npixelsroi keeps 32 bits", QStringLiteral("npixelsroi"), QStringLiteral("70000"),
         [](auto& h) { h.npixelsroi = 70000; }},
        {"windowwidth no number", QStringLiteral("windowwidth"), QStringLiteral("abc"), [](auto& h) { h.windowwidth = 0; }},
        {"windowwidth beyond a float", QStringLiteral("windowwidth"), QStringLiteral("1e999"),
         [](auto& h) { h.windowwidth = 0; }},
        {"pixelwidth leading number", QStringLiteral("pixelwidth"), QStringLiteral("2.5mm"),
         [](auto& h) { h.pixelwidth = 2.5f; }},
        {"time partly scanned", QStringLiteral("time"), QStringLiteral("7:5"), [](auto& h) { h.time = {7, 5, 9}; }},
        {"time not scanned", QStringLiteral("time"), QStringLiteral("noon"), [](auto& h) { h.time = {8, 5, 9}; }},
        {"position with two parts", QStringLiteral("position"), QStringLiteral("1.5\\2"),
         [](auto& h) { h.position = {1.5f, 2.0f, 0.0f}; }},
        {"hdr2offset is not read back", QStringLiteral("hdr2offset"), QStringLiteral("99"), [](auto&) {}},
        {"name with 8-bit letters", QStringLiteral("name"), QStringLiteral("\u00C3\u00A9lan \u00D6"),
         [](auto& h) { h.name = QStringLiteral("\u00C3\u00A9lan \u00D6"); }},
        {"longer name is cut", QStringLiteral("name"), QStringLiteral("A very long dataset name"),
         [](auto& h) { h.name = QStringLiteral("A very long dat"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case works on its own file, so no edit carries over into the next. The titles stay
        // distinct when cut to 15 characters, the length at which the last case shows names being
        // cut; a new case should keep that so.
        const QString id = AddDataset(study, QString::fromLatin1(c.what).left(15), 1, SampleBlocks());
        const QString path = PathOf(id);
        TShowDatasetInfoDlg dlg(nullptr, path);
        dlg.FormShow();
        // Start from the values the unchanged text gives.
        ASSERT_TRUE(dlg.Save());
        NMdataset_entry expected = ReadFileBlocks(path).header;
        // The header read after the first save already contains the rounding, for example termtime
        // 21 instead of 20.6, so expect has to change only the edited field. Comparing whole
        // headers then also shows that no other field moved with it.
        c.expect(expected);
        dlg.ShowDatasetInfoMemo->setPlainText(EditLine(dlg.ShowDatasetInfoMemo->toPlainText(), c.key, c.value));
        ASSERT_TRUE(dlg.Save());
        EXPECT_EQ(ReadFileBlocks(path).header, expected);
    }
}

TEST_F(DatasetInfoTest, SaveChangesTheFileNotTheCatalogue) {
    const QString id = AddDataset(study, QStringLiteral("Renogram"), 1, SampleBlocks());
    TShowDatasetInfoDlg dlg(nullptr, PathOf(id));
    dlg.FormShow();
    dlg.ShowDatasetInfoMemo->setPlainText(
        EditLine(dlg.ShowDatasetInfoMemo->toPlainText(), QStringLiteral("name"), QStringLiteral("Other")));
    ASSERT_TRUE(dlg.Save());
    EXPECT_EQ(ReadFileBlocks(PathOf(id)).header.name, QStringLiteral("Other"));
    // The catalogue holds its own copy of the name, and Save leaves that alone. Changing both
    // copies together is the work of the rename dialog tested below.
    Dataset ds(backend);
    EXPECT_EQ(ds.GetDatasetname(id), QStringLiteral("Renogram"));
}

TEST_F(DatasetInfoTest, AnOlderFileKeepsItsLayout) {
    // Version 390 headers have no hdr2offset: the header must be written in that layout, or
    // the system name would move and the file would no longer read as what it says it is.
    const QString id = AddDataset(study, QStringLiteral("Old"), 0, SampleBlocks(QStringLiteral("SCINT390")));
    const QString path = PathOf(id);
    const QByteArray before = FileBytes(path);
    TShowDatasetInfoDlg dlg(nullptr, path);
    dlg.FormShow();
    dlg.ShowDatasetInfoMemo->setPlainText(
        EditLine(dlg.ShowDatasetInfoMemo->toPlainText(), QStringLiteral("nframes"), QStringLiteral("12")));
    ASSERT_TRUE(dlg.Save());
    const QByteArray after = FileBytes(path);
    EXPECT_EQ(after.left(HDROFFSET), before.left(HDROFFSET));
    const DatasetBlocks b = ReadFileBlocks(path);
    // The version comes from the patient block, which the save has not touched, so a header
    // written in a newer layout would be read with the wrong offsets.
    EXPECT_EQ(b.fileVer, 390);
    EXPECT_EQ(b.header.nframes, 12);
    EXPECT_EQ(b.header.systemname, QStringLiteral("camera 1"));
    // Reading the fields back does not show every byte of the block. Writing the same header again
    // in layout 390 and comparing the whole block does, including whatever fills the space after
    // the last field.
    ByteWriter w;
    SerializeHeader(w, b.header, 390);
    EXPECT_EQ(after.mid(HDROFFSET, kHeaderBlockSize), w.data());
}

TEST_F(DatasetInfoTest, AMissingFileIsReportedAndNeverCreated) {
    const QString path = QDir(settings().DataDir).filePath(QStringLiteral("nothere.sta"));
    TShowDatasetInfoDlg dlg(nullptr, path);
    EXPECT_FALSE(dlg.IsReadable());
    // The message comes from the constructor, before FormShow is called.
    EXPECT_EQ(messages.Messages().size(), 1);
    dlg.FormShow();
    EXPECT_TRUE(dlg.ShowDatasetInfoMemo->toPlainText().isEmpty());
    // Save has to fail by itself here: the test calls it although IsReadable has already returned
    // false.
    EXPECT_FALSE(dlg.Save());
    EXPECT_FALSE(QFile::exists(path));
}

// ---------------------------------------------------------------- renaming

class EditDatasetTest : public DatasetInfoTest {
protected:
    void SetUp() override {
        DatasetInfoTest::SetUp();
        // The rename dialog is given no study in its constructor. It lists the datasets of the
        // current study, so this must be set before FormShow.
        current().CurStudyID = study;
        first = AddDataset(study, QStringLiteral("Renogram"), 1, SampleBlocks());
        second = AddDataset(study, QStringLiteral("Kidneys"), 10, SampleBlocks());
    }
    // Relies on DatasetIds being in the same order as the rows of the list. Gives -1 when the
    // dataset is not listed.
    int RowOf(TEditDatasetDlg& dlg, const QString& id) { return int(dlg.DatasetIds().indexOf(id)); }
    QString first, second;
};

TEST_F(EditDatasetTest, RenameChangesCatalogueAndHeaderButNotIdOrFile) {
    TEditDatasetDlg dlg(nullptr);
    dlg.FormShow();
    ASSERT_EQ(dlg.EditDatasetList->rowCount(), 2);
    const int row = RowOf(dlg, first);
    ASSERT_GE(row, 0);
    EXPECT_EQ(dlg.EditDatasetList->item(row, 0)->text(), QStringLiteral("Renogram"));
    EXPECT_EQ(dlg.EditDatasetList->item(row, 1)->text(), QStringLiteral("Dynamic"));
    const QString pathBefore = PathOf(first);

    dlg.EditDatasetList->selectRow(row);
    dlg.EditDatasetNewDatasetEdit->setText(QStringLiteral("Renogram 2"));
    dlg.Ok();
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(u'\n').toStdString();

    Dataset ds(backend);
    EXPECT_EQ(ds.GetDatasetname(first), QStringLiteral("Renogram 2"));
    // The file is found through the same path as before: only the name inside its header and the
    // name in the catalogue have changed.
    EXPECT_EQ(PathOf(first), pathBefore);
    EXPECT_EQ(ReadFileBlocks(pathBefore).header.name, QStringLiteral("Renogram 2"));
    // The list shows the new name; the edit keeps its text.
    const int again = RowOf(dlg, first);
    // The row is looked up again by id, since a position from before the rename need not hold once
    // the list has been filled again.
    EXPECT_EQ(dlg.EditDatasetList->item(again, 0)->text(), QStringLiteral("Renogram 2"));
    EXPECT_EQ(dlg.EditDatasetNewDatasetEdit->text(), QStringLiteral("Renogram 2"));
}

// Each half leaves out one of the two inputs while the other is present, so both conditions are
// tested separately. Both are passed over silently, without a message.
TEST_F(EditDatasetTest, NothingHappensWithoutSelectionOrName) {
    TEditDatasetDlg dlg(nullptr);
    dlg.FormShow();
    dlg.EditDatasetNewDatasetEdit->setText(QStringLiteral("New"));
    dlg.Ok();  // no row selected
    dlg.EditDatasetList->selectRow(RowOf(dlg, first));
    dlg.EditDatasetNewDatasetEdit->clear();
    dlg.Ok();  // no name
    Dataset ds(backend);
    EXPECT_EQ(ds.GetDatasetname(first), QStringLiteral("Renogram"));
    EXPECT_TRUE(messages.Messages().isEmpty());
}

TEST_F(EditDatasetTest, ANameAnotherDatasetHasIsRefused) {
    TEditDatasetDlg dlg(nullptr);
    dlg.FormShow();
    dlg.EditDatasetList->selectRow(RowOf(dlg, first));
    dlg.EditDatasetNewDatasetEdit->setText(QStringLiteral("Kidneys"));
    dlg.Ok();
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Dataset name exist")});
    Dataset ds(backend);
    // The refusal must come before either copy is written, so the catalogue and the file's header
    // are both checked.
    EXPECT_EQ(ds.GetDatasetname(first), QStringLiteral("Renogram"));
    EXPECT_EQ(ReadFileBlocks(PathOf(first)).header.name, QStringLiteral("Renogram"));
}

// The study header is found by its name: renaming it is refused, whatever new name is typed.
TEST_F(EditDatasetTest, TheStudyHeaderKeepsItsName) {
    const QString header = AddDataset(study, kStudyHeaderName, 14, SampleBlocks());
    // The whole file is kept for comparison, so a refused rename that rewrote even one byte of it
    // would be noticed.
    const QByteArray before = FileBytes(PathOf(header));
    TEditDatasetDlg dlg(nullptr);
    dlg.FormShow();
    ASSERT_GE(RowOf(dlg, header), 0);
    for (const char* name : {"Header", "Study header 2"}) {
        SCOPED_TRACE(name);
        // Each round must produce exactly one message of its own. The row and the text are set
        // again too, so the second name does not depend on what the first attempt left in the
        // dialog.
        messages.Clear();
        dlg.EditDatasetList->selectRow(RowOf(dlg, header));
        dlg.EditDatasetNewDatasetEdit->setText(QLatin1String(name));
        dlg.Ok();
        EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("The study header cannot be renamed")});
    }
    Dataset ds(backend);
    EXPECT_EQ(ds.GetDatasetname(header), kStudyHeaderName);
    EXPECT_EQ(FileBytes(PathOf(header)), before);
    // Other datasets are renamed as before.
    EXPECT_EQ(RenameDataset(ds, study, second, QStringLiteral("Kidney ROI")), 0);
}

// The row is renamed only with its file's header: a file that cannot be rewritten leaves both
// as they were, so the list never names a dataset its header does not.
TEST_F(EditDatasetTest, AMissingFileIsReportedAndTheNameKept) {
    // Only the file goes; the catalogue row stays, so the dialog still lists the dataset and the
    // rename gets as far as rewriting the header.
    QFile::remove(PathOf(first));
    TEditDatasetDlg dlg(nullptr);
    dlg.FormShow();
    dlg.EditDatasetList->selectRow(RowOf(dlg, first));
    dlg.EditDatasetNewDatasetEdit->setText(QStringLiteral("Lost"));
    dlg.Ok();
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Unable to update database")});
    Dataset ds(backend);
    // This holds only if the header is written first or the catalogue change is undone on failure.
    // Updating the row and then ignoring a failed write would leave "Lost" here.
    EXPECT_EQ(ds.GetDatasetname(first), QStringLiteral("Renogram"));
}

TEST(DatasetRowTest, NameUpToTheTabAndFirstWordOfTheType) {
    QString name, type;
    // The name keeps its space because it runs up to the first tab. The type stops at its first
    // space, so "ROI dataset" gives "ROI", and the time after the second tab is dropped.
    SplitDatasetRow(QStringLiteral("Left kidney\tROI dataset\t10:00"), &name, &type);
    EXPECT_EQ(name, QStringLiteral("Left kidney"));
    EXPECT_EQ(type, QStringLiteral("ROI"));
    // Without a tab the whole row is the name. The variable type still holds "ROI" from the call
    // above, so the last check shows that it is actively cleared.
    SplitDatasetRow(QStringLiteral("plain"), &name, &type);
    EXPECT_EQ(name, QStringLiteral("plain"));
    EXPECT_TRUE(type.isEmpty());
}
