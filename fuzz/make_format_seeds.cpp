// Writes the seed corpora of the TIFF and PNG fuzz targets: small files made
// with libtiff and libspng that between them use every layout the decoders
// read (strips and tiles, each codec, BigTIFF, every sample size and colour
// type, alpha, interlacing).
//
//   siatkomir-format-seeds FOLDER    writes FOLDER/tiff/<name> and FOLDER/png/<name>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "format_files.h"

namespace {

namespace fs = std::filesystem;
using namespace siatkomir::testing;

// Mixes position and sample number into a byte that is the same on every run. The x * y term
// changes the step between neighbours from row to row, so rows are not mere shifted copies. Pixel
// (2, 3), sample 1: 74 + 33 + 91 + 6 = 204.
unsigned Pattern(int x, int y, int s) {
    return static_cast<unsigned>(x * 37 + y * 11 + s * 91 + x * y) & 0xff;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: siatkomir-format-seeds FOLDER\n");
        return 2;
    }
    const fs::path root = argv[1];
    bool ok = true;
    // The stream's state is and-ed into ok, so one failed file makes the exit status 1 while the
    // files after it are still written.
    const auto put = [&](const char* target, const std::string& name, const std::string& bytes) {
        fs::create_directories(root / target);
        std::ofstream out(root / target / name, std::ios::binary | std::ios::trunc);
        out << bytes;
        ok = static_cast<bool>(out) && ok;
    };
    // 21 by 13 divides evenly by none of the tile sizes and, 13 itself aside, none of the strip
    // heights below, so the last strip or tile is only partly filled.
    const RawPicture rgb = MakeRaw(21, 13, 3, 8, Pattern);
    const RawPicture grey = MakeRaw(21, 13, 1, 8, Pattern);
    const RawPicture bilevel = MakeRaw(21, 13, 1, 1, [](int x, int y, int) { return (x + y) % 3 == 0 ? 1u : 0u; });
    // Multiplying by 257 repeats the byte in both halves of the 16-bit sample: 204 becomes 52428
    // (0xCCCC), and 255 becomes the full 65535.
    const RawPicture rgba16 = MakeRaw(21, 13, 4, 16, [](int x, int y, int s) { return Pattern(x, y, s) * 257; });
    // A TIFF colour map holds 16 reds, then 16 greens, then 16 blues, in 16-bit values. 15 * 4369
    // is 65535, so the ramps span the range; entry 3 is 13107, 52428, 21845.
    std::vector<std::uint16_t> colormap(3 * 16);
    for (int i = 0; i < 16; ++i) {
        colormap[i] = static_cast<std::uint16_t>(i * 4369);
        colormap[16 + i] = static_cast<std::uint16_t>(65535 - i * 4369);
        colormap[32 + i] = static_cast<std::uint16_t>((i * 7 % 16) * 4369);
    }
    // The mask keeps each index within the 16 palette entries and the 4 bits of a sample.
    const RawPicture palette4 = MakeRaw(21, 13, 1, 4, [](int x, int y, int) { return Pattern(x, y, 0) & 15; });

    put("tiff", "rgb-lzw-strips.tif",
        EncodeTiff(rgb, {.Compression = COMPRESSION_LZW, .Predictor = 2, .RowsPerStrip = 4}));
    // TIFF tile sides must be multiples of 16. Two tiles cover the width and one the height, with
    // padding on the right and below.
    put("tiff", "rgb-deflate-tiles.tif",
        EncodeTiff(rgb, {.Compression = COMPRESSION_ADOBE_DEFLATE, .TileWidth = 16, .TileHeight = 16}));
    put("tiff", "rgb-packbits-header-first.tif",
        EncodeTiff(rgb, {.Compression = COMPRESSION_PACKBITS, .RowsPerStrip = 5, .HeaderFirst = true}));
    put("tiff", "rgb-jpeg-ycbcr-tiles.tif",
        EncodeTiff(rgb, {.Compression = COMPRESSION_JPEG, .TileWidth = 16, .TileHeight = 16}));
    // JPEG strips need a row count that is a multiple of 8, except for the last, which here has 5
    // rows.
    put("tiff", "grey-jpeg-strips.tif",
        EncodeTiff(grey, {.Compression = COMPRESSION_JPEG, .Photometric = PHOTOMETRIC_MINISBLACK, .RowsPerStrip = 8}));
    put("tiff", "bilevel-min-is-white.tif",
        EncodeTiff(bilevel, {.Photometric = PHOTOMETRIC_MINISWHITE, .RowsPerStrip = 6}));
    put("tiff", "palette-4-bit.tif",
        EncodeTiff(palette4, {.Compression = COMPRESSION_LZW,
                              .Photometric = PHOTOMETRIC_PALETTE,
                              .RowsPerStrip = 6,
                              .Colormap = colormap}));
    // RGB accounts for three samples, so the fourth has to be declared; unassociated alpha means
    // the colours are not premultiplied.
    put("tiff", "rgba-16-bit.tif", EncodeTiff(rgba16, {.RowsPerStrip = 7, .ExtraSamples = {EXTRASAMPLE_UNASSALPHA}}));
    put("tiff", "bigtiff-lzw-tiles.tif",
        EncodeTiff(rgb, {.Compression = COMPRESSION_LZW, .TileWidth = 16, .TileHeight = 16, .BigTiff = true}));
    put("tiff", "two-pages.tif",
        EncodeTiffPages({grey, rgb}, {.Photometric = PHOTOMETRIC_MINISBLACK, .RowsPerStrip = 13}));

    // Unlike the TIFF map, a PNG palette is 8-bit and keeps each entry's three values together:
    // entry 3 is 51, 204, 40.
    std::vector<std::uint8_t> plte;
    for (int i = 0; i < 16; ++i)
        plte.insert(plte.end(), {static_cast<std::uint8_t>(i * 17), static_cast<std::uint8_t>(255 - i * 17), 40});
    put("png", "rgb.png", EncodePng(rgb));
    put("png", "rgb-interlaced.png", EncodePng(rgb, {.Interlaced = true}));
    put("png", "grey-1-bit.png", EncodePng(bilevel, {.ColourType = SPNG_COLOR_TYPE_GRAYSCALE}));
    // Grey 40 does occur in the pattern, so something really turns transparent: at (8, 0), 8 * 37
    // = 296, and 296 & 0xff = 40.
    put("png", "grey-transparent.png",
        EncodePng(grey, {.ColourType = SPNG_COLOR_TYPE_GRAYSCALE, .TransparentColour = {40}}));
    // Only the first two entries get an alpha, clear and half clear; PNG treats palette entries
    // beyond the alpha list as opaque.
    put("png", "palette-4-bit.png",
        EncodePng(palette4, {.ColourType = SPNG_COLOR_TYPE_INDEXED, .Palette = plte, .PaletteAlpha = {0, 128}}));
    put("png", "rgba-16-bit.png", EncodePng(rgba16, {.ColourType = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA}));
    put("png", "rgba-16-bit-interlaced.png",
        EncodePng(rgba16, {.ColourType = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, .Interlaced = true}));
    return ok ? 0 : 1;
}
