#include "display/metafile/wmfbookkeeping.h"

#include "display/metafile/recordwalk.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

namespace scint::metafile {

namespace {

namespace meta {
constexpr uint16_t kSaveDc = 0x001E, kRestoreDc = 0x0127, kCreatePenIndirect = 0x02FA, kCreateBrushIndirect = 0x02FC,
                   kCreateFontIndirect = 0x02FB, kCreatePalette = 0x00F7, kCreateRegion = 0x06FF,
                   kDibCreatePatternBrush = 0x0142, kDeleteObject = 0x01F0, kPolyline = 0x0325, kPolygon = 0x0324,
                   kPolyPolygon = 0x0538, kTextOut = 0x0521, kExtTextOut = 0x0A32, kFillRegion = 0x0228,
                   kFrameRegion = 0x0429, kInvertRegion = 0x012A, kPaintRegion = 0x012B, kExcludeClipRect = 0x0415,
                   kIntersectClipRect = 0x0416, kOffsetClipRgn = 0x0220, kSelectClipRegion = 0x012C,
                   kSetDibToDev = 0x0D33, kStretchDib = 0x0F43, kDibStretchBlt = 0x0B41, kDibBitBlt = 0x0940;
}  // namespace meta

// What libwmf holds allocated besides the drawing's own: its interface, player, device, font
// map and buffers.
constexpr double kBaseBlocks = 64;

enum class Kind : uint8_t { Other, Font, Region, PatternBrush };

// One pass over the records (libwmf's scan and its play walk them alike), from `blocks`
// allocated blocks. Adds the steps of its searches to *steps; gives the blocks it leaves.
double Pass(const unsigned char* data, size_t size, double blocks, double* steps) {
    const size_t start = WmfRecordsStart(data, size);
    const unsigned objects = start >= 18 ? Le16(data + start - 18 + 10) : 0;  // the META header's object count
    std::vector<Kind> slots(objects, Kind::Other);
    std::set<unsigned> vacant;
    for (unsigned i = 0; i < objects; ++i) vacant.insert(i);
    size_t depth = 0;
    bool broken = false;
    auto search = [&](double times) { *steps += times * blocks; };
    auto create = [&](Kind kind, double allocated) {
        if (vacant.empty()) {
            broken = true;  // libwmf gives up on the file
            return;
        }
        const unsigned slot = *vacant.begin();
        vacant.erase(vacant.begin());
        *steps += slot + 1.0;  // the table searched from its start
        slots[slot] = kind;
        blocks += allocated;
    };
    ForEachWmfRecord(data, size, [&](const unsigned char* r, uint32_t words, uint16_t function) {
        const uint32_t params = words - 3;
        auto param = [&](uint32_t i) -> unsigned { return i < params ? Le16(r + 6 + 2 * i) : 0; };
        switch (function) {
        case meta::kSaveDc:
            // A copy of the state (itself, its clip, the clip's rectangles); the stack of
            // states grows by eight at a time.
            ++depth;
            if (depth > 8 && depth % 8 == 1) search(1);
            blocks += 3;
            break;
        case meta::kRestoreDc:
            if (depth == 0) {
                broken = true;
                break;
            }
            // The state freed, and the restored clip handed to the device.
            search(5);
            blocks -= 3;
            --depth;
            break;
        case meta::kCreatePenIndirect:
        case meta::kCreateBrushIndirect:
        case meta::kCreatePalette:
            create(Kind::Other, 0);
            break;
        case meta::kCreateFontIndirect:
            // Its face name and its mapping, which stay when the font is deleted.
            create(Kind::Font, 2);
            break;
        case meta::kCreateRegion:
            // Its rectangles, grown as its bands are joined in.
            create(Kind::Region, 1);
            search(2 + params / 8.0);
            break;
        case meta::kDibCreatePatternBrush:
            create(Kind::PatternBrush, 2);
            break;
        case meta::kDeleteObject: {
            const unsigned slot = param(0);
            if (slot >= objects || vacant.count(slot)) break;
            if (slots[slot] == Kind::Region) {
                search(1);
                blocks -= 1;
            } else if (slots[slot] == Kind::PatternBrush) {
                search(2);
                blocks -= 2;
            }
            slots[slot] = Kind::Other;
            vacant.insert(slot);
            break;
        }
        case meta::kPolyline:
        case meta::kPolygon:
        case meta::kTextOut:
        case meta::kSelectClipRegion:
            search(1);
            break;
        case meta::kExtTextOut:
        case meta::kFillRegion:
        case meta::kFrameRegion:
        case meta::kInvertRegion:
        case meta::kPaintRegion:
        case meta::kOffsetClipRgn:
            search(2);
            break;
        case meta::kPolyPolygon:
            search(2 + std::min<double>(param(0), params));
            break;
        case meta::kExcludeClipRect:
        case meta::kIntersectClipRect:
        case meta::kSetDibToDev:
        case meta::kStretchDib:
        case meta::kDibStretchBlt:
        case meta::kDibBitBlt:
            search(4);
            break;
        default:
            break;
        }
        return !broken;
    });
    // The end of the pass: the states left open, the fonts and regions left in the table.
    search(double(depth) + 1);
    for (unsigned i = 0; i < objects; ++i)
        if (!vacant.count(i) && slots[i] != Kind::Other) search(1);
    return blocks;
}

}  // namespace

double WmfBookkeeping(const unsigned char* data, size_t size, bool scanned) {
    double steps = 0;
    double blocks = kBaseBlocks;
    // What the scan leaves allocated stays through the play.
    if (scanned) blocks = Pass(data, size, blocks, &steps);
    Pass(data, size, blocks, &steps);
    return steps;
}

}  // namespace scint::metafile
