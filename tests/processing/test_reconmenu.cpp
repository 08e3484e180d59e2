// "Image reconstruction" from the Images menu of a processing window: the projection dataset
// is picked, the dialog reconstructs off the interface thread, Save writes the stacks (checked
// against the reconstruction engines run on the same projections and read back from the file
// at the documented offsets), the step records its lines and replays them for every sub-code,
// and the dialog's edge cases: cancel, a cancelled name, refused widths, the second header,
// the acquisition read from the header, the dialog size.
#include "admin/createdatasetdlg.h"
#include "admin/selectiondialogs.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/functiontable.h"
#include "protocol/protocolstate.h"
#include "pw_fixture.h"
#include "shell_fixture.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "tomography/fbp.h"
#include "tomography/osem2d.h"
#include "tomography/osemtestdata.h"
#include "tomography/osemtestdlg.h"
#include "tomography/reconstructiondlg.h"
#include "tomography/tomotestutil.h"
#include "display/imagemath.h"
#include "tomography/bullseye.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QtEndian>
#include <QWheelEvent>
#include <QApplication>
#include <gtest/gtest.h>
#include "testutil.h"

namespace scint {
namespace {

using shelltest::WhenModal;

constexpr int W = 128;

// Fields of the dataset header, at their offsets in the file.
constexpr int kType = HDROFFSET + 16, kWidth = HDROFFSET + 17, kShortText = HDROFFSET + 27, kFrames = HDROFFSET + 42,
              kPositionZ = HDROFFSET + 137, kHeartAxes = HDROFFSET + 141, kFramePhase = HDROFFSET + 164,
              kPixelWidth = HDROFFSET + 195, kPixelDepth = HDROFFSET + 203, kModality = HDROFFSET + 209;

int16_t I16(const QByteArray& b, int at) { return qFromLittleEndian<int16_t>(b.constData() + at); }
float F32(const QByteArray& b, int at) { return qFromLittleEndian<float>(b.constData() + at); }

// The cylinder with a hot and a cold ball of the storing tests, at 128 x 128.
ProjectionSet Phantom(int N, double peak = 300) {
    using test::Ball;
    return test::CylinderWithBalls(W, N, 40, 1.0, 20, 108, {Ball{84, 63, 64, 8, 6.0}, Ball{44, 66, 64, 8, -1.0}}, peak);
}

class ReconMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProtocolState();
        watchdog.Start(180000);
        study = ws.AddStudy(QStringLiteral("SPECT"), QStringLiteral("Heart^Patient"), QStringLiteral("010150-1234"));
    }
    void TearDown() override {
        ResetProtocolState();
        pwtest::DeleteProcesWindows(windows);
    }

    // A projection dataset: a counter-clockwise full turn from 0 degrees (the header's start
    // angle 180), 4 mm pixels; `edit` changes the header, `distances` adds a second header.
    QString AddProjections(const QString& name, const ProjectionSet& p, const std::function<void(NMdataset_entry&)>& edit = {},
                           const std::vector<int16_t>& distances = {}) {
        QByteArray data;
        for (int16_t v : p.pixels) {
            char b[2];
            qToLittleEndian<int16_t>(v, b);
            data.append(b, 2);
        }
        const int frames = static_cast<int>(p.pixels.size() / p.FrameSize());
        const QString id = ws.AddRaw(study, name, DatasetTypeCode::Tomographic, p.width, p.height, frames, 2, data);
        DatasetFile f = DatasetFile::Open(Dataset(ws.Backend()).GetFilename(id), DatasetFile::ReadWrite);
        DatasetBlocks b;
        if (!f.isOpen() || !ReadBlocks(f.fd(), &b)) throw std::runtime_error("cannot read the projections");
        b.header.extofrot = 360;
        b.header.startangle = 180;
        b.header.dirofrot = 1;
        b.header.position = {0, 0, 200};
        if (!distances.empty()) {
            b.header.hdr2offset = DATAOFFSET + data.size();
            QByteArray table(1024, '\0');
            for (size_t i = 0; i < distances.size(); ++i) qToLittleEndian<int16_t>(distances[i], table.data() + 2 * i);
            f.seek(b.header.hdr2offset);
            if (::write(f.fd(), table.constData(), 1024) != 1024) throw std::runtime_error("cannot write the distances");
        }
        if (edit) edit(b.header);
        if (!WriteBlocks(f.fd(), &b)) throw std::runtime_error("cannot write the projections");
        return id;
    }
    QByteArray File(const QString& name) {
        QFile f(Dataset(ws.Backend()).GetFilename(study, name, 0));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    TProcesWindow* Window() { return pwtest::OpenProcesWindow(study, &windows); }
    QAction* Item(TProcesWindow* w) { return w->MenuItem(QStringLiteral("ImageReconstructionMenu")); }
    // The messages shown when the dataset is picked for "Image reconstruction" and refused: the
    // dialog must not come up.
    QStringList Refusal(TProcesWindow* w, const QString& name) {
        MessageCapture messages;
        auto pick = WhenModal<TSelectDatasetDlg>(Pick(name));
        auto dialog = WhenModal<TImageReconstructionDlg>([](TImageReconstructionDlg* d) {
            ADD_FAILURE() << "the dialog was shown";
            d->done(0);
        });
        Item(w)->trigger();
        return messages.Messages();
    }

    static std::function<void(TSelectDatasetDlg*)> Pick(const QString& name) {
        return [name](TSelectDatasetDlg* d) {
            QTableWidget* grid = d->SelectDatasetList;
            for (int r = 0; r < grid->rowCount(); ++r)
                if (grid->item(r, 0) && grid->item(r, 0)->text() == name) grid->selectRow(r);
            QTest::mouseClick(d->OkButton, Qt::LeftButton);
        };
    }
    static void Run(TImageReconstructionDlg* d, QPushButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(d->Busy());
        ASSERT_TRUE(SCINT_WAIT_FOR([d] { return !d->Busy(); }));
    }
    // Save with the given names for the naming dialogs that come up, in order.
    static void SaveAs(TImageReconstructionDlg* d, const QStringList& names, const QString& caption = {}) {
        std::vector<shelltest::ModalWatch> watches;
        auto next = std::make_shared<int>(0);
        auto watch = std::make_shared<std::function<void()>>();
        *watch = [&watches, names, caption, next, watch] {
            watches.push_back(WhenModal<TCreateDatasetDlg>([names, caption, next, watch](TCreateDatasetDlg* c) {
                if (*next == 0 && !caption.isEmpty()) {
                    EXPECT_EQ(c->windowTitle(), caption);
                }
                c->CreateDatasetNameEdit->setText(names[*next]);
                ++*next;
                if (*next < names.size()) (*watch)();
                QTest::mouseClick(c->CreateDatasetOkButton, Qt::LeftButton);
            }));
        };
        (*watch)();
        QTest::mouseClick(d->ImageReconstructionSaveButton, Qt::LeftButton);
        EXPECT_EQ(*next, names.size());
    }

    pwtest::Workstation ws;
    test::ModalWatchdog watchdog;
    QList<QPointer<TProcesWindow>> windows;
    QString study;
};

// The engine's own result for the dialog's defaults: FBP of the box's rows 32 .. 96 with the
// Butterworth post filter at 0.5, order 6.
SliceStack DefaultFBP(const ProjectionSet& p, const Acquisition& a) {
    SliceStack out;
    QString msg;
    ReconstructFBP(p, a, test::DialogDefaults(W), &out, &msg);
    return out;
}

TEST_F(ReconMenuTest, MenuReconstructsSavesAndReplaysTheTransversalStack) {
    const ProjectionSet p = Phantom(64);
    AddProjections(QStringLiteral("SPECT"), p);
    TProcesWindow* w = Window();
    ASSERT_TRUE(Item(w)->isEnabled());
    ProtocolState& st = protocolstate();
    st.protcreat = 1;
    st.newprotocoltext = {QStringLiteral(";Recon")};
    SliceStack shown;
    Acquisition acquisition;
    auto pick = WhenModal<TSelectDatasetDlg>(Pick(QStringLiteral("SPECT")));
    auto work = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
        EXPECT_FALSE(d->ImageReconstructionSaveButton->isEnabled());
        EXPECT_FALSE(d->ImageReconstructionExitButton->isEnabled());  // recording: Save ends the step
        EXPECT_EQ(d->ImageReconstructionStartAngleEdit->text(), QStringLiteral("0"));
        EXPECT_EQ(d->ImageReconstructionRotationDirectionCombo->currentText(), QStringLiteral("CCW"));
        EXPECT_EQ(d->ImageReconstructionProjectionEdit->text(), QStringLiteral("32 - 96"));
        Run(d, d->ImageReconstructionStartButton);
        EXPECT_TRUE(d->ImageReconstructionSaveButton->isEnabled());
        EXPECT_LT(d->LastScaleFactor(), 1.0);  // the sum of 64 angles does not fit 16 bits
        shown = d->Slices();
        acquisition = d->AcquisitionData();
        // Both panels show their frames: the projection and the first slice.
        for (QWidget* panel : {static_cast<QWidget*>(d->ImageReconstructionOrigImagePanel), static_cast<QWidget*>(d->ImageReconstructionReconImagePanel)}) {
            const QImage drawn = panel->grab().toImage();
            int lit = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x) lit += qGray(drawn.pixel(x, y)) > 40;
            EXPECT_GT(lit, 2000) << panel->objectName().toStdString();
        }
        SaveAs(d, {QStringLiteral("Transversal")}, QStringLiteral("Create transversal dataset"));
    });
    Item(w)->trigger();
    ASSERT_FALSE(pick->isActive());
    ASSERT_FALSE(work->isActive());
    EXPECT_EQ(acquisition.startAngle, 0.0);
    EXPECT_EQ(acquisition.rotationDirection, 1);
    const SliceStack want = DefaultFBP(p, acquisition);
    ASSERT_EQ(shown.nbrSlices, 65);
    EXPECT_TRUE(shown.pixels == want.pixels);

    // The stack as stored: header fields at their offsets, the slices from byte 512.
    const QByteArray file = File(QStringLiteral("Transversal"));
    ASSERT_EQ(file.size(), DATAOFFSET + 65 * W * W * 2);
    EXPECT_EQ(file.mid(HDROFFSET, 12), QByteArray("Transversal\0", 12));
    EXPECT_EQ(file[kType], char(DatasetTypeCode::Tomographic));
    EXPECT_EQ(I16(file, kFrames), 65);
    EXPECT_EQ(I16(file, kWidth), W);
    EXPECT_EQ(I16(file, kHeartAxes), 0);
    EXPECT_EQ(I16(file, kFramePhase), 65);
    EXPECT_FLOAT_EQ(F32(file, kPixelWidth), 4.0f);
    EXPECT_FLOAT_EQ(F32(file, kPixelDepth), 4.0f);
    EXPECT_FLOAT_EQ(F32(file, kPositionZ), 200.0f - 4.0f * 32);
    for (size_t i = 0; i < want.pixels.size(); i += 97) ASSERT_EQ(I16(file, DATAOFFSET + 2 * int(i)), want.pixels[i]) << i;

    // What the step recorded: its line, the dataset, the parameters, the name.
    const QStringList recorded = st.newprotocoltext.mid(1);
    EXPECT_EQ(recorded, (QStringList{"1213 8;Image reconstruction", "SPECT", "1.00 1.00 1", "0", "0.50", "1", "0.500 6",
                                     "0.000000 1 360.000000", "0", "64 64 192 192", "0 0 255 255", "Transversal"}));

    // Two replays of the step: each runs by itself, saves and closes, and writes the same bytes
    // (over a file spoilt first: a replay reuses the dataset of its recorded name).
    for (int replay = 0; replay < 2; ++replay) {
        {
            QFile f(Dataset(ws.Backend()).GetFilename(study, QStringLiteral("Transversal"), 0));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(file.size(), '\x55'));
        }
        ResetProtocolState();
        st.protocoltext[0] = recorded + QStringList{QStringLiteral("0;End")};
        st.protocol = 1;
        st.runner = w;
        w->ProtocolManager();
        EXPECT_EQ(st.curprotocolline, recorded.size()) << replay;
        EXPECT_EQ(File(QStringLiteral("Transversal")), file) << replay;
    }
}

TEST_F(ReconMenuTest, CancelLeavesNothingAndACancelledSaveRecordsNothing) {
    AddProjections(QStringLiteral("SPECT"), Phantom(64));
    TProcesWindow* w = Window();
    ProtocolState& st = protocolstate();
    st.protcreat = 1;
    st.newprotocoltext = {QStringLiteral(";Recon")};
    auto pick = WhenModal<TSelectDatasetDlg>(Pick(QStringLiteral("SPECT")));
    auto work = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
        // A cancelled run keeps no slices and offers nothing to save.
        QTest::mouseClick(d->ImageReconstructionStartButton, Qt::LeftButton);
        ASSERT_TRUE(d->Busy());
        EXPECT_TRUE(d->ImageReconstructionCancelButton->isVisible());
        QTest::mouseClick(d->ImageReconstructionCancelButton, Qt::LeftButton);
        ASSERT_TRUE(SCINT_WAIT_FOR([d] { return !d->Busy(); }));
        EXPECT_TRUE(d->Slices().pixels.empty());
        EXPECT_FALSE(d->ImageReconstructionSaveButton->isEnabled());
        EXPECT_FALSE(d->ImageReconstructionReorientationCheck->isEnabled());
        // The slice test reconstructs the row under the slice line and leaves Save disabled.
        Run(d, d->ImageReconstructionTestButton);
        EXPECT_EQ(d->FirstSlice(), W * 128 / 256);
        EXPECT_EQ(d->Slices().nbrSlices, 1);
        EXPECT_FALSE(d->ImageReconstructionSaveButton->isEnabled());
        Run(d, d->ImageReconstructionStartButton);
        const QStringList before = st.steplines;
        // A cancelled name takes the step's lines back; the next Save records them once.
        // (While recording only the close box leaves the naming dialog without a name.)
        auto cancel = WhenModal<TCreateDatasetDlg>([](TCreateDatasetDlg* c) { c->close(); });
        QTest::mouseClick(d->ImageReconstructionSaveButton, Qt::LeftButton);
        EXPECT_FALSE(cancel->isActive());
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(st.steplines, before);
        SaveAs(d, {QStringLiteral("Transversal")});
    });
    Item(w)->trigger();
    const QStringList recorded = st.newprotocoltext.mid(1);
    ASSERT_EQ(recorded.size(), 12);
    EXPECT_EQ(recorded.count(QStringLiteral("64 64 192 192")), 1);
    EXPECT_EQ(recorded.last(), QStringLiteral("Transversal"));
}

// A Save is whole or it fails: a later dataset of the Save whose name is cancelled (here
// "3DShort" after the short axis) leaves the dialog open, nothing saved and the step's lines
// taken back, as a cancelled first name does; the next Save records every line once.
TEST_F(ReconMenuTest, ALaterDatasetNotWrittenFailsTheSave) {
    AddProjections(QStringLiteral("SPECT"), Phantom(64));
    TProcesWindow* w = Window();
    MessageCapture messages(true);  // the cylinder holds no ventricle: its polar map is saved anyway
    ProtocolState& st = protocolstate();
    st.protcreat = 1;
    st.newprotocoltext = {QStringLiteral(";Recon")};
    auto pick = WhenModal<TSelectDatasetDlg>(Pick(QStringLiteral("SPECT")));
    auto work = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
        Run(d, d->ImageReconstructionStartButton);
        QTest::mouseClick(d->ImageReconstructionReorientationCheck, Qt::LeftButton);
        QTest::mouseClick(d->RadioButton1, Qt::LeftButton, {}, QPoint(6, d->RadioButton1->height() / 2));
        ASSERT_FALSE(d->ImageReconstructionPolarMapCheck->isHidden());
        d->ImageReconstructionPolarMapCheck->setChecked(true);
        const QStringList steplines = st.steplines, text = st.newprotocoltext;
        std::vector<shelltest::ModalWatch> watches;
        int named = 0;
        watches.push_back(WhenModal<TCreateDatasetDlg>([&](TCreateDatasetDlg* c) {
            c->CreateDatasetNameEdit->setText(QStringLiteral("Short axis"));
            ++named;
            watches.push_back(WhenModal<TCreateDatasetDlg>([&](TCreateDatasetDlg* c2) {
                ++named;
                c2->close();
            }));
            QTest::mouseClick(c->CreateDatasetOkButton, Qt::LeftButton);
        }));
        QTest::mouseClick(d->ImageReconstructionSaveButton, Qt::LeftButton);
        EXPECT_EQ(named, 2);
        EXPECT_TRUE(d->isVisible());
        EXPECT_FALSE(d->Saved());
        EXPECT_EQ(st.steplines, steplines);
        EXPECT_EQ(st.newprotocoltext, text);
        SaveAs(d, {QStringLiteral("Short axis"), QStringLiteral("3DShort"), QStringLiteral("Bullseye")});
        EXPECT_TRUE(d->Saved());
    });
    Item(w)->trigger();
    ASSERT_FALSE(work->isActive());
    const QStringList recorded = st.newprotocoltext.mid(1);
    for (const char* name : {"Short axis", "3DShort", "Bullseye"}) EXPECT_EQ(recorded.count(QLatin1String(name)), 1) << name;
    EXPECT_EQ(recorded.count(QStringLiteral("64 64 192 192")), 1);
    EXPECT_FALSE(File(QStringLiteral("Bullseye")).isEmpty());
}

// In a replay that writes three stacks, a second stack that cannot be written stops the replay
// and leaves the dialog open for the user to leave: the step is not taken as done.
TEST_F(ReconMenuTest, ReplayStopsWhenALaterStackIsNotWritten) {
    AddProjections(QStringLiteral("SPECT"), Phantom(64));
    TProcesWindow* w = Window();
    ProtocolState& st = protocolstate();
    MessageCapture messages;
    bool open = false, exitEnabled = false, stopped = false, saved = true;
    auto user = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
        ASSERT_TRUE(SCINT_WAIT_FOR([d] { return !d->isVisible() || d->ImageReconstructionExitButton->isEnabled(); }));
        open = d->isVisible();
        exitEnabled = d->ImageReconstructionExitButton->isEnabled();
        stopped = st.protocol == 0;
        saved = d->Saved();
        if (open) QTest::mouseClick(d->ImageReconstructionExitButton, Qt::LeftButton);
    });
    st.protocoltext[0] = {"1213 6;Image reconstruction", "SPECT", "1.00 1.00 3", "2", "0", "0.000000 1 360.000000", "0",
                          "64 64 192 192", "0 0 255 255", "T6", kStudyHeaderName, "C6", "0;End"};
    st.protocol = 1;
    st.runner = w;
    w->ProtocolManager();
    EXPECT_FALSE(user->isActive());
    EXPECT_TRUE(open);
    EXPECT_TRUE(exitEnabled);
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(saved);
    EXPECT_EQ(st.protocol, 0);
    EXPECT_EQ(messages.Messages().size(), 1);
    EXPECT_TRUE(File(QStringLiteral("C6")).isEmpty());
}

// Sub-code 5 reads the zoom alone and waits for the user; 6 reads everything; both also write
// the sagittal and the coronal stack; an OSEM step runs by itself and waits for Save.
TEST_F(ReconMenuTest, OldSubcodesReplayAsTheirLinesSay) {
    AddProjections(QStringLiteral("SPECT"), Phantom(64));
    TProcesWindow* w = Window();
    // The reconstruction's sub-codes, and the first-harmonic images at the same code without one.
    for (int sub : {5, 6, 7, 8}) EXPECT_EQ(StepItem(1213, sub).item, QStringLiteral("ImageReconstructionMenu")) << sub;
    EXPECT_EQ(StepItem(1213, 0).item, QStringLiteral("CreateFHImagesMenu"));
    ProtocolState& st = protocolstate();
    auto replay = [&](const QStringList& lines) {
        ResetProtocolState();
        st.protocoltext[0] = lines + QStringList{QStringLiteral("0;End")};
        st.protocol = 1;
        st.runner = w;
        w->ProtocolManager();
    };
    // 5: "2.00 7.00 3" gives the zoom 2 only; the user starts the run, FBP then saves itself.
    bool waited = false;
    auto user = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
        QTest::qWait(700);  // no run starts by itself
        waited = !d->Busy() && d->Slices().pixels.empty();
        EXPECT_EQ(d->ImageReconstructionZoomCombo->currentText(), QStringLiteral("2.00"));
        EXPECT_EQ(d->ImageReconstructionScaleFactorEdit->text(), QStringLiteral("1.0"));
        EXPECT_EQ(d->ImageReconstructionSliceThicknessUpDown->value(), 1);
        EXPECT_FALSE(d->ImageReconstructionExitButton->isEnabled());
        QTest::mouseClick(d->ImageReconstructionStartButton, Qt::LeftButton);
    });
    replay({"1213 5;Image reconstruction", "SPECT", "2.00 7.00 3", "0", "0.50", "0", "Zoomed", "ZS", "ZC"});
    EXPECT_TRUE(waited);
    EXPECT_EQ(st.curprotocolline, 9);
    EXPECT_EQ(I16(File(QStringLiteral("ZS")), kFrames), 128);
    QByteArray zoomed = File(QStringLiteral("Zoomed"));
    ASSERT_FALSE(zoomed.isEmpty());
    EXPECT_EQ(I16(zoomed, kFrames), 130);  // 65 slices at zoom 2
    EXPECT_FLOAT_EQ(F32(zoomed, kPixelWidth), 2.0f);  // pixel width 4 mm / 2

    // 6: everything, three stacks, under the recorded names.
    replay({"1213 6;Image reconstruction", "SPECT", "1.00 1.00 3", "2", "0", "0.000000 1 360.000000", "0",
            "64 64 192 192", "0 0 255 255", "T6", "S6", "C6"});
    EXPECT_EQ(st.curprotocolline, 12);
    EXPECT_EQ(I16(File(QStringLiteral("T6")), kFrames), 21);   // 65 / 3
    EXPECT_EQ(I16(File(QStringLiteral("S6")), kFrames), 42);   // 128 / 3
    EXPECT_EQ(I16(File(QStringLiteral("C6")), kFrames), 42);

    // 2D OSEM: runs after the dialog opens and waits for Save.
    bool ranByItself = false;
    auto osem = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
        ASSERT_TRUE(SCINT_WAIT_FOR([d] { return d->ImageReconstructionSaveButton->isEnabled(); }));
        ranByItself = true;
        EXPECT_TRUE(d->isVisible());
        QTest::mouseClick(d->ImageReconstructionSaveButton, Qt::LeftButton);
    });
    replay({"1213 8;Image reconstruction", "SPECT", "1.00 1.00 1", "0", "0.50", "0", "0.000000 1 360.000000", "1", "2 6",
            "64 124 192 132", "0 0 255 255", "OSEM"});
    EXPECT_TRUE(ranByItself);
    EXPECT_EQ(I16(File(QStringLiteral("OSEM")), kFrames), 5);
}

TEST_F(ReconMenuTest, AcquisitionAndDistancesComeFromTheHeaders) {
    std::vector<int16_t> distances(64, 180);
    distances[3] = 215;
    AddProjections(QStringLiteral("SPECT"), Phantom(64), [](NMdataset_entry& h) {
        h.extofrot = -1;
        h.startangle = 10;
        h.dirofrot = 2;
    }, distances);
    TProcesWindow* w = Window();
    auto pick = WhenModal<TSelectDatasetDlg>(Pick(QStringLiteral("SPECT")));
    auto look = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
        EXPECT_EQ(d->ImageReconstructionRotationAngleEdit->text(), QStringLiteral("360"));
        EXPECT_EQ(d->ImageReconstructionStartAngleEdit->text(), QStringLiteral("-170"));
        EXPECT_EQ(d->ImageReconstructionRotationDirectionCombo->currentText(), QStringLiteral("CW"));
        const QStringList lines = d->ATableMemo->toPlainText().split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 64);
        EXPECT_EQ(lines[3], QStringLiteral("215"));
        EXPECT_EQ(lines[4], QStringLiteral("180"));
        EXPECT_EQ(d->ImageReconstructionSliceNbrEdit->text(), QString());
        d->Exit();
    });
    Item(w)->trigger();
    EXPECT_FALSE(look->isActive());
}

TEST_F(ReconMenuTest, ProjectionsThatCannotBeReconstructedAreRefused) {
    struct Case {
        const char* name;
        int width;
        std::function<void(NMdataset_entry&)> edit;
        const char* message;
        int angles = 64;
        int at = 0;  // bytes laid into the header at this file offset
        QByteArray bytes = {};
    } cases[] = {
        {"Wide", 100, {}, "100 pixels width"},
        {"Cut", 128, [](NMdataset_entry& h) { h.hdr2offset = DATAOFFSET + 64 * W * W * 2; },
         "Dataset Cut does not hold its second header"},
        {"Apart", 128, [](NMdataset_entry& h) { h.hdr2offset = DATAOFFSET + 64 * W * W * 2 + 20; },
         "The second header of dataset Apart is not behind its data"},
        {"Few", 128, [](NMdataset_entry& h) { h.nframephase = {64, 3, 30}; },
         "The phase table of dataset Few (3 intervals of 30 frames) does not agree with its 64 frames"},
        // One angle holds no depth: no method makes slices of it.
        {"One", 128, {}, "The number of angles (1) must lie between 2 and 512.", 1},
        // Slices pass every test of projections: the header tells them, by the short text (11
        // bytes at 283) of a stack written here, the heart's axes (int16 at 397), the modality
        // (4 bytes at 465).
        {"Marked", 128, {}, "The dataset Marked holds reconstructed slices, not projections: it cannot be reconstructed.", 64,
         kShortText, QByteArray("SLICES\0\0\0\0\0", 11)},
        {"Heart", 128, {}, "The dataset Heart holds slices along the heart's axes, not projections: it cannot be reconstructed.",
         64, kHeartAxes, QByteArray("\x01\x00", 2)},
        {"CT", 128, {}, "The dataset CT is a CT series, not projections: it cannot be reconstructed.", 64, kModality,
         QByteArray("CT\0\0", 4)},
    };
    for (const Case& c : cases) {
        ProjectionSet p = c.width == W ? Phantom(c.angles) : test::Cylinder(std::vector<int16_t>(size_t(c.width) * 8, 5), c.width, 8);
        const QString id = AddProjections(QLatin1String(c.name), p, c.edit);
        if (c.at) {
            QFile f(Dataset(ws.Backend()).GetFilename(id));
            ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.seek(c.at) && f.write(c.bytes) == c.bytes.size()) << c.name;
        }
    }
    TProcesWindow* w = Window();
    for (const Case& c : cases) {
        const QStringList messages = Refusal(w, QLatin1String(c.name));
        ASSERT_EQ(messages.size(), 1) << c.name;
        EXPECT_TRUE(messages[0].contains(QLatin1String(c.message))) << messages[0].toStdString();
    }
}

// A study whose values do not fit 16 bits (a scale factor of 50) is scaled as a whole, and the
// window's status bar says by how much.
TEST_F(ReconMenuTest, HotStudyIsScaledAndTheFactorShown) {
    AddProjections(QStringLiteral("SPECT"), Phantom(64));
    TProcesWindow* w = Window();
    double factor = 0;
    QString shownInDialog, statusWhileOpen;
    auto pick = WhenModal<TSelectDatasetDlg>(Pick(QStringLiteral("SPECT")));
    auto work = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
        d->ImageReconstructionScaleFactorEdit->setText(QStringLiteral("50"));
        d->ImageReconstructionPostFilterNoFilterRadio->setChecked(true);
        Run(d, d->ImageReconstructionStartButton);
        factor = d->LastScaleFactor();
        shownInDialog = d->ImageReconstructionScaleText->text();
        statusWhileOpen = w->StatusBarText->text();
        const std::vector<int16_t>& px = d->Slices().pixels;
        EXPECT_EQ(*std::max_element(px.begin(), px.end()), 32767);
        EXPECT_LE(std::count(px.begin(), px.end(), int16_t(32767)), 2);
        d->Exit();
    });
    Item(w)->trigger();
    ASSERT_GT(factor, 0.0);
    ASSERT_LT(factor, 1.0);
    EXPECT_TRUE(shownInDialog.contains(QString::asprintf("%.6g", factor))) << shownInDialog.toStdString();
    EXPECT_TRUE(statusWhileOpen.contains(QString::asprintf("%.6g", factor))) << statusWhileOpen.toStdString();
    EXPECT_TRUE(w->StatusBarText->text().contains(QString::asprintf("%.6g", factor))) << w->StatusBarText->text().toStdString();
}

TEST_F(ReconMenuTest, DialogKeepsItsSize) {
    AddProjections(QStringLiteral("SPECT"), Phantom(16));
    TProcesWindow* w = Window();
    const QString ini = settings().PrivateIniFilename;
    IniFile(ini).WriteString(QStringLiteral("dialogsize"), QStringLiteral("ImageReconstruction"), QStringLiteral("1900,1000"));
    QSize shown;
    auto pick = WhenModal<TSelectDatasetDlg>(Pick(QStringLiteral("SPECT")));
    auto look = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
        shown = d->size();
        d->resize(1500, 990);
        d->Exit();
    });
    Item(w)->trigger();
    // A kept size beyond the screen (the offscreen screen is 800 x 600) gives the designed size.
    EXPECT_EQ(shown, QSize(1065, 726));
    EXPECT_EQ(IniFile(ini).ReadString(QStringLiteral("dialogsize"), QStringLiteral("ImageReconstruction"), {}),
              QStringLiteral("1500,990"));
}

// The "Reconstruction" tab's panels by the mouse: a corner of the reconstruction box and the
// slice line dragged on the projection panel, the colour bar beside it dragged to raise the
// lower level, which darkens the projection.
TEST_F(ReconMenuTest, ProjectionPanelAndColourBarFollowTheMouse) {
    AddProjections(QStringLiteral("SPECT"), Phantom(16));
    TProcesWindow* w = Window();
    auto pick = WhenModal<TSelectDatasetDlg>(Pick(QStringLiteral("SPECT")));
    auto work = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
        ReconPanel* panel = d->ImageReconstructionOrigImagePanel;
        ASSERT_EQ(d->ImageReconstructionProjectionEdit->text(), QStringLiteral("32 - 96"));  // box rows 64 .. 192
        // The lower right corner (192, 192) dragged down; the box keeps what the drag left.
        QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(193, 191));
        QTest::mouseMove(panel, QPoint(200, 224));
        QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(200, 224));
        EXPECT_EQ(d->Params().box, (std::array<int, 4>{64, 64, 200, 224}));
        EXPECT_EQ(d->ImageReconstructionProjectionEdit->text(), QStringLiteral("32 - 112"));
        QTest::mouseMove(panel, QPoint(100, 240));  // no button held: nothing moves
        EXPECT_EQ(d->Params().box, (std::array<int, 4>{64, 64, 200, 224}));
        // The slice line (row 128) grabbed away from the corners.
        QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(10, 129));
        QTest::mouseMove(panel, QPoint(10, 100));
        QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(10, 100));
        EXPECT_EQ(d->SliceLineY(), 100);

        auto brightness = [panel] {
            const QImage drawn = panel->grab().toImage();
            qint64 sum = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x) sum += qGray(drawn.pixel(x, y));
            return sum;
        };
        const qint64 before = brightness();
        ASSERT_GT(before, 0);
        // The bar paints the colour map: its top is not its bottom.
        const QImage bar = d->ImageReconstructionColorbar1->grab().toImage();
        EXPECT_NE(bar.pixel(8, 0), bar.pixel(8, 255));
        // The bar's lower half dragged 50 pixels up: the lower level rises to half the maximum.
        ReconPanel* colourBar = d->ImageReconstructionColorbar1;
        QTest::mousePress(colourBar, Qt::LeftButton, {}, QPoint(8, 240));
        QTest::mouseMove(colourBar, QPoint(8, 190));
        QTest::mouseRelease(colourBar, Qt::LeftButton, {}, QPoint(8, 190));
        EXPECT_LT(brightness(), before);
        d->Exit();
    });
    Item(w)->trigger();
    ASSERT_FALSE(pick->isActive());
    ASSERT_FALSE(work->isActive());
}

// The "Reorientation" tab worked with the mouse: the axis lines turn (end 1 of the transversal
// line dragged, the wheel over the sagittal panel), "Heart" brings the bullseye's check box,
// and Save writes the short axis, "3DShort" and "Bullseye" from the lines as they stand.
TEST_F(ReconMenuTest, HeartAxesAndBullseyeFromTheReorientationTab) {
    AddProjections(QStringLiteral("SPECT"), Phantom(64));
    TProcesWindow* w = Window();
    MessageCapture messages(true);  // the cylinder holds no ventricle: its polar map is saved anyway
    InterpolatedStack volume;
    Orientation axes;
    Vec3 pivot;
    LVBox outline;
    auto pick = WhenModal<TSelectDatasetDlg>(Pick(QStringLiteral("SPECT")));
    auto work = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
        Run(d, d->ImageReconstructionStartButton);
        QTest::mouseClick(d->ImageReconstructionReorientationCheck, Qt::LeftButton);
        ASSERT_TRUE(d->ImageReconstructionReorientationCheck->isChecked());
        EXPECT_EQ(d->ImageReconstructionPage->currentWidget(), d->ImageReconstructionReorientationTab);
        EXPECT_EQ(d->ImageReconstructionV1Edit->text(), QStringLiteral("60"));
        EXPECT_EQ(d->ImageReconstructionV2Edit->text(), QStringLiteral("-340"));  // 5.934119 rad
        EXPECT_EQ(d->ImageReconstructionV3Edit->text(), QStringLiteral("0"));
        EXPECT_TRUE(d->ImageReconstructionPolarMapCheck->isHidden());
        // End 1 of the transversal line lies at (80, 36) of the matrix, (160, 72) on the panel:
        // dragged straight above the centre (64, 64) it turns the line to 90 degrees, end 2
        // following opposite.
        ReconPanel* p3 = d->FBPReconstructionPanel[3];
        QTest::mousePress(p3, Qt::LeftButton, {}, QPoint(161, 73));
        QTest::mouseMove(p3, QPoint(128, 40));
        QTest::mouseRelease(p3, Qt::LeftButton, {}, QPoint(128, 40));
        EXPECT_EQ(d->ImageReconstructionV1Edit->text(), QStringLiteral("90"));
        const Orientation o = d->CurrentOrientation();
        EXPECT_NEAR(o.A.x, 0.0, 0.02);  // alpha 90 degrees: the long axis leaves the rows
        // One wheel notch over the sagittal panel turns its line by one degree (end 1 from 160
        // to 161 degrees, end 2 opposite at -19: beta 19, that is -341); 90 by none.
        ReconPanel* p4 = d->FBPReconstructionPanel[4];
        for (int delta : {120, 90}) {
            QWheelEvent wheel(QPointF(128, 128), p4->mapToGlobal(QPointF(128, 128)), {}, QPoint(0, delta), Qt::NoButton, {},
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(p4, &wheel);
            EXPECT_EQ(d->ImageReconstructionV2Edit->text(), QStringLiteral("19")) << delta;
        }
        QTest::mouseClick(d->RadioButton1, Qt::LeftButton, {}, QPoint(6, d->RadioButton1->height() / 2));
        ASSERT_FALSE(d->ImageReconstructionPolarMapCheck->isHidden());
        d->ImageReconstructionPolarMapCheck->setChecked(true);
        volume = InterpolateSlices(d->Slices(), 1.0);
        axes = d->CurrentOrientation();
        pivot = d->Pivot();
        outline = d->LVOutlineBox();
        SaveAs(d, {QStringLiteral("Short axis"), QStringLiteral("3DShort"), QStringLiteral("Bullseye")},
               QStringLiteral("Create Short axis dataset"));
        d->Exit();
    });
    Item(w)->trigger();
    ASSERT_FALSE(work->isActive());

    // The short axis against the reoriented stack of the same slices and lines, post-filtered
    // as the run was.
    FilterParams post;
    post.cutoff = 0.5f;
    post.order = 6;
    post.type = 1;
    const ThickStack want = ReorientedStack(volume, axes, pivot, HeartStack::ShortAxis, 1, false,
                                            [&](int16_t* f) { Filter2(f, W, W, post); });
    const QByteArray sa = File(QStringLiteral("Short axis"));
    ASSERT_EQ(sa.size(), DATAOFFSET + 128 * W * W * 2);
    EXPECT_EQ(I16(sa, kFrames), 128);
    EXPECT_EQ(I16(sa, kHeartAxes), 1);
    EXPECT_FLOAT_EQ(F32(sa, kPixelDepth), 4.0f);
    for (size_t i = 0; i < want.frames.size(); i += 61) ASSERT_EQ(I16(sa, DATAOFFSET + 2 * int(i)), want.frames[i]) << i;
    // "3DShort" holds a frame per ring and a blank one; "Bullseye" one static frame.
    const int rings = RingCount(outline);
    const QByteArray shortFrames = File(QStringLiteral("3DShort"));
    EXPECT_EQ(I16(shortFrames, kFrames), rings + 1);
    const QByteArray bullseye = File(QStringLiteral("Bullseye"));
    ASSERT_EQ(bullseye.size(), DATAOFFSET + W * W * 2);
    EXPECT_EQ(bullseye[kType], char(DatasetTypeCode::Static));
    EXPECT_EQ(I16(bullseye, kFrames), 1);
    int top = 0;
    for (int i = 0; i < W * W; ++i) top = std::max<int>(top, I16(bullseye, DATAOFFSET + 2 * i));
    EXPECT_GT(top, 0);
    EXPECT_EQ(I16(bullseye, HDROFFSET + 40), top);  // the maximum pixel count
}

// With the collimators of the shipped settings, the box offers them with the first chosen:
// "3D OSEM" reconstructs at once, and the step records that collimator. A replay whose
// collimator line names none of them leaves the box empty, and its run says that none is
// chosen; one that names it chooses it.
TEST_F(ReconMenuTest, TheFirstCollimatorIsChosenUnlessAReplayNamesNone) {
    const IniFile shipped(QStringLiteral(SCINT_SOURCE_DIR "/data/scint.ini"));
    const QStringList names = CollimatorNames(shipped);
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names)
        ws.SetIni(QStringLiteral("Collimators"), name, shipped.ReadString(QStringLiteral("Collimators"), name, QString()));
    AddProjections(QStringLiteral("SPECT"), Phantom(16));
    TProcesWindow* w = Window();
    ProtocolState& st = protocolstate();
    st.protcreat = 1;
    st.newprotocoltext = {QStringLiteral(";Recon")};
    MessageCapture messages;
    {
        auto pick = WhenModal<TSelectDatasetDlg>(Pick(QStringLiteral("SPECT")));
        auto work = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
            EXPECT_EQ(d->ImageReconstructionCollimatorCombo->currentText(), names[0]);
            QTest::mouseClick(d->ImageReconstruction3DOSEMRadio, Qt::LeftButton, {}, QPoint(6, d->ImageReconstruction3DOSEMRadio->height() / 2));
            ASSERT_TRUE(d->ImageReconstruction3DOSEMRadio->isChecked());
            EXPECT_TRUE(d->ImageReconstructionCollimatorCombo->isEnabled());
            d->ImageReconstructionNbrIterationsEdit->setText(QStringLiteral("1"));
            d->ImageReconstructionNbrOfSubsetEdit->setText(QStringLiteral("2"));
            d->SetReconstructionBox(64, 124, 192, 132);
            Run(d, d->ImageReconstructionStartButton);
            EXPECT_FALSE(d->Slices().pixels.empty());
            SaveAs(d, {QStringLiteral("OSEM3D")});
        });
        Item(w)->trigger();
        ASSERT_FALSE(work->isActive());
    }
    EXPECT_EQ(messages.Messages(), QStringList{});
    EXPECT_EQ(I16(File(QStringLiteral("OSEM3D")), kFrames), 5);
    ASSERT_TRUE(st.newprotocoltext.contains(names[0]));
    const qsizetype at = st.newprotocoltext.indexOf(names[0]);
    EXPECT_EQ(st.newprotocoltext[at - 1], QStringLiteral("1 2"));  // the iterations and subsets before it

    auto replay = [&](const QString& collimator, const std::function<void(TImageReconstructionDlg*)>& user) {
        auto dialog = WhenModal<TImageReconstructionDlg>(user);
        ResetProtocolState();
        st.protocoltext[0] = {"1213 8;Image reconstruction", "SPECT", "1.00 1.00 1", "0", "0.50", "0", "0.000000 1 360.000000",
                              "2", "1 2", collimator, "64 124 192 132", "0 0 255 255", "R3D", "0;End"};
        st.protocol = 1;
        st.runner = w;
        w->ProtocolManager();
        EXPECT_FALSE(dialog->isActive());
    };
    messages.Clear();
    replay(QStringLiteral("Not in the settings"), [&](TImageReconstructionDlg* d) {
        EXPECT_EQ(d->ImageReconstructionCollimatorCombo->currentIndex(), -1);
        ASSERT_TRUE(SCINT_WAIT_FOR([d] { return d->ImageReconstructionExitButton->isEnabled(); }));  // stopped
        EXPECT_TRUE(d->Slices().pixels.empty());
        ResetProtocolState();
        d->Exit();
    });
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("No collimator has been chosen.")});
    EXPECT_TRUE(File(QStringLiteral("R3D")).isEmpty());
    messages.Clear();
    replay(names[0], [&](TImageReconstructionDlg* d) {
        EXPECT_EQ(d->ImageReconstructionCollimatorCombo->currentText(), names[0]);
        ASSERT_TRUE(SCINT_WAIT_FOR([d] { return d->ImageReconstructionSaveButton->isEnabled(); }));
        QTest::mouseClick(d->ImageReconstructionSaveButton, Qt::LeftButton);
    });
    EXPECT_EQ(messages.Messages(), QStringList{});
    EXPECT_EQ(I16(File(QStringLiteral("R3D")), kFrames), 5);
}

// "Create 3DOSEM test dataset" writes the projections of the typed point sources for the chosen
// collimator into the study, stays open for another, and records nothing.
TEST_F(ReconMenuTest, TestDatasetDialogWritesThePhantomOfTheTypedPoints) {
    ws.SetIni(QStringLiteral("Collimators"), QStringLiteral("LEHR"), QStringLiteral("0.3,0.74"));
    ws.SetIni(QStringLiteral("Collimators"), QStringLiteral("Broken"), QStringLiteral("0.3"));
    TProcesWindow* w = Window();
    QAction* item = w->MenuItem(QStringLiteral("Create3DOSEMtestDatasetMenu"));
    ASSERT_TRUE(item->isEnabled());
    EXPECT_EQ(item->text(), QStringLiteral("Create 3DOSEM test dataset"));
    ProtocolState& st = protocolstate();
    st.protcreat = 1;
    st.newprotocoltext = {QStringLiteral(";Test data")};
    MessageCapture messages;
    bool stayedOpen = false;
    auto dialog = WhenModal<TCreate3DOSEMtestDatasetDlg>([&](TCreate3DOSEMtestDatasetDlg* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Create 3DOSEM test image dataset"));
        EXPECT_EQ(d->Create3DOSEMtestDatasetCollimatorCombo->currentIndex(), -1);  // this dialog chooses none
        EXPECT_FALSE(d->Ok());  // no collimator chosen yet
        d->Create3DOSEMtestDatasetCollimatorCombo->setCurrentText(QStringLiteral("Broken"));
        EXPECT_FALSE(d->Ok());
        d->Create3DOSEMtestDatasetCollimatorCombo->setCurrentText(QStringLiteral("LEHR"));
        EXPECT_EQ(d->Create3DOSEMtestDatasetFWHM0Edit->text(), QStringLiteral("0.300"));
        EXPECT_EQ(d->Create3DOSEMtestDatasetFWHM10Edit->text(), QStringLiteral("0.740"));
        d->Create3DOSEMtestDatasetPoint2Edit->setText(QStringLiteral("38;26;30"));
        EXPECT_FALSE(d->Ok());
        d->Create3DOSEMtestDatasetPoint2Edit->setText(QStringLiteral("38,26,30"));
        d->Create3DOSEMtestDataset128Radio->setChecked(true);
        d->Create3DOSEMtestDatasetNbrImagesEdit->setText(QStringLiteral("32"));
        d->Create3DOSEMtestDatasetNameEdit->setText(QStringLiteral("Points"));
        QTest::mouseClick(d->Create3DOSEMtestDatasetOkButton, Qt::LeftButton);
        stayedOpen = d->isVisible();
        QTest::mouseClick(d->Create3DOSEMtestDatasetExitButton, Qt::LeftButton);
    });
    item->trigger();
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(messages.Messages().size(), 4);  // no collimator, a broken one (chosen, then Ok), a bad point
    EXPECT_EQ(st.newprotocoltext, QStringList{QStringLiteral(";Test data")});
    const QByteArray file = File(QStringLiteral("Points"));
    ASSERT_EQ(file.size(), DATAOFFSET + 32 * 128 * 128 * 2 + 1024);
    EXPECT_EQ(I16(file, kFrames), 32);
    EXPECT_EQ(I16(file, kWidth), 128);
    OSEMTestSettings s;
    s.points = {PointSource{24, 30, 20}, PointSource{38, 26, 30}, PointSource{30, 40, 40}};
    s.matrix = 128;
    s.nbrImages = 32;
    s.fwhmAt0 = 0.3;
    s.fwhmAt10 = 0.74;
    s.collimator = true;
    const std::vector<int16_t> images = Create3DOSEMTestImages(s);
    for (size_t i = 0; i < images.size(); i += 37) ASSERT_EQ(I16(file, DATAOFFSET + 2 * int(i)), images[i]) << i;
}

// A gated acquisition (2 intervals of 32 angles) reconstructs every interval: the stack is of
// type 8 with intervals x slices frames, each interval its own slices.
TEST_F(ReconMenuTest, GatedProjectionsGiveAGatedStack) {
    const ProjectionSet one = Phantom(32), two = Phantom(32, 150);
    ProjectionSet both = one;
    both.pixels.insert(both.pixels.end(), two.pixels.begin(), two.pixels.end());
    AddProjections(QStringLiteral("Gated"), both, [](NMdataset_entry& h) {
        h.type = DatasetTypeCode::GatedTomographic;
        h.nframephase = {64, 2, 32};
    });
    TProcesWindow* w = Window();
    SliceStack shown;
    auto pick = WhenModal<TSelectDatasetDlg>(Pick(QStringLiteral("Gated")));
    auto work = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
        EXPECT_TRUE(d->ImageReconstructionIntervalUpDown1->isEnabled());
        EXPECT_EQ(d->ImageReconstructionIntervalUpDown1->maximum(), 2);
        d->SetReconstructionBox(64, 120, 192, 136);  // rows 60 .. 68
        d->ImageReconstructionPostFilterNoFilterRadio->setChecked(true);
        Run(d, d->ImageReconstructionStartButton);
        shown = d->Slices();
        SaveAs(d, {QStringLiteral("GatedT")});
        d->Exit();
    });
    Item(w)->trigger();
    ASSERT_EQ(shown.nbrIntervals, 2);
    ASSERT_EQ(shown.nbrSlices, 9);
    // The second interval holds half the counts of the first.
    const int16_t* a = shown.Slice(1, 4);
    const int16_t* b = shown.Slice(2, 4);
    EXPECT_NEAR(double(b[64 * W + 84]) / a[64 * W + 84], 0.5, 0.02);
    const QByteArray file = File(QStringLiteral("GatedT"));
    EXPECT_EQ(file[kType], char(DatasetTypeCode::GatedTomographic));
    EXPECT_EQ(I16(file, kFrames), 18);
    EXPECT_EQ(I16(file, kFramePhase + 2), 2);
    EXPECT_EQ(I16(file, kFramePhase + 4), 9);
    EXPECT_EQ(file.size(), DATAOFFSET + 18 * W * W * 2);
}

// Ctrl+Alt+S in a dialog that waits during a replay stops the replay and lets the user leave.
TEST_F(ReconMenuTest, StopKeyEndsTheReplayAndEnablesExit) {
    AddProjections(QStringLiteral("SPECT"), Phantom(16));
    TProcesWindow* w = Window();
    ProtocolState& st = protocolstate();
    bool exitBefore = true, exitAfter = false;
    auto user = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
        exitBefore = d->ImageReconstructionExitButton->isEnabled();
        QTest::keyClick(d, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        exitAfter = d->ImageReconstructionExitButton->isEnabled();
        QTest::mouseClick(d->ImageReconstructionExitButton, Qt::LeftButton);
    });
    st.protocoltext[0] = {"1213 5;Image reconstruction", "SPECT", "1.00", "0", "0.50", "0", "0;End"};
    st.protocol = 1;
    st.runner = w;
    w->ProtocolManager();
    EXPECT_FALSE(user->isActive());
    EXPECT_FALSE(exitBefore);
    EXPECT_TRUE(exitAfter);
    EXPECT_EQ(st.protocol, 0);
}

// "Heart" and a bullseye chosen on the reorientation tab and "Reorientation" then unticked:
// Save asks for the transversal stack as a freshly opened dialog does (its caption, the name
// "Transversal"), writes heart axes 0 and the same header and pixels, and makes no bullseye.
TEST_F(ReconMenuTest, UntickedReorientationSavesAsAFreshDialog) {
    AddProjections(QStringLiteral("SPECT"), Phantom(32));
    TProcesWindow* w = Window();
    struct Asked {
        QString caption, proposed;
        int dialogs = 0;
    };
    auto save = [&](const QString& name, bool heartThenUntick) {
        Asked asked;
        auto pick = WhenModal<TSelectDatasetDlg>(Pick(QStringLiteral("SPECT")));
        auto work = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
            Run(d, d->ImageReconstructionStartButton);
            if (heartThenUntick) {
                QTest::mouseClick(d->ImageReconstructionReorientationCheck, Qt::LeftButton);
                QTest::mouseClick(d->RadioButton1, Qt::LeftButton, {}, QPoint(6, d->RadioButton1->height() / 2));
                ASSERT_FALSE(d->ImageReconstructionPolarMapCheck->isHidden());
                d->ImageReconstructionPolarMapCheck->setChecked(true);
                QTest::mouseClick(d->ImageReconstructionReorientationCheck, Qt::LeftButton);
                ASSERT_FALSE(d->ImageReconstructionReorientationCheck->isChecked());
            }
            std::vector<shelltest::ModalWatch> watches;
            watches.push_back(WhenModal<TCreateDatasetDlg>([&](TCreateDatasetDlg* c) {
                ++asked.dialogs;
                asked.caption = c->windowTitle();
                asked.proposed = c->CreateDatasetNameEdit->text();
                c->CreateDatasetNameEdit->setText(name);
                // A further dataset (a bullseye) would be asked for next: it is refused.
                watches.push_back(WhenModal<TCreateDatasetDlg>([&](TCreateDatasetDlg* more) {
                    ++asked.dialogs;
                    more->close();
                }));
                QTest::mouseClick(c->CreateDatasetOkButton, Qt::LeftButton);
            }));
            QTest::mouseClick(d->ImageReconstructionSaveButton, Qt::LeftButton);
            d->Exit();
        });
        Item(w)->trigger();
        EXPECT_FALSE(work->isActive());
        return asked;
    };
    const Asked fresh = save(QStringLiteral("Fresh"), false);
    const Asked unticked = save(QStringLiteral("Unticked"), true);
    EXPECT_EQ(fresh.caption, QStringLiteral("Create transversal dataset"));
    EXPECT_EQ(fresh.proposed, QStringLiteral("Transversal"));
    EXPECT_EQ(unticked.caption, fresh.caption);
    EXPECT_EQ(unticked.proposed, fresh.proposed);
    EXPECT_EQ(unticked.dialogs, 1);
    EXPECT_EQ(fresh.dialogs, 1);
    const QByteArray a = File(QStringLiteral("Fresh")), b = File(QStringLiteral("Unticked"));
    ASSERT_EQ(a.size(), DATAOFFSET + 65 * W * W * 2);
    ASSERT_EQ(b.size(), a.size());
    EXPECT_EQ(I16(b, kHeartAxes), 0);
    EXPECT_EQ(b.mid(HDROFFSET, 9), QByteArray("Unticked\0", 9));
    EXPECT_EQ(b.mid(HDROFFSET + 16), a.mid(HDROFFSET + 16));  // the rest of the header and the pixels
    EXPECT_TRUE(File(QStringLiteral("3DShort")).isEmpty());
    EXPECT_TRUE(File(QStringLiteral("Bullseye")).isEmpty());
}

// The stacks Save writes carry the mark of slices in their short text (11 bytes at file
// offset 283), the short axis the heart's axes besides; picked as projections, each is refused
// with a message naming it, and the dialog is not shown.
TEST_F(ReconMenuTest, SavedStacksAreRefusedAsProjections) {
    AddProjections(QStringLiteral("SPECT"), Phantom(32));
    TProcesWindow* w = Window();
    {
        auto pick = WhenModal<TSelectDatasetDlg>(Pick(QStringLiteral("SPECT")));
        auto work = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
            Run(d, d->ImageReconstructionStartButton);
            SaveAs(d, {QStringLiteral("Transversal")});
            QTest::mouseClick(d->ImageReconstructionReorientationCheck, Qt::LeftButton);
            QTest::mouseClick(d->RadioButton1, Qt::LeftButton, {}, QPoint(6, d->RadioButton1->height() / 2));
            SaveAs(d, {QStringLiteral("Short axis")});
            d->Exit();
        });
        Item(w)->trigger();
        ASSERT_FALSE(work->isActive());
    }
    for (const char* name : {"Transversal", "Short axis"}) {
        const QByteArray f = File(QLatin1String(name));
        ASSERT_FALSE(f.isEmpty()) << name;
        EXPECT_EQ(f.mid(kShortText, 7), QByteArray("SLICES\0", 7)) << name;
    }
    EXPECT_EQ(I16(File(QStringLiteral("Short axis")), kHeartAxes), 1);
    const struct {
        const char* name;
        const char* message;
    } cases[] = {{"Transversal", "The dataset Transversal holds reconstructed slices, not projections: it cannot be reconstructed."},
                 {"Short axis", "The dataset Short axis holds slices along the heart's axes, not projections: it cannot be "
                                "reconstructed."}};
    for (const auto& c : cases) EXPECT_EQ(Refusal(w, QLatin1String(c.name)), QStringList{QLatin1String(c.message)});
}

// An object read back through the stored header lies where the projections put it: a ball
// centred on projection row 60.3 (the header's z position of 200 mm names the centre of row 0,
// rows 4 mm apart) lies at 200 - 4 x 60.3 mm; the stack's z position names the centre of its
// first slice and its pixel depth the spacing of its slices, so the ball's centre over the
// frames lands there at every thickness and zoom (a thick slice of T interpolated slices
// centres (T - 1) / 2 of them below its first).
TEST_F(ReconMenuTest, AnObjectReadBackThroughTheHeaderLiesWhereItWas) {
    using test::Ball;
    const double row = 60.3, truth = 200 - 4 * row;
    AddProjections(QStringLiteral("SPECT"), test::CylinderWithBalls(W, 32, 40, 0.0, 0, 0, {Ball{64, 64, row, 8, 1.0}}, 300));
    TProcesWindow* w = Window();
    struct Case {
        const char* zoom;
        int thickness;
        const char* name;
        int frames;
    } cases[] = {{"1.00", 1, "Z1T1", 65},  {"1.00", 3, "Z1T3", 21},  {"1.00", 5, "Z1T5", 13},  {"1.50", 1, "Z15T1", 97},
                 {"1.50", 3, "Z15T3", 32}, {"1.50", 5, "Z15T5", 19}, {"2.00", 3, "Z2T3", 43}};
    auto pick = WhenModal<TSelectDatasetDlg>(Pick(QStringLiteral("SPECT")));
    auto work = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
        for (const Case& c : cases) {
            if (d->ImageReconstructionZoomCombo->currentText() != QLatin1String(c.zoom) || d->Slices().pixels.empty()) {
                d->ImageReconstructionZoomCombo->setCurrentText(QLatin1String(c.zoom));
                Run(d, d->ImageReconstructionStartButton);
            }
            d->ImageReconstructionSliceThicknessUpDown->setValue(c.thickness);
            SaveAs(d, {QLatin1String(c.name)});
        }
        d->Exit();
    });
    Item(w)->trigger();
    EXPECT_FALSE(work->isActive());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray f = File(QLatin1String(c.name));
        ASSERT_FALSE(f.isEmpty());
        const int frames = I16(f, kFrames);
        EXPECT_EQ(frames, c.frames);
        const double zoom = QByteArray(c.zoom).toDouble(), depth = F32(f, kPixelDepth);
        EXPECT_FLOAT_EQ(depth, float(c.thickness * 4.0 / zoom));
        // The ball's centre over the frames: each frame weighed by its counts about the
        // ball's axis.
        double sum = 0, moment = 0;
        for (int m = 0; m < frames; ++m) {
            double inFrame = 0;
            for (int y = 54; y <= 74; ++y)
                for (int x = 54; x <= 74; ++x)
                    inFrame += std::max(0, int(I16(f, DATAOFFSET + 2 * ((m * W + y) * W + x))));
            sum += inFrame;
            moment += m * inFrame;
        }
        ASSERT_GT(sum, 0);
        const double found = F32(f, kPositionZ) - moment / sum * depth;
        EXPECT_NEAR(found, truth, 0.4) << "found at " << found << " mm, position " << F32(f, kPositionZ);
    }
}

// Projections without counts reconstruct to slices of zeros: Save says so and stores nothing.
TEST_F(ReconMenuTest, AStackOfZerosIsNotStored) {
    AddProjections(QStringLiteral("Empty"), test::Cylinder(std::vector<int16_t>(size_t(W) * 16, 0), W, 16));
    TProcesWindow* w = Window();
    MessageCapture messages;
    bool saved = true;
    auto pick = WhenModal<TSelectDatasetDlg>(Pick(QStringLiteral("Empty")));
    auto work = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
        Run(d, d->ImageReconstructionStartButton);
        ASSERT_TRUE(d->ImageReconstructionSaveButton->isEnabled());
        auto naming = WhenModal<TCreateDatasetDlg>([](TCreateDatasetDlg* c) {
            ADD_FAILURE() << "a name was asked for";
            c->close();
        });
        QTest::mouseClick(d->ImageReconstructionSaveButton, Qt::LeftButton);
        saved = d->Saved();
        EXPECT_TRUE(d->isVisible());
        d->Exit();
    });
    Item(w)->trigger();
    EXPECT_FALSE(saved);
    EXPECT_EQ(messages.Messages(), QStringList{"Every pixel of Transversal would be 0: the dataset is not stored."});
    EXPECT_TRUE(File(QStringLiteral("Transversal")).isEmpty());
}

// A left ventricle (a thick-walled half ellipsoid 60 mm wide and 80 mm long, 4.4 mm pixels,
// with and without a defect of 60 %) projected, reconstructed by the dialog and laid on the
// "Reorientation" tab: the axis lines stay along its axis, the outline is fitted to it, and Save
// asks nothing; the transversal centre dragged 14 mm beside its axis (a band of sectors without
// wall, fewer than a quarter of them) or onto its wall (26 mm), and Save asks, naming both
// causes.
TEST_F(ReconMenuTest, BullseyeAsksWhenTheAxesMissTheVentriclesCavity) {
    MessageCapture messages(false);
    for (double defect : {0.0, 0.6}) {
        SCOPED_TRACE(defect);
        const QString name = defect > 0 ? QStringLiteral("Defect") : QStringLiteral("Whole");
        test::Ventricle v;
        v.defect = defect;
        const Vec3 pivot{64, 64, 64};  // where the axis lines cross at first
        // The ventricle along the axis lines as the dialog lays them at first.
        v.axes = MakeOrientation(1.0471976, -5.934119, 0.0);
        v.base = pivot + (-35 / v.pixel) * v.axes.A;
        // Volume plane z holds projection row z + 1: the run's rows 32 .. 96 centred in 128.
        AddProjections(name, test::VentricleProjections(v, W, 64, -1, 12.0, 300),
                       [](NMdataset_entry& h) { h.pixelwidth = h.pixelheight = 4.4f; });
        TProcesWindow* w = Window();
        struct Case {
            const char* what;
            int dx, dy;  // the transversal centre moved this far (matrix pixels)
            const char* where;  // what the question says of where; nullptr: no question
            bool underQuarter = false;  // fewer than a quarter of the sectors found no wall
        } cases[] = {
            {"fitted", 0, 0, nullptr},
            {"14 mm beside", 3, 1, ", in a band over "},
            {"14 mm beside, the other side", -3, -1, ", in a band over ", true},
            {"on the wall", 5, 3, ""},
            {"fitted again", 0, 0, nullptr},
        };
        auto pick = WhenModal<TSelectDatasetDlg>(Pick(name));
        auto work = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
            Run(d, d->ImageReconstructionStartButton);
            QTest::mouseClick(d->ImageReconstructionReorientationCheck, Qt::LeftButton);
            QTest::mouseClick(d->RadioButton1, Qt::LeftButton, {}, QPoint(6, d->RadioButton1->height() / 2));
            d->ImageReconstructionPolarMapCheck->setChecked(true);
            ReconPanel* p3 = d->FBPReconstructionPanel[3];
            const LVBox fitted = v.Fitted(pivot, W);
            for (const Case& c : cases) {
                SCOPED_TRACE(c.what);
                // The centre dragged from where it is (panel pixels are half matrix pixels).
                const QPoint from(2 * int(d->Pivot().x) + 1, 2 * int(d->Pivot().y) + 1), to(2 * (64 + c.dx) + 1, 2 * (64 + c.dy) + 1);
                QTest::mousePress(p3, Qt::LeftButton, {}, from);
                QTest::mouseMove(p3, to);
                QTest::mouseRelease(p3, Qt::LeftButton, {}, to);
                ASSERT_EQ(d->Pivot().x, 64 + c.dx);
                ASSERT_EQ(d->Pivot().y, 64 + c.dy);
                d->LVOutlineBox() = fitted;
                int named = 0;
                auto naming = WhenModal<TCreateDatasetDlg>([&](TCreateDatasetDlg* n) {
                    ++named;
                    n->close();
                });
                messages.Clear();
                QTest::mouseClick(d->ImageReconstructionSaveButton, Qt::LeftButton);
                EXPECT_FALSE(d->Saved());
                if (!c.where) {
                    EXPECT_EQ(messages.Questions(), QStringList{});
                    EXPECT_EQ(named, 1);
                    continue;
                }
                naming.reset();
                EXPECT_EQ(named, 0);
                ASSERT_EQ(messages.Questions().size(), 1);
                const QString q = messages.Questions()[0];
                EXPECT_TRUE(q.endsWith(QStringLiteral(": the centre and axes may not lie in the ventricle's cavity, or the "
                                                      "outline may not enclose it or may reach past its base.\nSave anyway?")))
                    << q.toStdString();
                EXPECT_TRUE(q.contains(QLatin1String(c.where))) << q.toStdString();
                const QStringList words = q.split(QLatin1Char(' '));  // "N of the M sectors ..."
                if (c.underQuarter) { EXPECT_LT(words[0].toInt() * 4, words[3].toInt()) << q.toStdString(); }
            }
            d->Exit();
        });
        Item(w)->trigger();
        EXPECT_FALSE(work->isActive());
        for (const char* stored : {"Short axis", "3DShort", "Bullseye"}) EXPECT_TRUE(File(QLatin1String(stored)).isEmpty());
    }
}

// The ventricle is open at its base (a half ellipsoid, 3.2 mm pixels, reconstructed by the
// dialog's 2D OSEM, which leaves nothing beyond the base). Its outline fitted on the
// "Reorientation" tab asks nothing; with the outline's base dragged 15 voxels past the
// ventricle's on the horizontal long-axis view, the outline still encloses the ventricle but its
// outermost rings find no wall all round, and Save's question names that cause with the others.
TEST_F(ReconMenuTest, BullseyeAsksWhenTheOutlineReachesPastTheBase) {
    MessageCapture messages(false);
    test::Ventricle v;
    v.pixel = 3.2;
    const Vec3 pivot{64, 64, 64};
    v.axes = MakeOrientation(1.0471976, -5.934119, 0.0);
    v.base = pivot + (-35 / v.pixel) * v.axes.A;
    AddProjections(QStringLiteral("Open base"), test::VentricleProjections(v, W, 64, -1, 12.0, 300),
                   [](NMdataset_entry& h) { h.pixelwidth = h.pixelheight = 3.2f; });
    TProcesWindow* w = Window();
    auto pick = WhenModal<TSelectDatasetDlg>(Pick(QStringLiteral("Open base")));
    auto work = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
        QTest::mouseClick(d->ImageReconstruction2DOSEMRadio, Qt::LeftButton, {},
                          QPoint(6, d->ImageReconstruction2DOSEMRadio->height() / 2));
        ASSERT_TRUE(d->ImageReconstruction2DOSEMRadio->isChecked());
        Run(d, d->ImageReconstructionStartButton);
        QTest::mouseClick(d->ImageReconstructionReorientationCheck, Qt::LeftButton);
        QTest::mouseClick(d->RadioButton1, Qt::LeftButton, {}, QPoint(6, d->RadioButton1->height() / 2));
        d->ImageReconstructionPolarMapCheck->setChecked(true);
        const LVBox fitted = v.Fitted(pivot, W);
        d->LVOutlineBox() = fitted;
        {
            int named = 0;
            auto naming = WhenModal<TCreateDatasetDlg>([&](TCreateDatasetDlg* n) {
                ++named;
                n->close();
            });
            QTest::mouseClick(d->ImageReconstructionSaveButton, Qt::LeftButton);
            EXPECT_EQ(messages.Questions(), QStringList{});
            EXPECT_EQ(named, 1);
        }
        // The base edge dragged down on panel 6 (its pixels are half matrix pixels).
        ReconPanel* p6 = d->FBPReconstructionPanel[6];
        const int column = fitted.x1 + fitted.x2 + 1;
        const QPoint from(column, 2 * fitted.y2 + 1), to(column, 2 * (fitted.y2 + 15) + 1);
        QTest::mousePress(p6, Qt::LeftButton, {}, from);
        QTest::mouseMove(p6, to);
        QTest::mouseRelease(p6, Qt::LeftButton, {}, to);
        ASSERT_EQ(d->LVOutlineBox().y2, fitted.y2 + 15);
        EXPECT_EQ(d->LVOutlineBox().y1, fitted.y1);
        auto naming = WhenModal<TCreateDatasetDlg>([&](TCreateDatasetDlg* n) {
            ADD_FAILURE() << "a name was asked for after No";
            n->close();
        });
        messages.Clear();
        QTest::mouseClick(d->ImageReconstructionSaveButton, Qt::LeftButton);
        EXPECT_FALSE(d->Saved());
        ASSERT_EQ(messages.Questions().size(), 1);
        const QString q = messages.Questions()[0];
        EXPECT_TRUE(q.contains(QLatin1String(", all round the outermost "))) << q.toStdString();
        EXPECT_TRUE(q.endsWith(QStringLiteral(": the centre and axes may not lie in the ventricle's cavity, or the outline "
                                              "may not enclose it or may reach past its base.\nSave anyway?")))
            << q.toStdString();
        d->Exit();
    });
    Item(w)->trigger();
    EXPECT_FALSE(work->isActive());
    for (const char* stored : {"Short axis", "3DShort", "Bullseye"}) EXPECT_TRUE(File(QLatin1String(stored)).isEmpty());
}

// A bullseye whose outline does not enclose the ventricle (here a run of five slices, so that
// most rays meet nothing): Save says how many sectors found no wall, and where, names both
// causes and asks first; No stores nothing, Yes stores the three datasets. In a replay it
// stores them and says so in the status bar, without a question.
TEST_F(ReconMenuTest, BullseyeWithoutAWallAsksBeforeStoring) {
    AddProjections(QStringLiteral("SPECT"), Phantom(32));
    TProcesWindow* w = Window();
    MessageCapture messages(false);
    QString expected;
    auto heartBullseye = [&](TImageReconstructionDlg* d) {
        QTest::mouseClick(d->ImageReconstructionReorientationCheck, Qt::LeftButton);
        QTest::mouseClick(d->RadioButton1, Qt::LeftButton, {}, QPoint(6, d->RadioButton1->height() / 2));
        d->ImageReconstructionPolarMapCheck->setChecked(true);
        const BullseyeSearch b =
            SearchBullseye(InterpolateSlices(d->Slices(), 1.0), d->CurrentOrientation(), d->Pivot(), d->LVOutlineBox());
        EXPECT_GT(b.NoWallSectors() * 4, b.Sectors());
        // Where the wall is missing: all round the outermost rings, or else in a band.
        const NoWallFinding f = JudgeNoWall(b);
        const QString where = f.emptyRim == 1 ? QStringLiteral(", all round the outermost ring")
                              : f.emptyRim > 1 ? QStringLiteral(", all round the outermost %1 rings").arg(f.emptyRim)
                              : f.Band()     ? QStringLiteral(", in a band over %1 of the %2 rings").arg(f.bandRings).arg(f.ringsWithSectors)
                                             : QString();
        EXPECT_FALSE(where.isEmpty());
        expected = QStringLiteral("%1 of the %2 sectors of the polar map found no wall%3: the centre and axes may not lie in the "
                                  "ventricle's cavity, or the outline may not enclose it or may reach past its base.")
                       .arg(b.NoWallSectors())
                       .arg(b.Sectors())
                       .arg(where);
    };
    auto pick = WhenModal<TSelectDatasetDlg>(Pick(QStringLiteral("SPECT")));
    auto work = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
        d->SetReconstructionBox(64, 124, 192, 132);
        Run(d, d->ImageReconstructionStartButton);
        heartBullseye(d);
        {
            auto naming = WhenModal<TCreateDatasetDlg>([](TCreateDatasetDlg* c) {
                ADD_FAILURE() << "a name was asked for after No";
                c->close();
            });
            QTest::mouseClick(d->ImageReconstructionSaveButton, Qt::LeftButton);
            EXPECT_FALSE(d->Saved());
        }
        EXPECT_EQ(messages.Questions(), QStringList{expected + QStringLiteral("\nSave anyway?")});
        messages.SetAnswer(true);
        SaveAs(d, {QStringLiteral("Short axis"), QStringLiteral("3DShort"), QStringLiteral("Bullseye")});
        EXPECT_TRUE(d->Saved());
        d->Exit();
    });
    Item(w)->trigger();
    EXPECT_FALSE(work->isActive());
    EXPECT_EQ(messages.Questions().size(), 2);
    for (const char* name : {"Short axis", "3DShort", "Bullseye"}) EXPECT_FALSE(File(QLatin1String(name)).isEmpty()) << name;

    // The replay of a 2D OSEM step waits for Save; the user lays the heart's axes by hand.
    messages.Clear();
    ProtocolState& st = protocolstate();
    QString status;
    auto user = WhenModal<TImageReconstructionDlg>([&](TImageReconstructionDlg* d) {
        ASSERT_TRUE(SCINT_WAIT_FOR([d] { return d->ImageReconstructionSaveButton->isEnabled(); }));
        heartBullseye(d);
        QTest::mouseClick(d->ImageReconstructionSaveButton, Qt::LeftButton);
        status = w->StatusBarText->text();
    });
    ResetProtocolState();
    st.protocoltext[0] = {"1213 8;Image reconstruction", "SPECT", "1.00 1.00 1", "0", "0.50", "0", "0.000000 1 360.000000",
                          "1", "2 4", "64 124 192 132", "0 0 255 255", "RSA", "R3D", "RBE", "0;End"};
    st.protocol = 1;
    st.runner = w;
    w->ProtocolManager();
    EXPECT_FALSE(user->isActive());
    EXPECT_EQ(messages.Questions(), QStringList{});
    EXPECT_EQ(status, expected + QStringLiteral(" The bullseye was stored."));
    for (const char* name : {"RSA", "R3D", "RBE"}) EXPECT_FALSE(File(QLatin1String(name)).isEmpty()) << name;
}

}  // namespace
}  // namespace scint
