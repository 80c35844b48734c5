// Every PNG colour type and depth, plain and interlaced, written by libspng and
// compared pixel by pixel with what its samples mean; progress row by row,
// cancelling, and what a damaged file keeps.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "decode_support.h"
#include "format_files.h"
#include "picture/formats/pixel_convert.h"

namespace siatkomir {
namespace {

using namespace siatkomir::testing;

// Yields 0 to 255. The `x * y` term makes the step between neighbours change from row to row, so a
// shifted or repeated row does not pass for the right one. Pattern(2, 3, 1) is 58 + 51 + 77 + 6 =
// 192.
unsigned Pattern(int x, int y, int s) {
    return static_cast<unsigned>(x * 29 + y * 17 + s * 77 + x * y) & 0xff;
}
// The high byte equals the 8-bit pattern, so 16-bit pictures can share the expectations of the
// 8-bit ones. The low byte follows another rule, which makes swapped bytes show: Pattern16(1, 0,
// 0) is 29 * 256 + 3 = 7427, and has to decode to 29.
unsigned Pattern16(int x, int y, int s) {
    return Pattern(x, y, s) << 8 | static_cast<unsigned>((x * 3 + s) & 0xff);
}
using picture::OverWhite;

// At 23 pixels a row of 1-, 2- or 4-bit samples ends inside a byte: 23, 46 and 92 bits, leaving 1,
// 2 and 4 bits of padding that must not be taken for pixels.
constexpr int kW = 23;
constexpr int kH = 19;

struct Variant {
    std::string Name;
    RawPicture Raw;
    PngOptions Options;
    // Works the colour out from the position again, not from `Raw`, so it must use the same sample
    // function that filled `Raw`.
    std::function<std::uint32_t(int x, int y)> Expected;
};

// Red climbs from 0 to 255 while green falls, and blue goes up in steps of 7. At least two entries
// are needed, since the step divides by `entries - 1`. With four entries, entry 1 is 85, 170, 7.
std::vector<std::uint8_t> Palette(int entries) {
    std::vector<std::uint8_t> p;
    for (int i = 0; i < entries; ++i) {
        p.push_back(static_cast<std::uint8_t>(i * 255 / (entries - 1)));
        p.push_back(static_cast<std::uint8_t>(255 - i * 255 / (entries - 1)));
        p.push_back(static_cast<std::uint8_t>((i * 7) & 255));
    }
    return p;
}

// Repeats the formulas of `Palette`; the two have to change together.
std::uint32_t PaletteColour(unsigned i, int entries) {
    return Rgb(i * 255 / (entries - 1), 255 - i * 255 / (entries - 1), (i * 7) & 255);
}

std::vector<Variant> Variants() {
    std::vector<Variant> v;
    // Turns a function giving one level into one giving a grey pixel. `value` is captured by copy
    // because the returned function outlives this call.
    const auto greyOf = [](auto value) {
        return [value](int x, int y) {
            const unsigned g = value(x, y);
            return Rgb(g, g, g);
        };
    };
    for (const int bits : {1, 2, 4}) {
        // The mask is also the largest sample: 1, 3 or 15. Each divides 255 evenly, so scaling to
        // 8 bits loses nothing; a 2-bit 2 becomes 2 * 255 / 3 = 170.
        const unsigned mask = (1u << bits) - 1;
        v.push_back({"grey " + std::to_string(bits) + "-bit",
                     MakeRaw(kW, kH, 1, bits, [mask](int x, int y, int) { return Pattern(x, y, 0) & mask; }),
                     {.ColourType = SPNG_COLOR_TYPE_GRAYSCALE},
                     greyOf([mask](int x, int y) { return (Pattern(x, y, 0) & mask) * 255 / mask; })});
        // One palette entry for each value the depth can hold, so no index falls outside the
        // palette.
        const int entries = 1 << bits;
        v.push_back({"palette " + std::to_string(bits) + "-bit",
                     MakeRaw(kW, kH, 1, bits, [mask](int x, int y, int) { return Pattern(x, y, 0) & mask; }),
                     {.ColourType = SPNG_COLOR_TYPE_INDEXED, .Palette = Palette(entries)},
                     [mask, entries](int x, int y) { return PaletteColour(Pattern(x, y, 0) & mask, entries); }});
    }
    v.push_back({"grey 8-bit",
                 MakeRaw(kW, kH, 1, 8, Pattern),
                 {.ColourType = SPNG_COLOR_TYPE_GRAYSCALE},
                 greyOf([](int x, int y) { return Pattern(x, y, 0); })});
    v.push_back({"grey 16-bit",
                 MakeRaw(kW, kH, 1, 16, Pattern16),
                 {.ColourType = SPNG_COLOR_TYPE_GRAYSCALE},
                 greyOf([](int x, int y) { return Pattern(x, y, 0); })});
    // The first five columns hold the value declared transparent and come out as white paper, not
    // as grey 40; the rest stays at 90.
    v.push_back({"grey with a transparent value",
                 MakeRaw(kW, kH, 1, 8, [](int x, int, int) { return x < 5 ? 40u : 90u; }),
                 {.ColourType = SPNG_COLOR_TYPE_GRAYSCALE, .TransparentColour = {40}},
                 greyOf([](int x, int) { return x < 5 ? 255u : 90u; })});
    v.push_back({"grey and alpha 8-bit",
                 MakeRaw(kW, kH, 2, 8, Pattern),
                 {.ColourType = SPNG_COLOR_TYPE_GRAYSCALE_ALPHA},
                 greyOf([](int x, int y) { return OverWhite(Pattern(x, y, 0), Pattern(x, y, 1)); })});
    v.push_back({"grey and alpha 16-bit",
                 MakeRaw(kW, kH, 2, 16, Pattern16),
                 {.ColourType = SPNG_COLOR_TYPE_GRAYSCALE_ALPHA},
                 greyOf([](int x, int y) { return OverWhite(Pattern(x, y, 0), Pattern(x, y, 1)); })});
    const auto rgb = [](int x, int y) { return Rgb(Pattern(x, y, 0), Pattern(x, y, 1), Pattern(x, y, 2)); };
    const auto rgba = [](int x, int y) {
        const unsigned a = Pattern(x, y, 3);
        return Rgb(OverWhite(Pattern(x, y, 0), a), OverWhite(Pattern(x, y, 1), a), OverWhite(Pattern(x, y, 2), a));
    };
    v.push_back({"RGB 8-bit", MakeRaw(kW, kH, 3, 8, Pattern), {}, rgb});
    v.push_back({"RGB 16-bit", MakeRaw(kW, kH, 3, 16, Pattern16), {}, rgb});
    // The first five columns hold 10, 20, 30, which matches the transparent colour in all three
    // samples.
    v.push_back({"RGB with a transparent colour",
                 MakeRaw(kW, kH, 3, 8, [](int x, int, int s) { return x < 5 ? 10u * (s + 1) : 200u; }),
                 {.TransparentColour = {10, 20, 30}},
                 [](int x, int) { return x < 5 ? Rgb(255, 255, 255) : Rgb(200, 200, 200); }});
    v.push_back({"RGBA 8-bit", MakeRaw(kW, kH, 4, 8, Pattern), {.ColourType = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA}, rgba});
    v.push_back(
        {"RGBA 16-bit", MakeRaw(kW, kH, 4, 16, Pattern16), {.ColourType = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA}, rgba});
    // The alpha list is one shorter than the palette, so index 3 has no alpha of its own. Index 0
    // vanishes into white, and index 1 is a real blend.
    v.push_back({"palette with transparent entries",
                 MakeRaw(kW, kH, 1, 8, [](int x, int, int) { return x % 4u; }),
                 {.ColourType = SPNG_COLOR_TYPE_INDEXED, .Palette = Palette(4), .PaletteAlpha = {0, 128, 255}},
                 [](int x, int) {
                     const unsigned i = x % 4u;
                     const unsigned a = i == 0 ? 0 : i == 1 ? 128 : 255;  // entries past tRNS are opaque
                     const std::uint32_t c = PaletteColour(i, 4);
                     return Rgb(OverWhite(c >> 16 & 255, a), OverWhite(c >> 8 & 255, a), OverWhite(c & 255, a));
                 }});
    // Interlaced: every pass, including pictures narrower than a pass's step.
    v.push_back({"interlaced RGB", MakeRaw(kW, kH, 3, 8, Pattern), {.Interlaced = true}, rgb});
    v.push_back({"interlaced RGBA 16-bit",
                 MakeRaw(kW, kH, 4, 16, Pattern16),
                 {.ColourType = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, .Interlaced = true},
                 rgba});
    v.push_back({"interlaced palette 2-bit",
                 MakeRaw(kW, kH, 1, 2, [](int x, int y, int) { return Pattern(x, y, 0) & 3; }),
                 {.ColourType = SPNG_COLOR_TYPE_INDEXED, .Interlaced = true, .Palette = Palette(4)},
                 [](int x, int y) { return PaletteColour(Pattern(x, y, 0) & 3, 4); }});
    // So small that three of the seven passes hold no pixel: the second starts at column 4, the
    // third at row 4 and the fifth at row 2. The first, fourth and sixth bring one pixel each of
    // the top row, and the seventh brings the whole second row.
    v.push_back({"interlaced 3 by 2", MakeRaw(3, 2, 3, 8, Pattern), {.Interlaced = true}, rgb});
    return v;
}

TEST(PngDecoder, EveryColourTypeAndDepthDecodesToItsPixels) {
    for (const Variant& variant : Variants()) {
        SCOPED_TRACE(variant.Name);
        const Decoded decoded = DecodePng(EncodePng(variant.Raw, variant.Options));
        // The size has to be right before `At` is asked for pixels, so a mismatch ends the test
        // here.
        ASSERT_EQ(decoded.Width, variant.Raw.Width);
        ASSERT_EQ(decoded.Height, variant.Raw.Height);
        EXPECT_EQ(decoded.Outcome.Error, "");
        EXPECT_TRUE(decoded.AllReady);
        // Counts each mismatch but prints the first three, so a broken variant does not flood the
        // log. The count goes up only when the comparison before it finds a difference.
        int wrong = 0;
        for (int y = 0; y < decoded.Height; ++y)
            for (int x = 0; x < decoded.Width; ++x)
                if (decoded.At(x, y) != variant.Expected(x, y) && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << decoded.At(x, y) << " wanted "
                                  << variant.Expected(x, y);
        EXPECT_EQ(wrong, 0);
    }
}

TEST(PngDecoder, AlphaLiesOverWhiteRoundedToNearest) {
    const Decoded decoded = DecodePng(EncodePng(AlphaPixelsRow(), {.ColourType = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA}));
    ASSERT_EQ(decoded.Width, static_cast<int>(std::size(kAlphaPixels)));
    for (int x = 0; x < decoded.Width; ++x)
        EXPECT_EQ(decoded.At(x, 0), kAlphaPixels[x].OverWhite) << std::hex << x << ": " << decoded.At(x, 0);
}

TEST(PngDecoder, TheHeaderGivesTheSize) {
    const std::string png = EncodePng(MakeRaw(kW, kH, 3, 8, Pattern));
    const picture::PictureInfo info =
        picture::PngDecoder(picture::ByteSource::FromMemory(png.data(), png.size())).Info();
    EXPECT_EQ(info.Kind, picture::PictureKind::Png);
    EXPECT_EQ(info.Width, kW);
    EXPECT_EQ(info.Height, kH);
    try {
        // The picture has 23 * 19 = 437 pixels and the cap is 436, so one pixel too many is
        // enough. The refusal comes from the constructor, before any `Decode`.
        picture::PngDecoder(picture::ByteSource::FromMemory(png.data(), png.size()), {.MaxPixels = kW * kH - 1});
        FAIL() << "over the cap, not refused";
    } catch (const AppError& error) {
        EXPECT_STREQ(error.what(), "PNG image is not valid");
    }
}

struct Watched {
    std::vector<std::uint32_t> Pixels;
    picture::FinalCells Ready;
    std::vector<int> RowsSeen;  // rows ready at each report
    picture::DecodeOutcome Outcome;
};

// Decodes into `run` and notes, at each report, how far down the picture is ready. With `cancel`
// given, the flag is raised from inside the report numbered `cancelAfter`, so the decoder meets it
// in the middle of its work. The notifier holds references to this call's arguments, so it is of
// use only during the decode started here.
void DecodeWatching(const std::string& png, Watched& run, std::atomic<bool>* cancel = nullptr, int cancelAfter = 0) {
    picture::PngDecoder decoder(picture::ByteSource::FromMemory(png.data(), png.size()));
    const int w = decoder.Info().Width, h = decoder.Info().Height;
    run.Pixels.assign(static_cast<std::size_t>(w) * h, 0);
    // Set before `Decode`, or the first reports would be missed.
    run.Ready.SetNotify([&] {
        const auto rows = run.Ready.ReadyRows();
        // Takes the end of the first ready range, which is the whole progress as long as rows
        // arrive from the top without gaps.
        run.RowsSeen.push_back(rows.empty() ? 0 : rows.front().End);
        if (cancel != nullptr && static_cast<int>(run.RowsSeen.size()) >= cancelAfter) *cancel = true;
    });
    run.Outcome = decoder.Decode({reinterpret_cast<std::uint8_t*>(run.Pixels.data()), w * 4, w, h},
                                 {.Cancel = cancel, .Ready = &run.Ready});
}

TEST(PngDecoder, PlainPictureArrivesRowByRowFromTheTop) {
    Watched run;
    DecodeWatching(EncodePng(MakeRaw(40, 200, 3, 8, Pattern)), run);
    EXPECT_EQ(run.Outcome.Error, "");
    // Ten reports for 200 rows, the first before row 50, rule out a decoder that reports once at
    // the end.
    ASSERT_GE(run.RowsSeen.size(), 10u);
    EXPECT_TRUE(std::is_sorted(run.RowsSeen.begin(), run.RowsSeen.end()));
    EXPECT_LT(run.RowsSeen.front(), 50);
    EXPECT_EQ(run.RowsSeen.back(), 200);
}

TEST(PngDecoder, InterlacedPictureIsReportedOnceWhole) {
    Watched run;
    DecodeWatching(EncodePng(MakeRaw(40, 200, 3, 8, Pattern), {.Interlaced = true}), run);
    EXPECT_EQ(run.Outcome.Error, "");
    // Every row of an interlaced picture this size gets pixels from more than one pass or from the
    // last one, so the picture is final only at the end, and one report of 200 rows is wanted.
    EXPECT_EQ(run.RowsSeen, std::vector<int>{200});
}

TEST(PngDecoder, CancelStopsBetweenRows) {
    Watched run;
    std::atomic<bool> cancel{false};
    // The flag goes up at the second report, well before the last row. Cancelling is not an error,
    // so the message must stay empty.
    DecodeWatching(EncodePng(MakeRaw(40, 200, 3, 8, Pattern)), run, &cancel, 2);
    EXPECT_TRUE(run.Outcome.Cancelled);
    EXPECT_EQ(run.Outcome.Error, "");
    EXPECT_FALSE(run.Ready.AllReady());
    EXPECT_LT(run.RowsSeen.back(), 200);
}

TEST(PngDecoder, TruncatedFileKeepsTheRowsRead) {
    const RawPicture raw = MakeRaw(40, 200, 3, 8, Pattern);
    const std::string whole = EncodePng(raw, {.Level = 1});
    // Half of the bytes should carry very roughly half of the rows; the wide limits below, over 50
    // and under 200, allow for uneven compression.
    const Decoded decoded = DecodePng(whole.substr(0, whole.size() / 2));
    EXPECT_EQ(decoded.Outcome.Error, "PNG image is not valid");
    ASSERT_EQ(decoded.ReadyRows.size(), 1u);
    EXPECT_EQ(decoded.ReadyRows[0].Begin, 0);
    EXPECT_GT(decoded.ReadyRows[0].End, 50);
    EXPECT_LT(decoded.ReadyRows[0].End, 200);
    // Compares just the rows reported as ready; what lies below the cut is not promised.
    for (int y = 0; y < decoded.ReadyRows[0].End; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(decoded.At(x, y), Rgb(Pattern(x, y, 0), Pattern(x, y, 1), Pattern(x, y, 2))) << x << "," << y;

    // Interlaced, the passes that arrived show, what none reached is white.
    const std::string interlaced = EncodePng(raw, {.Interlaced = true, .Level = 1});
    // The last pass holds the odd rows, half of the pixels, so a cut at three quarters falls
    // inside it, with the first six passes complete.
    const Decoded partial = DecodePng(interlaced.substr(0, interlaced.size() * 3 / 4));
    EXPECT_EQ(partial.Outcome.Error, "PNG image is not valid");
    // Ready in full although damaged: with the gaps painted white, nothing more will change.
    EXPECT_TRUE(partial.AllReady);
    EXPECT_EQ(partial.At(0, 0), Rgb(Pattern(0, 0, 0), Pattern(0, 0, 1), Pattern(0, 0, 2)));
    // Row 199 is the last row of the last pass, far behind the cut; pixel 0,0 above is the first
    // of the first pass.
    EXPECT_EQ(partial.At(1, 199), Rgb(255, 255, 255));
}

// The decoders' first check, the only one before a TIFF's or a PNG's header.
TEST(LooksLike, TellsTiffAndPngByTheirFirstBytes) {
    // Asks both checks about the same bytes, and fails if both say yes, since the answer may not
    // depend on which is asked first.
    const auto sniff = [](const std::string& bytes) -> std::optional<picture::PictureKind> {
        const auto* head = reinterpret_cast<const std::uint8_t*>(bytes.data());
        const bool png = picture::LooksLikePng(head, bytes.size());
        const bool tiff = picture::LooksLikeTiff(head, bytes.size());
        EXPECT_FALSE(png && tiff);
        if (png) return picture::PictureKind::Png;
        if (tiff) return picture::PictureKind::Tiff;
        return std::nullopt;
    };
    EXPECT_EQ(sniff(EncodePng(MakeRaw(2, 2, 3, 8, Pattern))), picture::PictureKind::Png);
    EXPECT_EQ(sniff(EncodeTiff(MakeRaw(2, 2, 3, 8, Pattern))), picture::PictureKind::Tiff);
    EXPECT_EQ(sniff(EncodeTiff(MakeRaw(2, 2, 3, 8, Pattern), {.BigTiff = true})), picture::PictureKind::Tiff);
    // The big-endian form: "MM", then 42 as two bytes, 0 and '*'. The length is given because the
    // zero byte would otherwise end the string after "MM".
    EXPECT_EQ(sniff(std::string("MM\0*rest", 8)), picture::PictureKind::Tiff);
    EXPECT_EQ(sniff(std::string("\xFF\xD8\xFF\xE0", 4)), std::nullopt);
    // With a size of zero neither check has a byte to go by, and both must say no.
    EXPECT_EQ(sniff(""), std::nullopt);
}

}  // namespace
}  // namespace siatkomir
