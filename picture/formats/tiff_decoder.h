// TIFF through libtiff: the first image of the file, decoded into the caller's
// rows on worker threads, each with a libtiff handle of its own (handles are
// not shared between threads).
//
// Read: strips and tiles; uncompressed, LZW, Deflate, PackBits and JPEG;
// bilevel and grey of 1, 2, 4, 8 or 16 bits (either photometric), palettes of
// up to 8 bits, RGB of 8 or 16 bits, extra alpha laid over white; classic TIFF
// and BigTIFF. Refused with "TIFF image is not valid": anything else (other
// codecs, separate planes, CMYK, floating-point samples), a header libtiff
// cannot read, a picture of more pixels than the cap, and a file too small to
// hold the picture it declares even at its codec's best compression. Nothing
// libtiff says reaches the terminal. Orientation tags are not applied.
#pragma once

#include <cstdint>
#include <memory>

#include "picture/formats/byte_source.h"
#include "picture/formats/decode_control.h"
#include "picture/picture_caps.h"

namespace siatkomir::picture {

class TiffDecoder {
public:
    struct Options {
        std::int64_t MaxPixels = kMaxTiffPngPixels;
        // Strips bigger than this decoded are read row by row, not whole.
        std::int64_t MaxStripBuffer = 16 << 20;
    };

    // Reads the first image's directory and judges it; throws
    // AppError("TIFF image is not valid"). Takes no pixel memory.
    explicit TiffDecoder(std::shared_ptr<const ByteSource> source, Options options);
    explicit TiffDecoder(std::shared_ptr<const ByteSource> source) : TiffDecoder(std::move(source), Options{}) {}
    ~TiffDecoder();
    TiffDecoder(const TiffDecoder&) = delete;
    TiffDecoder& operator=(const TiffDecoder&) = delete;

    PictureInfo Info() const;
    bool Tiled() const;
    // The strip or tile grid, which is also the grid of the cells record (FinalCells).
    int CellWidth() const;
    int CellHeight() const;

    // Decodes into `out` (the size of Info()) on control.Threads threads, the
    // calling one among them: first the strips or tiles that control.First
    // touch, in that order, then the rest top to bottom. The cells record (FinalCells) is
    // reset to the strip or tile grid and each strip or tile is reported once
    // final. Damage leaves the parts that were read, reported ready, and
    // "TIFF image is not valid" in the outcome.
    DecodeOutcome Decode(const RowBuffer& out, const DecodeControl& control);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether the bytes start as a TIFF or BigTIFF file does (either byte order).
bool LooksLikeTiff(const std::uint8_t* bytes, std::size_t size);

}  // namespace siatkomir::picture
