#pragma once
// The traces of the DICOM import, chosen by [scint] testdicom: 3 shows a message box per
// element (and per value read), or tells the config's show instead (see DicomImportConfig), 4 lists every element of the walk in dicom.txt, 5 lists the
// elements with their values in dicominfo.txt. Any other level traces nothing. The lines of
// one file are collected during the walk and appended together when it ends.
#include "interchange/dicomattributes.h"
#include "interchange/dicomwalk.h"

#include <QByteArray>

namespace scint {

class DicomImportTrace {
public:
    explicit DicomImportTrace(const DicomImportConfig& config) : config_(config), level_(config.testdicom) {}
    ~DicomImportTrace() { Flush(); }
    DicomImportTrace(const DicomImportTrace&) = delete;
    DicomImportTrace& operator=(const DicomImportTrace&) = delete;

    void Meta(const DicomElement& e);
    // Before the element is handled; bytes is the whole file.
    void Element(const DicomElement& e, const QByteArray& bytes);
    void Flush();

    // The lines of one element as the level writes them (tests).
    static QByteArray ListLine(const DicomElement& e);
    static QByteArray InfoLine(const DicomElement& e, const QByteArray& bytes);

    // A remark of the import on the file as a whole (pixels clipped, for one): a message box
    // at level 3, a line of its own in the element list at 4 and in the value list at 5.
    static void Note(const DicomImportConfig& config, const QString& text);

private:
    const DicomImportConfig& config_;
    int level_;
    QByteArray list_;
    QByteArray info_;
};

}  // namespace scint
