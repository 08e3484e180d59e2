#include "pw_fixture.h"

#include "display/displaymanager.h"
#include "display/image.h"
#include "platform/ini.h"
#include "processing/currentwindow.h"
#include "processing/processwindow.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "store/catalogue_fixture.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/palette.h"
#include "store/study.h"
#include "store/dates.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace scint::pwtest {

Workstation::Workstation() {
    QDir(home_.path()).mkpath(QStringLiteral("data"));
    QFile::copy(QStringLiteral(SCINT_SOURCE_DIR "/data/scint.ini"), IniPath());
    QFile::copy(QStringLiteral(SCINT_SOURCE_DIR "/data/scint.dk"), home_.filePath(QStringLiteral("scint.dk")));
    QFile::setPermissions(IniPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ResetCurrent();
    ResetProtocolState();
    ResetCurrentWindow();
    LoadSettings(IniPath());
    QFile did(settings().DatasetIDFilename);
    if (did.open(QIODevice::WriteOnly)) did.write("000000000000");
    did.close();
    cattest::CopyTemplateDatabase(home_.filePath(QStringLiteral("scint.fdb")));
    backend_ = NewBackend();
    if (!backend_) throw std::runtime_error("cannot open the test catalogue");
    current().backend = backend_.get();
}

Workstation::~Workstation() {
    SetThisProces(nullptr);
    SetProcesWindow(nullptr);
    SetScratchpad(nullptr);
    ResetCurrentWindow();
    ResetCurrent();
    ResetProtocolState();
    backend_.reset();
    ResetSettings();
}

std::unique_ptr<LocalBackend> Workstation::NewBackend() {
    FirebirdConnection c;
    c.database = home_.filePath(QStringLiteral("scint.fdb"));
    auto b = std::make_unique<LocalBackend>();
    if (!b->Open(c, settings().DatasetIDFilename, false)) return nullptr;
    return b;
}

QString Workstation::IniPath() const { return home_.filePath(QStringLiteral("scint.ini")); }

void Workstation::SetIni(const QString& section, const QString& key, const QString& value) {
    IniFile(IniPath()).WriteString(section, key, value);
    scint::Backend* b = current().backend;
    LoadSettings(IniPath());
    current().backend = b;
}

QString Workstation::AddStudy(const QString& name, const QString& patientName, const QString& patientId) {
    Study st(*backend_);
    const QDate date(2024, 3, 14);
    st.StudyName = name;
    st.DateText = WriteDate(settings().dateformat, ushort(date.year()), ushort(date.month()), ushort(date.day()));
    st.TimeText = QStringLiteral("10:30");
    st.PatientName = patientName;
    st.PatientID = patientId;
    st.Sex = u'F';
    const QString id = st.CreateStudy();
    if (id.isEmpty()) throw std::runtime_error("cannot store the study");

    Dataset ds(*backend_);
    StagedDataset f;
    if (ds.StageDataset(id, kStudyHeaderName, DatasetTypeCode::StudyHeader, 0, &f) < 0)
        throw std::runtime_error("cannot create the study header");
    DatasetBlocks b;
    b.patient.patientname = patientName;
    b.patient.patientid = patientId;
    b.patient.sex = u'F';
    b.study.studyname = name;
    b.study.studyyear = int16_t(date.year());
    b.study.studymonth = int16_t(date.month());
    b.study.studyday = int16_t(date.day());
    b.header.name = kStudyHeaderName;
    b.header.type = DatasetTypeCode::StudyHeader;
    WriteBlocks(f.fd(), &b);
    // An empty register block, as a new study has.
    const std::vector<char> regs(8000, 0);
    f.file.seek(1024);
    if (::write(f.fd(), regs.data(), regs.size()) != ssize_t(regs.size())) throw std::runtime_error("cannot write registers");
    ds.CommitDataset(&f);

    current().CurStudyID = id;
    current().CurStudyName = name;
    current().CurPatientID = patientId;
    current().StudyInfo = QStringLiteral("%1 %2 %3").arg(patientName, patientId, name);
    return id;
}

QString Workstation::AddRaw(const QString& studyId, const QString& name, int type, int width, int height, int frames,
                            int depth, const QByteArray& data, float pixeldepth) {
    Dataset ds(*backend_);
    StagedDataset f;
    if (ds.StageDataset(studyId, name, type, 0, &f) < 0) throw std::runtime_error("cannot create the dataset");
    DatasetBlocks b;
    b.patient.patientname = QStringLiteral("Test^Patient");
    b.header.name = name;
    b.header.type = uint8_t(type);
    b.header.imagewidth = int16_t(width);
    b.header.imageheight = int16_t(height);
    b.header.imagedepth = int16_t(depth);
    b.header.nframes = int16_t(frames);
    b.header.nphase = 1;
    b.header.nframephase = {int16_t(frames), 0, 0};
    b.header.imphasedur = {1.0f, 0, 0};
    b.header.pixelwidth = 4.0f;
    b.header.pixelheight = 4.0f;
    b.header.pixeldepth = pixeldepth;
    b.header.modality = QStringLiteral("NM");
    if (!WriteBlocks(f.fd(), &b)) throw std::runtime_error("cannot write the blocks");
    f.file.seek(DATAOFFSET);
    if (::write(f.fd(), data.constData(), size_t(data.size())) != ssize_t(data.size()))
        throw std::runtime_error("cannot write the pixels");
    ds.CommitDataset(&f);
    return ds.DatasetID();
}

QString Workstation::AddImage(const QString& studyId, const QString& name, int type, int width, int height, int frames,
                              const std::function<int16_t(int, int, int)>& pixel, float pixeldepth) {
    QByteArray data;
    data.reserve(qsizetype(width) * height * frames * 2);
    for (int fr = 1; fr <= frames; ++fr)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto v = uint16_t(pixel(fr, x, y));
                data.append(char(v & 0xFF));
                data.append(char(v >> 8));
            }
    return AddRaw(studyId, name, type, width, height, frames, 2, data, pixeldepth);
}

QString Workstation::AddRGB(const QString& studyId, const QString& name, int width, int height,
                            const std::function<uint32_t(int, int)>& rgb) {
    QByteArray data;
    data.reserve(qsizetype(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = rgb(x, y);
            data.append(char((c >> 16) & 0xFF));
            data.append(char((c >> 8) & 0xFF));
            data.append(char(c & 0xFF));
        }
    return AddRaw(studyId, name, 9, width, height, 1, 3, data, 0);
}

void Workstation::SetModality(const QString& datasetId, const QString& modality) {
    DatasetFile f = DatasetFile::Open(Dataset(*backend_).GetFilename(datasetId), DatasetFile::ReadWrite);
    DatasetBlocks b;
    if (!f.isOpen() || !ReadBlocks(f.fd(), &b)) throw std::runtime_error("cannot read the dataset");
    b.header.modality = modality;
    if (!WriteBlocks(f.fd(), &b)) throw std::runtime_error("cannot write the dataset");
}

void Workstation::FillStudyRegisters(const QString& studyId, const studyinfodata& info) {
    const QString path = Dataset(*backend_).GetFilename(studyId, kStudyHeaderName, 0);
    DatasetFile f = DatasetFile::Open(path, DatasetFile::ReadWrite);
    if (!f.isOpen() || !InitScratchpad(f.fd(), info)) throw std::runtime_error("cannot write the registers");
}

void Workstation::AddColorMap(const QString& name, const ColorMapData& map) {
    Palette p(*backend_);
    p.SetPaletteContent(map.data());
    if (p.CreatePalette(name, 1) != 0) throw std::runtime_error("cannot store the colour map");
}

ColorMapData TestColorMap() {
    ColorMapData m{};
    for (int i = 0; i < 256; ++i) {
        m[size_t(3 * i)] = uint8_t(i);
        m[size_t(3 * i + 1)] = uint8_t(255 - i);
        m[size_t(3 * i + 2)] = uint8_t(i / 2);
    }
    return m;
}

TProcesWindow* OpenProcesWindow(const QString& studyId, QList<QPointer<TProcesWindow>>* windows) {
    auto* w = new TProcesWindow(nullptr, settings().windownbr, studyId);
    ++settings().windownbr;
    windows->append(w);
    w->show();
    return w;
}

void DeleteProcesWindows(const QList<QPointer<TProcesWindow>>& windows) {
    for (const QPointer<TProcesWindow>& w : windows)
        if (w) delete w.data();
}

Image* PlaceImage(DisplayManager* page, LocalBackend& backend, const QString& datasetId, int sw, int sh) {
    const QString path = Dataset(backend).GetFilename(datasetId);
    std::unique_ptr<Image> image = Image::Open(page, path, 0);
    if (!image) return nullptr;
    image->Read(1);
    image->SetSize(sw, sh);
    Image* shown = image.get();
    if (page->PlaceObject(image) != 0) return nullptr;
    shown->Close();
    shown->Show();
    return shown;
}

}  // namespace scint::pwtest
