// Structural checks of EMF and WMF files, done before the converters see them:
// both libraries trust record sizes and read past the end of a damaged file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace siatkomir::picture::metafile {

struct EmfLayout {
    std::int64_t Width;  // pixels, from the header's inclusive bounds
    std::int64_t Height;
    std::size_t Length;  // bytes up to and including the EOF record
};

struct WmfLayout {
    std::int64_t Width;  // pixels at 96 dpi, from the placeable header's frame
    std::int64_t Height;
    double FrameWidthPoints;  // the frame in libwmf's device units (1/72 inch)
    double FrameHeightPoints;
    std::size_t Length;
};

std::optional<EmfLayout> CheckEmf(const unsigned char* data, std::size_t size);
std::optional<WmfLayout> CheckWmf(const unsigned char* data, std::size_t size);

}  // namespace siatkomir::picture::metafile
