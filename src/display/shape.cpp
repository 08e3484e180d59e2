/*
 * Keeps contours as ordered lists of 16-bit points and draws them into 32-bit bitmaps so that they
 * can be taken away again. Each point stores the pixel it covered, and `drawn_` says whether those
 * stored pixels are in use: Show fills them, Hide puts them back, and moving a shape means hiding,
 * changing and showing it on the same bitmap. Lines, boxes and ellipses are turned into points as
 * they are drawn. PolarShape adds a radius and angle per point around a centre, edits those, and
 * recomputes the points from them.
 */
#include "display/shape.h"

#include "platform/binio.h"

#include <QPainter>
#include <QPen>
#include <cmath>

namespace scint {

// The capacity bounds the list; memory is taken as points come, since most contours stay far
// below the bound.
Shape::Shape(int capacity) : capacity_(std::max(capacity, 0)) { points_.reserve(std::min(capacity_, 4096)); }

// The caller has to check the depth and the position first; neither this nor SetPixelAt does.
uint32_t Shape::PixelAt(const QImage* b, int x, int y) {
    return reinterpret_cast<const QRgb*>(b->constScanLine(y))[x];
}

void Shape::SetPixelAt(QImage* b, int x, int y, uint32_t c) {
    // Contours are drawn into 32-bit bitmaps; the colour is stored as is.
    reinterpret_cast<QRgb*>(b->scanLine(y))[x] = c;
}

// Coordinates are narrowed to 16 bits here. False means the list is full and the point was not
// kept.
bool Shape::Append(int x, int y, uint32_t saved) {
    if (static_cast<int>(points_.size()) >= capacity_) return false;
    points_.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y), saved});
    return true;
}

void Shape::Show(QImage* b) {
    if (drawn_) return;
    if (Mappable(b) && b->depth() == 32) {
        for (Point& p : points_) {
            if (!Inside(b, p.x, p.y)) continue;
            p.saved = PixelAt(b, p.x, p.y);
            SetPixelAt(b, p.x, p.y, color_);
        }
    }
    drawn_ = 1;
}

void Shape::Hide(QImage* b) {
    if (!drawn_) return;
    drawn_ = 0;
    if (!Mappable(b) || b->depth() != 32) return;
    // Backwards, because a pixel may be listed twice: its first entry saved the original and its
    // second the contour colour. Undoing the second first lets the original be written last.
    for (auto it = points_.rbegin(); it != points_.rend(); ++it) {
        if (Inside(b, it->x, it->y)) SetPixelAt(b, it->x, it->y, it->saved);
    }
}

// Colours the pixels without saving what was there and leaves `drawn_` alone, so Hide cannot undo
// this drawing.
void Shape::Paint(QImage* b) {
    if (!Mappable(b) || b->depth() != 32) return;
    for (const Point& p : points_) {
        if (Inside(b, p.x, p.y)) SetPixelAt(b, p.x, p.y, color_);
    }
}

void Shape::DrawPolyline(QPainter& c, int x, int y, float scale, int ox, int oy) const {
    const int n = static_cast<int>(points_.size());
    if (n == 0) return;
    // Offsets are cut to whole units after scaling: p.x = 10 with ox = 2, scale 1.5 and x = 100
    // gives 100 + 12 = 112.
    auto map = [&](const Point& p) {
        const float sx = static_cast<float>(p.x - ox) * scale;
        const float sy = static_cast<float>(p.y - oy) * scale;
        return QPointF(x + static_cast<int>(sx), y + static_cast<int>(sy));
    };
    QPen pen(QColor::fromRgba(color_));
    pen.setStyle(Qt::SolidLine);
    c.save();
    c.setPen(pen);
    c.setOpacity(1.0);
    for (int i = 1; i < n; ++i) c.drawLine(map(points_[i - 1]), map(points_[i]));
    // Closes the outline; a single point becomes a line onto itself.
    c.drawLine(map(points_[n - 1]), map(points_[0]));
    c.restore();
}

void Shape::Paint(QPainter& c) { DrawPolyline(c, 0, 0, 1.0f, 0, 0); }

void Shape::Print(QPainter&, int, int, float) {}

void Shape::Print(QPainter& c, int x, int y, float scale, int ox, int oy) { DrawPolyline(c, x, y, scale, ox, oy); }

// Hide has to run while the points still have their old coordinates, and Show afterwards saves the
// pixels at the new place. A shape that is not drawn just has its points shifted.
void Shape::Move(QImage* b, int dx, int dy) {
    const bool hid = drawn_ && Mappable(b);
    if (hid) Hide(b);
    for (Point& p : points_) {
        p.x = static_cast<int16_t>(p.x + dx);
        p.y = static_cast<int16_t>(p.y + dy);
    }
    if (hid) Show(b);
}

// Returns the saved pixel of point i. The 64-bit result keeps -1, for an index out of range, apart
// from every 32-bit pixel value; x and y are then left untouched.
int64_t Shape::GetElement(int i, int& x, int& y) const {
    if (i < 0 || i >= static_cast<int>(points_.size())) return -1;
    x = points_[i].x;
    y = points_[i].y;
    return points_[i].saved;
}

void Shape::GetLimits(int& xmin, int& ymin, int& xmax, int& ymax) const {
    xmin = 1024;
    ymin = 1024;
    xmax = 0;
    ymax = 0;
    for (const Point& p : points_) {
        xmin = std::min<int>(xmin, p.x);
        ymin = std::min<int>(ymin, p.y);
        xmax = std::max<int>(xmax, p.x);
        ymax = std::max<int>(ymax, p.y);
    }
}

// A row without points gives xmin = 16384 and xmax = -1, so xmin > xmax tells the caller that it
// is empty.
void Shape::GetXLimits(int y, int& xmin, int& xmax) const {
    xmin = 16384;
    xmax = -1;
    for (const Point& p : points_) {
        if (p.y != y) continue;
        xmin = std::min<int>(xmin, p.x);
        xmax = std::max<int>(xmax, p.x);
    }
}

// The mean of the points in whole pixels, the fraction dropped: x values 3, 4, 4 give 11 / 3 = 3.
void Shape::GetCenter(int& x, int& y) const {
    const int n = static_cast<int>(points_.size());
    if (n == 0) {
        x = y = 0;
        return;
    }
    int32_t sx = 0, sy = 0;
    for (const Point& p : points_) {
        sx += p.x;
        sy += p.y;
    }
    x = sx / n;
    y = sy / n;
}

// Adds a point without drawing it and returns the number of points; at capacity the point is
// dropped and the number stays the same.
int Shape::PointFill(int x, int y) {
    uint32_t saved = 0;
    Append(x, y, saved);
    return static_cast<int>(points_.size());
}

// The saved pixels go with the points, so a drawn shape must be hidden first if the bitmap is to
// be restored.
void Shape::Reset() {
    points_.clear();
    drawn_ = 0;
}

// Appends to whatever `dst` already holds, within its capacity. Colour, saved pixels and the drawn
// state are not passed on.
void Shape::Copy(Shape* dst) const {
    if (!dst) return;
    for (const Point& p : points_) dst->PointFill(p.x, p.y);
}

// Takes back the newest point, restoring its pixel only if the shape is drawn.
void Shape::Erase(QImage* b) {
    if (!Mappable(b)) return;
    if (points_.empty()) return;
    const Point& p = points_.back();
    if (drawn_ && b->depth() == 32 && Inside(b, p.x, p.y)) SetPixelAt(b, p.x, p.y, p.saved);
    points_.pop_back();
}

void Shape::GetFirst(int& x, int& y) const {
    if (points_.empty()) return;
    x = points_.front().x;
    y = points_.front().y;
}

void Shape::GetLast(int& x, int& y) const {
    if (points_.empty()) return;
    x = points_.back().x;
    y = points_.back().y;
}

// Walks from the first point up to, but not including, the second, one step per pixel along the
// longer axis. Leaving out the end lets joined lines share a corner without listing it twice; a
// line of no length adds nothing.
void Shape::LinePoints(QImage* b, int x1, int y1, int x2, int y2, bool draw) {
    const bool paint = draw && b && b->depth() == 32;
    // False once the shape holds all the points it may: a line from a damaged contour can be
    // billions of steps long, and walking the rest of it would hold the user-interface thread.
    auto put = [&](int x, int y) {
        uint32_t saved = 0;
        if (paint && Inside(b, x, y)) {
            saved = PixelAt(b, x, y);
            SetPixelAt(b, x, y, color_);
        }
        return Append(x, y, saved);
    };
    int dx = x2 - x1, dy = y2 - y1;
    const int sx = dx < 0 ? -1 : 1;
    const int sy = dy < 0 ? -1 : 1;
    dx = std::abs(dx);
    dy = std::abs(dy);
    int x = x1, y = y1;
    if (dy == 0) {
        for (; x != x2; x += sx)
            if (!put(x, y1)) return;
    } else if (dx > dy) {
        // `e` decides when the shorter axis steps. From (0,0) to (4,2) it starts at 2 * 2 - 4 = 0
        // and the points are (0,0), (1,1), (2,1), (3,2).
        int e = 2 * dy - dx;
        while (x != x2) {
            if (!put(x, y)) return;
            if (e >= 0) {
                y += sy;
                e -= 2 * dx;
            }
            e += 2 * dy;
            x += sx;
        }
    } else {
        int e = 2 * dx - dy;
        while (y != y2) {
            if (!put(x, y)) return;
            if (e >= 0) {
                x += sx;
                e -= 2 * dy;
            }
            e += 2 * dx;
            y += sy;
        }
    }
}

void Shape::LineFill(QImage* b, int x1, int y1, int x2, int y2) {
    if (!Mappable(b)) return;
    LinePoints(b, x1, y1, x2, y2, true);
    // The pixels were saved and coloured while the points were added, so the shape already counts
    // as shown: Show would do nothing and Hide can restore them.
    drawn_ = 1;
}

void Shape::LineFill(int x1, int y1, int x2, int y2) { LinePoints(nullptr, x1, y1, x2, y2, false); }

void Shape::BoxFill(QImage* b, int x1, int y1, int x2, int y2) {
    if (!Mappable(b)) return;
    // The old points and their saved pixels are dropped without being restored, so hide an earlier
    // figure first. The four sides run head to tail, which lists each corner of a proper box once:
    // (0,0) to (3,2) gives 3 + 2 + 3 + 2 = 10 points.
    points_.clear();
    LineFill(b, x1, y1, x2, y1);
    LineFill(b, x2, y1, x2, y2);
    LineFill(b, x2, y2, x1, y2);
    LineFill(b, x1, y2, x1, y1);
}

void Shape::BoxFill(int x1, int y1, int x2, int y2) {
    points_.clear();
    LineFill(x1, y1, x2, y1);
    LineFill(x2, y1, x2, y2);
    LineFill(x2, y2, x1, y2);
    LineFill(x1, y2, x1, y1);
}

void Shape::RubberbandFill(QImage* b, int x1, int y1, int x2, int y2) {
    if (!Mappable(b)) return;
    points_.clear();
    LineFill(b, x1, y1, x2, y2);
}

// Computes one quarter and mirrors it about the centre, so the points are listed in mirrored
// groups and not in order round the outline. A radius of 0 or less leaves an empty shape that is
// not drawn.
void Shape::EllipseFill(QImage* b, int cx, int cy, int rx, int ry) {
    if (!Mappable(b)) return;
    points_.clear();
    if (rx <= 0 || ry <= 0) {
        drawn_ = 0;
        return;
    }
    const bool paint = b->depth() == 32;
    auto put = [&](int64_t px, int64_t py) {
        uint32_t saved = 0;
        const int x = static_cast<int>(px), y = static_cast<int>(py);
        if (paint && Inside(b, x, y)) {
            saved = PixelAt(b, x, y);
            SetPixelAt(b, x, y, color_);
        }
        Append(x, y, saved);
    };
    // Midpoint ellipse in 24.8 fixed point; 64-bit so that large radii cannot overflow.
    const int64_t d = 256 * static_cast<int64_t>(ry) - ((256 * static_cast<int64_t>(ry)) % rx);
    const int64_t a2 = static_cast<int64_t>(rx) * rx;
    const uint64_t t = static_cast<uint64_t>((d >> 4) * (d >> 4));
    const int64_t b2 = static_cast<int64_t>(t >> 8);
    const int64_t b2x2 = static_cast<int64_t>(t >> 7);
    int64_t y = cy + ((d + 64) >> 8);
    int64_t h = -a2 * ((d + 64) >> 7);
    int64_t e = (a2 >> 1) + 2 * (b2 - a2);
    int64_t g = b2;
    int64_t x = cx, xl = cx;
    // The first region walks right along the flat top; it can never pass the semi-axis (a
    // very flat ellipse whose vertical step rounds to nothing would otherwise never end).
    while (g + h < 0 && x - cx <= rx) {
        put(x, y);
        put(x, 2 * static_cast<int64_t>(cy) - y);
        // In the first column both halves fall on the same pixel, which is listed once.
        if (xl != x) {
            put(xl, y);
            put(xl, 2 * static_cast<int64_t>(cy) - y);
        }
        g += b2x2;
        if (e + g < 0) {
            e += g;
        } else {
            h += 2 * a2;
            e += g + h;
            y -= 1;
        }
        x += 1;
        xl -= 1;
    }
    // The second region goes down one row per pass and ends on reaching cy exactly; starting below
    // cy it would never meet it.
    if (y >= cy) {
        for (;;) {
            put(x, y);
            put(2 * static_cast<int64_t>(cx) - x, y);
            if (y != cy) {
                put(x, 2 * static_cast<int64_t>(cy) - y);
                put(2 * static_cast<int64_t>(cx) - x, 2 * static_cast<int64_t>(cy) - y);
            }
            if (e <= 0) {
                g += b2x2;
                e += g;
                x += 1;
            }
            h += 2 * a2;
            e += h;
            if (y == cy) break;
            y -= 1;
        }
    }
    drawn_ = 1;
}

// Colour and points are written, but not the saved pixels or the drawn state, which only have
// meaning for the bitmap on screen.
void Shape::Save(ByteWriter& out) const {
    out.i16(static_cast<int16_t>(0xFEBF));
    out.u32(color_);
    out.i16(static_cast<int16_t>(points_.size() & 0xFFFF));
    for (const Point& p : points_) {
        out.i16(p.x);
        out.i16(p.y);
    }
}

// ---------------------------------------------------------------- PolarShape

PolarShape::PolarShape(int capacity) : Shape(capacity) { polar_.reserve(std::min(capacity_, 4096)); }

// Entry i must already exist in both `polar_` and `points_`. Adding 0.5 before the cut rounds
// positive coordinates to the nearest pixel.
void PolarShape::PlacePoint(int i) {
    const PolarType& p = polar_[i];
    const float fx = p.radius * std::cos(p.angle) + static_cast<float>(centerx);
    const float fy = static_cast<float>(centery) - p.radius * std::sin(p.angle);
    points_[i].x = static_cast<int16_t>(std::trunc(static_cast<double>(fx) + 0.5));
    points_[i].y = static_cast<int16_t>(std::trunc(static_cast<double>(fy) + 0.5));
}

// Returns the new number of points, or the unchanged number when the shape is full. Both lists
// grow before PlacePoint writes to them.
int PolarShape::AddPolarElement(PolarType p) {
    const int n = GetNbrElements();
    if (n >= capacity_) return n;
    polar_.resize(n + 1);
    polar_[n] = p;
    points_.push_back({0, 0, 0});
    PlacePoint(n);
    return n + 1;
}

void PolarShape::ChangePolarElement(int i, PolarType p) {
    if (i < 0 || i >= GetNbrElements()) return;
    // Points added by PointFill or LineFill have no polar entry, so `polar_` can be shorter than
    // `points_`.
    if (static_cast<int>(polar_.size()) <= i) polar_.resize(i + 1, {0, 0});
    polar_[i] = p;
    PlacePoint(i);
}

PolarType PolarShape::GetPolarElement(int i) const {
    if (i < 0 || i >= GetNbrElements() || i >= static_cast<int>(polar_.size())) return {-1.0f, 0.0f};
    return polar_[i];
}

// Derives the polar values from the current points and must run after points were added by line or
// point, before the shape is scaled or turned. Angles are measured with y pointing down, as
// Recompute reads them: around centre (10,10), the point (13,14) gets radius 5 and angle atan2(4,
// 3).
void PolarShape::Fill() {
    const int n = GetNbrElements();
    if (n == 0) return;
    GetCenter(centerx, centery);
    polar_.resize(n);
    for (int i = 0; i < n; ++i) {
        const double dx = points_[i].x - centerx;
        const double dy = points_[i].y - centery;
        polar_[i].radius = static_cast<float>(std::sqrt(dx * dx + dy * dy));
        polar_[i].angle = (dx == 0 && dy == 0) ? 0.0f : static_cast<float>(std::atan2(dy, dx));
    }
}

// Hides first, since the saved pixels belong to the old coordinates, then places the points that
// have a polar entry. The shape is drawn afterwards even if it was hidden before.
void PolarShape::Recompute(QImage* b) {
    if (drawn_) Hide(b);
    const int n = std::min<int>(GetNbrElements(), static_cast<int>(polar_.size()));
    for (int i = 0; i < n; ++i) {
        const PolarType& p = polar_[i];
        const float fx = std::cos(p.angle) * p.radius + static_cast<float>(centerx);
        const float fy = std::sin(p.angle) * p.radius + static_cast<float>(centery);
        points_[i].x = static_cast<int16_t>(std::trunc(static_cast<double>(fx) + 0.5));
        points_[i].y = static_cast<int16_t>(std::trunc(static_cast<double>(fy) + 0.5));
    }
    Show(b);
}

// Scaling works on the unrounded radii, so repeated calls do not add up pixel rounding. With f = 2
// and centre (10,10), the point (13,14) moves to (16,18).
void PolarShape::Expand(QImage* b, float f) {
    for (auto& p : polar_) p.radius *= f;
    Recompute(b);
}

void PolarShape::Rotate(QImage* b, float da) {
    for (auto& p : polar_) p.angle += da;
    Recompute(b);
}

// Turns the vertical offset round: about (10,10), the point (13,14) goes to (13,6).
void PolarShape::MirrorX(QImage* b) {
    for (auto& p : polar_) p.angle = -p.angle;
    Recompute(b);
}

// Adding half a turn reverses both offsets and the minus sign turns the vertical one back, so only
// the horizontal one changes: (13,14) goes to (7,14).
void PolarShape::MirrorY(QImage* b) {
    for (auto& p : polar_) p.angle = -(p.angle + 3.14159265f);
    Recompute(b);
}

// Stretching along one axis changes both radius and angle, so each point goes through x and y
// offsets: (3,4) with fx = 2 becomes (6,4), radius about 7.21.
static void Stretch(std::vector<PolarType>& polar, double fx, double fy) {
    for (auto& p : polar) {
        const double x = p.radius * std::cos(static_cast<double>(p.angle)) * fx;
        const double y = p.radius * std::sin(static_cast<double>(p.angle)) * fy;
        p.radius = static_cast<float>(std::sqrt(x * x + y * y));
        p.angle = (x == 0 && y == 0) ? 0.0f : static_cast<float>(std::atan2(y, x));
    }
}

void PolarShape::HExpand(QImage* b, float f) {
    Stretch(polar_, f, 1.0);
    Recompute(b);
}

void PolarShape::VExpand(QImage* b, float f) {
    Stretch(polar_, 1.0, f);
    Recompute(b);
}

void PolarShape::Move(QImage* b, int dx, int dy) {
    if (drawn_) Hide(b);
    if (!Mappable(b)) return;
    const bool paint = b->depth() == 32;
    for (Point& p : points_) {
        p.x = static_cast<int16_t>(p.x + dx);
        p.y = static_cast<int16_t>(p.y + dy);
        if (paint && Inside(b, p.x, p.y)) {
            p.saved = PixelAt(b, p.x, p.y);
            SetPixelAt(b, p.x, p.y, color_);
        }
    }
    // The centre moves along with the points, while radii and angles stay valid; otherwise the
    // next Recompute would put the shape back at its old place.
    centerx += dx;
    centery += dy;
    drawn_ = 1;
}

// ---------------------------------------------------------------- PolarSnake

void PolarSnake::AddPolarElement(PolarPoint p) {
    // A full snake ignores further points without telling the caller.
    if (static_cast<int>(points_.size()) < capacity_) points_.push_back(p);
}

void PolarSnake::ChangePolarElement(int i, PolarPoint p) {
    if (i >= 0 && i < static_cast<int>(points_.size())) points_[i] = p;
}

PolarPoint PolarSnake::GetPolarElement(int i) const {
    // A radius of -1 marks an index out of range.
    if (i < 0 || i >= static_cast<int>(points_.size())) return {-1.0f, 0.0f, 0};
    return points_[i];
}

}  // namespace scint
