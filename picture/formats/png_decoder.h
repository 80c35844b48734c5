// PNG through libspng: every colour type and bit depth of the standard (1 to
// 16 bits, grey, palette, RGB, with or without alpha or a transparent colour),
// interlaced or not, decoded into the caller's rows with transparency laid
// over white. A plain file fills from the top row by row as its data arrives;
// an interlaced one is reported once all seven passes are in.
//
// Refused with "PNG image is not valid": a file libspng cannot start reading,
// a picture of more pixels than the cap, and a file too small to hold the
// picture it declares at Deflate's best ratio. Damage met later keeps the rows
// read. Gamma and colour-profile chunks are not applied, as for the other
// formats.
#pragma once

#include <cstdint>
#include <memory>

#include "picture/formats/byte_source.h"
#include "picture/formats/decode_control.h"
#include "picture/picture_caps.h"

namespace siatkomir::picture {

class PngDecoder {
public:
    struct Options {
        std::int64_t MaxPixels = kMaxTiffPngPixels;
    };

    // Reads the header and judges it; throws AppError("PNG image is not
    // valid"). Takes no pixel memory.
    explicit PngDecoder(std::shared_ptr<const ByteSource> source, Options options);
    explicit PngDecoder(std::shared_ptr<const ByteSource> source) : PngDecoder(std::move(source), Options{}) {}
    ~PngDecoder();
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    PictureInfo Info() const;
    bool Interlaced() const;

    // Decodes into `out` (the size of Info()). The cells record (FinalCells) is reset to one
    // cell of the whole picture whose rows become ready from the top. A PNG is
    // one stream, so it is decoded by one thread whatever control.Threads
    // says; control.First changes nothing. Can be called once.
    DecodeOutcome Decode(const RowBuffer& out, const DecodeControl& control);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether the bytes start as a PNG file does.
bool LooksLikePng(const std::uint8_t* bytes, std::size_t size);

}  // namespace siatkomir::picture
