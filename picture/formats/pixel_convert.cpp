#include "picture/formats/pixel_convert.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace siatkomir::picture {

static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");

namespace {

#if defined(__x86_64__)
// Byte shuffles do four pixels at a time where the processor has them (every
// x86-64 of the last fifteen years); the plain loops below stay for the rest.
const bool kHasSsse3 = __builtin_cpu_supports("ssse3");

__attribute__((target("ssse3"))) int RgbToPixelsSsse3(const std::uint8_t* rgb, std::uint32_t* pixels, int count) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
    int i = 0;
    // Sixteen bytes are read for twelve used: stop while six pixels remain.
    for (; i + 6 <= count; i += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i), _mm_or_si128(_mm_shuffle_epi8(in, order), opaque));
    }
    return i;
}

__attribute__((target("ssse3"))) int RgbaToPixelsOpaqueSsse3(std::uint32_t* pixels, int count) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        auto* at = reinterpret_cast<__m128i*>(pixels + i);
        _mm_storeu_si128(at, _mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(at), order), opaque));
    }
    return i;
}
#endif

}  // namespace

void RgbToPixels(const std::uint8_t* rgb, int stride, std::uint32_t* pixels, int count) {
    int i = 0;
#if defined(__x86_64__)
    if (stride == 3 && kHasSsse3) i = RgbToPixelsSsse3(rgb, pixels, count);
#endif
    for (const std::uint8_t* p = rgb + static_cast<std::ptrdiff_t>(stride) * i; i < count; ++i, p += stride)
        pixels[i] = Opaque(p[0], p[1], p[2]);
}

void RgbaToPixelsOpaque(std::uint32_t* pixels, int count) {
    int i = 0;
#if defined(__x86_64__)
    if (kHasSsse3) i = RgbaToPixelsOpaqueSsse3(pixels, count);
#endif
    // Little-endian: the RGBA bytes read as 0xAABBGGRR; swap R and B, set A.
    for (; i < count; ++i) {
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
            pixels[i] =
                Opaque(OverWhite(v & 0xffu, a), OverWhite((v >> 8) & 0xffu, a), OverWhite((v >> 16) & 0xffu, a));
        }
    }
}

}  // namespace siatkomir::picture
