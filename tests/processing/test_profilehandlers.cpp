// Count profiles through the Images menu's "Create profile" items, with scripted mouse on the
// profile dialog: the band sums on a 64 x 128 frame against the sums numpy takes
// (tests/quantitation/data/make_profile_references.py), the stored dataset against its
// documented layout, and a recorded profile step replayed on another study.
#include "admin/createdatasetdlg.h"
#include "admin/pickers.h"
#include "admin/protocoladmin.h"
#include "display/displaymanager.h"
#include "display/image.h"
#include "platform/egacolors.h"
#include "processing/processwindow.h"
#include "protocol/protocoldialogs.h"
#include "protocol/protocolstate.h"
#include "pw_fixture.h"
#include "quantitation/createprofiledlg.h"
#include "quantitation/profilefile.h"
#include "shell_fixture.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/datasetfile.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include "testutil.h"

namespace scint {
namespace {

constexpr int kWidth = 64, kHeight = 128;

QString DataFile(const char* name) {
    return QStringLiteral(SCINT_SOURCE_DIR "/tests/quantitation/data/") + QLatin1String(name);
}

// The frame the script wrote.
std::vector<int16_t> Fixture() {
    QFile f(DataFile("profile_fixture.raw"));
    std::vector<int16_t> px(kWidth * kHeight);
    if (!f.open(QIODevice::ReadOnly) || f.read(reinterpret_cast<char*>(px.data()), qint64(px.size() * 2)) != qint64(px.size() * 2))
        ADD_FAILURE() << "profile_fixture.raw";
    for (int16_t& v : px) v = qFromLittleEndian(v);
    return px;
}

// numpy's sums, by "H first last" / "V first last".
std::map<QString, std::vector<double>> References() {
    std::map<QString, std::vector<double>> out;
    QFile f(DataFile("profile_references.txt"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    while (!f.atEnd()) {
        const QStringList parts = QString::fromLatin1(f.readLine()).simplified().split(QLatin1Char(' '));
        if (parts.size() < 4) continue;
        std::vector<double> sums;
        for (qsizetype i = 3; i < parts.size(); ++i) sums.push_back(parts[i].toDouble());
        out[parts.mid(0, 3).join(QLatin1Char(' '))] = sums;
    }
    return out;
}

// Values equal the band sums up to single-precision rounding.
void ExpectSums(const std::vector<float>& values, const std::vector<double>& sums) {
    ASSERT_EQ(values.size(), sums.size());
    double mx = 1;
    for (double s : sums) mx = std::max(mx, std::abs(s));
    for (std::size_t i = 0; i < sums.size(); ++i) EXPECT_NEAR(values[i], sums[i], 2e-6 * mx) << "value " << i;
}

void PanelMouse(TCreateProfileDlg* d, QEvent::Type type, Qt::MouseButtons bs, QPoint p) {
    QWidget* panel = d->CreateProfileImagePanel;
    const Qt::MouseButton b = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(p), QPointF(panel->mapToGlobal(p)), b, bs, Qt::NoModifier);
    QApplication::sendEvent(panel, &e);
}
// A press at the first point, left-button moves through the others, a release.
void Drag(TCreateProfileDlg* d, std::initializer_list<QPoint> points) {
    const QPoint* p = points.begin();
    PanelMouse(d, QEvent::MouseButtonPress, Qt::LeftButton, *p);
    for (++p; p != points.end(); ++p) PanelMouse(d, QEvent::MouseMove, Qt::LeftButton, *p);
    PanelMouse(d, QEvent::MouseButtonRelease, Qt::NoButton, *(points.end() - 1));
}

shelltest::ModalWatch NameDataset(const QString& name) {
    return shelltest::WhenModal<TCreateDatasetDlg>([name](TCreateDatasetDlg* c) {
        c->CreateDatasetNameEdit->setText(name);
        c->Ok();
    });
}

class ProfileHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        ws.AddColorMap("Rainbow test", pwtest::TestColorMap());
        ws.SetIni("palette", "default", "Rainbow test");
        studyA = ws.AddStudy("Spine", "First^Patient", "19450101-1234");
        studyB = ws.AddStudy("Spine", "Second^Patient", "19600202-2222");
        const std::vector<int16_t> px = Fixture();
        auto pixel = [px](int, int x, int y) { return px[std::size_t(y * kWidth + x)]; };
        imageA = ws.AddImage(studyA, "Posterior", DatasetTypeCode::Static, kWidth, kHeight, 1, pixel);
        imageB = ws.AddImage(studyB, "Posterior", DatasetTypeCode::Static, kWidth, kHeight, 1, pixel);
        watchdog.Start(20000);
    }
    void TearDown() override {
        ResetProtocolState();
        pwtest::DeleteProcesWindows(windows);
    }
    TProcesWindow* Open(const QString& study) { return pwtest::OpenProcesWindow(study, &windows); }
    // The image on the page at its matrix, selected as a press on it selects it.
    Image* ShowImage(TProcesWindow* w, const QString& id) {
        Image* image = pwtest::PlaceImage(w->displaymanager.get(), ws.Backend(), id, kWidth, kHeight);
        if (image) w->displaymanager->GetObjectType(image->xpos + 4, image->ypos + 4);
        return image;
    }
    static void Trigger(TProcesWindow* w, const char* item) {
        QAction* a = w->MenuItem(QLatin1String(item));
        ASSERT_TRUE(a) << item;
        ASSERT_TRUE(a->isEnabled()) << item;
        a->trigger();
    }
    QByteArray Bytes(const QString& study, const QString& name) {
        QFile f(Dataset(ws.Backend()).GetFilename(study, name, 0));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        return f.readAll();
    }

    pwtest::Workstation ws;
    QString studyA, studyB, imageA, imageB;
    QList<QPointer<TProcesWindow>> windows;
    test::ModalWatchdog watchdog;
    std::map<QString, std::vector<double>> refs = References();
};

// The stored file as documented: header fields at their offsets, n float32 values from 512.
void ExpectLayout(const QByteArray& b, const QString& name, int direction, const std::vector<double>& sums) {
    const int n = int(sums.size());
    ASSERT_EQ(b.size(), DATAOFFSET + 4 * n);
    QByteArray field = name.toLatin1();
    field.append(QByteArray(16 - field.size(), '\0'));
    EXPECT_EQ(b.mid(256, 16), field);
    EXPECT_EQ(uint8_t(b.at(256 + 16)), 11);
    EXPECT_EQ(qFromLittleEndian<int16_t>(b.constData() + 256 + 17), kWidth);
    EXPECT_EQ(qFromLittleEndian<int16_t>(b.constData() + 256 + 19), kHeight);
    EXPECT_EQ(qFromLittleEndian<int32_t>(b.constData() + 256 + 180), 0);
    EXPECT_EQ(uint8_t(b.at(256 + 194)), direction);
    std::vector<float> values(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) values[std::size_t(i)] = qFromLittleEndian<float>(b.constData() + DATAOFFSET + 4 * i);
    ExpectSums(values, sums);
    float mx = 0;
    for (float v : values) mx = std::max(mx, v);
    EXPECT_EQ(qFromLittleEndian<float>(b.constData() + 256 + 184), mx);
}

TEST_F(ProfileHandlers, BandsPlacedAndDraggedSumAsNumpyDoesAndAreStored) {
    ws.SetIni("colors", "Bogus", "256");
    TProcesWindow* w = Open(studyA);
    ASSERT_TRUE(ShowImage(w, imageA));
    bool ran = false;
    auto dialog = shelltest::WhenModal<TCreateProfileDlg>([&](TCreateProfileDlg* d) {
        ran = true;
        // Horizontal lines: the five middle rows, one value per column.
        EXPECT_EQ(d->Direction(), 0);
        EXPECT_EQ(d->Points(), kWidth);
        EXPECT_EQ(d->Line1(), 62.0f);
        EXPECT_EQ(d->Line2(), 66.0f);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("y1 = 63  y2 = 67 "));
        EXPECT_EQ(d->CreateProfileCursorColorCombo->currentText(), QStringLiteral("White"));
        EXPECT_EQ(d->LineColor(), 0xFFFFFFFFu);
        ExpectSums(d->StoredValues(), refs["H 62 66"]);
        EXPECT_FLOAT_EQ(*std::max_element(d->PercentProfile().begin(), d->PercentProfile().end()), 100.0f);
        // Line 1 alone cannot reach row 0; line 2 goes down three rows.
        Drag(d, {{10, 62}, {10, 0}});
        EXPECT_EQ(d->Line1(), 62.0f);
        Drag(d, {{10, 66}, {10, 67}, {10, 69}});
        EXPECT_EQ(d->Line2(), 69.0f);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("y1 = 63  y2 = 70 "));
        // The lines are drawn across the dialog's picture in the cursor colour.
        EXPECT_EQ(d->Bitmap().pixel(5, 69), 0xFFFFFFFFu);
        {
            auto named = NameDataset(QStringLiteral("Across"));
            QTest::mouseClick(d->CreateProfileSaveButton, Qt::LeftButton);
        }
        EXPECT_TRUE(d->isVisible());  // interactive: open for further profiles
        // Line 1 down to row 66, line 2 down into the cold row and beyond.
        Drag(d, {{10, 62}, {10, 66}});
        Drag(d, {{10, 69}, {10, 72}});
        EXPECT_EQ(d->Line1(), 66.0f);
        EXPECT_EQ(d->Line2(), 72.0f);
        ExpectSums(d->StoredValues(), refs["H 66 72"]);

        // Vertical lines: the five middle columns, one value per row; both lines moved left.
        d->CreateProfileTypeCombo->setCurrentIndex(1);
        EXPECT_EQ(d->Points(), kHeight);
        EXPECT_EQ(d->Line1(), 30.0f);
        EXPECT_EQ(d->Line2(), 34.0f);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("x1 = 31  x2 = 35 "));
        ExpectSums(d->StoredValues(), refs["V 30 34"]);
        Drag(d, {{32, 50}, {31, 50}, {30, 50}});
        EXPECT_EQ(d->Line1(), 28.0f);
        EXPECT_EQ(d->Line2(), 32.0f);
        // Both lines cannot leave the matrix.
        Drag(d, {{30, 50}, {90, 50}});
        EXPECT_EQ(d->Line2(), 32.0f);
        d->CreateProfileCursorColorCombo->setCurrentText(QStringLiteral("Red"));
        EXPECT_EQ(d->LineColor(), EGAColors[1]);
        // A name whose number is no standard colour gives white.
        d->CreateProfileCursorColorCombo->setCurrentText(QStringLiteral("Bogus"));
        EXPECT_EQ(d->CursorColorIndex(), 8);
        EXPECT_EQ(d->LineColor(), 0xFFFFFFFFu);
        {
            auto named = NameDataset(QStringLiteral("Along"));
            QTest::mouseClick(d->CreateProfileSaveButton, Qt::LeftButton);
        }
        EXPECT_EQ(d->SavedCount(), 2);
        QTest::mouseClick(d->CreateProfileExitButton, Qt::LeftButton);
    });
    Trigger(w, "CreateHorizontalProfileMenu");
    ASSERT_TRUE(ran);
    ExpectLayout(Bytes(studyA, "Across"), "Across", 0, refs["H 62 69"]);
    ExpectLayout(Bytes(studyA, "Along"), "Along", 1, refs["V 28 32"]);
    // The profile panel and viewer read it back as stored.
    ProfileData p;
    QString error;
    ASSERT_TRUE(ReadProfileDataset(Dataset(ws.Backend()).GetFilename(studyA, "Along", 0), &p, &error));
    EXPECT_EQ(p.direction, 1);
    ExpectSums(p.values, refs["V 28 32"]);
}

TEST_F(ProfileHandlers, AllZeroBandStoresZerosAndLevelsFollowTheColourBar) {
    const QString flat = ws.AddImage(studyA, "Flat", DatasetTypeCode::Static, kWidth, kHeight, 1,
                                     [](int, int x, int y) { return int16_t(y >= 60 && y <= 70 ? 0 : x + 1); });
    TProcesWindow* w = Open(studyA);
    Image* image = pwtest::PlaceImage(w->displaymanager.get(), ws.Backend(), flat, kWidth, kHeight);
    ASSERT_TRUE(image);
    w->displaymanager->GetObjectType(image->xpos + 4, image->ypos + 4);
    bool ran = false;
    auto dialog = shelltest::WhenModal<TCreateProfileDlg>([&](TCreateProfileDlg* d) {
        ran = true;
        EXPECT_EQ(d->MaximumSum(), 1.0f);
        for (float v : d->StoredValues()) EXPECT_EQ(v, 0.0f);
        // Dragging the upper level of a static image below the lower keeps it one above.
        const int h = d->CreateProfileColorBar->height();
        d->CreateProfileColorBarMouseDown(Qt::LeftButton, h - 2);
        d->CreateProfileColorBarMouseMove(Qt::LeftButton, h - 52);  // lower to 50 %
        d->CreateProfileColorBarMouseDown(Qt::LeftButton, 2);
        d->CreateProfileColorBarMouseMove(Qt::LeftButton, 82);      // upper to 20 %
        EXPECT_EQ(d->UpperLevel(), d->LowerLevel() + 1);
        d->CreateProfileColorBarDblClick();
        EXPECT_EQ(d->LowerLevel(), 0);
        EXPECT_EQ(d->UpperLevel(), image->framemax);
        {
            auto named = NameDataset(QStringLiteral("Zero"));
            QTest::mouseClick(d->CreateProfileSaveButton, Qt::LeftButton);
        }
        // A cancelled name stores nothing and leaves the dialog as it was.
        {
            auto cancel = shelltest::WhenModal<TCreateDatasetDlg>([](TCreateDatasetDlg* c) { c->Cancel(); });
            QTest::mouseClick(d->CreateProfileSaveButton, Qt::LeftButton);
        }
        EXPECT_EQ(d->SavedCount(), 1);
        QTest::mouseClick(d->CreateProfileExitButton, Qt::LeftButton);
    });
    Trigger(w, "CreateHorizontalProfileMenu");
    ASSERT_TRUE(ran);
    const QByteArray b = Bytes(studyA, "Zero");
    ASSERT_EQ(b.size(), DATAOFFSET + 4 * kWidth);
    EXPECT_EQ(uint8_t(b.at(256 + 194)), 0);
    EXPECT_EQ(qFromLittleEndian<float>(b.constData() + 256 + 184), 0.0f);
    EXPECT_EQ(b.mid(DATAOFFSET), QByteArray(4 * kWidth, '\0'));
}

TEST_F(ProfileHandlers, RecordedProfileReplaysOnAnotherStudyToTheSameDataset) {
    // ---- record on study A through the Protocol menu and the Images menu
    TProcesWindow* a = Open(studyA);
    {
        auto create = shelltest::WhenModal<TCreateProtocolDlg>([](TCreateProtocolDlg* d) {
            d->CreateProtocolNameEdit->setText("Spine profile");
            QTest::mouseClick(d->CreateProtocolOkButton, Qt::LeftButton);
        });
        a->MenuItem("CreateProtocolMenu")->trigger();
    }
    ASSERT_TRUE(ShowImage(a, imageA));
    {
        auto message = shelltest::WhenModal<TGetUserMessageDlg>([](TGetUserMessageDlg* m) {
            m->CreateUserMessageEdit->setText("Place the lines on the spine");
            m->Ok();
        });
        auto dialog = shelltest::WhenModal<TCreateProfileDlg>([](TCreateProfileDlg* d) {
            EXPECT_FALSE(d->CreateProfileExitButton->isEnabled());
            d->Exit();  // ignored while recording
            EXPECT_TRUE(d->isVisible());
            EXPECT_EQ(d->Direction(), 1);
            Drag(d, {{30, 10}, {27, 10}});  // line 1 three columns left
            EXPECT_EQ(d->Line1(), 27.0f);
            auto named = NameDataset(QStringLiteral("Spine"));
            QTest::mouseClick(d->CreateProfileSaveButton, Qt::LeftButton);  // closes while recording
        });
        Trigger(a, "CreateVerticalProfileMenu");
    }
    const QStringList recorded = protocolstate().newprotocoltext;
    EXPECT_EQ(recorded, QStringList({";Spine profile", "1301;Vertical", "1", "Place the lines on the spine", "Spine"}));
    a->MenuItem("EndProtocolMenu")->trigger();
    const QByteArray there = Bytes(studyA, "Spine");
    ExpectLayout(there, "Spine", 1, refs["V 27 34"]);

    // ---- replay on study B: the protocol names the dataset; the user places the lines
    TProcesWindow* b = Open(studyB);
    bool shown = false;
    auto dialog = shelltest::WhenModal<TCreateProfileDlg>([&](TCreateProfileDlg* d) {
        shown = true;
        EXPECT_FALSE(d->CreateProfileExitButton->isEnabled());
        Drag(d, {{30, 10}, {27, 10}});
        QTest::mouseClick(d->CreateProfileSaveButton, Qt::LeftButton);
    });
    auto pickprotocol = shelltest::WhenModal<TSelectProtocolDlg>([](TSelectProtocolDlg* d) {
        QTableWidget* grid = d->SelectProtocolList;
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->item(r, 0) && grid->item(r, 0)->text() == "Spine profile") grid->selectRow(r);
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    b->MenuItem("SelectProtocolMenu")->trigger();
    // The replay has cleared the page: the image goes where the recording had it.
    ASSERT_TRUE(pwtest::PlaceImage(b->displaymanager.get(), ws.Backend(), imageB, kWidth, kHeight));
    ASSERT_TRUE(SCINT_WAIT_FOR([] { return protocolstate().protocol == 0; }));
    EXPECT_TRUE(shown);
    // Header and values; the blocks before them are each study's own.
    EXPECT_EQ(Bytes(studyB, "Spine").mid(HDROFFSET), there.mid(HDROFFSET));
}

}  // namespace
}  // namespace scint
