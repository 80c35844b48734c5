// Turning decoded samples into the picture's 0xffRRGGBB pixels: channel order,
// 16-bit samples reduced to their high byte, small sample sizes stretched to
// 0..255, palettes, and transparency laid over white (a scan shows on paper).
#pragma once

#include <cstdint>

namespace siatkomir::picture {

inline std::uint32_t Opaque(unsigned r, unsigned g, unsigned b) {
    return 0xff000000u | (r << 16) | (g << 8) | b;
}

// `c` over white with unassociated alpha `a`, rounded to nearest.
inline unsigned OverWhite(unsigned c, unsigned a) {
    return (c * a + 255 * (255 - a) + 127) / 255;
}

// The same for a colour already multiplied by its alpha.
inline unsigned PremultipliedOverWhite(unsigned c, unsigned a) {
    const unsigned v = c + 255 - a;
    return v > 255 ? 255 : v;
}

// RGB bytes, `stride` bytes a pixel (3 or more; the rest is skipped), into pixels.
void RgbToPixels(const std::uint8_t* rgb, int stride, std::uint32_t* pixels, int count);

// RGBA bytes (R, G, B, A in memory) turned in place into the picture's pixels.
void RgbaToPixelsOpaque(std::uint32_t* pixels, int count);
void RgbaToPixelsOverWhite(std::uint32_t* pixels, int count);

}  // namespace siatkomir::picture
