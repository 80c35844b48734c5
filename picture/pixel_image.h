// Qt's view of a PixelBlock: a QImage laid over the block's memory, which it
// then owns and frees with its last copy. No pixel is copied.
#pragma once

#include <QImage>

#include "picture/pixel_block.h"

namespace siatkomir::picture {

// A 32-bit format (RGB32 or ARGB32_Premultiplied) over the block's rows.
// Throws std::bad_alloc when Qt refuses the image.
QImage ImageOverBlock(PixelBlock block, QImage::Format format);

// A fresh PixelBlock of this size as a QImage: rows packed (bytesPerLine ==
// width * 4), contents zero. Throws std::bad_alloc when the memory cannot be had.
QImage AllocatePixels(int width, int height, QImage::Format format);

// The image's rows for a reader that knows no QImage (the corner finder); a
// 32-bit image only. Reading them does not detach the image.
ConstRowBuffer RowsOf(const QImage& image);

}  // namespace siatkomir::picture
