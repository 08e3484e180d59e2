// "Clear overlay" of the image, RGB image, volume and dual volume popups: the object whose
// popup was used loses its ROI contours, markers, texts and labels while every other object
// keeps its own; the step recorded from each popup replays on the same kind of object of
// another study, and a step of the old form (no sub-code) still clears an image.
#include "display/displaymanager.h"
#include "display/dualvolumeimage.h"
#include "display/image.h"
#include "display/rgbimage.h"
#include "display/volumeimage.h"
#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "pw_fixture.h"
#include "pw_page.h"
#include "store/dataset.h"

#include <QAction>
#include <QMenu>
#include <array>
#include <gtest/gtest.h>

namespace scint {
namespace {

using namespace pwtest;

// The page of each study, in this order: the image whose popup is used, a second image, an
// RGB image, a volume and a dual volume.
enum Slot { kFirstImage, kSecondImage, kRGBSlot, kVolumeSlot, kDualVolumeSlot, kSlots };

class ClearOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ws.AddColorMap("Rainbow test", TestColorMap());
        ws.SetIni("palette", "default", "Rainbow test");
        study = ws.AddStudy("Bone scan", "Test^Patient", "19450101-1234");
        other = ws.AddStudy("Bone scan", "Other^Patient", "19600202-2222");
        for (const QString& id : {study, other}) {
            const int k = id == study ? 1 : 3;
            ws.AddImage(id, "Anterior", 0, 64, 64, 1, [k](int, int x, int y) { return int16_t(k * (x + y)); });
            ws.AddRGB(id, "Photo", 64, 32, [k](int x, int) { return uint32_t(x * k) << 16; });
            ws.AddImage(id, "Slices", 4, 32, 32, 8, [k](int f, int x, int) { return int16_t(k * (f + x)); }, 4.0f);
            const QString ct =
                ws.AddImage(id, "CT", 4, 32, 32, 8, [k](int f, int x, int y) { return int16_t(900 + k * x + y + f); }, 4.0f);
            ws.SetModality(ct, QStringLiteral("CT"));
        }
    }
    void TearDown() override {
        ResetProtocolState();
        DeleteProcesWindows(windows);
    }

    QString PathOf(const QString& studyId, const QString& name) {
        Dataset catalogue(ws.Backend());
        return catalogue.GetFilename(studyId, name, 0);
    }

    // Puts the five objects on the window's page, each with a full overlay.
    void Page(TProcesWindow* w, const QString& studyId, std::array<DisplayObject*, kSlots>& placed) {
        placed = {};
        w->FormActivate();
        w->ClearPage();
        DisplayManager* page = w->displaymanager.get();
        auto place = [&](Slot slot, std::unique_ptr<DisplayObject> object) {
            ASSERT_TRUE(object) << slot;
            DisplayObject* shown = object.get();
            ASSERT_EQ(page->PlaceObject(object), 0) << slot;
            placed[slot] = shown;
        };
        for (Slot slot : {kFirstImage, kSecondImage}) {
            auto image = Image::Open(page, PathOf(studyId, "Anterior"), 0);
            ASSERT_TRUE(image);
            image->Read(1);
            image->SetSize(128, 128);
            place(slot, std::move(image));
        }
        place(kRGBSlot, RGBImage::Open(page, PathOf(studyId, "Photo"), 0));
        auto volume = VolumeImage::Open(page, PathOf(studyId, "Slices"), 0);
        ASSERT_TRUE(volume);
        volume->Read(-1);
        volume->SetSize(128, 128);
        place(kVolumeSlot, std::move(volume));
        auto fused = DualVolumeImage::Open(page, PathOf(studyId, "Slices"), PathOf(studyId, "CT"), 0);
        ASSERT_TRUE(fused);
        fused->Read(-1);
        fused->SetSize(128, 128);
        place(kDualVolumeSlot, std::move(fused));
        for (DisplayObject* o : placed) Decorate(o);
        page->Refresh();
    }

    static void Decorate(DisplayObject* o) {
        if (auto* rgb = dynamic_cast<RGBImage*>(o)) {
            rgb->SetTextLine(0, QStringLiteral("Note"));
            rgb->hastext = rgb->showname = rgb->showframenbr = 1;
        } else if (auto* image = dynamic_cast<Image*>(o)) {
            ASSERT_TRUE(image->AddContour({{2, 2}, {10, 2}, {10, 10}, {2, 10}}, image->imwidth, 0xFFFF0000));
            image->SetTextLine(0, QStringLiteral("Note"));
            image->hastext = image->showname = image->showframenbr = 1;
            image->nmarkers = 2;
        }
    }

    // What of the overlay an object still has ("" when it has none).
    static std::string Overlay(DisplayObject* o) {
        std::string has;
        if (auto* rgb = dynamic_cast<RGBImage*>(o)) {
            if (!rgb->TextLine(0).isEmpty()) has += " text";
            if (rgb->hastext) has += " textflag";
            if (rgb->showname) has += " name";
            if (rgb->showframenbr) has += " number";
        } else if (auto* image = dynamic_cast<Image*>(o)) {
            if (image->nrois) has += " rois";
            if (image->nmarkers) has += " markers";
            if (!image->TextLine(0).isEmpty()) has += " text";
            if (image->hastext) has += " textflag";
            if (image->showname) has += " name";
            if (image->showframenbr) has += " number";
        }
        return has;
    }

    static QPoint Centre(const DisplayObject* o) { return {o->xpos + o->width / 2, o->ypos + o->height / 2}; }

    TProcesWindow* Open(const QString& studyId) { return OpenProcesWindow(studyId, &windows); }

    Workstation ws;
    QString study, other;
    QList<QPointer<TProcesWindow>> windows;
};

const std::string kFull = " rois markers text textflag name number";
const std::string kFullRGB = " text textflag name number";

std::string Full(Slot slot) { return slot == kRGBSlot ? kFullRGB : kFull; }

TEST_F(ClearOverlayTest, EachPopupClearsItsObjectAndTheStepReplaysOnAnotherStudy) {
    struct Case {
        Slot slot;
        const char* item;
        const char* step;
    };
    const Case cases[] = {
        {kFirstImage, "RemoveImageOverlayMenu", "1021;Clear overlay"},
        {kRGBSlot, "RemoveRGBImageOverlayMenu", "1021 2;Clear overlay"},
        {kVolumeSlot, "RemoveVolumeImageOverlayMenu", "1021 4;Clear overlay"},
        {kDualVolumeSlot, "RemoveDualVolumeImageOverlayMenu", "1021 5;Clear overlay"},
    };
    TProcesWindow* w = Open(study);
    TProcesWindow* o = Open(other);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        std::array<DisplayObject*, kSlots> here{};
        ASSERT_NO_FATAL_FAILURE(Page(w, study, here));
        QAction* item = w->MenuItem(QLatin1String(c.item));
        ASSERT_TRUE(item);
        EXPECT_TRUE(item->isEnabled());
        Record();
        ASSERT_TRUE(PopupItem(w, Centre(here[c.slot]), c.item));
        EXPECT_EQ(w->LastPopup()->actions().contains(item), true);
        for (int s = 0; s < kSlots; ++s)
            EXPECT_EQ(Overlay(here[size_t(s)]), s == c.slot ? "" : Full(Slot(s))) << "object " << s;
        const QStringList lines = Recorded();
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0], QLatin1String(c.step));
        EXPECT_EQ(lines[1], QString::number(c.slot + 1));  // the object's number on the page
        protocolstate().protcreat = 0;

        // The other study's page, object for object: the replay clears the same one.
        std::array<DisplayObject*, kSlots> there{};
        ASSERT_NO_FATAL_FAILURE(Page(o, other, there));
        MessageCapture messages;
        ASSERT_TRUE(Replay(o, lines));
        EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(" / ").toStdString();
        for (int s = 0; s < kSlots; ++s)
            EXPECT_EQ(Overlay(there[size_t(s)]), s == c.slot ? "" : Full(Slot(s))) << "replayed, object " << s;
    }
}

// A recorded step names its object by number: a number of the wrong kind clears nothing and
// stops the replay, and a step without a sub-code clears an image, as older recordings expect.
TEST_F(ClearOverlayTest, AReplayedNumberOfAnotherKindClearsNothing) {
    TProcesWindow* w = Open(other);
    struct Case {
        QStringList lines;
        int cleared;  // the slot cleared, -1: none (the replay stops)
    };
    const Case cases[] = {
        {{"1021;Clear overlay", "2"}, kSecondImage},
        {{"1021 0;Clear overlay", "1"}, kFirstImage},
        {{"1021;Clear overlay", "4"}, -1},          // a volume is not an image
        {{"1021 2;Clear overlay", "1"}, -1},        // an image is not an RGB image
        {{"1021 4;Clear overlay", "5"}, -1},        // a dual volume is not a volume
        {{"1021 5;Clear overlay", "4"}, -1},        // nor the other way round
        {{"1021 5;Clear overlay", "9"}, -1},        // no such object
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.join(" | ").toStdString());
        std::array<DisplayObject*, kSlots> page{};
        ASSERT_NO_FATAL_FAILURE(Page(w, other, page));
        MessageCapture messages;
        ASSERT_TRUE(Replay(w, c.lines));
        if (c.cleared < 0) {
            EXPECT_EQ(messages.Messages().size(), 1);
            EXPECT_EQ(protocolstate().curprotocolline, 2) << "the replay went past the bad step";
        } else {
            EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(" / ").toStdString();
        }
        for (int s = 0; s < kSlots; ++s)
            EXPECT_EQ(Overlay(page[size_t(s)]), s == c.cleared ? "" : Full(Slot(s))) << "object " << s;
    }
}

}  // namespace
}  // namespace scint
