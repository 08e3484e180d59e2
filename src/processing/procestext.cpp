// Text on the page: text fields (page objects of their own) and the text lines of images,
// both edited in place in a memo laid over them until "End textedit"; the colour, font and
// attribute commands of the Text menu and the text-field popup.
//
// The step of an edit stays open while the user types: its last lines (the field's or the
// image's text) are only known at "End textedit", which commits it. A field that finds no room
// records nothing, so a protocol never holds a text-field step without its lines.
#include "display/dualimage.h"
#include "display/dualvolumeimage.h"
#include "display/image.h"
#include "display/rgbimage.h"
#include "display/textfield.h"
#include "display/textfielddialogs.h"
#include "display/volumeimage.h"
#include "platform/egacolors.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpaddialogs.h"
#include "store/config.h"

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

namespace scint {

namespace {

// The sixteen colour captions and their colours; a caption that is not here gives black.
struct NamedColor {
    // Serves twice: CaptionColor compares it with the text of the chosen item, and
    // BindTextFunctions builds item names from it, so "Red" also stands for TextColorRedMenu and
    // TextFieldLineColorRedMenu. A changed spelling must be matched in the menu's object names and
    // captions alike.
    const char* caption;
    int index;  // EGAColors
};
// From index 1 to 6 the dark shade lies 8 above the plain one, as with Red 1 and Darkred 9; the
// greys follow the same step with 7 and 15, while Black and White take 0 and 8.
constexpr NamedColor kNamedColors[] = {
    {"Black", 0},      {"White", 8},      {"Red", 1},       {"Darkred", 9},      {"Green", 2},     {"Darkgreen", 10},
    {"Blue", 3},       {"Darkblue", 11},  {"Yellow", 4},    {"Darkyellow", 12},  {"Cyan", 5},      {"Darkcyan", 13},
    {"Magenta", 6},    {"Darkmagenta", 14}, {"Lightgray", 7}, {"Darkgray", 15},
};

// Searches the table for an exact, case-sensitive match: "Darkred" yields EGAColors[9], "darkred"
// matches nothing and falls through to black.
uint32_t CaptionColor(const QAction* item) {
    const QString caption = MenuItemCaption(item);
    for (const NamedColor& c : kNamedColors)
        if (caption == QLatin1String(c.caption)) return EGAColors[c.index];
    return EGAColors[0];
}

// The item names of the image-text functions with their display type and sub-code; any other
// name is the dual-volume item.
struct ImageTextKind {
    const char* item;
    int type;
    // Written into the step line by AddImageText: 0 is left out and gives "1027;", another value
    // follows the number, as in "1027 4;".
    int subcode;
};
// The order counts: AddImageText starts from index 4, the last row, when no name matches. A row
// put in before it would silently change that default.
constexpr ImageTextKind kImageTextKinds[] = {
    {"AddImageTextMenu", kDisplayImage, 0},
    {"AddDualImageTextMenu", kDisplayDualImage, 1},
    {"AddRGBImageTextMenu", kDisplayRGBImage, 2},
    {"AddVolumeImageTextMenu", kDisplayVolumeImage, 4},
    {"AddDualVolumeImageTextMenu", kDisplayDualVolumeImage, 5},
};

// The font of ini [fonts] <name>: id, size, family and style (0 normal, 1 bold, 2 italic).
struct IniFont {
    // The defaults mean "not given": SelectFont leaves the matching property alone for an id of
    // -1, a size of 0, an empty family or a style of -1.
    int id = -1;
    int size = 0;
    QString family;
    int style = -1;
};

// Splits the value at its commas, so "3,16,Arial,1" gives id 3, size 16, family Arial and bold.
// Missing parts come back as empty strings, which fail toInt and keep the defaults; a key that
// does not exist therefore yields an IniFont with nothing set. A family name cannot itself contain
// a comma.
IniFont ReadIniFont(const QString& name) {
    IniFont f;
    const QString value =
        IniFile(settings().PrivateIniFilename).ReadString(QStringLiteral("fonts"), name, QString()).left(255);
    const QStringList parts = value.split(QLatin1Char(','));
    bool ok = false;
    const int id = parts.value(0).trimmed().toInt(&ok);
    // A font id that no short holds is no font: the field keeps its own.
    if (ok && id >= 0 && id <= 32767) f.id = id;
    // Sizes from 1 to 999 are taken; anything else leaves 0, and the editor then keeps its present
    // size.
    const int size = parts.value(1).trimmed().toInt(&ok);
    if (ok && size > 0 && size < 1000) f.size = size;
    f.family = parts.value(2).trimmed();
    const int style = parts.value(3).trimmed().toInt(&ok);
    // Any integer is stored here, but SelectFont acts on 0, 1 and 2 alone, so a style of 5 changes
    // neither bold nor italic.
    if (ok) f.style = style;
    return f;
}

}  // namespace

// ---------------------------------------------------------------- binding

void TProcesWindow::BindTextFunctions() {
    // As a child of ReportImage the memo is deleted along with it and is placed in its
    // coordinates, which is why the scroll offset is subtracted wherever its geometry is set.
    TextFieldEdit2 = new QPlainTextEdit(ReportImage);
    TextFieldEdit2->setObjectName(QStringLiteral("TextFieldEdit2"));
    TextFieldEdit2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TextFieldEdit2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without wrapping, a row on the screen is one line of text, just as EndTextEdit splits the
    // memo at newlines and stores one entry per object line.
    TextFieldEdit2->setLineWrapMode(QPlainTextEdit::NoWrap);
    TextFieldEdit2->setFrameShape(QFrame::NoFrame);
    TextFieldEdit2->hide();

    auto bind = [this](const QString& name, std::function<void(QAction*)> f) { BindMenuItem(MenuItem(name), std::move(f)); };
    bind(QStringLiteral("InsertTextFieldMenu"), [this](QAction* s) { InsertTextField(s); });
    bind(QStringLiteral("EditTextFieldMenu"), [this](QAction* s) { EditDisplayedTextField(s); });
    bind(QStringLiteral("SetTextFieldAttribMenu"), [this](QAction* s) { SetTextFieldAttrib(s); });
    for (const ImageTextKind& k : kImageTextKinds) bind(QLatin1String(k.item), [this](QAction* s) { AddImageText(s); });
    for (const NamedColor& c : kNamedColors) {
        const QString caption = QLatin1String(c.caption);
        // The handlers do not capture the colour of the loop; they receive the item and look the
        // colour up again from its caption. One handler can so serve both the Text menu and the
        // popup.
        for (const char* prefix : {"TextColor", "TextFieldTextColor"})
            bind(QLatin1String(prefix) + caption + QStringLiteral("Menu"), [this](QAction* s) { SelectTextColor(s); });
        for (const char* prefix : {"TextBgColor", "TextFieldBgColor"})
            bind(QLatin1String(prefix) + caption + QStringLiteral("Menu"), [this](QAction* s) { SelectTextFieldBgColor(s); });
        for (const char* prefix : {"TextLineColor", "TextFieldLineColor"})
            bind(QLatin1String(prefix) + caption + QStringLiteral("Menu"), [this](QAction* s) { SetTextFieldLineColor(s); });
    }
    // One font item per key of the ini file's [fonts] (FormCreate made them).
    for (const char* submenu : {"FontsMenu", "TextFieldFontsMenu"}) {
        if (QMenu* m = Submenu(QLatin1String(submenu)))
            for (QAction* a : m->actions()) BindMenuItem(a, [this](QAction* s) { SelectFont(s); });
    }
    // Enabled only while an edit runs: the two functions that open the memo switch it on and
    // EndTextEdit switches it off.
    EditExitButton->setEnabled(false);
    connect(EditExitButton, &QToolButton::clicked, this, [this] { EndTextEdit(); });
}

// ---------------------------------------------------------------- text fields

void TProcesWindow::InsertTextField(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    // A position of -1 means that none was given. The dialog writes its answers through the
    // pointers, and a negative width or height afterwards is its sign for cancel.
    int x = -1, y = -1, w = 256, h = 144;
    {
        TCreateTextFieldDlg dlg(this, displaymanager.get(), &x, &y, &w, &h);
        dlg.exec();
    }
    if (w < 0 || h < 0) return;  // cancelled: nothing is recorded
    // The field's lines close the step at "End textedit".
    step.Defer();
    // Without a position, or if the field finds no place at the one given, the size is kept and
    // the field stays pending until PlacePendingTextField supplies another point. The step remains
    // open meanwhile.
    if (x >= 0 && y >= 0 && PlacePendingTextFieldAt(x, y, w, h)) return;
    textfieldwidth = w;
    textfieldheight = h;
    dragrect = QRectF(0, 0, 0, 0);
    textfieldpending = true;
}

bool TProcesWindow::PlacePendingTextField(int x, int y) {
    // Cleared before the attempt, so a pending field gets one try. If that fails, the step
    // deferred by InsertTextField has to be cancelled here, since no edit will begin that could
    // close it.
    textfieldpending = false;
    if (PlacePendingTextFieldAt(x, y, textfieldwidth, textfieldheight)) return true;
    CancelStep();
    return false;
}

bool TProcesWindow::PlacePendingTextFieldAt(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return false;
    auto field = std::make_unique<TextField>(displaymanager.get(), x, y, w, h);
    // The plain pointer is taken before the move because field is empty afterwards, and object is
    // handed to SelectPosition.
    TextField* placed = field.get();
    std::unique_ptr<DisplayObject> object = std::move(field);
    // SelectPosition works with coordinates relative to the scrolled view: y 500 with scrolly 300
    // starts as 200.
    int px = x - displaymanager->scrollx, py = y - displaymanager->scrolly, pw = w, ph = h;
    // Any result but 0 means no place. Nothing has been shown and no edit flag set by then, so the
    // callers are free to wait for another point or to cancel the step.
    if (displaymanager->SelectPosition(px, py, pw, ph, kDisplayTextField, object) != 0) return false;
    placed->SetPosition(px, py);
    placed->Show();
    InvalidatePage();
    BeginTextFieldEdit(placed);
    return true;
}

// Opens the memo over a field. textfieldediting tells EndTextEdit which kind of object receives
// the text, while textediting marks an edit of either kind for the colour and font commands. The
// caller must have deferred its step, because EndTextEdit commits or cancels it.
void TProcesWindow::BeginTextFieldEdit(TextField* field) {
    textfieldediting = true;
    textediting = true;
    // Held as a handle and not as a pointer: EndTextEdit asks it for the field again and cancels
    // the step if none comes back.
    currenttextfield = ObjectHandle(field);
    TextFieldEdit2->setGeometry(field->xpos - displaymanager->scrollx, field->ypos - displaymanager->scrolly, field->width,
                                field->height);
    TextFieldEdit2->setFont(field->textfont);
    QPalette pal = TextFieldEdit2->palette();
    pal.setColor(QPalette::Text, QColor::fromRgba(0xFFFFFFFF));
    // The memo's text is white, so a field with an opaque white background is edited on dark grey;
    // on its own colour the text could not be seen. The field's bgcolor itself is not changed.
    pal.setColor(QPalette::Base, QColor::fromRgba(field->bgcolor == 0xFFFFFFFF ? 0xFF404040 : field->bgcolor));
    TextFieldEdit2->setPalette(pal);
    QStringList lines;
    // Line i of the field becomes line i of the memo, and EndTextEdit writes back by the same
    // index with the same limit of 256 characters.
    for (int i = 0; i < field->nlines; ++i) lines.append(field->Line(i).left(256));
    TextFieldEdit2->setPlainText(lines.join(QLatin1Char('\n')));
    ReportImage->update();
    TextFieldEdit2->show();
    TextFieldEdit2->raise();
    TextFieldEdit2->setFocus();
    EditExitButton->setEnabled(true);
    // The memo's geometry is computed once from the scroll position, so scrolling during the edit
    // would part it from its object.
    ProcesVertScrollBar->setEnabled(false);
    DisableMenues();
}

// Has two separate paths. In a replay the lines of the step are read and the field is redrawn
// without opening the memo; otherwise a step is opened and handed over to the edit.
void TProcesWindow::EditDisplayedTextField(QAction* sender) {
    if (ProtocolReplaying()) {
        auto* field = dynamic_cast<TextField*>(displaymanager->GetObjectW(kDisplayTextField, 0));
        if (!field) return;  // the page has stopped the replay
        // Seven places are the most that one line needs, for subcode 2. The numbers are read to
        // move past them in the protocol and are not applied to the field.
        int unused[7] = {};
        if (ScanProtocolLine("%d", &unused[0]) < 0) return;
        int n = 0;
        switch (engine_->subcode) {
        case 0: n = ScanProtocolLine("%d %d %d %d %d", &unused[0], &unused[1], &unused[2], &unused[3], &unused[4]); break;
        case 1:
            n = ScanProtocolLine("%d %d %d %d %d %d", &unused[0], &unused[1], &unused[2], &unused[3], &unused[4], &unused[5]);
            break;
        case 2:
            n = ScanProtocolLine("%d %d %d %d %d %d %d", &unused[0], &unused[1], &unused[2], &unused[3], &unused[4], &unused[5],
                                 &unused[6]);
            break;
        // For other subcodes n stays 0, so no second line is read and the replay carries on.
        default: break;
        }
        if (n < 0) return;
        field->Update();
        field->Show();
        InvalidatePage();
        if (ProtocolReplaying()) SetProtocolTimer(true);
        return;
    }
    RecordedStep step(QStringLiteral("1118;Edit textfield"));
    if (ProtocolRecording()) engine_->stepcaption = QStringLiteral("Edit textfield");
    Q_UNUSED(sender);
    auto* field = dynamic_cast<TextField*>(displaymanager->GetObjectW(kDisplayTextField, 0));
    // Leaving before Defer means the step just opened is not kept, as no edit will follow to
    // supply its lines.
    if (!field) return;
    step.Defer();
    BeginTextFieldEdit(field);
}

// ---------------------------------------------------------------- image texts

void TProcesWindow::AddImageText(QAction* sender) {
    // Old handles must go first: EndTextEdit asks workimage before rgbtextimage, so a leftover
    // image would receive the text meant for an RGB image.
    workimage = ObjectHandle();
    mipimage = ObjectHandle();
    rgbtextimage = ObjectHandle();
    const QString name = sender ? sender->objectName() : QString();
    const ImageTextKind* kind = &kImageTextKinds[4];
    for (const ImageTextKind& k : kImageTextKinds)
        if (name == QLatin1String(k.item)) kind = &k;
    const QString caption = StepCaptionOf(sender);
    RecordedStep step(kind->subcode == 0 ? QStringLiteral("1027;") + caption
                                         : QString::asprintf("1027 %d;", kind->subcode) + caption);
    MIPImageTimer->stop();
    DisplayObject* object = displaymanager->GetObjectW(kind->type, 0);
    auto* rgb = dynamic_cast<RGBImage*>(object);
    auto* image = dynamic_cast<Image*>(object);
    // A missing object makes both casts null, so this also covers a page without an image of the
    // wanted type. Past this point exactly one branch is used, with RGB taking precedence.
    if (!rgb && !image) return;
    // In a replay the text comes from LoadImageText instead of the memo, so the function ends at
    // once and no edit state is set.
    if (ProtocolReplaying()) {
        if (rgb) rgb->LoadImageText();
        else image->LoadImageText();
        object->Show();
        InvalidatePage();
        EndFunction();
        return;
    }
    if (rgb) rgbtextimage = ObjectHandle(rgb);
    else workimage = ObjectHandle(image);
    step.Defer();
    imagetextediting = true;
    textediting = true;
    QStringList lines;
    QFont font;
    uint32_t colour = 0xFFFFFFFF;
    if (rgb) {
        // With the flag at 0 the Show below redraws the image without its text, which would
        // otherwise appear through the half-transparent memo behind the same words. EndTextEdit
        // sets it back to 1.
        rgb->hastext = 0;
        for (int i = 0; i < rgb->TextLineCount(); ++i) lines.append(rgb->TextLine(i));
        font = rgb->textfont;
        colour = rgb->textcolor;
    } else {
        image->hastext = 0;
        for (int i = 0; i < image->ntextlines; ++i) lines.append(image->TextLine(i));
        font = image->textfont;
        colour = image->textcolor;
    }
    object->Show();
    TextFieldEdit2->setGeometry(object->xpos - displaymanager->scrollx, object->ypos - displaymanager->scrolly, object->width,
                                object->height);
    TextFieldEdit2->setFont(font);
    QPalette pal = TextFieldEdit2->palette();
    pal.setColor(QPalette::Text, QColor::fromRgba(colour));
    // Half transparent: the image shows through the memo.
    pal.setColor(QPalette::Base, QColor(0, 0, 0, 128));
    TextFieldEdit2->setPalette(pal);
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    // Only empty lines at the end were dropped: "A", "", "B", "", "" arrives as three lines. The
    // inner gap stays, so each line keeps its index for the way back.
    TextFieldEdit2->setPlainText(lines.join(QLatin1Char('\n')));
    ReportImage->update();
    TextFieldEdit2->show();
    TextFieldEdit2->raise();
    TextFieldEdit2->setFocus();
    EditExitButton->setEnabled(true);
    ProcesVertScrollBar->setEnabled(false);
    DisableMenues();
}

void TProcesWindow::InsertRegisterData(QAction*) {
    if (!textfieldediting && !imagetextediting) return;
    int reg = 1;
    TInsertScratchpadDlg dlg(this, registers.get(), &reg, kInsertFromTextEditor, this);
    dlg.exec();
}

// ---------------------------------------------------------------- end of editing

void TProcesWindow::EndTextEdit() {
    // Makes a second call harmless: without a running edit there is no open step to commit or
    // cancel.
    if (!textfieldediting && !imagetextediting) return;
    textediting = false;
    const QStringList memo = TextFieldEdit2->toPlainText().split(QLatin1Char('\n'));
    TextFieldEdit2->hide();
    // Becomes true only when the edited object could still be fetched from its handle; otherwise
    // the step is cancelled, having no lines to hold.
    bool recorded = false;
    if (textfieldediting) {
        if (auto* field = currenttextfield.as<TextField>()) {
            // Lines the memo no longer has keep their text.
            for (int i = 0; i < field->nlines && i < memo.size(); ++i) field->SetLine(i, memo[i].left(256));
            field->Update();
            field->Show();
            recorded = true;
        }
        currenttextfield = ObjectHandle();
        textfieldediting = false;
        ProcesVertScrollBar->setEnabled(true);
    }
    if (imagetextediting) {
        if (auto* image = workimage.as<Image>()) {
            for (int i = 0; i < image->ntextlines; ++i) {
                // A null string differs from an empty one in Qt. Lines never set are made empty
                // here, including those beyond the end of the memo; existing text there is left as
                // it is.
                if (image->TextLine(i).isNull()) image->SetTextLine(i, QStringLiteral(""));
                // The image's own line count is the limit: with 10 text lines, an eleventh memo
                // line is dropped.
                if (i < memo.size()) image->SetTextLine(i, memo[i].left(255));
            }
            image->hastext = 1;
            image->UpdateImageText();
            image->Show();
            workimage = ObjectHandle();
            recorded = true;
        } else if (auto* rgb = rgbtextimage.as<RGBImage>()) {
            for (int i = 0; i < rgb->TextLineCount(); ++i)
                if (i < memo.size()) rgb->SetTextLine(i, memo[i].left(255));
            rgb->hastext = 1;
            rgb->UpdateImageText();
            rgb->Show();
            rgbtextimage = ObjectHandle();
            recorded = true;
        }
        imagetextediting = false;
        ProcesVertScrollBar->setEnabled(true);
    }
    // The step opened when the editing began.
    if (recorded) CommitStep();
    else CancelStep();
    ReportImage->update();
    EditExitButton->setEnabled(false);
    EnableMenues();
    InvalidatePage();
    EndFunction();
}

// ---------------------------------------------------------------- attributes, colours, fonts

void TProcesWindow::SetTextFieldAttrib(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    auto* field = dynamic_cast<TextField*>(displaymanager->GetObjectW(kDisplayTextField, 0));
    if (!field) return;
    // The dialog reads the replayed line itself (and is then not shown), or records its Ok.
    TSetTextFieldAttribDlg dlg(this, field);
    if (!ProtocolReplaying()) dlg.exec();
    // A replayed step is committed without asking for the dialog's result, as the dialog was not
    // run. When the user cancels, the step is left uncommitted, but the page is still refreshed
    // and the function ended.
    if (ProtocolReplaying() || dlg.result() == QDialog::Accepted) step.Commit();
    InvalidatePage();
    EndFunction();
}

// During an edit the colour goes to the object and to the memo's palette, and the object is not
// redrawn until EndTextEdit shows it. Without an edit it applies to the current text field, which
// is redrawn at once.
void TProcesWindow::SelectTextColor(QAction* sender) {
    auto* field = currenttextfield.as<TextField>();
    if (!field && !textediting) return;
    const uint32_t c = CaptionColor(sender);
    if (textfieldediting && field) field->textcolor = c;
    if (imagetextediting) {
        if (auto* image = workimage.as<Image>()) image->textcolor = c;
        else if (auto* rgb = rgbtextimage.as<RGBImage>()) rgb->textcolor = c;
    }
    if (textediting) {
        QPalette pal = TextFieldEdit2->palette();
        pal.setColor(QPalette::Text, QColor::fromRgba(c));
        TextFieldEdit2->setPalette(pal);
        TextFieldEdit2->update();
    } else if (field) {
        field->textcolor = c;
        field->Show();
        InvalidatePage();
    }
}

// A colour of the current text field: while it is edited in place only the editor shows it.
template <typename Color>
static void SetTextFieldColor(TProcesWindow& w, Color TextField::*member, Color c) {
    auto* field = w.currenttextfield.as<TextField>();
    if (!field) return;
    // Stored at once in both cases, so the Show in EndTextEdit picks up a colour chosen during the
    // edit.
    field->*member = c;
    if (w.textfieldediting) {
        w.TextFieldEdit2->update();
        w.ReportImage->update();
    } else {
        field->Show();
        w.InvalidatePage();
    }
}

void TProcesWindow::SelectTextFieldBgColor(QAction* sender) {
    // The template deduces Color from the member and from the value, so both must be the uint32_t
    // that CaptionColor returns; a field of another type would not compile here.
    SetTextFieldColor(*this, &TextField::bgcolor, CaptionColor(sender));
}

void TProcesWindow::SetTextFieldLineColor(QAction* sender) {
    SetTextFieldColor(*this, &TextField::linecolor, CaptionColor(sender));
}

// The item's caption is the key in [fonts]. Without an edit only the id counts and goes to the
// current field; during one, family, size and style dress the memo while the id goes to the edited
// object.
void TProcesWindow::SelectFont(QAction* sender) {
    const IniFont f = ReadIniFont(MenuItemCaption(sender));
    auto* field = currenttextfield.as<TextField>();
    if (!textediting) {
        if (field && f.id >= 0) {
            field->SetTextFontID(f.id);
            field->Show();
            InvalidatePage();
        }
        return;
    }
    QFont font = TextFieldEdit2->font();
    if (!f.family.isEmpty()) font.setFamily(f.family);
    // The size is in pixels, not points, so it does not vary with the screen's resolution.
    if (f.size > 0) font.setPixelSize(f.size);
    if (f.style == 0) {
        font.setBold(false);
        font.setItalic(false);
    } else if (f.style == 1) {
        font.setBold(true);
        font.setItalic(false);
    } else if (f.style == 2) {
        font.setBold(false);
        font.setItalic(true);
    }
    TextFieldEdit2->setFont(font);
    // Only the id reaches the object. An entry without a valid one changes the look of the memo
    // and leaves the object's font as it was.
    if (f.id >= 0) {
        if (textfieldediting && field) field->SetTextFontID(f.id);
        if (imagetextediting) {
            if (auto* image = workimage.as<Image>()) image->SetImageTextFontID(f.id);
            else if (auto* rgb = rgbtextimage.as<RGBImage>()) rgb->SetImageTextFontID(f.id);
        }
    }
    TextFieldEdit2->update();
}

void TProcesWindow::RedrawRegisterObjects() {
    if (!displaymanager) return;
    bool drawn = false;
    // Objects are numbered from 1 up to and including ObjectCount, and a number may have no
    // object. The page is invalidated once after the loop, and not at all if no object shows
    // registers.
    for (int n = 1; n <= displaymanager->ObjectCount(); ++n) {
        DisplayObject* object = displaymanager->Object(n);
        if (!object || !object->ShowsRegisters()) continue;
        object->Show();
        drawn = true;
    }
    if (drawn) InvalidatePage();
}

}  // namespace scint
