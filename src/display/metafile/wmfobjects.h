#pragma once
// The objects (pens, brushes, fonts, regions, palettes) of a Windows metafile as libwmf is to
// play them. libwmf keeps in its DC, and in the DCs it saves, pointers into its object table;
// a file that deletes an object still selected there (LibreOffice deletes the pen and brush
// selected at a SAVEDC before the RESTOREDC) leaves the restored DC pointing at a freed slot,
// which the next object created takes: the line after the restore is drawn in a colour read
// from a font's bytes, different at every run. A RESTOREDC, whatever state it asks for, pops one.
//
// So the records are rewritten for it: an object the file deletes while a DC (the current one
// or a saved one) still holds it lives on, out of the file's sight, until no DC holds it, as
// GDI keeps it; the file's object numbers are mapped onto the slots libwmf then uses; a
// RESTOREDC becomes as many one-state restores as it pops; a record naming an object the file
// does not have (deleted, never made, out of range) is left out, as GDI ignores it. libwmf
// also selects every pen, brush and font it creates; the model follows it.
//
// The model follows libwmf 0.2.12 (Debian 12): which records make an object in its table
// (the lowest free slot), which select one.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace scint::metafile {

// The pen libwmf draws with from a place in the rewritten file on: its width as the file gives
// it (logical units; 0 or less: one pixel whatever the mapping, a cosmetic pen), or the DC's
// default pen (cosmetic too).
struct WmfPenFrom {
    size_t offset;   // libwmf has read the records up to here
    int width;       // logical units; 0: one pixel
};

struct WmfObjectPlay {
    std::vector<unsigned char> file;  // the whole file as libwmf is to read it
    std::vector<WmfPenFrom> pens;     // in the order of their offsets, the first at the records' start
    size_t leftout = 0;               // bitmaps libwmf could not read, left out (metafileconvert.h)
};

// The file rewritten; false (nothing usable) when its object table would have to grow past
// what the META header can count.
bool WmfWithLiveObjects(const unsigned char* data, size_t size, WmfObjectPlay* play);

// The width in logical units (0: one pixel) of the pen libwmf draws with at `offset`.
int WmfPenAt(const std::vector<WmfPenFrom>& pens, size_t offset);

}  // namespace scint::metafile
