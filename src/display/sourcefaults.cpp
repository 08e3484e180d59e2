#include "display/sourcefaults.h"

#include "display/image.h"
#include "platform/binio.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scint {

namespace {

// The size of the file open at fd; -1 when it cannot be told.
int64_t DescriptorSize(int fd) {
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

}  // namespace

int64_t FramesPresent(const Image& image) {
    if (image.fromreport) return image.nframes;
    return FramesInFile(image.FileSize(), image.framebytes);
}

int FramesNamed(const Image& image) { return image.Header().nframes; }

bool HoldsNamedFrames(const Image& image) {
    if (image.fromreport) return true;
    return FileHoldsNamedFrames(image.FileSize(), FramesNamed(image), image.framebytes);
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

QString DataFolderHint() {
    return QStringLiteral("Dataset files are read from the folder that [dataset] datadir of %1 names; every "
                          "workstation on one catalogue must use the same one.")
        .arg(settings().PrivateIniFilename.isEmpty() ? QStringLiteral("the settings") : settings().PrivateIniFilename);
}

QString DatasetOpenFault(const QString& path, int failure) {
    const QString name = ListedDatasetName(path);
    if (failure == kNotRegularFile) return QStringLiteral("The file of dataset %1 is not a regular file").arg(name);
    // A file the catalogue lists but that is not there most often lies in another workstation's
    // data folder: the path and the setting that names the folder are what the user can act on.
    if (failure == ENOENT || failure == ENOTDIR)
        return QStringLiteral("The file of dataset %1 cannot be opened: there is no file %2\n%3")
            .arg(name, path, DataFolderHint());
    return QStringLiteral("The file of dataset %1 cannot be opened").arg(name);
}

bool OpenListedDataset(const QString& path, int* fd, DatasetBlocks* b, QString* error) {
    int failure = 0;
    *fd = OpenRegularFile(path, O_RDONLY, &failure);
    if (*fd < 0) {
        if (error) *error = DatasetOpenFault(path, failure);
        return false;
    }
    const int64_t size = std::max<int64_t>(DescriptorSize(*fd), 0);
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

QString OpenedLayoutFault(const QString& path, int fd, const NMdataset_entry& h) {
    const int64_t size = DescriptorSize(fd);
    // The catalogue is asked for the name only when there is something to refuse.
    if (DatasetLayoutFault(QString(), h, size).isEmpty()) return {};
    return DatasetLayoutFault(ListedDatasetName(path), h, size);
}

namespace {

// What the comparison of headers compares, as the bytes they are written as: a damaged float
// (a NaN) equals itself there.
QByteArray ComparedHeaderBytes(NMdataset_entry h) {
    h.name.clear();
    h.position = {};
    h.systemname.clear();
    ByteWriter w;
    SerializeHeader(w, h);
    return w.data();
}

}  // namespace

bool SameDatasetHeader(const NMdataset_entry& a, const NMdataset_entry& b) {
    return ComparedHeaderBytes(a) == ComparedHeaderBytes(b);
}

QByteArray DatasetHeaderDigest(const NMdataset_entry& h) {
    return QCryptographicHash::hash(ComparedHeaderBytes(h), QCryptographicHash::Sha1).toHex();
}

int ReopenDataset(const QString& path, const NMdataset_entry& made, QString* why) {
    int fd = -1;
    DatasetBlocks b;
    // The reason, with the name the catalogue lists, only where it is asked for.
    const auto refuse = [&](const std::function<QString()>& reason) {
        if (fd >= 0) ::close(fd);
        if (why) *why = reason();
        return -1;
    };
    QString fault;
    if (!OpenListedDataset(path, &fd, &b, why ? &fault : nullptr)) return refuse([&] { return fault; });
    if (!SameDatasetHeader(b.header, made))
        return refuse([&] { return QStringLiteral("Dataset %1 was written again since it was shown").arg(ListedDatasetName(path)); });
    const int64_t size = DescriptorSize(fd);
    if (!DatasetLayoutFault(QString(), b.header, size).isEmpty())
        return refuse([&] { return DatasetLayoutFault(ListedDatasetName(path), b.header, size); });
    return fd;
}

QString SourceFileFault(const Image& image) {
    if (image.fromreport) return {};
    const int64_t size = image.FileSize();
    if (size < 0) return DatasetOpenFault(image.FileName(), 0);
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
