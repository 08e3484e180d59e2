#pragma once
// A block of running text in a box on the report page: background colour, optional black
// frame with optional drop shadow and rounded corners, and a text wrapped at blanks to the
// box's width. Footers reach a page from report files.
#include "display/displayobject.h"

#include <QFont>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

class QPainter;

namespace scint {

class ByteReader;
class ByteWriter;
class DisplayManager;

// The text buffer of 8192 bytes. The record's text is 8-bit (Windows-1252), so the buffer
// holds 8191 characters and the terminator, and any record text that fits it loads whole.
inline constexpr int kFooterTextBytes = 8192;
inline constexpr int kMaxFooterChars = kFooterTextBytes - 1;

// Splits a footer text into the lines it is drawn as. CR and LF end a line (one or two of
// them in a row make one break); a line wider than `maxwidth` is wrapped at blanks, taking
// words while the text up to the end of the last word fits, and at least one word.
// `textwidth` measures a text.
QStringList WrapFooterText(const QString& text, int maxwidth, const std::function<int(const QString&)>& textwidth);

class Footer : public DisplayObject, public FontObject {
public:
    explicit Footer(DisplayManager* page);
    // A footer rebuilt from its report record. A text longer than what remains or than the
    // text buffer stops the load: a message, *error, null.
    static std::unique_ptr<Footer> FromReport(DisplayManager* page, ByteReader& r, QString* error = nullptr);
    ~Footer() override;

    // ---- DisplayObject
    void Show() override;
    void Paint(QPainter& canvas) override;
    void Print(QPainter& canvas, int mode) override;
    void Save(ByteWriter& out, int docrev) override;
    int GetID() const override { return kClassFooter; }
    int PlacementType() const override { return kDisplayFooter; }
    static int GetDisplayPosition(std::unique_ptr<Footer>& self);

    void ShowObject(QPainter& canvas, int mode);
    void SetTextFont(const QString& name);
    void SetTextFontID(int id);
    void SetFontHandle(int id, const QFont& font);
    // The text, cut to what the buffer holds.
    void SetText(const QString& t) { text = t.left(kMaxFooterChars); }
    // The lines the text is drawn as in the current box and font.
    QStringList Lines() const;

    uint32_t textcolor = 0xFF000000;
    QFont textfont;
    int fontid = 12;
    int charwidth = 8;
    int lineheight = 16;
    uint32_t bgcolor = 0xFFFFFFFF;
    int frame = 0, shadow = 0, roundcorners = 0;
    QString text;

private:
    QString IniPath() const;
};

}  // namespace scint
