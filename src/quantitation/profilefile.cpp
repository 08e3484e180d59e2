/*
 * Reads, writes and computes profiles, in which the direction decides whether the matrix width or
 * height gives the number of values. Both readers take that number from the header through
 * TakeProfileHeader and then let ReadProfileValues check that the bytes are there. StoreProfile
 * fills a dataset file whose blocks already exist, and SaveProfileRecord writes the form that
 * ReadProfileRecord takes back. ProfileSums works on raw pixels alone and touches no file.
 */
#include "quantitation/profilefile.h"

#include "platform/binio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace scint {

namespace {

// The header's say on a profile: direction, maximum and the number of values that follow it.
int TakeProfileHeader(const NMdataset_entry& h, ProfileData* p) {
    p->header = h;
    p->direction = h.profiledir == 0 ? 0 : 1;
    p->maximum = h.maxvalue;
    // A negative size in the header counts as no values, so it cannot become a huge allocation
    // later.
    return std::max<int>(0, p->direction == 0 ? h.imagewidth : h.imageheight);
}

bool ReadProfileValues(ByteReader& r, int n, std::vector<float>* values) {
    // The length is checked before the vector is sized, so a short input fails as a whole: 128
    // values need 512 bytes.
    if (!r.need(qsizetype(n) * 4))
        return false;
    values->resize(std::size_t(n));
    for (float& v : *values)
        v = r.f32();
    return true;
}

}  // namespace

bool ReadProfileDataset(const QString& path, ProfileData* out, QString* error) {
    int fd = -1;
    DatasetBlocks b;
    const bool opened = OpenDatasetBlocks(path, &fd, &b, error);
    DatasetFile file(fd);  // closes whatever was opened
    if (!opened)
        return false;
    // Filled locally and moved out only on success, so *out keeps its old content on failure.
    ProfileData p;
    const int n = TakeProfileHeader(b.header, &p);
    // A failed seek gives an empty array, which ends in the same "shorter" message when the header
    // announces values.
    const QByteArray bytes = file.seek(DATAOFFSET) ? ReadBytes(file.fd(), qsizetype(n) * 4) : QByteArray();
    ByteReader r(bytes);
    if (!ReadProfileValues(r, n, &p.values)) {
        *error = QStringLiteral("Profile file %1 is shorter than its header says").arg(path);
        return false;
    }
    *out = std::move(p);
    return true;
}

bool ReadProfileRecord(ByteReader& r, int fileVer, ProfileData* out, QString* error) {
    NMdataset_entry h;
    ProfileData p;
    // The header has to be parsed first, since it tells how many values follow; || stops at the
    // first failure.
    if (!ParseHeader(r, fileVer, &h) || !ReadProfileValues(r, TakeProfileHeader(h, &p), &p.values)) {
        *error = QStringLiteral("The profile panel's record is cut short");
        return false;
    }
    *out = std::move(p);
    return true;
}

void SaveProfileRecord(ByteWriter& w, const ProfileData& p) {
    SerializeHeader(w, p.header);
    // As many values as the header announces, so that the record reads back in step.
    const int n = std::max<int>(0, p.header.profiledir == 0 ? p.header.imagewidth : p.header.imageheight);
    // Missing values are written as 0 and surplus ones dropped: with 128 announced and 100
    // present, 28 zeros follow.
    for (int i = 0; i < n; ++i)
        w.f32(i < int(p.values.size()) ? p.values[std::size_t(i)] : 0.0f);
}

// The number of values must match the matrix size for the direction, since all are written but a
// reader goes by the header.
bool StoreProfile(int fd, const QString& name, int matrixWidth, int matrixHeight, int direction,
                  const std::vector<float>& values, QString* error) {
    DatasetBlocks b;
    // The existing blocks are read first so that header fields not set below are kept and the
    // file's own version is used for writing.
    if (!ReadBlocks(fd, &b)) {
        *error = QStringLiteral("The new profile dataset has no complete header");
        return false;
    }
    NMdataset_entry& h = b.header;
    h.name = name.left(16);
    h.type = DatasetTypeCode::Profile;
    h.imagewidth = int16_t(matrixWidth);
    h.imageheight = int16_t(matrixHeight);
    h.minvalue = 0.0f;  // the third unnamed word of the value range
    h.profiledir = uint8_t(direction == 0 ? 0 : 1);
    float mx = 0.0f;
    for (float v : values)
        mx = std::max(mx, v);
    h.maxvalue = mx;
    ByteWriter w;
    for (float v : values)
        w.f32(v);
    if (::lseek(fd, HDROFFSET, SEEK_SET) != HDROFFSET || !WriteHeader(fd, &h, b.fileVer) ||
        ::lseek(fd, DATAOFFSET, SEEK_SET) != DATAOFFSET || !WriteBytes(fd, w.data())) {
        *error = QStringLiteral("The profile could not be written");
        return false;
    }
    return true;
}

std::vector<int64_t> ProfileSums(const uint8_t* pixels, int width, int height, int bytesPerPixel,
                                 int direction, float line1, float line2) {
    const int n = std::max(0, direction == 0 ? width : height);
    const int across = direction == 0 ? height : width;
    std::vector<int64_t> sums(std::size_t(n), 0);
    auto pixel = [&](int x, int y) -> int64_t {
        const std::size_t i = std::size_t(y) * std::size_t(width) + std::size_t(x);
        if (bytesPerPixel == 1)
            return pixels[i];
        int16_t v;
        // memcpy is used because the byte buffer need not be aligned for 16-bit access.
        std::memcpy(&v, pixels + 2 * i, 2);
        return v;
    };
    for (int i = 0; i < n; ++i) {
        int64_t sum = 0;
        // Both ends are included: 2.7 to 5.9 sums rows 2, 3, 4 and 5. A negative start begins at
        // 0, and a start beyond the end leaves the sum 0.
        for (int j = std::max(0, int(std::trunc(line1))); j < across && float(j) <= line2; ++j)
            sum += direction == 0 ? pixel(i, j) : pixel(j, i);
        sums[std::size_t(i)] = sum;
    }
    return sums;
}

}  // namespace scint
