/*
 * Numbers page objects, ties each to its page, and turns ini entries into Qt fonts and text
 * colours. A font lookup goes from id to name in [fontid] and from name to its description in
 * [fonts]; a gap on that path ends in the 12-pixel default font. ReplayedTextStyle checks the
 * colour and font values of a replay before the caller's variables change.
 */
#include "display/displayobject.h"

#include "display/displaymanager.h"
#include "platform/egacolors.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/numbers.h"

#include <QRegularExpression>
#include <atomic>

namespace scint {

namespace {
std::atomic<uint64_t> g_nextSerial{1};
}

// fetch_add returns the value before the increment, so the first object gets 1, and objects built
// on different threads still get different numbers.
DisplayObject::DisplayObject() : serial_(g_nextSerial.fetch_add(1)) {}

DisplayObject::~DisplayObject() = default;

void DisplayObject::SetManager(DisplayManager* manager) { manager_ = manager; }

DisplayManager* DisplayObject::Manager() const { return manager_.data(); }

QFont FontObject::DefaultFont() {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(12);
    return f;
}

QFont FontObject::GetTextFont(const QString& iniPath, const QString& name, int& id) const {
    QFont font = DefaultFont();
    if (iniPath.isEmpty()) return font;
    // Read once per start (fonts are asked for by every image and text object placed).
    const std::shared_ptr<const IniSnapshot> ini = IniSnapshot::Of(iniPath);
    QString fontname = name;
    if (fontname.isEmpty()) {
        // The cast keeps the low 16 bits of the id: 65537 looks up key "1".
        fontname = ini->ReadString(QStringLiteral("fontid"), QString::number(static_cast<short>(id)), QString());
        if (fontname.isEmpty()) return font;
    }
    const QString value = ini->ReadString(QStringLiteral("fonts"), fontname, QString()).left(200);
    if (value.isEmpty()) return font;
    // "%d,%d,%[^,],%d": font ID, size, family, style; a partial line sets what it has.
    const QStringList parts = value.split(QLatin1Char(','));
    bool ok = false;
    const int fid = parts.value(0).trimmed().toInt(&ok);
    if (!ok) return font;
    // The caller's id changes here even if the rest of the line is unusable: "7,14" sets id to 7
    // and still returns the default font.
    id = fid;
    if (parts.size() < 2) return font;
    const int size = parts.value(1).trimmed().toInt(&ok);
    if (!ok) return font;
    if (parts.size() < 3 || parts.value(2).isEmpty()) return font;
    font.setFamily(parts.value(2));
    // A size outside 1 to 999 keeps the default 12 pixels, while the family read above stays in
    // force.
    if (size > 0 && size < 1000) font.setPixelSize(size);
    if (parts.size() >= 4) {
        const int style = parts.value(3).trimmed().toInt(&ok);
        if (ok && style == 0) {
            font.setBold(false);
            font.setItalic(false);
        } else if (ok && style == 1) {
            font.setBold(true);
            font.setItalic(false);
        } else if (ok && style == 2) {
            font.setBold(false);
            font.setItalic(true);
        }
    }
    return font;
}

QString FontObject::GetTextFontName(const QString& iniPath, int id) const {
    if (iniPath.isEmpty()) return {};
    return IniSnapshot::Of(iniPath)->ReadString(QStringLiteral("fontid"), QString::number(static_cast<short>(id)), QString()).left(49);
}

ImageTextSettings ReadImageTextSettings(const QString& iniPath) {
    ImageTextSettings t;
    if (iniPath.isEmpty()) return t;
    const std::shared_ptr<const IniSnapshot> ini = IniSnapshot::Of(iniPath);
    const IniSnapshot& f = *ini;
    const QString sec = QStringLiteral("image");
    t.textfontid = f.ReadInteger(sec, QStringLiteral("defaultfontID"), 12);
    t.namefontid = f.ReadInteger(sec, QStringLiteral("namefontID"), 12);
    t.windowfontid = f.ReadInteger(sec, QStringLiteral("windowfontID"), 12);
    const int colorindex = f.ReadInteger(sec, QStringLiteral("defaulttextcolor"), 8);
    // The range check keeps an index from the ini from reading past the 16 entries used here.
    t.textcolor = (colorindex >= 0 && colorindex < 16) ? EGAColors[colorindex] : EGAColors[8];
    return t;
}

bool ReplayedTextStyle(PageProtocol* pr, const QString& line, uint32_t* color, int* fontid) {
    const QStringList parts = line.simplified().split(QLatin1Char(' '));
    const int index = CToInt(parts.value(0));
    const int fid = CToInt(parts.value(1));
    // Checked before the outputs are written, so a refused line leaves *color and *fontid as they
    // were.
    if (index < 0 || index > 15 || fid < 0 || fid > 32767) {
        ShowMessage(QStringLiteral("Protocol-error!! Replayed value out of range: text colour %1 font %2").arg(index).arg(fid));
        if (pr) pr->StopProtocol();
        return false;
    }
    *color = EGAColors[index];
    *fontid = fid;
    return true;
}

}  // namespace scint
