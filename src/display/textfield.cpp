/*
 * Holds the lines of a text field as 8-bit strings, expands their register references when they
 * are drawn, and carries the field to and from report records and page protocols. Text enters
 * through SetLineBytes, which cuts it to the room the field's width gives; ShowObject draws it for
 * screen, paint and print through WriteText, which asks the page's host for register values at
 * that moment. Width and height must be set before MakeBuffers, and MakeBuffers must run before
 * lines are stored, since a line without a buffer is refused.
 */
#include "display/textfield.h"

#include "display/displaymanager.h"
#include "platform/binio.h"
#include "platform/codepage.h"
#include "platform/egacolors.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/numbers.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <algorithm>

namespace scint {

namespace {
int16_t Sat16(long long v) { return static_cast<int16_t>(std::clamp<long long>(v, -32768, 32767)); }

// The register number of the three characters after a '#', as _wtoi reads them.
int ReferenceNumber(const QByteArray& line, qsizetype from) {
    return CToInt(QString::fromLatin1(line.mid(from, 3)));
}
}  // namespace

int EGAColorIndex(uint32_t color, int other) {
    for (int i = 0; i < 16; ++i) {
        if (EGAColors[i] == color) return i;
    }
    return other;
}

QByteArray ExpandTextFieldLine(const QByteArray& line, const std::function<QByteArray(int)>& reg) {
    QByteArray out;
    const qsizetype n = line.size();
    auto regtext = [&](int number) { return (number >= 1 && number <= 200 && reg) ? reg(number) : QByteArray(); };
    // A long register text may carry the output past the limit within one step, so the final
    // left() makes the exact cut. For "#020 ml" the number is 20, i moves from 0 to 5 past the
    // blank, and "ml" follows the register's text directly.
    for (qsizetype i = 0; i < n && out.size() < kMaxTextFieldOutput;) {
        const char c = line[i];
        if (c == '\0') break;
        if (c == '#') {
            out += regtext(ReferenceNumber(line, i + 1));
            i += 5;
        } else if (c == 27 && i + 1 < n && line[i + 1] == '#') {
            out += regtext(ReferenceNumber(line, i + 2));
            i += 6;
        } else {
            out += c;
            ++i;
        }
    }
    return out.left(kMaxTextFieldOutput);
}

TextField::TextField(DisplayManager* page) {
    SetManager(page);
    textfont = DefaultFont();
}

TextField::TextField(DisplayManager* page, int x, int y, int w, int h) : TextField(page) {
    xpos = x;
    ypos = y;
    width = w;
    height = h;
    MakeBuffers();
    PageProtocol* pr = page ? page->Protocol() : nullptr;
    if (pr && pr->Replaying()) {
        QString line;
        if (pr->ReadLine(&line)) {
            const int count = CToInt(line);
            for (int i = 0; i < count; ++i) {
                if (!pr->ReadLine(&line)) break;
                line.remove(QLatin1Char('\r'));
                SetLine(i, line);  // lines beyond the buffers are consumed and dropped
            }
        }
    }
    ReadIniSettings();
    // GetTextFont takes the ID by reference and may change it; the copy keeps fontid as the ini
    // file gave it.
    int id = fontid;
    textfont = GetTextFont(IniPath(), QString(), id);
    linespacing = 16;
    textcolor = 0xFF000000;
    bgcolor = 0xFFFFFFFF;
    attributes.fill(0);
    // The 4 pixels are the top margin ShowObject leaves. A height of 100 shows (100 - 4) / 16 = 6
    // lines, while MakeBuffers made 100 / 8 = 12 buffers.
    nlines = std::max((h - 4) / 16, 0);
}

TextField::~TextField() = default;

QString TextField::IniPath() const {
    const DisplayManager* m = Manager();
    return m ? m->IniPath() : QString();
}

void TextField::ReadIniSettings() {
    const QString ini = IniPath();
    if (ini.isEmpty()) {
        fontid = 12;
        charspacing = 0;
        return;
    }
    IniFile f(ini);
    fontid = f.ReadInteger(QStringLiteral("textfield"), QStringLiteral("defaultfontID"), 12);
    charspacing = f.ReadInteger(QStringLiteral("textfield"), QStringLiteral("intercharacterspacing"), 0);
}

void TextField::MakeBuffers() {
    nbuffers = std::max(height / 8, 0);
    lines_.assign(static_cast<size_t>(nbuffers), QByteArray());
}

int TextField::GetDisplayPosition(std::unique_ptr<TextField>& self) {
    if (!self || !self->Manager()) return -1;
    return self->Manager()->PlaceObject(self);
}

QByteArray TextField::LineBytes(int i) const {
    return (i >= 0 && i < static_cast<int>(lines_.size())) ? lines_[i] : QByteArray();
}

QString TextField::Line(int i) const { return FromAnsi(LineBytes(i)); }

bool TextField::SetLineBytes(int i, const QByteArray& bytes) {
    if (i < 0 || i >= static_cast<int>(lines_.size())) return false;
    QByteArray b = bytes;
    // Text ends at the first zero byte, as it does in the report record. The cut to BufferSize() -
    // 1 leaves room for the terminator: a width of 100 gives 47 bytes, so 46 characters stay.
    const qsizetype nul = b.indexOf('\0');
    if (nul >= 0) b.truncate(nul);
    lines_[i] = b.left(std::max(BufferSize() - 1, 0));
    return true;
}

bool TextField::SetLine(int i, const QString& text) { return SetLineBytes(i, ToAnsi(text)); }

// Fetched anew at each call, so a changed register shows at the next drawing without a change to
// the line. Without a page or host the reference expands to nothing.
QByteArray TextField::Register(int n) const {
    const DisplayManager* m = Manager();
    return (m && m->Host()) ? ToAnsi(m->Host()->ScratchpadRegister(n)) : QByteArray();
}

QString TextField::ExpandedLine(int i) const {
    return FromAnsi(ExpandTextFieldLine(LineBytes(i), [this](int n) { return Register(n); }));
}

QString TextField::DumpText() const {
    QStringList attrs, lines;
    for (int a : attributes) attrs << QString::number(a);
    for (int i = 0; i < nlines && i < nbuffers; ++i) lines << Line(i);
    return QStringLiteral("colours %1 on %2 font %3 attributes %4 lines [%5]")
        .arg(QString::number(textcolor, 16), QString::number(bgcolor, 16), QString::number(fontid), attrs.join(QLatin1Char(',')),
             lines.join(QLatin1Char('|')));
}

bool TextField::ShowsRegisters() const {
    for (int i = 0; i < nlines && i < static_cast<int>(lines_.size()); ++i)
        if (lines_[static_cast<size_t>(i)].contains('#')) return true;
    return false;
}

void TextField::SetSize(int w, int h) {
    width = w;
    height = h;
    const std::vector<QByteArray> old = std::move(lines_);
    MakeBuffers();
    const int keep = std::max((w - 8) / 2, 0);
    // nlines still holds the count from before the resize, so only lines that were shown are
    // carried over; the new count is set afterwards. The cut to keep matches BufferSize() - 1 for
    // the new width.
    for (int i = 0; i < nlines && i < nbuffers && i < static_cast<int>(old.size()); ++i)
        lines_[i] = old[i].left(keep);
    nlines = linespacing > 0 ? std::max((h - 4) / linespacing, 0) : 0;
}

void TextField::SetTextFont(const QString& name) {
    const QString ini = IniPath();
    if (ini.isEmpty() || name.isEmpty()) return;
    // A name the ini file does not know leaves the font as it is.
    if (IniFile(ini).ReadString(QStringLiteral("fonts"), name, QString()).isEmpty()) return;
    int id = fontid;
    textfont = GetTextFont(ini, name, id);
    fontid = id;
    linespacing = 16;
    nlines = std::max((height - 4) / 16, 0);
}

void TextField::SetTextFontID(int id) {
    fontid = id;
    int fid = id;
    textfont = GetTextFont(IniPath(), QString(), fid);
    linespacing = 16;
    nlines = std::max((height - 4) / 16, 0);
}

void TextField::SetFontHandle(int id, const QFont& font) {
    textfont = font;
    fontid = id;
    linespacing = 16;
    nlines = std::max((height - 4) / 16, 0);
}

void TextField::WriteText(QPainter& canvas, int x, int y, int line) {
    const QString text = ExpandedLine(line);
    if (text.isEmpty()) return;
    // ShowObject has already set the font on the canvas. The rectangle is as wide as the text
    // itself and clipping is off, so a long line runs on past the field's right edge.
    const QFontMetrics fm(canvas.font());
    canvas.setPen(QColor::fromRgba(textcolor));
    canvas.drawText(QRect(x, y, fm.horizontalAdvance(text), fm.height()),
                    Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, text);
}

void TextField::ShowObject(QPainter& canvas, int mode) {
    const DisplayManager* m = Manager();
    int left = xpos, top = ypos;
    // Print (mode 2) uses page coordinates; on screen the scroll offset comes off first: xpos 100
    // with scrollx 30 draws at 70.
    if (mode != 2 && m) {
        left -= m->scrollx;
        top -= m->scrolly;
    }
    canvas.save();
    canvas.setFont(textfont);
    canvas.fillRect(QRect(left, top, width, height), QColor::fromRgba(bgcolor));
    // With rounded corners set, the straight frame lines are left out altogether. The right and
    // bottom lines lie at width - 1 and height - 1, inside the filled box.
    if (!attributes[kRoundedCorners]) {
        canvas.setPen(QPen(QColor::fromRgba(linecolor), 1, Qt::SolidLine));
        if (attributes[kFrameLeft]) canvas.drawLine(left, top, left, top + height);
        if (attributes[kFrameRight] || attributes[kFrameRight2])
            canvas.drawLine(left + width - 1, top, left + width - 1, top + height);
        if (attributes[kFrameTop]) canvas.drawLine(left, top, left + width, top);
        if (attributes[kFrameBottom] || attributes[kFrameBottom2])
            canvas.drawLine(left, top + height - 1, left + width, top + height - 1);
    }
    // Measured from the font on each drawing and kept in the member, at least 1 so that SetSize
    // can divide by it. nlines does not change here.
    linespacing = std::max(QFontMetrics(textfont).boundingRect(QStringLiteral("AAA")).height(), 1);
    for (int i = 0; i < nlines; ++i) WriteText(canvas, left + 4, top + 4 + i * linespacing, i);
    canvas.restore();
}

void TextField::Show() {
    DisplayManager* m = Manager();
    if (!m || m->Canvas().isNull()) return;
    QPainter p(&m->Canvas());
    ShowObject(p, 0);
}

void TextField::Paint(QPainter& canvas) { ShowObject(canvas, 1); }

void TextField::Print(QPainter& canvas, int /*mode*/) { ShowObject(canvas, 2); }

void TextField::Update() {
    DisplayManager* m = Manager();
    PageProtocol* pr = m ? m->Protocol() : nullptr;
    if (!pr) return;
    // Reading begins at the line count; the "3" and the layout line that the recording branch
    // writes before it must have been read already.
    if (pr->Replaying()) {
        QString line;
        if (!pr->ReadLine(&line)) return;
        const int count = CToInt(line);
        nlines = std::clamp(count, 0, nbuffers);
        // Runs over the recorded count, not the clamped nlines: lines without a buffer still have
        // to be read, or the next reader would start in the middle of this text.
        for (int i = 0; i < count; ++i) {
            if (!pr->ReadLine(&line)) break;
            line.remove(QLatin1Char('\r'));
            SetLine(i, line);
        }
        return;
    }
    if (!pr->Recording()) return;
    pr->AppendLine(QStringLiteral("3"));
    pr->AppendLine(QString::asprintf("%d %d %d %d %d %d %d %d", xpos, ypos, width, height, EGAColorIndex(textcolor, 0),
                                     fontid, EGAColorIndex(bgcolor, 8), EGAColorIndex(linecolor, 0)));
    pr->AppendLine(QString::asprintf("%d", nlines));
    for (int i = 0; i < nlines; ++i) pr->AppendLine(Line(i));
}

// ======================================================================== report record

void TextField::Save(ByteWriter& out, int /*docrev*/) {
    out.u32(textcolor);
    out.u32(bgcolor);
    out.u32(0);
    out.u16(static_cast<uint16_t>(fontid));
    // Flag n becomes bit n: left and top frame lines (0 and 2) give 5.
    uint16_t bits = 0;
    for (int n = 0; n < 16; ++n) {
        if (attributes[n]) bits |= static_cast<uint16_t>(1u << n);
    }
    out.u16(bits);
    out.u16(static_cast<uint16_t>(std::max(nlines, 0)));
    for (int i = 0; i < nlines; ++i) {
        const QByteArray text = LineBytes(i);
        // The length counts the zero byte that follows: "abc" is stored as 4, the three letters
        // and 0. A shown line without a buffer is stored as empty, length 1, so the number of
        // lines agrees with the count above.
        out.i16(Sat16(text.size() + 1));
        out.bytes(text);
        out.u8(0);
    }
}

std::unique_ptr<TextField> TextField::FromReport(DisplayManager* page, ByteReader& r, int w, int h, int fileVer,
                                                 QString* error) {
    auto fail = [&](const QString& why) {
        // The page loader tells the user once; alone, the reader does.
        if (error)
            *error = why;
        else
            ShowMessage(why);
        return nullptr;
    };
    if (!r.need(4 * 3 + 2 * 3)) return fail(QStringLiteral("The text field record is cut short"));
    std::unique_ptr<TextField> t(new TextField(page));
    t->width = w;
    t->height = h;
    t->fromreport = 1;
    // The alpha byte is forced to opaque, because a stored colour with zero alpha would be drawn
    // invisible.
    t->textcolor = r.u32() | 0xFF000000u;
    t->bgcolor = r.u32() | 0xFF000000u;
    r.u32();
    t->fontid = r.u16();
    int id = t->fontid;
    t->textfont = t->GetTextFont(t->IniPath(), QString(), id);
    t->linespacing = 16;
    const uint16_t bits = r.u16();
    for (int n = 0; n < 16; ++n) t->attributes[n] = (bits >> n) & 1;
    t->MakeBuffers();
    const int stored = r.u16();
    for (int i = 0; i < stored; ++i) {
        if (!r.need(2)) return fail(QStringLiteral("The text field record is cut short"));
        const int c = r.i16();
        if (c < 0 || c > r.remaining()) return fail(QStringLiteral("The text field record is cut short"));
        // A line longer than its buffer is read past whole and kept as far as it fits
        // (SetLineBytes cuts it), so the rest of the page still loads.
        QByteArray bytes = r.bytes(c);
        // Cut before the conversion, so only the text itself is translated and not the terminator
        // or bytes after it.
        const qsizetype nul = bytes.indexOf('\0');
        if (nul >= 0) bytes.truncate(nul);
        if (fileVer < 400) bytes = OemToAnsi(bytes);
        // Lines beyond the buffers are consumed and dropped.
        t->SetLineBytes(i, bytes);
    }
    t->nlines = std::min(stored, t->nbuffers);
    // ReadIniSettings is called for the character spacing but also sets fontid to the default, so
    // the record's font ID is put back.
    const int keptfont = t->fontid;
    t->ReadIniSettings();
    t->fontid = keptfont;
    return t;
}

}  // namespace scint
