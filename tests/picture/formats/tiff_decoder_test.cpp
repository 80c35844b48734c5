// Every TIFF layout the decoder reads, written by libtiff and compared pixel by
// pixel with what its samples mean; the order and progress of a decode; what a
// damaged file keeps.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "decode_support.h"
#include "format_files.h"
#include "picture/formats/pixel_convert.h"

namespace siatkomir {
namespace {

using namespace siatkomir::testing;
using picture::PixelRect;

// Varied values, different in every sample, row and column.
unsigned Pattern(int x, int y, int s) {
    // The sum wraps at 256, so values cover the byte range: Pattern(2, 1, 1) is 74 + 11 + 91 + 2 =
    // 178.
    return static_cast<unsigned>(x * 37 + y * 11 + s * 91 + x * y) & 0xff;
}

// The high byte carries the pattern, the low byte something else entirely.
unsigned Pattern16(int x, int y, int s) {
    // Pattern16(1, 0, 0) is 37 * 256 + 5 = 9477: reduced to its high byte it gives 37, while a
    // mix-up of the bytes would give 5.
    return Pattern(x, y, s) << 8 | static_cast<unsigned>((x * 5 + s) & 0xff);
}

using picture::OverWhite;
using picture::PremultipliedOverWhite;

struct Variant {
    std::string Name;
    RawPicture Raw;
    TiffOptions Options;
    std::function<std::uint32_t(int x, int y)> Expected;
    // Largest `Distance` from the expected colour that still passes. Zero asks for the exact
    // colour; the JPEG layouts, which lose detail, raise it.
    int Tolerance = 0;
};

constexpr int kW = 37;  // not a multiple of the tile width: the last tiles stick out
// Not a multiple of the strip heights 4, 5, 6, 8 and 16 used below, so the last strip is short:
// with 5 rows each there are six strips, and the last has 4 rows. Tiles of 16 need two rows of
// tiles, 32 lines for 29.
constexpr int kH = 29;

RawPicture Rgb8() {
    return MakeRaw(kW, kH, 3, 8, Pattern);
}
std::uint32_t ExpectedRgb(int x, int y) {
    return Rgb(Pattern(x, y, 0), Pattern(x, y, 1), Pattern(x, y, 2));
}

// TIFF keeps the map as three runs, all reds, then all greens, then all blues, each `n` long. Its
// values are 16-bit, and 257 spreads a byte over that range: 255 * 257 = 65535. With
// `eightBitValues` the plain bytes are stored instead. Entry 1 of a 4-bit map is 17, 238, 7, so
// its red is stored as 4369 or as 17.
std::vector<std::uint16_t> Colormap(int bits, bool eightBitValues) {
    const int n = 1 << bits;
    std::vector<std::uint16_t> map(3 * n);
    const unsigned scale = eightBitValues ? 1 : 257;
    for (int i = 0; i < n; ++i) {
        map[i] = static_cast<std::uint16_t>((i * 255 / (n - 1)) * scale);
        map[n + i] = static_cast<std::uint16_t>((255 - i * 255 / (n - 1)) * scale);
        map[2 * n + i] = static_cast<std::uint16_t>(((i * 7) & 255) * scale);
    }
    return map;
}

// The 8-bit colour of entry `i`, the same for both scales of `Colormap`. The formulas must stay in
// step with the ones there.
std::uint32_t PaletteColour(unsigned i, int bits) {
    const unsigned n = 1u << bits;
    return Rgb(i * 255 / (n - 1), 255 - i * 255 / (n - 1), (i * 7) & 255);
}

// One pixel in three, moved one column to the right on each row, so a wrong bit order or a lost
// row shows.
bool Bilevel(int x, int y) {
    return (x + 2 * y) % 3 == 0;
}

// Smooth, so JPEG keeps it close.
unsigned Smooth(int x, int y, int s) {
    // Red rises by 4 a column, green by 1 a row, blue stays. The values fit a byte at the sizes
    // used here: red reaches 20 + 4 * 36 = 164 at width 37, green 219 at 200 rows. A picture wider
    // than 59 columns would push red past 255.
    return s == 0 ? 20 + 4 * x : s == 1 ? 20 + y : 128;
}

std::vector<Variant> Variants() {
    const TiffOptions strips{.RowsPerStrip = 5};
    // Takes the options by value, so `change` alters a copy and the shared `strips` and `tiles`
    // stay as they are for the next variant.
    const auto with = [](TiffOptions o, auto change) {
        change(o);
        return o;
    };
    std::vector<Variant> v;
    v.push_back({"RGB uncompressed strips", Rgb8(), strips, ExpectedRgb});
    v.push_back(
        {"RGB LZW strips", Rgb8(), with(strips, [](auto& o) { o.Compression = COMPRESSION_LZW; }), ExpectedRgb});
    // Predictor 2 stores each sample as the difference from the same sample of the pixel to its
    // left. Undoing it is a separate step after decompression; left out, only the first pixel of
    // each row would be right.
    v.push_back({"RGB LZW strips with horizontal predictor", Rgb8(),
                 with(strips,
                      [](auto& o) {
                          o.Compression = COMPRESSION_LZW;
                          o.Predictor = 2;
                      }),
                 ExpectedRgb});
    v.push_back({"RGB Deflate strips", Rgb8(), with(strips, [](auto& o) { o.Compression = COMPRESSION_ADOBE_DEFLATE; }),
                 ExpectedRgb});
    v.push_back({"RGB PackBits strips", Rgb8(), with(strips, [](auto& o) { o.Compression = COMPRESSION_PACKBITS; }),
                 ExpectedRgb});
    // The strip is as tall as the picture, so there is no boundary between strips to rely on.
    v.push_back({"RGB one strip", Rgb8(), {.RowsPerStrip = kH}, ExpectedRgb});
    const TiffOptions tiles{.TileWidth = 16, .TileHeight = 16};
    v.push_back({"RGB LZW tiles", Rgb8(), with(tiles, [](auto& o) { o.Compression = COMPRESSION_LZW; }), ExpectedRgb});
    // Here the differences start afresh at the left edge of each tile, not of the picture.
    v.push_back({"RGB Deflate tiles with predictor", Rgb8(),
                 with(tiles,
                      [](auto& o) {
                          o.Compression = COMPRESSION_ADOBE_DEFLATE;
                          o.Predictor = 2;
                      }),
                 ExpectedRgb});
    v.push_back({"RGB uncompressed tiles", Rgb8(), tiles, ExpectedRgb});
    v.push_back({"BigTIFF LZW tiles", Rgb8(),
                 with(tiles,
                      [](auto& o) {
                          o.Compression = COMPRESSION_LZW;
                          o.BigTiff = true;
                      }),
                 ExpectedRgb});
    v.push_back({"BigTIFF Deflate strips", Rgb8(),
                 with(strips,
                      [](auto& o) {
                          o.Compression = COMPRESSION_ADOBE_DEFLATE;
                          o.BigTiff = true;
                      }),
                 ExpectedRgb});
    v.push_back({"header before the pixel data", Rgb8(),
                 with(strips,
                      [](auto& o) {
                          o.Compression = COMPRESSION_LZW;
                          o.HeaderFirst = true;
                      }),
                 ExpectedRgb});
    // `ExpectedRgb` knows the high bytes only, so the low bytes have to be dropped without
    // rounding up.
    v.push_back({"RGB 16-bit reduced to the high byte", MakeRaw(kW, kH, 3, 16, Pattern16),
                 with(strips, [](auto& o) { o.Compression = COMPRESSION_ADOBE_DEFLATE; }), ExpectedRgb});
    // The fourth sample varies like an alpha would but is declared as unspecified, so it has to be
    // skipped; blending with it would change the colours.
    v.push_back({"RGB with an unspecified extra sample", MakeRaw(kW, kH, 4, 8, Pattern),
                 with(strips, [](auto& o) { o.ExtraSamples = {EXTRASAMPLE_UNSPECIFIED}; }), ExpectedRgb});
    v.push_back({"RGBA over white", MakeRaw(kW, kH, 4, 8, Pattern),
                 with(strips,
                      [](auto& o) {
                          o.Compression = COMPRESSION_LZW;
                          o.ExtraSamples = {EXTRASAMPLE_UNASSALPHA};
                      }),
                 [](int x, int y) {
                     const unsigned a = Pattern(x, y, 3);
                     return Rgb(OverWhite(Pattern(x, y, 0), a), OverWhite(Pattern(x, y, 1), a),
                                OverWhite(Pattern(x, y, 2), a));
                 }});
    // The colours are stored already multiplied by alpha, rounded down: 200 at alpha 128 is stored
    // as 100. `Expected` repeats the same division before laying the result over white, so that
    // loss is counted on both sides.
    v.push_back({"RGBA premultiplied over white",
                 MakeRaw(kW, kH, 4, 8,
                         [](int x, int y, int s) {
                             return s == 3 ? Pattern(x, y, 3) : Pattern(x, y, s) * Pattern(x, y, 3) / 255;
                         }),
                 with(tiles, [](auto& o) { o.ExtraSamples = {EXTRASAMPLE_ASSOCALPHA}; }), [](int x, int y) {
                     const unsigned a = Pattern(x, y, 3);
                     const auto c = [&](int s) { return PremultipliedOverWhite(Pattern(x, y, s) * a / 255, a); };
                     return Rgb(c(0), c(1), c(2));
                 }});
    // The alpha is 16-bit as well, and the blend is expected to use its high byte, as for the
    // colours.
    v.push_back({"RGBA 16-bit over white", MakeRaw(kW, kH, 4, 16, Pattern16),
                 with(strips, [](auto& o) { o.ExtraSamples = {EXTRASAMPLE_UNASSALPHA}; }), [](int x, int y) {
                     const unsigned a = Pattern(x, y, 3);
                     return Rgb(OverWhite(Pattern(x, y, 0), a), OverWhite(Pattern(x, y, 1), a),
                                OverWhite(Pattern(x, y, 2), a));
                 }});
    const auto grey = [](int x, int y) {
        const unsigned v = Pattern(x, y, 0);
        return Rgb(v, v, v);
    };
    v.push_back({"grey 8-bit LZW",
                 MakeRaw(kW, kH, 1, 8, Pattern),
                 {.Compression = COMPRESSION_LZW, .Photometric = PHOTOMETRIC_MINISBLACK, .RowsPerStrip = 4},
                 grey});
    // Zero means white here, so the level is turned round: a stored 40 shows as 215.
    v.push_back({"grey 8-bit white is zero",
                 MakeRaw(kW, kH, 1, 8, Pattern),
                 {.Photometric = PHOTOMETRIC_MINISWHITE, .RowsPerStrip = 4},
                 [](int x, int y) {
                     const unsigned v = 255 - Pattern(x, y, 0);
                     return Rgb(v, v, v);
                 }});
    v.push_back({"grey 16-bit",
                 MakeRaw(kW, kH, 1, 16, Pattern16),
                 {.Compression = COMPRESSION_ADOBE_DEFLATE, .Photometric = PHOTOMETRIC_MINISBLACK, .RowsPerStrip = 4},
                 grey});
    v.push_back({"grey 4-bit",
                 MakeRaw(kW, kH, 1, 4, [](int x, int y, int) { return Pattern(x, y, 0) & 15; }),
                 {.Photometric = PHOTOMETRIC_MINISBLACK, .RowsPerStrip = 4},
                 [](int x, int y) {
                     // 15 * 17 = 255, so the 16 levels span black to white exactly.
                     const unsigned v = (Pattern(x, y, 0) & 15) * 17;
                     return Rgb(v, v, v);
                 }});
    v.push_back(
        {"grey 2-bit tiles",
         MakeRaw(kW, kH, 1, 2, [](int x, int y, int) { return Pattern(x, y, 0) & 3; }),
         {.Compression = COMPRESSION_LZW, .Photometric = PHOTOMETRIC_MINISBLACK, .TileWidth = 16, .TileHeight = 16},
         [](int x, int y) {
             // Likewise 3 * 85 = 255 for four levels.
             const unsigned v = (Pattern(x, y, 0) & 3) * 85;
             return Rgb(v, v, v);
         }});
    v.push_back({"grey with alpha over white",
                 MakeRaw(kW, kH, 2, 8, Pattern),
                 {.Photometric = PHOTOMETRIC_MINISBLACK, .RowsPerStrip = 4, .ExtraSamples = {EXTRASAMPLE_UNASSALPHA}},
                 [](int x, int y) {
                     const unsigned v = OverWhite(Pattern(x, y, 0), Pattern(x, y, 1));
                     return Rgb(v, v, v);
                 }});
    // One set of bits serves all the bilevel variants. What a set bit means comes from the
    // photometric tag alone, which is why the expected colours below swap between the variants.
    const auto bilevel = [](int x, int y, int) { return Bilevel(x, y) ? 1u : 0u; };
    v.push_back({"bilevel, 1 is black (min-is-white), PackBits",
                 MakeRaw(kW, kH, 1, 1, bilevel),
                 {.Compression = COMPRESSION_PACKBITS, .Photometric = PHOTOMETRIC_MINISWHITE, .RowsPerStrip = 8},
                 [](int x, int y) { return Bilevel(x, y) ? Rgb(0, 0, 0) : Rgb(255, 255, 255); }});
    v.push_back({"bilevel, 1 is white (min-is-black)",
                 MakeRaw(kW, kH, 1, 1, bilevel),
                 {.Photometric = PHOTOMETRIC_MINISBLACK, .RowsPerStrip = 8},
                 [](int x, int y) { return Bilevel(x, y) ? Rgb(255, 255, 255) : Rgb(0, 0, 0); }});
    v.push_back(
        {"bilevel LZW tiles",
         MakeRaw(kW, kH, 1, 1, bilevel),
         {.Compression = COMPRESSION_LZW, .Photometric = PHOTOMETRIC_MINISWHITE, .TileWidth = 16, .TileHeight = 16},
         [](int x, int y) { return Bilevel(x, y) ? Rgb(0, 0, 0) : Rgb(255, 255, 255); }});
    v.push_back({"palette 8-bit LZW",
                 MakeRaw(kW, kH, 1, 8, Pattern),
                 {.Compression = COMPRESSION_LZW,
                  .Photometric = PHOTOMETRIC_PALETTE,
                  .RowsPerStrip = 6,
                  .Colormap = Colormap(8, false)},
                 [](int x, int y) { return PaletteColour(Pattern(x, y, 0), 8); }});
    v.push_back({"palette 4-bit",
                 MakeRaw(kW, kH, 1, 4, [](int x, int y, int) { return Pattern(x, y, 0) & 15; }),
                 {.Photometric = PHOTOMETRIC_PALETTE, .RowsPerStrip = 6, .Colormap = Colormap(4, false)},
                 [](int x, int y) { return PaletteColour(Pattern(x, y, 0) & 15, 4); }});
    // The map holds values up to 255 where 65535 is the usual top. Taking the high byte of such
    // entries would turn the palette black, so the decoder has to tell the two scales apart; the
    // colours expected are those of the full-scale map.
    v.push_back({"palette with 8-bit colour map values",
                 MakeRaw(kW, kH, 1, 8, Pattern),
                 {.Photometric = PHOTOMETRIC_PALETTE, .RowsPerStrip = 6, .Colormap = Colormap(8, true)},
                 [](int x, int y) { return PaletteColour(Pattern(x, y, 0), 8); }});
    const auto smooth = [](int x, int y) { return Rgb(Smooth(x, y, 0), Smooth(x, y, 1), Smooth(x, y, 2)); };
    v.push_back({"JPEG YCbCr strips",
                 MakeRaw(kW, kH, 3, 8, Smooth),
                 {.Compression = COMPRESSION_JPEG, .RowsPerStrip = 16},
                 smooth,
                 12});
    v.push_back({"JPEG YCbCr tiles",
                 MakeRaw(kW, kH, 3, 8, Smooth),
                 {.Compression = COMPRESSION_JPEG, .TileWidth = 16, .TileHeight = 16},
                 smooth,
                 12});
    // The samples are compressed as RGB, without the change to YCbCr, so a colour conversion
    // applied regardless would show far beyond the tolerance.
    v.push_back({"JPEG RGB strips",
                 MakeRaw(kW, kH, 3, 8, Smooth),
                 {.Compression = COMPRESSION_JPEG, .RowsPerStrip = 8, .JpegYcbcr = false},
                 smooth,
                 12});
    // With one sample per pixel, `MakeRaw` asks `Smooth` for sample 0 only, the horizontal ramp.
    v.push_back({"JPEG grey",
                 MakeRaw(kW, kH, 1, 8, Smooth),
                 {.Compression = COMPRESSION_JPEG, .Photometric = PHOTOMETRIC_MINISBLACK, .RowsPerStrip = 8},
                 [](int x, int y) {
                     const unsigned v = Smooth(x, y, 0);
                     return Rgb(v, v, v);
                 },
                 12});
    return v;
}

// Fits pictures of kW by kH only. A wrong size leaves this helper, not the calling test, which
// goes on after the failure.
void ExpectPixels(const Decoded& decoded, const Variant& variant) {
    ASSERT_EQ(decoded.Width, kW);
    ASSERT_EQ(decoded.Height, kH);
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const std::uint32_t want = variant.Expected(x, y);
            const std::uint32_t got = decoded.At(x, y);
            // The top byte has to be 0xff, fully opaque, whatever the tolerance. Mismatches are
            // counted in full, but three are printed.
            if (got >> 24 != 0xff || Distance(got, want) > variant.Tolerance) {
                if (++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " wanted " << want;
            }
        }
    EXPECT_EQ(wrong, 0);
}

TEST(TiffDecoder, EveryLayoutDecodesToItsPixels) {
    for (const Variant& variant : Variants()) {
        SCOPED_TRACE(variant.Name);
        const std::string file = EncodeTiff(variant.Raw, variant.Options);
        const Decoded one = DecodeTiff(file);
        EXPECT_EQ(one.Outcome.Error, "");
        EXPECT_TRUE(one.AllReady);
        ExpectPixels(one, variant);
        // Two threads, corners first: the same pixels.
        const Decoded two = DecodeTiff(file, 2, {{0, 0, 5, 5}, {kW - 5, kH - 5, 5, 5}});
        EXPECT_EQ(two.Outcome.Error, "");
        EXPECT_TRUE(two.AllReady);
        // Compares the two decodes with each other, with no tolerance: even for JPEG, the order of
        // the cells and the number of threads must not change a pixel.
        EXPECT_EQ(two.Pixels, one.Pixels);
    }
}

TEST(TiffDecoder, AlphaLiesOverWhiteRoundedToNearest) {
    const Decoded decoded = DecodeTiff(EncodeTiff(AlphaPixelsRow(), {.ExtraSamples = {EXTRASAMPLE_UNASSALPHA}}));
    // One pixel for each entry of the table; the loop below uses the decoded width as the index
    // limit, so it has to agree first.
    ASSERT_EQ(decoded.Width, static_cast<int>(std::size(kAlphaPixels)));
    for (int x = 0; x < decoded.Width; ++x)
        EXPECT_EQ(decoded.At(x, 0), kAlphaPixels[x].OverWhite) << std::hex << x << ": " << decoded.At(x, 0);

    // Colours already multiplied by their alpha: the paper shows through by
    // 255 - a, and a colour larger than its alpha allows stops at white.
    const struct {
        unsigned R, G, B, A;
        // First row: the paper adds 255 - 128 = 127, giving 227, 177, 127, or e3 b1 7f. Second
        // row: it adds 155, so red would be 355 and stops at 255, while green and blue become 165
        // and 155. Alpha 0 leaves plain white, and alpha 255 leaves the colour untouched.
        std::uint32_t OverWhite;
    } premultiplied[] = {
        {100, 50, 0, 128, 0xffe3b17f},
        {200, 10, 0, 100, 0xffffa59b},
        {0, 0, 0, 0, 0xffffffff},
        {10, 20, 30, 255, 0xff0a141e},
    };
    // The column picks the row of the table, the sample number picks its field.
    const RawPicture raw = MakeRaw(4, 1, 4, 8, [&](int x, int, int s) {
        const auto& p = premultiplied[x];
        return s == 0 ? p.R : s == 1 ? p.G : s == 2 ? p.B : p.A;
    });
    const Decoded associated = DecodeTiff(EncodeTiff(raw, {.ExtraSamples = {EXTRASAMPLE_ASSOCALPHA}}));
    ASSERT_EQ(associated.Width, 4);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(associated.At(x, 0), premultiplied[x].OverWhite) << std::hex << x << ": " << associated.At(x, 0);
}

TEST(TiffDecoder, FirstImageOfSeveralPages) {
    const RawPicture first = Rgb8();
    // Differs from the first page in size and content, so decoding the wrong page fails at the
    // size check already.
    const RawPicture second = MakeRaw(10, 10, 3, 8, [](int, int, int) { return 7u; });
    const Decoded decoded =
        DecodeTiff(EncodeTiffPages({first, second}, {.Compression = COMPRESSION_LZW, .RowsPerStrip = 5}));
    // Name, picture and options are fillers here: `ExpectPixels` uses just `Expected` and the
    // tolerance, which stays 0.
    ExpectPixels(decoded, {"", first, {}, ExpectedRgb});
}

TEST(TiffDecoder, TheHeaderGivesTheSizeAndTakesNoPixels) {
    const std::string file = EncodeTiff(Rgb8(), {.TileWidth = 16, .TileHeight = 16});
    picture::TiffDecoder decoder(picture::ByteSource::FromMemory(file.data(), file.size()));
    const picture::PictureInfo info = decoder.Info();
    EXPECT_EQ(info.Kind, picture::PictureKind::Tiff);
    EXPECT_EQ(info.Width, kW);
    EXPECT_EQ(info.Height, kH);
    // Asked without any `Decode`, so the layout has to be known from construction on. The cell
    // size is that of a full tile, even though the last tiles reach past the picture.
    EXPECT_TRUE(decoder.Tiled());
    EXPECT_EQ(decoder.CellWidth(), 16);
    EXPECT_EQ(decoder.CellHeight(), 16);
}

TEST(TiffDecoder, PictureOverTheCapIsRefused) {
    const std::string file = EncodeTiff(Rgb8());
    const auto source = picture::ByteSource::FromMemory(file.data(), file.size());
    // The cap is inclusive: 37 * 29 = 1073 pixels pass with a cap of 1073, and the same source is
    // refused below with 1072.
    EXPECT_NO_THROW(picture::TiffDecoder(source, {.MaxPixels = kW * kH}));
    try {
        picture::TiffDecoder decoder(source, {.MaxPixels = kW * kH - 1});
        FAIL() << "not refused";
    } catch (const AppError& error) {
        EXPECT_STREQ(error.what(), "TIFF image is not valid");
    }
}

// Records what is ready at each report, in the order of the reports (which
// come from any decoding thread).
struct Recorder {
    picture::FinalCells Ready;
    // Held during a whole report, so `Seen` and what `Also` touches are used by one thread at a
    // time. `Also` must not lock it again.
    std::mutex Lock;
    std::vector<std::vector<PixelRect>> Seen;
    // Optional extra step of a test, run after the snapshot is stored. Has to be set before the
    // decode starts, since reports may come from other threads from then on.
    std::function<void()> Also;
    Recorder() {
        // The notifier keeps `this`, so a recorder must stay where it is and outlive the decode;
        // the mutex already rules out copying it.
        Ready.SetNotify([this] {
            std::lock_guard hold(Lock);
            Seen.push_back(Ready.ReadyRects());
            if (Also) Also();
        });
    }
};

TEST(TiffDecoder, RegionsAskedFirstAreDecodedFirst) {
    const RawPicture raw = MakeRaw(64, 64, 3, 8, Pattern);
    for (const TiffOptions& options : {TiffOptions{.Compression = COMPRESSION_LZW, .TileWidth = 16, .TileHeight = 16},
                                       TiffOptions{.Compression = COMPRESSION_ADOBE_DEFLATE, .RowsPerStrip = 8}}) {
        const std::string file = EncodeTiff(raw, options);
        picture::TiffDecoder decoder(picture::ByteSource::FromMemory(file.data(), file.size()));
        std::vector<std::uint32_t> pixels(64 * 64);
        Recorder recorder;
        // In tiles of 16 this lies within the last tile, columns and rows 48 to 63. In strips of 8
        // rows it covers rows 52 to 61 and so needs the last two strips.
        const PixelRect bottomRight{50, 52, 10, 10};
        // Within the first tile, or the first two strips: what an order from the top would finish
        // first.
        const PixelRect topLeft{2, 3, 10, 10};
        bool bottomBeforeTop = false;
        // Has to be checked during the decode, because once it is over both regions are ready and
        // their order can no longer be seen.
        recorder.Also = [&] {
            if (recorder.Ready.IsReady(bottomRight) && !recorder.Ready.IsReady(topLeft)) bottomBeforeTop = true;
        };
        // One thread, so the order of the reports is the order in which cells were taken up.
        const picture::DecodeOutcome outcome =
            decoder.Decode({reinterpret_cast<std::uint8_t*>(pixels.data()), 256, 64, 64},
                           {.Threads = 1, .Ready = &recorder.Ready, .First = {bottomRight, topLeft}});
        EXPECT_EQ(outcome.Error, "");
        EXPECT_TRUE(bottomBeforeTop) << (options.TileWidth ? "tiles" : "strips");
        // The very first cell reported touches the bottom-right region.
        ASSERT_FALSE(recorder.Seen.empty());
        // A single rectangle means that nothing else was finished before the first report.
        ASSERT_EQ(recorder.Seen.front().size(), 1u);
        const PixelRect first = recorder.Seen.front().front();
        // With the two lines together, the first cell has to reach past row 52 and column 50. The
        // first tile ends at 16 and would fail; a strip spans the full width and is decided by its
        // row.
        EXPECT_GT(first.Y + first.Height, bottomRight.Y);
        EXPECT_GT(first.X + first.Width, bottomRight.X);
        EXPECT_TRUE(recorder.Ready.AllReady());
    }
}

TEST(TiffDecoder, CancelStopsBetweenStrips) {
    const RawPicture raw = MakeRaw(64, 64, 3, 8, Pattern);
    // Two rows a strip make 32 strips, so there is plenty left to do when the flag goes up.
    const std::string file = EncodeTiff(raw, {.Compression = COMPRESSION_LZW, .RowsPerStrip = 2});
    for (const int threads : {1, 2}) {
        picture::TiffDecoder decoder(picture::ByteSource::FromMemory(file.data(), file.size()));
        std::vector<std::uint32_t> pixels(64 * 64);
        std::atomic<bool> cancel{false};
        Recorder recorder;
        // Raised at the very first report, from the thread that made it.
        recorder.Also = [&] { cancel = true; };
        const picture::DecodeOutcome outcome =
            decoder.Decode({reinterpret_cast<std::uint8_t*>(pixels.data()), 256, 64, 64},
                           {.Threads = threads, .Cancel = &cancel, .Ready = &recorder.Ready});
        EXPECT_TRUE(outcome.Cancelled);
        EXPECT_EQ(outcome.Error, "");
        EXPECT_FALSE(recorder.Ready.AllReady());
        // Some slack above one report, as a strip already under way when the flag goes up may
        // still be finished and reported.
        EXPECT_LE(recorder.Seen.size(), 4u) << threads << " threads";
    }
}

TEST(TiffDecoder, BigStripsAreReadRowByRowWithProgress) {
    // `Sample` both fills the picture and gives the colours to compare with, so one loop below
    // serves the exact and the lossy layout.
    struct Layout {
        const char* Name;
        TiffOptions Options;
        std::function<unsigned(int, int, int)> Sample;
        int Tolerance;
    };
    for (const Layout& layout :
         {Layout{"LZW", {.Compression = COMPRESSION_LZW, .RowsPerStrip = 100}, Pattern, 0},
          Layout{"JPEG YCbCr", {.Compression = COMPRESSION_JPEG, .RowsPerStrip = 96}, Smooth, 12}}) {
        SCOPED_TRACE(layout.Name);
        const RawPicture raw = MakeRaw(kW, 200, 3, 8, layout.Sample);
        const std::string file = EncodeTiff(raw, layout.Options);
        // A row takes 37 * 3 = 111 bytes, so a strip of 100 rows decodes to 11100 and one of 96
        // rows to 10656, far over the 1000 allowed here. The 200 rows make two strips in the first
        // layout and three in the second. The seven reports asked for below can therefore not come
        // from whole strips; progress has to be reported within them.
        picture::TiffDecoder decoder(picture::ByteSource::FromMemory(file.data(), file.size()),
                                     {.MaxStripBuffer = 1000});
        std::vector<std::uint32_t> pixels(kW * 200);
        Recorder recorder;
        const picture::DecodeOutcome outcome =
            decoder.Decode({reinterpret_cast<std::uint8_t*>(pixels.data()), kW * 4, kW, 200},
                           {.Threads = 2, .Ready = &recorder.Ready});
        EXPECT_EQ(outcome.Error, "");
        EXPECT_TRUE(recorder.Ready.AllReady());
        EXPECT_GE(recorder.Seen.size(), 7u);  // in steps, not all at the end
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < kW; ++x) {
                const std::uint32_t want = Rgb(layout.Sample(x, y, 0), layout.Sample(x, y, 1), layout.Sample(x, y, 2));
                // Stops at the first pixel out of tolerance, as a shifted row would otherwise fail
                // thousands of times.
                ASSERT_LE(Distance(pixels[y * kW + x], want), layout.Tolerance) << x << "," << y;
            }
    }
}

// Cut in its pixel data, a file whose header comes first keeps the rows
// before the cut, and says that it is damaged.
TEST(TiffDecoder, TruncatedFileKeepsTheRowsRead) {
    // 60 rows make 15 strips of 4 in the first two layouts. In the third they are a single Deflate
    // strip, so its rows have to be kept although the strip never comes to its end.
    const RawPicture raw = MakeRaw(kW, 60, 3, 8, Pattern);
    for (const TiffOptions& options :
         {TiffOptions{.RowsPerStrip = 4, .HeaderFirst = true},
          TiffOptions{.Compression = COMPRESSION_LZW, .RowsPerStrip = 4, .HeaderFirst = true},
          TiffOptions{.Compression = COMPRESSION_ADOBE_DEFLATE, .RowsPerStrip = 60, .HeaderFirst = true}}) {
        SCOPED_TRACE(options.Compression);
        const std::string whole = EncodeTiff(raw, options);
        // The cut leaves 60 percent of the bytes. Uncompressed, that is about 35 rows, since the
        // header at the front takes little room; the limit of 20 below leaves a margin for the
        // compressed layouts.
        const Decoded decoded = DecodeTiff(whole.substr(0, whole.size() * 6 / 10), 2);
        EXPECT_EQ(decoded.Outcome.Error, "TIFF image is not valid");
        // Stops the test here, because `front` and `back` below need at least one range.
        ASSERT_FALSE(decoded.ReadyRows.empty());
        EXPECT_EQ(decoded.ReadyRows.front().Begin, 0);
        EXPECT_GE(decoded.ReadyRows.front().End, 20);
        // The last row lies behind the cut and must not be claimed as ready.
        EXPECT_LT(decoded.ReadyRows.back().End, 60);
        // Goes through each ready range, as two threads may leave more than one. A row reported as
        // ready has to be right to the last pixel, damaged file or not.
        for (const auto& rows : decoded.ReadyRows)
            for (int y = rows.Begin; y < rows.End; ++y)
                for (int x = 0; x < kW; ++x)
                    ASSERT_EQ(decoded.At(x, y), ExpectedRgb(x, y)) << x << "," << y;
    }
}

}  // namespace
}  // namespace siatkomir
