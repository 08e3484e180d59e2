/*
 * Reads and writes the fixed-size front of a dataset file, made up of a patient, a study and a
 * header block, and opens and checks the files that hold it. The version text in the patient block
 * is turned into a number, and that number selects the character set of the names, the tail of the
 * header and the fields that carry meaning, so the patient block has to be parsed before the other
 * two. Parsing fills a local entry and hands it over only on success. Writing stamps the
 * process-wide version text into the patient block. The last version read is also kept in a
 * process-wide number.
 */
#include "store/datasetfile.h"
#include "store/datafilecheck.h"

#include "platform/codepage.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace scint {

namespace {

// Offsets within the header; the layout before 403 has no hdr2offset and puts systemname
// where hdr2offset stands now.
constexpr int kRelHdr2offset = 219;
// Four bytes further on than in the old layout, because the 32-bit hdr2offset comes first.
constexpr int kRelSystemname = 223;
constexpr int kRelSystemnameOld = 219;
constexpr int kDefaultVersionMaxChars = NMpatient_entry::kVersion - 1;

// Guards g_filetypeInfo only, since a QString cannot be read while another thread assigns it. The
// version number below is atomic and needs no lock.
std::mutex g_versionMutex;
QString g_filetypeInfo = QStringLiteral("SCINT403");
// Version of the file read last through ReadPatientInfo or ReadBlocks; both set it to 0 when
// parsing fails. It is independent of g_filetypeInfo, which governs writing.
std::atomic<int> g_fileVer{0};

// kCurrentFileVersion is a marker, not a layout: it is replaced by the number in the version text
// as it stands at the time of the call.
int resolveLayout(int layoutVer) {
    return layoutVer == kCurrentFileVersion ? CurrentFileVersion() : layoutVer;
}

// A name of an old file is code page 850; everything else is Windows-1252.
QString readName(ByteReader& r, int width, int fileVer) {
    const QByteArray raw = r.rawText(width);
    return FromAnsi(fileVer < kFirstAnsiVersion ? OemToAnsi(raw) : raw);
}

// Mirror of readName: both must switch character set at the same version, or accented names would
// not survive a write and a read.
void writeName(ByteWriter& w, const QString& text, int width, int layoutVer) {
    if (layoutVer < kFirstAnsiVersion)
        w.rawText(ToOem(text), width);
    else
        w.text(text, width);
}

// Fields that older versions did not fill in carry no meaning there: a header of such a
// version is read with them cleared, and written so, so that it reads back as written.
void ClearFieldsUnknownTo(int fileVer, NMdataset_entry* e) {
    // The tests add up, since an older version also meets all later limits. Version 302 keeps its
    // pixel sizes, window width and heart rate, but gets modality NM and loses time, position,
    // tableheight and heartaxes. Version 0, from an unreadable version text, meets every limit.
    if (fileVer <= 300)
        e->pixelwidth = e->pixelheight = e->pixeldepth = 0;
    if (fileVer <= 301) {
        e->windowwidth = 0;
        e->heartrate = 0;
    }
    if (fileVer <= 302)
        e->modality = QStringLiteral("NM");
    if (fileVer <= 303)
        e->time = {};
    if (fileVer <= 304)
        e->position = {};
    if (fileVer <= 305)
        e->tableheight = 0;
    if (fileVer <= 400)
        e->heartaxes = 0;
}

// Only digits, upper-case letters and the seven characters between them (0x30..0x5A)
// belong to an accession number; the text ends at the first other byte.
QString readAccession(ByteReader& r) {
    QByteArray raw = r.bytes(NMstudy_entry::kAccessionnumber);
    // A short read has no last byte to terminate below, so it gives an empty text; the caller
    // notices the failure through the reader.
    if (raw.size() != NMstudy_entry::kAccessionnumber)
        return QString();
    // Every byte outside the range becomes a terminator, and the first one ends the text: "AB12-7"
    // yields "AB12", because '-' is 0x2D.
    for (int i = 0; i < NMstudy_entry::kAccessionnumber - 1; ++i) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c < 0x30 || c > 0x5A)
            raw[i] = '\0';
    }
    // The last byte is overwritten whatever it holds, so that constData() ends inside the field
    // even when all the other bytes are valid.
    raw[NMstudy_entry::kAccessionnumber - 1] = '\0';
    return FromAnsi(QByteArrayView(raw.constData()));
}

// Returns all zeros when the reader cannot supply N bytes, so callers have to check failed()
// before using the result.
template <std::size_t N>
std::array<char, N> readRaw(ByteReader& r) {
    std::array<char, N> out{};
    const QByteArray b = r.bytes(N);
    if (b.size() == qsizetype(N))
        std::copy(b.begin(), b.end(), out.begin());
    return out;
}

template <std::size_t N>
void writeRaw(ByteWriter& w, const std::array<char, N>& a) {
    w.bytes(QByteArray(a.data(), N));
}

QByteArray readBlock(int fd, int size) { return ReadBytes(fd, size); }

}  // namespace

// ---- version text ----

int FileVersion(const QString& versionText) {
    // Accepts five ASCII letters followed by one to nine digits: "SCINT403" has three digits and
    // gives 4, 40, then 403. Anything else, trailing blanks included, gives 0, which the layout
    // tests treat as older than every known version.
    constexpr int kWordLength = 5;
    constexpr int kMaxDigits = 9;  // stays inside int
    const qsizetype n = versionText.size();
    if (n <= kWordLength || n - kWordLength > kMaxDigits)
        return 0;
    for (int i = 0; i < kWordLength; ++i) {
        const char16_t c = versionText[i].unicode();
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return 0;
    }
    int v = 0;
    for (qsizetype i = kWordLength; i < n; ++i) {
        const char16_t c = versionText[i].unicode();
        if (c < '0' || c > '9')
            return 0;
        v = v * 10 + (c - '0');
    }
    return v;
}

QString FiletypeInfo() {
    // The copy is made under the lock, so the caller can go on using its text while another thread
    // sets a new one.
    std::lock_guard lock(g_versionMutex);
    return g_filetypeInfo;
}

void SetFiletypeInfo(const QString& versionText) {
    std::lock_guard lock(g_versionMutex);
    // Longer text is cut to one character less than the width of the version field.
    g_filetypeInfo = versionText.left(kDefaultVersionMaxChars);
}

// Evaluated anew on each call, so two calls can differ if the text is changed in between. Code
// that needs one consistent layout should take the number once, as WriteBlocks does.
int CurrentFileVersion() { return FileVersion(FiletypeInfo()); }

// Changes the version text for the whole process, not just the calling thread, until the
// destructor puts the former text back. Nested scopes must therefore end in reverse order of their
// creation.
FiletypeInfoScope::FiletypeInfoScope(const QString& versionText) : kept_(FiletypeInfo()) {
    SetFiletypeInfo(versionText);
}

FiletypeInfoScope::~FiletypeInfoScope() { SetFiletypeInfo(kept_); }

int FileVer() { return g_fileVer.load(); }

void SetFileVer(int version) { g_fileVer.store(version); }

// ---- patient block ----

bool ParsePatientInfo(ByteReader& r, NMpatient_entry* p) {
    if (!r.need(kPatientBlockSize))
        return false;
    // Filled in place of *p, so that a failed parse leaves the caller's entry as it was.
    NMpatient_entry e;
    // The version text decides how the names are to be read, so take it first.
    const qsizetype start = r.pos();
    // The version text lies behind the name, the id and the three 16-bit date fields, counted from
    // the start of the block rather than of the buffer.
    r.seek(start + 48);
    e.version = r.text(NMpatient_entry::kVersion);
    const int ver = FileVersion(e.version);
    r.seek(start);
    e.patientname = readName(r, NMpatient_entry::kPatientname, ver);
    e.patientid = r.text(NMpatient_entry::kPatientid);
    e.birthyear = r.i16();
    e.birthmonth = r.i16();
    e.birthday = r.i16();
    // Already read above; skipping it keeps the reader in step for the fields that follow.
    r.skip(NMpatient_entry::kVersion);
    const char sex = static_cast<char>(r.u8());
    // A zero byte means no entry and becomes a null QChar, which SerializePatientInfo turns back
    // into an empty one-byte field.
    e.sex = sex == '\0' ? QChar() : FromAnsi(QByteArrayView(&sex, 1)).at(0);
    e.patientreserved = readRaw<NMpatient_entry::kReserved>(r);
    if (r.failed())
        return false;
    *p = std::move(e);
    return true;
}

void SerializePatientInfo(ByteWriter& w, const NMpatient_entry& p) {
    // The name is encoded according to the entry's own version text, the same text that is stored
    // with it. Callers that want the current layout must set p.version first.
    const int ver = FileVersion(p.version);
    writeName(w, p.patientname, NMpatient_entry::kPatientname, ver);
    w.text(p.patientid, NMpatient_entry::kPatientid);
    w.i16(p.birthyear);
    w.i16(p.birthmonth);
    w.i16(p.birthday);
    w.text(p.version, NMpatient_entry::kVersion);
    w.text(p.sex.isNull() ? QString() : QString(p.sex), 1);
    writeRaw(w, p.patientreserved);
}

// ---- study block ----

bool ParseStudyInfo(ByteReader& r, int fileVer, NMstudy_entry* s) {
    // The study block holds no version of its own, so fileVer must come from the patient block of
    // the same file.
    if (!r.need(kStudyBlockSize))
        return false;
    NMstudy_entry e;
    e.studyname = readName(r, NMstudy_entry::kStudyname, fileVer);
    e.studyyear = r.i16();
    e.studymonth = r.i16();
    e.studyday = r.i16();
    e.studyhour = r.i16();
    e.studyminute = r.i16();
    e.studysecond = r.i16();
    e.isotope = r.text(NMstudy_entry::kIsotope);
    e.dose = r.text(NMstudy_entry::kDose);
    e.comment = r.text(NMstudy_entry::kComment);
    e.accessionnumber = readAccession(r);
    e.studyreserved = readRaw<NMstudy_entry::kReserved>(r);
    if (r.failed())
        return false;
    *s = std::move(e);
    return true;
}

void SerializeStudyInfo(ByteWriter& w, const NMstudy_entry& s, int layoutVer) {
    // Resolved once, so that the whole block follows a single layout.
    const int ver = resolveLayout(layoutVer);
    writeName(w, s.studyname, NMstudy_entry::kStudyname, ver);
    w.i16(s.studyyear);
    w.i16(s.studymonth);
    w.i16(s.studyday);
    w.i16(s.studyhour);
    w.i16(s.studyminute);
    w.i16(s.studysecond);
    w.text(s.isotope, NMstudy_entry::kIsotope);
    w.text(s.dose, NMstudy_entry::kDose);
    w.text(s.comment, NMstudy_entry::kComment);
    w.text(s.accessionnumber, NMstudy_entry::kAccessionnumber);
    writeRaw(w, s.studyreserved);
}

// ---- dataset header ----

bool ParseHeader(ByteReader& r, int fileVer, NMdataset_entry* h) {
    if (!r.need(kHeaderBlockSize))
        return false;
    // The header need not begin at position 0 of the buffer, so the length check at the end is
    // relative to this position.
    const qsizetype start = r.pos();
    NMdataset_entry e;
    e.name = readName(r, NMdataset_entry::kName, fileVer);
    e.type = r.u8();
    e.imagewidth = r.i16();
    e.imageheight = r.i16();
    e.imagedepth = r.i16();
    e.windowwidth = r.f32();
    e.shorttext = r.text(NMdataset_entry::kShorttext);
    e.minpixelcount = r.i16();
    e.maxpixelcount = r.i16();
    e.nframes = r.i16();
    e.termtime = r.f32();
    e.termcode = r.i16();
    e.termamountact = r.f32();
    e.longtext = r.text(NMdataset_entry::kLongtext);
    e.extofrot = r.i16();
    e.startangle = r.i16();
    e.dirofrot = r.u8();
    for (float& v : e.position)
        v = r.f32();
    e.heartaxes = r.i16();
    r.skip(NMdataset_entry::kSpare);  // always read as empty
    for (float& v : e.imphasedur)
        v = r.f32();
    e.tableheight = r.f32();
    e.auxvalue = r.u32();
    for (int16_t& v : e.nframephase)
        v = r.i16();
    e.nphase = r.i16();
    e.rangestart = r.f32();
    e.rangeend = r.f32();
    e.minvalue = r.f32();
    e.maxvalue = r.f32();
    e.npixelsroi = r.i32();
    e.ncontourpoints = r.u16();
    e.profiledir = r.u8();
    e.pixelwidth = r.f32();
    e.pixelheight = r.f32();
    e.pixeldepth = r.f32();
    e.heartrate = r.i16();
    e.modality = r.text(NMdataset_entry::kModality);
    for (int16_t& v : e.time)
        v = r.i16();
    // The test must match the one in SerializeHeader. In the older layout hdr2offset is not read
    // and keeps its initial value.
    if (fileVer >= kFirstVersionWithHdr2) {
        e.hdr2offset = r.i32();
        e.systemname = r.text(NMdataset_entry::kSystemname);
    } else {
        e.systemname = r.text(NMdataset_entry::kSystemname);
        // Steps over the 4 bytes by which the old layout is shorter: the block size is 223 plus
        // the width of systemname, and the old fields end at 219 plus that width.
        r.skip(kHeaderBlockSize - kRelSystemnameOld - NMdataset_entry::kSystemname);
    }
    // The position check catches a field added or resized here without a matching block size,
    // which would shift everything behind it.
    if (r.failed() || r.pos() != start + kHeaderBlockSize)
        return false;

    // Has to follow the reads, because the old file does hold bytes in these places and they would
    // otherwise be taken for values.
    ClearFieldsUnknownTo(fileVer, &e);
    *h = std::move(e);
    return true;
}

void SerializeHeader(ByteWriter& w, const NMdataset_entry& header, int layoutVer) {
    const int ver = resolveLayout(layoutVer);
    // A copy, so that clearing fields for an old layout does not lose them in the caller's header.
    NMdataset_entry h = header;
    ClearFieldsUnknownTo(ver, &h);
    // WriteBlocks appends the header to a buffer that already holds two blocks, so offsets are
    // measured from here.
    const qsizetype start = w.size();
    writeName(w, h.name, NMdataset_entry::kName, ver);
    w.u8(h.type);
    w.i16(h.imagewidth);
    w.i16(h.imageheight);
    w.i16(h.imagedepth);
    w.f32(h.windowwidth);
    w.text(h.shorttext, NMdataset_entry::kShorttext);
    w.i16(h.minpixelcount);
    w.i16(h.maxpixelcount);
    w.i16(h.nframes);
    w.f32(h.termtime);
    w.i16(h.termcode);
    w.f32(h.termamountact);
    w.text(h.longtext, NMdataset_entry::kLongtext);
    w.i16(h.extofrot);
    w.i16(h.startangle);
    w.u8(h.dirofrot);
    for (float v : h.position)
        w.f32(v);
    w.i16(h.heartaxes);
    w.text(h.spare, NMdataset_entry::kSpare);
    for (float v : h.imphasedur)
        w.f32(v);
    w.f32(h.tableheight);
    w.u32(h.auxvalue);
    for (int16_t v : h.nframephase)
        w.i16(v);
    w.i16(h.nphase);
    w.f32(h.rangestart);
    w.f32(h.rangeend);
    w.f32(h.minvalue);
    w.f32(h.maxvalue);
    w.i32(h.npixelsroi);
    w.u16(h.ncontourpoints);
    w.u8(h.profiledir);
    w.f32(h.pixelwidth);
    w.f32(h.pixelheight);
    w.f32(h.pixeldepth);
    w.i16(h.heartrate);
    w.text(h.modality, NMdataset_entry::kModality);
    for (int16_t v : h.time)
        w.i16(v);
    // Fields up to this point have the same widths in both layouts; a change to one of them shows
    // here in debug builds.
    Q_ASSERT(w.size() - start == kRelHdr2offset);
    if (ver >= kFirstVersionWithHdr2) {
        w.i32(h.hdr2offset);
        Q_ASSERT(w.size() - start == kRelSystemname);
        w.text(h.systemname, NMdataset_entry::kSystemname);
    } else {
        w.text(h.systemname, NMdataset_entry::kSystemname);
        // Fills the 4 bytes that hdr2offset takes up in the newer layout, so both layouts have the
        // same block size and the pixel data starts at the same offset.
        w.zeros(kHeaderBlockSize - kRelSystemnameOld - NMdataset_entry::kSystemname);
    }
    Q_ASSERT(w.size() - start == kHeaderBlockSize);
}

static_assert(kRelSystemname + NMdataset_entry::kSystemname == kHeaderBlockSize);
// ParseBlocks seeks to the blocks by offset while WriteBlocks simply appends them, so sizes and
// offsets have to add up for the two to agree.
static_assert(kStudyBlockOffset + kStudyBlockSize == HDROFFSET);
static_assert(HDROFFSET + kHeaderBlockSize == DATAOFFSET);
static_assert(NMpatient_entry::kPatientname + NMpatient_entry::kPatientid + 3 * 2 +
                  NMpatient_entry::kVersion + 1 + NMpatient_entry::kReserved ==
              kPatientBlockSize);
// The 6 * 2 stands for the six 16-bit date and time fields. Changing a width in the study block
// without adjusting kStudyBlockSize stops the build here.
static_assert(NMstudy_entry::kStudyname + 6 * 2 + NMstudy_entry::kIsotope + NMstudy_entry::kDose +
                  NMstudy_entry::kComment + NMstudy_entry::kAccessionnumber +
                  NMstudy_entry::kReserved ==
              kStudyBlockSize);

// ---- descriptors ----

int ReadPatientInfo(int fd, NMpatient_entry* p) {
    // Reads from the current position of fd, so the caller must have placed it at the patient
    // block. The result is -1 on failure, whereas 0 means that the block was read but its version
    // text was not recognised.
    const QByteArray b = readBlock(fd, kPatientBlockSize);
    ByteReader r(b);
    if (!ParsePatientInfo(r, p)) {
        SetFileVer(0);
        return -1;
    }
    const int ver = FileVersion(p->version);
    SetFileVer(ver);
    return ver;
}

bool WritePatientInfo(int fd, NMpatient_entry* p) {
    // Changes the caller's entry as well, and must come before serializing, because the encoding
    // of the name is derived from this text.
    p->version = FiletypeInfo();
    ByteWriter w;
    SerializePatientInfo(w, *p);
    return WriteBytes(fd, w.data());
}

bool ReadStudyInfo(int fd, NMstudy_entry* s, int fileVer) {
    // Reads at the current position, which must be the start of the study block. The version is
    // passed in rather than taken from FileVer(), which another file may have changed meanwhile.
    const QByteArray b = readBlock(fd, kStudyBlockSize);
    ByteReader r(b);
    return ParseStudyInfo(r, fileVer, s);
}

bool WriteStudyInfo(int fd, const NMstudy_entry* s, int layoutVer) {
    // layoutVer must be the version stored in the patient block of the same file, or the study
    // name will later be decoded with the wrong character set.
    ByteWriter w;
    SerializeStudyInfo(w, *s, layoutVer);
    return WriteBytes(fd, w.data());
}

bool ReadHeader(int fd, NMdataset_entry* h, int fileVer) {
    // As with the other single-block readers, the position of fd decides what is read, and a block
    // that is too short makes the parse fail.
    const QByteArray b = readBlock(fd, kHeaderBlockSize);
    ByteReader r(b);
    return ParseHeader(r, fileVer, h);
}

bool WriteHeader(int fd, const NMdataset_entry* h, int layoutVer) {
    ByteWriter w;
    SerializeHeader(w, *h, layoutVer);
    return WriteBytes(fd, w.data());
}

bool ParseBlocks(ByteReader& r, DatasetBlocks* b) {
    if (!r.need(DATAOFFSET - r.pos()))
        return false;
    // Collects all three blocks before *b is touched, so a fault in the last one does not leave a
    // mixture of old and new.
    DatasetBlocks out;
    const qsizetype start = r.pos();
    if (!ParsePatientInfo(r, &out.patient))
        return false;
    out.fileVer = FileVersion(out.patient.version);
    // Goes by the fixed offset instead of relying on where the patient parser stopped.
    r.seek(start + kStudyBlockOffset);
    if (!ParseStudyInfo(r, out.fileVer, &out.study))
        return false;
    r.seek(start + HDROFFSET);
    if (!ParseHeader(r, out.fileVer, &out.header))
        return false;
    *b = std::move(out);
    return true;
}

bool ReadBlocks(int fd, DatasetBlocks* b) {
    // Unlike the single-block functions, this one works from any position. If the seek fails,
    // FileVer() keeps its former value.
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    const QByteArray bytes = ReadBytes(fd, DATAOFFSET);
    ByteReader r(bytes);
    if (!ParseBlocks(r, b)) {
        SetFileVer(0);
        return false;
    }
    SetFileVer(b->fileVer);
    return true;
}

// When the file opens but its blocks cannot be read, *fd stays open. The caller therefore has to
// close it whenever it is not negative, even after a false result.
bool OpenDatasetBlocks(const QString& path, int* fd, DatasetBlocks* b, QString* error) {
    int failure = 0;
    *fd = OpenRegularFile(path, O_RDONLY, &failure);
    if (*fd < 0) {
        if (error)
            *error = failure == kNotRegularFile ? QStringLiteral("%1 is not a regular file").arg(path)
                                                : QStringLiteral("Unable to open file %1").arg(path);
        return false;
    }
    if (!ReadBlocks(*fd, b)) {
        if (error) *error = QStringLiteral("Dataset file %1 has no complete header").arg(path);
        return false;
    }
    return true;
}

int64_t FramesInFile(int64_t filesize, int64_t framebytes) {
    // A frame size of 0 is caught here before the division, and a file that ends at or before
    // DATAOFFSET has no frames.
    if (framebytes <= 0 || filesize <= DATAOFFSET) return 0;
    // Rounds down, so an incomplete last frame does not count: with 8192-byte frames, 20000 bytes
    // of data give 2.
    return (filesize - DATAOFFSET) / framebytes;
}

bool FileHoldsNamedFrames(int64_t filesize, int namedframes, int64_t framebytes) {
    // A header that names no frames, or a negative number of them, counts as not fulfilled.
    // Surplus frames are accepted here; DatasetLayoutFault deals with the exact length.
    return namedframes >= 1 && FramesInFile(filesize, framebytes) >= namedframes;
}

QString MissingFramesMessage(const QString& name, int type) {
    const bool slices = type == DatasetTypeCode::Tomographic || type == DatasetTypeCode::GatedTomographic;
    return (slices ? QStringLiteral("Dataset %1 does not hold its slices") : QStringLiteral("Dataset %1 does not hold its frames"))
        .arg(name);
}

// For these datasets DatasetLayoutFault lets the second header lie one frame further back than the
// end of the data. Both the type and the modality have to match.
bool KeepsSliceTableSlot(const NMdataset_entry& h) {
    const QString modality = h.modality.trimmed();
    return (h.type == DatasetTypeCode::Tomographic || h.type == DatasetTypeCode::GatedTomographic) &&
           (modality == QLatin1String("CT") || modality == QLatin1String("PT"));
}

// Returns an empty text when the layout is consistent, otherwise the first fault found. The order
// matters: the later sums rely on a valid pixel depth and on a positive frame size.
QString DatasetLayoutFault(const QString& name, const NMdataset_entry& h, int64_t filesize) {
    if (h.imagedepth != 1 && h.imagedepth != 2)
        return QStringLiteral("Dataset %1 has %2 bytes per pixel").arg(name).arg(h.imagedepth);
    // Negative dimensions are raised to 0 first, because two of them would multiply to a plausible
    // positive size. The resulting frame size of 0 then fails the frame check below.
    const int64_t framebytes = int64_t(std::max<int>(h.imagewidth, 0)) * std::max<int>(h.imageheight, 0) * h.imagedepth;
    if (!FileHoldsNamedFrames(filesize, h.nframes, framebytes)) return MissingFramesMessage(name, h.type);
    const int intervals = h.nframephase[1], slices = h.nframephase[2];
    // A plain tomographic dataset is held to the phase table only if the table names at least one
    // interval; a gated one must always have it.
    const bool gated = h.type == DatasetTypeCode::GatedTomographic ||
                       (h.type == DatasetTypeCode::Tomographic && intervals >= 1);
    // The table must account for every frame: 8 intervals of 40 slices require nframes to be 320.
    // The product is formed in 64 bits.
    if (gated && (intervals < 1 || slices < 1 || int64_t(intervals) * slices != h.nframes))
        return QStringLiteral("The phase table of dataset %1 (%2 intervals of %3 frames) does not agree with its %4 frames")
            .arg(name)
            .arg(intervals)
            .arg(slices)
            .arg(h.nframes);
    // Everything up to here has been confirmed to lie within the file, so dataEnd does not exceed
    // filesize.
    const int64_t dataEnd = DATAOFFSET + int64_t(h.nframes) * framebytes;
    int64_t end = dataEnd;
    // An offset of 0 or less means that there is no second header, and the file must then end with
    // its data.
    if (h.hdr2offset > 0) {
        const int64_t at = h.hdr2offset;
        // With 40 frames of 8192 bytes the second header must start 327680 bytes behind
        // DATAOFFSET, or, where the slot is kept, alternatively at 335872. Any other offset would
        // overlap the data or leave an unexplained gap.
        if (at != dataEnd && !(KeepsSliceTableSlot(h) && at == dataEnd + framebytes))
            return QStringLiteral("The second header of dataset %1 is not behind its data").arg(name);
        end = at + kSecondHeaderBytes;
        if (filesize < end) return QStringLiteral("Dataset %1 does not hold its second header").arg(name);
    }
    // end is now behind the data or behind the second header, whichever comes last.
    if (filesize > end) return QStringLiteral("Dataset %1 holds more than its header names").arg(name);
    return {};
}

// Infinite and NaN values are refused along with those outside the limits, both of which are
// themselves allowed.
bool UsablePixelSize(float size) { return std::isfinite(size) && size >= kMinPixelSize && size <= kMaxPixelSize; }

void ClearUnusablePixelSizes(NMdataset_entry* h) {
    // Zero is also what ClearFieldsUnknownTo stores for versions without pixel sizes, so users of
    // the header have one value to test for.
    if (!UsablePixelSize(h->pixelwidth)) h->pixelwidth = 0.0f;
    if (!UsablePixelSize(h->pixelheight)) h->pixelheight = 0.0f;
    // A negative spacing is a stack stored from the other end.
    if (!UsablePixelSize(std::fabs(h->pixeldepth))) h->pixeldepth = 0.0f;
}

// Overwrites the front of the file from offset 0. The blocks are assembled in memory and handed
// over in one piece, and b->fileVer changes only if that succeeds, while the version text in b is
// replaced beforehand.
bool WriteBlocks(int fd, DatasetBlocks* b) {
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    // One version text and one layout for all three blocks.
    b->patient.version = FiletypeInfo();
    // Taken from the text just stamped, not from CurrentFileVersion(), since another thread could
    // change the global text in between and make the blocks disagree.
    const int ver = FileVersion(b->patient.version);
    ByteWriter w;
    SerializePatientInfo(w, b->patient);
    SerializeStudyInfo(w, b->study, ver);
    SerializeHeader(w, b->header, ver);
    if (!WriteBytes(fd, w.data()))
        return false;
    b->fileVer = ver;
    return true;
}

// ---- files ----

DatasetFile::~DatasetFile() { close(); }

// The source is left with -1, so that only one of the two objects closes the descriptor.
DatasetFile::DatasetFile(DatasetFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

DatasetFile& DatasetFile::operator=(DatasetFile&& other) noexcept {
    // Without this test, assigning an object to itself would close its own descriptor.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
    }
    return *this;
}

// Returns a descriptor that the caller owns, or -1. If given, *error receives 0 on success and
// otherwise an errno value or kNotRegularFile.
int OpenRegularFile(const QString& path, int flags, int* error) {
    auto fail = [error](int e) {
        if (error) *error = e;
        return -1;
    };
    if (path.isEmpty()) return fail(ENOENT);
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK only for the open itself; O_NOCTTY so that a terminal never becomes ours.
    int fd = -1;
    do {
        // Without O_NONBLOCK, opening a pipe for reading would wait until some process opened it
        // for writing, and the type check below would not be reached.
        fd = ::open(name.constData(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved before stat or lstat can overwrite errno.
        const int e = errno;
        // A pipe without a reader opened for writing (ENXIO) or a directory opened for writing
        // (EISDIR) fail before any descriptor exists: what stands there tells them apart.
        // A link that is not to be followed (ELOOP) is what stands there.
        struct stat st;
        // With O_NOFOLLOW the link itself has to be examined; stat would follow it and report on
        // its target.
        const int found = flags & O_NOFOLLOW ? ::lstat(name.constData(), &st) : ::stat(name.constData(), &st);
        if (found == 0 && !S_ISREG(st.st_mode)) return fail(kNotRegularFile);
        return fail(e);
    }
    struct stat st;
    // Asks the descriptor rather than the path, so the answer concerns the file actually opened
    // even if the name has since been given to another one.
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(kNotRegularFile);
    }
    const int fl = ::fcntl(fd, F_GETFL);
    // Only O_NONBLOCK is removed; the other status flags are written back as they were read.
    if (fl == -1 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) {
        const int e = errno;
        ::close(fd);
        return fail(e);
    }
    if (error) *error = 0;
    return fd;
}

bool OpenRegularFile(QFile* file, const QString& path, int* error) {
    const int fd = OpenRegularFile(path, O_RDONLY, error);
    if (fd < 0) return false;
    // Once this succeeds, AutoCloseHandle makes the QFile responsible for closing the descriptor.
    if (file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return true;
    ::close(fd);
    // Replaces the 0 that the successful open above has already stored.
    if (error) *error = EIO;
    return false;
}

// Always returns an object; after a failure it holds descriptor -1 and the reason in error_.
DatasetFile DatasetFile::Open(const QString& path, Mode mode) {
    DatasetFile f;
    f.fd_ = OpenRegularFile(path, mode == ReadWrite ? O_RDWR : O_RDONLY, &f.error_);
    return f;
}

DatasetFile DatasetFile::Create(const QString& path) {
    DatasetFile f;
    if (path.isEmpty()) {
        f.error_ = ENOENT;
        return f;
    }
    const QByteArray name = QFile::encodeName(path);
    do {
        // O_EXCL makes the call fail with EEXIST if the name is taken, even by a dangling link, so
        // existing data is not overwritten. The mode 0666 is reduced by the umask of the process.
        f.fd_ = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (f.fd_ < 0 && errno == EINTR);
    if (f.fd_ < 0)
        f.error_ = errno;
    return f;
}

bool DatasetFile::seek(qint64 offset) {
    // Positions behind the end of the file are accepted, as lseek allows them; a later write there
    // leaves a gap that reads as zeros.
    if (fd_ < 0 || offset < 0)
        return false;
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

qint64 DatasetFile::size() const {
    struct stat st;
    // -1 tells a closed or unreadable descriptor from an empty file, whose size is 0.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return -1;
    return st.st_size;
}

// Passes ownership to the caller, who must close the descriptor; the destructor then finds -1 and
// does nothing.
int DatasetFile::release() { return std::exchange(fd_, -1); }

bool DatasetFile::close() {
    // Closing twice, or closing an object that never opened, counts as success.
    if (fd_ < 0)
        return true;
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    const int rc = ::close(std::exchange(fd_, -1));
    // Some file systems report a failed write only on close. The destructor drops this result, so
    // code that has written data should call close() itself and check it.
    return rc == 0;
}

QString DatasetFilePath(const QString& dataDir, const QString& storedFileName) {
    if (dataDir.isEmpty() || storedFileName.isEmpty())
        return QString();
    // The stored name must be a single path component, so that the result stays directly inside
    // dataDir. The test for ".." is a plain text search and also refuses names such as "a..b". An
    // empty result means refused.
    if (storedFileName.contains(QLatin1Char('/')) || storedFileName.contains(QLatin1Char('\\')) ||
        storedFileName.contains(QLatin1String("..")) || storedFileName.contains(QChar(0)) ||
        storedFileName == QLatin1String("."))
        return QString();
    return QDir(dataDir).filePath(storedFileName);
}

}  // namespace scint
