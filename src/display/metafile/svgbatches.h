#pragma once
// An SVG document cut into documents of a bounded number of elements, drawn one after another
// onto the same picture. Qt's SVG renderer keeps a tree of the whole document it loads, a few
// KB for every path: a drawing of a few hundred thousand shapes would cost gigabytes loaded
// whole, and costs a batch's worth cut like this, whatever its length.
//
// Each batch is a whole document: the original root element, the definitions its elements
// refer to (clip paths, patterns, gradients, by "url(#id)" or "href=\"#id\""; their place in
// the document never changes what they mean), the groups that were open where the batch
// starts, opened again with the same attributes, the batch's own elements in their order, and
// the groups closed again. A batch ends only between the children of a group (never inside a
// text), so every element is drawn whole, in the order of the document.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace scint::metafile {

// The shapes an SVG document draws, counted up to limit + 1: its paths, rectangles, circles,
// ellipses, lines, polylines, polygons, texts, images and uses. Neither the document's own
// elements (its root, the groups that hold the shapes) nor what its definitions hold (clip
// paths, patterns, gradients) are shapes: a drawing of exactly the shape limit is within it,
// however many clip states it went through.
size_t CountSvgShapes(std::string_view svg, size_t limit);

// The batch with the pixels of every image it holds inline (an href of "data:") replaced by a
// single white pixel: the image is still drawn over its box, but costs the renderer no decoding.
// What painting costs depends on an image's box alone (inkcounter.h), and a photo's pixels are
// most of what loading a batch costs.
void WithPlaceholderImages(std::string* batch);

// A batch, and what Qt's SVG renderer would not draw of it as the document says: the clip
// regions in force (clip-path, which the renderer ignores), a fill with a pattern (which it
// draws black), and a large image, whose pixels cost its XML reader far more as an attribute
// than they cost decoded on their own.
struct SvgBatch {
    std::string text;  // the batch as a whole document
    // Documents that each fill the shapes of one clip region in force, in the user space of
    // the element or group it clips: the batch is drawn within all of them.
    std::vector<std::string> clips;
    // A batch of one element filled with a pattern: a document filling the element's area
    // (which `text` leaves unfilled), and the pattern's tile, an image's "data:" URI.
    std::string fill;
    std::string_view tile;
    // A batch of one large image, drawn in `text` as a placeholder pixel: the image's "data:" URI.
    std::string_view image;
};

// Images whose "data:" URI is at least this long are batches of their own.
constexpr size_t kLargeImageBytes = 65536;

// The document without its texts (each text element with what it holds); *texts, how many.
std::string WithoutText(std::string_view svg, size_t* texts);

class SvgBatches {
public:
    // `svg` must outlive the batches. `elements`: the most start tags of a batch's own
    // (a batch holds more where a single group's subtree below a text is longer). With
    // `segments`, a batch ends where the clip regions in force change, and an element filled
    // with a pattern or a large image is a batch of its own (see SvgBatch).
    SvgBatches(std::string_view svg, size_t elements, bool segments = false);

    // The next batch as a whole document; false when the document is used up. A document
    // without a root element gives itself, once.
    bool Next(std::string* batch);
    bool Next(SvgBatch* batch);

private:
    struct Open {
        std::string_view name, tag;
    };
    // A clip region in force: its definition's id, and the tags of the groups down to the one
    // that refers to it (or to the element's parent, with the element's own transform).
    struct Clip {
        std::string_view id;
        size_t depth;
        std::string_view transform;  // the element's own, for a clip it refers to itself
        bool operator==(const Clip& o) const { return id == o.id && depth == o.depth && transform == o.transform; }
    };
    void CollectDefinitions();
    void AddReferences(std::string_view text, std::vector<std::string_view>* ids);
    void Emit(std::string* batch);
    // At the start tag of an element that draws (from `begin`, its tag read): true when `out`
    // holds a batch to hand out now (the batch before the element, or the element's own);
    // false with *cut when the batch before it was written to `out` and the element starts the
    // next; false otherwise (the element goes on in the batch).
    bool Segment(std::string_view tag, std::string_view name, size_t begin, SvgBatch* out, bool* cut);
    void Alone(std::string_view tag, size_t begin, std::string_view tile, std::string_view image, SvgBatch* b);
    void SetClips(std::vector<Clip> clips);
    std::vector<Clip> ClipsOf(std::string_view tag, bool own) const;
    std::string Probe(const std::vector<Open>& groups, std::string_view transform, std::string_view inner) const;
    std::string_view ImageData(std::string_view id) const;

    std::string_view svg_;
    size_t elements_;
    size_t pos_ = 0;
    bool rooted_ = false, done_ = false;
    std::string_view root_;
    std::string global_text_;  // style elements: every batch gets them
    std::unordered_map<std::string_view, std::string_view> definitions_;
    std::vector<Open> open_;      // the groups open below the root, outermost first
    std::string reopened_;        // the start tags of the groups open where the batch starts
    std::string content_;         // the batch's own elements
    size_t count_ = 0;
    bool segments_ = false;
    std::vector<Clip> clips_;      // in force for the batch's elements
    std::vector<std::string> clipprobes_;  // their documents (SvgBatch::clips)
    SvgBatch pending_;             // a batch of one element, handed out after the one cut before it
    bool haspending_ = false;
};

}  // namespace scint::metafile
