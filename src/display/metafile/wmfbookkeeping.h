#pragma once
// What playing a Windows metafile costs libwmf's own bookkeeping, known from the records before
// it plays them. libwmf keeps every block it allocates in one list and, to free or grow a block,
// searches the list from its start; it keeps its objects in a table that it searches from the
// start for a free slot at every object it creates. Neither search costs much while the list
// and the table are short, but what stays allocated makes every later search longer: each saved
// state (three blocks until it is restored), each font (two blocks, kept to the end even once
// deleted), each region. A file of 500 000 nested saved states, or of 30 000 fonts followed by
// 200 000 lines, costs the square of what it keeps.
//
// The model follows libwmf 0.2.12 (Debian 12): which records allocate, free or grow a block
// while they are played, which create an object, and that a restore pops one saved state
// whatever it asks for. Its unit is one step of those searches; bench_metafile times them.
#include <cstddef>

namespace scint::metafile {

// The steps of libwmf's searches while it converts the file: the play, and the scan before it
// when the drawing's bounds are wanted (a picture without frame; see WmfToSvg).
double WmfBookkeeping(const unsigned char* data, size_t size, bool scanned);

}  // namespace scint::metafile
