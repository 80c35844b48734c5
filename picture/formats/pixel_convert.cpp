#include "picture/formats/pixel_convert.h"

#include <bit>
#include <cstring>

namespace siatkomir::picture {

static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");

void RgbaToPixelsOpaque(std::uint32_t* pixels, int count) {
    // Little-endian: the RGBA bytes read as 0xAABBGGRR; swap R and B, set A.
    for (int i = 0; i < count; ++i) {
        const std::uint32_t v = pixels[i];
        pixels[i] = 0xff000000u | ((v & 0xffu) << 16) | (v & 0xff00u) | ((v >> 16) & 0xffu);
    }
}

void RgbaToPixelsOverWhite(std::uint32_t* pixels, int count) {
    for (int i = 0; i < count; ++i) {
        const std::uint32_t v = pixels[i];
        const unsigned a = v >> 24;
        if (a == 255) {
            pixels[i] = 0xff000000u | ((v & 0xffu) << 16) | (v & 0xff00u) | ((v >> 16) & 0xffu);
        } else {
            pixels[i] = Opaque(OverWhite(v & 0xffu, a), OverWhite((v >> 8) & 0xffu, a),
                               OverWhite((v >> 16) & 0xffu, a));
        }
    }
}

}  // namespace siatkomir::picture
