#include "display/sourcefaults.h"

#include "display/image.h"
#include "platform/binio.h"
#include "store/current.h"
#include "store/dataset.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

namespace scint {

int64_t FramesPresent(const Image& image) {
    if (image.fromreport) return image.nframes;
    return FramesInFile(QFileInfo(image.FileName()).size(), image.framebytes);
}

int FramesNamed(const Image& image) { return image.Header().nframes; }

bool HoldsNamedFrames(const Image& image) {
    if (image.fromreport) return true;
    return FileHoldsNamedFrames(QFileInfo(image.FileName()).size(), FramesNamed(image), image.framebytes);
}

QString ListedDatasetName(const QString& path) {
    const QFileInfo file(path);
    if (current().backend && !path.isEmpty()) {
        Dataset catalogue(*current().backend);
        const QString listed = catalogue.GetFilename(file.completeBaseName());
        if (!listed.isEmpty() && QFileInfo(listed).absoluteFilePath() == file.absoluteFilePath()) return catalogue.Name();
    }
    return file.fileName();
}

QString ListedDatasetName(const Image& image) {
    return image.fromreport ? image.name : ListedDatasetName(image.FileName());
}

QString DatasetOpenFault(const QString& path, int failure) {
    return (failure == kNotRegularFile ? QStringLiteral("The file of dataset %1 is not a regular file")
                                       : QStringLiteral("The file of dataset %1 cannot be opened"))
        .arg(ListedDatasetName(path));
}

bool OpenListedDataset(const QString& path, int* fd, DatasetBlocks* b, QString* error) {
    int failure = 0;
    *fd = OpenRegularFile(path, O_RDONLY, &failure);
    if (*fd < 0) {
        if (error) *error = DatasetOpenFault(path, failure);
        return false;
    }
    struct stat st;
    const int64_t size = ::fstat(*fd, &st) == 0 ? int64_t(st.st_size) : 0;
    // Zero-filled past the end, and cut there: a file shorter than its blocks has no header.
    QByteArray head(DATAOFFSET, '\0');
    ReadAtZeroFilled(*fd, head.data(), DATAOFFSET, 0);
    head.truncate(qsizetype(std::clamp<int64_t>(size, 0, DATAOFFSET)));
    ByteReader r(head);
    if (!ParseBlocks(r, b)) {
        if (error) *error = QStringLiteral("Dataset %1 has no complete header").arg(ListedDatasetName(path));
        return false;
    }
    return true;
}

QString SourceFileFault(const Image& image) {
    if (image.fromreport) return {};
    const int64_t size = QFileInfo(image.FileName()).size();
    // The catalogue is asked for the name only when there is something to refuse.
    if (DatasetLayoutFault(QString(), image.Header(), size).isEmpty()) return {};
    return DatasetLayoutFault(ListedDatasetName(image), image.Header(), size);
}

QString SourceMatrixFault(const Image& image) {
    if (image.imwidth >= 2 && image.imheight >= 2) return {};
    return QStringLiteral("Dataset %1 has a matrix of %2 x %3 pixels, too small for this function")
        .arg(ListedDatasetName(image))
        .arg(image.Header().imagewidth)
        .arg(image.Header().imageheight);
}

QString SourcePixelSizeFault(const Image& image, bool spacing) {
    // The stored sizes (cleared to 0 on opening when unusable), not those of the shown matrix,
    // which an enlargement of a small matrix has divided.
    const NMdataset_entry& h = image.Header();
    if (UsablePixelSize(h.pixelwidth) && (!spacing || UsablePixelSize(std::fabs(h.pixeldepth)))) return {};
    return QStringLiteral("The pixel size of dataset %1 is not known").arg(ListedDatasetName(image));
}

}  // namespace scint
