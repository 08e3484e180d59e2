#include "display/metafile/wmfobjects.h"

#include "display/metafile/recordwalk.h"

#include <algorithm>
#include <initializer_list>

namespace scint::metafile {

namespace {

namespace meta {
constexpr uint16_t kEof = 0x0000, kSaveDc = 0x001E, kRestoreDc = 0x0127, kSelectObject = 0x012D,
                   kDeleteObject = 0x01F0, kCreatePenIndirect = 0x02FA, kCreateBrushIndirect = 0x02FC,
                   kCreateFontIndirect = 0x02FB, kDibCreatePatternBrush = 0x0142, kCreatePatternBrush = 0x01F9,
                   kCreatePalette = 0x00F7, kCreateRegion = 0x06FF, kSelectClipRegion = 0x012C,
                   kSelectPalette = 0x0234, kFillRegion = 0x0228, kFrameRegion = 0x0429, kInvertRegion = 0x012A,
                   kPaintRegion = 0x012B;
}  // namespace meta

enum class Kind : uint8_t { None, Pen, Brush, Font, Region, Palette };

// A file's object number that names nothing libwmf made (a pattern brush of the old kind,
// which libwmf does not read): the number is taken, as in GDI, but records naming it are left out.
constexpr int kFree = -1, kNotMade = -2;

struct Slot {
    Kind kind = Kind::None;
    bool owned = false;    // the file has not deleted it
    uint32_t holders = 0;  // DCs (the current one, the saved ones) that hold it
    int penwidth = 0;
};

struct Dc {
    int pen = -1, brush = -1, font = -1;  // libwmf's slots; -1: the DC's default
};

class Rewriter {
public:
    Rewriter(const unsigned char* data, size_t size) : data_(data), size_(size) {}

    bool Run(WmfObjectPlay* play);

private:
    void Emit(const unsigned char* r, size_t bytes) { out_.insert(out_.end(), r, r + bytes); }
    void EmitRecord(uint16_t function, uint16_t param) {
        Append32(&out_, 4);
        Append16(&out_, function);
        Append16(&out_, param);
    }
    int& Of(Dc& dc, Kind kind) { return kind == Kind::Pen ? dc.pen : kind == Kind::Brush ? dc.brush : dc.font; }

    // The lowest free slot of libwmf's table, where it puts the next object.
    int LowestFree() {
        while (free_ < slots_.size() && slots_[free_].kind != Kind::None) ++free_;
        if (free_ == slots_.size()) slots_.emplace_back();
        return static_cast<int>(free_);
    }
    void Hold(int slot) {
        if (slot >= 0) ++slots_[size_t(slot)].holders;
    }
    // One DC lets go of the slot; an object the file deleted goes once none holds it.
    void Release(int slot) {
        if (slot < 0) return;
        Slot& s = slots_[size_t(slot)];
        if (--s.holders == 0 && !s.owned) Free(slot);
    }
    void Free(int slot) {
        EmitRecord(meta::kDeleteObject, uint16_t(slot));
        slots_[size_t(slot)] = Slot{};
        free_ = std::min(free_, size_t(slot));
    }
    // The current DC takes `slot` for its pen, brush or font.
    void Select(Kind kind, int slot) {
        int& held = Of(dc_, kind);
        const int old = held;
        held = slot;
        Hold(slot);
        Release(old);
        if (kind == Kind::Pen) NotePen();
    }
    void NotePen() {
        const int width = dc_.pen < 0 ? 0 : slots_[size_t(dc_.pen)].penwidth;
        if (pens_.empty() || pens_.back().width != width) pens_.push_back({out_.size(), width});
    }
    // The slot the file's object number names, or a negative value (kFree, kNotMade, out of range).
    int Mapped(unsigned number) const { return number < files_.size() ? files_[number] : kFree; }
    bool Is(int slot, Kind kind) const { return slot >= 0 && slots_[size_t(slot)].kind == kind; }

    void Create(const unsigned char* r, size_t bytes, uint16_t function, uint32_t params);
    void Delete(unsigned number);
    void Restore(int n);
    // A record naming objects: emitted with their slots when each is of the kind it needs.
    void Naming(const unsigned char* r, size_t bytes, std::initializer_list<std::pair<uint32_t, Kind>> names,
                uint32_t params);

    const unsigned char* data_;
    size_t size_;
    std::vector<unsigned char> out_;
    std::vector<int> files_;  // the file's object numbers: a slot of libwmf's, kFree or kNotMade
    std::vector<Slot> slots_;
    size_t free_ = 0;         // no free slot below this
    Dc dc_;
    std::vector<Dc> saved_;
    std::vector<WmfPenFrom> pens_;
};

void Rewriter::Create(const unsigned char* r, size_t bytes, uint16_t function, uint32_t params) {
    const auto number = std::find(files_.begin(), files_.end(), kFree);
    if (number == files_.end()) return;  // the file's table is full: GDI makes nothing
    if (function == meta::kCreatePatternBrush) {
        *number = kNotMade;
        Emit(r, bytes);
        return;
    }
    const Kind kind = function == meta::kCreatePenIndirect ? Kind::Pen
                      : function == meta::kCreateFontIndirect ? Kind::Font
                      : function == meta::kCreateRegion       ? Kind::Region
                      : function == meta::kCreatePalette      ? Kind::Palette
                                                              : Kind::Brush;
    const int slot = LowestFree();
    Slot& s = slots_[size_t(slot)];
    s.kind = kind;
    s.owned = true;
    if (kind == Kind::Pen) s.penwidth = params >= 2 ? LeI16(r + 8) : 0;
    *number = slot;
    Emit(r, bytes);
    // libwmf selects each pen, brush and font it makes.
    if (kind == Kind::Pen || kind == Kind::Brush || kind == Kind::Font) Select(kind, slot);
}

void Rewriter::Delete(unsigned number) {
    const int slot = Mapped(number);
    if (slot == kNotMade) files_[number] = kFree;
    if (slot < 0) return;
    files_[number] = kFree;
    Slot& s = slots_[size_t(slot)];
    s.owned = false;
    if (s.holders == 0) Free(slot);
}

void Rewriter::Restore(int n) {
    // Negative: that many saved states back; positive: the one saved n-th from the outermost.
    const auto depth = static_cast<int>(saved_.size());
    const int keep = n < 0 ? depth + n : n - 1;
    if (n == 0 || keep < 0 || keep >= depth) return;
    while (static_cast<int>(saved_.size()) > keep) {
        EmitRecord(meta::kRestoreDc, 0xFFFF);
        const Dc gone = dc_;
        dc_ = saved_.back();
        saved_.pop_back();
        Release(gone.pen);
        Release(gone.brush);
        Release(gone.font);
    }
    NotePen();
}

void Rewriter::Naming(const unsigned char* r, size_t bytes, std::initializer_list<std::pair<uint32_t, Kind>> names,
                      uint32_t params) {
    const size_t at = out_.size();
    Emit(r, bytes);
    for (const auto& [param, kind] : names) {
        const int slot = param < params ? Mapped(Le16(r + 6 + 2 * param)) : kFree;
        if (!Is(slot, kind)) {
            out_.resize(at);
            return;
        }
        Put16(out_.data() + at + 6 + 2 * param, uint16_t(slot));
    }
}

bool Rewriter::Run(WmfObjectPlay* play) {
    const size_t start = WmfRecordsStart(data_, size_);
    if (start == 0) return false;
    files_.assign(Le16(data_ + start - 18 + 10), kFree);
    out_.reserve(size_ + size_ / 8);
    Emit(data_, start);
    pens_.push_back({out_.size(), 0});
    size_t pos = start;
    ForEachWmfRecord(data_, size_, [&](const unsigned char* r, uint32_t words, uint16_t function) {
        const size_t bytes = size_t{words} * 2;
        const uint32_t params = words - 3;
        pos = size_t(r - data_) + bytes;
        switch (function) {
        case meta::kCreatePenIndirect:
        case meta::kCreateBrushIndirect:
        case meta::kCreateFontIndirect:
        case meta::kDibCreatePatternBrush:
        case meta::kCreatePatternBrush:
        case meta::kCreatePalette:
        case meta::kCreateRegion:
            Create(r, bytes, function, params);
            break;
        case meta::kDeleteObject:
            if (params >= 1) Delete(Le16(r + 6));
            break;
        case meta::kSelectObject: {
            const int slot = params >= 1 ? Mapped(Le16(r + 6)) : kFree;
            if (slot < 0) break;
            const size_t at = out_.size();
            Emit(r, bytes);
            Put16(out_.data() + at + 6, uint16_t(slot));
            const Kind kind = slots_[size_t(slot)].kind;
            if (kind == Kind::Pen || kind == Kind::Brush || kind == Kind::Font) Select(kind, slot);
            break;
        }
        case meta::kSaveDc:
            Emit(r, bytes);
            saved_.push_back(dc_);
            Hold(dc_.pen);
            Hold(dc_.brush);
            Hold(dc_.font);
            break;
        case meta::kRestoreDc:
            if (params >= 1) Restore(LeI16(r + 6));
            break;
        case meta::kSelectClipRegion:
        case meta::kInvertRegion:
        case meta::kPaintRegion:
            Naming(r, bytes, {{0, Kind::Region}}, params);
            break;
        case meta::kFillRegion:
        case meta::kFrameRegion:
            Naming(r, bytes, {{0, Kind::Region}, {1, Kind::Brush}}, params);
            break;
        case meta::kSelectPalette:
            Naming(r, bytes, {{0, Kind::Palette}}, params);
            break;
        default:
            Emit(r, bytes);
            break;
        }
        return function != meta::kEof;
    });
    Emit(data_ + pos, size_ - pos);
    // The header counts the words after the placeable header, the objects and the longest record.
    const size_t header = start - 18;
    const size_t objects = std::max(files_.size(), slots_.size());
    if (objects > 0xFFFF) return false;
    Put32(out_.data() + header + 6, static_cast<uint32_t>((out_.size() - header) / 2));
    Put16(out_.data() + header + 10, static_cast<uint16_t>(objects));
    Put32(out_.data() + header + 12, std::max<uint32_t>(Le32(out_.data() + header + 12), 4));
    play->file = std::move(out_);
    play->pens = std::move(pens_);
    return true;
}

}  // namespace

bool WmfWithLiveObjects(const unsigned char* data, size_t size, WmfObjectPlay* play) {
    return Rewriter(data, size).Run(play);
}

int WmfPenAt(const std::vector<WmfPenFrom>& pens, size_t offset) {
    const auto after = std::upper_bound(pens.begin(), pens.end(), offset,
                                        [](size_t o, const WmfPenFrom& p) { return o < p.offset; });
    return after == pens.begin() ? 0 : std::prev(after)->width;
}

}  // namespace scint::metafile
