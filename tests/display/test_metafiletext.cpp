// Text of metafiles in the characters its font shows: a Windows metafile's text bytes and an
// enhanced metafile's ANSI records (EMR_EXTTEXTOUTA) are read by the selected font, its face
// first (a symbol font's bytes are its own pictures), then its charset's code page, and written
// into the SVG as UTF-8 escaped for XML. Shown on files laid out record by record
// (metafilerecords.h) and on files LibreOffice and gnuplot wrote (tests/data/metafiles).
#include "display/graphicimage.h"
#include "display/metafile/fonttext.h"
#include "display/metafile/recordwalk.h"
#include "display/metafile/metafilerender.h"
#include "display/metafilepicture.h"
#include "display/metafiledrawn.h"
#include "display/metafilerecords.h"
#include "platform/binio.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace scint {
namespace {

using test::EmfHeaderSpec;
using test::EmfRecords;
using test::WmfHeaderSpec;
using test::WmfRecords;

const QString kData = QStringLiteral(SCINT_SOURCE_DIR "/tests/data/metafiles/");

// Placed as the page places it; `why` takes the refusal, empty where it was placed.
QImage Load(const QString& path, QString* why) {
    MetafileFailure failure;
    QImage picture = test::LoadedMetafile(path, &failure);
    *why = failure.why;
    return picture;
}

QImage Drawn(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes, QString* why) {
    return Load(test::WrittenMetafile(dir, name, bytes), why);
}

bool Ink(QRgb p) { return qGray(p) < 160; }

// The rectangle of the picture's ink (empty: none).
QRect InkBox(const QImage& picture) {
    QRect box;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (Ink(picture.pixel(x, y))) box |= QRect(x, y, 1, 1);
    return box;
}

// Pixels far from the reference's colour, as a share of the picture.
double Differing(const QImage& a, const QImage& b) {
    int64_t differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))}) > 96)
                ++differing;
        }
    return double(differing) / (double(a.width()) * a.height());
}

// The characters of every text element of an SVG, one after another, as an XML reader reads
// them; *error what it could not read; *faces (when given) the faces the elements name.
QString SvgTexts(const std::string& svg, QString* error, QStringList* faces = nullptr) {
    QXmlStreamReader xml(QByteArray::fromStdString(svg));
    QString text;
    int depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("text") && faces)
            *faces << xml.attributes().value(QLatin1String("font-family")).toString();
        if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("text")) ++depth;
        if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("text")) --depth;
        if (token == QXmlStreamReader::Characters && depth > 0) text += xml.text();
    }
    *error = xml.hasError() ? xml.errorString() : QString();
    return text;
}

// ------------------------------------------------------------------ the files laid out here

enum class Record { kTextOut, kExtTextOut, kExtTextOutA, kExtTextOutW };

// A font of the given charset and face, 10 units high, selected: META_CREATEFONTINDIRECT into
// slot 3 (WmfStart takes 0..2), or EMR_EXTCREATEFONTINDIRECTW as handle 1.
void WmfFont(WmfRecords& r, int charset, const char* face) {
    ByteWriter f;
    f.i16(-10);
    for (int i = 0; i < 3; ++i) f.i16(0);  // width, escapement, orientation
    f.i16(400);
    for (int v : {0, 0, 0, charset, 0, 0, 0, 0}) f.u8(uint8_t(v));
    f.rawText(face, 32);
    r.Add(test::meta::kCreateFontIndirect, f.data());
    r.Add(test::meta::kSelectObject, {3});
}

void EmfFont(EmfRecords& r, int charset, const char* face) {
    ByteWriter f;
    f.u32(1);
    for (int v : {-40, 0, 0, 0, 400}) f.i32(v);
    for (int v : {0, 0, 0, charset, 0, 0, 0, 0}) f.u8(uint8_t(v));
    const QString name = QString::fromLatin1(face);
    for (int i = 0; i < 32; ++i) f.u16(i < name.size() ? name[i].unicode() : 0);
    r.Add(82, f.data());  // EMR_EXTCREATEFONTINDIRECTW
    r.Add(test::emr::kSelectObject, {1});
}

// META_EXTTEXTOUT without options, with a distance of `advance` units for each byte (what
// LibreOffice writes; libwmf draws each byte of it on its own).
void WmfExtText(WmfRecords& r, int x, int y, const QByteArray& text, int advance) {
    ByteWriter w;
    w.i16(int16_t(y));
    w.i16(int16_t(x));
    w.i16(int16_t(text.size()));
    w.u16(0);
    w.bytes(text);
    if (text.size() % 2) w.u8(0);
    for (qsizetype i = 0; i < text.size(); ++i) w.i16(int16_t(advance));
    r.Add(test::meta::kExtTextOut, w.data());
}

// EMR_EXTTEXTOUTA (8-bit text) or EMR_EXTTEXTOUTW (UTF-16) at (x, y) with a distance for each
// character: the bounds, GM_COMPATIBLE, no scales, the EMRTEXT with a rectangle, the string,
// the distances.
QByteArray EmfTextParams(int x, int y, const QByteArray& string, int chars, const std::vector<int32_t>& dx) {
    ByteWriter w;
    for (int v : {0, 0, 0, 0}) w.i32(v);
    w.u32(1);
    w.u32(0);
    w.u32(0);
    const int stringbytes = int(string.size() + 3) / 4 * 4;
    w.i32(x);
    w.i32(y);
    w.u32(uint32_t(chars));
    w.u32(76);  // the string, after the 76 bytes of the record before it
    w.u32(0);   // options
    for (int v : {0, 0, 0, 0}) w.i32(v);
    w.u32(dx.empty() ? 0u : uint32_t(76 + stringbytes));
    w.bytes(string);
    w.zeros(stringbytes - string.size());
    for (int32_t d : dx) w.i32(d);
    return w.data();
}

QByteArray Utf16(const QString& s) {
    ByteWriter w;
    for (QChar c : s) w.u16(c.unicode());
    return w.data();
}

struct TextCase {
    const char* what;
    Record record;
    int charset;
    const char* face;
    QByteArray bytes;  // EXTTEXTOUTW: the UTF-8 of its text
    QString shown;
};

bool Enhanced(const TextCase& c) { return c.record == Record::kExtTextOutA || c.record == Record::kExtTextOutW; }

QByteArray TextFile(const TextCase& c, bool wide = false) {
    if (Enhanced(c)) {
        EmfRecords r;
        EmfFont(r, c.charset, c.face);
        std::vector<int32_t> dx;
        if (wide) {
            for (int i = 0; i < c.shown.size(); ++i) dx.push_back(22);
            r.Add(84, EmfTextParams(10, 100, Utf16(c.shown), int(c.shown.size()), dx));
        } else if (c.record == Record::kExtTextOutW) {
            const QString text = QString::fromUtf8(c.bytes);
            r.Add(84, EmfTextParams(10, 100, Utf16(text), int(text.size()), dx));
        } else {
            r.Add(83, EmfTextParams(10, 100, c.bytes, int(c.bytes.size()), dx));
        }
        return r.File();
    }
    WmfHeaderSpec s;
    WmfRecords r;
    test::WmfStart(r, s, qRgb(255, 255, 255));
    WmfFont(r, c.charset, c.face);
    r.Add(test::meta::kSetTextAlign, {24});  // TA_BASELINE
    if (c.record == Record::kTextOut)
        test::WmfText(r, 2, 30, c.bytes);
    else
        WmfExtText(r, 2, 30, c.bytes, 5);
    return r.File(s);
}

std::string Converted(const QByteArray& bytes, bool emf) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    std::string svg;
    if (emf) {
        EXPECT_TRUE(metafile::EmfToSvg(data, size_t(bytes.size()), &svg));
        return svg;
    }
    MetafileHeader h;
    QString why;
    EXPECT_TRUE(ReadMetafileHeader(bytes, kPictureWMF, &h, &why)) << why.toStdString();
    EXPECT_TRUE(metafile::WmfToSvg(data, size_t(bytes.size()), metafile::WmfFrameFor(h.frame, h.size), &svg));
    return svg;
}

const QByteArray kPatient("J\xfcrgen M\xfcller 37 \xb0""C, T\xbd");
const QString kPatientShown = QStringLiteral("Jürgen Müller 37 °C, T½");
const QByteArray kCzech("P\xf8\xedli\x9a \x9elu\x9dou\xe8k\xfd k\xf9\xf2");  // Windows-1250
const QString kCzechShown = QStringLiteral("Příliš žluťoučký kůň");

const TextCase kCases[] = {
    {"TEXTOUT, ANSI_CHARSET", Record::kTextOut, 0, "Arial", kPatient, kPatientShown},
    {"TEXTOUT, DEFAULT_CHARSET", Record::kTextOut, 1, "Arial", kPatient, kPatientShown},
    {"EXTTEXTOUT, ANSI_CHARSET", Record::kExtTextOut, 0, "Arial", kPatient, kPatientShown},
    {"EXTTEXTOUT, DEFAULT_CHARSET", Record::kExtTextOut, 1, "Arial", kPatient, kPatientShown},
    {"EXTTEXTOUTA, ANSI_CHARSET", Record::kExtTextOutA, 0, "Arial", kPatient, kPatientShown},
    {"EXTTEXTOUTA, DEFAULT_CHARSET", Record::kExtTextOutA, 1, "Arial", kPatient, kPatientShown},
    {"TEXTOUT, EASTEUROPE_CHARSET", Record::kTextOut, 238, "Arial", kCzech, kCzechShown},
    {"EXTTEXTOUT, EASTEUROPE_CHARSET", Record::kExtTextOut, 238, "Arial", kCzech, kCzechShown},
    {"EXTTEXTOUTA, EASTEUROPE_CHARSET", Record::kExtTextOutA, 238, "Arial", kCzech, kCzechShown},
    {"TEXTOUT, RUSSIAN_CHARSET", Record::kTextOut, 204, "Arial", "\xcf\xe0\xf6\xe8\xe5\xed\xf2", QStringLiteral("Пациент")},
    {"TEXTOUT, OEM_CHARSET", Record::kTextOut, 255, "Terminal", "M\x81ller", QStringLiteral("Müller")},
    // Plain ASCII that XML, or a printf format, would take for its own.
    {"TEXTOUT of R&D", Record::kTextOut, 0, "Arial", "R&D, GFR <60 > 30", QStringLiteral("R&D, GFR <60 > 30")},
    {"EXTTEXTOUT of R&D", Record::kExtTextOut, 0, "Arial", "R&D, GFR <60", QStringLiteral("R&D, GFR <60")},
    {"EXTTEXTOUTA of R&D", Record::kExtTextOutA, 0, "Arial", "R&D, GFR <60", QStringLiteral("R&D, GFR <60")},
    {"TEXTOUT of percent signs", Record::kTextOut, 0, "Arial", "Uptake 45%, 5%s%n%%", QStringLiteral("Uptake 45%, 5%s%n%%")},
    // A double-byte code page, a character of two bytes, each with its distance (libwmf draws
    // the bytes one at a time).
    {"EXTTEXTOUT, GB2312_CHARSET", Record::kExtTextOut, 134, "SimSun", "\xc4\xfa\xba\xc3 GFR", QStringLiteral("您好 GFR")},
    {"EXTTEXTOUTA, GB2312_CHARSET", Record::kExtTextOutA, 134, "SimSun", "\xc4\xfa\xba\xc3 GFR", QStringLiteral("您好 GFR")},
    // The font decides before the charset: the Symbol font's Greek and signs, whatever the
    // charset, and LibreOffice's "starbats" bullet, written with the Big5 charset (a lead
    // byte and its trail byte: one character), a replacement character, never a Chinese one.
    {"EXTTEXTOUTA, Symbol, degrees", Record::kExtTextOutA, 2, "Symbol", "5 m \xb1 1\xb0 Sv", QStringLiteral("5 μ ± 1° Σϖ")},
    {"EXTTEXTOUTA, Symbol", Record::kExtTextOutA, 2, "Symbol", "a\xb3""b", QStringLiteral("α≥β")},
    {"EXTTEXTOUT, starbats", Record::kExtTextOut, 136, "starbats", "\x84\x46\x84\x45", QStringLiteral("•\uFFFD")},
    {"EXTTEXTOUTA, starbats", Record::kExtTextOutA, 136, "starbats", "\x84\x46", QStringLiteral("•")},
    {"TEXTOUT, Wingdings", Record::kTextOut, 2, "Wingdings", "\x9f \x6c", QStringLiteral("\uFFFD \uFFFD")},
    // libwmf gave up on a file with a symbol font after a font of the same outlines (Arial's,
    // selected first here): "Symbol", and "Wingdings" and "OpenSymbol", which it reads as
    // "Symbol", whatever the charset.
    {"TEXTOUT, Symbol, ANSI_CHARSET", Record::kTextOut, 0, "Symbol", "a\xb3""b", QStringLiteral("α≥β")},
    {"EXTTEXTOUT, Symbol", Record::kExtTextOut, 2, "Symbol", "5 m \xb1 1\xb0 Sv", QStringLiteral("5 μ ± 1° Σϖ")},
    {"EXTTEXTOUT, Wingdings", Record::kExtTextOut, 2, "Wingdings", "\x9f \x6c", QStringLiteral("\uFFFD \uFFFD")},
    {"EXTTEXTOUT, OpenSymbol, HANGUL_CHARSET", Record::kExtTextOut, 129, "OpenSymbol", "GFR 92", QStringLiteral("GFR 92")},
    // LibreOffice writes the Symbol font's characters that it keeps in the private use area
    // (U+F061 "α", U+F0B3 "≥") with the Big5 charset, as code page 950's user-defined
    // characters of that area: each pair is the font's byte 0x61, 0xB3, ...
    {"EXTTEXTOUT, Symbol, Big5 pairs", Record::kExtTextOut, 136, "Symbol", "\x83\xd1\x84\x64\x83\xd2\x84\x62\x84\x61",
     QStringLiteral("α≥β±°")},
    {"EXTTEXTOUTA, Symbol, Big5 pairs", Record::kExtTextOutA, 136, "Symbol", "\x83\xd1\x84\x64 5", QStringLiteral("α≥ 5")},
    // UTF-16 text in a symbol font: Windows hands the font U+0020..U+00FF and U+F020..U+F0FF
    // as its bytes (LibreOffice's EMF of Symbol text holds both); other characters stand.
    {"EXTTEXTOUTW, Symbol", Record::kExtTextOutW, 2, "Symbol", "a b \uF061\uF0B3 5\u00B0", QStringLiteral("α β α≥ 5°")},
    {"EXTTEXTOUTW, Wingdings", Record::kExtTextOutW, 2, "Wingdings", "\uF09F l", QStringLiteral("\uFFFD \uFFFD")},
    // "starbats" 0x95 is LibreOffice's built-in list bullet, which it draws as "•"; its other
    // pictures ("T", 0x54, a cross) are no character.
    {"EXTTEXTOUTW, starbats", Record::kExtTextOutW, 2, "starbats", "\uF095 T", QStringLiteral("• \uFFFD")},
    {"EXTTEXTOUTW, OpenSymbol", Record::kExtTextOutW, 0, "OpenSymbol", "\u25CF \u00B7 a", QStringLiteral("● · a")},
    // "]]>" ends the CDATA section libemf2svg writes text into: the text is drawn as written.
    {"EXTTEXTOUTW of ]]>", Record::kExtTextOutW, 0, "Arial", "a]]>b ]]]>>", QStringLiteral("a]]>b ]]]>>")},
    {"EXTTEXTOUTA of ]]>", Record::kExtTextOutA, 0, "Arial", "a]]>b ]]]>>", QStringLiteral("a]]>b ]]]>>")},
    // U+FFFE and U+FFFF are no characters XML allows: the drawing's other text stays.
    {"EXTTEXTOUTW of U+FFFF", Record::kExtTextOutW, 0, "Arial", "a\uFFFFb", QStringLiteral("a b")},
    // U+E000, the first character of the private use area, is what Shift-JIS's first
    // user-defined character (0xF040, a department's own for a rare name) is read as; no font
    // has it: the text is drawn, that character as a replacement character.
    {"EXTTEXTOUTA, SHIFTJIS_CHARSET, a user-defined character", Record::kExtTextOutA, 128, "MS Gothic",
     "\x8e\x52\x93\x63\xf0\x40\x91\xbe\x98\x59", QStringLiteral("山田\uFFFD太郎")},
    {"EXTTEXTOUTW of U+E000", Record::kExtTextOutW, 0, "Arial", "\uE000region-0", QStringLiteral("\uFFFDregion-0")},
};

// The faces a file names for its symbol fonts, and those libwmf names them by: where fontconfig
// finds one of them in a symbol encoding (the URW fonts ghostscript brings), Qt draws none of
// the characters their text is read as.
bool SymbolFace(const QString& face) {
    for (const char* symbol : {"Symbol", "Wingdings", "starbats", "ZapfDingbats"})
        if (face.compare(QLatin1String(symbol), Qt::CaseInsensitive) == 0) return true;
    return false;
}

TEST(MetafileText, EachTextIsWrittenAsTheCharactersItsFontShowsAndDrawn) {
    QTemporaryDir dir;
    for (const TextCase& c : kCases) {
        const bool emf = Enhanced(c);
        const QByteArray bytes = TextFile(c);
        QString error;
        QStringList faces;
        // A word joiner, which draws nothing, keeps "]]>" apart (see the test after this one).
        const QString text = SvgTexts(Converted(bytes, emf), &error, &faces).remove(QChar(0x2060));
        EXPECT_TRUE(error.isEmpty()) << c.what << ": " << error.toStdString();
        EXPECT_EQ(text, c.shown) << c.what << ": " << text.toStdString();
        // Drawn in a face that has those characters, whatever fonts the machine holds.
        for (const QString& face : faces) EXPECT_FALSE(SymbolFace(face)) << c.what << ": in " << face.toStdString();
        // Placed through the helper, the text's ink on the picture.
        QString why;
        const QImage picture = Drawn(dir, QStringLiteral("text.") + (emf ? "emf" : "wmf"), bytes, &why);
        if (picture.isNull()) {
            ADD_FAILURE() << c.what << ": " << why.toStdString();
            continue;  // the other cases still tell what they show
        }
        EXPECT_FALSE(InkBox(picture).isEmpty()) << c.what << ": nothing drawn";
        if (emf) {
            // Drawn as its twin of the same characters in UTF-16 (EMR_EXTTEXTOUTW) is.
            const QImage twin = Drawn(dir, QStringLiteral("twin.emf"), TextFile(c, true), &why);
            EXPECT_FALSE(twin.isNull()) << c.what << ": " << why.toStdString();
            EXPECT_EQ(picture, twin) << c.what;
        }
    }
}

TEST(MetafileText, TheWordJoinerThatKeepsACdataEndApartTakesNoRoomAndDrawsNothing) {
    // In the record: a unit of its own before the ">", with no distance, the others' kept.
    EmfRecords r;
    EmfFont(r, 0, "Arial");
    r.Add(84, EmfTextParams(10, 100, Utf16(QStringLiteral("a]]>b")), 5, {10, 11, 12, 13, 14}));
    const QByteArray file = r.File();
    std::vector<unsigned char> out;
    ASSERT_TRUE(metafile::EmfWithWideText(reinterpret_cast<const unsigned char*>(file.constData()), size_t(file.size()), &out));
    using metafile::Le16, metafile::Le32;
    const unsigned char* w = out.data();
    size_t at = 0;
    for (int i = 0; i < 3; ++i) at += Le32(w + at + 4);
    ASSERT_EQ(Le32(w + at), 84u);
    const uint32_t chars = Le32(w + at + 44), offstring = Le32(w + at + 48), offdx = Le32(w + at + 72);
    ASSERT_EQ(chars, 6u);
    const char16_t units[] = {u'a', u']', u']', 0x2060, u'>', u'b'};
    const uint32_t distances[] = {10, 11, 12, 0, 13, 14};
    for (uint32_t i = 0; i < chars; ++i) {
        EXPECT_EQ(Le16(w + at + offstring + 2 * i), units[i]) << i;
        EXPECT_EQ(Le32(w + at + offdx + 4 * i), distances[i]) << i;
    }
    // Drawn, it changes nothing: "ab" with one between them is drawn as "ab" is.
    QTemporaryDir dir;
    const auto picture = [&](const QString& text) {
        EmfRecords e;
        EmfFont(e, 0, "Arial");
        e.Add(84, EmfTextParams(10, 100, Utf16(text), int(text.size()), {}));
        QString why;
        const QImage p = Drawn(dir, QStringLiteral("joiner.emf"), e.File(), &why);
        EXPECT_FALSE(p.isNull()) << why.toStdString();
        return p;
    };
    const QImage plain = picture(QStringLiteral("a]]b")), joined = picture(QStringLiteral("a]]\u2060b"));
    EXPECT_FALSE(InkBox(plain).isEmpty());
    EXPECT_EQ(plain, joined);
}

TEST(MetafileText, AnAnsiRecordKeepsTheDistancesOfTheBytesEachCharacterWasReadFrom) {
    // "您好" in GB2312 with a distance for each byte (the trail bytes' 0, as GDI writes them),
    // then an ASCII "x", then a lead byte without its trail byte, which draws nothing.
    EmfRecords r;
    EmfFont(r, 134, "SimSun");
    r.Add(83, EmfTextParams(10, 100, "\xc4\xfa\xba\xc3x\xc4", 6, {40, 0, 38, 0, 20, 40}));
    const QByteArray file = r.File();
    std::vector<unsigned char> out;
    ASSERT_TRUE(metafile::EmfWithWideText(reinterpret_cast<const unsigned char*>(file.constData()), size_t(file.size()), &out));
    using metafile::Le16, metafile::Le32;
    const unsigned char* w = out.data();
    // The header record, the font, its selection, then the text.
    size_t at = 0;
    for (int i = 0; i < 3; ++i) at += Le32(w + at + 4);
    ASSERT_EQ(Le32(w + at), 84u);  // EMR_EXTTEXTOUTW
    const uint32_t chars = Le32(w + at + 44), offstring = Le32(w + at + 48), offdx = Le32(w + at + 72);
    ASSERT_EQ(chars, 3u);
    QString text;
    for (uint32_t i = 0; i < chars; ++i) text += QChar(char16_t(Le16(w + at + offstring + 2 * i)));
    EXPECT_EQ(text, QStringLiteral("您好x"));
    ASSERT_NE(offdx, 0u);
    EXPECT_EQ(Le32(w + at + offdx), 40u);
    EXPECT_EQ(Le32(w + at + offdx + 4), 38u);
    EXPECT_EQ(Le32(w + at + offdx + 8), 20u);
    EXPECT_EQ(Le32(w + at + 4), offdx + 12);  // the record ends with its distances
    // The header counts what was written.
    EXPECT_EQ(Le32(w + 48), uint32_t(out.size()));
    // A file without ANSI text is handed over as it is.
    EmfRecords plain;
    plain.Add(84, EmfTextParams(10, 100, Utf16(QStringLiteral("Müller")), 6, {}));
    const QByteArray p = plain.File();
    EXPECT_FALSE(metafile::EmfWithWideText(reinterpret_cast<const unsigned char*>(p.constData()), size_t(p.size()), &out));
}

TEST(MetafileText, TheSymbolFontsCharactersAreThoseOfItsPublishedTable) {
    // Perl's Encode reads the Symbol font's bytes by its own table (Encode::Symbol, "symbol");
    // ours departs from it only where Adobe's glyph list names another character, or where
    // that table has only a private-use character, which no font draws.
    const QString perl = QStandardPaths::findExecutable(QStringLiteral("perl"));
    ASSERT_FALSE(perl.isEmpty()) << "perl, the reference, is not installed (scripts/install-deps)";
    QProcess p;
    p.start(perl, {QStringLiteral("-MEncode"), QStringLiteral("-e"),
                   QStringLiteral("for $b (0x20..0x7E, 0xA0..0xFE) { printf(\"%d %d\\n\", $b, "
                                  "ord(Encode::decode('symbol', chr($b), Encode::FB_DEFAULT))) }")});
    ASSERT_TRUE(p.waitForFinished(-1));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QStringList lines = QString::fromLatin1(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 190);
    metafile::FontText reader;
    int checked = 0;
    for (const QString& line : lines) {
        const int byte = line.section(' ', 0, 0).toInt(), expected = line.section(' ', 1, 1).toInt();
        const std::string one(1, char(byte));
        const std::vector<metafile::FontChar> chars = reader.Read(one, 2, "Symbol");
        ASSERT_EQ(chars.size(), 1u);
        const auto c = int(chars[0].c);
        const bool privateuse = expected >= 0xE000 && expected <= 0xF8FF;
        const std::map<int, int> adobe = {{0x27, 0x220B}, {0xA0, 0x20AC}, {0xE0, 0x25CA}};
        if (adobe.count(byte)) {
            EXPECT_EQ(c, adobe.at(byte)) << std::hex << byte;
        } else if (privateuse) {
            // The sans-serif registered, copyright and trademark signs are those signs.
            const std::map<int, int> signs = {{0xE2, 0xAE}, {0xE3, 0xA9}, {0xE4, 0x2122}};
            EXPECT_EQ(c, signs.count(byte) ? signs.at(byte) : 0xFFFD) << std::hex << byte;
        } else {
            EXPECT_EQ(c, expected) << std::hex << byte;
            ++checked;
        }
    }
    EXPECT_GE(checked, 150);
}

// ------------------------------------------------------------------ files other programs wrote

TEST(MetafileText, FilesWithAccentedTextAreDrawnAsTheirProgramsDrawThem) {
    // LibreOffice Draw 7.4.7 wrote the WMF and EMF of accents.fodg and drew its PNG; gnuplot
    // 5.4.4 wrote the EMF of accents.gp (its text as EMR_EXTTEXTOUTA in an Arial of
    // DEFAULT_CHARSET). LibreOffice wrote symbol.fodg's text in the Symbol font as its bytes
    // (WMF) or its letters (EMF), and its characters of the private use area as Big5 pairs
    // (WMF) or as they are (EMF); and the Impress slide of bullets.fodp with fonts "OpenSymbol",
    // of the Hangul charset too, beside "DejaVu Sans", which libwmf could not play.
    struct Real {
        const char* file;
        const char* reference;  // the program's rendering, or none
        QStringList lines;      // text the drawing holds
    };
    const QStringList accents = {QStringLiteral("Patient: Jürgen Müller, 37 °C / Dose 5 µSv,"),
                                 QStringLiteral("T½ 9.5 min, Ångström, R&D, GFR <60 ml/min/1.73 m²")};
    const QStringList symbols = {QStringLiteral("Jürgen Müller, 37 °C, T½ 9.5 min"), QStringLiteral("α β γ μ π Σ Ω Δ"),
                                 QStringLiteral("α≥β±°")};
    const QStringList bullets = {QStringLiteral("Renogram: split function 48 %"), QStringLiteral("Tmax 3.5 min, T½ 9.5 min"),
                                 QStringLiteral("GFR 92 ml/min/1.73 m²")};
    const Real files[] = {
        {"libreoffice-7.4.7-accents.wmf", "libreoffice-7.4.7-accents.png", accents},
        {"libreoffice-7.4.7-accents.emf", "libreoffice-7.4.7-accents.png", accents},
        {"libreoffice-7.4.7-symbol.wmf", "libreoffice-7.4.7-symbol.png", symbols},
        {"libreoffice-7.4.7-symbol.emf", "libreoffice-7.4.7-symbol.png", symbols},
        {"libreoffice-7.4.7-bullets.wmf", "libreoffice-7.4.7-bullets.png", bullets},
        {"libreoffice-7.4.7-bullets.emf", "libreoffice-7.4.7-bullets.png", bullets},
        {"gnuplot-5.4-accents.emf", nullptr,
         {QStringLiteral("Patient: Jürgen Müller, 37 °C / Dose 5 µSv"), QStringLiteral("T½ 9.5 min"),
          QStringLiteral("GFR ml/min/1.73 m²"), QStringLiteral("Ångström, R")}},
    };
    for (const Real& f : files) {
        QFile in(kData + QLatin1String(f.file));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << f.file;
        const QByteArray bytes = in.readAll();
        QString error;
        const QString text = SvgTexts(Converted(bytes, QByteArray(f.file).endsWith("emf")), &error);
        EXPECT_TRUE(error.isEmpty()) << f.file << ": " << error.toStdString();
        for (const QString& line : f.lines) EXPECT_TRUE(text.contains(line)) << f.file << ": " << text.toStdString();
        QString why;
        const QImage picture = Load(kData + QLatin1String(f.file), &why);
        if (picture.isNull()) {
            ADD_FAILURE() << f.file << ": " << why.toStdString();
            continue;
        }
        if (!f.reference) continue;
        QImage reference(kData + QLatin1String(f.reference));
        ASSERT_FALSE(reference.isNull()) << f.reference;
        reference = reference.convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(picture.size(), reference.size()) << f.file;
        // Only the edges of glyphs drawn from other outlines differ.
        EXPECT_LT(Differing(picture, reference), 0.05) << f.file;
        // The text's ink where the program draws it, within a few pixels.
        const QRect ink = InkBox(picture), expected = InkBox(reference);
        EXPECT_NEAR(ink.left(), expected.left(), 4) << f.file;
        EXPECT_NEAR(ink.right(), expected.right(), 8) << f.file;
        EXPECT_NEAR(ink.top(), expected.top(), 4) << f.file;
        EXPECT_NEAR(ink.bottom(), expected.bottom(), 4) << f.file;
    }
}

TEST(MetafileText, LibreOfficesBuiltInListBulletIsDrawnAsTheBulletItDraws) {
    // A text box's list without a list style of its own: LibreOffice 7.4.7 writes its bullets in
    // "starbats" (byte 0x95: U+F095 in the EMF, the Big5 pair 0x84 0x46 in the WMF) and draws
    // them as small bullets. Each is drawn as "•", where LibreOffice draws it, as large.
    const QImage reference = QImage(kData + QLatin1String("libreoffice-7.4.7-defaultbullets.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(reference.isNull());
    // The bullets stand left of the text, which starts some 6 % into the picture.
    const QRect column(0, 0, reference.width() / 20, reference.height());
    for (const char* file : {"libreoffice-7.4.7-defaultbullets.emf", "libreoffice-7.4.7-defaultbullets.wmf"}) {
        QFile in(kData + QLatin1String(file));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << file;
        QString error;
        const QString text = SvgTexts(Converted(in.readAll(), QByteArray(file).endsWith("emf")), &error);
        EXPECT_TRUE(error.isEmpty()) << file << ": " << error.toStdString();
        EXPECT_EQ(text.count(QChar(0x2022)), 3) << file << ": " << text.toStdString();
        EXPECT_FALSE(text.contains(QChar(0xFFFD))) << file << ": " << text.toStdString();
        QString why;
        const QImage picture = Load(kData + QLatin1String(file), &why);
        ASSERT_FALSE(picture.isNull()) << file << ": " << why.toStdString();
        ASSERT_EQ(picture.size(), reference.size()) << file;
        const QRect drawn = InkBox(picture.copy(column)), expected = InkBox(reference.copy(column));
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_NEAR(drawn.left(), expected.left(), 2) << file;
        EXPECT_NEAR(drawn.right(), expected.right(), 2) << file;
        EXPECT_NEAR(drawn.top(), expected.top(), 2) << file;
        EXPECT_NEAR(drawn.bottom(), expected.bottom(), 2) << file;
    }
}

}  // namespace
}  // namespace scint
