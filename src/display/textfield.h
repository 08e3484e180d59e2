#pragma once
// A rectangle of free text on the report page: a background colour, optional frame lines on
// each side and lines of 8-bit text in one font and colour. A line may name a scratchpad
// register ("#020"); the register's current text is drawn in its place.
#include "display/displayobject.h"

#include <QByteArray>
#include <QFont>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QPainter;

namespace scint {

class ByteReader;
class ByteWriter;
class DisplayManager;

// Attribute flags of a text field.
enum TextFieldFlag : int {
    kFrameLeft = 0,
    kFrameRight = 1,
    kFrameTop = 2,
    kFrameBottom = 3,
    kFrameRight2 = 4,
    kFrameBottom2 = 5,
    kUpperLeftCorner = 6,
    kLowerLeftCorner = 7,
    kUpperRightCorner = 8,
    kLowerRightCorner = 9,
    kRoundedCorners = 10,
};

// The longest expansion of one text-field line.
inline constexpr int kMaxTextFieldOutput = 399;

// Expands the register references of a text-field line (8-bit text): '#' and three characters
// naming register n (leading blanks and a sign allowed) become the register's text, and '#',
// the three characters and the one after them are consumed; ESC '#' and the same take one
// character more. Registers outside 1..200 give an empty text; an ESC not followed by '#' is
// copied. A reference cut short by the end of the line ends the walk there. The result is
// cut to kMaxTextFieldOutput characters. `reg` gives register n (1..200).
QByteArray ExpandTextFieldLine(const QByteArray& line, const std::function<QByteArray(int)>& reg);

// The EGAColors index of a colour; `other` when the colour is none of the 16.
int EGAColorIndex(uint32_t color, int other);

class TextField : public DisplayObject, public FontObject {
public:
    // A new field at page position (x, y) of w x h pixels. While a protocol replays, its lines
    // are read from the protocol (a count, then that many lines).
    TextField(DisplayManager* page, int x, int y, int w, int h);
    // A field rebuilt from its report record (w, h from the object head). Lines of reports
    // written before version 400 are converted from the OEM to the ANSI code page. A line
    // longer than its buffer is kept as far as it fits (a field narrower than one character
    // keeps none); one longer than what remains stops the load: a message, *error, null.
    static std::unique_ptr<TextField> FromReport(DisplayManager* page, ByteReader& r, int w, int h, int fileVer,
                                                 QString* error = nullptr);
    ~TextField() override;

    // ---- DisplayObject
    void Show() override;
    void Paint(QPainter& canvas) override;
    void Print(QPainter& canvas, int mode) override;
    void SetPosition(int x, int y) override { xpos = x; ypos = y; }
    void SetSize(int w, int h) override;
    void Save(ByteWriter& out, int docrev) override;
    int GetID() const override { return kClassTextField; }
    int PlacementType() const override { return kDisplayTextField; }
    // Colours, font, frame attributes and the lines as typed (register references unexpanded).
    QString DumpText() const override;
    // A line holds a register reference ('#').
    bool ShowsRegisters() const override;
    static int GetDisplayPosition(std::unique_ptr<TextField>& self);

    void ShowObject(QPainter& canvas, int mode);
    void WriteText(QPainter& canvas, int x, int y, int line);
    // Records the field's layout and lines while recording; reads the lines while replaying.
    void Update();
    void SetTextFont(const QString& name);
    void SetTextFontID(int id);
    void SetFontHandle(int id, const QFont& font);

    // ---- lines (8-bit text; the in-place editor sets them through SetLine)
    int BufferCount() const { return nbuffers; }
    int BufferSize() const { return (width - 8) / 2 + 1; }  // bytes, terminator included
    QByteArray LineBytes(int i) const;
    QString Line(int i) const;
    // Sets line i (cut to its buffer); false when i has no buffer.
    bool SetLine(int i, const QString& text);
    bool SetLineBytes(int i, const QByteArray& bytes);
    // The text line i shows, registers expanded.
    QString ExpandedLine(int i) const;

    int nlines = 0;
    int nbuffers = 0;
    int linespacing = 16;
    uint32_t textcolor = 0xFF000000;
    QFont textfont;
    int fontid = 12;
    uint32_t bgcolor = 0xFFFFFFFF;
    int charspacing = 0;
    std::array<int, 16> attributes{};
    // The record does not carry the frame-line colour: a new field and a loaded one draw
    // their frame lines black until the line-colour command sets another.
    uint32_t linecolor = 0xFF000000;

private:
    explicit TextField(DisplayManager* page);
    QString IniPath() const;
    void ReadIniSettings();
    void MakeBuffers();
    QByteArray Register(int n) const;

    std::vector<QByteArray> lines_;  // each at most BufferSize() - 1 bytes
};

}  // namespace scint
