/*
 * Carries a cursor point in one volume view over to the other views. LinkViewOf takes the geometry
 * from an image, CursorTargets turns the point into three 1-based planes, and LinkedViewMove turns
 * those planes into a frame and cursor for a linked view. No state is kept between calls, so
 * LinkedViewMove needs targets computed from the same M, X and Y it is given.
 */
#include "processing/volumelinking.h"

#include "display/volumeimage.h"

#include <algorithm>
#include <cmath>

namespace scint {

namespace {

int Trunc(double v) { return static_cast<int>(std::trunc(v)); }

// The transverse slice under display row Y of a reformatted view (the stack is centred in it).
int SliceOfRow(const LinkView& v, int Y) {
    // The row's distance from the display centre, divided by q, counts from the middle of the
    // stack: H 256, q 2, n 40 and Y 128 give -64 + 20 + 64 + 1 = 21. Rows outside the stack clamp
    // to its first or last slice.
    const int k = Trunc(v.H / (v.q * -2.0) + v.n * 0.5 + Y / v.q + 1);
    return std::clamp(k, 1, std::max(v.n, 1));
}

}  // namespace

LinkView LinkViewOf(const VolumeImage& view) {
    LinkView v;
    v.mode = view.ViewingMode();
    v.W = view.width;
    v.H = view.height;
    view.GetOrgImsize(v.C, v.R);
    int tw = 0;
    view.GetTransImsize(tw, v.Rt);
    v.n = view.nframes;
    v.frame = view.curframe;
    const double q = (view.pixelwidth != 0.0f && view.slicethickness != 0.0f)
                         ? static_cast<double>(view.slicethickness) / view.pixelwidth
                         : 1.0;
    v.q = q;
    v.zoom = view.zoom > 0 ? view.zoom : 100;
    return v;
}

LinkTargets CursorTargets(const LinkView& M, int X, int Y) {
    LinkTargets t;
    const int C = std::max(M.C, 1), W = std::max(M.W, 1), H = std::max(M.H, 1);
    // Planes count against X: C 256, W 512 and X 100 give 257 - 50 = 207. Multiplying before
    // dividing keeps the precision that integer X / W would lose.
    const int across = (C + 1) - X * C / W;
    switch (M.mode) {
    case 0:  // transverse
        t.t = M.frame;
        t.s = across;
        if (M.Rt < M.R) {
            if (Y < 0) t.c = 1;
            else if (Y < H) t.c = Y * M.R / H + 1;
            else t.c = M.Rt;
        } else {
            t.c = Y * M.R / H + 1;
        }
        break;
    case 1:  // sagittal
        t.t = SliceOfRow(M, Y);
        t.s = M.frame;
        t.c = across;
        break;
    case 2:  // coronal
        t.t = SliceOfRow(M, Y);
        t.s = across;
        t.c = M.frame;
        break;
    default:
        t.t = t.s = t.c = M.frame;
        break;
    }
    return t;
}

LinkMove LinkedViewMove(const LinkView& V, const LinkView& M, int cursorviewmode, const LinkTargets& tg, int X, int Y,
                        bool dual) {
    LinkMove m;
    if (V.mode != 0 && V.mode != 1 && V.mode != 2) return m;
    m.moved = true;
    const int C = std::max(V.C, 1), R = std::max(V.R, 1), W = std::max(V.W, 1), H = std::max(V.H, 1);
    const int zoom = std::max(M.zoom, 1);
    const int k = SliceOfRow(V, Y);
    // The height of the transverse slice t in a reformatted view.
    const int rowOfSlice = Trunc(V.q * (tg.t - 1) + V.n * V.q * -0.5 + H / 2);
    switch (V.mode) {
    case 2:  // coronal
        if (cursorviewmode == 0) {
            if (!dual) {
                if (V.Rt < H) {
                    if (Y < 0) m.frame = 1;
                    else if (Y < H) m.frame = Y * R / H + 1;
                    else m.frame = V.Rt;
                } else {
                    m.frame = Y * R / H + 1;
                }
            } else if (M.Rt < R) {
                if (Y < 0) m.frame = 1;
                else if (Y < H) m.frame = Y * R / H + 1;
                else m.frame = M.Rt;
            } else {
                // Only the offset from the centre is scaled: at zoom 200, a point 50 rows below it
                // moves 25 planes.
                m.frame = R / 2 + 1 + (Y - H / 2) * 100 / zoom;
            }
        } else if (cursorviewmode == 1) {
            m.frame = C * X / W + 1;
        } else {
            m.frame = V.frame;
        }
        // Must follow the branches above, since a coronal cursor view's own frame overrides their
        // result.
        if (M.mode == 2) m.frame = tg.c;
        m.cy = rowOfSlice;
        m.cx = (W - 1) - W * (tg.s - 1) / C;
        break;
    case 1:  // sagittal
        if (M.mode == 1) {
            m.frame = tg.s;
            m.cx = (W - 1) - W * (tg.c - 1) / C;
        } else {
            m.frame = dual ? C / 2 - (X - W / 2) * 100 / zoom : C - X * C / W;
            m.cx = W * (tg.c - 1) / C;
        }
        m.cy = rowOfSlice;
        break;
    // Only mode 0 gets here, as the check at the top returns for the projection modes.
    default:  // transverse
        if (M.mode == 0) {
            m.frame = tg.t;
            m.cy = H * (tg.c - 1) / R;
        } else {
            m.frame = k;
            m.cy = (H - 1) - H * (tg.c - 1) / R;
        }
        m.cx = (W - 1) - W * (tg.s - 1) / C;
        break;
    }
    return m;
}

double AlphaAfterWheel(int wheelDelta, int trackvalue) {
    // A delta of 120 at track value 50 gives 0.012 + 0.5 = 0.512.
    return std::clamp(wheelDelta / 10000.0 + trackvalue / 100.0, 0.0, 1.0);
}

}  // namespace scint
