/*
 * Ties a PixelBlock's lifetime to a QImage through Qt's cleanup callback, and gives plain row
 * views of images.
 */
#include "picture/pixel_image.h"

#include <memory>
#include <new>
#include <utility>

namespace siatkomir::picture {
namespace {

void ReleaseBlock(void* block) {
    delete static_cast<PixelBlock*>(block);
}

}  // namespace

QImage ImageOverBlock(PixelBlock block, QImage::Format format) {
    // On the heap because the callback needs a block that outlives this call; the move leaves the
    // pixels where they are.
    auto owned = std::make_unique<PixelBlock>(std::move(block));
    const RowBuffer rows = owned->Rows();
    QImage image(rows.pixels, rows.width, rows.height, static_cast<qsizetype>(rows.stride), format, &ReleaseBlock,
                 owned.get());
    if (image.isNull()) throw std::bad_alloc();  // the block goes with `owned`
    owned.release();                             // the image's now
    return image;
}

ConstRowBuffer RowsOf(const QImage& image) {
    // The view owns nothing, so it is good only while the image keeps its memory.
    return {image.constBits(), static_cast<std::ptrdiff_t>(image.bytesPerLine()), image.width(), image.height()};
}

QImage AllocatePixels(int width, int height, QImage::Format format) {
    return ImageOverBlock(PixelBlock(width, height), format);
}

}  // namespace siatkomir::picture
