/*
 * Creates studies, edits their patient and study data, and edits the study-header record, with one
 * modal dialog for each task over functions that do the storage work. The creation dialog gathers
 * its fields into a NewStudyData and hands it to CreatePatientStudy, which makes the catalogue
 * entry first, then the header file, then a register inside that file. The edit dialog loads from
 * the catalogue plus the header file and saves in the same order: catalogue row first, file
 * headers afterwards and on request. The study-header dialog works on a studyinfodata through a
 * read and a write function, so it can also edit a record its caller owns. Dates pass between
 * widgets, catalogue and files as text in the configured date format, and some steps change the
 * current study or the active register table for a while.
 */
#include "admin/studyeditdlg.h"

#include "admin/adminlists.h"
#include "platform/dialogparts.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/dates.h"
#include "store/study.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace scint {

namespace {

// Clamps before narrowing, so a parsed 40000 gives 32767 and not a wrapped -25536.
int16_t ToShort(const QString& text) {
    const int v = CToInt(text);
    return int16_t(qBound(-32768, v, 32767));
}

// An invalid time gives "00:00": QTime reports -1 for its parts then, which must not reach the
// text.
QString HourMinuteText(const QTime& t) {
    return QString::asprintf("%02hd:%02hd", short(t.isValid() ? t.hour() : 0), short(t.isValid() ? t.minute() : 0));
}

// The way back from DateOfText: an invalid date becomes an empty text, which DateOfText turns into
// a null date again.
QString DateText(const QDate& d, int dateformat) {
    if (!d.isValid()) return QString();
    return WriteDate(dateformat, (unsigned short)d.year(), (unsigned short)d.month(), (unsigned short)d.day());
}

// A date the catalogue's date text gives, or a null date when it holds none.
QDate DateOfText(const QString& text, int dateformat) {
    unsigned short y = 0, m = 0, d = 0;
    // A blank text is sorted out before the parser sees it. A text that parses can still name no
    // real day, such as 31 February, so the result is checked once more as a QDate below.
    if (text.trimmed().isEmpty() || !ReadDate(dateformat, text, &y, &m, &d)) return QDate();
    const QDate date(y, m, d);
    return date.isValid() ? date : QDate();
}

// Date edits that can also hold "no date": the lowest date stands for it and shows blank.
const QDate kNoDate(1752, 9, 14);

// Date and time edits that Tab leaves for the next field, as every other field of a form;
// their parts (day, month, year; hour, minute) are reached with the arrow keys or the mouse.
template <class Edit>
class FieldEdit : public Edit {
public:
    using Edit::Edit;

protected:
    // QWidget's version is called by name to step over the one in the Qt date and time edits,
    // which would move to the next section of the same field first.
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

QTimeEdit* MakeTimeEdit(QWidget* parent, const char* name, const QString& format) {
    auto* e = new FieldEdit<QTimeEdit>(parent);
    e->setObjectName(QLatin1String(name));
    e->setDisplayFormat(format);
    return e;
}

// allowNone decides whether the edit has a special value text. SetEditDate and EditDate read that
// text as the mark of an edit that can hold "no date", so it must not be set on other edits.
QDateEdit* MakeDateEdit(QWidget* parent, const char* name, bool allowNone) {
    auto* e = new FieldEdit<QDateEdit>(parent);
    e->setObjectName(QLatin1String(name));
    e->setDisplayFormat(QtDateFormat(settings().dateformat));
    e->setCalendarPopup(true);
    if (allowNone) {
        // Qt shows the special text in place of the date whenever the date equals the minimum, so
        // both settings are needed together. The text is one blank because an empty one would
        // switch the feature off.
        e->setMinimumDate(kNoDate);
        e->setSpecialValueText(QStringLiteral(" "));
    }
    return e;
}

// An invalid date blanks an edit that allows it by moving it to its minimum. An edit without the
// special text is left as it stands.
void SetEditDate(QDateEdit* e, const QDate& d) {
    if (d.isValid())
        e->setDate(d);
    else if (!e->specialValueText().isEmpty())
        e->setDate(e->minimumDate());
}

// Reads back what SetEditDate wrote: the minimum date of an edit with the special text comes out
// as a null date. That one day can therefore not be entered as a real date in such an edit.
QDate EditDate(const QDateEdit* e) {
    if (!e->specialValueText().isEmpty() && e->date() == e->minimumDate()) return QDate();
    return e->date();
}

QLineEdit* MakeLineEdit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    return e;
}

// A field that takes only a number of up to `digits` whole digits (and `decimals` after a
// point). A refused key shows why in `hint`.
void MakeNumeric(QLineEdit* e, int digits, int decimals, const QString& what, QLabel* hint) {
    // With 5 digits and 2 decimals the pattern is \d{0,5}(\.\d{0,2})?, which takes 12345.67, .5
    // and an empty field but refuses 123456 and 1,5. Empty has to pass, or the user could not
    // clear the field; callers must expect an empty text.
    const QString pattern = decimals > 0 ? QStringLiteral("\\d{0,%1}(\\.\\d{0,%2})?").arg(digits).arg(decimals)
                                         : QStringLiteral("\\d{0,%1}").arg(digits);
    // The edit is the parent of the validator and deletes it; setValidator alone does not take
    // ownership.
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), e));
    const QString text = decimals > 0 ? QStringLiteral("%1: numbers only, with a point for decimals").arg(what)
                                      : QStringLiteral("%1: whole numbers only").arg(what);
    e->setToolTip(text);
    if (!hint) return;
    // The label is the context object of the connection, so the lambda, which holds a bare pointer
    // to it, is disconnected when the label is destroyed. The text is captured by value because it
    // outlives this call.
    QObject::connect(e, &QLineEdit::inputRejected, hint, [hint, text] { hint->setText(text); });
}

// Stores text in one register of the study, through a register table of its own that writes
// itself back into the study-header file when it goes.
bool StoreStudyRegister(Backend& backend, const QString& studyId, int n, const QString& text) {
    Dataset ds(backend);
    const QString path = ds.GetFilename(studyId, kStudyHeaderName, 0);
    // The register lives in the study-header file, so a study without that file has nowhere to
    // store it.
    if (path.isEmpty()) return false;
    ScratchpadRegisters* const previous = Scratchpad();
    bool written = false;
    {
        // PutSPRegister is called on the active table, so this table is made the active one for
        // that single call. The previous one is put back before regs is destroyed at the end of
        // the block; otherwise the active pointer would be left on a dead object.
        auto regs = std::make_unique<ScratchpadRegisters>(studyId, path);
        SetScratchpad(regs.get());
        Scratchpad()->PutSPRegister(n, text);
        SetScratchpad(previous);
        // Written back by an explicit call because the destructor could not report whether it
        // worked.
        written = regs->WriteBack();
    }
    return written;
}

// Shows the wait cursor for the life of the object, so every return path restores it. Qt keeps
// override cursors on a stack; a copy would pop it twice for one push, hence no copying.
struct WaitCursor {
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

// ---------------------------------------------------------------- study creation

bool CreatePatientStudy(Backend& backend, const NewStudyData& in, NewStudyResult* out) {
    NewStudyResult res;
    // The caller's result is reset before the first test, so a refused or failed creation does not
    // leave values of an earlier one in it.
    if (out) *out = res;
    // These three are the required fields, and TCreateStudyDlg::Ok tests the same ones before it
    // calls. Keep the two tests alike, as this one gives no message.
    if (in.patientName.isEmpty() || in.patientId.isEmpty() || in.studyName.isEmpty()) return false;
    const int fmt = settings().dateformat;

    Study study(backend);
    study.DateFormat = fmt;
    NMpatient_entry patient;
    NMstudy_entry block;
    NMdataset_entry header;
    studyinfodata record;

    // The same input goes to several records: study becomes the catalogue entry, patient and block
    // the first two blocks of the header file, and record the study-header record behind them. A
    // new field usually has to be set in more than one of them.
    study.StudyName = in.studyName;
    block.studyname = in.studyName;
    record.studyname = in.studyName;
    record.patientheight = ToShort(in.height);
    record.patientweight = ToShort(in.weight);
    study.PatientName = in.patientName;
    patient.patientname = in.patientName;
    study.PatientID = in.patientId;
    patient.patientid = in.patientId;
    block.accessionnumber = in.accessionNumber;
    record.accessionnumber = in.accessionNumber;

    // A missing time becomes midnight, and a missing date further down becomes today, so the study
    // is not created without either.
    const QTime t = in.time.isValid() ? in.time : QTime(0, 0);
    block.studyhour = int16_t(t.hour());
    block.studyminute = int16_t(t.minute());
    block.studysecond = int16_t(t.second());
    study.TimeText = HourMinuteText(t);

    const QDate d = in.date.isValid() ? in.date : QDate::currentDate();
    block.studyyear = int16_t(d.year());
    block.studymonth = int16_t(d.month());
    block.studyday = int16_t(d.day());
    study.DateText = DateText(d, fmt);
    // The input has no birthday and no sex, so the catalogue gets an empty date and a blank here.
    // They can be filled in later with the patient/study editor.
    study.BirthdayText.clear();
    study.Sex = u' ';

    // Has to come before the file work, since the ID it returns is the key the header dataset is
    // staged under. An empty ID ends the creation with no header file and the current study
    // unchanged.
    const QString studyId = study.CreateStudy();
    if (studyId.isEmpty()) return false;
    res.studyId = studyId;

    header.name = kStudyHeaderName;
    header.type = uint8_t(DatasetTypeCode::StudyHeader);
    Dataset ds(backend);
    StagedDataset file;
    // A negative result means no file could be staged. The header step is then skipped,
    // headerWritten keeps its initial value, and the creation still goes on.
    if (ds.StageDataset(studyId, kStudyHeaderName, DatasetTypeCode::StudyHeader, 0, &file) >= 0) {
        record.patientname = in.patientName;
        record.patientid = in.patientId;
        record.studydate = study.DateText;
        // The study header shows the time the catalogue lists.
        record.studytime = study.TimeText;
        // Isotope and dose are not asked for at creation. They are taken from the untouched block,
        // so record and block start out with the same values.
        record.isotope = block.isotope;
        record.dose = block.dose;
        const int fd = file.fd();
        // The order is the file layout: patient, study and dataset blocks follow one another from
        // the start, then the study-header record at DATAOFFSET, then the register area.
        // CommitDataset is last in the chain, so the first failed write keeps a half-written file
        // from being committed.
        const bool ok = file.file.seek(0) && WritePatientInfo(fd, &patient) && WriteStudyInfo(fd, &block) &&
                        WriteHeader(fd, &header) && file.file.seek(DATAOFFSET) && WriteStudyHeaderInfo(fd, &record) &&
                        InitScratchpad(fd, record) && ds.CommitDataset(&file);
        res.headerWritten = ok;
        if (!ok) ShowMessage(QStringLiteral("Unable to write the study header of study %1").arg(studyId));
    }

    // The new study is the current one even when its header already existed.
    current().CurStudyID = studyId;
    // Comes after the commit because StoreStudyRegister looks the header file up in the catalogue.
    // A failure shows only in registerStored; the function returns true as soon as the study
    // itself exists.
    res.registerStored = StoreStudyRegister(backend, studyId, kCreatinineRegister, in.creatinine);
    if (out) *out = res;
    return true;
}

// ---------------------------------------------------------------- patient and study data

QString StudyHeaderAccessionNumber(Backend& backend, const QString& studyId) {
    // Reads the accession number from the front blocks of the study-header file. Every failure on
    // the way (no file, not opened, not readable) gives an empty text, so callers cannot tell it
    // from a study that has no number.
    Dataset ds(backend);
    const QString path = ds.GetFilename(studyId, kStudyHeaderName, 0);
    if (path.isEmpty()) return QString();
    DatasetFile f = DatasetFile::Open(path, DatasetFile::ReadOnly);
    if (!f.isOpen() || !f.seek(0)) return QString();
    NMpatient_entry patient;
    // The patient block is read first: it stands in front of the study block and yields the
    // version that ReadStudyInfo needs to read the next one.
    const int ver = ReadPatientInfo(f.fd(), &patient);
    NMstudy_entry block;
    if (ver < 0 || !ReadStudyInfo(f.fd(), &block, ver)) return QString();
    // Below file version 300 the field is not used, even though the block itself was read.
    if (FileVersion(patient.version) < 300) return QString();
    // Cut to the length that the edit dialog also sets as the maximum for its accession field.
    return block.accessionnumber.left(NMstudy_entry::kAccessionnumber - 1);
}

// Fills a local copy and assigns it at the end, so *data is untouched when the study is not found.
// Everything comes from the catalogue except the accession number, which is read from the header
// file.
bool LoadPatientStudy(Backend& backend, const QString& studyId, PatientStudyData* data) {
    Study study(backend);
    const int fmt = settings().dateformat;
    study.DateFormat = fmt;
    if (study.GetStudy(studyId) != 1) return false;
    PatientStudyData d;
    d.patientName = study.PatientName;
    d.patientId = study.PatientID;
    d.studyName = study.StudyName;
    d.birthday = DateOfText(study.BirthdayText, fmt);
    d.studyDate = DateOfText(study.DateText, fmt);
    d.sex = study.Sex;
    // An unreadable time stays at 0:00, and values out of range are pulled in so that the QTime is
    // valid: "24:00" becomes 23:00 and "09:75" becomes 09:59.
    short hour = 0, minute = 0;
    const QByteArray time = study.TimeText.toLatin1();
    std::sscanf(time.constData(), "%02hd:%02hd", &hour, &minute);
    d.time = QTime(qBound(0, int(hour), 23), qBound(0, int(minute), 59));
    d.accessionNumber = StudyHeaderAccessionNumber(backend, studyId);
    *data = d;
    return true;
}

bool RewritePatientStudyBlocks(const QString& path, const PatientStudyData& data, int dateformat) {
    // In a copy that replaces the file whole: a kill leaves the old blocks or the new ones.
    return RewriteDatasetFile(path, [&](int fd) {
    // Both blocks are read before anything is changed, so fields that the editor does not offer,
    // such as isotope and dose, go back as they were.
    NMpatient_entry patient;
    const int ver = ReadPatientInfo(fd, &patient);
    NMstudy_entry block;
    if (ver < 0 || !ReadStudyInfo(fd, &block, ver)) return false;

    patient.patientname = data.patientName;
    patient.patientid = data.patientId;
    patient.sex = data.sex;
    block.studyname = data.studyName;
    block.accessionnumber = data.accessionNumber;
    // Only hour and minute are replaced. The seconds in the block keep their old value, since
    // HourMinuteText drops them.
    short hour = block.studyhour, minute = block.studyminute;
    const QByteArray time = HourMinuteText(data.time).toLatin1();
    std::sscanf(time.constData(), "%hd:%hd", &hour, &minute);
    block.studyhour = hour;
    block.studyminute = minute;
    // No birthday is written as no date (zeros), never as an invented one.
    unsigned short y = 0, m = 0, d = 0;
    ReadDate(dateformat, DateText(data.birthday, dateformat), &y, &m, &d);
    patient.birthyear = int16_t(y);
    patient.birthmonth = int16_t(m);
    patient.birthday = int16_t(d);
    // The three variables are used twice. Without this reset a study date that cannot be read
    // could take over the figures of the birthday.
    y = m = d = 0;
    ReadDate(dateformat, DateText(data.studyDate, dateformat), &y, &m, &d);
    block.studyyear = int16_t(y);
    block.studymonth = int16_t(m);
    block.studyday = int16_t(d);

    // The file keeps its own version text and layout; only the first two blocks are written,
    // so its header and data stay byte for byte.
    FiletypeInfoScope scope(patient.version);
    // The two reads moved the file position, so it goes back to the start before the blocks are
    // overwritten in place. The version read earlier is passed on to keep the study block in the
    // layout it had.
    return ::lseek(fd, 0, SEEK_SET) == 0 && WritePatientInfo(fd, &patient) && WriteStudyInfo(fd, &block, ver);
    });
}

namespace {

// Rewrites the shared fields of the study-header record. It reads the record first and changes
// only what PatientStudyData holds; isotope, dose, height, weight, department, initials and
// comment are carried over. If the read fails nothing is written, as a write would then replace
// those fields with defaults.
bool WriteStudyHeaderRecord(Backend& backend, const QString& studyId, const PatientStudyData& data) {
    const StudyHeaderContext ctx = DefaultStudyHeaderContext(backend);
    // The editors work on the current study: it is the edited one for the span of the rewrite.
    const QString kept = current().CurStudyID;
    current().CurStudyID = studyId;
    studyinfodata info;
    bool ok = ReadStudyData(ctx, studyId, &info);
    if (ok) {
        info.patientname = data.patientName;
        info.patientid = data.patientId;
        info.birthdate = DateText(data.birthday, ctx.dateformat);
        info.studyname = data.studyName;
        info.studydate = DateText(data.studyDate, ctx.dateformat);
        info.studytime = HourMinuteText(data.time);
        info.accessionnumber = data.accessionNumber;
        ok = WriteStudyData(ctx, studyId, info);
    }
    // Reached after a failed read too, because nothing returns between the switch and this line.
    // An early return added above would leave the edited study as the current one.
    current().CurStudyID = kept;
    return ok;
}

}  // namespace

// Writes the catalogue row, then, with updateHeaders, the study-header record and the front blocks
// of the study's dataset files. The result speaks for the catalogue row alone: true can come with
// entries in failures, so the caller has to look there as well. failures may be null and is left
// untouched when headers are not updated.
bool SavePatientStudy(Backend& backend, const QString& studyId, const PatientStudyData& data, bool updateHeaders,
                      QStringList* failures) {
    const int fmt = settings().dateformat;
    Study study(backend);
    study.DateFormat = fmt;
    study.Sex = data.sex;
    study.PatientName = data.patientName;
    study.PatientID = data.patientId;
    study.BirthdayText = DateText(data.birthday, fmt);
    study.StudyName = data.studyName;
    study.DateText = DateText(data.studyDate, fmt);
    study.TimeText = HourMinuteText(data.time);
    // The row goes first: when it is refused, no file has been changed and files and catalogue
    // still agree.
    if (!study.UpdateStudy(studyId)) return false;
    if (!updateHeaders) return true;

    WaitCursor wait;
    // Whatever could not be rewritten is named, so the user knows which files still carry
    // the old data; the others are rewritten all the same.
    QStringList failed;
    if (!WriteStudyHeaderRecord(backend, studyId, data)) failed << QStringLiteral("the study header record");
    Dataset ds(backend);
    QStringList rows, ids;
    ds.GetDatasetList(studyId, &rows, &ids, 0);
    for (int i = 0; i < ids.size(); ++i) {
        // The name is the first tab-separated column of the row and serves the failure list only.
        // rows.value(i) gives an empty text should there be fewer rows than IDs.
        const QString name = rows.value(i).section(u'\t', 0, 0);
        const QString path = ds.GetFilename(ids[i], 0);
        if (path.isEmpty()) {
            failed << QStringLiteral("%1 (no file in the catalogue)").arg(name);
            continue;
        }
        if (!RewritePatientStudyBlocks(path, data, fmt)) failed << QStringLiteral("%1 (%2)").arg(name, path);
    }
    if (failures) *failures = failed;
    return true;
}

// ---------------------------------------------------------------- study-header record

QDate StudyHeaderDate(const QString& text, int dateformat) {
    // Turns the date text of a record into a date that can be shown, with 1 January 2000 for
    // anything unusable. The result is valid in every case, which the date edit relies on because
    // it has no blank state.
    unsigned short uy = 0, um = 0, ud = 0;
    const bool read = ReadDate(dateformat, text, &uy, &um, &ud);
    int y = uy, m = um, d = ud;
    bool supplied = read;
    // A year outside 1900 to 2500, which includes the 0 of a failed read, leads to a second try as
    // year/month/day. There 2021/03/07 gives 7 March 2021, while 07/03/21 gives the year 7 and so
    // ends at the default date.
    if (y < 1900 || y > 2500) {
        short a = 0, b = 0, c = 0;
        const QByteArray bytes = text.toLatin1();
        if (std::sscanf(bytes.constData(), "%hd/%hd/%hd", &a, &b, &c) == 3) {
            y = a, m = b, d = c;
            supplied = true;
        }
    }
    const QDate date(y, m, d);
    // supplied guards against a failed read that left plausible numbers behind: without a
    // successful read they are not used.
    if (!supplied || d < 1 || d > 31 || m < 1 || m > 12 || y < 1900 || y > 2500 || !date.isValid())
        return QDate(2000, 1, 1);
    return date;
}

// Brings a stored time into the form HH:MM. The defaults stand for whatever is not read: "9:5"
// gives 09:05, "8" gives 08:00, and an empty text or "25:10" gives 10:00.
QString StudyHeaderTimeText(const QString& text) {
    short hour = 10, minute = 0;
    const QByteArray bytes = text.toLatin1();
    std::sscanf(bytes.constData(), "%02hd:%02hd", &hour, &minute);
    if (hour > 24 || minute > 60) return QStringLiteral("10:00");
    return QString::asprintf("%02hd:%02hd", hour, minute);
}

// ---------------------------------------------------------------- TCreateStudyDlg

TCreateStudyDlg::TCreateStudyDlg(QWidget* owner) : TCreateStudyDlg(owner, CurrentBackend()) {}

TCreateStudyDlg::TCreateStudyDlg(QWidget* owner, Backend& backend) : QDialog(owner), backend_(backend) {
    setObjectName(QStringLiteral("CreateStudyDlg"));
    setWindowTitle(QStringLiteral("Create patient study"));
    setModal(true);
    CreateStudyPatientNameEdit = MakeLineEdit(this, "CreateStudyPatientNameEdit");
    CreateStudyPatientIDEdit = MakeLineEdit(this, "CreateStudyPatientIDEdit");
    CreateStudyNameEdit = new QComboBox(this);
    CreateStudyNameEdit->setObjectName(QStringLiteral("CreateStudyNameEdit"));
    CreateStudyNameEdit->addItems(
        {QStringLiteral("Cr-51 EDTA one-sample clearance"), QStringLiteral("Cr-51 EDTA clearance")});
    CreateStudyNameEdit->setCurrentIndex(0);
    // No blank state here, so Values hands over a real date.
    CreateStudyDateEdit = MakeDateEdit(this, "CreateStudyDateEdit", false);
    CreateStudyTimeEdit = MakeTimeEdit(this, "CreateStudyTimeEdit", QStringLiteral("HH:mm:ss"));
    CreateStudyHintLabel = new QLabel(this);
    CreateStudyHintLabel->setObjectName(QStringLiteral("CreateStudyHintLabel"));
    CreateStudyPatientHeightEdit = MakeLineEdit(this, "CreateStudyPatientHeightEdit");
    // Three digits allow at most 999, well inside the 16-bit field that ToShort fills later.
    MakeNumeric(CreateStudyPatientHeightEdit, 3, 0, QStringLiteral("Height [cm]"), CreateStudyHintLabel);
    CreateStudyPatientWeightEdit = MakeLineEdit(this, "CreateStudyPatientWeightEdit");
    MakeNumeric(CreateStudyPatientWeightEdit, 3, 0, QStringLiteral("Weight [kg]"), CreateStudyHintLabel);
    CreateStudyCreatinineEdit = MakeLineEdit(this, "CreateStudyCreatinineEdit");
    MakeNumeric(CreateStudyCreatinineEdit, 5, 2, QStringLiteral("Creatinine [mikromol/l]"), CreateStudyHintLabel);
    CreateStudyAccessionnbrEdit = MakeLineEdit(this, "CreateStudyAccessionnbrEdit");
    CreateStudyOkButton = DialogButton(QStringLiteral("Ok"), this, QStringLiteral("CreateStudyOkButton"));
    CreateStudyOkButton->setDefault(true);
    CreateStudyCancelButton = DialogButton(QStringLiteral("Cancel"), this, QStringLiteral("CreateStudyCancelButton"));

    auto* v = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Patient name:"), CreateStudyPatientNameEdit);
    form->addRow(QStringLiteral("Patient ID:"), CreateStudyPatientIDEdit);
    form->addRow(QStringLiteral("Study name:"), CreateStudyNameEdit);
    form->addRow(QStringLiteral("Study date:"), CreateStudyDateEdit);
    form->addRow(QStringLiteral("Study time:"), CreateStudyTimeEdit);
    form->addRow(QStringLiteral("Height [cm]:"), CreateStudyPatientHeightEdit);
    form->addRow(QStringLiteral("Weight [kg]:"), CreateStudyPatientWeightEdit);
    form->addRow(QStringLiteral("Creatinine [mikromol/l]:"), CreateStudyCreatinineEdit);
    form->addRow(QStringLiteral("Accessionnbr:"), CreateStudyAccessionnbrEdit);
    v->addLayout(form);
    v->addWidget(CreateStudyHintLabel);
    v->addLayout(ButtonRow(CreateStudyOkButton, CreateStudyCancelButton));
    // Tab goes down the form, then to the buttons.
    const QList<QWidget*> order = {CreateStudyPatientNameEdit,   CreateStudyPatientIDEdit,
                                   CreateStudyNameEdit,          CreateStudyDateEdit,
                                   CreateStudyTimeEdit,          CreateStudyPatientHeightEdit,
                                   CreateStudyPatientWeightEdit, CreateStudyCreatinineEdit,
                                   CreateStudyAccessionnbrEdit,  CreateStudyOkButton,
                                   CreateStudyCancelButton};
    for (int i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
    connect(CreateStudyOkButton, &QPushButton::clicked, this, &TCreateStudyDlg::Ok);
    connect(CreateStudyCancelButton, &QPushButton::clicked, this, &TCreateStudyDlg::Cancel);
    setFixedSize(508, 338);
    // Also run here, so that Values returns the present date and time even if the dialog has not
    // been shown yet.
    FormShow();
}

void TCreateStudyDlg::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

// Sets date and time only; the other fields keep what was typed when the dialog is shown again.
void TCreateStudyDlg::FormShow() {
    const QDateTime now = QDateTime::currentDateTime();
    CreateStudyDateEdit->setDate(now.date());
    CreateStudyTimeEdit->setTime(now.time());
}

NewStudyData TCreateStudyDlg::Values() const {
    NewStudyData d;
    d.patientName = CreateStudyPatientNameEdit->text();
    d.patientId = CreateStudyPatientIDEdit->text();
    d.studyName = CreateStudyNameEdit->currentText();
    d.date = CreateStudyDateEdit->date();
    d.time = CreateStudyTimeEdit->time();
    d.height = CreateStudyPatientHeightEdit->text();
    d.weight = CreateStudyPatientWeightEdit->text();
    d.creatinine = CreateStudyCreatinineEdit->text();
    d.accessionNumber = CreateStudyAccessionnbrEdit->text();
    return d;
}

// With a required field empty the dialog simply stays open. result_ is filled by
// CreatePatientStudy, and the dialog is accepted only once the study exists.
void TCreateStudyDlg::Ok() {
    const NewStudyData d = Values();
    if (d.patientName.isEmpty() || d.patientId.isEmpty() || d.studyName.isEmpty()) return;
    if (!CreatePatientStudy(backend_, d, &result_)) return;  // the store has said why
    accept();
}

void TCreateStudyDlg::Cancel() { reject(); }

// ---------------------------------------------------------------- TEditPatientStudyInfoDlg

TEditPatientStudyInfoDlg::TEditPatientStudyInfoDlg(QWidget* owner, const QString& studyId, int* result)
    : TEditPatientStudyInfoDlg(owner, CurrentBackend(), studyId, result) {}

TEditPatientStudyInfoDlg::TEditPatientStudyInfoDlg(QWidget* owner, Backend& backend, const QString& studyId,
                                                   int* result)
    : QDialog(owner), backend_(backend), studyId_(studyId), result_(result) {
    setObjectName(QStringLiteral("EditPatientStudyInfoDlg"));
    setWindowTitle(QStringLiteral("Edit patient/study data"));
    setModal(true);
    EditPatientStudyInfoPatientNameEdit = MakeLineEdit(this, "EditPatientStudyInfoPatientNameEdit");
    EditPatientStudyInfoPatientIDEdit = MakeLineEdit(this, "EditPatientStudyInfoPatientIDEdit");
    // Birthday and study date may be blank, because the catalogue can hold a text that gives no
    // date. Showing some other date instead would write it back on Ok.
    EditPatientStudyInfoPatientDOBEdit = MakeDateEdit(this, "EditPatientStudyInfoPatientDOBEdit", true);
    EditPatientStudyInfoSexCombo = new QComboBox(this);
    EditPatientStudyInfoSexCombo->setObjectName(QStringLiteral("EditPatientStudyInfoSexCombo"));
    // The order matters: FormShow and Values translate the sex by position, 0 for blank, 1 for F
    // and 2 for M. A new entry needs a change in both.
    EditPatientStudyInfoSexCombo->addItems({QString(), QStringLiteral("F"), QStringLiteral("M")});
    EditPatientStudyInfoStudyNameEdit = MakeLineEdit(this, "EditPatientStudyInfoStudyNameEdit");
    EditPatientStudyInfoStudyDateEdit = MakeDateEdit(this, "EditPatientStudyInfoStudyDateEdit", true);
    TimeEdit1 = MakeTimeEdit(this, "TimeEdit1", QStringLiteral("HH:mm"));
    EditPatientStudyInfoAccNbrEdit = MakeLineEdit(this, "EditPatientStudyInfoAccNbrEdit");
    // Keeps the entry within what StudyHeaderAccessionNumber returns, so a number is not cut when
    // it is read back.
    EditPatientStudyInfoAccNbrEdit->setMaxLength(NMstudy_entry::kAccessionnumber - 1);
    EditPatientStudyInfoUpdateHeadersCheck = new QCheckBox(QStringLiteral("Update all fileheaders"), this);
    EditPatientStudyInfoUpdateHeadersCheck->setObjectName(QStringLiteral("EditPatientStudyInfoUpdateHeadersCheck"));
    EditPatientStudyInfoOkButton = DialogButton(QStringLiteral("Ok"), this,
                                                QStringLiteral("EditPatientStudyInfoOkButton"));
    EditPatientStudyInfoOkButton->setDefault(true);
    EditPatientStudyInfoCancelButton = DialogButton(QStringLiteral("Cancel"), this,
                                                    QStringLiteral("EditPatientStudyInfoCancelButton"));

    auto* v = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Patient name:"), EditPatientStudyInfoPatientNameEdit);
    form->addRow(QStringLiteral("Patient ID:"), EditPatientStudyInfoPatientIDEdit);
    form->addRow(QStringLiteral("Patient DOB:"), EditPatientStudyInfoPatientDOBEdit);
    form->addRow(QStringLiteral("Sex:"), EditPatientStudyInfoSexCombo);
    form->addRow(QStringLiteral("Study name:"), EditPatientStudyInfoStudyNameEdit);
    form->addRow(QStringLiteral("Study date:"), EditPatientStudyInfoStudyDateEdit);
    form->addRow(QStringLiteral("Study time:"), TimeEdit1);
    form->addRow(QStringLiteral("Accession number:"), EditPatientStudyInfoAccNbrEdit);
    form->addRow(QString(), EditPatientStudyInfoUpdateHeadersCheck);
    v->addLayout(form);
    v->addStretch();
    v->addLayout(ButtonRow(EditPatientStudyInfoOkButton, EditPatientStudyInfoCancelButton));
    connect(EditPatientStudyInfoOkButton, &QPushButton::clicked, this, &TEditPatientStudyInfoDlg::Ok);
    connect(EditPatientStudyInfoCancelButton, &QPushButton::clicked, this, &TEditPatientStudyInfoDlg::Cancel);
    resize(560, 467);
}

void TEditPatientStudyInfoDlg::showEvent(QShowEvent* event) {
    // Loads at the first show only. A later show event, as when a minimised window is restored,
    // would otherwise overwrite what the user has typed.
    if (!shown_) FormShow();
    QDialog::showEvent(event);
}

void TEditPatientStudyInfoDlg::FormShow() {
    // Set before the load, so a study that cannot be loaded is not tried again at the next show;
    // the fields then stay as they were built.
    shown_ = true;
    PatientStudyData d;
    if (!LoadPatientStudy(backend_, studyId_, &d)) return;
    EditPatientStudyInfoPatientNameEdit->setText(d.patientName);
    EditPatientStudyInfoPatientIDEdit->setText(d.patientId);
    EditPatientStudyInfoStudyNameEdit->setText(d.studyName);
    SetEditDate(EditPatientStudyInfoPatientDOBEdit, d.birthday);
    SetEditDate(EditPatientStudyInfoStudyDateEdit, d.studyDate);
    sex_ = d.sex;
    EditPatientStudyInfoSexCombo->setCurrentIndex(d.sex == u'F' ? 1 : d.sex == u'M' ? 2 : 0);
    TimeEdit1->setTime(d.time);
    EditPatientStudyInfoAccNbrEdit->setText(d.accessionNumber);
    EditPatientStudyInfoUpdateHeadersCheck->setChecked(false);
}

PatientStudyData TEditPatientStudyInfoDlg::Values() const {
    PatientStudyData d;
    d.patientName = EditPatientStudyInfoPatientNameEdit->text();
    d.patientId = EditPatientStudyInfoPatientIDEdit->text();
    d.birthday = EditDate(EditPatientStudyInfoPatientDOBEdit);
    d.studyName = EditPatientStudyInfoStudyNameEdit->text();
    d.studyDate = EditDate(EditPatientStudyInfoStudyDateEdit);
    const QTime t = TimeEdit1->time();
    // Rebuilt from hour and minute so that the seconds are zero, matching the HH:mm the field
    // shows.
    d.time = QTime(t.hour(), t.minute());
    d.accessionNumber = EditPatientStudyInfoAccNbrEdit->text();
    switch (EditPatientStudyInfoSexCombo->currentIndex()) {
        case 0: d.sex = u' '; break;
        case 1: d.sex = u'F'; break;
        case 2: d.sex = u'M'; break;
        // Reached when no entry is selected (index -1); the sex loaded by FormShow is then kept.
        default: d.sex = sex_; break;
    }
    return d;
}

// Runs just the record step of SavePatientStudy, with the values now in the form.
bool TEditPatientStudyInfoDlg::UpdateStudyHeader() {
    return WriteStudyHeaderRecord(backend_, studyId_, Values());
}

void TEditPatientStudyInfoDlg::Ok() {
    // A row that could not be written (or a study date that is no date) has been reported by
    // the store; the dialog stays open so nothing typed is lost.
    const bool headers = EditPatientStudyInfoUpdateHeadersCheck->isChecked();
    QStringList failed;
    if (!SavePatientStudy(backend_, studyId_, Values(), headers, &failed)) return;
    // The user is told about the files only after asking for them. The dialog closes even when
    // some failed, because the catalogue row is saved by then and the message names the files left
    // behind.
    if (headers) {
        if (failed.isEmpty())
            ShowMessage(QStringLiteral("All file headers of the study were updated"));
        else
            ShowMessage(QStringLiteral("These could not be updated and keep the old patient and study data:\n%1")
                            .arg(failed.join(u'\n')));
    }
    // The caller gets 0 for saved and -1 for cancelled. The pointer is optional.
    if (result_) *result_ = 0;
    accept();
}

void TEditPatientStudyInfoDlg::Cancel() {
    if (result_) *result_ = -1;
    reject();
}

// ---------------------------------------------------------------- TEditStudyHeaderDlg

TEditStudyHeaderDlg::TEditStudyHeaderDlg(QWidget* owner, const QString& studyId, int loaded)
    : TEditStudyHeaderDlg(owner, CurrentBackend(), studyId, loaded) {}

// Edits the record of a stored study. The dialog keeps the record itself in own_, and the read and
// write functions are bound to it.
TEditStudyHeaderDlg::TEditStudyHeaderDlg(QWidget* owner, Backend& backend, const QString& studyId, int loaded)
    : QDialog(owner), record_(&own_) {
    const StudyHeaderContext ctx = DefaultStudyHeaderContext(backend);
    // Context and ID are captured by value, since both functions run after the constructor's own
    // copies are gone. own_ is reached through this, so write_ sends what Ok has put there by
    // then.
    read_ = [this, ctx, studyId] { return ReadStudyData(ctx, studyId, &own_); };
    write_ = [this, ctx, studyId] { return WriteStudyData(ctx, studyId, own_); };
    Build();
    loaded_ = loaded ? 1 : (read_() ? 1 : 0);
}

// Edits a record the caller owns, which must outlive the dialog because Ok writes straight into
// it. Without a record the dialog uses its own, and either function may be empty.
TEditStudyHeaderDlg::TEditStudyHeaderDlg(QWidget* owner, studyinfodata* record, std::function<bool()> read,
                                         std::function<bool()> write, int loaded)
    : QDialog(owner), record_(record ? record : &own_), read_(std::move(read)), write_(std::move(write)) {
    Build();
    // A nonzero loaded means the record is already filled and read is not called. Otherwise
    // loaded_ tells whether the read worked, with a missing read function counting as not loaded.
    loaded_ = loaded ? 1 : (read_ && read_() ? 1 : 0);
}

void TEditStudyHeaderDlg::Build() {
    setObjectName(QStringLiteral("EditStudyHeaderDlg"));
    setWindowTitle(QStringLiteral("Edit study header"));
    setModal(true);
    EditStudyHeaderPatientNameEdit = MakeLineEdit(this, "EditStudyHeaderPatientNameEdit");
    EditStudyHeaderPatientIDEdit = MakeLineEdit(this, "EditStudyHeaderPatientIDEdit");
    EditStudyHeaderStudyNameEdit = MakeLineEdit(this, "EditStudyHeaderStudyNameEdit");
    EditStudyHeaderStudyDateEdit = MakeDateEdit(this, "EditStudyHeaderStudyDateEdit", false);
    // A plain text field, unlike the time edits of the other dialogs: FormShow puts a normalised
    // time in, but Ok stores the text as it was typed.
    EditStudyHeaderStudyTimeEdit = MakeLineEdit(this, "EditStudyHeaderStudyTimeEdit");
    EditStudyHeaderIsotopeEdit = MakeLineEdit(this, "EditStudyHeaderIsotopeEdit");
    EditStudyHeaderDoseEdit = MakeLineEdit(this, "EditStudyHeaderDoseEdit");
    EditStudyHeaderHeightEdit = MakeLineEdit(this, "EditStudyHeaderHeightEdit");
    // No hint label in this dialog, so the reason for a refused key is given by the tool tip
    // alone.
    MakeNumeric(EditStudyHeaderHeightEdit, 3, 0, QStringLiteral("Height in cm"), nullptr);
    EditStudyHeaderWeightEdit = MakeLineEdit(this, "EditStudyHeaderWeightEdit");
    MakeNumeric(EditStudyHeaderWeightEdit, 3, 0, QStringLiteral("Weight in kg"), nullptr);
    EditStudyHeaderDepartmentEdit = MakeLineEdit(this, "EditStudyHeaderDepartmentEdit");
    EditStudyHeaderInitialsEdit = MakeLineEdit(this, "EditStudyHeaderInitialsEdit");
    EditStudyHeaderCommentsEdit = MakeLineEdit(this, "EditStudyHeaderCommentsEdit");
    EditStudyHeaderAccessionNbrEdit = MakeLineEdit(this, "EditStudyHeaderAccessionNbrEdit");
    EditStudyHeaderOkButton = DialogButton(QStringLiteral("Ok"), this, QStringLiteral("EditStudyHeaderOkButton"));
    EditStudyHeaderOkButton->setDefault(true);
    EditStudyHeaderCancelButton = DialogButton(QStringLiteral("Cancel"), this,
                                               QStringLiteral("EditStudyHeaderCancelButton"));

    auto* v = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Patient name:"), EditStudyHeaderPatientNameEdit);
    form->addRow(QStringLiteral("Patient ID:"), EditStudyHeaderPatientIDEdit);
    form->addRow(QStringLiteral("Study name:"), EditStudyHeaderStudyNameEdit);
    form->addRow(QStringLiteral("Study date:"), EditStudyHeaderStudyDateEdit);
    form->addRow(QStringLiteral("Study time:"), EditStudyHeaderStudyTimeEdit);
    form->addRow(QStringLiteral("Isotope:"), EditStudyHeaderIsotopeEdit);
    form->addRow(QStringLiteral("Dose:"), EditStudyHeaderDoseEdit);
    form->addRow(QStringLiteral("Height in cm:"), EditStudyHeaderHeightEdit);
    form->addRow(QStringLiteral("Weight in kg:"), EditStudyHeaderWeightEdit);
    form->addRow(QStringLiteral("Department:"), EditStudyHeaderDepartmentEdit);
    form->addRow(QStringLiteral("Initials:"), EditStudyHeaderInitialsEdit);
    form->addRow(QStringLiteral("Comments:"), EditStudyHeaderCommentsEdit);
    form->addRow(QStringLiteral("Accessionnbr:"), EditStudyHeaderAccessionNbrEdit);
    v->addLayout(form);
    v->addStretch();
    v->addLayout(ButtonRow(EditStudyHeaderOkButton, EditStudyHeaderCancelButton));
    connect(EditStudyHeaderOkButton, &QPushButton::clicked, this, &TEditStudyHeaderDlg::Ok);
    connect(EditStudyHeaderCancelButton, &QPushButton::clicked, this, &TEditStudyHeaderDlg::Cancel);
    setFixedSize(536, 606);
}

void TEditStudyHeaderDlg::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

// Refills the whole form from the record at each show, so typed text that Ok has not taken over is
// replaced.
void TEditStudyHeaderDlg::FormShow() {
    const studyinfodata& r = *record_;
    EditStudyHeaderPatientNameEdit->setText(r.patientname);
    EditStudyHeaderPatientIDEdit->setText(r.patientid);
    EditStudyHeaderStudyNameEdit->setText(r.studyname);
    EditStudyHeaderStudyDateEdit->setDate(StudyHeaderDate(r.studydate, settings().dateformat));
    EditStudyHeaderStudyTimeEdit->setText(StudyHeaderTimeText(r.studytime));
    EditStudyHeaderIsotopeEdit->setText(r.isotope);
    EditStudyHeaderDoseEdit->setText(r.dose);
    EditStudyHeaderHeightEdit->setText(QString::asprintf("%hd", r.patientheight));
    EditStudyHeaderWeightEdit->setText(QString::asprintf("%hd", r.patientweight));
    EditStudyHeaderDepartmentEdit->setText(r.department);
    EditStudyHeaderInitialsEdit->setText(r.initials);
    EditStudyHeaderCommentsEdit->setText(r.comment);
    EditStudyHeaderAccessionNbrEdit->setText(r.accessionnumber);
}

void TEditStudyHeaderDlg::Ok() {
    // The record is changed before write_ runs. A caller's record therefore holds the new values
    // even if the write fails.
    studyinfodata& r = *record_;
    r.patientname = EditStudyHeaderPatientNameEdit->text();
    r.patientid = EditStudyHeaderPatientIDEdit->text();
    r.studyname = EditStudyHeaderStudyNameEdit->text();
    r.studydate = DateText(EditStudyHeaderStudyDateEdit->date(), settings().dateformat);
    r.studytime = EditStudyHeaderStudyTimeEdit->text();
    r.isotope = EditStudyHeaderIsotopeEdit->text();
    r.dose = EditStudyHeaderDoseEdit->text();
    r.patientheight = ToShort(EditStudyHeaderHeightEdit->text());
    r.patientweight = ToShort(EditStudyHeaderWeightEdit->text());
    r.department = EditStudyHeaderDepartmentEdit->text();
    r.initials = EditStudyHeaderInitialsEdit->text();
    r.comment = EditStudyHeaderCommentsEdit->text();
    r.accessionnumber = EditStudyHeaderAccessionNbrEdit->text();
    // A failed write is reported, but the dialog still closes as accepted. Without a write
    // function the changed record is the whole result.
    if (write_ && !write_()) ShowMessage(QStringLiteral("Unable to write the study header"));
    accept();
}

// While a protocol flag is set the dialog can be left by Ok only, so this returns without closing.
void TEditStudyHeaderDlg::Cancel() {
    const ProtocolState& ps = protocolstate();
    if (ps.protocol || ps.protcreat) return;
    // The base class is called by name: the plain reject() is overridden below to call Cancel, and
    // the two would call each other without end.
    QDialog::reject();
}

// QDialog calls reject() for the Escape key, so that way out obeys the same lock as the Cancel
// button.
void TEditStudyHeaderDlg::reject() { Cancel(); }

// Covers closing by the window frame. The event is ignored while a protocol flag is set, unless Ok
// has already accepted the dialog, whose close must go through.
void TEditStudyHeaderDlg::closeEvent(QCloseEvent* event) {
    const ProtocolState& ps = protocolstate();
    if (result() != QDialog::Accepted && (ps.protocol || ps.protcreat)) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace scint
