// Pixel memory for big pictures: one anonymous mapping per picture, in huge
// pages where the kernel offers them, owned by one PixelBlock. The decoders
// write into it and the windows draw from it, so the decoded copy is the only
// copy. Knows nothing of what the pixels show or of any image library.
#pragma once

#include <cstddef>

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

}  // namespace siatkomir::picture
