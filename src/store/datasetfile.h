#pragma once
// The three fixed blocks at the start of every dataset file, and the rules that tie their
// layout to the version text in the patient block.
//
//   file offset   bytes   block
//   0             64      patient block   NMpatient_entry
//   64            192     study block     NMstudy_entry
//   256           256     dataset header  NMdataset_entry   (HDROFFSET)
//   512           ...     data of the dataset type          (DATAOFFSET)
//   1024          ...     scratchpad registers of a study-header dataset (SCRPADOFFSET)
//
// How a block is read depends on the version of the file it comes from, which the caller
// passes explicitly; no reader looks at whichever file was read last. A writer always writes
// one layout consistently: the layout of the version it is told to write, which by default
// is the version of FiletypeInfo(), the text WritePatientInfo puts into the patient block.
#include "platform/binio.h"

#include <QByteArray>
#include <QChar>
#include <QFile>
#include <QString>
#include <array>
#include <cstdint>

namespace scint {

constexpr int HDROFFSET = 256;
constexpr int DATAOFFSET = 512;
constexpr int SCRPADOFFSET = 1024;

constexpr int kPatientBlockOffset = 0;
constexpr int kStudyBlockOffset = 64;
constexpr int kPatientBlockSize = 64;
constexpr int kStudyBlockSize = 192;
constexpr int kHeaderBlockSize = 256;

// The version whose layout the current version text (FiletypeInfo) stands for.
constexpr int kCurrentFileVersion = -1;
// The first version whose header carries hdr2offset.
constexpr int kFirstVersionWithHdr2 = 403;
// Versions below this one hold their names in code page 850.
constexpr int kFirstAnsiVersion = 390;

// Dataset type codes (the header's type byte). Names and file extensions of the codes come
// from the application text file.
namespace DatasetTypeCode {
constexpr int Static = 0;
constexpr int Dynamic = 1;
constexpr int Derived = 2;
constexpr int Gated = 3;
constexpr int Tomographic = 4;
constexpr int GatedTomographic = 8;
constexpr int RGB = 9;
constexpr int ROI = 10;
constexpr int Profile = 11;
constexpr int Curve = 12;
constexpr int Report = 13;
constexpr int StudyHeader = 14;
// Renography results: RenographyBase + the renography study type (0 DTPA, 1 MAG3,
// 2 MR Gd-DTPA, 3 MIBG).
constexpr int RenographyBase = 16;
constexpr int RenographyLast = 19;
// Codes 0..MaxCode may have a name and an extension in the application text file.
constexpr int MaxCode = 24;
constexpr int Count = MaxCode + 1;
constexpr int Renography(int renoStudyType) { return RenographyBase + renoStudyType; }
constexpr bool IsRenography(int code) { return code >= RenographyBase && code <= RenographyLast; }
}  // namespace DatasetTypeCode

// The name every study-header dataset carries.
inline const QString kStudyHeaderName = QStringLiteral("Study header");

// Patient block, 64 bytes at file offset 0.
struct NMpatient_entry {
    static constexpr int kPatientname = 27;
    static constexpr int kPatientid = 15;
    static constexpr int kVersion = 12;
    static constexpr int kReserved = 3;

    QString patientname;  // at most 26 characters are kept
    QString patientid;    // at most 14
    int16_t birthyear = 0;
    int16_t birthmonth = 0;
    int16_t birthday = 0;
    QString version;      // for example "SCINT403"
    QChar sex;            // 'F', 'M' or blank (NUL in a block that never had one)
    std::array<char, kReserved> patientreserved{};  // copied unchanged

    bool operator==(const NMpatient_entry&) const = default;
};

// Study block, 192 bytes at file offset 64.
struct NMstudy_entry {
    static constexpr int kStudyname = 27;
    static constexpr int kIsotope = 20;
    static constexpr int kDose = 10;
    static constexpr int kComment = 70;
    static constexpr int kAccessionnumber = 17;
    static constexpr int kReserved = 36;

    QString studyname;
    int16_t studyyear = 0;
    int16_t studymonth = 0;
    int16_t studyday = 0;
    int16_t studyhour = 0;
    int16_t studyminute = 0;
    int16_t studysecond = 0;
    QString isotope;
    QString dose;
    QString comment;
    QString accessionnumber;
    std::array<char, kReserved> studyreserved{};  // copied unchanged

    bool operator==(const NMstudy_entry&) const = default;
};

// Dataset header, 256 bytes at HDROFFSET.
struct NMdataset_entry {
    static constexpr int kName = 16;
    static constexpr int kShorttext = 11;
    static constexpr int kLongtext = 70;
    static constexpr int kSpare = 1;
    static constexpr int kModality = 4;
    static constexpr int kSystemname = 33;

    QString name;  // at most 15 characters are kept
    uint8_t type = 0;
    int16_t imagewidth = 0;
    int16_t imageheight = 0;
    int16_t imagedepth = 0;  // bytes per pixel
    float windowwidth = 0;
    QString shorttext;
    int16_t minpixelcount = 0;
    int16_t maxpixelcount = 0;
    int16_t nframes = 0;
    float termtime = 0;
    int16_t termcode = 0;
    float termamountact = 0;
    QString longtext;
    int16_t extofrot = 0;
    int16_t startangle = 0;
    uint8_t dirofrot = 0;
    std::array<float, 3> position{};
    int16_t heartaxes = 0;
    QString spare;  // always read as empty
    std::array<float, 3> imphasedur{};
    float tableheight = 0;
    uint32_t auxvalue = 0;  // copied unchanged, bit for bit
    std::array<int16_t, 3> nframephase{};
    int16_t nphase = 0;
    float rangestart = 0;
    float rangeend = 0;
    float minvalue = 0;
    float maxvalue = 0;
    int32_t npixelsroi = 0;
    uint16_t ncontourpoints = 0;
    uint8_t profiledir = 0;
    float pixelwidth = 0;
    float pixelheight = 0;
    float pixeldepth = 0;
    int16_t heartrate = 0;
    QString modality;
    std::array<int16_t, 3> time{};  // hour, minute, second
    int32_t hdr2offset = 0;         // only in files of version 403 and later
    QString systemname;

    bool operator==(const NMdataset_entry&) const = default;
};

// ---- version text ----

// The version number of a version text: a five-letter word followed by digits, "SCINT403"
// -> 403. Anything else (empty, no digits, other characters) -> 0.
int FileVersion(const QString& versionText);

// The version text every patient block written carries (default "SCINT403", at most 11
// characters). Import and rewriting set it for the span of their work with
// FiletypeInfoScope, so a copied or rewritten file keeps its own version.
QString FiletypeInfo();
void SetFiletypeInfo(const QString& versionText);
// The version of the current version text.
int CurrentFileVersion();

// Sets FiletypeInfo for its lifetime and puts the kept text back afterwards.
class FiletypeInfoScope {
public:
    explicit FiletypeInfoScope(const QString& versionText);
    ~FiletypeInfoScope();
    FiletypeInfoScope(const FiletypeInfoScope&) = delete;
    FiletypeInfoScope& operator=(const FiletypeInfoScope&) = delete;

private:
    QString kept_;
};

// The version of the file whose patient block ReadPatientInfo read last. Kept for callers
// that want it; no reader here consults it.
int FileVer();
void SetFileVer(int version);

// ---- blocks in memory (no files; what the descriptor routines and the fuzzer use) ----

// Each parser reads one whole block from the reader's position. When fewer bytes remain
// than the block needs, it returns false, leaves the record as it was and marks the
// reader failed.
bool ParsePatientInfo(ByteReader& r, NMpatient_entry* p);
bool ParseStudyInfo(ByteReader& r, int fileVer, NMstudy_entry* s);
bool ParseHeader(ByteReader& r, int fileVer, NMdataset_entry* h);

// Each serializer appends exactly one block. layoutVer is the version whose layout to write
// (kCurrentFileVersion: that of FiletypeInfo()). The patient block is written with the
// version text it holds, in the layout of that text's version.
void SerializePatientInfo(ByteWriter& w, const NMpatient_entry& p);
void SerializeStudyInfo(ByteWriter& w, const NMstudy_entry& s, int layoutVer = kCurrentFileVersion);
void SerializeHeader(ByteWriter& w, const NMdataset_entry& h, int layoutVer = kCurrentFileVersion);

// ---- blocks on a descriptor positioned by the caller; each leaves it behind the block ----

// Reads the patient block, sets FileVer and returns the file's version; -1 when the block
// is cut short (p unchanged, FileVer 0).
int ReadPatientInfo(int fd, NMpatient_entry* p);
// Puts FiletypeInfo() into p->version and writes the block. False when the write fails.
bool WritePatientInfo(int fd, NMpatient_entry* p);
// Read under the layout and rules of fileVer (the value ReadPatientInfo returned). False
// when the block is cut short (record unchanged).
bool ReadStudyInfo(int fd, NMstudy_entry* s, int fileVer);
bool ReadHeader(int fd, NMdataset_entry* h, int fileVer);
// Written in the layout of layoutVer; by default that of FiletypeInfo(), i.e. of the patient
// block that WritePatientInfo writes now.
bool WriteStudyInfo(int fd, const NMstudy_entry* s, int layoutVer = kCurrentFileVersion);
bool WriteHeader(int fd, const NMdataset_entry* h, int layoutVer = kCurrentFileVersion);

// All three blocks of a file.
struct DatasetBlocks {
    NMpatient_entry patient;
    NMstudy_entry study;
    NMdataset_entry header;
    int fileVer = 0;
};
// Parses the first DATAOFFSET bytes' blocks: the patient block sets the version that the
// other two are read under. False when the bytes end before the header does.
bool ParseBlocks(ByteReader& r, DatasetBlocks* b);
// Seeks to 0 and reads all three blocks (FileVer is set as by ReadPatientInfo).
bool ReadBlocks(int fd, DatasetBlocks* b);
// Opens a dataset file read-only into *fd (-1 when it cannot be opened) and reads its three
// blocks. False with "Unable to open file %1", "%1 is not a regular file" or "Dataset file %1
// has no complete header" in *error (when given); in the last case *fd stays open, for its
// owner to close.
bool OpenDatasetBlocks(const QString& path, int* fd, DatasetBlocks* b, QString* error);

// ---- opening

// The error of an open that found something other than a regular file at the path.
constexpr int kNotRegularFile = -1;
// Opens `path` with `flags` (O_RDONLY or O_RDWR, O_CLOEXEC is added) only when it is a regular
// file, following links (with O_NOFOLLOW added, a link is refused as no regular file). A pipe, a device, a socket or a directory put where a dataset file
// belongs is refused without waiting: open() on a pipe with no writer, or on some devices, would
// hold the window for good. Returns the descriptor (blocking reads and writes, as any file's),
// or -1 with *error (when given) the errno of the failure or kNotRegularFile.
int OpenRegularFile(const QString& path, int flags, int* error = nullptr);
// The same for reading through a QFile, which then owns the descriptor: false (the file not
// open) when the path is not a regular file that can be read.
bool OpenRegularFile(QFile* file, const QString& path, int* error = nullptr);
// Seeks to 0 and writes all three blocks in the layout of FiletypeInfo(); b->patient.version
// and b->fileVer are updated to what was written.
bool WriteBlocks(int fd, DatasetBlocks* b);

// ---- files ----

// An open dataset file; closes its descriptor when it goes out of scope.
class DatasetFile {
public:
    enum Mode { ReadOnly, ReadWrite };

    DatasetFile() = default;
    explicit DatasetFile(int fd) : fd_(fd) {}
    ~DatasetFile();
    DatasetFile(DatasetFile&& other) noexcept;
    DatasetFile& operator=(DatasetFile&& other) noexcept;
    DatasetFile(const DatasetFile&) = delete;
    DatasetFile& operator=(const DatasetFile&) = delete;

    // Opens an existing regular file (see OpenRegularFile).
    static DatasetFile Open(const QString& path, Mode mode = ReadOnly);
    // Creates a new file for reading and writing; fails when the file exists.
    static DatasetFile Create(const QString& path);

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // errno of a failed open or create (kNotRegularFile for something that is not a regular
    // file); 0 otherwise.
    int error() const { return error_; }
    // Moves to an absolute offset; false when that fails.
    bool seek(qint64 offset);
    // Size of the file in bytes, -1 when unknown.
    qint64 size() const;
    // Gives the descriptor to the caller, who closes it.
    int release();
    // Closes now; false when close reports an error (a write that did not reach the disk).
    bool close();

private:
    int fd_ = -1;
    int error_ = 0;
};

// DataDir joined with a file name as the catalogue stores it. The stored name must be a
// plain file name; one holding a path separator or "..", or an empty one, gives "".
QString DatasetFilePath(const QString& dataDir, const QString& storedFileName);

}  // namespace scint
