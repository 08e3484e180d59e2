#pragma once
// Colour maps stored by name in the palette table: list, load, store, delete, and the legacy
// colour-map block of old report files.
#include "store/backend.h"
#include "store/providerrows.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>

namespace scint {

class Palette {
public:
    static constexpr int kSize = 768;  // 256 entries of red, green, blue

    // The table is read when the object is made. The date format comes from settings().
    explicit Palette(Backend& backend);

    // Reads the table again (after another object changed it).
    bool Open() { return rows_.Open(); }

    int GetNbrPalettes();
    // items: "name\tdate" per row, names: the names; returns the count.
    int GetPaletteList(QStringList* items, QStringList* names, int = 0);
    // Loads the named map (stored names compared right-trimmed, case-sensitively): 0, or -1
    // when there is none (the current map stays).
    int GetPalette(const QString& name);
    // Loads the map named by ini [palette] "default" (default "Grayscale").
    int GetDefaultPalette(const QString& iniFile);
    int GetDefaultPalette();
    void GetPaletteContent(unsigned char* out) const;
    void SetPaletteContent(const unsigned char* in);
    QByteArray Content() const;
    void SetContent(const QByteArray& map);  // the first 768 bytes; fewer leave the rest
    // Stores the current map under name: 0; -2 when it exists and replace is 0 (nothing
    // changes); -1 when the store refused it.
    int CreatePalette(const QString& name, int replace);
    // Deletes the named map if there is one.
    void DeletePalette(const QString& name);
    // Writes the current map at the descriptor's position; false when not all was written.
    bool Save(int fd) const;
    // Reads past a legacy colour-map block (768 bytes) at the descriptor's position.
    void GetPalette(int fd);

    const QString& Name() const { return name_; }
    const QString& DateText() const { return dateText_; }
    int DateFormat = 1;

private:
    ProviderRows rows_;
    std::array<unsigned char, kSize> map_{};
    QString name_;
    QString dateText_;
};

}  // namespace scint
