/*
 * Implements a block of text that is wrapped to its width, drawn on screen or paper with an
 * optional frame and shadow, and stored as a binary record. Show, Paint and Print all end in
 * ShowObject, which takes its lines from Lines, and that in turn from WrapFooterText with the
 * current font's metrics. The font exists twice, as textfont for drawing and as fontid for
 * storage, so the setters handle both together. Save and FromReport must agree field by field on
 * the record's order and sizes.
 */
#include "display/footer.h"

#include "display/displaymanager.h"
#include "platform/binio.h"
#include "platform/codepage.h"
#include "platform/ini.h"
#include "platform/messages.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace scint {

// Width comes from a callback, so the wrapping itself needs no font. Empty text gives no lines.
QStringList WrapFooterText(const QString& text, int maxwidth, const std::function<int(const QString&)>& textwidth) {
    // Paragraphs first: one or two CR/LF characters in a row make one break.
    QStringList paragraphs;
    QString current;
    // Tells whether characters have followed the last break, so a trailing break adds no blank
    // line: "a\n" yields just "a".
    bool open = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            paragraphs.append(current);
            current.clear();
            open = false;
            // Any two break characters pair up, so "a\n\nb" gives two paragraphs, while three in a
            // row leave one blank paragraph between a and b.
            if (i + 1 < text.size() && (text[i + 1] == QLatin1Char('\r') || text[i + 1] == QLatin1Char('\n'))) ++i;
        } else {
            current += c;
            open = true;
        }
    }
    if (open) paragraphs.append(current);

    QStringList lines;
    for (const QString& p : paragraphs) {
        if (textwidth(p) <= maxwidth) {
            lines.append(p);
            continue;
        }
        // Empty parts are kept by split, so runs of spaces survive inside a line.
        const QStringList words = p.split(QLatin1Char(' '));
        QString line = words.value(0);
        for (qsizetype k = 1; k < words.size(); ++k) {
            const QString candidate = line + QLatin1Char(' ') + words[k];
            if (textwidth(candidate) <= maxwidth) {
                line = candidate;
            } else {
                // A single word wider than maxwidth is not broken; it gets a line of its own that
                // overruns the width.
                lines.append(line);
                line = words[k];
            }
        }
        lines.append(line);
    }
    return lines;
}

Footer::Footer(DisplayManager* page) {
    SetManager(page);
    xpos = ypos = 0;
    width = 768;
    height = 256;
    const QString ini = IniPath();
    fontid = ini.isEmpty() ? 12 : IniFile(ini).ReadInteger(QStringLiteral("footer"), QStringLiteral("defaultfontID"), 12);
    // The lookup gets a copy, so fontid keeps the configured number whatever happens to id.
    int id = fontid;
    textfont = GetTextFont(ini, QString(), id);
}

Footer::~Footer() = default;

QString Footer::IniPath() const {
    const DisplayManager* m = Manager();
    return m ? m->IniPath() : QString();
}

int Footer::GetDisplayPosition(std::unique_ptr<Footer>& self) {
    if (!self || !self->Manager()) return -1;
    // The owning pointer itself is handed on, not the bare object, so callers should check self
    // before using it again.
    return self->Manager()->PlaceObject(self);
}

void Footer::SetTextFont(const QString& name) {
    const QString ini = IniPath();
    if (ini.isEmpty() || name.isEmpty()) return;
    // A name with no entry under "fonts" leaves the current font and id as they were.
    if (IniFile(ini).ReadString(QStringLiteral("fonts"), name, QString()).isEmpty()) return;
    int id = fontid;
    textfont = GetTextFont(ini, name, id);
    fontid = id;
}

void Footer::SetTextFontID(int id) {
    fontid = id;
    int fid = id;
    textfont = GetTextFont(IniPath(), QString(), fid);
}

void Footer::SetFontHandle(int id, const QFont& font) {
    // The font is taken as given, with no ini lookup. Save stores just the id, so a reloaded
    // footer gets its font from that id instead.
    textfont = font;
    fontid = id;
}

QStringList Footer::Lines() const {
    const QFontMetrics fm(textfont);
    const int maxwidth = width - charwidth;  // charwidth / 2 of margin on either side
    return WrapFooterText(text, maxwidth, [&fm](const QString& s) { return fm.horizontalAdvance(s); });
}

void Footer::ShowObject(QPainter& canvas, int mode) {
    const DisplayManager* m = Manager();
    int left = xpos, top = ypos;
    // Modes 0 and 1 are drawn relative to the scroll position; printing passes 2 and keeps page
    // coordinates.
    if ((mode == 0 || mode == 1) && m) {
        left -= m->scrollx;
        top -= m->scrolly;
    }
    const int w = width, h = height;
    const QColor bg = QColor::fromRgba(bgcolor);
    canvas.save();
    // Fills the whole rectangle first, so the areas outside rounded corners and beside the shadow
    // get the background colour too.
    if (mode == 0 || mode == 1) canvas.fillRect(QRect(left, top, w, h), bg);
    const qreal r = (roundcorners && frame) ? 8 : 0;
    auto box = [&](const QRectF& rect, const QColor& fill, bool outline) {
        canvas.setBrush(fill);
        canvas.setPen(outline ? QPen(Qt::black, 1, Qt::SolidLine) : QPen(Qt::NoPen));
        if (r > 0) canvas.drawRoundedRect(rect, r, r);
        else canvas.drawRect(rect);
    };
    if (!frame) {
        canvas.fillRect(QRect(left, top, w, h), bg);
    } else if (!shadow) {
        box(QRectF(left, top, w - 1, h - 1), bg, true);
    } else {
        // The shadow goes first so the front box covers it. At width 768 it spans 3 to 767 and the
        // front box 0 to 763, leaving a 4 pixel strip visible.
        box(QRectF(left + 3, top + 3, w - 4, h - 4), Qt::black, true);
        box(QRectF(left, top, w - 5, h - 5), bg, true);
    }
    const QRect textrect(QPoint(left + charwidth / 2, top + lineheight / 4), QPoint(left + w - charwidth / 2, top + h));
    canvas.setFont(textfont);
    canvas.setPen(QColor::fromRgba(textcolor));
    canvas.setBrush(Qt::NoBrush);
    const QFontMetrics fm(textfont);
    int y = textrect.top();
    const int bottom = top + h;
    for (const QString& line : Lines()) {
        // With height 256, lineheight 16 and a line spacing of 16, y runs 4, 20 and so on to 228;
        // 244 passes the limit of 240, so 15 lines fit.
        if (y >= bottom - lineheight) break;
        canvas.drawText(QRect(textrect.left(), y, std::max(fm.horizontalAdvance(line), 1), fm.height()),
                        Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, line);
        y += fm.lineSpacing();
    }
    canvas.restore();
}

void Footer::Show() {
    DisplayManager* m = Manager();
    if (!m || m->Canvas().isNull()) return;
    QPainter p(&m->Canvas());
    ShowObject(p, 0);
}

void Footer::Paint(QPainter& canvas) { ShowObject(canvas, 1); }

void Footer::Print(QPainter& canvas, int /*mode*/) { ShowObject(canvas, 2); }

void Footer::Save(ByteWriter& out, int /*docrev*/) {
    out.u32(textcolor);
    out.u32(bgcolor);
    out.u32(0xFF000000u);
    out.u16(static_cast<uint16_t>(fontid));
    // Frame, shadow and round corners take bits 0, 1 and 2: a rounded frame without shadow is 5.
    out.u16(static_cast<uint16_t>((frame ? 1 : 0) | (shadow ? 2 : 0) | (roundcorners ? 4 : 0)));
    const QByteArray bytes = ToAnsi(text.left(kMaxFooterChars));
    // The length counts the closing zero byte, so "abc" is stored as 4.
    out.u16(static_cast<uint16_t>(bytes.size() + 1));
    out.bytes(bytes);
    out.u8(0);
}

std::unique_ptr<Footer> Footer::FromReport(DisplayManager* page, ByteReader& r, QString* error) {
    auto fail = [&](const QString& why) {
        // The page loader tells the user once; alone, the reader does.
        if (error)
            *error = why;
        else
            ShowMessage(why);
        return nullptr;
    };
    // These 18 bytes cover the three colour-sized values, font id, attributes and text length, so
    // the fixed part is checked once before any read.
    if (!r.need(4 * 3 + 2 * 3)) return fail(QStringLiteral("The footer record is cut short"));
    std::unique_ptr<Footer> f(new Footer(page));
    f->textcolor = r.u32();
    f->bgcolor = r.u32();
    // Skips the constant that Save writes as its third value, keeping the reader aligned.
    r.u32();
    f->fontid = r.u16();
    int id = f->fontid;
    f->textfont = f->GetTextFont(f->IniPath(), QString(), id);
    f->charwidth = 8;
    f->lineheight = 16;
    const int attrib = r.u16();
    f->frame = (attrib & 1) ? 1 : 0;
    f->shadow = (attrib & 2) ? 1 : 0;
    f->roundcorners = (attrib & 4) ? 1 : 0;
    const int n = r.u16();
    // The length comes from the record, so it is checked before the bytes are read; on failure the
    // half-filled footer is freed by its unique_ptr.
    if (n > r.remaining()) return fail(QStringLiteral("The footer record is cut short"));
    // A text longer than the footer holds is read past whole, so the next object is found,
    // and kept as far as it fits.
    QByteArray bytes = r.bytes(n);
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) bytes.truncate(nul);
    bytes.truncate(kMaxFooterChars);
    f->text = FromAnsi(bytes);
    f->fromreport = 1;
    return f;
}

}  // namespace scint
