#pragma once
// The DICOM trace files of the home folder, written only while [scint] testdicom is set (the
// DICOM export checks it before it calls). Each call opens the file for appending, writes and
// closes it; a file that cannot be opened is skipped. The traces hold patient data, so a new
// file is readable by its owner only.
#include <QByteArray>
#include <QString>

namespace scint {

// The longest text of one log line.
inline constexpr int kMaxDicomLogText = 253;

// Appends the text (at most 253 bytes) and CR LF to dicom.log.
void LogDICOMTransaction(const QByteArray& text);
// Append raw bytes to dicomin.dat, dicomout.dat and dicom.dat.
void LogDICOMInData(const QByteArray& data);
void LogDICOMOutData(const QByteArray& data);
void WriteDICOMData(const QByteArray& data);

// Append lines to the DICOM import's element list (dicom.txt) and element values
// (dicominfo.txt).
void LogDICOMElements(const QByteArray& lines);
void LogDICOMInfo(const QByteArray& lines);

// The mapped path of a trace file by its name in the home folder ("dicom.log", ...).
QString DicomTracePath(const QString& fileName);

}  // namespace scint
