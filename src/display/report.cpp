/*
 * Writes a report page as a frame followed by object records, and rebuilds a page from those
 * bytes. Writer and reader walk the same sequence of tags and fixed-width fields, so a change to
 * one needs the matching change to the other. Two versions steer the layout: the document revision
 * decides the colour-map names and the register count, the file version the legacy colour map.
 * Loading from a file checks the patient block and hands the rest to the page loader, which reads
 * the frame first and touches the page only when that succeeds.
 */
#include "display/report.h"

#include "display/displaymanager.h"
#include "display/image.h"
#include "display/sourcefaults.h"
#include "platform/binio.h"
#include "platform/messages.h"
#include "store/config.h"
#include "store/datasetfile.h"

#include <QFile>

namespace scint {

namespace {
constexpr uint16_t kDocumentTag = 0xFED4;
constexpr uint16_t kPageTag = 0xFED3;
constexpr uint16_t kColorMapTag = 0xFED2;
constexpr uint16_t kRegisterTag = 0xFED1;

// At 40 bytes a register, the block takes 4000 bytes below revision 101 and 8000 from there on.
int RegisterCount(int docrev) { return docrev < 101 ? 100 : 200; }
}  // namespace

std::unique_ptr<DisplayObject> ReportObjectLoader::LoadObject(const ReportObjectHead& head, ByteReader& r, int docrev,
                                                              DisplayManager& page, QString* error) {
    if (head.id == kClassImage) {
        std::unique_ptr<Image> img = Image::FromReport(&page, r, docrev, error);
        return std::unique_ptr<DisplayObject>(img.release());
    }
    if (error) *error = QStringLiteral("no reader for objects of class %1").arg(head.id);
    return nullptr;
}

void WriteReportFrame(ByteWriter& out, const ReportFrame& f, int fileVer) {
    out.u16(kDocumentTag);
    out.u16(static_cast<uint16_t>(f.docrev));
    out.u16(kPageTag);
    out.i16(static_cast<int16_t>(f.pagewidth));
    out.i16(static_cast<int16_t>(f.pageheight));
    out.i16(static_cast<int16_t>(f.nobjects));
    out.u16(kColorMapTag);
    // The clamped count is written, not the declared one, so a frame declaring 6 maps is saved
    // with 4. The name loop uses the same number, and value() gives an empty string for a name the
    // list lacks.
    const int n = f.ColorMapCount();
    out.i16(static_cast<int16_t>(n));
    if (f.docrev >= 101) {
        for (int i = 0; i < n; ++i) out.text(f.colormapnames.value(i), kColorMapNameWidth);
    }
    if (fileVer < 400) {
        // Cut or padded to exactly 768 bytes, because the reader takes that many without a length
        // field.
        QByteArray map = f.legacycolormap.left(768);
        map.append(QByteArray(768 - map.size(), '\0'));
        out.bytes(map);
    }
    out.u16(kRegisterTag);
    const int regbytes = RegisterCount(f.docrev) * kRegisterWidth;
    // In a revision below 101 the cut drops registers 101 to 200; a shorter block is filled up
    // with zeros so that the object records start where the reader looks for them.
    QByteArray regs = f.registers.left(regbytes);
    regs.append(QByteArray(regbytes - regs.size(), '\0'));
    out.bytes(regs);
}

QByteArray WriteReportPage(ReportFrame frame, DisplayManager& page, int fileVer) {
    // `frame` is a copy, so the caller's keeps its values while the size and counts here are
    // replaced by the page's own.
    frame.pagewidth = page.gridcolumns * page.cellwidth;
    frame.pageheight = page.gridrows * page.cellheight;
    frame.nobjects = page.nobjects;
    frame.ncolormapsDeclared = page.ncolormaps;
    ByteWriter out;
    WriteReportFrame(out, frame, fileVer);
    // The file is read back by its own version, which it took from the study: the records go
    // in that version's form too (the dataset headers of curve and profile panels in its
    // layout, text-field lines in its code page).
    const FiletypeInfoScope layout{QStringLiteral("SCINT%1").arg(fileVer)};
    page.SavePage(out, frame.docrev);
    return out.data();
}

bool ReadReportFrame(ByteReader& r, int fileVer, ReportFrame* f, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    // Six 16-bit fields are read under this one check: two tags, the revision, width, height and
    // object count.
    if (!r.need(12)) return fail(QStringLiteral("the file holds no report page"));
    const uint16_t doctag = r.u16();
    // The revision is an unsigned number: 0 to 65535.
    const int docrev = r.u16();
    const uint16_t pagetag = r.u16();
    if (doctag != kDocumentTag || pagetag != kPageTag) return fail(QStringLiteral("the file holds no report page"));
    f->docrev = docrev;
    f->pagewidth = r.i16();
    f->pageheight = r.i16();
    // A negative count is taken as 0, which gives a valid page without objects.
    f->nobjects = std::max<int>(r.i16(), 0);
    if (f->pagewidth < 4 || f->pageheight < 4 || f->pagewidth > DisplayManager::kMaxPageSide ||
        f->pageheight > DisplayManager::kMaxPageSide)
        return fail(QStringLiteral("the page size is not valid"));
    if (!r.need(4) || r.u16() != kColorMapTag) return fail(QStringLiteral("the colour-map block is damaged"));
    const int n = r.i16();
    if (n < 0) return fail(QStringLiteral("the colour-map block is damaged"));
    // Kept as declared; ColorMapCount() does the limiting. A file declaring 0 maps still gets one
    // default name from the loop below.
    f->ncolormapsDeclared = n;
    f->colormapnames.clear();
    if (docrev >= 101) {
        // The whole name block is checked at once, so the loop needs no test of its own: 3 maps
        // need 180 bytes.
        if (!r.need(static_cast<qsizetype>(n) * kColorMapNameWidth)) return fail(QStringLiteral("the colour-map block is cut short"));
        // Maps beyond the fourth are read past.
        for (int i = 0; i < n; ++i) {
            // Names past the fourth must still be consumed, or the register tag would be looked
            // for in the middle of a name.
            const QString name = r.text(kColorMapNameWidth);
            if (i < 4) f->colormapnames << name;
        }
    } else {
        for (int i = 0; i < std::min(n, 4); ++i) f->colormapnames << QStringLiteral("Default colormap");
    }
    while (f->colormapnames.size() < f->ColorMapCount()) f->colormapnames << QStringLiteral("Default colormap");
    // Emptied first, so a frame used before does not keep a map that this file version does not
    // have.
    f->legacycolormap.clear();
    if (fileVer < 400) {
        if (!r.need(768)) return fail(QStringLiteral("the colour map is cut short"));
        f->legacycolormap = r.bytes(768);
    }
    if (!r.need(2) || r.u16() != kRegisterTag) return fail(QStringLiteral("the register block is damaged"));
    const int regbytes = RegisterCount(docrev) * kRegisterWidth;
    if (!r.need(regbytes)) return fail(QStringLiteral("the register block is cut short"));
    f->registers = r.bytes(regbytes);
    // An old block of 4000 bytes grows to 8000, so users of the frame find 200 registers whatever
    // the revision.
    f->registers.append(QByteArray(200 * kRegisterWidth - f->registers.size(), '\0'));
    return true;
}

ReportLoadResult LoadReportPage(const QByteArray& data, int fileVer, DisplayManager& page, ReportObjectLoader& loader,
                                ReportFrame* frameOut, const ReportFrameHook& beforeObjects) {
    ReportLoadResult res;
    ByteReader r(data);
    ReportFrame frame;
    // Returning before ClearDisplay keeps the present page when the frame is bad; `frameOut` is
    // not written then either.
    if (!ReadReportFrame(r, fileVer, &frame, &res.error)) return res;
    res.frameRead = true;
    loader.fileVer = fileVer;
    page.ClearDisplay();
    page.SetPageSize(frame.pagewidth, frame.pageheight);
    page.ncolormaps = frame.ColorMapCount();
    if (beforeObjects) beforeObjects(frame);
    for (int i = 0; i < frame.nobjects; ++i) {
        // A head is seven int16, 14 bytes.
        if (!r.need(14)) {
            res.error = QStringLiteral("object %1 of %2 is missing").arg(i + 1).arg(frame.nobjects);
            break;
        }
        ReportObjectHead head;
        head.id = r.i16();
        head.type = r.i16();
        head.xpos = r.i16();
        head.ypos = r.i16();
        head.width = r.i16();
        head.height = r.i16();
        // The repeated class ID is read and dropped, to leave the reader at the start of the
        // class's own record.
        r.i16();
        QString err;
        // Reset for each object: a true left over from an earlier one would make a failed read
        // pass as handled.
        loader.handled = false;
        // A handled record returns no object, so only a grown object count shows that it put
        // something on the page.
        const int before = page.ObjectCount();
        std::unique_ptr<DisplayObject> obj = loader.LoadObject(head, r, frame.docrev, page, &err);
        if (!obj && loader.handled) {
            ++res.objectsRead;
            if (page.ObjectCount() > before) ++res.objectsPlaced;
            continue;
        }
        if (!obj) {
            res.error = QStringLiteral("object %1 of %2: %3").arg(i + 1).arg(frame.nobjects).arg(err);
            break;
        }
        ++res.objectsRead;
        // Taken before placement, which is given `obj` itself; the calls after it go through this
        // pointer.
        DisplayObject* o = obj.get();
        int x = head.xpos, y = head.ypos, w = head.width, h = head.height;
        // The object's own placement type wins over the one in the file, unless it is negative.
        const int type = o->PlacementType() >= 0 ? o->PlacementType() : head.type;
        if (page.SelectPosition(x, y, w, h, type, obj) == 0) {
            o->SetPosition(x, y);
            o->SetSize(w, h);
            o->Show();
            ++res.objectsPlaced;
        }
        // An object that finds no room is destroyed with `obj`.
    }
    // Objects that were read but found no room do not make the load incomplete; they only lower
    // objectsPlaced.
    res.complete = res.error.isEmpty();
    if (!res.complete) {
        ShowMessage(QStringLiteral("The report could not be read completely (%1); %2 of its objects were loaded.")
                        .arg(res.error)
                        .arg(res.objectsRead));
    }
    if (frameOut) *frameOut = frame;
    return res;
}

ReportLoadResult LoadReportFile(const QString& path, DisplayManager& page, ReportObjectLoader& loader,
                                ReportFrame* frame, const ReportFrameHook& beforeObjects) {
    ReportLoadResult res;
    QFile f;
    if (!OpenRegularFile(&f, path)) {
        // The catalogue may list a report whose file lies in another workstation's data folder:
        // the path and the setting that names the folder are what the user can act on.
        res.error = QStringLiteral("Unable to open file %1").arg(path);
        ShowMessage(res.error + QLatin1Char('\n') + DataFolderHint());
        return res;
    }
    const QByteArray bytes = f.readAll();
    ByteReader head(bytes);
    NMpatient_entry patient;
    // The length check ensures that mid(DATAOFFSET) starts within the file or at its end.
    if (!ParsePatientInfo(head, &patient) || bytes.size() < DATAOFFSET) {
        res.error = QStringLiteral("the file holds no report page");
        ShowMessage(QStringLiteral("The report could not be read (%1).").arg(res.error));
        return res;
    }
    res = LoadReportPage(bytes.mid(DATAOFFSET), FileVersion(patient.version), page, loader, frame, beforeObjects);
    // Only a failed frame is reported here, since LoadReportPage has already told the user about a
    // load that stopped among the objects.
    if (!res.frameRead) ShowMessage(QStringLiteral("The report could not be read (%1).").arg(res.error));
    return res;
}

}  // namespace scint
