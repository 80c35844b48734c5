// The walk: the lower band's quicker way to its rows near the bottom of a
// baseline JPEG. libjpeg can only reach a
// row by Huffman-decoding every block above it, which costs about two thirds
// of a whole decode. Here the blocks above are only walked over (every code
// read, no coefficient kept, several codes a table look-up), and what is left
// of the scan is written out as a JPEG of its own: the same header with a
// smaller height, one made-up iMCU row on top whose DC differences bring each
// component's prediction to where the walk left it, then the original data
// from the row on, bit for bit up to its last code. libjpeg decodes that file
// to the same pixels as the original below its first few rows, and finds it
// damaged where it finds the original damaged: nowhere.
//
// Only a file it is sure of is taken: one Huffman-coded baseline scan of all
// components, 8-bit, no restart markers, data that walks cleanly to its last
// block and is followed by nothing but its last byte's padding and an
// end-of-image marker. Anything else gives an empty result, and the caller
// goes the long way.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct jpeg_decompress_struct;

namespace siatkomir::picture {

struct HuffmanCodes {
    bool Present = false;
    std::uint8_t Counts[17] = {};  // codes of each length 1..16; [0] unused
    std::uint8_t Symbols[256] = {};
};

// What the header says of the scan, as libjpeg read it.
struct JpegScanLayout {
    int Width = 0;
    int Height = 0;
    int Components = 0;      // in the scan, in its order (all of the file's)
    int Horizontal[4] = {};  // sampling factors
    int Vertical[4] = {};
    int DcTable[4] = {};
    int AcTable[4] = {};
    HuffmanCodes Dc[4];
    HuffmanCodes Ac[4];
    std::uint64_t DataOffset = 0;  // the scan's first byte of data
};

// The layout libjpeg read from a header (jpeg_read_header done), whose scan
// data begins at `dataOffset`; none when the scan is not one this can walk.
std::optional<JpegScanLayout> JpegScanLayoutOf(const jpeg_decompress_struct& info, std::uint64_t dataOffset);

// Reads up to `size` bytes at `offset` into `buffer`; gives how many, or -1.
using ReadAt = std::function<std::int64_t(void* buffer, std::size_t size, std::uint64_t offset)>;

// Rows of output in one iMCU row of the layout.
int ImcuRows(const JpegScanLayout& layout);

// The walk to iMCU row `imcuRow`: gives the file that decodes, below its first
// iMCU row (which is made up), to the original's rows from iMCU row `imcuRow` on; empty when the file is not one
// this can do, its data is damaged or cut short, or `cancel` was set. The
// original's size (`fileSize`) only sizes the result's memory at once.
std::vector<std::uint8_t> WalkToImcuRow(const JpegScanLayout& layout, const ReadAt& read, std::uint64_t fileSize,
                                        int imcuRow, const std::atomic<bool>* cancel = nullptr);

}  // namespace siatkomir::picture
