#pragma once
// A workstation for processing-window tests: an empty $SCINT_HOME with the default ini and
// application text, a fresh local catalogue that is the program's, studies with a study
// header, image datasets with known pixels, and colour maps in the palette table. Every
// program-wide value is reset when it goes.
#include "display/colormap.h"
#include "store/localbackend.h"
#include "store/studyinfo.h"
#include "testutil.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

namespace scint {
class DisplayManager;
class Image;
class TProcesWindow;
}  // namespace scint

namespace scint::pwtest {

class Workstation {
public:
    Workstation();
    ~Workstation();

    QString Home() const { return home_.path(); }
    QString IniPath() const;
    LocalBackend& Backend() { return *backend_; }
    // Another back end on the same catalogue (for a main window under test).
    std::unique_ptr<LocalBackend> NewBackend();
    // Writes an ini value and reloads the settings.
    void SetIni(const QString& section, const QString& key, const QString& value);

    // A study with its "Study header" dataset; the study becomes the current study.
    QString AddStudy(const QString& name, const QString& patientName, const QString& patientId);
    // An image dataset of 16-bit pixels: pixel(frame, x, y). Returns its Dataset ID.
    QString AddImage(const QString& studyId, const QString& name, int type, int width, int height, int frames,
                     const std::function<int16_t(int, int, int)>& pixel, float pixeldepth = 0);
    // An RGB dataset (type 9) of one frame: rgb(x, y) gives 0xRRGGBB.
    QString AddRGB(const QString& studyId, const QString& name, int width, int height,
                   const std::function<uint32_t(int, int)>& rgb);
    // Stores a colour map in the palette table.
    void AddColorMap(const QString& name, const ColorMapData& map);

    // Marks a dataset's modality (as "CT", whose pixels are Hounsfield units + 1000).
    void SetModality(const QString& datasetId, const QString& modality);
    // Writes the study's register block as a study created by hand gets it: registers 1 to 15
    // from the record, the others empty.
    void FillStudyRegisters(const QString& studyId, const studyinfodata& info);

    // A dataset whose data (from DATAOFFSET) are the given bytes.
    QString AddRaw(const QString& studyId, const QString& name, int type, int width, int height, int frames, int depth,
                   const QByteArray& data, float pixeldepth = 0);

private:
    test::TempScintHome home_;
    std::unique_ptr<LocalBackend> backend_;
};

// An image of a dataset at its own place on the page, shown sw x sh (its display matrix);
// null when it cannot be read or placed.
Image* PlaceImage(DisplayManager* page, LocalBackend& backend, const QString& datasetId, int sw, int sh);

// A processing window on the study, numbered and shown as the main window opens one; kept in
// *windows for DeleteProcesWindows at the end of the test.
TProcesWindow* OpenProcesWindow(const QString& studyId, QList<QPointer<TProcesWindow>>* windows);
// Deletes the windows of a test that are still open.
void DeleteProcesWindows(const QList<QPointer<TProcesWindow>>& windows);

// A colour map that tells its entries apart by red: entry i is (i, 255 - i, i / 2).
ColorMapData TestColorMap();

}  // namespace scint::pwtest
