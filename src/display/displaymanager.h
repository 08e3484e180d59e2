#pragma once
// The page of a processing window: a fixed-size drawing surface divided into cells of 4 x 4
// pixels, the table of placed objects (numbered from 1 in table order) and the occupancy
// grid (each cell holds the number of the object that covers it). The manager owns every
// placed object and the page image that objects draw on.
#include "display/colormap.h"
#include "display/displayobject.h"
#include "display/pagehost.h"

#include <QImage>
#include <QObject>
#include <QRectF>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QPainter;

namespace scint {

class ByteWriter;

struct PageEntry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int type = 0;
    std::unique_ptr<DisplayObject> object;
};

// The shared colour indices divided among the loaded colour maps (ini section "palette").
struct PaletteSettings {
    int palmin = 0;          // "mincolorindex"
    int npalcolors = 256;    // "ncolors"
    int mincoloroffset = 0;  // "mincoloroffset"
};


class DisplayManager : public QObject {
public:
    static constexpr int kTableSize = 500;
    // A cell holds one byte, so 255 objects are all that can be told apart.
    static constexpr int kMaxObjects = 255;
    static constexpr int kMaxPageSide = 8192;

    DisplayManager();
    // Destroys the objects still placed (the window normally clears the page first).
    ~DisplayManager() override;

    // ---- collaborators (not owned; may stay null)
    void SetProtocol(PageProtocol* protocol) { protocol_ = protocol; }
    void SetHost(PageHost* host) { host_ = host; }
    PageProtocol* Protocol() const { return protocol_; }
    PageHost* Host() const { return host_; }
    // The ini file of the workstation (fonts, image defaults); empty uses built-in defaults.
    void SetIniPath(const QString& path) { inipath_ = path; }
    const QString& IniPath() const { return inipath_; }
    void SetPaletteSettings(const PaletteSettings& s) { palette_ = s; }
    const PaletteSettings& GetPaletteSettings() const { return palette_; }

    // ---- the window's colour-map slots 1..4 (grey until the window loads its maps)
    const ColorMapData& ColorMap(int n) const;
    void SetColorMap(int n, const ColorMapData& map);

    // ---- page
    void SetPageSize(int w, int h);
    QImage& Canvas() { return page_; }
    const QImage& Canvas() const { return page_; }

    // ---- placement
    int GetPosition(int w, int h, int& x, int& y, int type, std::unique_ptr<DisplayObject>& object);
    // First-fit placement would find room for an object of w x h (asking stops no protocol).
    bool HasRoom(int w, int h) const;
    int SelectPosition(int& x, int& y, int& w, int& h, int type, std::unique_ptr<DisplayObject>& object);
    // First-fit placement of an object at its own size; on success the manager owns it and
    // its position is set. 0 or -1.
    int PlaceObject(std::unique_ptr<DisplayObject>& object);
    // The same for a derived pointer; on success `object` is left empty.
    template <class T>
    int PlaceObject(std::unique_ptr<T>& object) {
        std::unique_ptr<DisplayObject> o(object.release());
        const int rc = PlaceObject(o);
        if (rc != 0) object.reset(static_cast<T*>(o.release()));
        return rc;
    }

    // ---- selection
    int GetObjectType(int x, int y);
    int GetObjectType();
    DisplayObject* GetObjectW(int type, int flag);
    DisplayObject* GetObjectW();
    std::vector<DisplayObject*> GetObjectList(int type, const QRectF* rect = nullptr) const;
    int GetObjectRect(QRectF& r) const;
    void MoveObject(const QRectF& r);
    void ResizeObject(const QRectF& r);
    // Gives the selected object the size w x h (adjusted by the object, on cells it or nothing
    // owns); reads no protocol line, and while recording appends the size as ResizeObject
    // does. False when there is no selection or the size does not fit.
    bool ResizeSelected(int w, int h);
    // `beforeDelete` sees the object after its number was recorded or replayed and before it
    // is destroyed, so that others can let go of it.
    void DeleteDisplayObject(const std::function<void(DisplayObject*)>& beforeDelete = {});
    void ClearDisplay();

    // ---- drawing
    void Refresh();
    void Paint(QPainter& canvas);
    void Print(QPainter& canvas, int mode);
    void GetLowerRightCorner(int& x, int& y) const;
    void GetEmptyDisplaySize(int& w, int& h) const;
    void GetColorRange(int& map, int& last, int& first) const;

    // ---- report
    // Appends the object part of a report: per object its head and its record.
    void SavePage(ByteWriter& out, int docrev = kReportRevision);

    // ---- access
    int ObjectCount() const { return nobjects; }
    DisplayObject* Object(int number) const;  // 1..nobjects, else null
    const PageEntry* Entry(int number) const;  // 1..nobjects, else null
    // The object with that serial if it is still on this page (owner-checked handle).
    DisplayObject* FindObject(uint64_t serial) const;
    // The number of a placed object, 0 when it is not on this page.
    int ObjectNumber(const DisplayObject* object) const;
    int Cell(int column, int row) const;  // grid value, -1 outside

    uint32_t backgroundcolor = 0xFF000000;
    int ncolormaps = 1;
    int pagewidth = 768;
    int pageheight = 1024;
    int scrolly = 0;
    int scrollx = 0;
    int cellwidth = 4;
    int cellheight = 4;
    int gridcolumns = 192;
    int gridrows = 256;
    int nobjects = 0;
    int selected = 0;
    DisplayObject* currentobject = nullptr;
    int objectbase = 0;

private:
    bool Replaying() const;
    bool Recording() const;  // recording and not replaying
    void StopProtocol();
    // Stops a replay whose line names something the page cannot do, and says why.
    void RefuseReplay(const QString& why);
    bool ReadNumberLine(int* value);
    bool ReadPairLine(int* a, int* b);
    void Record(const QString& line);
    bool ReplayObjectNumber();  // reads the number line into `selected`; false when invalid
    bool HasSelection() const { return selected >= 1 && selected <= nobjects; }
    bool CellsFree(int col, int row, int cols, int rows, int own) const;
    // The top-left cell of the first place (topmost, then leftmost) where w x h pixels fit.
    bool FirstFit(int w, int h, int& column, int& row) const;
    void FillCells(int col, int row, int cols, int rows, uint8_t value);
    void ClearNumber(int number);
    void EraseRect(int x, int y, int w, int h);
    int AddEntry(int x, int y, int w, int h, int type, std::unique_ptr<DisplayObject>& object);

    std::array<std::unique_ptr<PageEntry>, kTableSize> entries_;
    std::vector<uint8_t> grid_;
    QImage page_;
    std::array<ColorMapData, 4> colormaps_;
    PaletteSettings palette_;
    QString inipath_;
    PageProtocol* protocol_ = nullptr;
    PageHost* host_ = nullptr;
};

// A page object as others keep it (a cine list, a dialog's image): the page it lives on and
// its serial. It resolves to null once the object is deleted or the page is gone, so closing
// a window or deleting an object never leaves a dangling pointer behind.
class ObjectHandle {
public:
    ObjectHandle() = default;
    explicit ObjectHandle(DisplayObject* object)
        : page_(object ? object->Manager() : nullptr), serial_(object ? object->Serial() : 0) {}
    DisplayObject* get() const { return page_ ? page_->FindObject(serial_) : nullptr; }
    template <class T>
    T* as() const { return dynamic_cast<T*>(get()); }
    explicit operator bool() const { return get() != nullptr; }

private:
    QPointer<DisplayManager> page_;
    uint64_t serial_ = 0;
};

}  // namespace scint
