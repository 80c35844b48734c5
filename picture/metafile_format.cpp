/*
 * Checks the header of an EMF or WMF image held in memory, works out the picture's pixel size from
 * it and walks the chain of records. Each record's own length field leads to the next, until an
 * end record or the end of the data. The returned Length is where that walk stopped, so
 * ConvertToSvg hands the converters nothing past the end record as picture data. No state is kept
 * between calls, and a failed test gives nullopt.
 */
#include "picture/metafile_format.h"

#include <cmath>

namespace siatkomir::picture::metafile {
namespace {

// Built byte by byte, low byte first, so neither alignment nor the host's byte order matters.
// Callers check the bounds.
std::uint16_t U16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::int16_t S16(const unsigned char* p) {
    return static_cast<std::int16_t>(U16(p));
}

std::uint32_t U32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::int32_t S32(const unsigned char* p) {
    return static_cast<std::int32_t>(U32(p));
}

constexpr std::uint32_t kEmrHeader = 1;
constexpr std::uint32_t kEmrEof = 14;
constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr std::size_t kEmfHeaderSize = 88;

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::size_t kPlaceableSize = 22;
constexpr std::size_t kWmfHeaderSize = 18;
constexpr std::size_t kWmfRecordMinimum = 6;  // size (4) + function (2)
constexpr double kScreenDpi = 96.0;

}  // namespace

std::optional<EmfLayout> CheckEmf(const unsigned char* data, std::size_t size) {
    if (size < kEmfHeaderSize || U32(data) != kEmrHeader || U32(data + 40) != kEmfSignature) return std::nullopt;

    // rclBounds is inclusive: a 100-pixel-wide picture has right = left + 99.
    const std::int64_t width = std::int64_t{S32(data + 16)} - S32(data + 8) + 1;
    // Widened before subtracting: edges at -2^31 and 2^31 - 1 give 2^32, too big for 32 bits.
    const std::int64_t height = std::int64_t{S32(data + 20)} - S32(data + 12) + 1;
    if (width <= 0 || height <= 0) return std::nullopt;

    std::size_t offset = 0;
    while (offset < size) {
        if (size - offset < 8) return std::nullopt;
        const std::uint32_t type = U32(data + offset);
        const std::uint32_t length = U32(data + offset + 4);
        // The minimum of 8 keeps the walk moving, since a zero length would loop forever.
        // Comparing with the bytes left avoids a sum that could overflow.
        if (length < 8 || length % 4 != 0 || length > size - offset) return std::nullopt;
        if (offset == 0 && length < kEmfHeaderSize) return std::nullopt;
        offset += length;
        // Tested after the advance, so Length includes this record.
        if (type == kEmrEof) break;
    }
    return EmfLayout{width, height, offset};
}

std::optional<WmfLayout> CheckWmf(const unsigned char* data, std::size_t size) {
    if (size < kPlaceableSize + kWmfHeaderSize || U32(data) != kPlaceableKey) return std::nullopt;
    std::uint16_t checksum = 0;
    // XOR of the ten 16-bit words before the checksum field.
    for (std::size_t i = 0; i < 20; i += 2)
        checksum ^= U16(data + i);
    if (checksum != U16(data + 20)) return std::nullopt;

    const int frameWidth = S16(data + 10) - S16(data + 6);
    const int frameHeight = S16(data + 12) - S16(data + 8);
    const unsigned unitsPerInch = U16(data + 14);
    if (frameWidth <= 0 || frameHeight <= 0 || unitsPerInch == 0) return std::nullopt;

    const unsigned char* header = data + kPlaceableSize;
    const std::uint16_t fileType = U16(header);
    if ((fileType != 1 && fileType != 2) || U16(header + 2) != kWmfHeaderSize / 2) return std::nullopt;

    std::size_t offset = kPlaceableSize + kWmfHeaderSize;
    while (offset < size) {
        if (size - offset < kWmfRecordMinimum) return std::nullopt;
        // Widened before doubling: 0x80000003 words would wrap to 6 bytes in 32 bits and pass the
        // test below.
        const std::uint64_t length = std::uint64_t{U32(data + offset)} * 2;  // stored in words
        const std::uint16_t function = U16(data + offset + 4);
        if (length < kWmfRecordMinimum || length > size - offset) return std::nullopt;
        offset += static_cast<std::size_t>(length);
        if (function == 0)  // META_EOF
            break;
    }

    const double inches[2] = {static_cast<double>(frameWidth) / unitsPerInch,
                              static_cast<double>(frameHeight) / unitsPerInch};
    const auto width = static_cast<std::int64_t>(std::lround(inches[0] * kScreenDpi));
    const auto height = static_cast<std::int64_t>(std::lround(inches[1] * kScreenDpi));
    // A positive frame can still round to nothing: 7 units at 1440 per inch is 0.47 pixels.
    // ConvertToSvg's size checks divide by the height, so zero must not get through.
    if (width <= 0 || height <= 0) return std::nullopt;
    return WmfLayout{width, height, inches[0] * 72.0, inches[1] * 72.0, offset};
}

}  // namespace siatkomir::picture::metafile
