/*
 * Keeps one 768-byte colour map in memory and moves it to and from the palette table, and out to a
 * file descriptor. The constructor opens rows_; lookups find a row there by name, and each change
 * goes back through Apply as a single RowChange. CreatePalette stores whatever map_ holds at that
 * moment, so the content has to be set first.
 */
#include "store/palette.h"

#include "platform/ini.h"
#include "store/config.h"
#include "store/dates.h"
#include "store/statements.h"

#include <QDateTime>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace scint {

Palette::Palette(Backend& backend) : DateFormat(settings().dateformat), rows_(backend, kPaletteProvider) {
    rows_.Open();
}

int Palette::GetNbrPalettes() {
    return rows_.Count();
}

int Palette::GetPaletteList(QStringList* items, QStringList* names, int) {
    const QList<QVariantList>& rows = rows_.Rows();
    for (const QVariantList& r : rows) {
        const QString name = r.isEmpty() ? QString() : RightTrimmedText(r[0]);
        const QDate date = r.size() > 1 ? r[1].toDate() : QDate();
        // Each row overwrites dateText_, so after a listing DateText() gives the last row's date,
        // or nothing when that row has none.
        dateText_ = date.isValid() ? WriteDate(DateFormat, date.year(), date.month(), date.day()) : QString();
        if (names) names->append(name);
        if (items) items->append(name + u'\t' + dateText_);
    }
    return rows.size();
}

int Palette::GetPalette(const QString& name) {
    const int row = rows_.Find(name, 0);
    if (row < 0) return -1;
    // Columns are read by position: 0 is the name, 1 the date, 3 the map. A change in the
    // provider's column order must be followed here.
    name_ = RightTrimmedText(rows_.Value(row, 0));
    SetContent(rows_.Value(row, 3).toByteArray());
    return 0;
}

int Palette::GetDefaultPalette(const QString& iniFile) {
    const QString name = IniFile(iniFile).ReadString(QStringLiteral("palette"), QStringLiteral("default"),
                                                     QStringLiteral("Grayscale")).left(200);
    return GetPalette(name);
}

int Palette::GetDefaultPalette() {
    return GetDefaultPalette(settings().PrivateIniFilename);
}

void Palette::GetPaletteContent(unsigned char* out) const {
    // The plain pointer carries no size: the caller's buffer must hold kSize bytes.
    std::memcpy(out, map_.data(), kSize);
}

void Palette::SetPaletteContent(const unsigned char* in) {
    std::memcpy(map_.data(), in, kSize);
}

QByteArray Palette::Content() const {
    return QByteArray(reinterpret_cast<const char*>(map_.data()), kSize);
}

void Palette::SetContent(const QByteArray& map) {
    // The smaller size wins, so a long array cannot overrun map_; a 300-byte one replaces bytes 0
    // to 299 only.
    std::memcpy(map_.data(), map.constData(), qMin<qsizetype>(map.size(), kSize));
}

int Palette::CreatePalette(const QString& name, int replace) {
    const QDateTime today(QDate::currentDate(), QTime(0, 0));
    const int row = rows_.Find(name, 0);
    RowChange c;
    if (row >= 0) {
        if (replace == 0) return -2;
        c.kind = RowChange::Update;
        // The key is the stored name, not the argument: the lookup ignores trailing blanks, which
        // the stored value may have.
        c.key = {{col::PaletteName, rows_.Value(row, 0)}};
        c.values = {{col::PaletteDate, today}, {col::PaletteMap, Content()}};
    } else {
        c.kind = RowChange::Insert;
        c.values = {{col::PaletteName, name}, {col::PaletteDate, today}, {col::PaletteFile, QString()},
                    {col::PaletteMap, Content()}};
    }
    name_ = name;
    return rows_.Apply({c}) ? 0 : -1;
}

void Palette::DeletePalette(const QString& name) {
    const int row = rows_.Find(name, 0);
    if (row < 0) return;
    RowChange c;
    c.kind = RowChange::Delete;
    c.key = {{col::PaletteName, rows_.Value(row, 0)}};
    rows_.Apply({c});
}

bool Palette::Save(int fd) const {
    qsizetype done = 0;
    while (done < kSize) {
        // write may take only part of the block, so the loop goes on from done; a call interrupted
        // by a signal is repeated.
        const ssize_t n = ::write(fd, map_.data() + done, kSize - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

void Palette::GetPalette(int fd) {
    // The bytes are dropped and map_ stays as it is; what counts is that the descriptor moves on.
    unsigned char skip[kSize];
    qsizetype done = 0;
    while (done < kSize) {
        const ssize_t n = ::read(fd, skip + done, kSize - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += n;
    }
}

}  // namespace scint
