#pragma once
// Tomographic dataset files for the volume tests, written through the dataset-file block
// writers, with frames from a function of (x, y, slice).
#include "store/datasetfile.h"

#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <vector>

namespace scint::test {

struct VolumeSpec {
    QString name = QStringLiteral("volume");
    int type = DatasetTypeCode::Tomographic;
    int width = 32;
    int height = 32;
    int depth = 2;
    int nframes = 16;
    float pixelwidth = 4.0f;
    float pixelheight = 4.0f;
    float spacing = 4.0f;
    int heartrate = 0;
    int gates = 1;  // type 8: nframephase[1] gates of nframephase[2] slices
    QString modality = QStringLiteral("NM");
    float posx = 0, posy = 0, tableheight = 0;
    int maxpixelcount = 0;
};

// Writes the dataset file; false when it cannot be written.
template <class F>
bool WriteVolume(const QString& path, const VolumeSpec& s, F value) {
    DatasetBlocks b;
    b.patient.patientname = QStringLiteral("Phantom");
    b.patient.patientid = QStringLiteral("P1");
    b.header.name = s.name;
    b.header.type = static_cast<uint8_t>(s.type);
    b.header.imagewidth = static_cast<int16_t>(s.width);
    b.header.imageheight = static_cast<int16_t>(s.height);
    b.header.imagedepth = static_cast<int16_t>(s.depth);
    b.header.nframes = static_cast<int16_t>(s.nframes);
    b.header.pixelwidth = s.pixelwidth;
    b.header.pixelheight = s.pixelheight;
    b.header.pixeldepth = s.spacing;
    b.header.heartrate = static_cast<int16_t>(s.heartrate);
    b.header.modality = s.modality;
    b.header.position = {s.posx, s.posy, 0.0f};
    b.header.tableheight = s.tableheight;
    b.header.maxpixelcount = static_cast<int16_t>(s.maxpixelcount);
    b.header.nphase = 1;
    if (s.type == DatasetTypeCode::GatedTomographic) {
        b.header.nframephase = {static_cast<int16_t>(s.nframes), static_cast<int16_t>(s.gates),
                                static_cast<int16_t>(s.nframes / s.gates)};
    } else {
        b.header.nframephase = {static_cast<int16_t>(s.nframes), 0, 0};
    }
    DatasetFile f = DatasetFile::Create(path);
    if (!f.isOpen() || !WriteBlocks(f.fd(), &b) || !f.seek(DATAOFFSET)) return false;
    QByteArray data;
    data.reserve(static_cast<qsizetype>(s.width) * s.height * s.depth * s.nframes);
    for (int z = 0; z < s.nframes; ++z)
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const int v = value(x, y, z);
                if (s.depth == 1) {
                    data.append(static_cast<char>(static_cast<uint8_t>(v)));
                } else {
                    data.append(static_cast<char>(v & 0xFF));
                    data.append(static_cast<char>((v >> 8) & 0xFF));
                }
            }
    return WriteBytes(f.fd(), data) && f.close();
}

}  // namespace scint::test
