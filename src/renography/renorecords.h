#pragma once
// The records of a renography result dataset, field by field as they lie in the file:
//
//   offset   bytes   content
//   0        256     patient and study blocks (a copy of the study header's)
//   256      256     dataset header (name, type 16 + study type)
//   512      214     studydataparam (216 in files of version 390 or lower: 2 bytes before
//                    lastFrame that are skipped)
//   726      592     roiData, windows, plasma, corrFactors, circulation[2], uptake[2],
//                    transport[2] (2 bytes later in the older files)
//   2048     1024 k  curve slot k + 1: 256 float32
//
// Every parameter field is a little-endian 32-bit int or float (one that is no number reads as
// 0); the spare fields are carried unchanged. The texts of studydataparam are fixed-width 8-bit
// fields: Windows-1252, or code page 850 in files older than version 390.
#include "platform/binio.h"

#include <QString>
#include <array>
#include <cstdint>

namespace scint {

inline constexpr int DTPADATAOFFSET = 512;
inline constexpr int DTPACURVEDATAOFFSET = 2048;
inline constexpr int kRenoCurvePoints = 256;
inline constexpr int kRenoSlotBytes = kRenoCurvePoints * 4;
// The highest curve slot a result dataset may use (the analysis writes up to slot 106).
inline constexpr int kRenoMaxSlot = 128;
// Offset of curve slot k (from 1).
constexpr int64_t RenoSlotOffset(int k) { return DTPACURVEDATAOFFSET + int64_t(k - 1) * kRenoSlotBytes; }

inline constexpr int kStudyDataSize = 214;
inline constexpr int kStudyDataSizeOld = 216;
// Files of this version or lower hold the 216-byte study-data record.
inline constexpr int kLastVersionWithOldStudyData = 390;
inline constexpr int StudyDataSize(int fileVer) {
    return fileVer <= kLastVersionWithOldStudyData ? kStudyDataSizeOld : kStudyDataSize;
}

struct studydataparam {
    // Field widths in the file.
    static constexpr int kPatientName = 36;
    static constexpr int kPatientID = 16;
    static constexpr int kExtraText1 = 12;
    static constexpr int kStudyName = 36;
    static constexpr int kStudyDate = 12;
    static constexpr int kStudyTime = 10;
    static constexpr int kExtraText2 = 10;
    static constexpr int kTracer = 16;
    static constexpr int kExtraText3 = 30;
    static constexpr int kExtraText4 = 10;

    QString patientName;
    QString patientID;  // personal number DDMMYY-SSSS
    QString extraText1;
    int32_t height = 0;  // cm
    int32_t weight = 0;  // kg
    float diuresis = 0;  // ml/min
    // Right, left: bit 0 kidney present; bits 16..19 report switches.
    std::array<int32_t, 2> kidneyWord{};
    uint8_t processed = 0;
    uint8_t corrFlags = 0;  // bit 0/1: no first-phase background correction right/left; bit 2: no lung correction
    QString studyName;
    QString studyDate;
    QString studyTime;
    QString extraText2;
    QString tracer;
    int32_t lastFrame = 0;
    QString extraText3;
    QString extraText4;  // sign of the examiner

    bool operator==(const studydataparam&) const = default;
};

struct renoroiparam {
    int32_t nbrROIs = 0;
    std::array<int32_t, 16> roiPixels{};
    int32_t nbrFrames = 0;
    bool operator==(const renoroiparam&) const = default;
};

struct renofirstpass {
    int32_t appearance = 0;
    int32_t fitStart = 0;
    int32_t fitEnd = 0;
    bool operator==(const renofirstpass&) const = default;
};

struct renouptakewindow {
    int32_t start = 0;
    int32_t end = 0;
    bool operator==(const renouptakewindow&) const = default;
};

struct renowindowparam {
    // 0 right kidney, 1 left kidney, 2 blood, 3..5 background, lung and left background splines.
    std::array<renofirstpass, 8> firstPass{};
    std::array<int32_t, 4> spare1{};
    std::array<renouptakewindow, 2> uptakeWindow{};  // phase-2 indices
    std::array<int32_t, 2> spare2{};
    bool operator==(const renowindowparam&) const = default;
};

struct renocorrparam {
    std::array<float, 2> patlakIntercept{};
    std::array<float, 2> extravascular{};
    float lungScale = 0;
    float heartExtravascular = 0;
    float lungShift = 0;  // frames
    float bloodCalibration = 0;
    bool operator==(const renocorrparam&) const = default;
};

struct renoplasmaparam {
    float bloodPeakTime = 0;  // s
    float bolus = 0;
    float peakPart1 = 0;
    float peakPart2 = 0;
    float a1 = 0;
    float a2 = 0;
    float l1 = 0;  // per minute
    float l2 = 0;
    bool operator==(const renoplasmaparam&) const = default;
};

struct renocircparam {
    int32_t fitStart = 0;
    int32_t fitEnd = 0;
    float delay = 0;
    float spare1 = 0;
    float plateau = 0;
    float spare2 = 0;
    float tailTime = 0;
    float spare3 = 0;
    float extraction = 0;
    // A spare field of the layout (other versions carry it unchanged): the share of the blood
    // curve the circulation fit found in the kidney's ROI beside its first pass (BloodInRoi),
    // 0 where no share improves the fit, negative (the share) where the counts cannot tell it
    // from none (earlier versions wrote 0 there).
    float bloodShare = 0;
    float scale = 0;
    float scaleError = 0;
    bool operator==(const renocircparam&) const = default;
};

struct renouptakeparam {
    float kidneyPeakTime = 0;  // s
    float uptakeConstant = 0;
    float spare1 = 0;
    float spare2 = 0;  // the fourth field, reset with the fits
    float spare3 = 0;
    float gfr = 0;
    float spare4 = 0;
    float rpf = 0;
    float spare5 = 0;
    float spare6 = 0;  // the tenth field, reset with the fits
    float spare7 = 0;
    float gfrByFraction = 0;
    float gfrByFractionError = 0;
    float filtrationFraction = 0;
    float spare8 = 0;
    bool operator==(const renouptakeparam&) const = default;
};

struct renotransportparam {
    float fraction = 0;
    float spare1 = 0;
    float pelvis2MTT = 0;
    float pelvis2Share = 0;
    float transportUptake = 0;
    float spare2 = 0;
    float t1 = 0;
    float spare3 = 0;
    float t2 = 0;
    float spare4 = 0;
    float pelvisMTT = 0;
    float spare5 = 0;
    float spare6 = 0;
    bool operator==(const renotransportparam&) const = default;
};

inline constexpr int kRoiParamSize = 72;
inline constexpr int kWindowParamSize = 136;
inline constexpr int kCorrParamSize = 32;
inline constexpr int kPlasmaParamSize = 32;
inline constexpr int kCircParamSize = 48;
inline constexpr int kUptakeParamSize = 60;
inline constexpr int kTransportParamSize = 52;
// The ten records after the study data.
inline constexpr int kRenoRecordsSize =
    kRoiParamSize + kWindowParamSize + kPlasmaParamSize + kCorrParamSize + 2 * kCircParamSize + 2 * kUptakeParamSize +
    2 * kTransportParamSize;
static_assert(kRenoRecordsSize == 592);
static_assert(DTPADATAOFFSET + kStudyDataSizeOld + kRenoRecordsSize <= DTPACURVEDATAOFFSET);

// The ten parameter records in their file order.
struct RenoRecords {
    renoroiparam roiData;
    renowindowparam windows;
    renoplasmaparam plasma;
    renocorrparam corrFactors;
    std::array<renocircparam, 2> circulation{};
    std::array<renouptakeparam, 2> uptake{};
    std::array<renotransportparam, 2> transport{};
    bool operator==(const RenoRecords&) const = default;
};

// The study-data record of a file of version fileVer (216 bytes for version 390 or lower, its
// texts from code page 850 below 390). False (record unchanged) when the bytes end first.
bool ParseStudyData(ByteReader& r, int fileVer, studydataparam* d);
// The current 214-byte record; texts in Windows-1252, each cut to its width less one.
void SerializeStudyData(ByteWriter& w, const studydataparam& d);

// The ten records; false (records unchanged) when the bytes end first. A float field that is no
// number reads as 0; *nonFinite (when given) counts them.
bool ParseRenoRecords(ByteReader& r, RenoRecords* rec, int* nonFinite = nullptr);
void SerializeRenoRecords(ByteWriter& w, const RenoRecords& rec);

// What is wrong with the bytes of a result dataset, in words ("" when nothing is): a file longer
// than the layout's last slot, or shorter than the layout of what its records say it holds (every result ends on a whole curve slot, holds
// the phase-1 curves of its ROIs, and once processed the slots through 99 that every first
// processing writes), a stored float that is no number (in the study data, the records or a curve
// slot, looked at before a reader maps it to 0), a kidney word with bits outside
// kRenoKidneyWordBits, a count outside its range (nbrROIs 3..8, nbrFrames
// kRenoMinRoiFrames..kRenoMaxRoiFrames, the ROIs' pixel counts 0..kRenoMaxRoiPixels), or a value the
// report prints that no kidney can have (RenoImpossibleValue). fileSize: the size of the file
// when `file` holds only its first bytes (up to the layout's end).
QString RenoResultDamage(const QByteArray& file, int64_t fileSize = -1);
// No ROI curve the analysis was ever made from held more frames (its curve build read at most
// this many) or fewer than the 60 one-second frames of the first pass, and no ROI more pixels
// than the largest matrix.
inline constexpr int kRenoMaxRoiFrames = 512;
inline constexpr int kRenoMinRoiFrames = 60;
// The bits a kidney word may hold: bit 0, the kidney present, and the report switches 16 to 19.
inline constexpr uint32_t kRenoKidneyWordBits = 0x000F0001u;
inline constexpr int kRenoMaxRoiPixels = 4096 * 4096;

// Ceilings far beyond any kidney, so that only a damaged file reaches them: a kidney's GFR and
// renal plasma flow in ml/min (the whole cardiac output is about 5 000 ml/min), its uptake
// constants (the Patlak slope and the circulation's plasma flow constant, whose product with the
// GFR factor is in ml/min: a real kidney's are below 10), and its transit times (about 69 days;
// a study lasts at most 44 minutes).
inline constexpr float kRenoMaxFlow = 1.0e5f;
// The whole cardiac output: no kidney's GFR comes near it. One above it was computed from a heart
// curve that does not follow the blood (a heart ROI drawn beside the heart).
inline constexpr float kRenoCardiacOutput = 5000.0f;
inline constexpr float kRenoMaxUptakeConstant = 1.0e5f;
inline constexpr float kRenoMaxTransitMinutes = 1.0e5f;
inline constexpr float kRenoMaxTransitSeconds = kRenoMaxTransitMinutes * 60.0f;
// The first value of the records that the report prints (GFR, plasma flow, uptake constants,
// transit times of either kidney) that no kidney can have, in words; "" when there is none: above
// its ceiling, or negative where the analysis never writes a negative value (GFR, Patlak uptake
// constant, transport transit times; the circulation fit's plasma flow and vascular times are
// bounded in size only).
QString RenoImpossibleValue(const RenoRecords& rec);
// The bytes a result dataset can hold: up to the end of its last slot.
inline constexpr int64_t kRenoLayoutBytes = RenoSlotOffset(kRenoMaxSlot + 1);

// The record sizes, as the serializers write them (tests).
int SerializedSize(const renoroiparam&);
int SerializedSize(const renowindowparam&);
int SerializedSize(const renocorrparam&);
int SerializedSize(const renoplasmaparam&);
int SerializedSize(const renocircparam&);
int SerializedSize(const renouptakeparam&);
int SerializedSize(const renotransportparam&);

}  // namespace scint
