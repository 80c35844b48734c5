// Rows of 32-bit pixels somewhere in memory, as a decoder writes them and a
// reader takes them: no ownership, no library types. A pixel is 0xffRRGGBB in
// the machine's byte order (on this little-endian machine the bytes B, G, R,
// 0xff), the layout Qt calls RGB32, so a QImage can be laid over the same
// memory without a copy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace siatkomir::picture {

struct RowBuffer {
    std::uint8_t* Bits = nullptr;
    std::size_t Stride = 0;  // bytes from one row to the next
    int Width = 0;
    int Height = 0;

    std::uint32_t* Row(int y) const
    {
        return reinterpret_cast<std::uint32_t*>(Bits + static_cast<std::size_t>(y) * Stride);
    }
};

// Rows [Begin, End) of a picture.
struct RowRange {
    int Begin;
    int End;
};

}  // namespace siatkomir::picture
