// TIFF and PNG through the loader the windows use: the extension picks the
// decoder, the messages are the formats' own, the pixels land in the shared
// image, and the worker-thread decoding reports the corner regions and rows it
// has finished. Files are written with libtiff and libspng.

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include "expect_error.h"
#include "format_files.h"
#include "temp_dir.h"
#include "picture/format_load.h"
#include "picture/formats/png_decoder.h"
#include "picture/formats/tiff_decoder.h"
#include "picture/jpeg_bands.h"
#include "picture/picture_caps.h"
#include "picture/picture_loader.h"
#include "picture/ready_rows.h"

namespace {

// The caps the README states, each reader taking its format's own: 2^29
// pixels for the formats whole sheets are scanned to, 2^28 for the others.
static_assert(siatkomir::kMaxJpegPixels == std::int64_t{1} << 29);
static_assert(siatkomir::kMaxTiffPngPixels == std::int64_t{1} << 29);
static_assert(siatkomir::kMaxPicturePixels == std::int64_t{1} << 28);

// Reads the limits from default-made Options, so a reader that kept a number of its own would show
// up here even with the constants above unchanged.
TEST(PictureCaps, EachReaderTakesItsFormatsCap) {
    EXPECT_EQ(siatkomir::picture::JpegBands::Options{}.MaxPixels, siatkomir::kMaxJpegPixels);
    EXPECT_EQ(siatkomir::picture::TiffDecoder::Options{}.MaxPixels, siatkomir::kMaxTiffPngPixels);
    EXPECT_EQ(siatkomir::picture::PngDecoder::Options{}.MaxPixels, siatkomir::kMaxTiffPngPixels);
}

using siatkomir::LoadPicture;
using siatkomir::ReadyRows;
using siatkomir::picture::FormatLoad;
using siatkomir::picture::PictureKind;
using siatkomir::testing::EncodePng;
using siatkomir::testing::EncodeTiff;
using siatkomir::testing::MakeRaw;
using siatkomir::testing::PngOptions;
using siatkomir::testing::RawPicture;
using siatkomir::testing::TempDir;
using siatkomir::testing::TiffOptions;

// Every pixel different enough to catch rows or tiles put in the wrong place.
RawPicture Gradient(int width, int height) {
    // Three 8-bit samples for each pixel, each mixing x and y in its own way. Pixel (2,1) is 15,
    // 5, 3 and its right neighbour (3,1) is 22, 6, 2. The mask wraps larger values into one byte.
    return MakeRaw(width, height, 3, 8, [](int x, int y, int s) {
        return static_cast<unsigned>(s == 0 ? x * 7 + y : s == 1 ? y * 3 + x : (x ^ y)) & 0xff;
    });
}

// Steps 3 bytes for each pixel, so it fits only pictures of three 8-bit samples, as Gradient makes
// them. qRgb sets the alpha to 0xff, which is also what pixel() returns for an RGB32 image, so the
// two can be compared directly.
QRgb Expected(const RawPicture& raw, int x, int y) {
    const std::uint8_t* p = raw.Row(y) + 3 * x;
    return qRgb(p[0], p[1], p[2]);
}

// The first pixel that differs, as text; empty when all match.
std::string FirstDifference(const QImage& image, const RawPicture& raw) {
    // The size is compared first because the loops below run over the raw picture's size and would
    // ask a smaller image for pixels outside it.
    if (image.size() != QSize(raw.Width, raw.Height))
        return "size " + std::to_string(image.width()) + "x" + std::to_string(image.height());
    for (int y = 0; y < raw.Height; ++y)
        for (int x = 0; x < raw.Width; ++x)
            if (image.pixel(x, y) != Expected(raw, x, y)) return "pixel " + std::to_string(x) + "," + std::to_string(y);
    return {};
}

class FormatLoadTest : public ::testing::Test {
protected:
    // Creates the parent folders too, so a name may hold a folder, as "a.png/sheet.tiff" does.
    std::string Put(const std::string& name, const std::string& bytes) {
        const std::filesystem::path path = dir.path() / name;
        std::filesystem::create_directories(path.parent_path());
        siatkomir::testing::WriteBytes(path, bytes);
        return path.string();
    }
    TempDir dir;
};

TEST_F(FormatLoadTest, ExtensionPicksTiffOrPngInAnyLetterCase) {
    // The size is no multiple of the tile or strip size, so the edges are tested too: 97 = 3 * 32
    // + 1 leaves a tile column one pixel wide, 61 = 3 * 16 + 13 a short tile row, and 61 = 8 * 7 +
    // 5 a last strip of 5 rows.
    const RawPicture raw = Gradient(97, 61);
    const std::string tiled = EncodeTiff(raw, {.Compression = COMPRESSION_LZW, .TileWidth = 32, .TileHeight = 16});
    const std::string striped =
        EncodeTiff(raw, {.Compression = COMPRESSION_ADOBE_DEFLATE, .Predictor = 2, .RowsPerStrip = 7});
    const std::string png = EncodePng(raw);
    const std::string interlaced = EncodePng(raw, {.Interlaced = true});
    // The folder named "a.png" shows that only the file's own extension counts, not a dot earlier
    // in the path.
    const struct {
        const char* Name;
        const std::string& Bytes;
    } cases[] = {
        {"sheet.tif", tiled}, {"SHEET.TIF", striped},    {"sheet.Tiff", tiled}, {"a.png/sheet.tiff", striped},
        {"sheet.png", png},   {"SHEET.PNG", interlaced}, {"sheet.Png", png},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const siatkomir::LoadedPicture loaded = LoadPicture(Put(c.Name, c.Bytes));
        EXPECT_EQ(loaded.Image.format(), QImage::Format_RGB32);
        EXPECT_EQ(FirstDifference(loaded.Image, raw), "");
        EXPECT_EQ(loaded.DeferredError, "");
    }
}

TEST_F(FormatLoadTest, RefusedFilesGetTheFormatsMessageBeforeAnyPixelMemory) {
    const RawPicture small = Gradient(8, 8);
    const std::string tiff = EncodeTiff(small);
    const std::string png = EncodePng(small);
    // A header declaring a picture over the cap (2^32 pixels) with almost nothing behind.
    std::string hugePng = png;
    // IHDR's width and height: 65536 x 65536.
    const std::string side("\x00\x01\x00\x00", 4);
    // A PNG starts with 8 signature bytes, then the 4-byte length and 4-byte type of IHDR, so the
    // width is at offset 16 and the height at 20. Both are big-endian: 00 01 00 00 is 65536.
    hugePng.replace(16, 4, side);
    hugePng.replace(20, 4, side);
    // The contents never overrule the extension: a good PNG named .tif goes to the TIFF decoder
    // and is refused with the TIFF message, and the other way round.
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Message;
    } cases[] = {
        {"empty.tif", "", "TIFF image is not valid"},
        {"empty.png", "", "PNG image is not valid"},
        {"png.tif", png, "TIFF image is not valid"},
        {"tiff.png", tiff, "PNG image is not valid"},
        {"text.tiff", "II*\0 not really", "TIFF image is not valid"},
        {"header-only.png", png.substr(0, 8), "PNG image is not valid"},
        {"huge.png", hugePng, "PNG image is not valid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_APP_ERROR(LoadPicture(Put(c.Name, c.Bytes)), c.Message);
    }
}

TEST_F(FormatLoadTest, CutShortFileKeepsWhatWasReadAndReportsOnce) {
    const RawPicture raw = Gradient(64, 64);
    // HeaderFirst puts the tags ahead of the pixels, so the half that is kept still describes the
    // picture. With the tags at the end, the cut would remove them and nothing could be decoded.
    const std::string tiff = EncodeTiff(raw, {.RowsPerStrip = 8, .HeaderFirst = true});
    // Level 0 stores the rows uncompressed, so half of the bytes holds about half of the rows.
    const std::string png = EncodePng(raw, {.Level = 0});
    for (const auto& [name, bytes, message] :
         {std::tuple{"cut.tif", tiff.substr(0, tiff.size() / 2), "TIFF image is not valid"},
          std::tuple{"cut.png", png.substr(0, png.size() / 2), "PNG image is not valid"}}) {
        SCOPED_TRACE(name);
        // Unlike the refused files, this load must not fail: the picture comes back at its full
        // size and the error travels with it in DeferredError.
        const siatkomir::LoadedPicture loaded = LoadPicture(Put(name, bytes));
        EXPECT_EQ(loaded.DeferredError, message);
        ASSERT_EQ(loaded.Image.size(), QSize(64, 64));
        // The top rows were in the file.
        for (int x = 0; x < 64; ++x)
            EXPECT_EQ(loaded.Image.pixel(x, 2), Expected(raw, x, 2)) << x;
    }
}

// Runs a started load to its end, polling as the session does.
FormatLoad::Progress RunToEnd(FormatLoad& load, std::vector<FormatLoad::Progress>* seen = nullptr) {
    std::atomic<int> notices{0};
    // The rectangles are the regions to be reported ahead of their rows; the callback may run on a
    // worker thread, which is why the counter is atomic.
    load.Start([&] { ++notices; }, {QRect(0, 0, 40, 20), QRect(300, 200, 40, 40)});
    // A load that hangs ends the polling after 60 seconds with Finished still false, which the
    // callers assert on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        FormatLoad::Progress progress = load.Poll();
        if (seen) seen->push_back(progress);
        if (progress.Finished || std::chrono::steady_clock::now() > deadline) {
            // Waits before returning, because the callback refers to the counter in this
            // function's frame and no worker may call it after that is gone.
            load.Wait();
            return progress;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The descriptor is handed straight to FormatLoad, and the tests never close it themselves.
int OpenFile(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

TEST_F(FormatLoadTest, WorkerDecodingFillsTheImageAndReportsRegionsBeforeTheirRows) {
    const RawPicture raw = Gradient(400, 300);
    const std::string path =
        Put("tiles.tif", EncodeTiff(raw, {.Compression = COMPRESSION_LZW, .TileWidth = 32, .TileHeight = 32}));
    FormatLoad load(OpenFile(path), PictureKind::Tiff);
    // The size is known as soon as the load is constructed, before Start() is called.
    EXPECT_EQ(load.Size(), QSize(400, 300));
    std::vector<FormatLoad::Progress> seen;
    // The second region covers columns 300 to 339 and rows 200 to 239, which touches just four of
    // the 32-pixel tiles. It can therefore be complete while the rest of those rows is still being
    // decoded.
    const FormatLoad::Progress last = RunToEnd(load, &seen);
    ASSERT_TRUE(last.Finished);
    EXPECT_EQ(last.DeferredError, "");
    EXPECT_EQ(FirstDifference(load.Image(), raw), "");
    // Whatever was reported was final when it was reported: regions only as
    // asked, rows never shrinking.
    int rowsBefore = 0;
    for (const FormatLoad::Progress& p : seen) {
        // A region is reported exactly as it was asked for, not widened to the edges of the tiles
        // that hold it.
        for (const QRect& r : p.Regions)
            EXPECT_TRUE(r == QRect(0, 0, 40, 20) || r == QRect(300, 200, 40, 40));
        int rows = 0;
        for (const auto& [begin, end] : p.Rows)
            rows += end - begin;
        // Adds up the lengths because finished ranges may join: 0-32 and 64-96 become the single
        // range 0-96 once the gap fills, so the number of ranges can fall while the rows grow from
        // 64 to 96.
        EXPECT_GE(rows, rowsBefore);
        rowsBefore = rows;
    }
    EXPECT_EQ(last.Regions.size(), 2u);
}

TEST_F(FormatLoadTest, PngRowsArriveFromTheTopAndAPreviousImageIsReused) {
    const RawPicture raw = Gradient(200, 150);
    const std::string path = Put("rows.png", EncodePng(raw));
    auto first = std::make_unique<FormatLoad>(OpenFile(path), PictureKind::Png);
    first->Allocate();
    // A QImage copy shares its pixels, so from here `first` and `previous` hold the same memory.
    QImage previous = first->Image();
    FormatLoad load(OpenFile(path), PictureKind::Png);
    // Still held by `first`: not the sole owner.
    EXPECT_FALSE(load.CanReuse(previous));
    first.reset();
    // With `first` gone, `previous` is the only holder left, and the memory can be written without
    // changing a picture someone else shows.
    ASSERT_TRUE(load.CanReuse(previous));
    const std::uint8_t* memory = previous.constBits();
    // Moved, not copied: a second holder would make QImage copy the pixels on the first write, and
    // the address check below would fail.
    load.UseBuffer(std::move(previous));
    std::vector<FormatLoad::Progress> seen;
    const FormatLoad::Progress last = RunToEnd(load, &seen);
    ASSERT_TRUE(last.Finished);
    EXPECT_EQ(load.Image().constBits(), memory);
    EXPECT_EQ(FirstDifference(load.Image(), raw), "");
    for (const FormatLoad::Progress& p : seen) {
        if (!p.Rows.empty()) {
            // PNG rows are decoded in order, so whatever is ready has to start at row 0.
            EXPECT_EQ(p.Rows.front().Begin, 0);
        }
    }
}

// Stopped at its first notice, a decoding has far to go: it must end
// unfinished, with what it reported as ready holding the file's pixels. Only
// a cancel that comes too late may let it finish, and then it finished whole.
TEST_F(FormatLoadTest, CancelledDecodingStopsAndLeavesTheLoadUnfinished) {
    // Large enough to leave plenty of work after the first notice: 300 strips of 4 rows, or 24 x
    // 19 tiles.
    const RawPicture raw = Gradient(1500, 1200);
    const std::string strips =
        Put("strips.tif", EncodeTiff(raw, {.Compression = COMPRESSION_ADOBE_DEFLATE, .RowsPerStrip = 4}));
    const std::string tiles =
        Put("tiles.tif", EncodeTiff(raw, {.Compression = COMPRESSION_LZW, .TileWidth = 64, .TileHeight = 64}));
    const std::string png = Put("rows.png", EncodePng(raw));
    enum class When { AtTheFirstNotice, AtOnce, AfterTheEnd };
    // Either is for a cancel sent right after the start: it races with the workers, so both
    // endings are allowed.
    enum class Outcome { Unfinished, Finished, Either };
    const struct {
        const char* Name;
        const std::string& Path;
        PictureKind Kind;
        When Stop;
        Outcome Expected;
    } cases[] = {
        {"TIFF strips, stopped at the first notice", strips, PictureKind::Tiff, When::AtTheFirstNotice,
         Outcome::Unfinished},
        {"TIFF tiles, stopped at the first notice", tiles, PictureKind::Tiff, When::AtTheFirstNotice,
         Outcome::Unfinished},
        {"PNG, stopped at the first notice", png, PictureKind::Png, When::AtTheFirstNotice, Outcome::Unfinished},
        {"TIFF strips, stopped at once", strips, PictureKind::Tiff, When::AtOnce, Outcome::Either},
        {"PNG, stopped at once", png, PictureKind::Png, When::AtOnce, Outcome::Either},
        {"TIFF tiles, stopped after the end", tiles, PictureKind::Tiff, When::AfterTheEnd, Outcome::Finished},
        {"PNG, stopped after the end", png, PictureKind::Png, When::AfterTheEnd, Outcome::Finished},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FormatLoad load(OpenFile(c.Path), c.Kind);
        std::function<void()> notify = [] {};
        // On a worker: Cancel() only asks, it does not wait.
        if (c.Stop == When::AtTheFirstNotice) notify = [&load] { load.Cancel(); };
        load.Start(notify);
        if (c.Stop == When::AfterTheEnd) {
            // Polls until the decoding is done, so that the cancel below comes too late and must
            // not undo the result.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!load.Poll().Finished && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        load.Cancel();
        // Cancel() returns at once, so the workers may still be writing; the pixels are read only
        // after this wait.
        load.Wait();

        const FormatLoad::Progress progress = load.Poll();
        if (c.Expected != Outcome::Either) {
            EXPECT_EQ(progress.Finished, c.Expected == Outcome::Finished);
        }
        if (progress.Finished) {
            EXPECT_EQ(FirstDifference(load.Image(), raw), "");
            continue;
        }
        // An unfinished load promises only the rows it reported, so the others are not looked at.
        // ASSERT stops at the first wrong pixel, where EXPECT could print up to 1.8 million
        // messages.
        for (const auto& [begin, end] : progress.Rows)
            for (int y = begin; y < end; ++y)
                for (int x = 0; x < raw.Width; ++x)
                    ASSERT_EQ(load.Image().pixel(x, y), Expected(raw, x, y)) << x << "," << y;
    }
}

TEST(ReadyRowsAreas, AreasAreReadyAheadOfTheirRows) {
    ReadyRows ready;
    // Rows 0 to 9 are ready over the full width, and so is the area from column 20 to 59 and row
    // 10 to 49. Right and bottom are exclusive, which is why a request with bottom 51 is one row
    // too tall while 50 still fits.
    ready.SetBands({{0, 10}}, {{20, 10, 60, 50}});
    using Area = ReadyRows::Area;
    const struct {
        Area Asked;
        bool Covered;
    } cases[] = {
        {{0, 0, 100, 10}, true},    // ready rows
        {{25, 35, 55, 45}, true},   // inside the area
        {{20, 5, 60, 50}, true},    // rows, then the area
        {{19, 35, 55, 45}, false},  // one column left of the area
        {{25, 35, 55, 51}, false},  // one row below
        {{0, 10, 100, 20}, false},  // pending rows, wider than the area
        {{5, 5, 5, 5}, true},       // nothing asked
    };
    // A request may be covered by both kinds together: for {20, 5, 60, 50} rows 5 to 9 come from
    // the band and rows 10 to 49 from the area.
    for (const auto& c : cases)
        EXPECT_EQ(ready.CoversArea(c.Asked), c.Covered)
            << c.Asked.Left << "," << c.Asked.Top << "," << c.Asked.Right << "," << c.Asked.Bottom;

    // Painting order: pending part first, the ready area over it.
    std::vector<std::string> calls;
    const auto text = [](const char* what, const Area& a) {
        return std::string(what) + " " + std::to_string(a.Left) + "," + std::to_string(a.Top) + "," +
               std::to_string(a.Right) + "," + std::to_string(a.Bottom);
    };
    ready.SplitArea(
        {0, 0, 100, 40}, [&](const Area& a) { calls.push_back(text("ready", a)); },
        [&](const Area& a) { calls.push_back(text("pending", a)); });
    // The pending part spans the full width, including the columns of the ready area, so painting
    // in another order would hide that area. It is also clipped to the request: its bottom of 50
    // becomes 40.
    EXPECT_EQ(calls, (std::vector<std::string>{"ready 0,0,100,10", "pending 0,10,100,40", "ready 20,10,60,40"}));

    // Once everything is ready the separate areas are dropped, and a request of any size is
    // covered.
    ready.SetAll();
    EXPECT_TRUE(ready.Areas().empty());
    EXPECT_TRUE(ready.CoversArea({0, 0, 1000, 1000}));
}

}  // namespace
