// The largest pictures the program takes in, one cap per kind of format, all
// of them here. Files declaring more are refused from their headers, before
// any pixel memory is taken.
#pragma once

#include <cstdint>

namespace siatkomir {

// JPEG, TIFF and PNG, the formats whole sheets are scanned to: some 300
// megapixels at 600 dpi (20000 x 15000 is 3 x 10^8 pixels, over 2^28), so
// 2^29 pixels, 2 GiB as 32-bit pixels.
inline constexpr std::int64_t kMaxJpegPixels = std::int64_t{1} << 29;
inline constexpr std::int64_t kMaxTiffPngPixels = std::int64_t{1} << 29;
// Every other format (BMP, ICO, EMF, WMF): 2^28 pixels, 1 GiB.
inline constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 28;

}  // namespace siatkomir
