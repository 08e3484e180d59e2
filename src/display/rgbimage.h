#pragma once
// A true-colour dataset (type 9: frames of 24-bit pixels, red, green, blue, rows top to
// bottom) as a page object, shown with a brightness and contrast setting, optional name and
// frame-number labels and free text lines that may quote scratchpad registers. It is not an
// Image: it keeps its own copies of the text features. A graphic image writes the same
// report record, so both come back from a report as an RGBImage.
#include "display/displayobject.h"
#include "store/datasetfile.h"

#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class QPainter;

namespace scint {

class ByteReader;
class ByteWriter;
class DisplayManager;

// The report-record tags of the image classes.
inline constexpr uint16_t kTagTextLine = 0xFEBD;
inline constexpr uint16_t kTagRecordEnd = 0xFEB7;

// Draws the eight short corner strokes that mark a selected image around r = (L, T, R, B).
void DrawSelectionMarks(QPainter& p, int left, int top, int right, int bottom);

// Expands the register references of an RGB image's text line: "#nnn" (four characters) and
// ESC "#nnn" plus one character (six characters) become the text of register nnn (the leading
// number of the three characters; 0 addresses register 1, numbers outside 0..200 give an empty
// text). A reference cut short by the end of the line consumes the rest of the line. The
// result holds at most `size` characters. `lookup` gives register n (1..200).
template <class Lookup>
QString DecodeRGBTextLine(const QString& in, int size, Lookup lookup);

class RGBImage : public DisplayObject, public FontObject {
public:
    // Opens an RGB dataset file. With `noread` set no frame is ever read. Null and *error when
    // the file cannot be opened or its header describes no usable matrix.
    static std::unique_ptr<RGBImage> Open(DisplayManager* page, const QString& path, int noread = 0,
                                          QString* error = nullptr);
    // Rebuilds an image from its report record at the reader's position (after the object
    // head) and leaves the reader behind the end tag. A record whose pixel block or a text
    // longer than what remains or than its line stops the load: a message is shown, *error
    // set, and null returned.
    static std::unique_ptr<RGBImage> FromReport(DisplayManager* page, ByteReader& r, QString* error = nullptr);
    ~RGBImage() override;

    // ---- DisplayObject
    void Show() override;
    void Paint(QPainter& canvas) override;
    void Print(QPainter& canvas, int mode) override;
    void SetPosition(int x, int y) override { xpos = x; ypos = y; }
    void SetSize(int w, int h) override;
    void AcceptSize(int& w, int& h) override;
    int AddName() override;
    void Save(ByteWriter& out, int docrev) override;
    int GetID() const override { return kClassRGBImage; }
    int PlacementType() const override { return kDisplayRGBImage; }
    // First-fit placement on its page; 0, or -1 when the page has no room (the object then
    // stays with the caller).
    static int GetDisplayPosition(std::unique_ptr<RGBImage>& self);

    // ---- frames and display
    void Read(int n);
    void AdjustBrightnesAndContrast();
    void SetImageTextFontID(int id);
    QString DecodeTextLine(const QString& in, int size = 512) const;
    int AddFrameNbr();
    void ClearOverlay();
    void UpdateImageText();
    void LoadImageText();
    void ShowFrameScrollBar();
    // The contrast (percent) and brightness the window-level command sets; the bitmap is
    // rebuilt before the next drawing.
    void SetContrastBrightness(int contrastPercent, int brightnessValue);
    void SetSelected(bool on) { selectmark = on ? 1 : 0; }

    // ---- access
    const QImage& Bitmap() const { return bitmap_; }
    const std::vector<uint8_t>& FrameBuffer() const { return framebuffer_; }
    int TextLineHeight() const;
    int TextLineCount() const { return static_cast<int>(textlines_.size()); }
    QString TextLine(int i) const;  // null when the line is empty
    void SetTextLine(int i, const QString& text);  // cut to width / 2 characters
    const NMdataset_entry& Header() const { return header; }
    // The last status text ("frame: %d" after a short frame read); empty when none.
    const QString& StatusText() const { return statustext_; }

    QString path;
    QString name;
    int shownwidth = 0, shownheight = 0;
    int contrast = 100;
    int brightness = 0;
    int hastext = 0, showname = 0, showframenbr = 0;
    float pixelwidth = 0, pixelheight = 0;
    uint32_t textcolor = 0xFFFFFFFF;
    QFont textfont, namefont, windowfont;
    int textfontid = 12;
    int matwidth = 0, matheight = 0;
    int subx = 0, suby = 0, zoom = 100;
    int nframes = 1, curframe = 1;
    int noread = 0;
    int64_t bytesperframe = 0;
    NMdataset_entry header;
    int selectmark = 0;
    int adjust = 1;

private:
    explicit RGBImage(DisplayManager* page);
    bool InitFromFile(const QString& file, int noreadflag, QString* error);
    bool InitFromReport(ByteReader& r, QString* error);
    void LoadFontsFromIni();
    void AllocateBuffers();
    QRectF SourceRect() const;
    void DrawContents(QPainter& p, int x0, int y0, bool marks, bool labelsFirst);
    void PutName(QPainter& p, int x0, int y0);
    void PutFrameNbr(QPainter& p, int x0, int y0);
    void PutLabel(QPainter& p, const QString& text, const QFont& font, int x0, int y0);
    void PutText(QPainter& p, int x0, int y0);
    QString Register(int n) const;

    DatasetFile file_;
    std::vector<uint8_t> framebuffer_;
    QImage bitmap_;
    std::vector<QString> textlines_;  // a null QString is an empty line
    QString statustext_;
};

// ---------------------------------------------------------------- template definition

template <class Lookup>
QString DecodeRGBTextLine(const QString& in, int size, Lookup lookup) {
    QString out;
    const qsizetype n = in.size();
    auto reg = [&](qsizetype from) {
        const QString digits = in.mid(from, 3);
        int r = 0;
        // Leading blanks, a sign and digits, as _wtoi reads them; junk gives 0.
        bool neg = false;
        qsizetype k = 0;
        while (k < digits.size() && (digits[k] == QLatin1Char(' ') || digits[k] == QLatin1Char('\t'))) ++k;
        if (k < digits.size() && (digits[k] == QLatin1Char('-') || digits[k] == QLatin1Char('+'))) {
            neg = digits[k] == QLatin1Char('-');
            ++k;
        }
        while (k < digits.size() && digits[k].isDigit() && digits[k].unicode() < 128) {
            r = r * 10 + (digits[k].unicode() - '0');
            ++k;
        }
        if (neg) r = -r;
        if (r == 0) r = 1;
        if (r < 1 || r > 200) return QString();
        return lookup(r);
    };
    for (qsizetype i = 0; i < n && out.size() < size;) {
        const QChar c = in[i];
        if (c == QLatin1Char('#')) {
            out += reg(i + 1);
            i += 4;
        } else if (c.unicode() == 27 && i + 1 < n && in[i + 1] == QLatin1Char('#')) {
            out += reg(i + 2);
            i += 6;
        } else {
            out += c;
            ++i;
        }
    }
    return out.left(size);
}

}  // namespace scint
