/*
 * Appends DICOM trace bytes to fixed file names under ScintHome(); the public writers differ in
 * file name and dicom.log's text shaping, while Append does the output and keeps no descriptor
 * between calls.
 */
#include "admin/dicomtrace.h"

#include "platform/paths.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace scint {

namespace {

void Append(const QString& fileName, const QByteArray& bytes) {
    const QByteArray path = QFile::encodeName(DicomTracePath(fileName));
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    qsizetype done = 0;
    // write() may take only part of the bytes, so the loop resumes at done; an error or a zero
    // return drops the rest without telling the caller.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0) break;
        done += n;
    }
    ::close(fd);
}

}  // namespace

QString DicomTracePath(const QString& fileName) { return QDir(ScintHome()).filePath(fileName); }

// The cut comes before CR LF is added, so a 300-byte text gives a line of 253 + 2 = 255 bytes.
void LogDICOMTransaction(const QByteArray& text) {
    Append(QStringLiteral("dicom.log"), text.left(kMaxDicomLogText) + "\r\n");
}

void LogDICOMInData(const QByteArray& data) { Append(QStringLiteral("dicomin.dat"), data); }
void LogDICOMOutData(const QByteArray& data) { Append(QStringLiteral("dicomout.dat"), data); }
void WriteDICOMData(const QByteArray& data) { Append(QStringLiteral("dicom.dat"), data); }
void LogDICOMElements(const QByteArray& lines) { Append(QStringLiteral("dicom.txt"), lines); }
void LogDICOMInfo(const QByteArray& lines) { Append(QStringLiteral("dicominfo.txt"), lines); }

}  // namespace scint
