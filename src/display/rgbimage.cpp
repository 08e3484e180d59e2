/*
 * Holds one frame of an RGB picture as raw bytes and draws it on a report page, with optional
 * name, frame number, text lines and selection marks. The picture comes either from a dataset
 * file, whose frames Read loads one at a time, or from a saved report record that carries its own
 * pixels. Raw bytes stay unchanged in framebuffer_; AdjustBrightnesAndContrast derives bitmap_
 * from them, and DrawContents paints that bitmap for the window, the repaint and the printer. A
 * nonzero adjust means bitmap_ is out of date. Save and InitFromReport must agree field by field,
 * as must UpdateImageText and LoadImageText, which pass the text lines through the page protocol.
 */
#include "display/rgbimage.h"

#include "display/displaymanager.h"
#include "display/sourcefaults.h"
#include "platform/binio.h"
#include "platform/codepage.h"
#include "platform/egacolors.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/numbers.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace scint {

namespace {

// A frame larger than this is refused: no camera or scanner delivers one, and a damaged
// header must not make us allocate gigabytes.
constexpr int64_t kMaxRGBFrameBytes = int64_t{8192} * 8192 * 3;

// Limits a value to what a 16-bit record field can hold instead of letting it wrap: 40000 is
// written as 32767.
int16_t Sat16(long long v) { return static_cast<int16_t>(std::clamp<long long>(v, -32768, 32767)); }

}  // namespace

// Draws a cyan bracket in each corner. R and B are the last pixels inside the picture, not one
// past it, so callers pass x0 + width - 1 and y0 + height - 1.
void DrawSelectionMarks(QPainter& p, int L, int T, int R, int B) {
    p.save();
    p.setPen(QPen(QColor::fromRgba(0xFF00FFFF), 1, Qt::SolidLine));
    p.drawLine(L + 4, T + 1, L + 1, T + 1);
    p.drawLine(L + 1, T + 1, L + 1, T + 4);
    p.drawLine(R, T + 4, R, T + 1);
    p.drawLine(R, T + 1, R - 3, T + 1);
    p.drawLine(R, B - 3, R, B);
    p.drawLine(R, B, R - 3, B);
    p.drawLine(L + 4, B, L + 1, B);
    p.drawLine(L + 1, B, L + 1, B - 3);
    p.restore();
}

// Leaves the object without buffers or size; it can be drawn only after InitFromFile or
// InitFromReport has succeeded, which Open and FromReport see to.
RGBImage::RGBImage(DisplayManager* page) {
    SetManager(page);
    displaytype = kDisplayRGBImage;
    textfont = namefont = windowfont = DefaultFont();
}

RGBImage::~RGBImage() = default;

// Returns null on failure, with the reason in `error` if one is given. With a nonzero `noreadflag`
// the header is still read and checked, but the pixels stay zero and the picture is black.
std::unique_ptr<RGBImage> RGBImage::Open(DisplayManager* page, const QString& file, int noreadflag, QString* error) {
    std::unique_ptr<RGBImage> img(new RGBImage(page));
    if (!img->InitFromFile(file, noreadflag, error)) return nullptr;
    return img;
}

std::unique_ptr<RGBImage> RGBImage::FromReport(DisplayManager* page, ByteReader& r, QString* error) {
    std::unique_ptr<RGBImage> img(new RGBImage(page));
    QString why;
    if (!img->InitFromReport(r, &why)) {
        // The page loader tells the user once; alone, the reader does.
        if (error)
            *error = why;
        else
            ShowMessage(why);
        return nullptr;
    }
    return img;
}

// Takes the pointer by reference so that the page can take the object over. The result is -1 when
// there is no object or it has no page.
int RGBImage::GetDisplayPosition(std::unique_ptr<RGBImage>& self) {
    if (!self || !self->Manager()) return -1;
    return self->Manager()->PlaceObject(self);
}

void RGBImage::LoadFontsFromIni() {
    const DisplayManager* m = Manager();
    const QString ini = m ? m->IniPath() : QString();
    const ImageTextSettings t = ReadImageTextSettings(ini);
    textfontid = t.textfontid;
    int namefontid = t.namefontid, windowfontid = t.windowfontid;
    textfont = GetTextFont(ini, QString(), textfontid);
    namefont = GetTextFont(ini, QString(), namefontid);
    windowfont = GetTextFont(ini, QString(), windowfontid);
    textcolor = t.textcolor;
}

// Needs bytesperframe, the shown size and height set beforehand. framebuffer_ covers the full
// matrix while bitmap_ covers only the shown part. There is one text slot per 8 pixels of height,
// so a height of 256 gives 32 slots; earlier texts are dropped.
void RGBImage::AllocateBuffers() {
    framebuffer_.assign(static_cast<size_t>(bytesperframe), 0);
    bitmap_ = QImage(shownwidth, shownheight, QImage::Format_RGB32);
    bitmap_.fill(Qt::black);
    textlines_.assign(static_cast<size_t>(std::max(height / 8, 0)), QString());
}

bool RGBImage::InitFromFile(const QString& file, int noreadflag, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    noread = noreadflag;
    path = file;
    file_ = DatasetFile::Open(file, DatasetFile::ReadOnly);
    if (!file_.isOpen()) return fail(DatasetOpenFault(file, file_.error()));
    DatasetBlocks blocks;
    if (!ReadBlocks(file_.fd(), &blocks))
        return fail(QStringLiteral("The header of %1 cannot be read").arg(ListedDatasetName(file)));
    header = blocks.header;
    matwidth = header.imagewidth;
    matheight = header.imageheight;
    // The shown size is the matrix size rounded down to a multiple of 4: 510 x 255 is shown as 508
    // x 252. The rows in framebuffer_ keep the full matwidth, so row offsets must be computed from
    // that and not from shownwidth. A side below 4 rounds to 0 and is refused below.
    shownwidth = matwidth / 4 * 4;
    shownheight = matheight / 4 * 4;
    bytesperframe = static_cast<int64_t>(matwidth) * matheight * 3;
    if (shownwidth < 4 || shownheight < 4 || bytesperframe > kMaxRGBFrameBytes)
        return fail(QStringLiteral("%1 holds no usable RGB matrix (%2 x %3)")
                        .arg(ListedDatasetName(file))
                        .arg(matwidth)
                        .arg(matheight));
    width = shownwidth;
    height = shownheight;
    pixelwidth = header.pixelwidth;
    pixelheight = header.pixelheight;
    nframes = std::max<int>(header.nframes, 1);
    name = header.name.left(16);
    AllocateBuffers();
    curframe = 1;
    subx = suby = 0;
    zoom = 100;
    contrast = 100;
    brightness = 0;
    Read(1);
    selectmark = 0;
    adjust = 1;
    LoadFontsFromIni();
    showname = 0;
    const DisplayManager* m = Manager();
    // During a replay the name stays off whatever the INI file says, so the result does not depend
    // on the local setting.
    const bool replaying = m && m->Protocol() && m->Protocol()->Replaying();
    if (!replaying && m && !m->IniPath().isEmpty())
        showname = IniFile(m->IniPath()).ReadInteger(QStringLiteral("image"), QStringLiteral("name"), 0) ? 1 : 0;
    showframenbr = 0;
    hastext = 0;
    return true;
}

// Loads frame `n`, counted from 1, into framebuffer_; a number out of range or a set noread
// changes nothing. It does not touch adjust, so bitmap_ shows the new frame only after adjust is
// set and the picture is drawn again.
void RGBImage::Read(int n) {
    if (n < 1 || n > nframes || noread) return;
    curframe = n;
    if (!file_.isOpen()) file_ = DatasetFile::Open(path, DatasetFile::ReadOnly);
    qint64 got = 0;
    if (file_.isOpen()) {
        // Frames follow each other without gaps after the header. For a 256 x 256 matrix a frame
        // takes 196608 bytes, so frame 3 starts 393216 bytes after DATAOFFSET.
        const qint64 offset = DATAOFFSET + static_cast<qint64>(n - 1) * bytesperframe;
        // pread may deliver fewer bytes than asked for, so the loop goes on until the frame is
        // full, the file ends (0) or an error occurs (-1).
        while (got < bytesperframe) {
            const ssize_t k = ::pread(file_.fd(), framebuffer_.data() + got, static_cast<size_t>(bytesperframe - got),
                                      static_cast<off_t>(offset + got));
            if (k <= 0) break;
            got += k;
        }
    }
    // A short read keeps the rest of the buffer as it was.
    if (got < bytesperframe) statustext_ = QString::asprintf("frame: %d", n);
}

// Contrast is a percentage applied before brightness is added, and the sum is clamped to 0..255.
// With contrast 150 and brightness -20 a byte of 200 becomes 300 - 20 = 280 and is stored as 255.
// Starting from the raw bytes each time keeps repeated changes from adding up.
void RGBImage::AdjustBrightnesAndContrast() {
    if (bitmap_.isNull()) return;
    for (int i = 0; i < shownheight; ++i) {
        auto* line = reinterpret_cast<QRgb*>(bitmap_.scanLine(i));
        const uint8_t* src = framebuffer_.data() + static_cast<size_t>(i) * matwidth * 3;
        for (int j = 0; j < shownwidth; ++j) {
            int c[3];
            for (int k = 0; k < 3; ++k) c[k] = std::clamp(brightness + src[3 * j + k] * contrast / 100, 0, 255);
            line[j] = qRgb(c[0], c[1], c[2]);
        }
    }
    adjust = 0;
}

// Only marks the bitmap as out of date; the next Show or Print rebuilds it.
void RGBImage::SetContrastBrightness(int contrastPercent, int brightnessValue) {
    contrast = contrastPercent;
    brightness = brightnessValue;
    adjust = 1;
}

// As for grey images: at a zoom of 100 the whole shown picture, one picture pixel per page
// pixel (a rectangle one pixel short would stretch and blur it).
QRectF RGBImage::SourceRect() const {
    // A zoom below 1 counts as 100, which also avoids a division by zero. At zoom 200 a picture
    // 256 wide takes 128 source pixels, starting at subx.
    const int z = zoom >= 1 ? zoom : 100;
    return QRectF(subx, suby, shownwidth * 100.0 / z, shownheight * 100.0 / z);
}

// Depends on the current textfont, so it changes with the font. It is at least 1 because
// InitFromReport divides by it.
int RGBImage::TextLineHeight() const { return std::max(QFontMetrics(textfont).boundingRect(QStringLiteral("AAA")).height(), 1); }

QString RGBImage::Register(int n) const {
    const DisplayManager* m = Manager();
    return (m && m->Host()) ? m->Host()->ScratchpadRegister(n) : QString();
}

// Lines are decoded anew at each drawing and textlines_ keeps the undecoded form, so register
// values are looked up when drawn and Save writes the line as it was entered.
QString RGBImage::DecodeTextLine(const QString& in, int size) const {
    return DecodeRGBTextLine(in, size, [this](int n) { return Register(n); });
}

// Centres the text along the bottom edge. In a 256 x 256 picture a text of 56 x 16 starts at (100,
// 240) from the corner; a text wider than the picture sticks out on both sides.
void RGBImage::PutLabel(QPainter& p, const QString& text, const QFont& font, int x0, int y0) {
    const QFontMetrics fm(font);
    const int tw = fm.horizontalAdvance(text);
    const int th = fm.height();
    const QRect r(x0 + (width - tw) / 2, y0 + height - th, (tw + width) / 2 - (width - tw) / 2, th);
    p.save();
    p.setFont(font);
    p.setPen(QColor::fromRgba(0xFFFFFFFF));
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text);
    p.restore();
}

void RGBImage::PutName(QPainter& p, int x0, int y0) { PutLabel(p, name, namefont, x0, y0); }

void RGBImage::PutFrameNbr(QPainter& p, int x0, int y0) {
    PutLabel(p, QString::asprintf("%d", curframe), windowfont, x0, y0);
}

void RGBImage::PutText(QPainter& p, int x0, int y0) {
    const int lh = TextLineHeight();
    const QFontMetrics fm(textfont);
    p.save();
    p.setFont(textfont);
    p.setPen(QColor::fromRgba(textcolor));
    for (size_t i = 0; i < textlines_.size(); ++i) {
        // An empty line is skipped but keeps its height, since the position comes from the index.
        if (textlines_[i].isEmpty()) continue;
        const QString text = DecodeTextLine(textlines_[i], 512);
        const QRect r(x0, y0 + static_cast<int>(i) * lh, fm.horizontalAdvance(text), lh);
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    p.restore();
}

// Stretches the source rectangle to width x height without smoothing, then adds the overlays. Name
// and frame number share the same place at the bottom, so the name wins when both are on.
// `marksBeforeLabels` decides which of marks and labels lies on top.
void RGBImage::DrawContents(QPainter& p, int x0, int y0, bool marks, bool marksBeforeLabels) {
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QRectF(x0, y0, width, height), bitmap_, SourceRect());
    if (marks && selectmark && marksBeforeLabels) DrawSelectionMarks(p, x0, y0, x0 + width - 1, y0 + height - 1);
    if (showname) PutName(p, x0, y0);
    else if (showframenbr) PutFrameNbr(p, x0, y0);
    if (hastext) PutText(p, x0, y0);
    if (marks && selectmark && !marksBeforeLabels) DrawSelectionMarks(p, x0, y0, x0 + width - 1, y0 + height - 1);
    p.restore();
}

// A negative position means there is no place on the page, and nothing is drawn. Page coordinates
// become window coordinates by subtracting the scroll offset.
void RGBImage::Show() {
    if (xpos < 0 || ypos < 0) return;
    DisplayManager* m = Manager();
    if (!m || m->Canvas().isNull()) {
        ShowMessage(QStringLiteral("Canvas not accesible"));
        return;
    }
    if (adjust) AdjustBrightnesAndContrast();
    QPainter p(&m->Canvas());
    p.setClipRect(QRect(0, 0, m->Canvas().width(), m->Canvas().height()));
    DrawContents(p, xpos - m->scrollx, ypos - m->scrolly, true, false);
}

void RGBImage::Paint(QPainter& canvas) {
    if (xpos < 0 || ypos < 0) return;
    const DisplayManager* m = Manager();
    DrawContents(canvas, xpos - (m ? m->scrollx : 0), ypos - (m ? m->scrolly : 0), true, true);
}

// Draws in page coordinates, so scrolling has no effect on paper, and leaves out the selection
// marks.
void RGBImage::Print(QPainter& canvas, int /*mode*/) {
    if (xpos < 0 || ypos < 0) return;
    if (adjust) AdjustBrightnesAndContrast();
    DrawContents(canvas, xpos, ypos, false, false);
}

// Changes the displayed size only; the pixels are scaled when drawn. Texts are cut to h / 8 lines
// of w / 2 characters, so 128 x 128 keeps 16 lines of 64. What is cut is lost even if the picture
// grows again.
void RGBImage::SetSize(int w, int h) {
    const int lines = std::max(h / 8, 0);
    const int chars = std::max(w / 2, 0);
    std::vector<QString> fresh(static_cast<size_t>(lines));
    for (int i = 0; i < lines && i < static_cast<int>(textlines_.size()); ++i) {
        if (!textlines_[i].isNull()) fresh[i] = textlines_[i].left(chars);
    }
    textlines_ = std::move(fresh);
    width = w;
    height = h;
    // The matrix still covers the same physical extent, so a 256 matrix shown 512 wide has half
    // the header's pixel width.
    if (w > 0) pixelwidth = matwidth * header.pixelwidth / w;
    if (h > 0) pixelheight = matheight * header.pixelheight / h;
}

// Keeps the present proportions by recomputing the side that is too long and rounding it to the
// nearest multiple of 4. For a 256 x 128 picture a request of 150 x 150 gives a height of 75,
// rounded to 76. The products are 64-bit so that they cannot overflow.
void RGBImage::AcceptSize(int& w, int& h) {
    if (width <= 0 || height <= 0) return;
    if (static_cast<int64_t>(w) * height < static_cast<int64_t>(h) * width) {
        const int v = static_cast<int>(static_cast<int64_t>(w) * height / width);
        h = (v + 2) / 4 * 4;
    } else {
        const int v = static_cast<int>(static_cast<int64_t>(h) * width / height);
        w = (v + 2) / 4 * 4;
    }
}

int RGBImage::AddName() {
    showname = showname ? 0 : 1;
    return showname;
}

int RGBImage::AddFrameNbr() {
    showframenbr = showframenbr ? 0 : 1;
    return showframenbr;
}

void RGBImage::SetImageTextFontID(int id) {
    textfontid = id;
    const DisplayManager* m = Manager();
    int fid = id;
    textfont = GetTextFont(m ? m->IniPath() : QString(), QString(), fid);
}

QString RGBImage::TextLine(int i) const {
    return (i >= 0 && i < static_cast<int>(textlines_.size())) ? textlines_[i] : QString();
}

void RGBImage::SetTextLine(int i, const QString& text) {
    if (i >= 0 && i < static_cast<int>(textlines_.size())) textlines_[i] = text.isNull() ? QString() : text.left(width / 2);
}

void RGBImage::ClearOverlay() {
    for (auto& l : textlines_) l = QString();
    showframenbr = hastext = showname = 0;
    Show();
}

void RGBImage::ShowFrameScrollBar() {
    DisplayManager* m = Manager();
    if (m && m->Host()) m->Host()->BindFrameTrackBar(1, nframes, curframe);
    showframenbr = 1;
}

// Trims trailing blanks, turns lines that become empty into null ones, and counts the rest. While
// a protocol is recorded, but not replayed, it writes a kind, the colour and font, the count and
// then the lines.
void RGBImage::UpdateImageText() {
    int count = 0;
    for (auto& l : textlines_) {
        if (l.isNull()) continue;
        qsizetype end = l.size();
        while (end > 0 && l[end - 1] == QLatin1Char(' ')) --end;
        l.truncate(end);
        if (l.isEmpty()) l = QString();
        else ++count;
    }
    DisplayManager* m = Manager();
    PageProtocol* pr = m ? m->Protocol() : nullptr;
    if (pr && pr->Recording() && !pr->Replaying()) {
        // Entry 8 is the fallback for a colour that is not in the palette. The loop skips it, so a
        // colour equal to entry 8 and to another entry is written as the other.
        int index = 8;
        for (int i = 0; i < 16; ++i) {
            if (i != 8 && EGAColors[i] == textcolor) {
                index = i;
                break;
            }
        }
        pr->AppendLine(QStringLiteral("3"));
        pr->AppendLine(QString::asprintf("%d %d", index, textfontid));
        pr->AppendLine(QString::asprintf("%d", count));
        // Each line is written as column, line number from 1 and text: the third line "abc"
        // becomes "1,3,abc". The text may contain commas, as the reader splits only at the first
        // two.
        for (size_t i = 0; i < textlines_.size(); ++i) {
            if (!textlines_[i].isEmpty())
                pr->AppendLine(QString::asprintf("%d,%d,", 1, static_cast<int>(i) + 1) + textlines_[i]);
        }
    }
    hastext = 1;
}

// Reads what UpdateImageText records; kind 2 is the same without the style line, and other kinds
// carry no text here. If the protocol ends early, the lines read so far stay but the picture is
// not redrawn.
void RGBImage::LoadImageText() {
    for (auto& l : textlines_) {
        if (l.isNull()) l = QStringLiteral("");
    }
    DisplayManager* m = Manager();
    PageProtocol* pr = m ? m->Protocol() : nullptr;
    hastext = 1;
    if (!pr) return;
    QString line;
    if (!pr->ReadLine(&line)) return;
    const int kind = CToInt(line);
    if (kind == 3) {
        if (!pr->ReadLine(&line)) return;
        int fid = 0;
        if (!ReplayedTextStyle(pr, line, &textcolor, &fid)) return;
        SetImageTextFontID(fid);
    }
    if (kind == 2 || kind == 3) {
        if (!pr->ReadLine(&line)) return;
        const int count = CToInt(line);
        for (int i = 0; i < count; ++i) {
            if (!pr->ReadLine(&line)) return;
            line.remove(QLatin1Char('\r'));
            const qsizetype c1 = line.indexOf(QLatin1Char(','));
            const qsizetype c2 = c1 >= 0 ? line.indexOf(QLatin1Char(','), c1 + 1) : -1;
            // A malformed line is skipped but still counts towards `count`, which keeps the
            // reading in step with the protocol.
            if (c2 < 0) continue;
            const int first = CToInt(line.left(c1));
            const int lineno = CToInt(line.mid(c1 + 1, c2 - c1 - 1));
            if (lineno < 1 || lineno > static_cast<int>(textlines_.size())) continue;
            const QString text = line.mid(c2 + 1);
            // The column becomes leading blanks: "4,2,abc" puts three blanks and "abc" into the
            // second line.
            const QString value = first < 2 ? text : QString(first - 1, QLatin1Char(' ')) + text;
            textlines_[lineno - 1] = value.left(width / 2);
        }
    }
    Show();
}

// ======================================================================== report record

void RGBImage::Save(ByteWriter& out, int /*docrev*/) {
    // The order and widths here are the record format that InitFromReport reads: five 16-bit
    // fields, a 17-byte name and four more 16-bit fields, 35 bytes before the pixels.
    out.i16(Sat16(shownwidth));
    out.i16(Sat16(shownheight));
    out.i16(Sat16(contrast));
    out.i16(Sat16(brightness));
    out.i16(Sat16(curframe));
    out.text(name.left(16), 17);
    out.i16(static_cast<int16_t>((showname ? 1 : 0) | (showframenbr ? 2 : 0)));
    out.i16(Sat16(zoom));
    out.i16(Sat16(subx));
    out.i16(Sat16(suby));
    // The record's pixel block is shown width x shown height: the shown part of each row, so
    // a matrix that is no multiple of 4 still gives a block its reader can find the end of.
    QByteArray block;
    // The raw pixels are stored, not the adjusted ones; the reader applies the saved contrast and
    // brightness again.
    block.reserve(static_cast<qsizetype>(shownwidth) * shownheight * 3);
    for (int i = 0; i < shownheight; ++i)
        block.append(reinterpret_cast<const char*>(framebuffer_.data()) + static_cast<size_t>(i) * matwidth * 3,
                     static_cast<qsizetype>(shownwidth) * 3);
    out.bytes(block);
    if (hastext) {
        const int lh = TextLineHeight();
        for (size_t i = 0; i < textlines_.size(); ++i) {
            if (textlines_[i].isEmpty()) continue;
            const QByteArray text = ToAnsi(textlines_[i]);
            out.u16(kTagTextLine);
            out.i16(0);
            out.i16(Sat16(static_cast<long long>(i) * lh));
            out.u32(textcolor);
            out.i16(Sat16(textfontid));
            // The length includes the closing zero byte.
            out.i16(Sat16(text.size() + 1));
            out.bytes(text);
            out.u8(0);
        }
    }
    out.u16(kTagRecordEnd);
}

bool RGBImage::InitFromReport(ByteReader& r, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (!r.need(5 * 2 + 17 + 4 * 2)) return fail(QStringLiteral("The RGB image record is cut short"));
    const int w = r.i16();
    const int h = r.i16();
    contrast = r.i16();
    brightness = r.i16();
    const int frame = r.i16();
    name = r.text(17).left(16);
    const int flags = r.u16();
    zoom = r.u16();
    subx = r.u16();
    suby = r.u16();
    // The size is checked before anything is allocated, and the 64-bit product keeps large sides
    // from overflowing.
    if (w < 1 || h < 1 || static_cast<int64_t>(w) * h * 3 > kMaxRGBFrameBytes)
        return fail(QStringLiteral("The RGB image record has an impossible size %1 x %2").arg(w).arg(h));
    const int64_t pixbytes = static_cast<int64_t>(w) * h * 3;
    if (pixbytes > r.remaining()) return fail(QStringLiteral("The RGB image record holds fewer pixels than its size"));
    showname = (flags & 1) ? 1 : 0;
    showframenbr = (!(flags & 1) && (flags & 2)) ? 1 : 0;
    shownwidth = matwidth = width = w;
    shownheight = matheight = height = h;
    nframes = 1;
    bytesperframe = pixbytes;
    // Must follow the size fields, which it uses. The fonts from the INI file come next and serve
    // as defaults that the text entries below may replace.
    AllocateBuffers();
    LoadFontsFromIni();
    curframe = frame;
    // The record holds a single frame and no file path, so noread keeps Read from replacing its
    // pixels. curframe still carries the original frame number for the label.
    noread = 1;
    hastext = 0;
    fromreport = 1;
    const QByteArray pixels = r.bytes(pixbytes);
    std::copy(pixels.constBegin(), pixels.constEnd(), reinterpret_cast<char*>(framebuffer_.data()));
    AdjustBrightnesAndContrast();
    selectmark = 0;
    for (;;) {
        // The record ends with its end tag, or with the end of the file.
        if (r.remaining() < 2) break;
        const uint16_t tag = r.u16();
        if (tag == kTagRecordEnd) break;
        if (tag != kTagTextLine) continue;
        // The fixed part of a text entry: two 16-bit positions, a 32-bit colour, the 16-bit font
        // and the 16-bit length.
        if (!r.need(12)) return fail(QStringLiteral("The text of an RGB image record is cut short"));
        r.i16();
        const int top = r.i16();
        const uint32_t color = r.u32();
        const int fid = r.u16();
        const int len = r.i16();
        if (len < 0 || len > r.remaining()) return fail(QStringLiteral("The text of an RGB image record is cut short"));
        // A text longer than its line is read past whole and cut to the line.
        QByteArray raw = r.bytes(len);
        const qsizetype nul = raw.indexOf('\0');
        if (nul >= 0) raw.truncate(nul);
        SetImageTextFontID(fid);
        textcolor = color;
        const int lh = TextLineHeight();
        const int index = top / lh;
        if (top >= 0 && index < static_cast<int>(textlines_.size())) textlines_[index] = FromAnsi(raw).left(width / 2);
        hastext = 1;
    }
    return true;
}

}  // namespace scint
