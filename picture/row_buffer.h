// Rows of 32-bit pixels somewhere in memory, as a decoder writes them and a
// reader takes them: no ownership, no library types, nothing to link, so the
// corner finder reads the same rows the decoders write. A pixel is 0xffRRGGBB
// in the machine's byte order (on this little-endian machine the bytes B, G,
// R, 0xff), the layout Qt calls RGB32, so a QImage can be laid over the same
// memory without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace siatkomir::picture {

// `Byte` is std::uint8_t for the rows a decoder writes, const std::uint8_t for
// rows only read; writable rows pass wherever read-only ones are asked for.
template <typename Byte>
struct BasicRowBuffer {
    using Pixel = std::conditional_t<std::is_const_v<Byte>, const std::uint32_t, std::uint32_t>;

    Byte* pixels = nullptr;
    std::ptrdiff_t stride = 0;  // bytes from one row to the next
    int width = 0;
    int height = 0;

    Pixel* Row(int y) const { return reinterpret_cast<Pixel*>(pixels + stride * static_cast<std::ptrdiff_t>(y)); }

    operator BasicRowBuffer<const Byte>() const requires(!std::is_const_v<Byte>) {
        return {pixels, stride, width, height};
    }
};

using RowBuffer = BasicRowBuffer<std::uint8_t>;
using ConstRowBuffer = BasicRowBuffer<const std::uint8_t>;

// Rows [Begin, End) of a picture.
struct RowRange {
    int Begin = 0;
    int End = 0;
};

}  // namespace siatkomir::picture
