// Frequency filtering through the Images menu of a processing window: the dialog's response
// curve, frames against numpy's FFT (a 64 x 64 study filtered in its own matrix and enlarged
// after), the refusals, and recorded steps of every sub-code replayed on another study.
#include "imaging/imagefiltering.h"
#include "imaging/imagefilteringdlg.h"
#include "imaging/imagingoracles.h"
#include "imaging_fixture.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPaintEngine>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <climits>

namespace scint::pwtest {
namespace {

int16_t Texture(int f, int x, int y) { return int16_t(300 + 100 * f + (x * 53 + y * 29 + x * y) % 700); }

// A paint device that keeps every text drawn on it with the point where it starts, and draws
// nothing else: the labels of a plot as a reader sees them.
class TextRecorder : public QPaintDevice {
public:
    explicit TextRecorder(QSize size) : size_(size), engine_(this) {}
    QPaintEngine* paintEngine() const override { return const_cast<Engine*>(&engine_); }
    std::vector<std::pair<QString, QPointF>> texts;

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        case PdmWidthMM: return size_.width() * 254 / 960;
        case PdmHeightMM: return size_.height() * 254 / 960;
        case PdmNumColors: return INT_MAX;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        default: return 96;  // the resolutions
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        explicit Engine(TextRecorder* device) : QPaintEngine(QPaintEngine::AllFeatures), device_(device) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawRects(const QRectF*, int) override {}
        void drawLines(const QLineF*, int) override {}
        void drawEllipse(const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPoints(const QPointF*, int) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawTextItem(const QPointF& p, const QTextItem& item) override { device_->texts.emplace_back(item.text(), p); }
        Type type() const override { return QPaintEngine::User; }

    private:
        TextRecorder* device_;
    };
    QSize size_;
    Engine engine_;
};

class FilteringTest : public ImagingTest {
protected:
    void Answer(const QString& source, const QString& name, const QString& cutoff = {}, const QString& order = {}) {
        driver.Next([=](QDialog* d) {
            auto* dlg = dynamic_cast<TImageFilteringDlg*>(d);
            ASSERT_TRUE(dlg);
            Choose(dlg->ImageFilteringDatasetCombo, source);
            if (!cutoff.isEmpty()) dlg->ImageFilteringCutOffEdit->setText(cutoff);
            if (!order.isEmpty()) dlg->ImageFilteringOrderEdit->setText(order);
            dlg->ImageFilteringNewDatasetEdit->setText(name);
            QTest::mouseClick(dlg->ImageFilteringOkButton, Qt::LeftButton);
        });
    }
    // The frames of a source filtered by numpy in the file's matrix, enlarged by interpolation
    // as read mode 2 enlarges a 64 x 64 matrix.
    std::vector<Frame> Expected(const QString& source, int n, int frames, int type, double cutoff, int order) {
        QString error;
        const std::vector<Frame> raw = NumpyEnlarged(PathOf(study, source), n, frames, 0, &error);
        Frame all;
        for (const Frame& f : raw) all.insert(all.end(), f.begin(), f.end());
        const Frame filtered = test::NumpyFiltered(all, n, type, cutoff, order, &error);
        EXPECT_EQ(filtered.size(), all.size()) << error.toStdString();
        // Written as a stored frame for the enlargement.
        std::vector<Frame> out;
        const QString path = ws.Home() + QStringLiteral("/filtered.dat");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(DATAOFFSET, '\0'));
        f.write(reinterpret_cast<const char*>(filtered.data()), qint64(filtered.size() * 2));
        f.close();
        out = NumpyEnlarged(path, n, frames, n == 64 ? 1 : 0, &error);
        EXPECT_EQ(int(out.size()), frames) << error.toStdString();
        return out;
    }
    // Within one count of numpy, as two truncations of the same real value may differ.
    static void ExpectNear(const Frame& got, const Frame& want) {
        ASSERT_EQ(got.size(), want.size());
        int worst = 0;
        for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
        EXPECT_LE(worst, 1);
    }
    static int RedPixels(QWidget* w) {
        const QImage img = w->grab().toImage();
        int red = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) red += img.pixel(x, y) == qRgb(255, 0, 0);
        return red;
    }
};

TEST_F(FilteringTest, TheDialogDrawsTheResponseAndFiltersInTheStudysOwnMatrix) {
    ws.AddImage(study, "Anterior", DatasetTypeCode::Static, 64, 64, 1, Texture);
    TProcesWindow* w = Open(study);
    MessageCapture messages;
    driver.Next([&](QDialog* d) {
        auto* dlg = dynamic_cast<TImageFilteringDlg*>(d);
        ASSERT_TRUE(dlg);
        EXPECT_TRUE(dlg->ImageFilteringTypeButterworthRadio->isChecked());
        EXPECT_EQ(dlg->ImageFilteringCutOffEdit->text(), "0.25");
        EXPECT_EQ(dlg->ImageFilteringOrderEdit->text(), "6");
        EXPECT_EQ(dlg->Response(), FilterResponse(kButterworthFilter, 0.25f, 6));
        EXPECT_FLOAT_EQ(dlg->Response()[25], 0.5f);  // half at the cut-off
        QTest::qWait(50);
        // Both axes run from 0 to 1 in quarters, each tick with the digits it needs; every
        // label starts inside the panel.
        {
            TextRecorder page(dlg->ImageFilteringCurvePanel->size());
            QPainter painter(&page);
            painter.setFont(dlg->ImageFilteringCurvePanel->font());
            dlg->ImageFilteringCurvePanelPaint(painter);
            painter.end();
            QStringList labels;
            for (const auto& [text, at] : page.texts) {
                labels << text;
                EXPECT_GE(at.x(), 0.0) << text.toStdString();
            }
            EXPECT_EQ(labels, (QStringList{"0", "0.25", "0.5", "0.75", "1", "f", "0", "0.25", "0.5", "0.75", "1"}));
        }
        const QImage before = dlg->ImageFilteringCurvePanel->grab().toImage();
        EXPECT_GT(RedPixels(dlg->ImageFilteringCurvePanel), 100);
        // A usable cut-off redraws the curve; one above 1 leaves it, and Ok says why.
        dlg->ImageFilteringCutOffEdit->setText("0.5");
        EXPECT_FLOAT_EQ(dlg->Response()[50], 0.5f);
        EXPECT_NE(dlg->ImageFilteringCurvePanel->grab().toImage(), before);
        dlg->ImageFilteringCutOffEdit->setText("1.5");
        EXPECT_FLOAT_EQ(dlg->CutOff(), 0.5f);
        dlg->ImageFilteringNewDatasetEdit->setText("Smooth");
        QTest::mouseClick(dlg->ImageFilteringOkButton, Qt::LeftButton);
        EXPECT_TRUE(dlg->isVisible());
        dlg->ImageFilteringCutOffEdit->setText("0.4");
        dlg->ImageFilteringOrderEdit->setText("21");
        QTest::mouseClick(dlg->ImageFilteringOkButton, Qt::LeftButton);
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(dlg->Order(), 6);
        // The edge button turns the curve into the edge filter's.
        dlg->ImageFilteringTypeEdgeRadio->setChecked(true);
        EXPECT_EQ(dlg->Response(), FilterResponse(kEdgeEnhancementFilter, 0.4f, 6));
        dlg->ImageFilteringTypeButterworthRadio->setChecked(true);
        dlg->ImageFilteringOrderEdit->setText("8");
        QTest::mouseClick(dlg->ImageFilteringOkButton, Qt::LeftButton);
    });
    Click(w, "ButterworthFilteringMenu");
    EXPECT_EQ(messages.Messages(), (QStringList{"The cut-off must lie above 0 and at most at 1 (the Nyquist frequency)",
                                                "The order must lie from 1 to 20"}));
    ASSERT_TRUE(Names(study).contains("Smooth"));
    const StoredImage r = ReadImage(study, "Smooth");
    EXPECT_EQ(r.h().imagewidth, 128);
    EXPECT_EQ(r.h().type, DatasetTypeCode::Derived);
    EXPECT_FLOAT_EQ(r.h().pixelwidth, 2.0f);
    ASSERT_EQ(r.frames.size(), 1u);
    ExpectNear(r.frames[0], Expected("Anterior", 64, 1, kButterworthFilter, 0.4, 8)[0]);
    EXPECT_EQ(r.h().maxpixelcount, *std::max_element(r.frames[0].begin(), r.frames[0].end()));
}

// A dynamic study through the edge filter: every frame, the study's type and frame count,
// extremes over all frames (frame 1 holds the largest counts here).
TEST_F(FilteringTest, EveryFrameOfADynamicStudyIsFiltered) {
    ws.AddImage(study, "Dyn", DatasetTypeCode::Dynamic, 128, 128, 4,
                [](int f, int x, int y) { return int16_t((5 - f) * (50 + (x * 53 + y * 29 + x * y) % 700)); });
    TProcesWindow* w = Open(study);
    Answer("Dyn", "Edges", "0.3", "3");
    Click(w, "EdgeEnhancementFilterMenu");
    const StoredImage r = ReadImage(study, "Edges");
    EXPECT_EQ(r.h().type, DatasetTypeCode::Dynamic);
    EXPECT_EQ(r.h().nframes, 4);
    ASSERT_EQ(r.frames.size(), 4u);
    const std::vector<Frame> want = Expected("Dyn", 128, 4, kEdgeEnhancementFilter, 0.3, 3);
    ASSERT_EQ(want.size(), 4u);
    int mx = 0;
    for (std::size_t f = 0; f < 4; ++f) {
        SCOPED_TRACE(f);
        ExpectNear(r.frames[f], want[f]);
        mx = std::max<int>(mx, *std::max_element(r.frames[f].begin(), r.frames[f].end()));
    }
    EXPECT_EQ(r.h().maxpixelcount, mx);
}

TEST_F(FilteringTest, RefusalsHaveTheirMessageAndWriteNothing) {
    ws.AddImage(study, "Whole", DatasetTypeCode::Static, 256, 1024, 1, Texture);
    ws.AddImage(study, "Odd", DatasetTypeCode::Static, 100, 100, 1, Texture);
    ws.AddImage(study, "Anterior", DatasetTypeCode::Static, 64, 64, 1, Texture);
    TProcesWindow* w = Open(study);
    ExpectRefusals(w, {
        {{"1011 1;Butterworth", "Whole", "X1", "1", "0.25 6"}, "Image too large"},
        {{"1011 1;Butterworth", "Odd", "X2", "1", "0.25 6"},
         "The frequency filter takes square images of 64, 128, 256 or 512 pixels a side; dataset Odd is 100 x 100"},
        {{"1011 1;Butterworth", "Nope", "X3", "1", "0.25 6"}, "Dataset Nope does not exist!"},
        {{"1011 1;Butterworth", "Anterior", "X4", "3", "0.25 6"}, "Protocol-error!! Illegal filter type: 3"},
        {{"1011 2;Edge enhancement", "Anterior", "X5", "2", "1.5 6"}, "Protocol-error!! Illegal cut-off and order: 1.5 6"},
        {{"1011 1;Butterworth", "Anterior", "X6", "1", "0.5 21"}, "Protocol-error!! Illegal cut-off and order: 0.5 21"},
        {{"1011 1;Butterworth", "Anterior", "X7", "1", "none"}, "Protocol-error!! Illegal cut-off and order: none"},
        {{"1011 1;Butterworth", "Anterior", "Anterior", "1", "0.5 4"},
         "Dataset Anterior is an input of this function and cannot be overwritten!"},
    });
    for (const char* name : {"X1", "X2", "X3", "X4", "X5", "X6", "X7"}) EXPECT_FALSE(Names(study).contains(name)) << name;
}

// Steps recorded through the dialogs (sub-codes 1 and 2) and by hand (sub-code 0, which holds
// the names only, and steps stored with the empty line their step line's own line end left
// behind), with a smoothing step (sub-code 10) between them, replay on another study to the
// same bytes; sub-code 0 filters with Butterworth, 0.25 and 6.
TEST_F(FilteringTest, StepsOfEverySubCodeReplayByteIdenticallyOnAnotherStudy) {
    auto fill = [this](const QString& id) {
        ws.AddImage(id, "Anterior", DatasetTypeCode::Static, 64, 64, 1, Texture);
        ws.AddImage(id, "Dyn", DatasetTypeCode::Dynamic, 128, 128, 2, Texture);
    };
    fill(study);
    TProcesWindow* a = Open(study);
    const QStringList recorded = Record([&] {
        Answer("Anterior", "Butter");
        Click(a, "ButterworthFilteringMenu");
        Answer("Dyn", "Edge", "0.1234", "2");
        Click(a, "EdgeEnhancementFilterMenu");
        driver.Next([](QDialog* d) {
            d->findChild<QLineEdit*>("ImageSmoothingNewDatasetEdit")->setText("Smooth");
            QTest::mouseClick(d->findChild<QPushButton*>("ImageSmoothingOkButton"), Qt::LeftButton);
        });
        Click(a, "ImageSmoothingMenu");
    });
    EXPECT_EQ(recorded, (QStringList{"1011 1;Butterworth", "Anterior", "Butter", "1", "0.250 6",
                                     "1011 2;Edge enhancement", "Dyn", "Edge", "2", "0.1234 2",
                                     "1011 10;Smoothing", "Anterior", "Smooth", "0", "1.0,2.0,1.0,2.0,4.0,2.0,1.0,2.0,1.0"}));
    const QStringList byHand = {"1011;Butterworth",   "",         "Anterior", "Sub0",
                                "1011 1;Butterworth", "",         "Anterior", "Legacy", "1", "0.250 6"};

    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19600202-2222");
    fill(other);
    TProcesWindow* b = Open(other);
    driver.ClearSeen();
    ASSERT_TRUE(Replay(b, recorded + byHand));
    EXPECT_TRUE(driver.Seen().isEmpty()) << driver.Seen().join(", ").toStdString();
    for (const char* name : {"Butter", "Edge", "Smooth"}) {
        SCOPED_TRACE(name);
        const QByteArray there = ReadImage(other, name).bytes;
        ASSERT_GT(there.size(), DATAOFFSET);
        EXPECT_EQ(there.mid(HDROFFSET), ReadImage(study, name).bytes.mid(HDROFFSET));
    }
    // The steps by hand filter as the recorded Butterworth step did: the same pixels.
    const QByteArray butter = ReadImage(study, "Butter").bytes;
    for (const char* name : {"Sub0", "Legacy"}) {
        SCOPED_TRACE(name);
        const StoredImage r = ReadImage(other, name);
        EXPECT_EQ(r.bytes.mid(DATAOFFSET), butter.mid(DATAOFFSET));
        EXPECT_EQ(r.h().maxpixelcount, ReadImage(study, "Butter").h().maxpixelcount);
    }
}

}  // namespace
}  // namespace scint::pwtest
