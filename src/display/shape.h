#pragma once
// ROI contours: lists of pixel points in the matrix of an image. A contour is drawn either
// pixel by pixel into a bitmap (each point remembers the pixel it covered, so the contour can
// be taken away again without redrawing the image) or as a closed polyline on a painter.
#include <QImage>
#include <cstdint>
#include <vector>

class QPainter;

namespace scint {

class ByteWriter;

class Shape {
public:
    explicit Shape(int capacity);
    virtual ~Shape() = default;

    // Bitmap drawing. A null bitmap pointer or a null image cannot be mapped.
    virtual void Hide(QImage* b);
    virtual void Off() { drawn_ = 0; }
    virtual void Show(QImage* b);
    virtual void Paint(QImage* b);
    // Canvas drawing, as a closed polyline.
    virtual void Paint(QPainter& c);
    virtual void Print(QPainter& c, int x, int y, float scale);
    virtual void Print(QPainter& c, int x, int y, float scale, int ox, int oy);
    virtual void Move(QImage* b, int dx, int dy);
    virtual void Color(uint32_t c) { color_ = c; }
    // Point i and its saved pixel; -1 (outputs unchanged) outside the list.
    virtual int64_t GetElement(int i, int& x, int& y) const;
    virtual void GetLimits(int& xmin, int& ymin, int& xmax, int& ymax) const;
    virtual void GetXLimits(int y, int& xmin, int& xmax) const;
    virtual void GetCenter(int& x, int& y) const;
    virtual int GetNbrElements() const { return static_cast<int>(points_.size()); }
    // Appends a point; a full contour takes no more. Returns the count.
    virtual int PointFill(int x, int y);
    virtual void Reset();
    virtual void Copy(Shape* dst) const;

    void Erase(QImage* b);
    void GetFirst(int& x, int& y) const;
    void GetLast(int& x, int& y) const;
    void LineFill(QImage* b, int x1, int y1, int x2, int y2);
    void LineFill(int x1, int y1, int x2, int y2);
    void BoxFill(QImage* b, int x1, int y1, int x2, int y2);
    void BoxFill(int x1, int y1, int x2, int y2);
    void RubberbandFill(QImage* b, int x1, int y1, int x2, int y2);
    void EllipseFill(QImage* b, int cx, int cy, int rx, int ry);
    // Appends the report sub-record (tag 0xFEBF, colour, count, points).
    void Save(ByteWriter& out) const;

    uint32_t GetColor() const { return color_; }
    int Capacity() const { return capacity_; }
    bool Drawn() const { return drawn_ != 0; }

protected:
    struct Point {
        int16_t x;
        int16_t y;
        uint32_t saved;
    };
    static bool Mappable(const QImage* b) { return b && !b->isNull(); }
    static bool Inside(const QImage* b, int x, int y) { return x >= 0 && y >= 0 && x < b->width() && y < b->height(); }
    static uint32_t PixelAt(const QImage* b, int x, int y);
    static void SetPixelAt(QImage* b, int x, int y, uint32_t c);
    bool Append(int x, int y, uint32_t saved);
    // Line points from (x1, y1) towards (x2, y2), (x2, y2) excluded; b may be null.
    void LinePoints(QImage* b, int x1, int y1, int x2, int y2, bool draw);
    void DrawPolyline(QPainter& c, int x, int y, float scale, int ox, int oy) const;

    int capacity_;
    uint32_t color_ = 0xFFFFFFFF;
    std::vector<Point> points_;
    int drawn_ = 0;
};

struct PolarType {
    float radius;
    float angle;  // radians
};

class PolarShape : public Shape {
public:
    explicit PolarShape(int capacity);

    void Move(QImage* b, int dx, int dy) override;
    int AddPolarElement(PolarType p);
    void ChangePolarElement(int i, PolarType p);
    PolarType GetPolarElement(int i) const;
    void Fill();
    void Expand(QImage* b, float f);
    void Rotate(QImage* b, float da);
    void MirrorX(QImage* b);
    void MirrorY(QImage* b);
    void HExpand(QImage* b, float f);
    void VExpand(QImage* b, float f);

    int centerx = 0;
    int centery = 0;

private:
    void PlacePoint(int i);     // contour point i from polar point i (screen angles)
    void Recompute(QImage* b);  // after a polar change: hide, recompute, show
    std::vector<PolarType> polar_;
};

struct PolarPoint {
    float radius;
    float angle;
    int value;
};

class PolarSnake {
public:
    explicit PolarSnake(int capacity) : capacity_(capacity) { points_.reserve(std::max(capacity, 0)); }
    void AddPolarElement(PolarPoint p);
    void ChangePolarElement(int i, PolarPoint p);
    PolarPoint GetPolarElement(int i) const;
    int GetNbrElements() const { return static_cast<int>(points_.size()); }

private:
    int capacity_;
    std::vector<PolarPoint> points_;
};

}  // namespace scint
