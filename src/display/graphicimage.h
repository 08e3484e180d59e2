#pragma once
// An ordinary picture on the report page: a JPEG, bitmap, PNG or metafile chosen by the user,
// a picture from the clipboard, or a block of 32-bit pixels from a report. It is drawn scaled
// into its rectangle and saved in the record of an RGB image, so a report brings it back as
// an RGBImage.
#include "display/displayobject.h"

#include <QImage>
#include <QString>
#include <memory>

class QPainter;

namespace scint {

class ByteReader;
class ByteWriter;
class DisplayManager;

// Picture kinds.
enum PictureKind : int { kPictureBitmap = 0, kPictureJPEG = 1, kPictureEMF = 2, kPictureWMF = 3, kPicturePNG = 4 };

// The kind a file's extension names (case ignored); -1 for any other extension.
int PictureKindOfFile(const QString& path);

// The side derived from a picture's aspect, brought to the nearest multiple of 4. w and h are
// the requested size; the narrower side of the picture decides which one is derived.
void PictureAspectSize(int picturew, int pictureh, int& w, int& h);

class GraphicImage : public DisplayObject, public FontObject {
public:
    // Loads a picture file into an object of about w x h pixels (one side follows the
    // picture's aspect; a metafile's is that of its frame). A picture larger than the picture
    // limit, 8192 pixels on either side, is kept at a size within it. A file that cannot be
    // read (or is no regular file) gives null with the reason in *error, or, asked for none,
    // with a message; a file of any other extension gives null without a message. A metafile
    // is rendered no larger than the page can show it; its conversion runs in the helper
    // process with the window kept responsive, and one the user cancels gives null with
    // *cancelled set and no message.
    static std::unique_ptr<GraphicImage> FromFile(DisplayManager* page, const QString& file, int w, int h, int kind,
                                                  QString* error = nullptr, bool* cancelled = nullptr);
    // Takes over a picture (the clipboard's), brought within the picture limit. Null for an
    // empty picture.
    static std::unique_ptr<GraphicImage> FromPicture(DisplayManager* page, const QImage& picture, int w, int h,
                                                     int kind);
    // Reads w x h little-endian 32-bit pixels (a report's picture record). A block larger than
    // what remains stops the load with a message.
    static std::unique_ptr<GraphicImage> FromPixels(DisplayManager* page, ByteReader& r, int w, int h,
                                                    QString* error = nullptr);

    // ---- DisplayObject
    void Show() override;
    void Paint(QPainter& canvas) override;
    void Print(QPainter& canvas, int mode) override;
    void SetPosition(int x, int y) override { xpos = x; ypos = y; }
    void SetSize(int w, int h) override { width = w; height = h; }
    void AcceptSize(int& w, int& h) override;
    void Save(ByteWriter& out, int docrev) override;
    int GetID() const override { return kClassRGBImage; }
    int PlacementType() const override { return kDisplayGraphicImage; }
    static int GetDisplayPosition(std::unique_ptr<GraphicImage>& self);

    // Toggles keep-aspect; switched on, the size follows the picture's aspect again and the
    // object is resized on its page (unless a protocol replays). Returns the new state.
    int SetAspectRatio();

    const QImage& Picture() const { return picture_; }

    QString path;
    int kind = kPictureBitmap;
    bool keepaspect = true;

private:
    explicit GraphicImage(DisplayManager* page);
    // aspect: the picture's own size for the aspect rule (a metafile's frame), the picture's
    // pixels when empty.
    static std::unique_ptr<GraphicImage> Make(DisplayManager* page, const QImage& picture, QSize aspect, int w, int h,
                                              int kind);
    void Draw(QPainter& p, int x0, int y0) const;

    QImage picture_;
    QSize aspect_;
};

}  // namespace scint
