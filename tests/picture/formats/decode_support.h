// Decoding bytes in memory into a picture the test owns, and reading its pixels.
#pragma once

#include <atomic>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "format_files.h"
#include "picture/formats/byte_source.h"
#include "picture/formats/png_decoder.h"
#include "picture/formats/decode_control.h"
#include "picture/formats/tiff_decoder.h"

namespace siatkomir::testing {

struct Decoded {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Pixels;
    picture::DecodeOutcome Outcome;
    std::vector<picture::RowRange> ReadyRows;
    bool AllReady = false;

    std::uint32_t At(int x, int y) const { return Pixels[static_cast<std::size_t>(y) * Width + x]; }
};

template <typename Decoder>
Decoded DecodeBytes(const std::string& bytes, int threads = 1, std::vector<picture::PixelRect> first = {}) {
    Decoder decoder(picture::ByteSource::FromMemory(bytes.data(), bytes.size()));
    Decoded result;
    result.Width = decoder.Info().Width;
    result.Height = decoder.Info().Height;
    // A value no decoder writes (its top byte is not 0xff), to see rows left out.
    result.Pixels.assign(static_cast<std::size_t>(result.Width) * result.Height, 0x12345678u);
    picture::RowBuffer out{reinterpret_cast<std::uint8_t*>(result.Pixels.data()),
                           static_cast<std::ptrdiff_t>(result.Width) * 4, result.Width, result.Height};
    picture::FinalCells ready;
    result.Outcome = decoder.Decode(out, {.Threads = threads, .Ready = &ready, .First = std::move(first)});
    result.ReadyRows = ready.ReadyRows();
    result.AllReady = ready.AllReady();
    return result;
}

inline Decoded DecodeTiff(const std::string& bytes, int threads = 1, std::vector<picture::PixelRect> first = {}) {
    return DecodeBytes<picture::TiffDecoder>(bytes, threads, std::move(first));
}

inline Decoded DecodePng(const std::string& bytes) {
    return DecodeBytes<picture::PngDecoder>(bytes);
}

inline std::uint32_t Rgb(unsigned r, unsigned g, unsigned b) {
    return 0xff000000u | r << 16 | g << 8 | b;
}

// Pixels with transparency laid over white, worked out by hand: c + (255 - c)
// * (255 - a) / 255, rounded to nearest. The variants' expected pictures use
// the decoders' own formula; these pin it to numbers.
struct AlphaPixel {
    unsigned R, G, B, A;
    std::uint32_t OverWhite;
};
inline constexpr AlphaPixel kAlphaPixels[] = {
    {200, 100, 0, 128, 0xffe3b17f},  // 227.4, 177.2, 127.0
    {0, 255, 51, 51, 0xffccffd6},    // 204.0, 255.0, 214.2
    {0, 0, 0, 1, 0xfffefefe},        // 254.0 each
    {1, 2, 5, 200, 0xff38393b},      // 55.8, 56.6, 58.9: rounded up
    {10, 20, 30, 255, 0xff0a141e},   // opaque: as it is
    {10, 20, 30, 0, 0xffffffff},     // transparent: the paper
};

// The same pixels as one row of RGBA samples.
inline RawPicture AlphaPixelsRow() {
    constexpr int kCount = static_cast<int>(std::size(kAlphaPixels));
    return MakeRaw(kCount, 1, 4, 8, [](int x, int, int s) {
        const AlphaPixel& p = kAlphaPixels[x];
        return s == 0 ? p.R : s == 1 ? p.G : s == 2 ? p.B : p.A;
    });
}

// The channel farthest from its expected value.
inline int Distance(std::uint32_t a, std::uint32_t b) {
    int most = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
        most = std::max(most, d < 0 ? -d : d);
    }
    return most;
}

}  // namespace siatkomir::testing
