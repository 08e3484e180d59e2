/*
 * Turns a page's object table into lines of text. A line starts with fields taken from the table
 * entry, then gets a tail chosen by the object's run-time class: image fields, RGB fields or the
 * object's own DumpText, tried in that order. The page is only read.
 */
#include "display/pagedump.h"

#include "display/displaymanager.h"
#include "display/dualimage.h"
#include "display/dualvolumeimage.h"
#include "display/image.h"
#include "display/rgbimage.h"

namespace scint {

QStringList DumpPageObjects(const DisplayManager& page) {
    QStringList out;
    // Table numbers start at 1. A number without an entry gives no line but is still used up, so
    // with entries 1 and 3 only, the lines begin with 1 and 3.
    for (int n = 1; n <= page.ObjectCount(); ++n) {
        const PageEntry* e = page.Entry(n);
        if (!e) continue;
        const DisplayObject* o = e->object.get();
        // An entry may hold no object: it still gets this line, with class 0 and no tail.
        QString line = QStringLiteral("%1 type %2 class %3 rect %4,%5 %6x%7")
                           .arg(n)
                           .arg(e->type)
                           .arg(o ? o->GetID() : 0)
                           .arg(e->x)
                           .arg(e->y)
                           .arg(e->width)
                           .arg(e->height);
        if (const auto* image = dynamic_cast<const Image*>(o)) {
            line += QStringLiteral(" zoom %1 pan %2,%3 levels %4..%5 map %6 selected %7 name %8 frame %9")
                        .arg(image->zoom)
                        .arg(image->panx)
                        .arg(image->pany)
                        .arg(image->lowerlevel)
                        .arg(image->upperlevel)
                        .arg(image->colormapnbr)
                        .arg(image->selectmark)
                        .arg(image->showname)
                        .arg(image->curframe);
            if (const auto* dual = dynamic_cast<const DualImage*>(o))
                line += QStringLiteral(" second %1..%2 map %3").arg(dual->lower2).arg(dual->upper2).arg(dual->colormapnbr2);
            if (const auto* dv = dynamic_cast<const DualVolumeImage*>(o))
                line += QStringLiteral(" second %1..%2 map %3").arg(dv->lower2).arg(dv->upper2).arg(dv->colormapnbr2);
        } else if (const auto* rgb = dynamic_cast<const RGBImage*>(o)) {
            line += QStringLiteral(" zoom %1 contrast %2 brightness %3 selected %4 name %5")
                        .arg(rgb->zoom)
                        .arg(rgb->contrast)
                        .arg(rgb->brightness)
                        .arg(rgb->selectmark)
                        .arg(rgb->showname);
        } else if (o && !o->DumpText().isEmpty()) {
            // Appended rather than passed to arg, so a percent sign in the text stays as it is.
            line += QLatin1Char(' ') + o->DumpText();
        }
        out.append(line);
    }
    return out;
}

}  // namespace scint
