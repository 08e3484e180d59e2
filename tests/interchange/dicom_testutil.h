#pragma once
// Helpers of the DICOM import tests: the fixtures made by outside tools, the frames dcm2pnm
// reads from them, hand-laid DICOM bytes, and an import into a test workstation's catalogue.
#include "app/shell_fixture.h"
#include "interchange/dicomimport.h"
#include "store/datasetfile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace scint::dicomtest {

// The folder the fixture script wrote into (once per run); empty when python3 with pydicom or
// DCMTK is missing.
QString FixtureDir();
QString Fixture(const QString& name);
QByteArray ReadFile(const QString& path);

// Every frame of a DICOM file as dcm2pnm writes it without windowing, in dataset layout:
// 16-bit little-endian values, 8-bit values, or RGB triples. Empty when dcm2pnm fails.
QList<QByteArray> Dcm2pnmFrames(const QString& path, bool sixteenBit);

// What pydicom makes of a file: the bytes of the numpy array that expression gives, an
// expression over ds (the file as pydicom reads it), np and convert_color_space (pydicom's
// colour conversion). Empty when python3 or pydicom fails.
QByteArray Pydicom(const QString& path, const QString& expression);
// The path of one of pydicom's own test files ("CT_small.dcm"); empty when it is missing.
QString PydicomTestFile(const QString& name);

// Data elements laid out by hand, little endian.
class DicomBytes {
public:
    explicit DicomBytes(bool explicitVr) : explicit_(explicitVr) {}
    // A Part 10 file: preamble, "DICM", a meta group with that transfer syntax, then the data.
    static QByteArray Part10(const QByteArray& dataSet, const QByteArray& transferSyntax);

    DicomBytes& Add(uint16_t group, uint16_t element, const char* vr, const QByteArray& value);
    DicomBytes& Text(uint16_t group, uint16_t element, const char* vr, const QByteArray& text);  // padded even
    DicomBytes& U16(uint16_t group, uint16_t element, uint16_t value);
    // A header with the given length field and no value (sequences, items, delimiters).
    DicomBytes& Open(uint16_t group, uint16_t element, const char* vr, uint32_t length);
    DicomBytes& Raw(const QByteArray& bytes);
    const QByteArray& Bytes() const { return bytes_; }

private:
    bool explicit_;
    QByteArray bytes_;
};

// A minimal valid NM image data set (explicit VR): one static 4 x 4 frame of 16-bit values, of
// the patient, study (accession number) and series (description) named.
struct NmNames {
    QByteArray patientName = "Doe^John";
    QByteArray patientId = "PIDM1";
    QByteArray accession = "ACCM1";
    QByteArray series = "Minimal";
};
DicomBytes MinimalNm(bool explicitVr, const NmNames& names);
DicomBytes MinimalNm(bool explicitVr, const QByteArray& patientName = "Doe^John");

// The datasets of a study after an import.
struct StoredDataset {
    DatasetBlocks blocks;
    QByteArray data;  // from DATAOFFSET to the end of the file
    QByteArray Frame(int i, int frameBytes) const { return data.mid(qsizetype(i) * frameBytes, frameBytes); }
};

class ImportBench {
public:
    explicit ImportBench(shelltest::Workstation& ws) : ws_(ws) {}
    // Imports one file as a mailbox of that start offset does.
    int Import(const QString& path, int startOffset = 136, int flag = 0);
    const QString& LastStudy() const { return study_; }
    const QString& LastNote() const { return note_; }
    const QStringList& Reports() const { return reports_; }
    QStringList Names(const QString& studyId);
    bool Read(const QString& studyId, const QString& name, StoredDataset* out);
    int StudyCount();

private:
    shelltest::Workstation& ws_;
    QString study_, note_;
    QStringList reports_;
};

}  // namespace scint::dicomtest
