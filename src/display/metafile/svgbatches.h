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

class SvgBatches {
public:
    // `svg` must outlive the batches. `elements`: the most start tags of a batch's own
    // (a batch holds more where a single group's subtree below a text is longer).
    SvgBatches(std::string_view svg, size_t elements);

    // The next batch as a whole document; false when the document is used up. A document
    // without a root element gives itself, once.
    bool Next(std::string* batch);

private:
    struct Open {
        std::string_view name, tag;
    };
    void CollectDefinitions();
    void AddReferences(std::string_view text, std::vector<std::string_view>* ids);
    void Emit(std::string* batch);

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
};

}  // namespace scint::metafile
