#pragma once
// The DICOM import of one file into the catalogue: ImportADACDICOMDlg (despite its name a
// plain class with no window) reads the file, walks its elements through the attribute map,
// checks the SOP class and turns what it collected into datasets of a found or created study:
// static frames each into a dataset of their own, dynamic, gated and tomographic
// acquisitions split by energy window and detector, CT and PET slices of one series merged
// into one dataset, palette and planar colour made RGB, and a "Study header" for a new study.
//
// A file that cannot be imported (unreadable, damaged, a transfer syntax other than implicit
// or explicit VR little endian, a SOP class that is not imported, no pixel data, a colour
// encoding other than palette, RGB or full-range YBR, a matrix beyond the workstation's
// [image] maxima, pixel data shorter than the frames it declares, no study) stores nothing,
// leaves no study of its own behind and gives a negative result with the reason in Note():
// the mailbox keeps it. Unsigned values above 32767 are saturated and Note() says how many.
// The datasets of one file (and a new study's header) are staged whole and published as one
// set: a kill leaves the study with all of them as this file made them, or all as they were.
#include "interchange/dicomattributes.h"
#include "interchange/dicompixels.h"
#include "store/dataset.h"
#include "store/datasetimport.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace scint {

class Dataset;

inline constexpr int kDicomNotRead = -1;

// The accepted SOP classes, in the order of the list.
const QStringList& DicomSopClasses();

class ImportADACDICOMDlg {
public:
    // flag: 0 or 1 imports (1 for the "PICKERDICOMFILE" mailbox kind); any other imports
    // nothing. The [dicom] settings come from config.
    ImportADACDICOMDlg(const DatasetImportContext& ctx, const DicomImportConfig& config, const QString& path, int flag);
    ~ImportADACDICOMDlg();
    ImportADACDICOMDlg(const ImportADACDICOMDlg&) = delete;
    ImportADACDICOMDlg& operator=(const ImportADACDICOMDlg&) = delete;

    // 136: the file has a preamble, "DICM" and a meta group; anything else: the data set
    // begins at byte 0. Set before Ok.
    int startoffset = 0;

    // The import of the kept path: 0 when at least one dataset was stored, negative when
    // nothing was (Note() says why).
    int Ok();
    int Import(const QString& path);

    const DicomImportState& State() const { return s_; }
    // The Study ID the datasets went to, the names of the datasets written, and a status text.
    const QString& StudyID() const { return studyId_; }
    const QStringList& Written() const { return written_; }
    const QString& Note() const { return note_; }

private:
    struct Sink;
    bool Walk(const QByteArray& bytes);
    int Convert(const QByteArray& bytes);
    void DecideType();
    int StaticFrames(const QByteArray& bytes, Dataset& catalogue);
    int OtherTypes(const QByteArray& bytes, Dataset& catalogue);
    // Empty when the study has its header (made now or before); else why it has none.
    QString WriteStudyHeader(Dataset& catalogue);
    int Fail(const QString& note);
    // How the file's pixel values become dataset bytes.
    DicomPixelKind PixelKind() const;
    // Why the file cannot become a dataset as it is (colour encoding, value width, matrix,
    // pixels too few for its frames); empty when it can.
    QString Refusal() const;
    // Whether the study holds a dataset of that name, or this import stages one.
    bool Existed(Dataset& catalogue, const QString& name) const;
    // The study's dataset of that name staged for writing: a copy of what it holds (an earlier
    // file of the series made it), or a new one; the one staged already by this file when it
    // names it twice. Null when it cannot be had.
    StagedDataset* OpenDataset(Dataset& catalogue, const QString& name, int type);
    // A staged dataset that received nothing (or could not be written) goes unpublished.
    void DropDataset(StagedDataset* stage);

    DatasetImportContext ctx_;
    DicomImportConfig config_;
    QString path_;
    int importmode_;
    DicomImportState s_;
    QString studyId_;
    QStringList written_;
    QString note_;
    bool writeFailed_ = false;
    int64_t clipped_ = 0;        // pixel values saturated to the dataset's 16 bits
    // The datasets of the study by name (less trailing blanks), with their Dataset ID (empty
    // for a name the study holds twice).
    QHash<QString, QString> existingIds_;
    // What this file writes, published at its end; by name (less trailing blanks).
    StagedSet set_;
    QHash<QString, StagedDataset*> staged_;
};

// The importer the mailbox scan hands the DICOM kinds to.
class DicomMailboxImporter : public DicomFileImporter {
public:
    explicit DicomMailboxImporter(const DatasetImportContext& ctx) : ctx_(ctx) {}
    int ImportDicomFile(const QString& path, int flag, int startOffset, QString* note) override;

private:
    DatasetImportContext ctx_;
};

}  // namespace scint
