// The largest pictures the program takes in. Files declaring more are refused
// from their headers, before any pixel memory is taken.
#pragma once

#include <cstdint>

namespace siatkomir {

// Every format but JPEG: 2^28 pixels, 1 GiB as 32-bit pixels.
inline constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 28;
// JPEG scans of whole sheets run larger (some 300 megapixels at 600 dpi), so
// JPEGs may take 2 GiB.
inline constexpr std::int64_t kMaxJpegPixels = std::int64_t{1} << 29;

}  // namespace siatkomir
