#pragma once
// Profile datasets (type 11): the dataset blocks, then one float32 per image column (a
// horizontal profile) or row (a vertical one). The header's direction byte says which, and
// with it whether imagewidth or imageheight counts the values; maxvalue holds the largest.
// Shared by the profile dialog that writes them and the panel and viewer that read them.
#include "store/datasetfile.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace scint {

class ByteReader;
class ByteWriter;

struct ProfileData {
    NMdataset_entry header;
    int direction = 0;  // 0 horizontal (one value per column), 1 vertical (one per row)
    float maximum = 0.0f;
    std::vector<float> values;
};

// Reads a profile dataset. False and *error when the file cannot be opened, its header is
// cut, or it holds fewer values than its header announces.
bool ReadProfileDataset(const QString& path, ProfileData* out, QString* error);

// One profile inside a profile-panel record: its 256-byte header (read under the report
// file's version) and then its values, as many as the header's direction and matrix size say.
// False and *error when the record is cut short; r is left behind the values.
bool ReadProfileRecord(ByteReader& r, int fileVer, ProfileData* out, QString* error);
void SaveProfileRecord(ByteWriter& w, const ProfileData& p);

// Writes a profile into a freshly created dataset file (blocks written by the creation step):
// the header at HDROFFSET with name, type 11, the matrix size, direction and maximum (the
// largest value, 0 when none is above 0), the values at DATAOFFSET. The caller closes fd.
bool StoreProfile(int fd, const QString& name, int matrixWidth, int matrixHeight, int direction,
                  const std::vector<float>& values, QString* error);

// The band sums of one frame: horizontal (direction 0) sums, for every column, the rows
// trunc(line1) .. line2; vertical sums, for every row, the columns. Pixels are unsigned bytes
// (bytesPerPixel 1) or signed 16-bit values; rows and columns outside the matrix count as
// nothing. Sums are kept in 64 bits.
std::vector<int64_t> ProfileSums(const uint8_t* pixels, int width, int height, int bytesPerPixel,
                                 int direction, float line1, float line2);

}  // namespace scint
