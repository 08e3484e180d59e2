#pragma once
// The report file: a saved page. From DATAOFFSET of a report dataset stand the document and
// page tags, the page size and object count, the names of the loaded colour maps, the
// scratchpad registers and then, per object, a head of seven int16 (class ID, display type,
// x, y, width, height, class ID) followed by the class's own record. Records carry no length,
// so the reader must know every class it meets; an unknown class or a damaged record ends the
// load there, keeping the objects read before it.
#include "display/displayobject.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace scint {

class ByteReader;
class ByteWriter;
class DisplayManager;

constexpr int kRegisterWidth = 40;
constexpr int kColorMapNameWidth = 60;

struct ReportFrame {
    int docrev = kReportRevision;
    int pagewidth = 768;
    int pageheight = 1024;
    int nobjects = 0;
    // The colour-map count as the file declares it, and the names of the first four maps
    // (revisions below 101 name every map "Default colormap").
    int ncolormapsDeclared = 1;
    QStringList colormapnames;
    // 768 bytes, present only in files whose own version is below 400.
    QByteArray legacycolormap;
    // Registers 1..200, 40 bytes each (revisions below 101 store 100; the rest are empty).
    QByteArray registers;

    // The colour-map count the window takes: 1 to 4.
    int ColorMapCount() const { return std::clamp(ncolormapsDeclared, 1, 4); }
};

struct ReportObjectHead {
    int id = 0;
    int type = 0;
    int xpos = 0;
    int ypos = 0;
    int width = 0;
    int height = 0;
};

// Rebuilds page objects from their records. The display layer reads the classes it defines;
// the processing window extends this with the panels of the layers above.
class ReportObjectLoader {
public:
    virtual ~ReportObjectLoader() = default;
    // The object of the record at the reader's position, leaving the reader behind it; null
    // and *error when the class is unknown or the record damaged.
    virtual std::unique_ptr<DisplayObject> LoadObject(const ReportObjectHead& head, ByteReader& r, int docrev,
                                                      DisplayManager& page, QString* error);

    // The version of the report file being read (from its patient block); set by
    // LoadReportPage before the first object, since some records depend on it.
    int fileVer = 403;
    // Set by LoadObject when it read the record and returns null on purpose: whatever the
    // record stands for is already on the page (or stands for nothing there), and the load
    // goes on with the next object.
    bool handled = false;
};

// ---- writing
// The frame from the document tag through the register block. `fileVer` is the version of
// the report dataset file (the legacy colour map goes only into files below 400).
void WriteReportFrame(ByteWriter& out, const ReportFrame& frame, int fileVer);
// The whole page part of a report: the frame (page size, object count and colour-map count
// taken from `page`) and every object.
QByteArray WriteReportPage(ReportFrame frame, DisplayManager& page, int fileVer);

// ---- reading
// Reads the frame through the register block. False and *error when the tags are not those
// of a report page or the frame is cut short.
bool ReadReportFrame(ByteReader& r, int fileVer, ReportFrame* frame, QString* error);

struct ReportLoadResult {
    bool frameRead = false;  // the page was a report page and was replaced
    bool complete = false;   // every object record was read
    int objectsRead = 0;
    int objectsPlaced = 0;
    QString error;           // why the load stopped early
};

// Loads the page part of a report (the bytes from DATAOFFSET) into `page`: clears it, takes
// the page size and colour-map count, then rebuilds and places the objects. The page is not
// touched when the bytes are no report page. When the load stops early the user is told once,
// here; the record readers only hand their reason back.
// `beforeObjects` runs once the frame is read and the page cleared and sized, before the
// first object is rebuilt: the window takes the report's colour maps and registers there, so
// the objects show through them.
using ReportFrameHook = std::function<void(const ReportFrame&)>;
ReportLoadResult LoadReportPage(const QByteArray& data, int fileVer, DisplayManager& page, ReportObjectLoader& loader,
                                ReportFrame* frame = nullptr, const ReportFrameHook& beforeObjects = {});
// The same from a report dataset file; the patient block gives the file's version. Tells the
// user (message) when the file cannot be opened, holds no report page or the load stops early.
ReportLoadResult LoadReportFile(const QString& path, DisplayManager& page, ReportObjectLoader& loader,
                                ReportFrame* frame = nullptr, const ReportFrameHook& beforeObjects = {});

}  // namespace scint
