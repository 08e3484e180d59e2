// The kill table: each writer of datasets, saving under a new name and over an existing dataset,
// killed (SIGKILL, in a process of its own) just after the N-th file its save makes or names in
// the data folder, for every N the save has. After the start-up clean-up every dataset the save
// writes is listed with the bytes of the dataset before the save or of the whole save (all of
// them one or all the other where the save is one set); the data folder holds the catalogued files and nothing else, and
// nothing was moved aside. The moments are exact: the kill comes from the file layer's own
// report of the event, not from a clock.
#include "admin/createdatasetdlg.h"
#include "admin/studyeditdlg.h"
#include "curves_fixture.h"
#include "dicom_testutil.h"
#include "display/image.h"
#include "interchange/dicomimport.h"
#include "platform/files.h"
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "quantitation/clearancedlg.h"
#include "quantitation/createprofiledlg.h"
#include "quantitation/createroidlg.h"
#include "reports_fixture.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/datasetimport.h"
#include "store/localbackend.h"
#include "store/study.h"
#include "tomography/fusiondialog.h"
#include "tomography/osemtestdlg.h"
#include "tomography/tomotestutil.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMap>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QComboBox>
#include <QTest>
#include <QtEndian>
#include <QTemporaryDir>
#include <cctype>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>
#include "testutil.h"

namespace scint::pwtest {
namespace {

// ---------------------------------------------------------------- in the child

// The kill: after the n-th file made or named in the data folder.
QString g_dataDir;
int g_killAt = 0;
int g_events = 0;
QStringList g_eventNames;

void KillAtEvent(const QString& path) {
    if (QFileInfo(path).absolutePath() != g_dataDir) return;
    g_eventNames << QFileInfo(path).fileName();
    if (++g_events == g_killAt) ::kill(::getpid(), SIGKILL);
}

void Note(const QString& path, const QByteArray& bytes) {
    test::WriteFileBytes(path + ".new", bytes);
    QFile::rename(path + ".new", path);
}

// One workstation with a study and a processing window on it.
struct Child {
    Workstation ws;
    DialogDriver driver;
    QList<QPointer<TProcesWindow>> windows;
    QString study;
    QString image;  // an input image's Dataset ID
    TProcesWindow* w = nullptr;

    Child() { study = ws.AddStudy("Kidneys", "Test^Patient", "010150-1234"); }
    ~Child() { DeleteProcesWindows(windows); }
    TProcesWindow* Window() {
        if (!w) w = OpenProcesWindow(study, &windows);
        return w;
    }
    // A step replayed to its end.
    void Replay(const QStringList& lines) {
        ResetProtocolState();
        ProtocolState& st = protocolstate();
        st.protocoltext[0] = lines + QStringList{"0;End"};
        st.protocol = 1;
        st.runner = Window();
        Window()->SetProtocolTimer(true);
        if (!SCINT_WAIT_FOR([] { return protocolstate().protocol == 0; })) ::_exit(6);
    }
    // Names the next new dataset.
    void Name(const QString& name) {
        // The question whether an existing dataset of the name is replaced is answered Yes.
        driver.answernested = true;
        driver.Next([name](QDialog* d) {
            auto* c = dynamic_cast<TCreateDatasetDlg*>(d);
            if (!c) ::_exit(7);
            c->CreateDatasetNameEdit->setText(name);
            c->Ok();
        });
    }
    QString AddCurve(const QString& name, const std::vector<float>& values) {
        Dataset ds(ws.Backend());
        StagedDataset f;
        if (ds.StageDataset(study, name, DatasetTypeCode::Curve, 0, &f) < 0) ::_exit(8);
        DatasetBlocks b;
        b.header.name = name;
        b.header.type = DatasetTypeCode::Curve;
        b.header.nframes = int16_t(values.size());
        b.header.nphase = 1;
        b.header.nframephase = {int16_t(values.size()), 0, 0};
        b.header.imphasedur = {10.0f, 0, 0};
        b.header.rangeend = 10.0f * float(values.size());
        WriteBlocks(f.fd(), &b);
        QByteArray data(qsizetype(values.size()) * 4, '\0');
        std::memcpy(data.data(), values.data(), size_t(data.size()));
        if (!WriteBytesAt(f.fd(), data, DATAOFFSET) || !ds.CommitDataset(&f)) ::_exit(8);
        return ds.DatasetID();
    }
    Image* Show(const QString& id, int size) {
        Image* image = PlaceImage(Window()->displaymanager.get(), ws.Backend(), id, size, size);
        if (!image) ::_exit(9);
        return image;
    }
};

void PanelDrag(QWidget* panel, std::initializer_list<QPoint> points) {
    auto mouse = [panel](QEvent::Type t, Qt::MouseButton b, Qt::MouseButtons bs, QPoint p) {
        QMouseEvent e(t, QPointF(p), QPointF(panel->mapToGlobal(p)), b, bs, Qt::NoModifier);
        QApplication::sendEvent(panel, &e);
    };
    const QPoint* p = points.begin();
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, *p);
    for (++p; p != points.end(); ++p) mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, *p);
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, *(points.end() - 1));
}

int16_t Pixels(int f, int x, int y) { return int16_t((f + 1) * ((x * 7 + y * 13) % 50 + 1)); }

// The native dataset file a dataset import takes in (its accession number names the study).
QByteArray NativeDatasetFile(char fill) {
    DatasetBlocks b;
    b.patient.patientname = QStringLiteral("Import^Patient");
    b.patient.patientid = QStringLiteral("020260-5678");
    b.patient.version = QStringLiteral("SCINT403");
    b.study.studyname = QStringLiteral("Bone");
    b.study.studyyear = 2024;
    b.study.studymonth = 5;
    b.study.studyday = 6;
    b.study.accessionnumber = QStringLiteral("ACCIMP1");
    b.header.name = QStringLiteral("Anterior");
    b.header.imagewidth = 16;
    b.header.imageheight = 16;
    b.header.imagedepth = 2;
    b.header.nframes = 2;
    ByteWriter w;
    SerializePatientInfo(w, b.patient);
    SerializeStudyInfo(w, b.study);
    SerializeHeader(w, b.header);
    return w.data() + QByteArray(2 * 16 * 16 * 2, fill);
}

// A DICOM NM file of two static frames of 4 x 4: two datasets, and a study header for a new study.
QByteArray TwoFrameNm(int scale) {
    using dicomtest::DicomBytes;
    DicomBytes d(true);
    d.Text(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\STATIC")
        .Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.20")
        .Text(0x0008, 0x0020, "DA", "20240305")
        .Text(0x0008, 0x0050, "SH", "ACCDCM1")
        .Text(0x0008, 0x0060, "CS", "NM")
        .Text(0x0008, 0x103E, "LO", "Statics")
        .Text(0x0010, 0x0010, "PN", "Dicom^Patient")
        .Text(0x0010, 0x0020, "LO", "PIDDCM1")
        .U16(0x0028, 0x0002, 1)
        .Text(0x0028, 0x0008, "IS", "2")
        .U16(0x0028, 0x0010, 4)
        .U16(0x0028, 0x0011, 4)
        .U16(0x0028, 0x0100, 16);
    QByteArray pixels;
    for (int i = 0; i < 32; ++i) pixels += char((i + 1) * scale), pixels += char(0);
    d.Add(0x7FE0, 0x0010, "OW", pixels);
    return DicomBytes::Part10(d.Bytes(), "1.2.840.10008.1.2.1");
}

// Tomographic projections of a cylinder with balls (128 x 128, 16 angles of a full turn: few, for
// a child process makes two reconstructions before each kill); the peak tells two sources apart.
void AddProjections(Child& c, const QString& name, double peak) {
    constexpr int W = 128;
    using test::Ball;
    constexpr int N = 16;
    const ProjectionSet p =
        test::CylinderWithBalls(W, N, 40, 1.0, 20, 108, {Ball{84, 63, 64, 8, 6.0}, Ball{44, 66, 64, 8, -1.0}}, peak);
    QByteArray data(qsizetype(p.pixels.size() * 2), '\0');
    for (size_t i = 0; i < p.pixels.size(); ++i) qToLittleEndian<int16_t>(p.pixels[i], data.data() + 2 * i);
    const QString id = c.ws.AddRaw(c.study, name, DatasetTypeCode::Tomographic, W, W, N, 2, data);
    // The rotation of the acquisition, in a copy that replaces the file.
    const bool written = RewriteDatasetFile(Dataset(c.ws.Backend()).GetFilename(id), [](int fd) {
        DatasetBlocks b;
        if (!ReadBlocks(fd, &b)) return false;
        b.header.extofrot = 360;
        b.header.startangle = 180;
        b.header.dirofrot = 1;
        return WriteBlocks(fd, &b);
    });
    if (!written) ::_exit(11);
}

// A replayed reconstruction of `source`: its transversal, sagittal and coronal stacks, one set.
void Reconstruct(Child& c, const QString& source) {
    c.driver.selfrunning << QStringLiteral("ImageReconstructionDlg");
    c.Replay({"1213 6;Image reconstruction", source, "1.00 1.00 3", "2", "0", "0.000000 1 360.000000", "0",
              "64 64 192 192", "0 0 255 255", "Trans", "Sag", "Cor"});
}

// SPECT (32 x 32 x 16, a hot sphere) and CT (64 x 64 x 16, a body with a bone) of one patient:
// small, for a child process makes two fusions before each kill.
int16_t Spect(int f, int x, int y) {
    const int dx = x - 15, dy = y - 17, dz = f - 8;
    return int16_t(dx * dx + dy * dy + dz * dz < 12 ? 900 + 10 * f : 20 + (x + y) % 5);
}
int16_t CT(int f, int x, int y) {
    const int bx = x - 37, by = y - 27;
    if (bx * bx + by * by < 8) return int16_t(2200 + f);
    const int dx = x - 32, dy = y - 32;
    return int16_t(dx * dx + dy * dy < 22 * 22 ? 1040 : 0);
}
void SetHeader(Child& c, const QString& id, const std::function<void(NMdataset_entry&)>& change) {
    const bool written = RewriteDatasetFile(Dataset(c.ws.Backend()).GetFilename(id), [&](int fd) {
        DatasetBlocks b;
        if (!ReadBlocks(fd, &b)) return false;
        change(b.header);
        return WriteBlocks(fd, &b);
    });
    if (!written) ::_exit(11);
}
void AddFusionPair(Child& c) {
    c.ws.SetIni("CTwindows", "Abdomen", "40,400");
    const float pw = 17.68f;
    const QString s = c.ws.AddImage(c.study, "SPECT", DatasetTypeCode::Tomographic, 32, 32, 16, Spect, 0);
    SetHeader(c, s, [&](NMdataset_entry& h) { h.pixelwidth = h.pixelheight = h.pixeldepth = pw; });
    const QString ct = c.ws.AddImage(c.study, "CT", DatasetTypeCode::Tomographic, 64, 64, 16, CT, 0);
    SetHeader(c, ct, [&](NMdataset_entry& h) {
        h.pixelwidth = h.pixelheight = pw / 2;
        h.pixeldepth = pw;
        h.modality = QStringLiteral("CT");
    });
}
// The fused transversal, sagittal and coronal stacks of SPECT and CT (six datasets, one set),
// the CT shifted by `shift`.
void Fuse(Child& c, const QString& shift) {
    c.driver.Next([](QDialog* d) {
        auto* v = dynamic_cast<TViewSPECT_CTFusionDlg*>(d);
        if (!v) ::_exit(12);
        v->Save();
    });
    const QString map = c.Window()->colormapname[0];
    c.Replay({"1214 18;SPECT/CT image alignment", "SPECT", "CT", "-", shift, "Abdomen", map, map, "1", "0", "4", "T4",
              "S4", "C4"});
}

// ---------------------------------------------------------------- the writers

struct Writer {
    const char* name;
    bool canNew;
    bool canOver;
    // Its datasets go out as one set: all of them new, or all as they were.
    bool oneSet;
    // The study the save writes into: that of the child, or the one its input names.
    QString study;
    std::function<void(Child&)> prepare;  // the inputs
    // The datasets of the names the save writes, there before it (over an existing one).
    std::function<void(Child&)> earlier;
    std::function<void(Child&)> save;
};

// An earlier dataset of the name and type, of bytes no save writes.
std::function<void(Child&)> Earlier(const QString& name, int type) {
    return [=](Child& c) { c.ws.AddRaw(c.study, name, type, 8, 8, 1, 2, QByteArray(128, 'o')); };
}

const std::vector<Writer>& Writers() {
    static const std::vector<Writer> writers = {
        {"ROI curves", true, true, false, {},
         [](Child& c) {
             c.ws.AddImage(c.study, "Renogram", DatasetTypeCode::Dynamic, 64, 64, 12, Pixels);
             AddBoxROI(c.ws, c.study, "Left", 5, 5, 20, 20, 64);
             AddBoxROI(c.ws, c.study, "Right", 30, 30, 40, 45, 64);
         },
         [](Child& c) {
             Earlier("Left.c", DatasetTypeCode::Curve)(c);
             Earlier("Right.c", DatasetTypeCode::Curve)(c);
         },
         [](Child& c) {
             c.Replay({"1208;Create curves from ROI's", "Renogram", "Left", "Right", "-", "Left.c", "Right.c"});
         }},
        {"curve arithmetic", true, true, false, {},
         [](Child& c) {
             c.AddCurve("Kidney", {0, 120, 480, 900, 760, 610});
             c.AddCurve("Backgr", {0, 40, 60, 70, 65, 60});
         },
         Earlier("Net", DatasetTypeCode::Curve),
         [](Child& c) { c.Replay({"1230;Add/Subtract", "Kidney", "Backgr", "Net", "1", "-1", "0"}); }},
        {"curve smoothing", true, true, false, {},
         [](Child& c) { c.AddCurve("Kidney", {0, 120, 480, 900, 760, 610, 500}); },
         Earlier("Smooth", DatasetTypeCode::Curve),
         [](Child& c) { c.Replay({"1240 0;Curve smoothing", "Kidney", "Smooth", "1", "1,2,3,2,1"}); }},
        {"ROI", true, true, false, {},
         [](Child& c) { c.image = c.ws.AddImage(c.study, "Anterior", DatasetTypeCode::Static, 64, 64, 1, Pixels); },
         Earlier("Kidney", DatasetTypeCode::ROI),
         [](Child& c) {
             Image* image = c.Show(c.image, 64);
             TCreateROIDlg dlg(c.Window(), image, kRoiBox, QString(), c.Window());
             dlg.show();
             PanelDrag(dlg.CreateROIImagePanel, {{10, 10}, {20, 16}});
             QTest::mouseClick(dlg.CreateROIOkButton, Qt::LeftButton);
             c.Name("Kidney");
             QTest::mouseClick(dlg.CreateROISaveButton, Qt::LeftButton);
         }},
        {"profile", true, true, false, {},
         [](Child& c) { c.image = c.ws.AddImage(c.study, "Anterior", DatasetTypeCode::Static, 64, 64, 1, Pixels); },
         Earlier("Spine", DatasetTypeCode::Profile),
         [](Child& c) {
             Image* image = c.Show(c.image, 64);
             TCreateProfileDlg dlg(c.Window(), image, 1, c.Window());
             dlg.show();
             PanelDrag(dlg.CreateProfileImagePanel, {{30, 10}, {27, 10}});
             c.Name("Spine");
             QTest::mouseClick(dlg.CreateProfileSaveButton, Qt::LeftButton);
         }},
        {"report as RGB dataset", true, true, false, {},
         [](Child& c) {
             const QString rgb = c.ws.AddRGB(c.study, "Quadrants", 64, 32, [](int x, int y) {
                 return uint32_t((x < 32 ? 0xFF0000 : 0x00FF00) | (y < 16 ? 0x0000FF : 0));
             });
             c.Window()->ShowDataset(rgb);
             c.Window()->EndFunction();
         },
         Earlier("Page", DatasetTypeCode::RGB),
         [](Child& c) { c.Replay({"1605 4;RGB dataset", "Page"}); }},
        {"clearance graph", true, true, false, {},
         [](Child&) {},
         Earlier("Graph", DatasetTypeCode::RGB),
         [](Child& c) {
             TCreateClearanceDataDlg dlg(c.Window(), c.Window()->registers.get());
             dlg.SaveGraphAsRGBdataset(0);
         }},
        {"OSEM test stack", true, true, false, {},
         [](Child& c) { c.ws.SetIni(QStringLiteral("Collimators"), QStringLiteral("LEHR"), QStringLiteral("0.3,0.74")); },
         Earlier("Points", DatasetTypeCode::Tomographic),
         [](Child& c) {
             TCreate3DOSEMtestDatasetDlg d(c.Window());
             d.Create3DOSEMtestDatasetCollimatorCombo->setCurrentText(QStringLiteral("LEHR"));
             d.Create3DOSEMtestDataset64Radio->setChecked(true);
             d.Create3DOSEMtestDatasetNbrImagesEdit->setText(QStringLiteral("8"));
             d.Create3DOSEMtestDatasetNameEdit->setText(QStringLiteral("Points"));
             d.Ok();
         }},
        {"study header edit", false, true, false, {},
         [](Child&) {},
         [](Child&) {},
         [](Child& c) {
             TEditStudyHeaderDlg d(nullptr, c.ws.Backend(), c.study, 0);
             d.FormShow();
             d.EditStudyHeaderDoseEdit->setText(QStringLiteral("120 MBq"));
             d.EditStudyHeaderCommentsEdit->setText(QStringLiteral("Written again whole"));
             d.Ok();
         }},
        {"scratchpad registers", false, true, false, {},
         [](Child& c) { c.Window(); },
         [](Child&) {},
         [](Child& c) {
             c.w->registers->PutSPRegister(30, QStringLiteral("12.5"));
             c.w->registers->PutSPRegister(31, QStringLiteral("Kept whole"));
             c.w->registers->WriteBack();
         }},
        {"dataset file import", true, true, true, QStringLiteral("ACCIMP1"),
         [](Child& c) { test::WriteFileBytes(c.ws.Home() + "/in.sta", NativeDatasetFile('n')); },
         [](Child& c) {
             test::WriteFileBytes(c.ws.Home() + "/old.sta", NativeDatasetFile('o'));
             if (GetSCINTDataset(DefaultDatasetImportContext(c.ws.Backend()), c.ws.Home() + "/old.sta") != kImportTaken)
                 ::_exit(10);
         },
         [](Child& c) { GetSCINTDataset(DefaultDatasetImportContext(c.ws.Backend()), c.ws.Home() + "/in.sta"); }},
        {"reconstruction (a set of three stacks)", false, true, true, {},
         [](Child& c) {
             AddProjections(c, "SPECT A", 300);
             AddProjections(c, "SPECT B", 200);
         },
         [](Child& c) { Reconstruct(c, "SPECT B"); },
         [](Child& c) { Reconstruct(c, "SPECT A"); }},
        {"fusion (a set of six stacks)", false, true, true, {},
         [](Child& c) { AddFusionPair(c); },
         [](Child& c) { Fuse(c, "8 4"); },
         [](Child& c) { Fuse(c, "0 0"); }},
        {"DICOM import", true, true, true, QStringLiteral("ACCDCM1"),
         [](Child& c) { test::WriteFileBytes(c.ws.Home() + "/in.dcm", TwoFrameNm(3)); },
         [](Child& c) {
             test::WriteFileBytes(c.ws.Home() + "/old.dcm", TwoFrameNm(1));
             ImportADACDICOMDlg old(DefaultDatasetImportContext(c.ws.Backend()),
                                    ReadDicomImportConfig(settings().PrivateIniFilename), c.ws.Home() + "/old.dcm", 0);
             old.startoffset = 136;
             if (old.Ok() < 0) ::_exit(10);
         },
         [](Child& c) {
             ImportADACDICOMDlg importer(DefaultDatasetImportContext(c.ws.Backend()),
                                         ReadDicomImportConfig(settings().PrivateIniFilename), c.ws.Home() + "/in.dcm", 0);
             importer.startoffset = 136;
             importer.Ok();
         }},
    };
    return writers;
}

// name -> bytes of the datasets of a study.
QMap<QString, QByteArray> StudyDatasets(Backend& backend, const QString& dataDir, const QString& study) {
    Dataset catalogue(backend);
    catalogue.SetDataDir(dataDir);
    QStringList rows, ids;
    catalogue.GetDatasetList(study, &rows, &ids);
    QMap<QString, QByteArray> out;
    for (qsizetype i = 0; i < ids.size(); ++i)
        out.insert(rows[i].section(u'\t', 0, 0), test::ReadFileBytes(catalogue.GetFilename(ids[i])));
    return out;
}

QByteArray Encode(const QMap<QString, QByteArray>& m) {
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << m;
    return out;
}
QMap<QString, QByteArray> Decode(const QByteArray& bytes) {
    QMap<QString, QByteArray> m;
    QDataStream s(bytes);
    s >> m;
    return m;
}

// The save of one writer in a process of its own: before it, the study's datasets go into
// "before"; a save not killed notes its datasets into "after" and its file events into "events".
[[noreturn]] void RunSave(const QString& dir, size_t writer, bool over, int killAt) {
    const Writer& wr = Writers()[writer];
    Child c;
    Note(dir + "/home", c.ws.Home().toLocal8Bit());
    wr.prepare(c);
    if (over) wr.earlier(c);
    const QString study = wr.study.isEmpty() ? c.study : wr.study;
    Note(dir + "/study", study.toLocal8Bit());
    const QString data = c.ws.Home() + "/data";
    Note(dir + "/before", Encode(StudyDatasets(c.ws.Backend(), data, study)));
    g_dataDir = QFileInfo(data).absoluteFilePath();
    g_killAt = killAt;
    g_events = 0;
    SetFileEventObserver(KillAtEvent);
    wr.save(c);
    SetFileEventObserver(nullptr);
    Note(dir + "/after", Encode(StudyDatasets(c.ws.Backend(), data, study)));
    Note(dir + "/events", QByteArray::number(g_events));
    Note(dir + "/eventnames", g_eventNames.join(u'\n').toLocal8Bit());
    ::_exit(0);
}

// ---------------------------------------------------------------- in the test

// One row of the table: a writer, saving under a new name or over an existing dataset.
struct Row {
    size_t writer;
    bool over;
};
void PrintTo(const Row& row, std::ostream* os) {
    *os << Writers()[row.writer].name << (row.over ? ", over an existing one" : ", new name");
}

std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (size_t wi = 0; wi < Writers().size(); ++wi)
        for (const bool over : {false, true})
            if (over ? Writers()[wi].canOver : Writers()[wi].canNew) rows.push_back({wi, over});
    return rows;
}

std::string RowName(const testing::TestParamInfo<Row>& info) {
    std::string name;
    for (const char* c = Writers()[info.param.writer].name; *c && *c != '('; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        else if (!name.empty() && name.back() != '_') name += '_';
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name + (info.param.over ? "_OverAnExistingOne" : "_NewName");
}

class KillTable : public testing::TestWithParam<Row> {};

TEST_P(KillTable, KilledAfterEachFileEventTheSaveLeavesTheOldDatasetsOrTheNewOnesWhole) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const bool child = !GTEST_FLAG_GET(internal_run_death_test).empty();
    const QByteArray given = qgetenv("SCINT_KILL_TABLE_DIR");
    std::optional<QTemporaryDir> made;
    if (given.isEmpty()) made.emplace();
    const QString dir = given.isEmpty() ? made->path() : QString::fromLocal8Bit(given);
    test::EnvGuard env("SCINT_KILL_TABLE_DIR", dir.toLocal8Bit());
    const size_t wi = GetParam().writer;
    const bool over = GetParam().over;
    const Writer& wr = Writers()[wi];
    const QString what = QStringLiteral("%1, %2").arg(QLatin1String(wr.name), over ? "over an existing one" : "new name");
    const QString base = dir + QStringLiteral("/%1-%2").arg(wi).arg(over);
    // The save run through: its datasets before and after, and how many events it has.
    if (!child) {
        QDir(base).removeRecursively();
        QDir().mkpath(base + "/whole");
    }
    EXPECT_EXIT(RunSave(base + "/whole", wi, over, 0), testing::ExitedWithCode(0), "");
    const int events = test::ReadFileBytes(base + "/whole/events", "0").toInt();
    if (!child) {
        QDir(QString::fromLocal8Bit(test::ReadFileBytes(base + "/whole/home", {}))).removeRecursively();
        // A save over an existing dataset that makes no file in the data folder wrote it in place.
        EXPECT_GE(events, 1) << "the save made no file in the data folder";
    }
    const QMap<QString, QByteArray> before = Decode(test::ReadFileBytes(base + "/whole/before", {}));
    const QMap<QString, QByteArray> after = Decode(test::ReadFileBytes(base + "/whole/after", {}));
    QStringList outputs;
    for (auto it = after.begin(); it != after.end(); ++it)
        if (before.value(it.key(), "(none)") != it.value()) outputs << it.key();
    if (!child) {
        EXPECT_FALSE(outputs.isEmpty()) << "the save wrote nothing";
    }
    // The moments: after every event; for a set, after the first staged file (the others are made
    // alike, nothing published yet) and after every event from the set file on, between the
    // datasets as they take their names.
    const QStringList names = QString::fromLocal8Bit(test::ReadFileBytes(base + "/whole/eventnames", {})).split(u'\n');
    QList<int> moments;
    bool staged = false;
    for (int n = 1; n <= events; ++n) {
        const bool part = n <= names.size() && names[n - 1].endsWith(QLatin1String(".part"));
        if (!wr.oneSet || !part || !staged) moments << n;
        staged = staged || part;
    }
    int keptOld = 0, madeNew = 0, mixed = 0;
    for (const int n : std::as_const(moments)) {
        const QString caseDir = base + "/" + QString::number(n);
        if (!child) QDir().mkpath(caseDir);
        int status = -1;
        EXPECT_EXIT(RunSave(caseDir, wi, over, n), ([&status](int s) { status = s; return true; }), "");
        if (child) continue;
        SCOPED_TRACE(testing::Message() << "killed after file event " << n << " of " << events);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        const QString home = QString::fromLocal8Bit(test::ReadFileBytes(caseDir + "/home", {}));
        const QString study = QString::fromLocal8Bit(test::ReadFileBytes(caseDir + "/study", {}));
        ASSERT_FALSE(home.isEmpty());
        {
            // The workstation as the next start finds it.
            FirebirdConnection connection;
            connection.database = home + "/scint.fdb";
            LocalBackend backend;
            ASSERT_TRUE(backend.Open(connection, home + "/scint.did", false));
            Dataset catalogue(backend);
            catalogue.SetDataDir(home + "/data");
            const SweepResult swept = catalogue.SweepUnfinishedFiles();
            EXPECT_EQ(swept.waiting, 0) << swept.LogText().toStdString();
            const QMap<QString, QByteArray> left = StudyDatasets(backend, home + "/data", study);
            int asOld = 0, asNew = 0;
            for (const QString& name : std::as_const(outputs)) {
                const QByteArray bytes = left.value(name, "(none)");
                if (bytes == after.value(name)) ++asNew;
                else if (bytes == before.value(name, "(none)")) ++asOld;
                else ADD_FAILURE() << name.toStdString() << " is listed with " << bytes.size()
                                   << " bytes of neither the dataset before the save nor the whole save";
            }
            // A set goes out whole; the datasets of a writer that names them one by one (each
            // with a question of its own) are each old or new.
            if (wr.oneSet) {
                EXPECT_TRUE(asOld == 0 || asNew == 0) << asNew << " datasets new beside " << asOld << " old";
            }
            if (asOld == 0 && asNew > 0) ++madeNew;
            else if (asNew == 0) ++keptOld;
            else ++mixed;
            QStringList catalogued, ids;
            catalogue.GetDatasetList(QString(), nullptr, &ids);
            for (const QString& id : std::as_const(ids)) catalogued << QFileInfo(catalogue.GetFilename(id)).fileName();
            catalogued.sort();
            const QStringList files = QDir(home + "/data").entryList(QDir::Files | QDir::Hidden, QDir::Name);
            EXPECT_EQ(files.join(' ').toStdString(), catalogued.join(' ').toStdString());
        }
        QDir(home).removeRecursively();
    }
    if (!child)
        std::cout << QStringLiteral("The kill table: %1: %2: %3 left the old datasets, "
                                    "%4 the new ones, %5 some old and some new, each whole (%6 datasets: %7)")
                         .arg(what)
                         .arg(QStringLiteral("%1 file events, killed after %2 of them (%3)")
                                  .arg(events)
                                  .arg(moments.size())
                                  .arg(names.join(QStringLiteral(" "))))
                         .arg(keptOld)
                         .arg(madeNew)
                         .arg(mixed)
                         .arg(outputs.size())
                         .arg(outputs.join(QStringLiteral(", ")))
                         .toStdString()
                  << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Writers, KillTable, testing::ValuesIn(Rows()), RowName);

}  // namespace
}  // namespace scint::pwtest
