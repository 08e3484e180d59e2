// libFuzzer entry for the image-processing functions' readers of replayed protocol lines (the
// argument lines of image arithmetic, frequency filtering and kernel smoothing) and for their
// frame numerics driven by what such lines can hold: any constants, weights, cut-offs and
// ROI outlines on small frames.
//
// Input: one selector byte, then the bytes. Besides not crashing, a replay may read only the
// lines there are, every number it accepts must lie in its range, and every pixel written
// must be a 16-bit value the rules allow.
#include "display/imagemath.h"
#include "imaging/imagearithmetic.h"
#include "imaging/imagefiltering.h"
#include "imaging/imagesmoothing.h"
#include "imaging/imagingtoolkit.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "protocol/protocoltext.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace scint;

namespace {

// Takes values from the input, 0 when it runs out.
struct Reader {
    const uint8_t* p;
    size_t n;
    template <typename T>
    T Take() {
        T v{};
        const size_t k = std::min(n, sizeof(T));
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
};

void ReplayLines(const QByteArray& bytes, int which) {
    ResetProtocolState();
    ProtocolState& s = protocolstate();
    s.protocoltext[0] = ProtocolTextFromBytes(bytes);
    s.protocol = 1;
    const int lines = int(s.protocoltext[0].size());
    switch (which) {
    case 0: {
        ArithmeticArgs a;
        a.Replay();
        break;
    }
    case 1: {
        FilterArgs f;
        if (f.Replay(lines % 3) && !(f.cutoff > 0.0f && f.cutoff <= 1.0f && f.order >= 1 && f.order <= 20 &&
                                     (f.type == kButterworthFilter || f.type == kEdgeEnhancementFilter)))
            __builtin_trap();
        break;
    }
    default: {
        SmoothingArgs m;
        if (m.Replay()) {
            if (m.flag < 0) __builtin_trap();
            for (float w : m.weights)
                if (!std::isfinite(w)) __builtin_trap();
        }
        break;
    }
    }
    if (s.curprotocolline > lines) __builtin_trap();
    ResetProtocolState();
}

void Frames(Reader in) {
    const int w = 1 + in.Take<uint8_t>() % 24, h = 1 + in.Take<uint8_t>() % 24;
    std::vector<int16_t> one(size_t(w) * size_t(h)), two(one.size()), out(one.size());
    for (auto& v : one) v = in.Take<int16_t>();
    for (auto& v : two) v = in.Take<int16_t>();
    ArithmeticFrameParams p;
    p.operation = kArithmeticCodes[in.Take<uint8_t>() % kArithmeticOperations];
    if (IsMaskOperation(p.operation)) p.operation = kImageRotate;
    p.A = in.Take<float>();
    p.B = in.Take<float>();
    p.C = in.Take<float>();
    p.ct = in.Take<uint8_t>() & 1;
    p.pixelwidth = in.Take<float>();
    p.pixelheight = in.Take<float>();
    ArithmeticFrame(p, one.data(), two.data(), w, h, out.data());
    // With image 2 a sum is a count: never below 0.
    if (p.operation == kImageAddSubtract)
        for (int16_t v : out)
            if (v < 0) __builtin_trap();

    KernelWeights k{};
    for (auto& v : k) v = in.Take<float>();
    std::vector<int16_t> frame = one;
    ApplyKernel(frame.data(), w, h, k.data(), (in.Take<uint8_t>() & 1) ? 5 : 3);
    frame = one;
    MaximaAndLines(frame.data(), w, h);
    for (int16_t v : frame)
        if (v != 0 && v != 100) __builtin_trap();

    std::vector<QPoint> outline;
    const int points = in.Take<uint8_t>() % 64;
    for (int i = 0; i < points; ++i) outline.emplace_back(in.Take<int8_t>(), in.Take<int8_t>());
    const RoiMask mask(outline, in.Take<uint8_t>(), in.Take<uint8_t>(), w, h);
    frame = one;
    mask.Apply(frame.data(), in.Take<uint8_t>() & 1);

    std::vector<int16_t> f64(64 * 64);
    for (size_t i = 0; i < f64.size(); ++i) f64[i] = one[i % one.size()];
    FilterParams fp;
    fp.type = 1 + in.Take<uint8_t>() % 4;
    fp.cutoff = in.Take<float>();
    fp.order = in.Take<uint8_t>() % 21;
    fp.boost = in.Take<float>();
    if (!(fp.cutoff >= 0.0f && fp.cutoff <= 1.0f)) fp.cutoff = 0.25f;
    Filter2(f64.data(), 64, 64, fp);
    for (int16_t v : f64)
        if (v < 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static MessageCapture quiet(true);
    quiet.Clear();
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const int which = data[0] % 4;
    if (which < 3) ReplayLines(bytes, which);
    else Frames(Reader{data + 1, size - 1});
    return 0;
}
