#pragma once
// DICOM Part 10 export of NM image datasets (dynamic, tomographic, gated tomographic): the
// elements of every module are collected as DicomIO entries, the top-level list is sorted by
// tag and one writer lays out the file (explicit VR little endian). No widget in here: the
// export dialogs read their controls, fill an NMExportInput and call ExportNMDataset.
#include "store/datasetfile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTime>
#include <cstdint>
#include <functional>
#include <memory>

namespace scint {

class IniFile;

// The length of a patient ID without its separator.
inline constexpr int patientidlength = 10;
// The pseudo-VR of items and delimiters inside a sequence stream.
inline constexpr char kItemVR[] = "SI";

// One element to be written. A sequence element ("SQ") of the top-level list carries its
// stream: items, nested sequences, nested elements and delimiters in the order they are
// written; a nested "SQ" inside a stream is written as its header only.
struct DicomIO {
    DicomIO() = default;
    DicomIO(const char* vr, unsigned group, unsigned element, QByteArray value);
    // An element without value bytes (the pixel data, whose bytes come from the dataset file).
    static DicomIO NoValue(const char* vr, unsigned group, unsigned element, qint64 length);

    uint16_t group = 0;
    uint16_t element = 0;
    char vr[3] = {0, 0, 0};
    QByteArray value;
    qint64 length = 0;   // the value bytes, even once padded
    bool hasValue = true;
    bool uid = false;
    std::shared_ptr<QList<DicomIO>> stream;  // "SQ" of the top-level list

    uint32_t tag() const { return (uint32_t(group) << 16) | element; }
};

// Orders by group, then element (unsigned): -1, 0 or 1.
int CompareDicomIO(const DicomIO& a, const DicomIO& b);

// ---- values

// The exported patient ID: an 11-character ID of six characters, a separator and four, with a
// patient ID length of 10, loses its separator; anything else is cut to 11 characters (12 when
// the length is not 10).
QString ExportPatientID(const QString& studyHeaderPatientId, int idLength = patientidlength);
// Blanks and commas become one '^' each run; leading ones vanish.
QString DicomPersonName(const QString& name);
// 8-bit text (ISO_IR 100) padded to even length: UI values with a NUL, others with a blank.
QByteArray DicomText(const QString& text, bool uidValue = false);

// ---- unique identifiers

// A new UID under the "2.25." root, from a random 128-bit value (version 4 UUID): two exports
// never share one, even within the same second.
QString NewDicomUID();
// The Study Instance UID of a study: the same for every export of the study from this
// installation, and not guessable from the Study ID alone (it is keyed with the installation's
// random key).
QString StudyInstanceUID(const QString& studyId, const QByteArray& installationKey);
// The installation's key: ini section "dicom" key "uidkey" (64 hex digits), made and stored
// there on first use. An empty result means it could not be stored.
QByteArray DicomInstallationKey(IniFile& ini);
// The UID that names this implementation in the file meta information.
QString ImplementationClassUID();

// ---- frame vectors

// Phase and time-slice vectors of a dynamic dataset: nframes entries, the frames of phase 1,
// then 2, then 3, each phase counting its time slices from 1. Frames beyond the phase table
// stay in the last phase.
void DynamicFrameVectors(const NMdataset_entry& h, QList<uint16_t>* phase, QList<uint16_t>* timeslice);
// Time-slot and slice vectors of a gated tomographic dataset (frames ordered slot by slot).
void GatedTomoFrameVectors(int timeslots, int slices, QList<uint16_t>* slot, QList<uint16_t>* slice);
// The number of frames the export writes: nframes, or time slots x slices for gated tomography.
int ExportFrameCount(const NMdataset_entry& h);

// ---- the export

struct NMExportInput {
    DatasetBlocks blocks;          // of the exported dataset
    QString accessionNumber;
    QString patientId;             // as exported
    QString instanceNumber = QStringLiteral("1");
    QString sopInstanceUID;
    QString studyInstanceUID;
    QString seriesInstanceUID;
    QString institutionName = QStringLiteral("Hosp");
    QString referringPhysician = QStringLiteral("Phys");
    QString departmentName = QStringLiteral("Dep.");
    // The dynamic-dataset export writes the phase module for every file and never the
    // reconstruction module.
    bool dynamicExport = false;
    // A study time typed in the dialog; it takes the place of the dataset's own when valid.
    QTime typedStudyTime;
    // Trace lines for the DICOM log ("... Module created"); null when not traced.
    std::function<void(const QByteArray&)> trace;
};

// The value of Counts Accumulated: the pixel sum of the exported frames, or empty when the sum
// does not fit an IS value.
QByteArray CountsAccumulatedText(qint64 sum);
// Pixel Representation (0028,0103) of the exported values: 1 (signed) when 16-bit values
// hold a negative one, else 0; 8-bit values are always unsigned.
uint16_t ExportPixelRepresentation(const QByteArray& pixels, int bytesPerPixel);
// The sum of every pixel of the frames (8-bit unsigned or 16-bit signed values).
qint64 PixelSum(const QByteArray& pixels, int bytesPerPixel);

// The sorted top-level element list of one export (the pixel data element included, without
// its bytes) for the dataset's pixel bytes.
QList<DicomIO> BuildNMElements(const NMExportInput& in, const QByteArray& pixels);
// The file bytes of the element list: preamble, "DICM" and every element; the pixel data
// element takes its value from pixels (padded to even length).
QByteArray SerializeDicomFile(const QList<DicomIO>& elements, const QByteArray& pixels);

// Reads the exported frames of a dataset file (from DATAOFFSET). False with *error when the
// file is shorter than its header says or cannot be read.
bool ReadExportPixels(const QString& path, const DatasetBlocks& b, QByteArray* pixels, QString* error);

// Writes one dataset as <directory>/<Series Instance UID>.dcm, under a temporary name that is
// renamed when complete. The blocks are read from the dataset file. False with *error (nothing
// left behind) when the source cannot be read or the file cannot be written.
bool ExportNMDataset(const QString& datasetPath, NMExportInput in, const QString& directory,
                     QString* outputPath, QString* error);

}  // namespace scint
