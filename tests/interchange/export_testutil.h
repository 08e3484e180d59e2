#pragma once
// A dataset file of each exportable kind, with pixel values that differ per frame and pixel,
// shared by the export tests and the export-then-import round trip.
#include "interchange/dicomexport.h"
#include "store/datasetfile.h"

#include <QFile>
#include <unistd.h>

namespace scint::exporttest {

struct Fixture {
    DatasetBlocks b;
    QByteArray pixels;
};
inline Fixture MakeDataset(int type, int width, int height, int depth) {
    Fixture f;
    f.b.patient.patientname = QStringLiteral("Doe, John");
    f.b.patient.patientid = QStringLiteral("010203-1234");
    f.b.patient.birthyear = 1950;
    f.b.patient.birthmonth = 2;
    f.b.patient.birthday = 3;
    f.b.patient.sex = u'M';
    f.b.study.studyname = QStringLiteral("Renography");
    f.b.study.studyyear = 2024;
    f.b.study.studymonth = 5;
    f.b.study.studyday = 6;
    f.b.study.studyhour = 9;
    f.b.study.studyminute = 41;
    f.b.study.accessionnumber = QStringLiteral("ACC1");
    NMdataset_entry& h = f.b.header;
    h.name = QStringLiteral("Export test");
    h.type = uint8_t(type);
    h.imagewidth = int16_t(width);
    h.imageheight = int16_t(height);
    h.imagedepth = int16_t(depth);
    h.pixelwidth = 4.42f;
    h.pixelheight = 4.42f;
    h.pixeldepth = 4.42f;
    h.modality = QStringLiteral("NM");
    if (type == DatasetTypeCode::Dynamic) {
        h.nphase = 2;
        h.nframephase = {3, 2, 0};
        h.imphasedur = {1.0f, 10.0f, 0.0f};
        h.nframes = 5;
    } else if (type == DatasetTypeCode::Tomographic) {
        h.nframes = 6;
        h.nframephase = {0, 1, 6};
    } else {
        h.nframephase = {0, 2, 4};
        h.nframes = 8;
    }
    const int frames = ExportFrameCount(h);
    for (int fr = 0; fr < frames; ++fr)
        for (int i = 0; i < width * height; ++i) {
            const int v = (fr * 37 + i * 11) % (depth == 1 ? 256 : 3000);
            f.pixels += char(v & 0xFF);
            if (depth == 2) f.pixels += char(v >> 8);
        }
    return f;
}
inline bool WriteDataset(const QString& path, Fixture& f) {
    DatasetFile file = QFile::exists(path) ? DatasetFile::Open(path, DatasetFile::ReadWrite) : DatasetFile::Create(path);
    if (!file.isOpen() || !WriteBlocks(file.fd(), &f.b) || !file.seek(DATAOFFSET)) return false;
    return ::write(file.fd(), f.pixels.constData(), size_t(f.pixels.size())) == f.pixels.size() && file.close();
}

}  // namespace scint::exporttest
