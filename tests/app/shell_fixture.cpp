/*
 * Sets up a workstation for the shell tests in a directory of its own, with settings, a Dataset ID
 * counter and a catalogue copied from a template, and opens it through a LocalBackend. Current,
 * protocol and settings state is global, so the constructor and destructor reset it and two
 * workstations must not overlap. Studies, datasets and protocol relations are then added through
 * that backend, and a failure there throws. The free functions build dataset files outside the
 * catalogue and answer modal dialogs from a timer.
 */
#include "shell_fixture.h"

#include "protocol/protocolstate.h"
#include "store/catalogue_fixture.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/dates.h"
#include "store/statements.h"
#include "store/study.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <stdexcept>

namespace scint::shelltest {

// The order matters: the ini must be copied before LoadSettings reads it, the settings supply the
// counter's file name, and both counter and database must be in place before NewBackend opens
// them.
Workstation::Workstation() {
    QDir(home_.path()).mkpath(QStringLiteral("data"));
    QFile::copy(QStringLiteral(SCINT_SOURCE_DIR "/data/scint.ini"), IniPath());
    QFile::copy(QStringLiteral(SCINT_SOURCE_DIR "/data/scint.dk"), home_.filePath(QStringLiteral("scint.dk")));
    // QFile::copy takes over the permissions of its source, so a read-only source tree would
    // otherwise leave an ini that cannot be written.
    QFile::setPermissions(IniPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ResetCurrent();
    ResetProtocolState();
    LoadSettings(IniPath());
    // A new workstation's Dataset ID counter.
    QFile did(settings().DatasetIDFilename);
    if (did.open(QIODevice::WriteOnly)) did.write("000000000000");
    did.close();
    cattest::CopyTemplateDatabase(home_.filePath(QStringLiteral("scint.fdb")));
    backend_ = NewBackend();
    if (!backend_) throw std::runtime_error("cannot open the test catalogue");
}

// The backend goes first, while the settings it was opened under still stand.
Workstation::~Workstation() {
    backend_.reset();
    ResetCurrent();
    ResetProtocolState();
    ResetSettings();
}

QString Workstation::IniPath() const { return home_.filePath(QStringLiteral("scint.ini")); }

// Opens a further backend on the same database and counter file, owned by the caller. A failed
// open gives null, which the constructor turns into an exception.
std::unique_ptr<LocalBackend> Workstation::NewBackend() {
    FirebirdConnection c;
    c.database = home_.filePath(QStringLiteral("scint.fdb"));
    auto b = std::make_unique<LocalBackend>();
    if (!b->Open(c, settings().DatasetIDFilename, false)) return nullptr;
    return b;
}

// Hands out a plain pointer while ownership stays here, so it must not be used after this
// Workstation is gone.
void Workstation::UseAsCurrent() { current().backend = backend_.get(); }

QString Workstation::AddStudy(const StudySpec& spec) {
    Study st(*backend_);
    st.StudyName = spec.name;
    st.DateText = WriteDate(settings().dateformat, ushort(spec.date.year()), ushort(spec.date.month()),
                            ushort(spec.date.day()));
    st.TimeText = spec.time;
    st.PatientName = spec.patientName;
    st.PatientID = spec.patientId;
    st.Sex = u'F';
    // An empty studyId leaves the choice of ID to CreateStudy; either way the returned ID is the
    // one used from here on.
    const QString id = spec.studyId.isEmpty() ? st.CreateStudy() : st.CreateStudy(spec.studyId);
    if (id.isEmpty()) throw std::runtime_error("cannot store the study");
    if (!spec.header) return id;

    Dataset ds(*backend_);
    StagedDataset f;
    if (ds.StageDataset(id, kStudyHeaderName, DatasetTypeCode::StudyHeader, 0, &f) < 0)
        throw std::runtime_error("cannot create the study header: " + backend_->LastError().toStdString());
    DatasetBlocks b;
    // The header file repeats the patient and study values given to the catalogue above, so that
    // both describe the same study.
    b.patient.patientname = spec.patientName;
    b.patient.patientid = spec.patientId;
    b.patient.sex = u'F';
    b.study.studyname = spec.name;
    b.study.studyyear = int16_t(spec.date.year());
    b.study.studymonth = int16_t(spec.date.month());
    b.study.studyday = int16_t(spec.date.day());
    // Keeps at most 16 characters: a 20-character ID loses its last four, a shorter one stays
    // whole.
    b.study.accessionnumber = id.left(16);
    b.header.name = kStudyHeaderName;
    b.header.type = DatasetTypeCode::StudyHeader;
    b.header.imagewidth = 64;
    b.header.imageheight = 64;
    b.header.pixelwidth = 2.5f;
    b.header.modality = QStringLiteral("NM");
    WriteBlocks(f.fd(), &b);
    // Commit comes last, once the blocks are in the staged file.
    ds.CommitDataset(&f);
    return id;
}

QString Workstation::AddDataset(const QString& studyId, const QString& name, int type) {
    Dataset ds(*backend_);
    StagedDataset f;
    if (ds.StageDataset(studyId, name, type, 0, &f) < 0) throw std::runtime_error("cannot create the dataset");
    NMdataset_entry h;
    h.name = name;
    h.type = uint8_t(type);
    // WriteHeader gets only the descriptor and no offset, so the position must be set first.
    // Nothing is written to the patient and study blocks here.
    f.file.seek(HDROFFSET);
    WriteHeader(f.fd(), &h);
    ds.CommitDataset(&f);
    return ds.DatasetID();
}

void Workstation::RelateProtocols(const QString& studyName, const QStringList& protocols) {
    QVariantList params{studyName};
    // The statement gets eleven values however long the list is. value(i) yields an empty string
    // past the end, so two protocols are followed by eight empty strings, and an eleventh protocol
    // would be ignored.
    for (int i = 0; i < 10; ++i) params.append(protocols.value(i));
    if (!backend_->ExecStudy(MakeStatement(Sql::StudyProtocolsInsert, params)))
        throw std::runtime_error("cannot relate the protocols");
}

QByteArray DatasetFileBytes(const QString& patientId, const QString& accession, const QString& name) {
    DatasetBlocks b;
    b.patient.patientname = QStringLiteral("Test Patient");
    b.patient.patientid = patientId;
    b.patient.version = QStringLiteral("SCINT403");
    b.study.studyname = QStringLiteral("Bone");
    b.study.studyyear = 2024;
    b.study.studymonth = 1;
    b.study.studyday = 2;
    b.study.accessionnumber = accession;
    b.header.name = name;
    b.header.type = 0;
    ByteWriter w;
    SerializePatientInfo(w, b.patient);
    SerializeStudyInfo(w, b.study, 403);
    SerializeHeader(w, b.header, 403);
    // The three blocks are followed by 4096 filler bytes in place of image data.
    return w.data() + QByteArray(4096, '\x11');
}

// True only if the file opened and took every byte; earlier content is replaced.
bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Call this before opening the dialog: a modal dialog blocks its caller but keeps the event loop
// running, so the timer still fires every 10 ms. The caller must hold on to the result, since
// destroying the timer ends the watch.
ModalWatch WhenModalWidget(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> action) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(10);
    QTimer* t = timer.get();
    QObject::connect(t, &QTimer::timeout, [t, match, action] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !match(w)) return;
        // Stopped before the action, because an action that runs an event loop of its own would
        // let the timer fire again and repeat it.
        t->stop();
        action(w);
    });
    t->start();
    return timer;
}

}  // namespace scint::shelltest
