// The ejection fraction from the Curves menu of a processing window: the gated study is picked,
// the dialog is worked with the mouse, and Save stores the ED and ES frames, the curve, the three
// ROIs (checked byte by byte against the documented layouts) and the EF in a register; stored and
// predefined ROIs are moved into place as the background and as frame outlines.
#include "admin/createdatasetdlg.h"
#include "admin/pickers.h"
#include "admin/selectiondialogs.h"
#include "../display/displaytestutil.h"
#include "display/image.h"
#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/protocoldialogs.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "protocol/scratchpaddialogs.h"
#include "pw_fixture.h"
#include "quantitation/createcurvesdlg.h"
#include "quantitation/efcurvedlg.h"
#include "quantitation/roiview.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/predefroi.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QtEndian>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace scint {
namespace {

// Answers the modal dialogs that come up, in order: each step takes the next new modal dialog
// of its type. A nested dialog needs its own script (a timer does not fire inside its own slot).
class ModalScript {
public:
    template <typename T>
    ModalScript& Then(std::function<void(T*)> act) {
        steps_.push_back([act](QWidget* w) {
            T* d = dynamic_cast<T*>(w);
            if (!d) return false;
            act(d);
            return true;
        });
        return *this;
    }
    void Start() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (next_ >= steps_.size()) {
                timer_.stop();
                return;
            }
            QWidget* w = QApplication::activeModalWidget();
            if (!w || w == last_ || !w->isVisible()) return;
            last_ = w;
            if (steps_[next_](w)) ++next_;
        });
        timer_.start(5);
    }
    bool Done() const { return next_ == steps_.size(); }

private:
    std::vector<std::function<bool(QWidget*)>> steps_;
    std::size_t next_ = 0;
    QPointer<QWidget> last_;
    QTimer timer_;
};

std::function<void(TCreateDatasetDlg*)> Name(const QString& name, const QString& caption) {
    return [name, caption](TCreateDatasetDlg* d) {
        EXPECT_EQ(d->windowTitle(), caption);
        d->CreateDatasetNameEdit->setText(name);
        QTest::mouseClick(d->CreateDatasetOkButton, Qt::LeftButton);
    };
}

// Works the dialog as a user does: a background box, Ok, the LV centre, then the curve.
void WorkDialog(TCreateEFCurveDlg* d) {
    QWidget* panel = d->CreateEFCurveImagePanel;
    d->CreateEFCurveROITypeCombo->setCurrentIndex(TCreateEFCurveDlg::Box);
    // The panel shows the 256 x 256 matrix at 512 x 512.
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(80, 80));
    QTest::mouseClick(d->CreateEFCurveOkButton, Qt::LeftButton);
    EXPECT_TRUE(d->MarkLVCenterRadio->isChecked());
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(256, 256));
    EXPECT_TRUE(d->EditShowROIRadio->isChecked());
    // A radio button takes a click on its indicator.
    QTest::mouseClick(d->CreateEFCurveRadio, Qt::LeftButton, {}, QPoint(6, d->CreateEFCurveRadio->height() / 2));
    EXPECT_TRUE(d->CreateEFCurveSaveButton->isEnabled());
}

// The little-endian fields of a file, read at documented offsets.
int16_t I16(const QByteArray& b, int at) { return qFromLittleEndian<int16_t>(b.constData() + at); }
float F32(const QByteArray& b, int at) { return qFromLittleEndian<float>(b.constData() + at); }
int32_t I32(const QByteArray& b, int at) { return qFromLittleEndian<int32_t>(b.constData() + at); }

class EFMenuTest : public ::testing::Test {
protected:
    void SetUp() override { watchdog.Start(120000); }
    QByteArray File(const QString& name) {
        Dataset ds(ws.Backend());
        QFile f(ds.GetFilename(current().CurStudyID, name, 0));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // 16 frames of a disc pulsating between radius 40 (frame 1) and 26 (frame 9) on 256 x 256;
    // the last pixel, far from every ROI, tells the frames apart.
    void AddGatedStudy() {
        ws.AddStudy(QStringLiteral("MUGA"), QStringLiteral("Heart^Patient"), QStringLiteral("010150-1234"));
        ws.AddImage(current().CurStudyID, QStringLiteral("Gated"), 3, 256, 256, 16, [&](int f, int x, int y) {
            if (x == 255 && y == 255) return int16_t(1000 + f);
            return int16_t(std::hypot(x - 128, y - 128) <= Radius(f) ? 220 : 20);
        });
    }
    double Radius(int f) const { return rmin + (rmax - rmin) * (1 + std::cos(2 * M_PI * (f - 1) / 16)) / 2; }
    double WantEF() const { return 1 - (rmin / rmax) * (rmin / rmax); }

    const double rmax = 40, rmin = 26;
    pwtest::Workstation ws;
    test::ModalWatchdog watchdog;
};

// ROI points laid out as a ROI dataset's data (int16 x, int16 y from DATAOFFSET).
QByteArray RoiData(const std::vector<QPoint>& points) {
    QByteArray b;
    for (const QPoint& p : points) {
        char xy[4];
        qToLittleEndian<int16_t>(int16_t(p.x()), xy);
        qToLittleEndian<int16_t>(int16_t(p.y()), xy + 2);
        b.append(xy, 4);
    }
    return b;
}

// The outline of a box drawn side by side (each side without its end point).
std::vector<QPoint> BoxOutline(int x1, int y1, int x2, int y2) {
    Shape s(4096);
    s.BoxFill(x1, y1, x2, y2);
    return ShapePoints(s);
}

std::vector<QPoint> ClosedThrough(const std::vector<QPoint>& vertices) {
    Shape s(65535);
    AppendClosedOutline(&s, vertices);
    return ShapePoints(s);
}

}  // namespace

TEST_F(EFMenuTest, StoredAndPredefinedROIsAreMovedIntoPlace) {
    AddGatedStudy();
    // A ROI dataset drawn on a 64 x 64 matrix (a quarter of the dialog's 256) and a predefined
    // ROI of a 512 x 512 matrix; the point count stands at header offset 192.
    const std::vector<QPoint> small = BoxOutline(4, 4, 8, 8), wide = BoxOutline(100, 100, 120, 110);
    Dataset ds(ws.Backend());
    auto addRoi = [&](const QString& name, int size, const std::vector<QPoint>& points) {
        const QString id = ws.AddRaw(current().CurStudyID, name, 10, size, size, 1, 0, RoiData(points));
        QFile f(ds.GetFilename(id));
        EXPECT_TRUE(f.open(QIODevice::ReadWrite));
        char n[2];
        qToLittleEndian<uint16_t>(uint16_t(points.size()), n);
        f.seek(HDROFFSET + 192);
        f.write(n, 2);
        return ds.GetFilename(id);
    };
    addRoi(QStringLiteral("Small bg"), 64, small);
    addRoi(QStringLiteral("No points"), 64, {});
    const QString widefile = addRoi(QStringLiteral("Wide file"), 512, wide);
    ASSERT_EQ(PredefROI(ws.Backend()).CreatePredefROI(QStringLiteral("Wide"), widefile, 1), 0);

    QString error;
    std::unique_ptr<Image> image(Image::Open(nullptr, ds.GetFilename(current().CurStudyID, QStringLiteral("Gated"), 0), 4, &error));
    ASSERT_TRUE(image) << error.toStdString();
    image->Read(1);
    ScratchpadRegisters regs;
    TCreateEFCurveDlg d(nullptr, image.get(), &regs);
    d.FormShow();
    auto pickDataset = [](const char* name) {
        return [name](TSelectDatasetDlg* p) {
            QTableWidget* grid = p->SelectDatasetList;
            for (int r = 0; r < grid->rowCount(); ++r)
                if (grid->item(r, 0) && grid->item(r, 0)->text() == QLatin1String(name)) grid->selectRow(r);
            p->Ok();
        };
    };
    auto at = [](int x, int y) { return QPoint(2 * x, 2 * y); };  // the panel shows the matrix twice

    // Kind 5 on the background: the 64-column ROI is doubled, centred, dragged by (+3, +2), and
    // Ok closes the gaps of the doubled outline with lines.
    {
        ModalScript script;
        script.Then<TSelectDatasetDlg>(pickDataset("Small bg"));
        script.Start();
        d.CreateEFCurveROITypeCombo->setCurrentIndex(TCreateEFCurveDlg::ManipulateDataset);
        ASSERT_TRUE(script.Done());
    }
    ASSERT_EQ(d.kind(), TCreateEFCurveDlg::ManipulateDataset);
    EXPECT_TRUE(d.drawing());
    std::vector<QPoint> doubled;
    for (const QPoint& p : small) doubled.push_back(2 * p);
    // The integer mean of the doubled box's points is its middle.
    EXPECT_EQ(d.center(), QPoint(12, 12));
    d.CreateEFCurveImagePanelMouseDown(Qt::LeftButton, at(20, 20));  // a press only takes the position
    d.CreateEFCurveImagePanelMouseMove(Qt::LeftButton, at(22, 21));
    d.CreateEFCurveImagePanelMouseMove(Qt::LeftButton, at(23, 22));
    d.ROIOk();
    std::vector<QPoint> moved;
    for (const QPoint& p : doubled) moved.push_back(p + QPoint(3, 2));
    EXPECT_EQ(ShapePoints(d.background()), ClosedThrough(moved));
    EXPECT_EQ(ShapePoints(d.background()), BoxOutline(11, 10, 19, 18));
    EXPECT_EQ(d.mode(), TCreateEFCurveDlg::MarkCenter);
    EXPECT_EQ(d.kind(), TCreateEFCurveDlg::Irregular);

    // Kind 6 on a frame outline: the 512-matrix ROI is halved (points that fall together are
    // kept once); its centre becomes the LV centre; Ok replaces frame 1's outline and moves on.
    d.CreateEFCurveImagePanelMouseDown(Qt::LeftButton, at(128, 128));
    ASSERT_EQ(d.mode(), TCreateEFCurveDlg::EditROI);
    {
        ModalScript script;
        script.Then<TSelectPredefROIDlg>([](TSelectPredefROIDlg* p) {
            p->SelectPredefROIList->selectRow(0);
            p->Ok();
        });
        script.Start();
        d.CreateEFCurveROITypeCombo->setCurrentIndex(TCreateEFCurveDlg::ManipulatePredef);
        ASSERT_TRUE(script.Done());
    }
    ASSERT_EQ(d.kind(), TCreateEFCurveDlg::ManipulatePredef);
    std::vector<QPoint> halved;
    for (const QPoint& p : wide) {
        const QPoint h(p.x() / 2, p.y() / 2);
        if (halved.empty() || halved.back() != h) halved.push_back(h);
    }
    ASSERT_LT(halved.size(), wide.size());
    int sx = 0, sy = 0;
    for (const QPoint& p : halved) sx += p.x(), sy += p.y();
    EXPECT_EQ(d.center(), QPoint(sx / int(halved.size()), sy / int(halved.size())));
    d.ROIOk();
    EXPECT_EQ(ShapePoints(d.frameOutline(1)), ClosedThrough(halved));
    EXPECT_EQ(ShapePoints(d.frameOutline(1)), BoxOutline(50, 50, 60, 55));
    EXPECT_EQ(d.frame(), 2);

    // A ROI without points is refused with a message; the user draws a polygon instead.
    MessageCapture messages;
    {
        ModalScript script;
        script.Then<TSelectDatasetDlg>(pickDataset("No points"));
        script.Start();
        d.CreateEFCurveROITypeCombo->setCurrentIndex(TCreateEFCurveDlg::ManipulateDataset);
        ASSERT_TRUE(script.Done());
    }
    EXPECT_EQ(d.kind(), TCreateEFCurveDlg::Polygon);
    ASSERT_EQ(messages.Messages().size(), 1);
    EXPECT_TRUE(messages.Messages()[0].contains(QLatin1String("No points")));
}

TEST_F(EFMenuTest, CurvesMenuStoresImagesCurveROIsAndTheEF) {
    AddGatedStudy();
    QPointer<TProcesWindow> w = new TProcesWindow(nullptr, settings().windownbr, current().CurStudyID, nullptr);
    w->show();
    QAction* item = w->MenuItem(QStringLiteral("CreateEFCurveMenu"));
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->isEnabled());

    QString efText;
    bool saveDone = false;
    ModalScript save;
    save.Then<TCreateDatasetDlg>(Name("ED", "Create ED image dataset"))
        .Then<TCreateDatasetDlg>(Name("ES", "Create ES image dataset"))
        .Then<TCreateDatasetDlg>(Name("EFcurve", "Create EF curve dataset"))
        .Then<TCreateDatasetDlg>(Name("EDroi", "Create ED ROI dataset"))
        .Then<TCreateDatasetDlg>(Name("ESroi", "Create ES ROI dataset"))
        .Then<TCreateDatasetDlg>(Name("BGroi", "Create background ROI dataset"))
        .Then<TGetScratchpadRegOffsetDlg>([](TGetScratchpadRegOffsetDlg* d) {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Save EF in register"));
            EXPECT_EQ(d->GetScratchpadRegOffsetEdit->text(), QStringLiteral("20"));
            d->GetScratchpadRegOffsetEdit->setText(QStringLiteral("25"));
            QTest::mouseClick(d->OkButton, Qt::LeftButton);
        });
    ModalScript script;
    script
        .Then<TSelectDatasetDlg>([](TSelectDatasetDlg* d) {
            ASSERT_EQ(d->SelectDatasetList->rowCount(), 1);  // only the gated dataset is offered
            d->SelectDatasetList->selectRow(0);
            QTest::mouseClick(d->OkButton, Qt::LeftButton);
        })
        .Then<TCreateEFCurveDlg>([&](TCreateEFCurveDlg* d) {
            EXPECT_TRUE(d->CreateEFCurveExitButton->isEnabled());
            WorkDialog(d);
            efText = d->CreateEFCurveEFText->text();
            save.Start();
            QTest::mouseClick(d->CreateEFCurveSaveButton, Qt::LeftButton);
            saveDone = save.Done();
            // Outside a protocol the dialog stays for another curve; Exit leaves it.
            QTest::mouseClick(d->CreateEFCurveExitButton, Qt::LeftButton);
        });
    script.Start();
    item->trigger();
    ASSERT_TRUE(script.Done());
    EXPECT_TRUE(saveDone);

    // ED frame 1, ES frame 9, EF of the disc areas.
    const double want = WantEF();
    const QString reg = w->registers->Register(25);
    EXPECT_NEAR(reg.toDouble(), want, want * 0.02) << reg.toStdString();
    EXPECT_EQ(reg, QString::asprintf("%.2f", reg.toDouble()));
    EXPECT_TRUE(efText.endsWith(QLatin1String(", ED frame: 1, ES frame: 9"))) << efText.toStdString();
    EXPECT_TRUE(efText.startsWith(QStringLiteral("EF: ") + reg));

    // The ED and ES frames: derived images (type 2) of one 256 x 256 frame with its pixels.
    for (const auto& [name, frame] : {std::pair{"ED", 1}, std::pair{"ES", 9}}) {
        const QByteArray b = File(QLatin1String(name));
        ASSERT_EQ(b.size(), 512 + 256 * 256 * 2) << name;
        EXPECT_EQ(uint8_t(b[272]), 2);
        EXPECT_EQ(I16(b, 273), 256);
        EXPECT_EQ(I16(b, 275), 256);
        EXPECT_EQ(I16(b, 256 + 42), 1);  // frames
        EXPECT_EQ(I16(b, 512 + 2 * (255 * 256 + 255)), 1000 + frame);
        EXPECT_EQ(I16(b, 512 + 2 * (128 * 256 + 128)), 220);
        EXPECT_EQ(I16(b, 512), 20);
    }

    // The curve: type 12, 16 floats in counts; the ED counts as maximum, no time, no ROI size.
    const QByteArray c = File(QStringLiteral("EFcurve"));
    ASSERT_EQ(c.size(), 512 + 16 * 4);
    EXPECT_EQ(uint8_t(c[272]), 12);
    EXPECT_EQ(I16(c, 256 + 42), 16);
    EXPECT_EQ(I32(c, 256 + 172), 0);
    EXPECT_EQ(I32(c, 256 + 176), 0);
    EXPECT_EQ(I32(c, 256 + 180), 0);
    EXPECT_EQ(I32(c, 256 + 188), 0);
    const float ed = F32(c, 256 + 184);
    EXPECT_NEAR(ed, 200 * M_PI * rmax * rmax, 0.02 * 200 * M_PI * rmax * rmax);
    EXPECT_FLOAT_EQ(F32(c, 512), ed);
    EXPECT_NEAR(1 - F32(c, 512 + 8 * 4) / ed, want, want * 0.02);

    // The background ROI: the box from (10, 10) to (40, 40) in drawing order.
    std::vector<QPoint> box;
    for (int x = 10; x < 40; ++x) box.emplace_back(x, 10);
    for (int y = 10; y < 40; ++y) box.emplace_back(40, y);
    for (int x = 40; x > 10; --x) box.emplace_back(x, 40);
    for (int y = 40; y > 10; --y) box.emplace_back(10, y);
    QByteArray want_bytes;
    for (const QPoint& p : box) {
        const int16_t xy[2] = {int16_t(p.x()), int16_t(p.y())};
        for (int16_t v : xy) {
            want_bytes.append(char(v & 0xFF));
            want_bytes.append(char((v >> 8) & 0xFF));
        }
    }
    for (const char* name : {"BGroi", "EDroi", "ESroi"}) {
        const QByteArray r = File(QLatin1String(name));
        ASSERT_GE(r.size(), 512) << name;
        EXPECT_EQ(r.mid(256, 16).left(int(qstrlen(name))), QByteArray(name));
        EXPECT_EQ(uint8_t(r[272]), 10) << name;
        EXPECT_EQ(I16(r, 273), 256);
        EXPECT_EQ(I16(r, 275), 256);
        const int n = uint16_t(I16(r, 448));
        EXPECT_EQ(r[450], 0);
        ASSERT_EQ(r.size(), 512 + 4 * n) << name;
        if (QLatin1String(name) == QLatin1String("BGroi")) {
            EXPECT_EQ(r.mid(512), want_bytes);
        } else {
            // A closed chain about the centre at the disc's edge.
            for (int i = 0; i < n; ++i) {
                const int x = I16(r, 512 + 4 * i), y = I16(r, 514 + 4 * i);
                const int nx = I16(r, 512 + 4 * ((i + 1) % n)), ny = I16(r, 514 + 4 * ((i + 1) % n));
                ASSERT_LE(std::max(std::abs(nx - x), std::abs(ny - y)), 1) << name << " point " << i;
                const double rr = std::hypot(x - 128, y - 128);
                const double edge = QLatin1String(name) == QLatin1String("EDroi") ? rmax : rmin;
                EXPECT_NEAR(rr, edge + 0.5, 1.6) << name << " point " << i;
            }
        }
    }
    delete w.data();
}

TEST_F(EFMenuTest, RecordedStepWaitsInReplayAndThenTakesNamesAndRegisterFromTheProtocol) {
    AddGatedStudy();
    QPointer<TProcesWindow> w = new TProcesWindow(nullptr, settings().windownbr, current().CurStudyID, nullptr);
    w->show();
    QAction* item = w->MenuItem(QStringLiteral("CreateEFCurveMenu"));
    ProtocolState& s = protocolstate();

    // Recording: the user message, the gated dataset, the six names and the register.
    s.protcreat = 1;
    s.newprotocoltext = {QStringLiteral(";EF")};
    ModalScript save;
    for (const char* name : {"ED", "ES", "EFcurve", "EDroi", "ESroi", "BGroi"})
        save.Then<TCreateDatasetDlg>([name](TCreateDatasetDlg* d) {
            d->CreateDatasetNameEdit->setText(QLatin1String(name));
            QTest::mouseClick(d->CreateDatasetOkButton, Qt::LeftButton);
        });
    save.Then<TGetScratchpadRegOffsetDlg>([](TGetScratchpadRegOffsetDlg* d) {
        d->GetScratchpadRegOffsetEdit->setText(QStringLiteral("31"));
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    bool closedBySave = false;
    ModalScript record;
    record
        .Then<TGetUserMessageDlg>([](TGetUserMessageDlg* d) {
            d->CreateUserMessageEdit->setText(QStringLiteral("Draw the background, then mark the LV"));
            d->Ok();
        })
        .Then<TSelectDatasetDlg>([](TSelectDatasetDlg* d) {
            d->SelectDatasetList->selectRow(0);
            d->Ok();
        })
        .Then<TCreateEFCurveDlg>([&](TCreateEFCurveDlg* d) {
            // While recording the dialog is left by Save only.
            EXPECT_FALSE(d->CreateEFCurveExitButton->isEnabled());
            d->reject();
            EXPECT_TRUE(d->isVisible());
            WorkDialog(d);
            save.Start();
            QTest::mouseClick(d->CreateEFCurveSaveButton, Qt::LeftButton);
            closedBySave = !d->isVisible();
        });
    record.Start();
    item->trigger();
    ASSERT_TRUE(record.Done());
    EXPECT_TRUE(save.Done());
    EXPECT_TRUE(closedBySave);
    const QStringList recorded = s.newprotocoltext.mid(1);
    EXPECT_EQ(recorded, QStringList({"1208 4;Create EF curve from multigated", "Draw the background, then mark the LV",
                                     "Gated", "ED", "ES", "EFcurve", "EDroi", "ESroi", "BGroi", "31"}));
    const QString ef = w->registers->Register(31);
    EXPECT_NEAR(ef.toDouble(), WantEF(), WantEF() * 0.02);

    // Replay: the step waits for the user; run by hand, the dialog takes every name and the
    // register from the protocol, closes after Save, and the replay goes on.
    ResetProtocolState();
    w->registers->PutSPRegister(31, QString());
    s.protocoltext[0] = recorded + QStringList{QStringLiteral("0;End")};
    s.protocol = 1;
    s.runner = w;
    w->ProtocolManager();
    EXPECT_EQ(s.curprotocolline, 1);
    EXPECT_FALSE(w->ProtocolTimer->isActive());
    ModalScript replay;
    replay.Then<TCreateEFCurveDlg>([&](TCreateEFCurveDlg* d) {
        EXPECT_FALSE(d->CreateEFCurveExitButton->isEnabled());
        WorkDialog(d);
        QTest::mouseClick(d->CreateEFCurveSaveButton, Qt::LeftButton);  // no dialog comes up
        closedBySave = !d->isVisible();
    });
    closedBySave = false;
    replay.Start();
    item->trigger();
    ASSERT_TRUE(replay.Done());
    EXPECT_TRUE(closedBySave);
    EXPECT_EQ(s.curprotocolline, recorded.size());
    EXPECT_EQ(s.protocol, 1);
    EXPECT_TRUE(w->ProtocolTimer->isActive());
    EXPECT_EQ(w->registers->Register(31), ef);
    w->SetProtocolTimer(false);
    ResetProtocolState();
    delete w.data();
}

// The study's own sums of the stored ROIs, as numpy and scipy take them: each ROI's points
// carried from its 256-wide matrix onto the 64 x 64 study (rounded), the outline filled by
// binary_fill_holes, the 16-bit pixels summed. Reads the gated file, the background ROI and
// "ROI:frame" lines; prints "frame value", the LV's counts less its share of the background.
const char* const kStudySums = R"(
import sys
import numpy as np
from scipy import ndimage

def blob(path):
    with open(path, 'rb') as f:
        return f.read()

args = sys.stdin.read().split('\n')
gated = blob(args[0])
w = int(np.frombuffer(gated, '<i2', 1, 273)[0])
h = int(np.frombuffer(gated, '<i2', 1, 275)[0])
n = int(np.frombuffer(gated, '<i2', 1, 256 + 42)[0])
frames = np.frombuffer(gated, '<u2', w * h * n, 512).reshape(n, h, w).astype(np.int64)

def region(path):
    r = blob(path)
    rw = int(np.frombuffer(r, '<i2', 1, 273)[0])
    count = int(np.frombuffer(r, '<u2', 1, 448)[0])
    xy = np.frombuffer(r, '<i2', 2 * count, 512).reshape(count, 2).astype(np.float64)
    s = w / rw
    mask = np.zeros((h, w), bool)
    for x, y in xy:
        mask[int(np.floor(y * s + 0.5)), int(np.floor(x * s + 0.5))] = True
    return ndimage.binary_fill_holes(mask)

bg = region(args[1])
for arg in args[2:]:
    path, frame = arg.rsplit(':', 1)
    f = frames[int(frame) - 1]
    lv = region(path)
    print(frame, f[lv].sum() - lv.sum() * f[bg].sum() / bg.sum())
)";

TEST_F(EFMenuTest, CurveOfASmallStudyIsInItsOwnCountsLikeCurvesFromTheStoredROIs) {
    // 64 x 64 frames, worked on at 256 x 256: a disc of radius 10 down to 6.5 pixels, counts
    // whose sums run far above 16 bits.
    ws.AddStudy(QStringLiteral("MUGA"), QStringLiteral("Heart^Patient"), QStringLiteral("010150-1234"));
    auto radius = [](int f) { return 6.5 + 3.5 * (1 + std::cos(2 * M_PI * (f - 1) / 16)) / 2; };
    ws.AddImage(current().CurStudyID, QStringLiteral("Gated"), 3, 64, 64, 16, [&](int f, int x, int y) {
        return int16_t(std::hypot(x - 32, y - 32) <= radius(f) ? 2200 : 200);
    });
    QPointer<TProcesWindow> w = new TProcesWindow(nullptr, settings().windownbr, current().CurStudyID, nullptr);
    w->show();

    EFCurve working;
    ModalScript save;
    for (const char* name : {"ED", "ES", "EFcurve", "EDroi", "ESroi", "BGroi"})
        save.Then<TCreateDatasetDlg>([name](TCreateDatasetDlg* d) {
            d->CreateDatasetNameEdit->setText(QLatin1String(name));
            QTest::mouseClick(d->CreateDatasetOkButton, Qt::LeftButton);
        });
    save.Then<TGetScratchpadRegOffsetDlg>([](TGetScratchpadRegOffsetDlg* d) { QTest::mouseClick(d->OkButton, Qt::LeftButton); });
    ModalScript saveFit;
    for (int i = 0; i < 6; ++i) {
        if (i == 2)  // only the curve this time
            saveFit.Then<TCreateDatasetDlg>(Name("EFfit", "Create EF curve dataset"));
        else
            saveFit.Then<TCreateDatasetDlg>([](TCreateDatasetDlg* d) { QTest::mouseClick(d->CreateDatasetCancelButton, Qt::LeftButton); });
    }
    saveFit.Then<TGetScratchpadRegOffsetDlg>([](TGetScratchpadRegOffsetDlg* d) { QTest::mouseClick(d->CancelButton, Qt::LeftButton); });
    ModalScript ef;
    ef.Then<TSelectDatasetDlg>([](TSelectDatasetDlg* d) {
          d->SelectDatasetList->selectRow(0);
          QTest::mouseClick(d->OkButton, Qt::LeftButton);
      })
        .Then<TCreateEFCurveDlg>([&](TCreateEFCurveDlg* d) {
            ASSERT_EQ(d->matrixWidth(), 256);
            WorkDialog(d);
            working = d->curve();
            save.Start();
            QTest::mouseClick(d->CreateEFCurveSaveButton, Qt::LeftButton);
            // Again with the spline fit as the curve.
            d->CreateEFCurveSplineCheckBox->setChecked(true);
            saveFit.Start();
            QTest::mouseClick(d->CreateEFCurveSaveButton, Qt::LeftButton);
            QTest::mouseClick(d->CreateEFCurveExitButton, Qt::LeftButton);
        });
    ef.Start();
    w->MenuItem(QStringLiteral("CreateEFCurveMenu"))->trigger();
    ASSERT_TRUE(ef.Done());
    ASSERT_TRUE(save.Done());
    ASSERT_TRUE(saveFit.Done());
    const int edf = working.edframe, esf = working.esframe;
    ASSERT_EQ(edf, 1);
    ASSERT_TRUE(esf == 8 || esf == 9) << esf;  // the two smallest discs are alike on 64 x 64
    // The EF is the working matrix's, as before.
    EXPECT_EQ(w->registers->Register(20), QString::asprintf("%.2f", double(working.ef)));

    // Curves of the same study from the stored ROIs, through the Curves menu.
    ModalScript curves;
    curves
        .Then<TSelectDatasetDlg>([](TSelectDatasetDlg* d) {
            for (int r = 0; r < d->SelectDatasetList->rowCount(); ++r)
                if (d->SelectDatasetList->item(r, 0)->text().trimmed() == QLatin1String("Gated")) d->SelectDatasetList->selectRow(r);
            d->Ok();
        })
        .Then<TSelectOrderedDatasetsDlg>([](TSelectOrderedDatasetsDlg* d) {
            QTableWidget* grid = d->SelectOrderedDatasetsStringGrid;
            for (const char* name : {"EDroi", "ESroi", "BGroi"})
                for (int r = 0; r < grid->rowCount(); ++r)
                    if (grid->item(r, 0)->text().trimmed() == QLatin1String(name)) {
                        grid->selectRow(r);
                        d->Select();
                    }
            d->Ok();
        });
    for (int i = 0; i < 3; ++i)
        curves.Then<TCreateDatasetDlg>([](TCreateDatasetDlg* d) { d->Ok(); });
    curves.Start();
    w->MenuItem(QStringLiteral("CreateCurvesFromROIMenu"))->trigger();
    ASSERT_TRUE(curves.Done());

    auto values = [&](const char* name, int* pixels) {
        const QByteArray b = File(QLatin1String(name));
        std::vector<float> v;
        for (int i = 512; i + 4 <= b.size(); i += 4) v.push_back(F32(b, i));
        if (pixels) *pixels = uint16_t(I16(b, 256 + 188));
        return v;
    };
    int nED = 0, nES = 0, nBG = 0;
    const std::vector<float> stored = values("EFcurve", nullptr);
    const std::vector<float> edc = values("EDroi.c", &nED), esc = values("ESroi.c", &nES), bgc = values("BGroi.c", &nBG);
    ASSERT_EQ(stored.size(), 16u);
    ASSERT_EQ(edc.size(), 16u);
    ASSERT_GT(nBG, 0);
    // ED and ES as the curves of their own ROIs count them, less the background's share.
    const std::size_t e = std::size_t(edf - 1), s = std::size_t(esf - 1);
    const double ed = edc[e] - double(nED) * bgc[e] / nBG, es = esc[s] - double(nES) * bgc[s] / nBG;
    EXPECT_NEAR(stored[e], ed, 1e-5 * ed);
    EXPECT_NEAR(stored[s], es, 1e-5 * ed);
    EXPECT_FLOAT_EQ(F32(File(QStringLiteral("EFcurve")), 256 + 184), *std::max_element(stored.begin(), stored.end()));
    // The fit, in percent of ED, goes back to counts with the study's ED counts.
    const std::vector<float> fit = values("EFfit", nullptr);
    ASSERT_TRUE(working.fitted);
    ASSERT_EQ(fit.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(fit[i], working.fit[i] * ed / 100.0, 1e-5 * ed) << "frame " << i + 1;
    // About 2000 counts above the background on each of the disc's ~314 pixels; the working
    // matrix's sum is some sixteen times more.
    EXPECT_NEAR(stored[0], 2000 * M_PI * 100, 0.15 * 2000 * M_PI * 100);

    // numpy's sums of the same ROIs on the study's pixels.
    Dataset ds(ws.Backend());
    auto path = [&](const char* name) { return ds.GetFilename(current().CurStudyID, QLatin1String(name), 0); };
    const QByteArray input = (QStringList{path("Gated"), path("BGroi"), path("EDroi") + QStringLiteral(":%1").arg(edf),
                                          path("ESroi") + QStringLiteral(":%1").arg(esf)})
                                 .join(QLatin1Char('\n'))
                                 .toLocal8Bit();
    QString error;
    const QByteArray out = test::RunPython(QLatin1String(kStudySums), input, &error);
    ASSERT_FALSE(out.isEmpty()) << error.toStdString();
    const QStringList lines = QString::fromLatin1(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    for (const QString& line : lines) {
        const QStringList f = line.split(QLatin1Char(' '));
        const int frame = f[0].toInt();
        EXPECT_NEAR(stored[std::size_t(frame - 1)], f[1].toDouble(), 1e-5 * ed) << "frame " << frame;
    }
    delete w.data();
}

}  // namespace scint
