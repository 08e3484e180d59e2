/*
 * Places objects on a page and keeps three things in step: the object table, the grid of cell
 * numbers and the page image. Placement looks for free cells, appends an entry to the table and
 * writes its number into the cells it covers; a click is resolved by reading that number back. An
 * object's number is its table index plus one, so a deletion can renumber another object. While a
 * protocol replays, move, resize and delete read their target from it, and a line that cannot be
 * carried out stops the replay. While one is recorded, the same operations append lines instead.
 */
#include "display/displaymanager.h"

#include "platform/binio.h"
#include "platform/messages.h"

#include <QPainter>
#include <cmath>

namespace scint {

DisplayManager::DisplayManager() {
    for (auto& m : colormaps_) m = GrayColorMap();
    SetPageSize(768, 1024);
}

DisplayManager::~DisplayManager() {
    // entries_ is declared before grid_ and page_, so member destruction would reach the objects
    // after both of those are gone. Resetting them here destroys them while the manager is still
    // whole.
    for (auto& e : entries_) e.reset();
}

// Slots count from 1. A number out of range is moved to the nearest slot (0 reads slot 1, 9 reads
// slot 4), whereas SetColorMap ignores such a number.
const ColorMapData& DisplayManager::ColorMap(int n) const {
    if (n < 1) n = 1;
    if (n > 4) n = 4;
    return colormaps_[n - 1];
}

void DisplayManager::SetColorMap(int n, const ColorMapData& map) {
    if (n >= 1 && n <= 4) colormaps_[n - 1] = map;
}

void DisplayManager::SetPageSize(int w, int h) {
    // A page smaller than one cell leaves no grid; one larger than kMaxPageSide is no page
    // any printer or screen shows.
    w = std::clamp(w, cellwidth, kMaxPageSide);
    h = std::clamp(h, cellheight, kMaxPageSide);
    pagewidth = w;
    pageheight = h;
    scrollx = scrolly = 0;
    // Whole cells only: a width of 770 gives 192 columns, and the last two pixels belong to no
    // cell.
    gridcolumns = w / cellwidth;
    gridrows = h / cellheight;
    grid_.assign(static_cast<size_t>(gridcolumns) * gridrows, 0);
    // Callers clear the page first; objects still in the table could no longer be reached.
    currentobject = nullptr;
    for (auto& e : entries_) e.reset();
    nobjects = 0;
    selected = 0;
    objectbase = 0;
    page_ = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    page_.fill(QColor::fromRgba(backgroundcolor));
}

// ---------------------------------------------------------------- protocol helpers

bool DisplayManager::Replaying() const { return protocol_ && protocol_->Replaying(); }

// Replay takes precedence, so steps that are being replayed are not appended to the protocol a
// second time.
bool DisplayManager::Recording() const { return protocol_ && protocol_->Recording() && !protocol_->Replaying(); }

void DisplayManager::StopProtocol() {
    if (Replaying()) protocol_->StopProtocol();
}

// Does nothing outside a replay, which lets MoveObject and ResizeObject call it on any refusal:
// the same failure is silent when the user caused it with the mouse.
void DisplayManager::RefuseReplay(const QString& why) {
    if (!Replaying()) return;
    protocol_->StopProtocol();
    ShowMessage(QStringLiteral("Protocol-error!! %1").arg(why));
}

void DisplayManager::Record(const QString& line) {
    if (Recording()) protocol_->AppendLine(line);
}

// Only the first word counts, so a line "12 text" yields 12. False means no protocol, no further
// line or no number.
bool DisplayManager::ReadNumberLine(int* value) {
    QString line;
    if (!protocol_ || !protocol_->ReadLine(&line)) return false;
    bool ok = false;
    *value = line.trimmed().section(QLatin1Char(' '), 0, 0).toInt(&ok);
    return ok;
}

bool DisplayManager::ReadPairLine(int* a, int* b) {
    QString line;
    if (!protocol_ || !protocol_->ReadLine(&line)) return false;
    const QStringList parts = line.simplified().split(QLatin1Char(' '));
    if (parts.size() < 2) return false;
    bool ok1 = false, ok2 = false;
    *a = parts[0].toInt(&ok1);
    *b = parts[1].toInt(&ok2);
    return ok1 && ok2;
}

// From level 1 on, numbers in the protocol are relative to objectbase: with a base of 5, the line
// "2" selects object 7. After a failure `selected` names no object, so HasSelection is false as
// well.
bool DisplayManager::ReplayObjectNumber() {
    int n = 0;
    if (!ReadNumberLine(&n)) {
        selected = 0;
        RefuseReplay(QStringLiteral("Page object number expected"));
        return false;
    }
    if (protocol_->Level() >= 1) n += objectbase;
    selected = n;
    if (!HasSelection()) {
        RefuseReplay(QStringLiteral("Page object %1 does not exist").arg(n));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- grid helpers

int DisplayManager::Cell(int column, int row) const {
    if (column < 0 || row < 0 || column >= gridcolumns || row >= gridrows) return -1;
    return grid_[static_cast<size_t>(row) * gridcolumns + column];
}

// `own` is the number whose cells count as free, so an object can move or grow over its own area.
// Passing -1 matches no cell, since cells hold 0 to 255. The bounds are tested first because the
// loops index the grid directly.
bool DisplayManager::CellsFree(int col, int row, int cols, int rows, int own) const {
    if (col < 0 || row < 0 || cols < 1 || rows < 1 || col + cols > gridcolumns || row + rows > gridrows) return false;
    for (int r = row; r < row + rows; ++r) {
        const uint8_t* line = &grid_[static_cast<size_t>(r) * gridcolumns];
        for (int c = col; c < col + cols; ++c) {
            if (line[c] != 0 && line[c] != own) return false;
        }
    }
    return true;
}

void DisplayManager::FillCells(int col, int row, int cols, int rows, uint8_t value) {
    for (int r = std::max(row, 0); r < std::min(row + rows, gridrows); ++r) {
        uint8_t* line = &grid_[static_cast<size_t>(r) * gridcolumns];
        for (int c = std::max(col, 0); c < std::min(col + cols, gridcolumns); ++c) line[c] = value;
    }
}

void DisplayManager::ClearNumber(int number) {
    for (auto& cell : grid_) {
        if (cell == number) cell = 0;
    }
}

// x and y are page coordinates; taking off the scroll offset turns them into positions on the
// image.
void DisplayManager::EraseRect(int x, int y, int w, int h) {
    if (page_.isNull()) return;
    QPainter p(&page_);
    p.fillRect(QRect(x - scrollx, y - scrolly, w, h), QColor::fromRgba(backgroundcolor));
}

// Takes ownership, which leaves the caller's pointer empty, and returns the new object's number.
// The caller must have checked kMaxObjects beforehand and must fill the grid cells afterwards. A
// null `object` makes an entry without one, which is why the loops over the table test for null.
int DisplayManager::AddEntry(int x, int y, int w, int h, int type, std::unique_ptr<DisplayObject>& object) {
    auto e = std::make_unique<PageEntry>();
    e->x = x;
    e->y = y;
    e->width = w;
    e->height = h;
    e->type = type;
    if (object) {
        object->SetManager(this);
        e->object = std::move(object);
    }
    entries_[nobjects] = std::move(e);
    ++nobjects;
    return nobjects;
}

// ---------------------------------------------------------------- placement

bool DisplayManager::FirstFit(int w, int h, int& column, int& row) const {
    // Rounds up to whole cells: 4 pixels need one column, 5 pixels need (5 - 1) / 4 + 1 = 2.
    const int cols = (w - 1) / cellwidth + 1;
    const int rows = (h - 1) / cellheight + 1;
    if (nobjects >= kMaxObjects || cols < 1 || rows < 1 || rows > gridrows || cols > gridcolumns) return false;
    for (int r = 0; r <= gridrows - rows; ++r) {
        int c = 0;
        while (c <= gridcolumns - cols) {
            // Find the rightmost taken cell of the candidate; the next candidate that can
            // fit starts just behind it.
            int blocked = -1;
            for (int rr = r; rr < r + rows && blocked < 0; ++rr) {
                const uint8_t* line = &grid_[static_cast<size_t>(rr) * gridcolumns];
                for (int cc = c + cols - 1; cc >= c; --cc) {
                    if (line[cc] != 0) {
                        blocked = cc;
                        break;
                    }
                }
            }
            if (blocked < 0) {
                column = c;
                row = r;
                return true;
            }
            // Any start up to the blocked column would still cover that taken cell, so skipping
            // them loses no place. With three columns wanted at 0 and cells 0 and 1 taken, the
            // search goes on at column 2.
            c = blocked + 1;
        }
    }
    return false;
}

bool DisplayManager::HasRoom(int w, int h) const {
    int column = 0, row = 0;
    return FirstFit(w, h, column, row);
}

// On an empty page a 100 x 50 object takes 25 x 13 cells at (0, 0), and a second one of that size
// lands at x = 100. If there is no room, x and y become -1, a running replay stops without a
// message and the caller keeps the object.
int DisplayManager::GetPosition(int w, int h, int& x, int& y, int type, std::unique_ptr<DisplayObject>& object) {
    int c = 0, r = 0;
    if (FirstFit(w, h, c, r)) {
        x = c * cellwidth;
        y = r * cellheight;
        const int n = AddEntry(x, y, w, h, type, object);
        FillCells(c, r, (w - 1) / cellwidth + 1, (h - 1) / cellheight + 1, static_cast<uint8_t>(n));
        return 0;
    }
    x = y = -1;
    StopProtocol();
    return -1;
}

int DisplayManager::SelectPosition(int& x, int& y, int& w, int& h, int type, std::unique_ptr<DisplayObject>& object) {
    int col, row, cols, rows;
    if (Replaying()) {
        // Replayed coordinates are page positions and get no scroll offset. Mouse coordinates
        // below do, and are rounded to the nearest cell: unscrolled, x = 5 gives column 1 and x =
        // 6 gives column 2. Sizes round alike in both branches (9 pixels give 2 columns, 10 give
        // 3), except that a width of 0 or 1 still gets one column from the mouse but none in a
        // replay, where CellsFree then refuses it.
        col = x / cellwidth;
        row = y / cellheight;
        cols = (cellwidth / 2 + w) / cellwidth;
        rows = (cellheight / 2 + h) / cellheight;
    } else {
        col = (x + cellwidth / 2 + scrollx) / cellwidth;
        row = (y + cellheight / 2 + scrolly) / cellheight;
        cols = (w - cellwidth / 2) / cellwidth + 1;
        rows = (h - cellheight / 2) / cellheight + 1;
    }
    // A rectangle that sticks out on the right or at the bottom is pushed back onto the page. One
    // larger than the page ends up at 0 and is refused by CellsFree.
    if (col >= 0 && col + cols > gridcolumns) col = gridcolumns - cols;
    if (col < 0) col = 0;
    if (row >= 0 && row + rows > gridrows) row = gridrows - rows;
    if (row < 0) row = 0;
    // CellsFree also refuses a rectangle that does not fit inside the page.
    if (nobjects >= kMaxObjects || !CellsFree(col, row, cols, rows, -1)) {
        StopProtocol();
        return -1;
    }
    // The caller gets back the rectangle as placed, in whole cells. After a refusal its values are
    // unchanged.
    x = col * cellwidth;
    y = row * cellheight;
    w = cols * cellwidth;
    h = rows * cellheight;
    const int n = AddEntry(x, y, w, h, type, object);
    FillCells(col, row, cols, rows, static_cast<uint8_t>(n));
    return 0;
}

int DisplayManager::PlaceObject(std::unique_ptr<DisplayObject>& object) {
    if (!object) return -1;
    // Kept because a successful GetPosition moves the object into the table and empties `object`,
    // while its position still has to be set. On failure the position becomes -1, -1.
    DisplayObject* obj = object.get();
    int x = -1, y = -1;
    const int rc = GetPosition(obj->width, obj->height, x, y, obj->PlacementType(), object);
    obj->xpos = x;
    obj->ypos = y;
    return rc;
}

// ---------------------------------------------------------------- selection

int DisplayManager::GetObjectType(int x, int y) {
    const int column = (x + scrollx) / cellwidth;
    const int row = (y + scrolly) / cellheight;
    if (column < 0 || row < 0 || column >= gridcolumns || row >= gridrows) return -1;
    // A click on a free cell stores 0 and so drops the selection; a click outside the grid
    // returned earlier and left it alone. This overload neither reads nor writes the protocol.
    selected = grid_[static_cast<size_t>(row) * gridcolumns + column];
    if (!HasSelection()) return -1;
    return entries_[selected - 1]->type;
}

// Each call with a selection writes one number line while recording, and each call in a replay
// consumes one. Adding or removing a call therefore shifts the lines that later steps read.
int DisplayManager::GetObjectType() {
    if (Replaying()) {
        if (!ReplayObjectNumber()) return -1;
    } else if (HasSelection()) {
        Record(QString::number(selected));
    }
    if (!HasSelection()) return -1;
    return entries_[selected - 1]->type;
}

// Only flag 0 takes part in the protocol; other values just test the current selection. The number
// is recorded after the type check, so a call that returns null for a wrong type leaves no line
// behind.
DisplayObject* DisplayManager::GetObjectW(int type, int flag) {
    if (flag == 0 && Replaying()) {
        if (!ReplayObjectNumber()) return nullptr;
        if (entries_[selected - 1]->type != type) {
            RefuseReplay(QStringLiteral("Page object %1 is not of the expected kind").arg(selected));
            return nullptr;
        }
        return entries_[selected - 1]->object.get();
    }
    if (!HasSelection() || entries_[selected - 1]->type != type) return nullptr;
    if (flag == 0) Record(QString::number(selected));
    return entries_[selected - 1]->object.get();
}

DisplayObject* DisplayManager::GetObjectW() {
    if (!HasSelection()) return nullptr;
    return entries_[selected - 1]->object.get();
}

std::vector<DisplayObject*> DisplayManager::GetObjectList(int type, const QRectF* rect) const {
    std::vector<DisplayObject*> out;
    for (int i = 0; i < nobjects; ++i) {
        const PageEntry& e = *entries_[i];
        if (e.type != type) continue;
        // The rectangle is in page coordinates, without scrolling. Objects that merely touch its
        // edge do not count as intersecting.
        if (rect && !QRectF(e.x, e.y, e.width, e.height).intersects(*rect)) continue;
        out.push_back(e.object.get());
    }
    return out;
}

int DisplayManager::GetObjectRect(QRectF& r) const {
    if (!HasSelection()) return -1;
    const PageEntry& e = *entries_[selected - 1];
    r = QRectF(e.x - scrollx, e.y - scrolly, e.width, e.height);
    return selected;
}

// A replay reads two lines, the object number and then the position, but recording writes just the
// position here. The number line has to be recorded before this call.
void DisplayManager::MoveObject(const QRectF& r) {
    const bool replay = Replaying();
    int left = 0, top = 0;
    if (replay) {
        if (!ReplayObjectNumber()) return;
        if (!ReadPairLine(&left, &top)) {
            RefuseReplay(QStringLiteral("Page position expected"));
            return;
        }
        if (left < 0 || top < 0 || left >= pagewidth || top >= pageheight) {
            RefuseReplay(QStringLiteral("Page position %1 %2 is outside the page").arg(left).arg(top));
            return;
        }
    }
    if (!HasSelection()) return;
    PageEntry& e = *entries_[selected - 1];
    const int cols = (e.width - 1) / cellwidth + 1;
    const int rows = (e.height - 1) / cellheight + 1;
    double lx = replay ? left : r.left() + scrollx;
    double ty = replay ? top : r.top() + scrolly;
    // Rounds to the nearest cell: a left edge of 6 gives (2 + 6) / 4 = column 2, an edge of 5
    // gives column 1.
    int col = static_cast<int>(std::trunc((cellwidth / 2 + lx) / cellwidth));
    int row = static_cast<int>(std::trunc((cellheight / 2 + ty) / cellheight));
    if (col >= 0 && col + cols > gridcolumns) col = gridcolumns - cols;
    if (col < 0) col = 0;
    if (row >= 0 && row + rows > gridrows) row = gridrows - rows;
    if (row < 0) row = 0;
    if (!CellsFree(col, row, cols, rows, selected)) {
        RefuseReplay(QStringLiteral("Page object %1 cannot move onto other objects").arg(selected));
        return;
    }
    // Recorded only once the move is sure to happen, so a refused step leaves no lines.
    Record(QStringLiteral("%1 %2").arg(col * cellwidth).arg(row * cellheight));
    const int oldx = e.x, oldy = e.y;
    // Clearing has to come before filling, since old and new cells may overlap and carry the same
    // number.
    ClearNumber(selected);
    FillCells(col, row, cols, rows, static_cast<uint8_t>(selected));
    e.x = col * cellwidth;
    e.y = row * cellheight;
    // The old area is wiped before Show draws the object again; the other way round, the overlap
    // of both areas would be erased from the new picture.
    EraseRect(oldx, oldy, e.width, e.height);
    currentobject = e.object.get();
    if (currentobject) {
        currentobject->SetPosition(e.x, e.y);
        currentobject->Show();
    }
}

void DisplayManager::ResizeObject(const QRectF& r) {
    int w = 0, h = 0;
    if (Replaying()) {
        if (!ReplayObjectNumber()) return;
        if (!ReadPairLine(&w, &h)) {
            RefuseReplay(QStringLiteral("Object size expected"));
            return;
        }
        if (w < cellwidth || h < cellheight || w > pagewidth || h > pageheight) {
            RefuseReplay(QStringLiteral("Object size %1 x %2 does not fit the page").arg(w).arg(h));
            return;
        }
    } else {
        if (!HasSelection()) return;
        // The right edge counts as part of the rectangle, hence the + 1, and the result is rounded
        // to the nearest cell: 0 to 102 is 103 pixels, (103 + 2) / 4 gives 26 cells, so w = 104.
        w = static_cast<int>(std::trunc((r.right() - r.left() + 1 + cellwidth / 2) / cellwidth)) * cellwidth;
        h = static_cast<int>(std::trunc((r.bottom() - r.top() + 1 + cellheight / 2) / cellheight)) * cellheight;
        if (w < cellwidth || h < cellheight) return;
    }
    if (!ResizeSelected(w, h)) RefuseReplay(QStringLiteral("Page object %1 cannot take the size %2 x %3").arg(selected).arg(w).arg(h));
}

bool DisplayManager::ResizeSelected(int w, int h) {
    if (!HasSelection()) return false;
    PageEntry& e = *entries_[selected - 1];
    const int col = e.x / cellwidth;
    const int row = e.y / cellheight;
    // The object adjusts the size first, because the cell count, the fit test, the recorded line
    // and the entry are all based on the adjusted values.
    if (e.object) e.object->AcceptSize(w, h);
    const int cols = w / cellwidth;
    const int rows = h / cellheight;
    // The new rectangle keeps the top-left corner and must stay on the page.
    if (cols < 1 || rows < 1 || !CellsFree(col, row, cols, rows, selected)) return false;
    Record(QStringLiteral("%1 %2").arg(cols * cellwidth).arg(rows * cellheight));
    const int oldw = e.width, oldh = e.height;
    // Every cell of the old rectangle goes, also a partly covered last column or row.
    ClearNumber(selected);
    FillCells(col, row, cols, rows, static_cast<uint8_t>(selected));
    e.width = w;
    e.height = h;
    // Wipes the old size, so that an object that shrinks leaves no remains beside its new area.
    // Show must follow, as the object's own picture is erased too.
    EraseRect(e.x, e.y, oldw, oldh);
    currentobject = e.object.get();
    if (currentobject) {
        currentobject->SetSize(w, h);
        currentobject->Show();
    }
    return true;
}

void DisplayManager::DeleteDisplayObject(const std::function<void(DisplayObject*)>& beforeDelete) {
    if (Replaying()) {
        if (!ReplayObjectNumber()) return;
    } else {
        if (!HasSelection()) return;
        Record(QString::number(selected));
    }
    const int number = selected;
    // The entry is still in the table at this point, so the callback can look the object up by
    // number or serial.
    if (beforeDelete && entries_[number - 1]->object) beforeDelete(entries_[number - 1]->object.get());
    std::unique_ptr<PageEntry> e = std::move(entries_[number - 1]);
    // Dropped before the object is destroyed, so currentobject does not dangle.
    if (currentobject == e->object.get()) currentobject = nullptr;
    e->object.reset();
    EraseRect(e->x, e->y, e->width, e->height);
    // Must run before the renumbering below, which gives the freed number to another object's
    // cells; clearing afterwards would take that object off the grid.
    ClearNumber(number);
    if (nobjects > 1 && number != nobjects) {
        // The last entry fills the gap, so the table has no holes. Deleting 2 of 5 objects turns
        // number 5 into 2, while 3 and 4 keep theirs. Code that must find an object again later
        // should keep its serial, not its number.
        entries_[number - 1] = std::move(entries_[nobjects - 1]);
        for (auto& cell : grid_) {
            if (cell == nobjects) cell = static_cast<uint8_t>(number);
        }
    }
    --nobjects;
}

// Page size, scroll position and objectbase stay as they are; SetPageSize is what resets the last
// two. Nothing is recorded.
void DisplayManager::ClearDisplay() {
    currentobject = nullptr;
    for (int i = 0; i < nobjects; ++i) entries_[i].reset();
    nobjects = 0;
    selected = 0;
    std::fill(grid_.begin(), grid_.end(), 0);
    page_.fill(QColor::fromRgba(backgroundcolor));
    if (host_) host_->InvalidatePage();
}

// ---------------------------------------------------------------- drawing

void DisplayManager::Refresh() {
    for (int i = 0; i < nobjects; ++i) {
        currentobject = entries_[i]->object.get();
        if (currentobject) currentobject->Refresh();
    }
}

// currentobject follows the loop and afterwards still points at the last entry's object, not at
// the selected one.
void DisplayManager::Paint(QPainter& canvas) {
    for (int i = 0; i < nobjects; ++i) {
        currentobject = entries_[i]->object.get();
        if (currentobject) currentobject->Paint(canvas);
    }
}

void DisplayManager::Print(QPainter& canvas, int mode) {
    // Paper is filled white, whatever backgroundcolor is. With any other mode the objects are
    // printed over what the canvas already shows.
    if (mode == kPrintUsedArea) {
        int x, y;
        GetLowerRightCorner(x, y);
        canvas.fillRect(QRect(0, 0, x, y), QColor::fromRgba(0xFFFFFFFF));
    } else if (mode == kPrintWholePage) {
        canvas.fillRect(QRect(0, 0, pagewidth, pageheight), QColor::fromRgba(0xFFFFFFFF));
    }
    for (int i = 0; i < nobjects; ++i) {
        currentobject = entries_[i]->object.get();
        if (currentobject) currentobject->Print(canvas, mode);
    }
}

// The result lies just past the last taken cell: a single 100 x 50 object at the origin gives 100
// x 52, as its 13 rows end at pixel 52. An empty page gives one cell, 4 x 4.
void DisplayManager::GetLowerRightCorner(int& x, int& y) const {
    int maxc = 0, maxr = 0;
    for (int r = 0; r < gridrows; ++r) {
        const uint8_t* line = &grid_[static_cast<size_t>(r) * gridcolumns];
        for (int c = 0; c < gridcolumns; ++c) {
            if (line[c]) {
                maxr = std::max(maxr, r);
                maxc = std::max(maxc, c);
            }
        }
    }
    x = (maxc + 1) * cellwidth;
    y = (maxr + 1) * cellheight;
}

// Measures the free strip at the bottom across the full width; gaps between objects do not count.
// With 13 of 256 rows taken at the top, 243 rows remain, so h = 972.
void DisplayManager::GetEmptyDisplaySize(int& w, int& h) const {
    w = pagewidth;
    int free = 0;
    for (int r = gridrows - 1; r >= 0; --r) {
        const uint8_t* line = &grid_[static_cast<size_t>(r) * gridcolumns];
        bool empty = true;
        for (int c = 0; c < gridcolumns && empty; ++c) empty = line[c] == 0;
        if (!empty) break;
        ++free;
    }
    h = free * cellheight;
}

void DisplayManager::GetColorRange(int& map, int& last, int& first) const {
    const int maps = std::max(1, ncolormaps);
    // With 256 colours and two maps each gets 128: map 1 spans 0 to 127, map 2 spans 128 to 255,
    // and asking for map 3 changes `map` to 2. With three maps each gets 85 and the last index
    // stays unused.
    const int per = palette_.npalcolors / maps;
    if (map < 1) map = 1;
    if (map <= maps) {
        first = palette_.palmin + per * (map - 1) + palette_.mincoloroffset;
        last = palette_.palmin + per * map - 1;
    } else {
        map = maps;
        first = palette_.palmin + per * (maps - 1);
        last = first + per - 1;
    }
}

// ---------------------------------------------------------------- report

void DisplayManager::SavePage(ByteWriter& out, int docrev) {
    for (int i = 0; i < nobjects; ++i) {
        PageEntry& e = *entries_[i];
        currentobject = e.object.get();
        const int id = currentobject ? currentobject->GetID() : 0;
        int type = e.type;
        // These three kinds are written under the type of a simpler kind, so the type in a report
        // can differ from the one in the table.
        if (type == kDisplayVolumeImage) type = kDisplayImage;
        else if (type == kDisplayDualVolumeImage) type = kDisplayDualImage;
        else if (type == kDisplayGraphicImage) type = kDisplayRGBImage;
        // The head is seven 16-bit values with the id at both ends, followed by the object's own
        // record. An entry without an object has id 0 and no record. Positions are page
        // coordinates, independent of scrolling.
        out.i16(static_cast<int16_t>(id));
        out.i16(static_cast<int16_t>(type));
        out.i16(static_cast<int16_t>(e.x));
        out.i16(static_cast<int16_t>(e.y));
        out.i16(static_cast<int16_t>(e.width));
        out.i16(static_cast<int16_t>(e.height));
        out.i16(static_cast<int16_t>(id));
        if (currentobject) currentobject->Save(out, docrev);
    }
    currentobject = nullptr;
}

// ---------------------------------------------------------------- access

DisplayObject* DisplayManager::Object(int number) const {
    if (number < 1 || number > nobjects) return nullptr;
    return entries_[number - 1]->object.get();
}

const PageEntry* DisplayManager::Entry(int number) const {
    if (number < 1 || number > nobjects) return nullptr;
    return entries_[number - 1].get();
}

// Serials stay with the object when a deletion renumbers the table, so a lookup from outside, as
// in ObjectHandle, goes through here.
DisplayObject* DisplayManager::FindObject(uint64_t serial) const {
    for (int i = 0; i < nobjects; ++i) {
        DisplayObject* o = entries_[i]->object.get();
        if (o && o->Serial() == serial) return o;
    }
    return nullptr;
}

int DisplayManager::ObjectNumber(const DisplayObject* object) const {
    if (!object) return 0;
    for (int i = 0; i < nobjects; ++i) {
        if (entries_[i]->object.get() == object) return i + 1;
    }
    return 0;
}

}  // namespace scint
