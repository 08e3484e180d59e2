#pragma once
// One dataset of the study as a page object: one frame at a time with its window levels,
// colour map, zoom and overlays. Frames are read on demand from the dataset file through a
// read mode chosen from the matrix size and the caller's open type; small matrices are
// enlarged, frames can be summed and FFT-filtered, and a shown frame can be written into a
// new dataset. An image rebuilt from a report record keeps its pixels in memory.
#include "display/colormap.h"
#include "display/displayobject.h"
#include "display/imagemath.h"
#include "display/shape.h"
#include "platform/files.h"
#include "store/datasetfile.h"

#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace scint {

class ByteReader;
class ByteWriter;
class DisplayManager;

// Image kinds.
enum ImageKind : int { kKindStatic = 0, kKindPhased = 1, kKindSubWindow = 3, kKindCT = 5, kKindOther = 10 };

// What the matrix rules choose for a dataset of a given matrix and open type.
struct MatrixRule {
    int shownwidth = 0;
    int shownheight = 0;
    int interpolateto = 0;  // 0 (replication or none), 128 or 256
    bool enlarge = false;   // the read step enlarges the file matrix
    int readmode = 0;
    int bytesperpixel = 0;
    float pixelscale = 1.0f;  // factor on the pixel sizes
};
MatrixRule DatasetMatrixRule(int width, int height, int opentype, int kind, int filedepth);

struct ImageMarker {
    int16_t x = 0;
    int16_t y = 0;
    int16_t color = 0;  // index into EGAColors
};

// Draws a marker as it is seen everywhere: a cross of two solid lines in the colour of its
// EGAColors index, from (x - 4, y) to (x + 5, y) and from (x, y - 4) to (x, y + 5).
void PaintMarker(QPainter& p, int x, int y, int color);

class Image : public DisplayObject, public FontObject {
public:
    static constexpr int kMaxROIs = 16;
    static constexpr int kMaxMarkers = 50;

    // Opens a dataset file; null and *error when it cannot be read as an image. The image
    // belongs to the caller until it is placed on the page.
    static std::unique_ptr<Image> Open(DisplayManager* page, const QString& filename, int opentype,
                                       QString* error = nullptr);
    // Rebuilds an image from its report record at the reader's position (after the object
    // head); null and *error when the record is damaged. The reader is left behind the
    // record's end tag.
    static std::unique_ptr<Image> FromReport(DisplayManager* page, ByteReader& r, int docrev,
                                             QString* error = nullptr);
    ~Image() override;

    // ---- DisplayObject
    void Show() override;
    void Paint(QPainter& canvas) override;
    void Print(QPainter& canvas, int mode) override;
    void Refresh() override;
    void SetPosition(int x, int y) override { xpos = x; ypos = y; }
    void SetSize(int w, int h) override;
    void AcceptSize(int& w, int& h) override;
    int AddName() override;
    // Fields 15 to 17 are written from revision 102, field 18 from 103.
    void Save(ByteWriter& out, int docrev) override;
    int GetID() const override { return kClassImage; }

    // ---- frames
    virtual void Read(int n);
    virtual void Read(int first, int last);
    virtual void Close();
    void Resize();
    virtual void Resize(int percent, int reread);
    void Filter2(int16_t* frame);
    // From now on every frame is read as 16-bit pixels, also from a file of 8-bit pixels that
    // the read mode would keep as bytes (the image-processing functions compute 16-bit frames).
    void ReadAs16Bit();
    void SetAddmode();
    int SetOffset(int x, int y);
    // The current frame in the dataset's own matrix: as its file (or report record) holds it,
    // summed in add mode and filtered when filtering is on, before any enlargement to the base
    // matrix or resampling to the shown size; where nothing was enlarged or resampled, the
    // shown frame. The counts and maxima a user reads are taken from it, so the size an image
    // is shown at never changes them.
    FrameView OwnFrame() const;
    // "the 64 x 64 matrix of the dataset": what the dialogs that show such numbers say.
    QString OwnMatrixText() const;
    // The sum of the own frame's pixels, 16-bit pixels counted unsigned.
    int64_t GetTotalCounts() const;
    float GetImageDuration() const;
    // fixedmax when it is in use, otherwise the maximum of the own frame (enlargement and
    // resampling never raise a maximum, so it is the maximum of the whole shown frame too).
    int GetImageMax() const;
    int GetImageMin() const;
    virtual void GetOrgImsize(int& w, int& h) const { w = orgwidth; h = orgheight; }

    // ---- dataset-file helpers
    bool CopyHdr(NMdataset_entry* h);
    bool CopyPatientInfo(NMpatient_entry* p);
    // Writes the result's header (from this image's, with the new name) and the source's patient
    // and study blocks into fd. The header is laid out as the copied version text says; *fileVer
    // gets that version, which the caller uses for anything else it writes in the file's blocks.
    bool StoreImageheader(int fd, const QString& name, int type, int* fileVer = nullptr);
    bool StoreImage(int fd);

    // ---- display
    void Scale(uint8_t* indices, int upper, int lower);
    virtual int SetColorMapNbr(int n);
    virtual void SetWindow(int upper, int lower);
    virtual void UpdateXYcursor(int x, int y);
    virtual void ShowFrameScrollBar();
    virtual void AddImageInfo() {}
    virtual void SetROIColor(int i, uint32_t color);
    void AddFrameNbr() { showframenbr = !showframenbr; }
    void ShowXYcursor();
    void HideXYcursor();
    // Adds the contours of ROI dataset files (at most 16 in all); false and *error when one
    // of them cannot be read (those before it stay).
    bool AddROI(const QStringList& roidatasets, QString* error = nullptr);
    // Adds one contour drawn on a matrix `roiwidth` wide (rescaled to this image's matrix).
    bool AddContour(const std::vector<QPoint>& points, int roiwidth, uint32_t color);
    void ShowROIs(QImage* bitmap);
    void ClearOverlay();
    void SetImageTextFontID(int id);
    void UpdateImageText();
    void LoadImageText();
    QString DecodeTextLine(const QString& line, int size = 512) const;
    QString FrameLabel();
    int TextLineHeight() const;

    // ---- access for dialogs and tests
    const char* FrameBuffer() const { return framebuffer_.data(); }
    char* FrameBuffer() { return framebuffer_.data(); }
    int16_t Pixel(int x, int y) const;  // of the shown matrix
    const QImage& Bitmap() const { return bitmap_; }
    const std::vector<uint8_t>& ColorIndexBuffer() const { return colorindexbuffer_; }
    const Shape* ROI(int i) const { return (i >= 0 && i < nrois) ? rois_[i].get() : nullptr; }
    const QString& TextLine(int i) const;
    void SetTextLine(int i, const QString& text);
    const NMdataset_entry& Header() const { return header; }
    const QString& FileName() const { return filename; }
    bool IsOpen() const { return fd >= 0; }
    // The size of the file the image reads its frames from: that of its open descriptor, or,
    // when it has closed it, of the file its path names as long as that still holds the image's
    // dataset (see EnsureOpen); -1 when there is no such file (and for an image from a report).
    int64_t FileSize() const;

    // Fields (the documented names; dialogs read and set them directly).
    int imwidth = 0, imheight = 0;
    int filedepth = 2, bytesperpixel = 2;
    int datawidth = 0, dataheight = 0;
    int orgwidth = 0, orgheight = 0;
    int filewidth = 0;
    int subx = 0, suby = 0;
    int panx = 0, pany = 0, zoom = 100;
    int upperlevel = 0, lowerlevel = 0;
    int framemax = 0, framemin = 0;
    int fixedmax = 100, usefixedmax = 0;
    int lastcolor = 255, firstcolor = 0;
    int colormapnbr = 1;
    int kind = kKindStatic;
    int64_t framebytes = 0;
    int npixels = 0;
    int nframes = 1, curframe = 1;
    int showframenbr = 0;
    std::array<int, 3> phaseframes{};
    int nphases = 1, nintervals = 1, slicesperinterval = 1, curinterval = 1, curslice = 1, framesshown = 1;
    std::array<float, 3> phasedur{};
    float totalduration = 0;
    QString name;
    int showname = 0;
    QString filename;
    int fd = -1;
    int rescale = 1;
    ColorMapData colormap{};
    QFont windowfont, namefont, textfont;
    int readmode = 0, opentype = 0, addmode = 0, filteron = 0, interpolateto = 0, newbitmaponresize = 1;
    int colorbarflag = 0;
    int nrois = 0;
    uint32_t textcolor = 0xFFFFFFFF;
    int textfontid = 12;
    int ntextlines = 0;
    int hastext = 0, showinfo = 0;
    std::array<ImageMarker, kMaxMarkers> markers{};
    int nmarkers = 0;
    FilterParams filter;
    float pixelwidth = 0, pixelheight = 0, slicethickness = 0, orgpixelwidth = 0, orgpixelheight = 0;
    int selectmark = 0, showslice = 1, xycursor = 0, sliceticks = 0;
    NMdataset_entry header;
    int cursorx = 0, cursory = 0;

protected:
    explicit Image(DisplayManager* page);
    bool InitFromDataset(const QString& filename, int opentype, QString* error);
    bool InitFromReport(ByteReader& r, int docrev, QString* error);
    void AllocateDisplayBuffers();
    void LoadFontsFromIni();
    // Opens the dataset file again after a Close. Every save replaces a dataset's file by a
    // rename: the path may name a file written since, whose pixels are read only when its header
    // is the one the image was made from (see ReopenDataset). False when the image has no file
    // to read: it keeps the frame it has.
    // *why (when given) says why it cannot (see ReopenDataset).
    bool EnsureOpen(QString* why = nullptr);
    // Reads n bytes of frame `frame` (1-based) at byte `offset` within it; false when the file
    // holds less (cut short since it was opened), what it lacks being zero. For a report image
    // the pixels come from memory.
    bool ReadFrameBytes(int frame, int64_t offset, char* dst, int64_t n);
    // Frame n whole into *raw, opening the file again after a Close; false, and the user told
    // once (TellUnreadFrame), when it cannot be read whole. A frame found unreadable is not tried
    // again while the file stays as it was (a cine would otherwise open the file and ask the
    // catalogue for its name at every tick); a file changed since is tried again.
    bool LoadFrame(int n, std::vector<char>* raw);
    // Says once in the image's life why a frame cannot be shown (`why` empty: the file does not
    // hold it) and that the image keeps the frame it shows.
    void TellUnreadFrame(int n, QString why);
    // The same, once in the image's life (shared with TellUnreadFrame), with what becomes of what
    // could not be read.
    void TellUnread(QString why, const QString& consequence);
    void EnsureFrameCapacity(size_t bytes);
    int16_t* Frame16() { return reinterpret_cast<int16_t*>(framebuffer_.data()); }
    void Widen(size_t pixels);
    // The own frame: a copy of w x h pixels, or the sum of the next frame added into it.
    void KeepOwnFrame(const char* data, int w, int h, int bpp);
    void AddToOwnFrame(const char* src, int srcbpp, size_t pixels);
    void OwnFrameIsShown() { ownwidth_ = ownheight_ = 0; }
    void Statistics(bool withmin, bool clampit);
    void StaticMaxWhereHeaderHasNone();
    void ResampleToShown();
    void Enlarge64(int16_t* frame);
    void AddInto(char* dst, int dstbpp, const char* src, int srcbpp, size_t pixels);
    void DrawOverlays(QPainter& p, int x0, int y0, int mode, bool window, bool paintEvent);
    void PutName(QPainter& p, int x0, int y0);
    void PutFrameNbr(QPainter& p, int x0, int y0);
    void PutLabel(QPainter& p, const QString& text, const QFont& font, int x0, int y0);
    void PutMarkers(QPainter& p, int x0, int y0, float scale);
    void PutText(QPainter& p, int x0, int y0, bool includeEmpty);
    static void AddSelectionMarks(QPainter& p, const QRect& r);
    void ResizeTextLines(int count, int chars);

    int filew_ = 0, fileh_ = 0;  // matrix of the stored frame (file or report record)
    std::vector<char> framebuffer_;
    std::vector<int16_t> addbuffer_;
    std::vector<uint8_t> colorindexbuffer_;
    QImage bitmap_;
    std::vector<QString> textlines_;  // a null QString is an empty slot
    std::array<std::unique_ptr<Shape>, kMaxROIs> rois_;
    QByteArray reportpixels_;  // pixels of an image rebuilt from a report
    NMdataset_entry fileheader_;  // the header as the dataset file held it when the image was made
    std::vector<char> ownframe_;  // see OwnFrame; not in use while ownwidth_ is 0
    int ownwidth_ = 0, ownheight_ = 0, ownbpp_ = 2;
    bool unreadtold_ = false;  // see TellUnreadFrame
    // The frames found unreadable (all of them: the file could not be opened again) in the file
    // as it was then (the open one, or the one the path named).
    struct UnreadFrames {
        bool noted = false;
        std::optional<FileIdentity> file;
        bool all = false;
        std::vector<int> frames;
    };
    UnreadFrames unread_;
    std::optional<FileIdentity> ReadFileIdentity() const;
    bool KnownUnreadable(int n);
    void NoteUnreadable(int n, bool all);
};

}  // namespace scint
