// The converters write every bitmap of a drawing as a PNG inside the SVG, which the renderer
// decodes again at once: libpng compresses it at zlib's default level, which on a photo (whose
// pixels pack well) costs most of the time a large bitmap takes to convert, and packs it little
// better than the fastest level does. The helper process takes zlib's deflateInit2_ to itself
// (its executable exports it, see CMakeLists.txt) and hands every call on at the fastest level.
#include <dlfcn.h>
#include <zlib.h>

extern "C" int deflateInit2_(z_streamp stream, int level, int method, int windowbits, int memlevel, int strategy,
                             const char* version, int size) {
    using Init = int (*)(z_streamp, int, int, int, int, int, const char*, int);
    static const Init real = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "deflateInit2_"));
    if (!real) return Z_VERSION_ERROR;
    return real(stream, level == Z_NO_COMPRESSION ? level : Z_BEST_SPEED, method, windowbits, memlevel, strategy, version,
                size);
}
