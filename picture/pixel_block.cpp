/*
 * Takes zeroed pixel memory from mmap, or from calloc when the mapping fails, and returns it by
 * the matching call. The constructor notes which source it used, and moves carry that note along
 * with the rows.
 */
#include "picture/pixel_block.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace siatkomir::picture {

PixelBlock::PixelBlock(int width, int height) {
    if (width <= 0 || height <= 0) throw std::bad_alloc();
    // Widened before multiplying: 30000 x 20000 pixels take 2,400,000,000 bytes, more than an int
    // holds.
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const std::size_t size = stride * static_cast<std::size_t>(height);

    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    bool mapped = true;
    if (data != MAP_FAILED) {
        // Huge pages cut the page-table walk on a 300-megapixel scan.
        AskHugePages(reinterpret_cast<std::uintptr_t>(data), size);
    } else {
        // calloc, not malloc, keeps the promise of zero contents that an anonymous mapping meets
        // by itself.
        data = std::calloc(size, 1);
        mapped = false;
    }
    if (data == nullptr) throw std::bad_alloc();
    rows_ = RowBuffer{static_cast<std::uint8_t*>(data), static_cast<std::ptrdiff_t>(stride), width, height};
    size_ = size;
    mapped_ = mapped;
}

PixelBlock::~PixelBlock() {
    Release();
}

// The source is left with null pixels, so its destructor frees nothing.
PixelBlock::PixelBlock(PixelBlock&& other) noexcept
    : rows_(std::exchange(other.rows_, RowBuffer{})),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

PixelBlock& PixelBlock::operator=(PixelBlock&& other) noexcept {
    if (this != &other) {
        // Frees the block's own memory first, or overwriting rows_ would leak it.
        Release();
        rows_ = std::exchange(other.rows_, RowBuffer{});
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

void PixelBlock::Release() noexcept {
    // Null pixels mark a block that owns nothing, whatever size_ and mapped_ still say.
    if (rows_.pixels == nullptr) return;
    if (mapped_)
        munmap(rows_.pixels, size_);
    else
        std::free(rows_.pixels);
    rows_ = RowBuffer{};
}

bool PlacePages(std::uintptr_t at, std::uintptr_t bytes) {
    // Populating keeps what the pages already hold.
    return ::madvise(reinterpret_cast<void*>(at), bytes, MADV_POPULATE_WRITE) == 0;
}

void AskHugePages(std::uintptr_t at, std::uintptr_t bytes) {
    ::madvise(reinterpret_cast<void*>(at), bytes, MADV_HUGEPAGE);
}

}  // namespace siatkomir::picture
