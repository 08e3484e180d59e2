#pragma once
// What every image-processing function of the Images menu stands on. A function is three
// pieces:
//
//   - an engine without widgets: a plain record of its parameters in, a new dataset of the
//     current study out. It opens its sources with OpenSourceImage, looks datasets up by name
//     with SourcePath, masks with RoiMask and writes through ResultWriter;
//   - a codec: the record as the argument lines a recorded step holds (Lines) and the same
//     record read back from a replayed step (Replay), through ReplayedLines, which checks
//     every number against its range and stops the replay with a message at a bad line;
//   - a thin dialog that fills the record from its controls, runs the engine and records the
//     lines when the engine succeeded. While a protocol replays the dialog is not shown: its
//     constructor replays the record and runs the engine.
//
// Every refusal (a missing dataset, a result named like one of its inputs or like the study
// header, sources that do not fit together) shows its message, stops a running replay, and
// happens before the result dataset is created: a refused function writes nothing.
//
// Read modes. A source is an Image opened with the open type its function names, which fixes
// the matrix the function computes on (the presented matrix):
//   15  a 128 x 128 matrix becomes 256 x 256 (interpolated, pixel size halved); 64 x 64 and
//       every other matrix stay as stored;
//   2   a 64 x 64 matrix becomes 128 x 128 (interpolated, pixel size halved); every other
//       matrix stays as stored.
// Either way the frames are read as 16-bit pixels, also from a file of 8-bit pixels.
//
// Results are signed 16-bit images. A value beyond -32768 .. 32767 is stored as the nearest
// of the two (Saturate), never wrapped; a value that is not a number is stored as 0.
#include "quantitation/roiregion.h"
#include "store/dataset.h"
#include "store/datasetfile.h"

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace scint {

class Image;

// The dataset types the functions take as images: static, dynamic, derived, gated,
// tomographic and gated tomographic.
inline const QList<int> kImageDatasetTypes = {0, 1, 2, 3, 4, 8};

// ---- numbers

// The stored pixel of a computed value: truncated toward zero and held within
// -32768 .. 32767; NaN gives 0.
inline int16_t Saturate(double v) {
    if (std::isnan(v)) return 0;
    v = std::trunc(v);
    return static_cast<int16_t>(v > 32767.0 ? 32767 : (v < -32768.0 ? -32768 : v));
}

// Shows a refusal and stops a running replay.
void RefuseWithMessage(const QString& message);

// ---- sources

// The path of the current study's dataset of that name; empty, with "Dataset %s does not
// exist!" shown and a running replay stopped, when the study has none.
QString SourcePath(const QString& name);

// Opens a dataset as the source of a function: an Image (not placed on any page) in the read
// mode `opentype`, reading 16-bit frames. Null, with the reason shown and a running replay
// stopped, when the file cannot be read as an image.
std::unique_ptr<Image> OpenSourceImage(const QString& path, int opentype);

// True when the source's file holds `frames` frames of its stored matrix behind its blocks.
// Otherwise false, with "Dataset <name> does not hold its slices" (its frames, for a source
// that is no slice stack) shown and a running replay stopped: a damaged header can name far
// more frames than its file holds, so a function that keeps a whole stack in memory asks this
// before it allocates.
bool SourceHoldsFrames(const Image& source, int64_t frames, const QString& name);

// The source's own header as its file holds it.
NMdataset_entry SourceHeader(Image& source);

// The current frame of a source opened by OpenSourceImage: imwidth x imheight pixels.
const int16_t* SourceFrame(const Image& source);

// A result's header: the source's own header with a matrix of w x h, the source's presented
// pixel size times `pixelscale` and the source's frame count.
NMdataset_entry ResultHeader(Image& source, int w, int h, float pixelscale = 1.0f);

// ---- results

// True when a result may take that name (cut to a dataset name's length): it is neither the
// study header nor one of `inputs`. Otherwise false, with the creation step's message shown
// and a running replay stopped. A function writing several results asks it for each before
// it creates the first.
bool ResultNameAllowed(const QString& name, const QStringList& inputs);

class ResultWriter {
public:
    // Which frames the extremes of the header describe.
    enum class Extremes { LastFrame, AllFrames };

    // How the result gets its name.
    enum class Naming {
        Given,  // `name`, created at once (TCreateDatasetDlg mode 3)
        Asked,  // the naming dialog (mode 0), proposing `name`: the user types the name and is
                // asked before a dataset of that name is replaced; a recording takes the name
                // line, a replay reads it. Cancel creates nothing and says nothing.
    };

    // Names the result, of dataset type `type`, through the study's creation step and opens
    // its file under a temporary name: nobody sees it (and a dataset of that name stays as it
    // was) until Finish publishes it whole, over the old one. A writer dropped unfinished, or
    // a kill at any moment, leaves the study as it was. Refused when the name is the study
    // header or one of `inputs`: nothing is created, the message is shown and a running
    // replay stopped.
    ResultWriter(QWidget* owner, const QString& name, int type, const QStringList& inputs,
                 Naming naming = Naming::Given);
    ~ResultWriter();
    ResultWriter(const ResultWriter&) = delete;
    ResultWriter& operator=(const ResultWriter&) = delete;

    bool IsOpen() const { return stage_.isOpen(); }
    // The name the result was created under.
    const QString& Name() const { return name_; }

    // The result's header: matrix (imagewidth, imageheight) and frame count (nframes) as
    // written; name, type, bytes per pixel and extremes are set by the writer.
    void SetHeader(const NMdataset_entry& header);
    // The source's second header (its 1024 bytes of detector distances), stored behind the
    // frames with hdr2offset pointing at it; an empty block stores none (hdr2offset 0).
    void SetSecondHeader(const QByteArray& block) { secondheader_ = block; }

    // Writes the next frame (imagewidth x imageheight pixels of the header) behind the last.
    bool WriteFrame(const int16_t* pixels);
    // Writes the next frame behind the last as the bytes it is stored in (an RGB frame: R, G,
    // B bytes row after row). A result of such frames keeps the header's bytes per pixel and
    // extremes as they were set.
    bool WriteRawFrame(const QByteArray& bytes);
    // Writes the header with the extremes of the last frame or of all frames written (the
    // maximum never below 0, the minimum never above 0) and publishes the result. False, with
    // a message, a running replay stopped and nothing published, when something could not be
    // written.
    bool Finish(Extremes rule);

private:
    bool Fail();

    QString name_;
    int type_ = 0;
    int fileVer_ = 0;
    StagedDataset stage_;
    NMdataset_entry header_;
    QByteArray secondheader_;
    int framesWritten_ = 0;
    int64_t end_ = DATAOFFSET;  // behind the last frame written
    bool raw_ = false;
    int lastMax_ = 0, lastMin_ = 0, allMax_ = 0, allMin_ = 0;
    bool failed_ = false;
};

// The result of a function that works frame by frame in the source's presented matrix: a
// static source gives a derived image of its one frame, any other source its own dataset
// type, frame count and second header.
struct FramewiseResult {
    std::unique_ptr<ResultWriter> writer;  // null when the result was refused
    int frames = 0;                        // the frames to write: 1 for a static source
    bool single = false;                   // a static source
};
FramewiseResult CreateFramewiseResult(QWidget* owner, Image& source, const QString& path, const QString& name,
                                      const QString& input);

// Reads frames 1 .. frames of the source, hands each (presented, 16-bit) to `transform`
// and writes it. False when a frame could not be written.
bool WriteTransformedFrames(Image& source, int frames, ResultWriter& writer,
                            const std::function<void(int16_t* frame)>& transform);

// The source's second header block (1024 bytes at its hdr2offset); empty when the header
// names none or the file does not hold it whole.
QByteArray ReadSecondHeader(const QString& path, const NMdataset_entry& header);

// ---- replay

// The argument lines of a replayed step, read one after another. A missing line, or a number
// that is missing or outside its range, stops the replay with a message; the reader then
// refuses every further line.
class ReplayedLines {
public:
    // A whole-line text: an empty line leaves *value as it was.
    bool Text(QString* value);
    // Skips the next line when it is empty (a step line stored with its own line end leaves
    // one behind it).
    void SkipEmptyLine();
    // The next line, raw, for a function's own scan.
    bool Line(QString* line);
    // The next line as "%d" within min .. max.
    bool Int(int* value, int min, int max, const QString& what);
    // Refuses a value: "Protocol-error!! Illegal <what>: <text>", the replay stopped.
    bool Refuse(const QString& what, const QString& text);
    bool ok() const { return ok_; }

private:
    bool ok_ = true;
};

// ---- ROI masks

// The pixels of a stored ROI on a presented frame of w x h. A ROI drawn on a larger matrix
// than the frame has every coordinate halved once (division toward zero; a point equal to
// the last one kept is dropped); one drawn on a smaller matrix is scaled up to the frame's
// and joined again; otherwise it is used as drawn. A contour that then leaves the frame masks
// nothing (status -1); one without points masks nothing either.
class RoiMask {
public:
    RoiMask(const std::vector<QPoint>& points, int roiwidth, int roiheight, int w, int h);
    // -1 when the contour leaves the frame, 0 without points, else the pixels inside.
    int Status() const { return region_.status; }
    const std::vector<QPoint>& Contour() const { return contour_; }
    // Sets to 0 every pixel of the frame outside the ROI (exclude false) or inside it, its
    // outline included (exclude true). A mask whose status is not above 0 changes nothing.
    void Apply(int16_t* frame, bool exclude) const;

private:
    std::vector<QPoint> contour_;
    RoiRegion region_;
    int width_ = 0, height_ = 0;
};

}  // namespace scint
