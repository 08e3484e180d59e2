#pragma once
// A synthetic tomographic projection dataset with a known answer for 3D OSEM: three point
// sources seen by a collimator whose resolution worsens with distance, over a full turn at
// a fixed radius of 40 cm, with the detector distance of every image in the second header.
#include "store/datasetfile.h"

#include <QString>
#include <array>
#include <cstdint>
#include <vector>

namespace scint {

constexpr double kTestRadiusCm = 40.0;  // radius of rotation and field of view

// A point source in pixels of the reconstruction matrix: x column, y second in-plane axis,
// z projection row.
struct PointSource {
    int x = 0;
    int y = 0;
    int z = 0;
};
// Reads "x,y,z" as three integers (blanks allowed before each number); false otherwise.
bool ParsePointSource(const QString& text, PointSource* p);

struct OSEMTestSettings {
    std::array<PointSource, 3> points{};
    int matrix = 64;      // 64, 128 or 256
    int nbrImages = 64;   // 1 .. 512
    double fwhmAt0 = 0;   // cm, of the chosen collimator
    double fwhmAt10 = 0;
    bool collimator = false;  // a collimator was chosen
};
// False with a message for a matrix other than 64, 128 or 256, an image count outside
// 1 .. 512 or no chosen collimator.
bool CheckOSEMTestSettings(const OSEMTestSettings& s, QString* message);

// The images, matrix x matrix signed 16-bit values each, image after image: each source adds
// 100 exp(-r^2 / 2 sigma^2) truncated, sigma the collimator's width at its distance from the
// detector at that image's angle. A source lies where the reconstruction of the images shows
// its typed position: column x, row y of slice z.
std::vector<int16_t> Create3DOSEMTestImages(const OSEMTestSettings& s);

// Writes the dataset into an open, empty file: the patient and study blocks of the study's
// "Study header" dataset, its header edited for the projections (name, type 4, matrix,
// 2 bytes per pixel, frame count, a full clockwise turn from 0, pixel size 400 / matrix mm,
// no gate intervals, hdr2offset behind the images), the images from DATAOFFSET and the
// 1024-byte table of detector distances (400 mm for each image, 0 beyond). False with a
// message when the settings are refused or a write fails.
bool Write3DOSEMTestDataset(int fd, const DatasetBlocks& studyHeader, const QString& name, const OSEMTestSettings& s,
                            QString* message);

}  // namespace scint
