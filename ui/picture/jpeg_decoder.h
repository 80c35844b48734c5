// JPEG through libjpeg-turbo, decoded straight into the picture's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ui/picture/picture_loader.h"

namespace siatkomir::picture {

// Reads from the current position of file. A header that cannot be read raises
// AppError("JPEG error #<code>"); damage met after the header gives the
// picture decoded so far with DeferredError set. A header declaring more than
// maxPixels is refused as JPEG error #JERR_IMAGE_TOO_BIG before pixels are taken.
LoadedPicture DecodeJpeg(std::FILE* file, std::int64_t maxPixels = kMaxPicturePixels);

// The same decoder on bytes already in memory; the outcome matches a file of
// these bytes.
LoadedPicture DecodeJpeg(const unsigned char* data, std::size_t size,
                         std::int64_t maxPixels = kMaxPicturePixels);

}  // namespace siatkomir::picture
