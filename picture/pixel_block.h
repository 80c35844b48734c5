// Pixel memory for big pictures: one anonymous mapping per picture, in huge
// pages where the kernel offers them, owned by one PixelBlock. The decoders
// write into it and the windows draw from it, so the decoded copy is the only
// copy. Knows nothing of what the pixels show or of any image library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture/row_buffer.h"

namespace siatkomir::picture {

class PixelBlock {
public:
    // width x height 32-bit pixels, rows packed (stride width * 4), contents
    // zero. Throws std::bad_alloc when the memory cannot be had.
    PixelBlock(int width, int height);
    ~PixelBlock();
    PixelBlock(PixelBlock&& other) noexcept;
    PixelBlock& operator=(PixelBlock&& other) noexcept;
    PixelBlock(const PixelBlock&) = delete;
    PixelBlock& operator=(const PixelBlock&) = delete;

    RowBuffer Rows() const { return rows_; }

private:
    void Release() noexcept;

    RowBuffer rows_;
    std::size_t size_ = 0;
    bool mapped_ = false;
};

// Placing memory, for the decoders that have the kernel do it ahead of their
// writes: a first write to a page not in place yet waits for the kernel, and
// fresh memory costs about as much as decoding into it. Addresses in pages,
// the kernel's unit.
inline constexpr std::uintptr_t kPage = 4096;
constexpr std::uintptr_t PageUp(std::uintptr_t address) {
    return (address + kPage - 1) & ~(kPage - 1);
}
constexpr std::uintptr_t PageDown(std::uintptr_t address) {
    return address & ~(kPage - 1);
}

// Has the kernel put the pages [at, at + bytes) in place for writing now
// (`at` on a page boundary). False where it refuses: an older kernel does not
// know the advice, which costs nothing but the speed.
bool PlacePages(std::uintptr_t at, std::uintptr_t bytes);
// Asks for huge pages over [at, at + bytes): fewer faults and a shorter
// page-table walk. The kernel may refuse, which only costs speed.
void AskHugePages(std::uintptr_t at, std::uintptr_t bytes);

}  // namespace siatkomir::picture
