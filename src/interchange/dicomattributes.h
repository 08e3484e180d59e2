#pragma once
// What the DICOM import collects while it walks a file: the patient, study and dataset
// blocks, the study-header record, the row the study is created from, and the importer's own
// state (counts, vectors, palette, overlays). ApplyDicomElement is the attribute map: it
// reads the elements the workstation needs and converts their values into this state.
//
// Patient, study and pixel attributes count at the top level of the data set only, and the
// NM attributes only at the top level or inside the sequences that hold them in an NM image
// (phase, rotation, detector, gating, radiopharmaceutical), so an Other Patient IDs sequence or
// an icon image never replaces the patient's ID or the image size.
#include "interchange/dicomwalk.h"
#include "store/datasetfile.h"
#include "store/studyinfo.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <vector>

namespace scint {

// The [dicom] settings of the import.
struct DicomImportConfig {
    QString datasetnametag = QStringLiteral("0008,103e");
    QString studynametag = QStringLiteral("0008,1030");
    QString studytimetag = QStringLiteral("0008,0030");
    int gatedtomotype = 0;  // read and kept; it changes nothing
    int dateformat = 1;
    int testdicom = 0;      // 3: a message box per value read
    // Where the texts of testdicom 3 go. Unset: each is a message box, and the import waits at
    // it. An unattended import sets it (to its log): nobody is there to answer a box.
    std::function<void(const QString&)> show;
    // The largest image the workstation takes ([image] maximagewidth, maximageheight).
    int maximagewidth = 1024;
    int maximageheight = 1024;
};
// From the ini file (section "dicom"); the date format, testdicom and the image maxima from
// settings().
DicomImportConfig ReadDicomImportConfig(const QString& iniPath);
// One text of the testdicom 3 trace, where the config sends it; nothing at other levels.
void ShowDicomTrace(const DicomImportConfig& c, const QString& text);

// The row the study is created from.
struct DicomStudyRecord {
    QString StudyName = QStringLiteral("Study");
    QString DateText;
    QString TimeText = QStringLiteral("     ");
    QString PatientName = QStringLiteral("Patient");
    QString PatientID = QStringLiteral("000000");
    QString BirthdayText;
    QChar Sex = u' ';
};

inline constexpr int kMaxVectorFrames = 1024;
inline constexpr int kMaxFrameNames = 64;
inline constexpr int kMaxSliceTable = 2048;
inline constexpr int kMaxRadialPositions = 1024;
inline constexpr int kOverlayPlanes = 16;

// The slice and interval counts of the private rows 0019,100F and 0019,101B as the file gives
// them. They are another maker's counts in any file but an NM image, so they count only once
// the walk has shown what the file is (ResolvePrivateCounts).
struct DicomPrivateCounts {
    bool slicesGiven = false, intervalsGiven = false;
    double slices = 0.0, intervals = 0.0;
    // A later attribute set the count: it keeps its value.
    bool slicesReplaced = false, intervalsReplaced = false;
    // Vectors read after the interval row, which the row, once it counts, has them ignore.
    bool timeslotsAfter = false;
    int sliceVectorAfter = 0;  // entries the Slice Vector wrote
    int angularVector = 0;     // entries the Angular View Vector wrote (those stay)
};

struct DicomImportState {
    DicomImportState();

    NMpatient_entry patient;
    NMstudy_entry study;
    NMdataset_entry header;
    studyinfodata info;
    DicomStudyRecord record;

    QString sopclassuid;
    QString acquisitiontype;
    QString acquisitionnumber;
    QString protocolname;
    QString instancetext;
    int instancenumber = 0;
    int16_t samplesperpixel = 1;
    int filesamples = 1;         // Samples per Pixel as the file gives it (1 for palette colour)
    int16_t planarconfiguration = 0;
    QByteArray photometric;
    int rows = 0, columns = 0;   // as the file gives them, before they meet the header's 16 bits
    bool pixelsigned = false;    // Pixel Representation 1
    int bitsallocated = 0;       // Bits Allocated as the file gives it
    bool numberofframesgiven = false;
    int numberofframes = 0;      // Number of Frames as the file gives it
    int privateframes = 0;       // the private frame count of 7FE3,1001 (0: not given)
    int nenergywindows = 1;
    int ndetectors = 1;
    int scanarc = 0;
    int phaseindex = 0;
    int phasecount = 0;
    int interval = 1;
    int slice = 0;
    int nintervals = 0;
    int nslices = 0;
    DicomPrivateCounts private19;
    bool intervalsgiven = false;
    bool slicesgiven = false;
    bool ctimage = false;
    bool petimage = false;
    bool nmimage = false;
    bool sopclassseen = false;
    bool inviewcode = false;
    bool brightview = false;
    bool twophase = false;
    bool firstphase = false;     // the description begins "S1 ": the first series of a two-phase renogram
    QString seriesuid;           // Series Instance UID, as the file gives it (blanks trimmed)
    int viewcount = 0;
    std::array<QString, kMaxFrameNames> framenames;
    int paletteentries = 0;
    int palettebits = 0;
    QByteArray palette;  // 3 bytes per entry
    float rescaleslope = 1.0f;
    float dosecalibration = 1.0f;
    float frameduration = 0.0f;
    bool framedurationgiven = false;
    float slicelocation = 0.0f;
    std::vector<float> slicetable = std::vector<float>(kMaxSliceTable, 0.0f);
    std::vector<int> viewvector = std::vector<int>(kMaxVectorFrames, 0);
    std::vector<int> timeslotvector = std::vector<int>(kMaxVectorFrames, 0);
    std::array<int16_t, kMaxRadialPositions> radialpositions{};
    int nradialpositions = 0;
    std::array<int16_t, kOverlayPlanes> overlayrows{};
    std::array<int16_t, kOverlayPlanes> overlaycolumns{};
    std::array<int16_t, kOverlayPlanes> overlaybits{};
    std::array<QByteArray, kOverlayPlanes> overlaydata;  // at most a plane, never more than the file holds
    int patientheight = 0;
    int patientweight = 0;
    QString stationname;
    QString modelname;
    int64_t pixeloffset = 0;
    int64_t pixellength = 0;
    bool pixelsgiven = false;
    // Counts from the file that do not fit the dataset header (frames beyond 32767).
    QString unfit;
};

// Applies one element of the walk (value: its bytes; empty for an entered sequence).
void ApplyDicomElement(DicomImportState& s, const DicomImportConfig& config, const DicomElement& e,
                       QByteArrayView value);

// After the walk: the private counts of group 0019 take effect in an NM image whose values
// are whole counts that hold the file's frames (the file's slice and interval, and its frames
// from there on, lie within slices x intervals frames); in any other file they are ignored.
void ResolvePrivateCounts(DicomImportState& s);

// The frames the file declares (Number of Frames, else the private frame count, else 1).
int DeclaredFrames(const DicomImportState& s);

// The value readers of the map; value is the element's bytes.
void GetDatasetType(DicomImportState& s, QByteArrayView value);
void GetStudyDay(DicomImportState& s, const DicomImportConfig& c, QByteArrayView value);
void GetStudyTime(DicomImportState& s, QByteArrayView value);
void GetDatasetName(DicomImportState& s, const DicomImportConfig& c, QByteArrayView value);
void GetStudyName(DicomImportState& s, QByteArrayView value);
void GetPatientName(DicomImportState& s, QByteArrayView value);
void GetPatientID(DicomImportState& s, const DicomImportConfig& c, QByteArrayView value);
void GetPatientBirthday(DicomImportState& s, const DicomImportConfig& c, QByteArrayView value);

// A value as 8-bit text: its bytes up to the first NUL, at most max of them.
QByteArray DicomText(QByteArrayView value, qsizetype max = 4096);
// The fields of a text read as sscanf reads "%<w1>hd%<w2>hd...": leading blanks, a sign and at
// most w digits each; stops at the first field that holds no number. Returns the count read.
int ScanWidths(const QByteArray& text, std::initializer_list<int> widths, int16_t* out);

}  // namespace scint
