// Resampling of slice stacks through the Images menu: the slices written against scipy's
// map_coordinates, the header of each plane and direction (bottom up moves z), the PET factor,
// a gated stack resampled gate by gate, the refusals of the dialog and of a replay, and a
// recorded step replayed on another study.
#include "imaging/resample_oracle.h"
#include "imaging/resampledlg.h"
#include "imaging_fixture.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace scint::pwtest {
namespace {

// A disc of radius 40 around (60.5, 70.5) on a low background. The centre is off the middle of a
// 128 x 128 slice and unequal in x and y, so a flipped or transposed result no longer matches. The
// step of 40 per frame makes slices in the wrong order differ, and the ramp of 0 to 49 gives the
// interpolation something to work on inside the disc.
int16_t Body(int f, int x, int y) {
    const double dx = x - 60.5, dy = y - 70.5;
    return int16_t(dx * dx + dy * dy < 1600 ? 800 + 40 * f + (x * 3 + y) % 50 : 10 + f);
}

// The texts a label showed on the screen, in order: one for each paint.
class StatusPaints : public QObject {
public:
    // The label must outlive this object, because the destructor still calls it to take the filter
    // off.
    explicit StatusPaints(QLabel* label) : label_(label) { label_->installEventFilter(this); }
    ~StatusPaints() override { label_->removeEventFilter(this); }
    QStringList Shown() const { return shown_; }
    void Clear() { shown_.clear(); }

protected:
    // The filter runs before the label handles the event, so the text is the one about to be
    // drawn. A text replaced before a paint comes is not recorded. Returning false lets the paint
    // go on to the label.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == label_ && event->type() == QEvent::Paint) shown_ << label_->text();
        return false;
    }

private:
    QLabel* label_;
    QStringList shown_;
};

class ResampleTest : public ImagingTest {
protected:
    // One set of answers for the dialog. The widths are typed as text in hundredths of a
    // millimetre, so "400" stands for 4.0 mm.
    struct Choice {
        const char* pixel = "400";
        const char* slice = "400";
        // Index of the size button; the image side is 128 * (size + 1), so 2 gives 384.
        int size = 0;       // 0 .. 3
        int plane = 0;      // transversal, sagittal, coronal
        bool up = false;
    };
    // Queues the answer for the next dialog, so it has to be called before the click that opens
    // it. The lambda captures by value because it runs after this call has returned, when a Choice
    // passed as a temporary is already gone.
    void Answer(const Choice& c, const QString& name) {
        driver.Next([=](QDialog* d) {
            auto* dlg = dynamic_cast<TReSampleImageDlg*>(d);
            ASSERT_TRUE(dlg);
            QRadioButton* sizes[] = {dlg->ReSampleImage128Radio, dlg->ReSampleImage256Radio, dlg->ReSampleImage384Radio,
                                     dlg->ReSampleImage512Radio};
            QRadioButton* planes[] = {dlg->ReSampleImageTransversalRadio, dlg->ReSampleImageSagitalRadio, dlg->ReSampleImageCoronalRadio};
            sizes[c.size]->setChecked(true);
            planes[c.plane]->setChecked(true);
            (c.up ? dlg->ReSampleImageBottumUpRadio : dlg->ReSampleImageTopDownRadio)->setChecked(true);
            dlg->ReSampleImageNewPixelWidthEdit->setText(QLatin1String(c.pixel));
            dlg->ReSampleImageSliceWidthEdit->setText(QLatin1String(c.slice));
            dlg->ReSampleImageDatasetNameEdit->setText(name);
            // The click on OK comes last, when every field and button already holds its value.
            QTest::mouseClick(dlg->ReSampleImageOkButton, Qt::LeftButton);
        });
    }
    // scipy's resampling of the stored stack (128 x 128 slices, read as they are).
    std::vector<int16_t> Expected(const QString& studyId, const QString& name, const ResampleGeometry& g) {
        // The frames are laid end to end, slice after slice, so W, H and S in g must describe this
        // same source. An empty result means that scipy's side failed, and the check below then
        // shows its error text.
        const StoredImage src = ReadImage(studyId, name);
        std::vector<int16_t> stack;
        for (const Frame& f : src.frames) stack.insert(stack.end(), f.begin(), f.end());
        QString error;
        std::vector<int16_t> want = test::MapCoordinatesResample(stack, g, &error);
        EXPECT_FALSE(want.empty()) << error.toStdString();
        return want;
    }
    static std::vector<int16_t> Joined(const StoredImage& r) {
        std::vector<int16_t> all;
        for (const Frame& f : r.frames) all.insert(all.end(), f.begin(), f.end());
        return all;
    }
    static int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
        // Stacks of unequal size get a value above the largest possible difference of two 16-bit
        // counts, 65535, so they fail at whatever tolerance the caller uses. Two empty stacks give
        // 0, which is why Expected checks for an empty result itself.
        if (a.size() != b.size()) return 99999;
        int d = 0;
        for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
        return d;
    }
};

TEST_F(ResampleTest, EveryPlaneFromTheImagesMenuAgreesWithScipy) {
    ws.AddImage(study, "Spect", DatasetTypeCode::Tomographic, 128, 128, 20, Body, 4.0f);
    TProcesWindow* w = Open(study);
    EXPECT_TRUE(w->Submenu(QStringLiteral("ImageManipulationMenu"))->actions().contains(w->MenuItem(QStringLiteral("ReSampleImageMenu"))));
    // Set only inside the handler, so it stays false both when a default is wrong and when no
    // dialog opens at all.
    bool shown = false;
    PickDataset("Spect");
    driver.Next([&](QDialog* d) {
        auto* dlg = dynamic_cast<TReSampleImageDlg*>(d);
        ASSERT_TRUE(dlg);
        // The defaults offered are 4.0 mm for both widths, as in the source. The check on the 128
        // button matters because the source itself is 128 wide: that size is not the one
        // preselected.
        shown = dlg->ReSampleImageNewPixelWidthEdit->text() == QLatin1String("400") &&
                dlg->ReSampleImageSliceWidthEdit->text() == QLatin1String("400") && dlg->ReSampleImageTransversalRadio->isChecked() &&
                dlg->ReSampleImageTopDownRadio->isChecked() && !dlg->ReSampleImage128Radio->isChecked();
        // Leaves the dialog without making a dataset, so the cases below start from the source
        // alone.
        dlg->reject();
    });
    Click(w, "ReSampleImageMenu");
    EXPECT_TRUE(shown);

    struct Case {
        const char* name;
        Choice choice;
        int slices;
        float pixel, depth;
    };
    // Transversal slice counts follow from the spacing: for TransUp the step is 4 / 4 = 1 source
    // slice, so floor(19 / 1) + 1 = 20. Sagittal and coronal stacks have as many slices as the
    // image has columns, so Cor with size 1 gives 256 whatever its slice width.
    const Case cases[] = {
        {"Trans", {"200", "300", 1, 0, false}, 26, 2.0f, 3.0f},  // floor(19 / 0.75) + 1
        {"TransUp", {"500", "400", 0, 0, true}, 20, 5.0f, 4.0f},
        {"Sag", {"150", "250", 0, 1, false}, 128, 1.5f, 2.5f},
        {"SagUp", {"400", "400", 0, 1, true}, 128, 4.0f, 4.0f},
        {"Cor", {"300", "150", 1, 2, false}, 256, 3.0f, 1.5f},
    };
    // One recorder serves all cases, so each case has to clear it after reading, or the counts of
    // a sagittal run would turn up in the next one.
    StatusPaints status(w->StatusBarText);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PickDataset("Spect");
        Answer(c.choice, QLatin1String(c.name));
        Click(w, "ReSampleImageMenu");
        ASSERT_TRUE(Names(study).contains(c.name));
        const StoredImage r = ReadImage(study, QLatin1String(c.name));
        const NMdataset_entry& h = r.h();
        const int N = 128 * (c.choice.size + 1);
        // Sagittal and coronal slices are counted in the status bar while they are made, up to
        // the last one.
        const QStringList counted = status.Shown().filter(QStringLiteral("Image nbr."));
        if (c.choice.plane != 0) {
            ASSERT_FALSE(counted.isEmpty());
            // Both places in the text take N, so Cor must end on "Image nbr. 256 of 256".
            EXPECT_EQ(counted.last(), QStringLiteral("Image nbr. %1 of %1").arg(N));
        } else {
            EXPECT_TRUE(counted.isEmpty()) << counted.join(QLatin1Char('|')).toStdString();
        }
        status.Clear();
        EXPECT_EQ(h.type, DatasetTypeCode::Tomographic);
        EXPECT_EQ(h.imagewidth, N);
        EXPECT_EQ(h.imageheight, N);
        EXPECT_EQ(h.nframes, c.slices);
        // An ungated result keeps its whole slice count in the first entry and leaves the gate
        // entries at 0.
        EXPECT_EQ(h.nframephase[0], c.slices);
        EXPECT_EQ(h.nframephase[1], 0);
        EXPECT_EQ(h.nframephase[2], 0);
        EXPECT_FLOAT_EQ(h.pixelwidth, c.pixel);
        EXPECT_FLOAT_EQ(h.pixelheight, c.pixel);
        EXPECT_FLOAT_EQ(h.pixeldepth, c.depth);
        // Bottom-up transversal slices start at the last source slice: z moves by 19 * 4 mm.
        EXPECT_FLOAT_EQ(h.position[2], QLatin1String(c.name) == QLatin1String("TransUp") ? 76.0f : 0.0f);
        // W, H, S, p and s describe the source, while newp, news and N describe the result. They
        // are set from the case and not read back from the new header, so a wrong header cannot
        // hide a wrong image.
        ResampleGeometry g;
        g.W = g.H = 128;
        g.S = 20;
        g.p = 4.0;
        g.s = 4.0;
        g.newp = c.pixel;
        g.news = c.depth;
        g.N = N;
        g.plane = c.choice.plane;
        g.bottomup = c.choice.up;
        // A difference of one count is allowed for rounding.
        EXPECT_LE(MaxDifference(Joined(r), Expected(study, "Spect", g)), 1);
    }
}

// A PET stack at twice the pixel width and the same spacing has four times the counts of the
// same stack marked NM; a gated stack keeps its gates apart and says so in its header.
TEST_F(ResampleTest, PetFactorAndGatedStacks) {
    ws.AddImage(study, "Nm", DatasetTypeCode::Tomographic, 128, 128, 8, Body, 4.0f);
    // The same counts and geometry as Nm, so the modality is the only thing that can make the two
    // results differ.
    ws.SetModality(ws.AddImage(study, "Pet", DatasetTypeCode::Tomographic, 128, 128, 8, Body, 4.0f), "PT");
    // Frames above 6 are tripled, so a slice interpolated across the border between the gates
    // would miss the expected value by far more than the tolerance of 1.
    const QString gated = ws.AddImage(study, "Gspect", DatasetTypeCode::GatedTomographic, 128, 128, 12,
                                      [](int f, int x, int y) { return int16_t(f <= 6 ? Body(f, x, y) : 3 * Body(f, x, y)); }, 4.0f);
    // 12 slices in all, as 2 gates of 6 slices each.
    PatchHeader(gated, [](NMdataset_entry& h) { h.nframephase = {12, 2, 6}; });
    TProcesWindow* w = Open(study);
    for (const char* source : {"Nm", "Pet"}) {
        PickDataset(QLatin1String(source));
        Answer({"800", "400", 0, 0, false}, QStringLiteral("R") + QLatin1String(source));
        Click(w, "ReSampleImageMenu");
    }
    const std::vector<int16_t> nm = Joined(ReadImage(study, "RNm")), pet = Joined(ReadImage(study, "RPet"));
    ASSERT_EQ(nm.size(), pet.size());
    ASSERT_FALSE(nm.empty());
    // The factor is (8 / 4) squared = 4. Both results are whole numbers, and the fraction lost in
    // the NM one is multiplied by 4: 100.9 cut to 100 gives 400, while 403.6 cut to 403 is 3 away.
    for (std::size_t i = 0; i < nm.size(); ++i) ASSERT_LE(std::abs(pet[i] - 4 * nm[i]), 3) << i;

    PickDataset("Gspect");
    Answer({"400", "200", 0, 0, false}, "Rgated");
    Click(w, "ReSampleImageMenu");
    const StoredImage r = ReadImage(study, "Rgated");
    EXPECT_EQ(r.h().type, DatasetTypeCode::GatedTomographic);
    EXPECT_EQ(r.h().nframes, 2 * 11);  // floor(5 / 0.5) + 1 slices a gate
    EXPECT_EQ(r.h().nframephase[1], 2);
    EXPECT_EQ(r.h().nframephase[2], 11);
    // The geometry of a single gate, so S is 6 and not 12: each gate is compared as a stack of its
    // own.
    ResampleGeometry g;
    g.W = g.H = 128;
    g.S = 6;
    g.p = g.newp = 4.0;
    g.s = 4.0;
    g.news = 2.0;
    g.N = 128;
    const StoredImage src = ReadImage(study, "Gspect");
    for (int gate = 0; gate < 2; ++gate) {
        std::vector<int16_t> stack;
        for (int i = 0; i < 6; ++i) stack.insert(stack.end(), src.frames[std::size_t(gate * 6 + i)].begin(), src.frames[std::size_t(gate * 6 + i)].end());
        QString error;
        const std::vector<int16_t> want = test::MapCoordinatesResample(stack, g, &error);
        const std::vector<int16_t> all = Joined(r);
        // Each gate fills 11 * 128 * 128 = 180224 values of the result, so the second one starts
        // at index 180224.
        const std::vector<int16_t> got(all.begin() + std::ptrdiff_t(gate) * 11 * 128 * 128, all.begin() + std::ptrdiff_t(gate + 1) * 11 * 128 * 128);
        EXPECT_LE(MaxDifference(got, want), 1) << "gate " << gate + 1;
    }
}

TEST_F(ResampleTest, RefusalsAndAReplayOnAnotherStudy) {
    ws.AddImage(study, "Spect", DatasetTypeCode::Tomographic, 128, 128, 10, Body, 4.0f);
    TProcesWindow* a = Open(study);
    MessageCapture messages;
    bool open = false;
    PickDataset("Spect");
    driver.Next([&](QDialog* d) {
        auto* dlg = dynamic_cast<TReSampleImageDlg*>(d);
        ASSERT_TRUE(dlg);
        dlg->ReSampleImageDatasetNameEdit->setText("Zero");
        dlg->ReSampleImageSliceWidthEdit->setText("0");
        QTest::mouseClick(dlg->ReSampleImageOkButton, Qt::LeftButton);
        // Read between the two clicks: a refused OK leaves the dialog open for a correction, and
        // Cancel is then needed to end it.
        open = dlg->isVisible();
        QTest::mouseClick(dlg->ReSampleImageCancelButton, Qt::LeftButton);
    });
    Click(a, "ReSampleImageMenu");
    EXPECT_TRUE(open);
    EXPECT_EQ(messages.Messages(), QStringList{"The slice width must be above 0"});

    const QStringList recorded = Record([&] {
        PickDataset("Spect");
        Answer({"300", "250", 1, 2, true}, "Cor");
        Click(a, "ReSampleImageMenu");
    });
    // After the step line come source, result name, both widths on one line, size, direction and
    // plane. Direction stands before plane here, the other way round from Choice, so {"300",
    // "250", 1, 2, true} is written as 1, 1, 2.
    EXPECT_EQ(recorded, (QStringList{"1012 25;Resample image", "Spect", "Cor", "300 250", "1", "1", "2"}));
    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19600202-2222");
    ws.AddImage(other, "Spect", DatasetTypeCode::Tomographic, 128, 128, 10, Body, 4.0f);
    TProcesWindow* b = Open(other);
    // Forgets the dialogs answered so far, so that the check after the replay speaks for the
    // replay alone.
    driver.ClearSeen();
    ASSERT_TRUE(Replay(b, recorded));
    EXPECT_TRUE(driver.Seen().isEmpty());
    const QByteArray there = ReadImage(other, "Cor").bytes;
    // Makes sure there is pixel data behind the header; without it the comparison below could pass
    // on two empty tails.
    ASSERT_GT(there.size(), DATAOFFSET);
    // Header and pixels must be the same byte for byte, since both studies hold the same source.
    // What lies before HDROFFSET is left out of the comparison.
    EXPECT_EQ(there.mid(HDROFFSET), ReadImage(study, "Cor").bytes.mid(HDROFFSET));

    // Each entry holds the lines after the source name, with one value out of range or unreadable
    // and the others valid, so the message can only come from that value.
    const struct {
        QStringList lines;
        const char* message;
    } bad[] = {
        {{"X1", "300 250", "5", "0", "0"}, "Protocol-error!! Illegal size code: 5"},
        {{"X2", "300 0", "1", "0", "0"}, "The slice width must be above 0"},
        {{"X3", "300 250", "1", "0", "3"}, "Protocol-error!! Illegal slice plane: 3"},
        {{"X4", "wide", "1", "0", "0"}, "Protocol-error!! Illegal widths: wide"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.message);
        messages.Clear();
        // Replay returns true for a refused step as well; the refusal shows in the message and in
        // the missing dataset.
        ASSERT_TRUE(Replay(b, QStringList{"1012 25;Resample image", "Spect"} + c.lines));
        EXPECT_EQ(messages.Messages(), QStringList{QLatin1String(c.message)});
    }
    // A direction other than 0 or 1 replays top down.
    ASSERT_TRUE(Replay(b, {"1012 25;Resample image", "Spect", "Odd", "400 400", "0", "7", "0"}));
    EXPECT_FLOAT_EQ(ReadImage(other, "Odd").h().position[2], 0.0f);
    for (const char* name : {"X1", "X2", "X3", "X4"}) EXPECT_FALSE(Names(other).contains(name));
}

// A stack whose header names more slices than its file holds is refused where it is opened,
// before the dialog and before anything is made (the whole stack would be taken into memory);
// a file of 8-bit slices holding them all is resampled.
TEST_F(ResampleTest, AStackItsFileDoesNotHoldIsRefused) {
    const qsizetype slice = 128 * 128;
    // The header names 300 slices of 32768 bytes, but the data holds only 2 of them, 65536 bytes.
    ws.AddRaw(study, "Short", DatasetTypeCode::Tomographic, 128, 128, 300, 2, QByteArray(2 * slice * 2, '\x01'), 4.0f);
    // One byte per pixel: 10 * 16384 = 163840 bytes hold all 10 slices, so a check that counted
    // two bytes per pixel would wrongly refuse this stack.
    ws.AddRaw(study, "Bytes", DatasetTypeCode::Tomographic, 128, 128, 10, 1, QByteArray(10 * slice, '\x02'), 4.0f);
    TProcesWindow* w = Open(study);
    MessageCapture messages;
    // An empty message list also marks the case that must succeed: the dialog is shown and the
    // result is made.
    const struct {
        const char* source;
        const char* result;
        QStringList messages;
    } cases[] = {
        {"Short", "FromShort", {"Dataset Short does not hold its slices"}},
        {"Bytes", "FromBytes", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        messages.Clear();
        bool open = false, shown = false;
        PickDataset(QLatin1String(c.source));
        driver.Next([&](QDialog* d) {
            auto* dlg = dynamic_cast<TReSampleImageDlg*>(d);
            ASSERT_TRUE(dlg);
            shown = true;
            dlg->ReSampleImageDatasetNameEdit->setText(QLatin1String(c.result));
            QTest::mouseClick(dlg->ReSampleImageOkButton, Qt::LeftButton);
            open = dlg->isVisible();
            // Closes the dialog if OK was refused, so that the menu click can return and the
            // checks below report the failure.
            if (open) QTest::mouseClick(dlg->ReSampleImageCancelButton, Qt::LeftButton);
        });
        Click(w, "ReSampleImageMenu");
        // For Short no dialog opens, so its handler is still queued. Left there, it would answer
        // the dialog of the next case with the wrong result name.
        driver.ClearQueue();
        EXPECT_EQ(messages.Messages(), c.messages);
        EXPECT_FALSE(open);
        EXPECT_EQ(shown, c.messages.isEmpty());
        EXPECT_EQ(Names(study).contains(QLatin1String(c.result)), c.messages.isEmpty());
    }
    // A replay stops at it.
    messages.Clear();
    // The second step is valid by itself, so the absence of Behind shows that the replay ended at
    // the refused first step and did not just skip it.
    ASSERT_TRUE(Replay(w, {"1012 25;Resample image", "Short", "Again", "400 400", "0", "0", "0", "1012 25;Resample image",
                           "Bytes", "Behind", "400 400", "0", "0", "0"}));
    EXPECT_EQ(messages.Messages(), QStringList{"Dataset Short does not hold its slices"});
    EXPECT_FALSE(Names(study).contains("Again"));
    EXPECT_FALSE(Names(study).contains("Behind"));
}

}  // namespace
}  // namespace scint::pwtest
