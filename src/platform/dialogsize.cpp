/*
 * Turns a widget's size into an ini line and back, falling back to the designed size when the text
 * is unusable. Restoring reads the line, parses it against the screen and resizes the widget.
 * DialogSizeMemory notes widget, file and key at that moment, and its destructor writes the size
 * back under them.
 */
#include "platform/dialogsize.h"

#include "platform/ini.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace scint {

namespace {

const QString kSection = QStringLiteral("dialogsize");

// One "%f" conversion in the C locale, whatever locale the application runs under.
bool ScanFloat(const char** p, double* out) {
    // Made once and kept. Plain strtod follows the application's locale and, under a decimal
    // comma, would read "640,480" as one number.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    char* end = nullptr;
    const double v = strtod_l(*p, &end, c);
    if (end == *p) return false;
    *p = end;
    *out = v;
    return true;
}

}  // namespace

QSize ParseDialogSize(const QString& value, QSize designed, QSize screen) {
    const QByteArray bytes = value.toLatin1();
    const char* p = bytes.constData();
    double w = 0, h = 0;
    if (!ScanFloat(&p, &w) || *p != ',') return designed;
    ++p;
    if (!ScanFloat(&p, &h)) return designed;
    // strtod_l also accepts "nan" and "inf"; a NaN would pass both range tests below, as its
    // comparisons are false.
    if (!std::isfinite(w) || !std::isfinite(h)) return designed;
    // A size the user cannot have made: too small to use, or larger than the screen.
    if (w < kMinRestoredDialogSide || h < kMinRestoredDialogSide) return designed;
    if (screen.isValid() && !screen.isEmpty() && (w > screen.width() || h > screen.height())) return designed;
    return QSize(static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)));
}

QSize RestoreDialogSize(QWidget* w, const QString& iniPath, const QString& key, QSize designed) {
    const QString def = QString::asprintf("%d,%d", designed.width(), designed.height());
    const QString value = IniFile(iniPath).ReadString(kSection, key, def);
    QScreen* screen = w ? w->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QSize size = ParseDialogSize(value, designed, screen ? screen->size() : QSize());
    if (w) w->resize(size);
    return size;
}

bool SaveDialogSize(const QWidget* w, const QString& iniPath, const QString& key) {
    if (!w) return false;
    const QString value = QString::asprintf("%.0f,%.0f", double(w->width()), double(w->height()));
    return IniFile(iniPath).WriteString(kSection, key, value);
}

void DialogSizeMemory::Restore(QWidget* w, const QString& iniPath, const QString& key, QSize designed) {
    RestoreDialogSize(w, iniPath, key, designed);
    widget_ = w;
    iniPath_ = iniPath;
    key_ = key;
}

void DialogSizeMemory::RestoreAbove(QWidget* w, const QString& iniPath, const QString& key, QSize designed,
                                    QSize computed) {
    if (!w) return;
    // A null widget resizes nothing and has the size checked against the primary screen.
    const QSize kept = RestoreDialogSize(nullptr, iniPath, key, designed);
    // With 800x600 computed, a kept 900x700 is taken but 1000x600 is not.
    shownSize_ = kept.width() > computed.width() && kept.height() > computed.height() ? kept : computed;
    w->resize(shownSize_);
    widget_ = w;
    iniPath_ = iniPath;
    key_ = key;
    skipSize_ = designed;
}

DialogSizeMemory::~DialogSizeMemory() {
    // After Restore alone both sizes are still the invalid default (-1, -1), which no widget has,
    // so even an unchanged size is written.
    if (widget_ && widget_->size() != skipSize_ && widget_->size() != shownSize_) SaveDialogSize(widget_, iniPath_, key_);
}

}  // namespace scint
