// Text fields and image texts in the processing window: inserting a field at a given place or
// with a click, editing in place and "End textedit", the lines a recording gets and their
// replay on another study, the colour, font and attribute commands, and replayed lines whose
// colour or font is out of range.
#include "display/displaymanager.h"
#include "display/image.h"
#include "display/reportoutput.h"
#include "display/pagedump.h"
#include "display/textfield.h"
#include "display/textfielddialogs.h"
#include "platform/egacolors.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "protocol/scratchpaddialogs.h"
#include "pw_page.h"
#include "reports_fixture.h"
#include "store/config.h"
#include "store/dataset.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <gtest/gtest.h>

namespace scint {
namespace {

using namespace pwtest;

int16_t Ramp(int, int x, int) { return int16_t(2 * x); }

class TextFieldsTest : public ReportsTest {
protected:
    void TearDown() override {
        ResetProtocolState();
        ReportsTest::TearDown();
    }
    // The create dialog answered with a position (empty: none) and a size.
    void AnswerCreate(const QString& x, const QString& y, int w, int h) {
        driver.Next([=](QDialog* d) {
            auto* c = dynamic_cast<TCreateTextFieldDlg*>(d);
            ASSERT_TRUE(c);
            c->CreateTextFieldXEdit->setText(x);
            c->CreateTextFieldYEdit->setText(y);
            c->CreateTextFieldWidthEdit->setText(QString::number(w));
            c->CreateTextFieldHeightEdit->setText(QString::number(h));
            c->Ok();
        });
    }
    static TextField* Field(TProcesWindow* w, int n) { return dynamic_cast<TextField*>(w->displaymanager->Object(n)); }
    Image* Place(TProcesWindow* w, const QString& id) {
        std::unique_ptr<Image> image = Image::Open(w->displaymanager.get(), Dataset(ws.Backend()).GetFilename(id), 0);
        if (!image) return nullptr;
        image->Read(1);
        Image* shown = image.get();
        if (w->displaymanager->PlaceObject(image) != 0) return nullptr;
        shown->Close();
        shown->Show();
        return shown;
    }
};

TEST_F(TextFieldsTest, InsertedFieldIsEditedInPlaceRecordedAndReplayedOnAnotherStudy) {
    TProcesWindow* w = Open(study);
    w->registers->PutSPRegister(1, QStringLiteral("Test^Patient"));
    Record();
    AnswerCreate("16", "32", 200, 64);
    Click(w, "InsertTextFieldMenu");
    ASSERT_TRUE(w->textfieldediting);
    EXPECT_TRUE(w->TextFieldEdit2->isVisible());
    EXPECT_TRUE(w->EditExitButton->isEnabled());
    EXPECT_FALSE(w->ImagesMenu->menuAction()->isEnabled());
    EXPECT_EQ(w->TextFieldEdit2->geometry(), QRect(16, 32, 200, 64));
    // Nothing is recorded until the text is known.
    EXPECT_TRUE(Recorded().isEmpty());
    w->TextFieldEdit2->setPlainText("Patient #001\nSecond line");
    w->EditExitButton->click();
    EXPECT_FALSE(w->textediting);
    EXPECT_FALSE(w->TextFieldEdit2->isVisible());
    EXPECT_FALSE(w->EditExitButton->isEnabled());
    EXPECT_TRUE(w->ImagesMenu->menuAction()->isEnabled());

    TextField* f = Field(w, 1);
    ASSERT_TRUE(f);
    EXPECT_EQ(QRect(f->xpos, f->ypos, f->width, f->height), QRect(16, 32, 200, 64));
    ASSERT_EQ(f->nlines, 3);  // (64 - 4) / 16
    EXPECT_EQ(f->Line(0), "Patient #001");
    // The register reference shows the register: register 1 is the patient name.
    EXPECT_EQ(f->ExpandedLine(0), "Patient Test^Patient");
    const QStringList lines = Recorded();
    EXPECT_EQ(lines, (QStringList{"1117 3;Insert textfield", "3", "16 32 200 64 0 12 8 0", "3", "Patient #001",
                                  "Second line", ""}));

    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19500202-4321");
    TProcesWindow* o = Open(other);
    o->registers->PutSPRegister(1, QStringLiteral("Other^Patient"));
    MessageCapture messages;
    ASSERT_TRUE(Replay(o, lines));
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join("; ").toStdString();
    EXPECT_EQ(DumpPageObjects(*o->displaymanager), DumpPageObjects(*w->displaymanager));
    ASSERT_TRUE(Field(o, 1));
    EXPECT_EQ(Field(o, 1)->ExpandedLine(0), "Patient Other^Patient");
}

TEST_F(TextFieldsTest, FieldWithoutPositionIsPlacedByAClickAndEditKeepsLinesTheMemoLost) {
    TProcesWindow* w = Open(study);
    AnswerCreate("", "", 128, 64);
    Click(w, "InsertTextFieldMenu");
    EXPECT_TRUE(w->textfieldpending);
    EXPECT_FALSE(w->textfieldediting);
    PageMouse(w, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, {101, 202});
    EXPECT_EQ(w->StatusBarText->text(), "(101,202)");
    PagePress(w, Qt::LeftButton, {100, 200});
    ASSERT_TRUE(w->textfieldediting);
    w->TextFieldEdit2->setPlainText("one\ntwo\nthree");
    w->EditExitButton->click();
    TextField* f = Field(w, 1);
    ASSERT_TRUE(f);
    EXPECT_EQ(QPoint(f->xpos, f->ypos), QPoint(100, 200));

    // Editing again with fewer lines: the lines the memo no longer has keep their text.
    Record();
    ASSERT_TRUE(PopupItem(w, {110, 210}, "EditTextFieldMenu"));
    ASSERT_TRUE(w->textfieldediting);
    EXPECT_EQ(w->TextFieldEdit2->toPlainText(), "one\ntwo\nthree");
    w->TextFieldEdit2->setPlainText("ONE");
    w->EditExitButton->click();
    EXPECT_EQ(f->Line(0), "ONE");
    EXPECT_EQ(f->Line(1), "two");
    EXPECT_EQ(f->Line(2), "three");
    EXPECT_EQ(Recorded(), (QStringList{"1118;Edit textfield", "1", "3", "100 200 128 64 0 12 8 0", "3", "ONE", "two", "three"}));

    // A field that finds no room where the click puts it records nothing.
    Record();
    AnswerCreate("", "", 128, 64);
    Click(w, "InsertTextFieldMenu");
    PagePress(w, Qt::LeftButton, {110, 210});
    EXPECT_FALSE(w->textfieldediting);
    EXPECT_FALSE(w->textfieldpending);
    EXPECT_EQ(w->displaymanager->ObjectCount(), 1);
    EXPECT_TRUE(Recorded().isEmpty());
}

TEST_F(TextFieldsTest, ColoursFontsAndAttributes) {
    ws.SetIni("fonts", "Odd", "30,18,Courier,3");
    TProcesWindow* w = Open(study);
    // Outside editing, with no field right-clicked, a colour does nothing.
    Click(w, "TextColorBlackMenu");
    AnswerCreate("0", "0", 128, 64);
    Click(w, "InsertTextFieldMenu");
    w->EditExitButton->click();
    TextField* f = Field(w, 1);
    ASSERT_TRUE(f);
    EXPECT_FALSE(w->currenttextfield);  // the edit let go of it

    ASSERT_TRUE(PopupItem(w, {10, 10}, "TextFieldBgColorDarkblueMenu"));
    EXPECT_EQ(f->bgcolor, EGAColors[11]);
    Click(w, "TextLineColorRedMenu");
    EXPECT_EQ(f->linecolor, EGAColors[1]);
    Click(w, "TextFieldTextColorDarkgrayMenu");
    EXPECT_EQ(f->textcolor, 0xFF808080u);

    // While editing, a font of style 3 changes family and size of the memo, not its style.
    Click(w, "EditTextFieldMenu");
    ASSERT_TRUE(w->textfieldediting);
    QFont before = w->TextFieldEdit2->font();
    before.setBold(true);
    w->TextFieldEdit2->setFont(before);
    QAction* odd = nullptr;
    for (int i = 1; QAction* a = w->MenuItem(QStringLiteral("FontMenu%1").arg(i)); ++i)
        if (MenuItemCaption(a) == "Odd") odd = a;
    ASSERT_TRUE(odd);
    ASSERT_TRUE(odd->isEnabled());
    odd->trigger();
    EXPECT_EQ(w->TextFieldEdit2->font().family(), "Courier");
    EXPECT_EQ(w->TextFieldEdit2->font().pixelSize(), 18);
    EXPECT_TRUE(w->TextFieldEdit2->font().bold());
    EXPECT_EQ(f->fontid, 30);
    Click(w, "TextColorRedMenu");
    EXPECT_EQ(f->textcolor, EGAColors[1]);
    w->EditExitButton->click();

    // The attributes through the protocol: the dialog's own line.
    Record();
    driver.Next([](QDialog* d) {
        auto* a = dynamic_cast<TSetTextFieldAttribDlg*>(d);
        ASSERT_TRUE(a);
        a->CheckBox[0]->setChecked(true);
        a->Ok();
    });
    ASSERT_TRUE(PopupItem(w, {10, 10}, "SetTextFieldAttribMenu"));
    const QStringList lines = Recorded();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "1119;Set textfield attributes");
    EXPECT_EQ(lines[1], "1");
    f->attributes.fill(0);
    ASSERT_TRUE(Replay(w, lines));
    EXPECT_EQ(f->attributes[0], 1);
}

TEST_F(TextFieldsTest, ImageTextIsEditedOverTheImageAndReplayed) {
    const QString image = ws.AddImage(study, "Anterior", 0, 128, 128, 1, Ramp);
    TProcesWindow* w = Open(study);
    Image* a = Place(w, image);
    ASSERT_TRUE(a);
    Record();
    ASSERT_TRUE(PopupItem(w, {10, 10}, "AddImageTextMenu"));
    ASSERT_TRUE(w->imagetextediting);
    EXPECT_EQ(w->TextFieldEdit2->geometry(), QRect(a->xpos, a->ypos, a->width, a->height));
    w->TextFieldEdit2->setPlainText("Hello\n\nthird");
    Click(w, "TextColorYellowMenu");
    w->EditExitButton->click();
    EXPECT_EQ(a->TextLine(0), "Hello");
    EXPECT_EQ(a->TextLine(2), "third");
    EXPECT_EQ(a->textcolor, EGAColors[4]);
    EXPECT_TRUE(a->hastext);
    const QStringList lines = Recorded();
    EXPECT_EQ(lines, (QStringList{"1027;Add image text", "1", "3", "4 12", "2", "1,1,Hello", "1,3,third"}));

    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19500202-4321");
    const QString oimage = ws.AddImage(other, "Anterior", 0, 128, 128, 1, Ramp);
    TProcesWindow* o = Open(other);
    Image* b = Place(o, oimage);
    ASSERT_TRUE(b);
    ASSERT_TRUE(Replay(o, lines));
    EXPECT_EQ(b->TextLine(0), "Hello");
    EXPECT_EQ(b->TextLine(2), "third");
    EXPECT_EQ(b->textcolor, EGAColors[4]);
}

// The hidden "Insert data from register" opens the register dialog on register 1 while a text
// is edited, and does nothing otherwise. The dialog stays outside the protocol: the step of the
// text being edited records exactly what it records without it.
TEST_F(TextFieldsTest, HiddenInsertFromRegisterWorksOnlyWhileATextIsEdited) {
    const QString image = ws.AddImage(study, "Anterior", 0, 128, 128, 1, Ramp);
    TProcesWindow* w = Open(study);
    ASSERT_TRUE(Place(w, image));
    w->registers->PutSPRegister(1, QStringLiteral("Test^Patient"));
    QAction* item = w->MenuItem(QStringLiteral("InsertRegisterDataMenu"));
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->isVisible());
    EXPECT_TRUE(item->shortcut().isEmpty());
    // Not editing: nothing opens.
    item->trigger();
    EXPECT_TRUE(driver.Seen().isEmpty());

    // Register 1 shown first; Insert stores and keeps the dialog open for the next register.
    auto answer = [this](const QString& text) {
        driver.Next([text](QDialog* d) {
            auto* dlg = dynamic_cast<TInsertScratchpadDlg*>(d);
            ASSERT_TRUE(dlg);
            EXPECT_EQ(dlg->InsertScratchpadRegUpDown->value(), 1);
            EXPECT_EQ(dlg->InsertScratchpadDataEdit->text(), "Test^Patient");
            EXPECT_TRUE(dlg->InsertScratchpadRegUpDown->isEnabled());
            dlg->InsertScratchpadRegUpDown->setValue(30);
            dlg->InsertScratchpadDataEdit->setText(text);
            dlg->InsertScratchpadInsertButton->click();
            EXPECT_TRUE(dlg->isVisible());
            dlg->InsertScratchpadExitButton->click();
            EXPECT_FALSE(dlg->isVisible());
        });
    };

    // An image text edited in a recording.
    Record();
    ASSERT_TRUE(PopupItem(w, {10, 10}, "AddImageTextMenu"));
    ASSERT_TRUE(w->imagetextediting);
    answer(QStringLiteral("12.5"));
    item->trigger();
    EXPECT_EQ(driver.Seen().size(), 1);
    EXPECT_EQ(w->registers->Register(30), "12.5");
    EXPECT_TRUE(w->imagetextediting);
    w->TextFieldEdit2->setPlainText("Hello\n\nthird");
    Click(w, "TextColorYellowMenu");
    w->EditExitButton->click();
    EXPECT_EQ(Recorded(), (QStringList{"1027;Add image text", "1", "3", "4 12", "2", "1,1,Hello", "1,3,third"}));
    protocolstate().protcreat = 0;

    // A text field edited by hand.
    AnswerCreate("16", "300", 200, 64);
    Click(w, "InsertTextFieldMenu");
    ASSERT_TRUE(w->textfieldediting);
    driver.ClearSeen();
    answer(QStringLiteral("7"));
    item->trigger();
    EXPECT_EQ(driver.Seen().size(), 1);
    EXPECT_EQ(w->registers->Register(30), "7");
    w->EditExitButton->click();
    EXPECT_FALSE(w->textediting);
    item->trigger();
    EXPECT_EQ(driver.Seen().size(), 1);
}

TEST_F(TextFieldsTest, ReplayedColoursAndFontsOutOfRangeStop) {
    const QString image = ws.AddImage(study, "Anterior", 0, 128, 128, 1, Ramp);
    struct Case {
        QStringList lines;
        const char* message;
    };
    const Case cases[] = {
        {{"1117 3;Insert textfield", "3", "0 200 64 64 99 12 8 0", "0"}, "Protocol-error!! Replayed value out of range: colour 99"},
        {{"1117 3;Insert textfield", "3", "0 200 64 64 0 12 -1 0", "0"}, "Protocol-error!! Replayed value out of range: colour -1"},
        {{"1117 3;Insert textfield", "3", "0 200 64 64 0 99999 8 0", "0"}, "Protocol-error!! Replayed value out of range: font 99999"},
        {{"1027;Add image text", "1", "3", "16 12", "0"}, "Protocol-error!! Replayed value out of range: text colour 16 font 12"},
    };
    TProcesWindow* w = Open(study);
    for (const Case& c : cases) {
        w->ClearPage();
        ASSERT_TRUE(Place(w, image));
        MessageCapture messages;
        ASSERT_TRUE(Replay(w, c.lines));
        ASSERT_EQ(messages.Messages().size(), 1) << c.lines.join(" | ").toStdString();
        EXPECT_EQ(messages.Messages()[0], c.message);
        EXPECT_EQ(w->displaymanager->ObjectCount(), 1);
    }
    // A replayed line longer than its field is cut to the field.
    w->ClearPage();
    ASSERT_TRUE(Replay(w, {"1117 3;Insert textfield", "3", "0 0 40 36 0 12 8 0", "2", QString(300, 'x'), "ok"}));
    ASSERT_TRUE(Field(w, 1));
    EXPECT_EQ(Field(w, 1)->Line(0), QString(Field(w, 1)->BufferSize() - 1, 'x'));
    EXPECT_EQ(Field(w, 1)->Line(1), "ok");
}

// The screen keeps the page in a bitmap that objects draw into; a text field naming a register
// is drawn into it again whenever a register changes, by any of the ways a register is set, so
// the screen shows what print, JPEG and PACS (which draw the page anew) show.
TEST_F(TextFieldsTest, AFieldShowingARegisterIsDrawnAgainWhenTheRegisterChanges) {
    struct Case {
        const char* how;
        const char* value;  // register 20 afterwards
        std::function<void(TProcesWindow*, DialogDriver&)> change;
    };
    const Case cases[] = {
        {"a result stored", "48.3", [](TProcesWindow* w, DialogDriver&) { w->registers->PutSPRegister(20, "48.3"); }},
        {"Insert data in register", "51.0",
         [this](TProcesWindow* w, DialogDriver& d) {
             d.Next([](QDialog* dlg) {
                 auto* i = dynamic_cast<TInsertScratchpadDlg*>(dlg);
                 ASSERT_TRUE(i);
                 i->InsertScratchpadRegUpDown->setValue(20);
                 i->InsertScratchpadDataEdit->setText("51.0");
                 i->Insert();
                 i->Exit();
             });
             Click(w, "InsertScratchpadDataMenu");
         }},
        {"Edit register equation", "14",
         [this](TProcesWindow* w, DialogDriver& d) {
             w->registers->PutSPRegister(21, "3");
             d.Next([](QDialog* dlg) {
                 auto* e = dynamic_cast<TEditScratchpadRegDlg*>(dlg);
                 ASSERT_TRUE(e);
                 e->EditScratchpadRegEquationEdit->setText("#020=(#021+4)*2");
                 e->EditScratchpadRegFormatEdit->setText("3.0f");
                 e->Ok();
             });
             Click(w, "EditScratchpadEquationMenu");
         }},
        {"a replayed register step", "replayed",
         [](TProcesWindow* w, DialogDriver&) {
             ASSERT_TRUE(Replay(w, {"1121 1;Insert data in register from protocol", "20", "replayed"}));
         }},
    };
    TProcesWindow* w = Open(study);
    AnswerCreate("16", "32", 200, 64);
    Click(w, "InsertTextFieldMenu");
    w->TextFieldEdit2->setPlainText("GFR #020 ml/min");
    w->EditExitButton->click();
    TextField* f = Field(w, 1);
    ASSERT_TRUE(f);
    const QRect field(f->xpos, f->ypos, f->width, f->height);
    // The field's pixels on the screen's page bitmap against those of the page drawn anew.
    auto same = [&] {
        const QImage screen = w->displaymanager->Canvas().convertToFormat(QImage::Format_RGB32);
        const QImage printed = RenderWholePage(*w->displaymanager);
        for (int y = field.top(); y <= field.bottom(); ++y)
            for (int x = field.left(); x <= field.right(); ++x)
                if (screen.pixel(x, y) != printed.pixel(x, y)) return false;
        return true;
    };
    ASSERT_TRUE(same());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const QImage before = w->displaymanager->Canvas().copy(field);
        c.change(w, driver);
        EXPECT_EQ(w->registers->Register(20).trimmed(), c.value);
        EXPECT_EQ(f->ExpandedLine(0).simplified(), QStringLiteral("GFR %1ml/min").arg(c.value));
        EXPECT_NE(w->displaymanager->Canvas().copy(field), before);
        EXPECT_TRUE(same());
    }
}

}  // namespace
}  // namespace scint
