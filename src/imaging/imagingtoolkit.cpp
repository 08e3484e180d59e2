/*
 * Carries an image-processing function from its source to a stored result, with the refusals and
 * replay handling around it. OpenSourceImage returns a checked image that reads 16-bit frames;
 * WriteTransformedFrames copies each frame, lets the function change the copy and passes it to a
 * ResultWriter. A writer needs SetHeader before WriteFrame, which takes the frame size from that
 * header, and Finish after the last frame, since only Finish publishes the result. ResultWriter
 * and ReplayedLines remember a failure and refuse further work after it. RoiMask fits a stored
 * contour to the frame and zeroes the pixels inside or outside it.
 */
#include "imaging/imagingtoolkit.h"

#include "admin/createdatasetdlg.h"
#include "display/image.h"
#include "display/roifile.h"
#include "display/sourcefaults.h"
#include "platform/binio.h"
#include "platform/messages.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "quantitation/studydatasets.h"
#include "store/current.h"

#include <QtEndian>
#include <algorithm>
#include <unistd.h>

namespace scint {

void RefuseWithMessage(const QString& message) {
    ShowMessage(message);
    if (ProtocolReplaying()) StopRunningProtocol();
}

// ======================================================================== sources

QString SourcePath(const QString& name) { return ExistingDatasetPath(name); }

std::unique_ptr<Image> OpenSourceImage(const QString& path, int opentype) {
    QString error;
    std::unique_ptr<Image> image = Image::Open(nullptr, path, opentype, &error);
    if (!image) {
        RefuseWithMessage(error);
        return nullptr;
    }
    // Every function reads its source through here: one whose file does not hold the frames its
    // header names (or whose header names none) is refused before anything is read or created.
    if (const QString fault = SourceFileFault(*image); !fault.isEmpty()) {
        RefuseWithMessage(fault);
        return nullptr;
    }
    // SourceFrame casts the frame buffer to int16_t, which holds only for images switched to
    // 16-bit reading before their first Read.
    image->ReadAs16Bit();
    return image;
}

bool SourceHoldsFrames(const Image& source, int64_t frames, const QString& name) {
    // Frame n is read at DATAOFFSET + (n - 1) * framebytes; a file that ends earlier reads as zeros.
    const int64_t needed = DATAOFFSET + std::max<int64_t>(frames, 0) * source.framebytes;
    // Measured on the file the image reads: the path may name a file saved since.
    if (source.FileSize() >= needed) return true;
    RefuseWithMessage(MissingFramesMessage(name, source.header.type));
    return false;
}

NMdataset_entry SourceHeader(Image& source) {
    NMdataset_entry h = source.header;
    source.CopyHdr(&h);
    return h;
}

const int16_t* SourceFrame(const Image& source) { return reinterpret_cast<const int16_t*>(source.FrameBuffer()); }

NMdataset_entry ResultHeader(Image& source, int w, int h, float pixelscale) {
    NMdataset_entry header = SourceHeader(source);
    header.imagewidth = int16_t(w);
    header.imageheight = int16_t(h);
    header.pixelwidth = source.pixelwidth * pixelscale;
    header.pixelheight = source.pixelheight * pixelscale;
    header.nframes = int16_t(source.nframes);
    return header;
}

FramewiseResult CreateFramewiseResult(QWidget* owner, Image& source, const QString& path, const QString& name,
                                      const QString& input) {
    FramewiseResult r;
    r.single = source.kind == kKindStatic;
    r.frames = r.single ? 1 : source.nframes;
    NMdataset_entry header = ResultHeader(source, source.imwidth, source.imheight);
    header.nframes = int16_t(r.frames);
    auto writer = std::make_unique<ResultWriter>(owner, name, r.single ? DatasetTypeCode::Derived : header.type,
                                                 QStringList{input});
    if (!writer->IsOpen()) return r;
    writer->SetHeader(header);
    // The header still carries the source's hdr2offset here, which locates the block in the source
    // file; Finish replaces it with the place in the result.
    if (!r.single) writer->SetSecondHeader(ReadSecondHeader(path, header));
    r.writer = std::move(writer);
    return r;
}

bool WriteTransformedFrames(Image& source, int frames, ResultWriter& writer,
                            const std::function<void(int16_t* frame)>& transform) {
    std::vector<int16_t> frame(size_t(source.imwidth) * size_t(source.imheight));
    for (int i = 1; i <= frames; ++i) {
        source.Read(i);
        // The transform gets a copy, so it can work in place without changing the image's own
        // buffer. The writer's header must have the source's presented matrix, as WriteFrame reads
        // that many pixels from the copy.
        std::copy(SourceFrame(source), SourceFrame(source) + frame.size(), frame.begin());
        transform(frame.data());
        if (!writer.WriteFrame(frame.data())) return false;
    }
    return true;
}

QByteArray ReadSecondHeader(const QString& path, const NMdataset_entry& header) {
    if (header.hdr2offset <= 0) return {};
    DatasetFile f = DatasetFile::Open(path);
    if (!f.isOpen()) return {};
    QByteArray block(kSecondHeaderBytes, '\0');
    // A short read counts as no block: if only 600 of the 1024 bytes are left, the result simply
    // has no second header.
    if (::pread(f.fd(), block.data(), size_t(block.size()), header.hdr2offset) != kSecondHeaderBytes) return {};
    return block;
}

// ======================================================================== results

bool ResultNameAllowed(const QString& name, const QStringList& inputs) {
    // Cut before comparing, because the writer stores the cut name: a long name that equals an
    // input only after the cut is refused too.
    const QString n = name.left(kDatasetNameLength);
    if (RefusesStudyHeaderName(n)) {
        if (ProtocolReplaying()) StopRunningProtocol();
        return false;
    }
    return !IsOwnInput(n, inputs);
}

ResultWriter::ResultWriter(QWidget* owner, const QString& name, int type, const QStringList& inputs, Naming naming)
    : name_(name.left(kDatasetNameLength)), type_(type) {
    const bool asked = naming == Naming::Asked;
    if (!asked && !ResultNameAllowed(name_, inputs)) return;
    // The creation step refuses the study header's name and the inputs' itself, with its message.
    TCreateDatasetDlg create(owner, &name_, type_, asked ? 0 : 3, &stage_, inputs);
    if (create.NeedsShow()) create.exec();
    if (!stage_.isOpen()) {
        // Cancelled, or no name line left in a replay (which has stopped): nothing to say.
        if (asked && create.Handle() == -1) return;
        // The creation step has already explained a -2 for the study header's name or an input's
        // name. Every other failure, including a -2 for another name, gets its message here.
        if (create.Handle() != -2 || !(IsStudyHeaderName(name_) || IsInputName(name_, inputs)))
            ShowMessage(QStringLiteral("Dataset %1 could not be created").arg(name_));
        if (ProtocolReplaying()) StopRunningProtocol();
        return;
    }
    fileVer_ = create.FileVer();
}

ResultWriter::~ResultWriter() = default;

// Ends the writer for good and returns false, so that callers can return its result directly.
// failed_ lets the message appear only once, and later writes or a Finish give up at their first
// check.
bool ResultWriter::Fail() {
    if (!failed_) RefuseWithMessage(QStringLiteral("Dataset %1 could not be written").arg(name_));
    failed_ = true;
    stage_ = StagedDataset();  // the temporary file goes; nothing was published
    return false;
}

void ResultWriter::SetHeader(const NMdataset_entry& header) { header_ = header; }

bool ResultWriter::WriteFrame(const int16_t* pixels) {
    if (!stage_.isOpen() || failed_) return false;
    const size_t n = size_t(std::max<int>(header_.imagewidth, 0)) * size_t(std::max<int>(header_.imageheight, 0));
    QByteArray bytes(qsizetype(n * 2), '\0');
    int mx = 0, mn = 0;
    for (size_t i = 0; i < n; ++i) {
        mx = std::max<int>(mx, pixels[i]);
        mn = std::min<int>(mn, pixels[i]);
        qToLittleEndian<int16_t>(pixels[i], bytes.data() + 2 * i);
    }
    if (!WriteRawFrame(bytes)) return false;
    raw_ = false;
    lastMax_ = mx;
    lastMin_ = mn;
    // WriteRawFrame has already counted this frame, so 1 means the first. With frame maxima of 80
    // and then 50, allMax_ stays 80 while lastMax_ becomes 50.
    allMax_ = framesWritten_ == 1 ? mx : std::max(allMax_, mx);
    allMin_ = framesWritten_ == 1 ? mn : std::min(allMin_, mn);
    return true;
}

bool ResultWriter::WriteRawFrame(const QByteArray& bytes) {
    if (!stage_.isOpen() || failed_) return false;
    if (!WriteBytesAt(stage_.fd(), bytes, end_)) return Fail();
    end_ += bytes.size();
    ++framesWritten_;
    raw_ = true;
    return true;
}

bool ResultWriter::Finish(Extremes rule) {
    if (!stage_.isOpen() || failed_) return false;
    NMdataset_entry h = header_;
    h.name = name_;
    h.type = uint8_t(type_);
    if (!raw_) {
        h.imagedepth = 2;
        h.maxpixelcount = int16_t(rule == Extremes::AllFrames ? allMax_ : lastMax_);
        h.minpixelcount = int16_t(rule == Extremes::AllFrames ? allMin_ : lastMin_);
    }
    // SetHeader may have brought an offset that is valid only in the source file. Here the block
    // goes right behind the frames: after two frames of 32768 bytes it starts at DATAOFFSET +
    // 65536.
    h.hdr2offset = 0;
    if (secondheader_.size() == kSecondHeaderBytes) {
        if (!WriteBytesAt(stage_.fd(), secondheader_, end_)) return Fail();
        h.hdr2offset = int32_t(end_);
    }
    if (!Dataset(CurrentBackend()).CommitDataset(&stage_, h, fileVer_)) return Fail();
    return true;
}

// ======================================================================== replay

bool ReplayedLines::Line(QString* line) {
    if (!ok_) return false;
    ok_ = NextProtocolLine(line);
    return ok_;
}

bool ReplayedLines::Text(QString* value) {
    if (!ok_) return false;
    ok_ = ReadProtocolText(value);
    return ok_;
}

void ReplayedLines::SkipEmptyLine() {
    if (!ok_) return;
    const ProtocolState& s = protocolstate();
    const QStringList& lines = s.protocoltext[std::size_t(s.protindex)];
    if (s.curprotocolline >= 0 && s.curprotocolline < lines.size() &&
        QStringView(lines.at(s.curprotocolline)).trimmed().isEmpty())
        ++protocolstate().curprotocolline;
}

bool ReplayedLines::Int(int* value, int min, int max, const QString& what) {
    QString line;
    if (!Line(&line)) return false;
    int v = 0;
    if (ScanText(line, "%d", &v) != 1 || v < min || v > max) return Refuse(what, line);
    *value = v;
    return true;
}

bool ReplayedLines::Refuse(const QString& what, const QString& text) {
    // From here on Line, Text and SkipEmptyLine return at once, so a caller can read all its
    // values and check ok() at the end.
    ok_ = false;
    ShowMessage(QStringLiteral("Protocol-error!! Illegal %1: %2").arg(what, text));
    StopRunningProtocol();
    return false;
}

// ======================================================================== ROI masks

RoiMask::RoiMask(const std::vector<QPoint>& points, int roiwidth, int roiheight, int w, int h)
    : width_(w), height_(h) {
    const bool larger = w < roiwidth || h < roiheight;
    // Both sides must be smaller, except that a height of 0 or less leaves the decision to the
    // width. A roiwidth of 0 never counts as smaller.
    const bool smaller = roiwidth > 0 && roiwidth < w && (roiheight <= 0 || roiheight < h);
    if (larger) {
        for (const QPoint& p : points) {
            // For a ROI drawn on 256 x 256 and a frame of 128 x 128, (100, 50) and the next point
            // (101, 51) both become (50, 25), and the second is dropped.
            const QPoint q(p.x() / 2, p.y() / 2);
            if (contour_.empty() || contour_.back() != q) contour_.push_back(q);
        }
    } else if (smaller) {
        contour_ = RescaleClosedContour(points, roiwidth, w, roiheight, roiheight > 0 ? h : 0);
    } else {
        contour_ = points;
    }
    region_ = FindRoiRegion(contour_, w, h);
}

void RoiMask::Apply(int16_t* frame, bool exclude) const {
    if (region_.status <= 0) return;
    const size_t n = size_t(width_) * size_t(height_);
    std::vector<uint8_t> inside(n, 0);
    // The region lists only its own pixels, so a flag per pixel is needed to find those outside.
    // With exclude false the pixels flagged 0 are cleared, with exclude true those flagged 1.
    for (int i : region_.pixels) inside[size_t(i)] = 1;
    for (size_t i = 0; i < n; ++i)
        if (bool(inside[i]) == exclude) frame[i] = 0;
}

}  // namespace scint
