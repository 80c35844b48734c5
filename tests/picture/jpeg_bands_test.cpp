// The JPEG decoding that goes on after the header on worker threads, without
// Qt: a picture decoded by two threads (the lower one skipping to its band)
// must be the picture one thread decodes, rows must be reported only once
// final, damage once, and a stop must end the work and leave a report of what
// was actually done.

#include <gtest/gtest.h>

#include "jpeg_files.h"

#include <jerror.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "expect_error.h"
#include "picture/jpeg_bands.h"
#include "picture/jpeg_walk.h"
#include "picture/pixel_block.h"
#include "picture/ready_rows.h"
#include "temp_dir.h"

namespace siatkomir::picture {
namespace {

using testing::EncodeJpegRows;
using testing::FindJpegMarker;
using testing::JpegOptions;
using testing::TempDir;
using testing::WriteBytes;

// Fine noise over gradients: every row differs, so a row taken from the wrong
// place or upsampled from the wrong neighbours shows. Quality 85 whatever `how`
// says.
std::string EncodeNoise(int width, int height, JpegOptions how = {}) {
    how.Quality = 85;
    std::uint32_t noise = 12345;
    return EncodeJpegRows(width, height, how, [&](int y, std::span<JSAMPLE> row) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            row[i] = static_cast<JSAMPLE>((static_cast<int>(i) + 3 * y + static_cast<int>(noise >> 28)) & 0xFF);
        }
    });
}

// The bytes of the scan data at `share` of its length set to a restart marker
// out of place, which libjpeg reports as damage there.
std::string DamagedAt(std::string jpeg, double share) {
    const std::size_t scan = FindJpegMarker(jpeg, 0xDA);
    const std::size_t at = scan + static_cast<std::size_t>((jpeg.size() - scan) * share);
    jpeg[at] = '\xFF';
    jpeg[at + 1] = '\xD3';
    return jpeg;
}

// Luminance sampling factors for a colour file.
JpegOptions Sampled(int horizontal, int vertical, J_COLOR_SPACE space = JCS_RGB) {
    return {.Space = space, .HorizontalSampling = horizontal, .VerticalSampling = vertical};
}

constexpr JpegBands::Options kOneThread{kMaxPicturePixels, kMaxPicturePixels, 0.8};
constexpr JpegBands::Options kTwoThreads{kMaxPicturePixels, 0, 0.8};

struct Decoded {
    PixelBlock Pixels;
    std::string Damage;
    int Threads;
};

bool SameRow(RowBuffer a, RowBuffer b, int y) {
    return std::memcmp(a.Row(y), b.Row(y), static_cast<std::size_t>(a.width) * 4) == 0;
}

// The first row that differs, or -1.
int FirstDifferentRow(RowBuffer a, RowBuffer b) {
    for (int y = 0; y < a.height; ++y)
        if (!SameRow(a, b, y)) return y;
    return -1;
}

// libjpeg's own decode of the whole file in one pass, top to bottom, into
// packed BGRX rows (the fourth byte 0xFF, as libjpeg writes it): what a
// progressive file must decode to, whatever order its rows come in.
struct PlainDecode {
    std::vector<std::uint32_t> Pixels;
    int Width = 0;
    int Height = 0;
    int FirstWarning = -1;
    bool Failed = false;

    RowBuffer Rows() {
        return {reinterpret_cast<std::uint8_t*>(Pixels.data()), std::ptrdiff_t{Width} * 4, Width, Height};
    }
};

struct PlainErrors {
    jpeg_error_mgr Public;
    std::jmp_buf Jump;
    int FirstWarning;
};

PlainDecode DecodePlainly(const std::string& jpeg) {
    PlainDecode plain;
    jpeg_decompress_struct info{};
    PlainErrors errors{};
    errors.FirstWarning = -1;
    info.err = jpeg_std_error(&errors.Public);
    errors.Public.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<PlainErrors*>(common->err)->Jump, 1);
    };
    errors.Public.emit_message = [](j_common_ptr common, int level) {
        auto* errors = reinterpret_cast<PlainErrors*>(common->err);
        if (level < 0 && errors->FirstWarning < 0) errors->FirstWarning = common->err->msg_code;
    };
    jpeg_create_decompress(&info);
    if (setjmp(errors.Jump) == 0) {
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
        jpeg_read_header(&info, TRUE);
        info.out_color_space = JCS_EXT_BGRX;
        jpeg_start_decompress(&info);
        plain.Width = static_cast<int>(info.output_width);
        plain.Height = static_cast<int>(info.output_height);
        plain.Pixels.resize(static_cast<std::size_t>(plain.Width) * plain.Height);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = reinterpret_cast<JSAMPROW>(plain.Rows().Row(static_cast<int>(info.output_scanline)));
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
    } else {
        plain.Failed = true;
    }
    plain.FirstWarning = errors.FirstWarning;
    jpeg_destroy_decompress(&info);
    return plain;
}

class JpegBandsTest : public ::testing::Test {
protected:
    int Open(const std::string& bytes) {
        const std::string path = dir / ("picture" + std::to_string(files_++) + ".jpg");
        WriteBytes(path, bytes);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        return fd;
    }

    Decoded Decode(const std::string& bytes, JpegBands::Options options) {
        JpegBands bands(Open(bytes), options);
        PixelBlock pixels(bands.Width(), bands.Height());
        std::string damage = bands.Finish(pixels.Rows());
        return {std::move(pixels), std::move(damage), bands.Threads()};
    }

    TempDir dir;

private:
    int files_ = 0;
};

TEST(PixelBlockTest, PackedRowsOfZerosOwnedByOneBlock) {
    PixelBlock block(7, 5);
    const RowBuffer rows = block.Rows();
    EXPECT_EQ(rows.width, 7);
    EXPECT_EQ(rows.height, 5);
    EXPECT_EQ(rows.stride, std::ptrdiff_t{7} * 4);
    for (int y = 0; y < rows.height; ++y)
        for (int x = 0; x < rows.width; ++x)
            ASSERT_EQ(rows.Row(y)[x], 0u) << x << "," << y;
    rows.Row(4)[6] = 0xFF102030;  // the last pixel is the block's own

    PixelBlock taken = std::move(block);
    EXPECT_EQ(taken.Rows().pixels, rows.pixels);
    EXPECT_EQ(taken.Rows().Row(4)[6], 0xFF102030u);
    EXPECT_EQ(block.Rows().pixels, nullptr);

    for (const auto& [width, height] : {std::pair{0, 5}, {5, 0}, {-1, 5}})
        EXPECT_THROW(PixelBlock(width, height), std::bad_alloc) << width << " x " << height;
}

TEST_F(JpegBandsTest, TwoThreadsDecodeWhatOneDecodes) {
    const struct {
        const char* Name;
        JpegOptions How;
        int Width;
        int Height;
    } cases[] = {
        {"4:2:0", Sampled(2, 2), 97, 203},
        {"4:2:0 rows of whole iMCUs", Sampled(2, 2), 64, 320},
        {"4:2:2", Sampled(2, 1), 80, 150},
        {"4:4:0", Sampled(1, 2), 80, 150},
        {"4:4:4", Sampled(1, 1), 80, 131},
        {"grey", {.Space = JCS_GRAYSCALE}, 77, 140},
        {"cmyk", Sampled(1, 1, JCS_CMYK), 40, 130},
        {"restart markers", {.RestartRows = 1, .HorizontalSampling = 2, .VerticalSampling = 2}, 90, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string jpeg = EncodeNoise(c.Width, c.Height, c.How);
        const Decoded whole = Decode(jpeg, kOneThread);
        EXPECT_EQ(whole.Threads, 1);
        const Decoded split = Decode(jpeg, kTwoThreads);
        EXPECT_EQ(split.Threads, 2);
        EXPECT_EQ(whole.Damage, "");
        EXPECT_EQ(split.Damage, "");
        EXPECT_EQ(FirstDifferentRow(whole.Pixels.Rows(), split.Pixels.Rows()), -1);
        // 0xffRRGGBB: opaque for Qt's RGB32 laid over the same memory.
        const RowBuffer rows = split.Pixels.Rows();
        for (int y = 0; y < rows.height; ++y)
            for (int x = 0; x < rows.width; ++x)
                ASSERT_EQ(rows.Row(y)[x] >> 24, 0xFFu) << x << "," << y;
    }
}

// What libjpeg reads of the scan in `jpeg`'s header, for the walk.
std::optional<JpegScanLayout> LayoutOf(const std::string& jpeg) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&info, TRUE);
    std::optional<JpegScanLayout> layout = JpegScanLayoutOf(info, jpeg.size() - info.src->bytes_in_buffer);
    jpeg_destroy_decompress(&info);
    return layout;
}

ReadAt ReaderOf(const std::string& jpeg) {
    return [&jpeg](void* buffer, std::size_t size, std::uint64_t offset) -> std::int64_t {
        const std::size_t count = offset < jpeg.size() ? std::min<std::size_t>(size, jpeg.size() - offset) : 0;
        std::memcpy(buffer, jpeg.data() + offset, count);
        return static_cast<std::int64_t>(count);
    };
}

// The file made from a scan's data below a row decodes, below its made-up
// first iMCU row and the one after it, to the rows of the original there.
TEST_F(JpegBandsTest, TheWalkToARowDecodesToTheOriginalsRowsBelowIt) {
    const struct {
        const char* Name;
        JpegOptions How;
        int Width;
        int Height;
        int ImcuRow;
    } cases[] = {
        {"4:2:0", Sampled(2, 2), 97, 203, 8},
        {"4:2:0, tables made for the picture",
         {.HorizontalSampling = 2, .VerticalSampling = 2, .OptimizeCoding = true},
         301,
         250,
         11},
        {"4:2:0, from the first row", Sampled(2, 2), 64, 100, 1},
        {"4:2:0, from the last row", Sampled(2, 2), 64, 100, 6},
        // Data read in several chunks, the row's data and its end in later ones.
        {"4:2:0, read in chunks, from a row past the first", Sampled(2, 2), 1200, 1100, 40},
        {"4:2:0, read in chunks, from the first chunk on", Sampled(2, 2), 1200, 1100, 2},
        {"4:2:2", Sampled(2, 1), 80, 150, 12},
        {"4:4:0", Sampled(1, 2), 80, 150, 5},
        {"4:4:4", Sampled(1, 1), 80, 131, 9},
        {"4:1:1 (4 x 1)", Sampled(4, 1), 133, 90, 7},
        {"grey", {.Space = JCS_GRAYSCALE}, 77, 140, 13},
        {"grey, tables made for the picture", {.Space = JCS_GRAYSCALE, .OptimizeCoding = true}, 77, 140, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string jpeg = EncodeNoise(c.Width, c.Height, c.How);
        const std::optional<JpegScanLayout> layout = LayoutOf(jpeg);
        ASSERT_TRUE(layout.has_value());
        const std::vector<std::uint8_t> file = WalkToImcuRow(*layout, ReaderOf(jpeg), jpeg.size(), c.ImcuRow);
        ASSERT_FALSE(file.empty());
        PlainDecode original = DecodePlainly(jpeg);
        PlainDecode below = DecodePlainly(std::string(file.begin(), file.end()));
        ASSERT_FALSE(below.Failed);
        EXPECT_EQ(below.FirstWarning, -1);
        const int imcu = ImcuRows(*layout);
        const int offset = (c.ImcuRow - 1) * imcu;
        ASSERT_EQ(below.Height, original.Height - offset);
        for (int y = 2 * imcu; y < below.Height; ++y)
            ASSERT_EQ(std::memcmp(below.Rows().Row(y), original.Rows().Row(y + offset),
                                  static_cast<std::size_t>(original.Width) * 4),
                      0)
                << "row " << y + offset;
    }
}

// Whatever it is not sure of, it leaves to libjpeg.
TEST_F(JpegBandsTest, TheWalkToARowIsNotMadeOfWhatItCannotWalk) {
    const std::string plain = EncodeNoise(97, 203, Sampled(2, 2));
    const std::size_t scan = FindJpegMarker(plain, 0xDA);
    // The plain file's layout over other data, as a file damaged past its header reads.
    const std::optional<JpegScanLayout> layout = LayoutOf(plain);
    const auto fromRow = [&](const std::string& jpeg, int row, const std::atomic<bool>* cancel = nullptr) {
        return WalkToImcuRow(*layout, ReaderOf(jpeg), jpeg.size(), row, cancel);
    };
    ASSERT_FALSE(fromRow(plain, 8).empty());

    for (const auto& [name, how] : {std::pair{"restart markers", JpegOptions{.RestartRows = 1}},
                                    {"progressive", JpegOptions{.Progressive = true}},
                                    {"arithmetic coding", JpegOptions{.Arithmetic = true}}}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(LayoutOf(EncodeNoise(97, 203, how)).has_value());
    }
    // The data of the same header, damaged or cut short.
    const std::string middle = plain.substr(0, scan + (plain.size() - scan) / 2);
    const std::string damagedAbove = DamagedAt(plain, 0.3);
    const std::string damagedBelow = DamagedAt(plain, 0.9);
    // A byte past the last code's: whether libjpeg reports it depends on how
    // far it had read ahead, which differs between the two files.
    const std::string leftOver = plain.substr(0, plain.size() - 2) + '\x5A' + plain.substr(plain.size() - 2);
    std::atomic<bool> cancel{true};
    const struct {
        const char* Name;
        std::string Jpeg;
        int Row;
        const std::atomic<bool>* Cancel;
    } declined[] = {
        {"the data ends above the row", middle, 10, nullptr},
        {"the data ends below the row, without an end of image", plain.substr(0, plain.size() - 40), 8, nullptr},
        {"a marker in the data above the row", damagedAbove, 8, nullptr},
        {"a marker in the data below the row", damagedBelow, 8, nullptr},
        {"a byte left over before the end of image", leftOver, 8, nullptr},
        {"the first row", plain, 0, nullptr},
        {"past the last row", plain, 13, nullptr},
        {"stopped", plain, 8, &cancel},
    };
    for (const auto& c : declined) {
        SCOPED_TRACE(c.Name);
        EXPECT_TRUE(fromRow(c.Jpeg, c.Row, c.Cancel).empty());
    }
}

// The bits of padding after the last code of a scan (0 to 7) in a file that
// ends in its scan's data and an end-of-image marker: the low bits of the last
// byte that can be flipped without changing anything libjpeg decodes.
int FinalPadding(const std::string& jpeg) {
    const PlainDecode original = DecodePlainly(jpeg);
    // The last byte of data, and whether it is a stuffed 0xFF.
    const bool stuffed = static_cast<std::uint8_t>(jpeg[jpeg.size() - 3]) == 0x00;
    const std::size_t last = jpeg.size() - (stuffed ? 4 : 3);
    int padding = 0;
    for (; padding < 8; ++padding) {
        const auto flipped = static_cast<char>(jpeg[last] ^ (1 << padding));
        std::string changed = jpeg.substr(0, last) + flipped;
        if (static_cast<std::uint8_t>(flipped) == 0xFF) changed += '\0';
        changed += jpeg.substr(jpeg.size() - 2);
        PlainDecode decoded = DecodePlainly(changed);
        if (decoded.Failed || decoded.FirstWarning != original.FirstWarning || decoded.Pixels != original.Pixels) break;
    }
    return padding;
}

// The made-up file begins its copy of the original's data at another bit of
// a byte than the original, so the original's final padding lands anywhere
// in the made-up file's last bytes. Whichever it is, the file from a row must
// end with the original's last code, so that libjpeg finds no bytes of mere
// padding before its end marker and reports the damage it reports for the
// original (none): files whose padding lands at every bit offset, in both
// sampling layouts that halve the chroma across, with tables made for the
// picture (codes of every length, so every alignment comes up).
TEST_F(JpegBandsTest, TheWalkToARowEndsWhereTheOriginalsDataEnds) {
    for (const auto& [layoutName, how] :
         {std::pair{"4:2:2", JpegOptions{.HorizontalSampling = 2, .VerticalSampling = 1, .OptimizeCoding = true}},
          {"4:2:0", JpegOptions{.HorizontalSampling = 2, .VerticalSampling = 2, .OptimizeCoding = true}}}) {
        bool paddings[8] = {};
        for (int height = 96; height < 96 + 48; ++height) {
            SCOPED_TRACE(std::string(layoutName) + ", 104 x " + std::to_string(height));
            const std::string jpeg = EncodeNoise(104, height, how);
            paddings[FinalPadding(jpeg)] = true;

            const std::optional<JpegScanLayout> layout = LayoutOf(jpeg);
            ASSERT_TRUE(layout.has_value());
            const int imcu = ImcuRows(*layout);
            // The file from every row is taken, and clean.
            for (int row = 1; row < (height + imcu - 1) / imcu; ++row) {
                const std::vector<std::uint8_t> file = WalkToImcuRow(*layout, ReaderOf(jpeg), jpeg.size(), row);
                ASSERT_FALSE(file.empty()) << "from iMCU row " << row;
                EXPECT_EQ(DecodePlainly(std::string(file.begin(), file.end())).FirstWarning, -1)
                    << "from iMCU row " << row;
            }
            // Two bands split at every row that leaves the lower one a walk
            // decode what one band decodes, and report the same damage.
            const Decoded whole = Decode(jpeg, kOneThread);
            EXPECT_EQ(whole.Damage, "");
            for (int at = 3 * imcu; at < height - imcu; at += imcu) {
                const JpegBands::Options options{kMaxPicturePixels, 0, (at + 0.5) / height};
                const Decoded split = Decode(jpeg, options);
                ASSERT_EQ(split.Threads, 2);
                EXPECT_EQ(split.Damage, whole.Damage) << "split at row " << at;
                EXPECT_EQ(FirstDifferentRow(whole.Pixels.Rows(), split.Pixels.Rows()), -1) << "split at row " << at;
            }
        }
        for (int padding = 0; padding < 8; ++padding)
            EXPECT_TRUE(paddings[padding]) << layoutName << ": no file padded with " << padding << " bits";
    }
}

TEST_F(JpegBandsTest, ProgressiveFilesAreDecodedWholeByOneThread) {
    const std::string jpeg = EncodeNoise(90, 200, {.Progressive = true});
    JpegBands bands(Open(jpeg), kTwoThreads);
    EXPECT_TRUE(bands.Progressive());
    EXPECT_EQ(bands.Threads(), 1);
    EXPECT_EQ(bands.Width(), 90);
    EXPECT_EQ(bands.Height(), 200);
    const PixelBlock pixels(90, 200);
    EXPECT_EQ(bands.Finish(pixels.Rows()), "");
}

// The rows of a file of several scans are turned into pixels in passes of
// their own (the corner views' rows first), skipping over the others: every
// row must still be what one pass from the top gives, damage included.
TEST_F(JpegBandsTest, ProgressiveFilesDecodeToWhatLibjpegDecodesInOnePass) {
    const auto progressive = [](JpegOptions how) {
        how.Progressive = true;
        return how;
    };
    const std::string tall = EncodeNoise(97, 1500, progressive(Sampled(2, 2)));
    const std::size_t scan = FindJpegMarker(tall, 0xDA, 4);
    ASSERT_NE(scan, std::string::npos);
    const struct {
        const char* Name;
        std::string Jpeg;
        JpegBands::Options Options;
    } cases[] = {
        {"4:2:0, bands at the top, the bottom and between", tall, {}},
        {"4:2:0, height not whole iMCUs", EncodeNoise(90, 1203, progressive(Sampled(2, 2))), {}},
        {"4:2:0, split in the middle", tall, {kMaxPicturePixels, kMaxPicturePixels, 0.5}},
        {"4:2:2", EncodeNoise(80, 1100, progressive(Sampled(2, 1))), {}},
        {"4:4:0", EncodeNoise(80, 1100, progressive(Sampled(1, 2))), {}},
        {"4:4:4", EncodeNoise(80, 700, progressive(Sampled(1, 1))), {}},
        {"grey", EncodeNoise(77, 900, {.Space = JCS_GRAYSCALE, .Progressive = true}), {}},
        {"arithmetic coding", EncodeNoise(64, 800, {.Progressive = true, .Arithmetic = true}), {}},
        {"shorter than the top band", EncodeNoise(50, 100, progressive(Sampled(2, 2))), {}},
        {"cut in its fourth scan", tall.substr(0, scan + 200), {}},
        {"damaged in a scan", DamagedAt(tall, 0.5), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        PlainDecode plain = DecodePlainly(c.Jpeg);
        ASSERT_FALSE(plain.Failed);
        JpegBands bands(Open(c.Jpeg), c.Options);
        EXPECT_TRUE(bands.Progressive());
        EXPECT_EQ(bands.Threads(), 1);
        PixelBlock pixels(bands.Width(), bands.Height());
        std::vector<RowRange> blank;
        const std::string damage = bands.Finish(pixels.Rows(), &blank);
        EXPECT_EQ(damage, plain.FirstWarning < 0 ? "" : "JPEG error #" + std::to_string(plain.FirstWarning));
        EXPECT_TRUE(blank.empty());
        EXPECT_EQ(FirstDifferentRow(pixels.Rows(), plain.Rows()), -1);
    }

    // CMYK rows are converted by the bands, not by libjpeg: the same picture
    // coded progressively (the same coefficients, scan by scan) must give
    // what it gives coded in one scan, whose rows come top to bottom.
    const JpegOptions cmyk = Sampled(1, 1, JCS_CMYK);
    const Decoded sequential = Decode(EncodeNoise(40, 700, cmyk), kOneThread);
    const Decoded progressiveCmyk = Decode(EncodeNoise(40, 700, progressive(cmyk)), JpegBands::Options{});
    EXPECT_EQ(progressiveCmyk.Damage, "");
    EXPECT_EQ(FirstDifferentRow(progressiveCmyk.Pixels.Rows(), sequential.Pixels.Rows()), -1);
}

// A progressive file's scans are all read before its first row: damage that
// stops libjpeg there leaves every row blank and untouched, with its code.
TEST_F(JpegBandsTest, AProgressiveFileThatFailsInItsScansLeavesEveryRowBlank) {
    std::string jpeg = EncodeNoise(64, 900, {.Progressive = true});
    // The second scan (luminance AC) made to end before it begins.
    const std::size_t scan = FindJpegMarker(jpeg, 0xDA, 2);
    ASSERT_NE(scan, std::string::npos);
    ASSERT_EQ(jpeg[scan + 4], '\x01');  // one component
    jpeg[scan + 7] = '\x0A';            // Ss
    jpeg[scan + 8] = '\x05';            // Se
    ASSERT_TRUE(DecodePlainly(jpeg).Failed);

    JpegBands bands(Open(jpeg), JpegBands::Options{});
    PixelBlock pixels(bands.Width(), bands.Height());
    const RowBuffer rows = pixels.Rows();
    constexpr std::uint32_t kUntouched = 0x12345678;
    for (int y = 0; y < rows.height; ++y)
        std::fill(rows.Row(y), rows.Row(y) + rows.width, kUntouched);
    bands.Start(rows, {});
    bands.Wait();
    const JpegBands::Progress progress = bands.Poll();
    ASSERT_TRUE(progress.Finished);
    EXPECT_EQ(progress.DeferredError, "JPEG error #" + std::to_string(JERR_BAD_PROGRESSION));
    ASSERT_EQ(progress.Blank.size(), 1u);
    EXPECT_EQ(progress.Blank[0].Begin, 0);
    EXPECT_EQ(progress.Blank[0].End, rows.height);
    for (int y = 0; y < rows.height; ++y)
        ASSERT_EQ(rows.Row(y)[rows.width - 1], kUntouched) << "row " << y;
}

// Once a progressive file's scans are read, the rows the corner views and the
// corner search need (an eighth at the top and at the bottom) are reported
// ready before the middle of the picture, each row only once it holds its
// pixels.
TEST_F(JpegBandsTest, TheCornerRowsOfAProgressiveFileComeFirst) {
    constexpr int kWidth = 120;
    constexpr int kHeight = 2400;
    const std::string jpeg = EncodeNoise(kWidth, kHeight, {.Progressive = true});
    PlainDecode plain = DecodePlainly(jpeg);
    JpegBands bands(Open(jpeg), JpegBands::Options{});
    const PixelBlock pixels(kWidth, kHeight);

    // Every notice is seen: the worker calls `notify` and polls right there.
    std::vector<std::vector<RowRange>> seen;
    std::string wrongRows;
    bands.Start(pixels.Rows(), [&] {
        JpegBands::Progress progress = bands.Poll();
        for (const RowRange& ready : progress.Ready)
            for (int y = ready.Begin; y < ready.End; ++y)
                if (wrongRows.empty() && !SameRow(pixels.Rows(), plain.Rows(), y))
                    wrongRows = "row " + std::to_string(y) + " reported before its pixels";
        seen.push_back(std::move(progress.Ready));
    });
    bands.Wait();
    EXPECT_EQ(wrongRows, "");
    EXPECT_TRUE(bands.Poll().Finished);

    constexpr int kEighth = kHeight / 8;
    bool cornersBeforeMiddle = false;
    std::vector<RowRange> last;
    for (const std::vector<RowRange>& ready : seen) {
        ReadyRows rows;
        rows.SetBands(ready);
        const bool corners = rows.Covers(0, kEighth) && rows.Covers(kHeight - kEighth, kHeight);
        bool middle = false;
        rows.Split(
            kHeight / 4, kHeight * 3 / 4, [&](int, int) { middle = true; }, [](int, int) {});
        if (middle) {
            ASSERT_TRUE(corners) << "middle rows before the corners' rows";
        }
        cornersBeforeMiddle = cornersBeforeMiddle || (corners && !rows.Covers(0, kHeight));
        // Ready rows never go back to pending.
        for (const RowRange& before : last)
            ASSERT_TRUE(rows.Covers(before.Begin, before.End)) << before.Begin << ".." << before.End;
        last = ready;
    }
    EXPECT_TRUE(cornersBeforeMiddle);
}

TEST_F(JpegBandsTest, RowsAreReportedTopDownPerThreadUntilTheWholeIsIn) {
    for (const JpegBands::Options& options : {kOneThread, kTwoThreads}) {
        const std::string jpeg = EncodeNoise(120, 400);
        const Decoded reference = Decode(jpeg, kOneThread);
        JpegBands bands(Open(jpeg), options);
        SCOPED_TRACE(bands.Threads());
        const PixelBlock pixels(120, 400);
        std::atomic<int> notices{0};
        bands.Start(pixels.Rows(), [&] { ++notices; });

        // Polled as the window polls: whatever is reported ready is final.
        std::vector<RowRange> last;
        JpegBands::Progress progress;
        do {
            progress = bands.Poll();
            ASSERT_LE(progress.Ready.size(), static_cast<std::size_t>(bands.Threads()));
            for (std::size_t i = 0; i < progress.Ready.size(); ++i) {
                const RowRange& rows = progress.Ready[i];
                ASSERT_LT(rows.Begin, rows.End);
                if (i > 0) {
                    ASSERT_LT(progress.Ready[i - 1].End, rows.Begin);
                }
                for (int y = rows.Begin; y < rows.End; ++y)
                    ASSERT_TRUE(SameRow(pixels.Rows(), reference.Pixels.Rows(), y)) << "row " << y;
            }
            // Ready rows never go back to pending.
            for (const RowRange& before : last) {
                bool kept = false;
                for (const RowRange& now : progress.Ready)
                    kept = kept || (now.Begin <= before.Begin && before.End <= now.End);
                ASSERT_TRUE(kept) << before.Begin << ".." << before.End;
            }
            last = progress.Ready;
        } while (!progress.Finished);
        bands.Wait();

        ASSERT_EQ(progress.Ready.size(), 1u);
        EXPECT_EQ(progress.Ready[0].Begin, 0);
        EXPECT_EQ(progress.Ready[0].End, 400);
        EXPECT_EQ(progress.DeferredError, "");
        EXPECT_GE(notices.load(), 1);
    }
}

TEST_F(JpegBandsTest, DamageIsReportedOnceWithTheFirstCodeInTheFile) {
    const std::string jpeg = EncodeNoise(64, 320);
    const std::size_t scan = FindJpegMarker(jpeg, 0xDA);
    ASSERT_NE(scan, std::string::npos);
    const std::string early = DamagedAt(jpeg, 0.2);  // in the upper thread's rows
    const std::string late = DamagedAt(jpeg, 0.95);  // in the lower thread's rows only
    const std::string cut = jpeg.substr(0, scan + (jpeg.size() - scan) / 2);

    for (const std::string& damaged : {early, late, cut}) {
        const Decoded whole = Decode(damaged, kOneThread);
        ASSERT_EQ(whole.Damage.rfind("JPEG error #", 0), 0u) << whole.Damage;
        const Decoded split = Decode(damaged, kTwoThreads);
        EXPECT_EQ(split.Damage, whole.Damage);
        // Rows before the damage are the picture's own either way.
        EXPECT_TRUE(SameRow(split.Pixels.Rows(), whole.Pixels.Rows(), 5));
    }
    EXPECT_EQ(Decode(cut, kTwoThreads).Damage, "JPEG error #" + std::to_string(JWRN_JPEG_EOF));
}

// Rows past the end of the data are left as the memory held them (fresh
// memory stays untouched) and reported blank, whether the file stops or an
// end-of-image marker comes early; rows before are decoded.
TEST_F(JpegBandsTest, RowsTheDataNeverReachesAreNeverWritten) {
    const std::string jpeg = EncodeNoise(64, 2048);
    const std::size_t scan = FindJpegMarker(jpeg, 0xDA);
    ASSERT_NE(scan, std::string::npos);
    const std::string cut = jpeg.substr(0, scan + (jpeg.size() - scan) / 4);
    constexpr std::uint32_t kUntouched = 0x12345678;
    const struct {
        const char* Name;
        std::string Bytes;
        JpegBands::Options Options;
    } cases[] = {
        {"cut, one thread", cut, kOneThread},
        {"cut, two threads", cut, kTwoThreads},
        {"early end of image", cut + "\xFF\xD9", kOneThread},
        {"early end of image, two threads", cut + "\xFF\xD9" + std::string(1000, '\0'), kTwoThreads},
    };
    for (const auto& c : cases) {
        JpegBands bands(Open(c.Bytes), c.Options);
        PixelBlock pixels(bands.Width(), bands.Height());
        const RowBuffer rows = pixels.Rows();
        for (int y = 0; y < rows.height; ++y)
            std::fill(rows.Row(y), rows.Row(y) + rows.width, kUntouched);
        bands.Start(rows, {});
        bands.Wait();
        const JpegBands::Progress progress = bands.Poll();
        ASSERT_TRUE(progress.Finished) << c.Name;
        EXPECT_EQ(progress.DeferredError.rfind("JPEG error #", 0), 0u) << c.Name;
        ASSERT_FALSE(progress.Blank.empty()) << c.Name;
        EXPECT_EQ(progress.Blank.back().End, 2048) << c.Name;
        // About a quarter of the rows have data: the rest is blank.
        EXPECT_GT(progress.Blank.front().Begin, 300) << c.Name;
        EXPECT_LT(progress.Blank.front().Begin, 700) << c.Name;
        for (const RowRange& blank : progress.Blank)
            for (int y = blank.Begin; y < blank.End; ++y)
                ASSERT_EQ(rows.Row(y)[0], kUntouched) << c.Name << ", row " << y;
        EXPECT_NE(rows.Row(progress.Blank.front().Begin - 1)[0], kUntouched) << c.Name;
    }
}

// A file too short for the picture its header declares is refused before any
// pixel memory is needed: even a flat picture takes two bits per 8 x 8 block.
TEST_F(JpegBandsTest, AFileFarTooShortForItsPictureIsRefused) {
    const std::string eof = "JPEG error #" + std::to_string(JWRN_JPEG_EOF);
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const std::string small = EncodeNoise(16, 16, {.Progressive = progressive});
        EXPECT_APP_ERROR((void)JpegBands(Open(testing::JpegClaiming(small, 16000, 16000)), kOneThread), eof);
        // Long enough for its size: opens (the data's damage is the decoding's).
        const std::string padded = testing::JpegClaiming(small, 400, 400) + std::string(8000, '\0');
        EXPECT_EQ(JpegBands(Open(padded), kOneThread).Width(), 400);
    }
}

TEST_F(JpegBandsTest, HeaderProblemsFailAsTheyFailFromMemory) {
    const std::string jpeg = EncodeNoise(16, 16);
    const std::size_t scan = FindJpegMarker(jpeg, 0xDA);
    ASSERT_NE(scan, std::string::npos);
    const std::string cases[] = {"", "not a jpeg", jpeg.substr(0, 20), jpeg.substr(0, scan)};
    for (const std::string& bytes : cases) {
        std::string expected = "no error";
        try {
            JpegBands(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), kOneThread);
        } catch (const AppError& error) {
            expected = error.what();
        }
        SCOPED_TRACE(expected);
        EXPECT_EQ(expected.rfind("JPEG error #", 0), 0u);
        EXPECT_APP_ERROR(JpegBands(Open(bytes)), expected);
    }
    EXPECT_APP_ERROR(JpegBands(Open(jpeg), {255, 0, 0.8}), "JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG));
}

// What Poll() reports after a stop must be what the workers did: finished
// (every row final, the damage as a whole decode finds it) only when they ran
// to the end, else the rows that are final and no verdict on damage.
TEST_F(JpegBandsTest, AStopLeavesAnHonestReportOfWhatWasDone) {
    const std::string baseline = EncodeNoise(1000, 1200);
    const std::string damaged = DamagedAt(baseline, 0.95);
    // A progressive file is read whole before its first row: a stop has to
    // reach into that too.
    const std::string progressive = EncodeNoise(1000, 1200, {.Progressive = true});
    ASSERT_NE(Decode(damaged, kOneThread).Damage, "");

    enum class When { AtTheFirstNotice, AtOnce, AfterTheEnd };
    enum class Outcome { Unfinished, Finished, Either };
    const struct {
        const char* Name;
        const std::string* Jpeg;
        JpegBands::Options Options;
        When Stop;
        Outcome Expected;
    } cases[] = {
        {"baseline, one thread, stopped at the first notice", &baseline, kOneThread, When::AtTheFirstNotice,
         Outcome::Unfinished},
        {"baseline, two threads, stopped at the first notice", &baseline, kTwoThreads, When::AtTheFirstNotice,
         Outcome::Unfinished},
        {"progressive, stopped at the first notice", &progressive, kOneThread, When::AtTheFirstNotice,
         Outcome::Unfinished},
        {"baseline, one thread, stopped at once", &baseline, kOneThread, When::AtOnce, Outcome::Either},
        {"baseline, two threads, stopped at once", &baseline, kTwoThreads, When::AtOnce, Outcome::Either},
        {"progressive, stopped while its scans are read", &progressive, kOneThread, When::AtOnce, Outcome::Either},
        {"damaged, stopped at once", &damaged, kTwoThreads, When::AtOnce, Outcome::Either},
        {"baseline, stopped after the end", &baseline, kTwoThreads, When::AfterTheEnd, Outcome::Finished},
        {"progressive, stopped after the end", &progressive, kOneThread, When::AfterTheEnd, Outcome::Finished},
        {"damaged, one thread, stopped after the end", &damaged, kOneThread, When::AfterTheEnd, Outcome::Finished},
        {"damaged, two threads, stopped after the end", &damaged, kTwoThreads, When::AfterTheEnd, Outcome::Finished},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Decoded reference = Decode(*c.Jpeg, kOneThread);
        JpegBands bands(Open(*c.Jpeg), c.Options);
        const PixelBlock pixels(bands.Width(), bands.Height());
        const RowBuffer rows = pixels.Rows();
        std::function<void()> notify;
        if (c.Stop == When::AtTheFirstNotice)
            notify = [&bands] { bands.Stop(); };  // on the worker: Stop() does not wait
        bands.Start(rows, notify);
        if (c.Stop == When::AfterTheEnd) bands.Wait();
        bands.Cancel();

        const JpegBands::Progress progress = bands.Poll();
        if (c.Expected != Outcome::Either) {
            EXPECT_EQ(progress.Finished, c.Expected == Outcome::Finished);
        }
        if (progress.Finished) {
            ASSERT_EQ(progress.Ready.size(), 1u);
            EXPECT_EQ(progress.Ready[0].Begin, 0);
            EXPECT_EQ(progress.Ready[0].End, rows.height);
            EXPECT_EQ(progress.DeferredError, reference.Damage);
        } else {
            EXPECT_EQ(progress.DeferredError, "");
        }
        for (const RowRange& ready : progress.Ready)
            for (int y = ready.Begin; y < ready.End; ++y)
                ASSERT_TRUE(SameRow(rows, reference.Pixels.Rows(), y)) << "row " << y;
    }
}

}  // namespace
}  // namespace siatkomir::picture
