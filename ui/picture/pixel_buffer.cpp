/*
 * Allocates zeroed 32-bit pixel memory and ties its lifetime to a QImage. A Block records how the
 * memory was obtained and travels with the image as cleanup data, so ReleaseBlock frees it when
 * the last image sharing the pixels goes.
 */
#include "ui/picture/pixel_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace siatkomir::picture {
namespace {

struct Block {
    void* Data;
    std::size_t Size;
    bool Mapped;
};

void ReleaseBlock(void* info)
{
    auto* block = static_cast<Block*>(info);
    if (block->Mapped)
        munmap(block->Data, block->Size);
    else
        std::free(block->Data);
    delete block;
}

}  // namespace

QImage AllocatePixels(int width, int height, QImage::Format format)
{
    if (width <= 0 || height <= 0)
        throw std::bad_alloc();
    // Widened before multiplying: 30000 x 20000 pixels take 2,400,000,000 bytes, more than an int
    // holds.
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const std::size_t size = stride * static_cast<std::size_t>(height);

    auto* block = new Block{nullptr, size, true};
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data != MAP_FAILED) {
        // Huge pages cut the page-table walk on a 300-megapixel scan; the
        // kernel may refuse, which only costs speed.
        madvise(data, size, MADV_HUGEPAGE);
    } else {
        // calloc keeps the contents zero as a mapping would; Mapped then steers ReleaseBlock to
        // free instead of munmap.
        data = std::calloc(size, 1);
        block->Mapped = false;
    }
    if (data == nullptr) {
        delete block;
        throw std::bad_alloc();
    }
    block->Data = data;

    QImage image(static_cast<uchar*>(data), width, height, static_cast<qsizetype>(stride), format,
                 &ReleaseBlock, block);
    if (image.isNull()) {
        // A QImage that refused the buffer never calls the cleanup function, so the block is
        // released by hand.
        ReleaseBlock(block);
        throw std::bad_alloc();
    }
    return image;
}

}  // namespace siatkomir::picture
