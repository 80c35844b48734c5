// The JPEG decoding that goes on after the header on worker threads: a picture
// decoded by two threads (the lower one skipping to its band) must be the
// picture one thread decodes, rows must be reported only once final, damage
// once, and a cancel must end the work.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <fcntl.h>
#include <unistd.h>

#include <QImage>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "expect_error.h"
#include "picture_files.h"
#include "temp_dir.h"
#include "ui/picture/jpeg_decoder.h"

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
std::string EncodeNoise(int width, int height, JpegOptions how = {})
{
    how.Quality = 85;
    // The seed is fixed, so the same size and options give the same samples on every run. The
    // lambda holds it by reference, so the noise runs on from row to row instead of starting
    // again.
    std::uint32_t noise = 12345;
    return EncodeJpegRows(width, height, how, [&](int y, std::span<JSAMPLE> row) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            // The top four bits add 0 to 15 to the gradient, and the sum wraps at 256: sample 10
            // of row 4 with noise 15 becomes 10 + 12 + 15 = 37. Here i counts samples, not pixels.
            row[i] = static_cast<JSAMPLE>((static_cast<int>(i) + 3 * y + static_cast<int>(noise >> 28)) & 0xFF);
        }
    });
}

// Luminance sampling factors for a colour file.
JpegOptions Sampled(int horizontal, int vertical, J_COLOR_SPACE space = JCS_RGB)
{
    return {.Space = space, .HorizontalSampling = horizontal, .VerticalSampling = vertical};
}

// The two sets differ only in their second value. With the pixel limit there, the tests expect a
// single thread; with 0, even a small baseline file is split between two.
constexpr JpegLoad::Options kOneThread{kMaxPicturePixels, kMaxPicturePixels, 0.8};
constexpr JpegLoad::Options kTwoThreads{kMaxPicturePixels, 0, 0.8};

class JpegLoadTest : public ::testing::Test {
protected:
    // Writes the bytes to a file of its own and returns an open descriptor, which the tests pass
    // to JpegLoad and never close themselves. The check is an EXPECT because a gtest ASSERT cannot
    // be used in a function that returns a value.
    int Open(const std::string& bytes)
    {
        const std::string path = dir / ("picture" + std::to_string(files_++) + ".jpg");
        WriteBytes(path, bytes);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        return fd;
    }

    // Takes a picture from header to last row through Finish alone, without Start or Poll. The
    // tests use it for reference pictures as well as for the results they check.
    LoadedPicture Decode(const std::string& bytes, JpegLoad::Options options, int* threads = nullptr)
    {
        JpegLoad load(Open(bytes), options);
        if (threads != nullptr)
            *threads = load.Threads();
        return load.Finish();
    }

    // Compares four bytes a pixel, so both images must be in a 32-bit format. The row stays -1
    // when the sizes differ, which tells that failure from a difference in pixels.
    static bool SamePixels(const QImage& a, const QImage& b, int* firstDifferentRow)
    {
        *firstDifferentRow = -1;
        if (a.size() != b.size())
            return false;
        for (int y = 0; y < a.height(); ++y)
            if (std::memcmp(a.constScanLine(y), b.constScanLine(y), static_cast<std::size_t>(a.width()) * 4) != 0) {
                *firstDifferentRow = y;
                return false;
            }
        return true;
    }

    TempDir dir;

private:
    // Numbers the files, so that a second Open in one test does not overwrite the first picture.
    int files_ = 0;
};

TEST_F(JpegLoadTest, TwoThreadsDecodeWhatOneDecodes)
{
    // The sizes put the edges of the coding blocks in different places. With 2 by 2 sampling an
    // iMCU covers 16 by 16 pixels: 97 by 203 leaves a partial column and a partial row (203 = 12 *
    // 16 + 11), while 64 by 320 divides evenly into 4 by 20.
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
        int threads = 0;
        const LoadedPicture whole = Decode(jpeg, kOneThread, &threads);
        EXPECT_EQ(threads, 1);
        const LoadedPicture split = Decode(jpeg, kTwoThreads, &threads);
        // Without the thread counts, the comparison could pass by setting one single-threaded
        // decode against another.
        EXPECT_EQ(threads, 2);
        EXPECT_EQ(whole.DeferredError, "");
        EXPECT_EQ(split.DeferredError, "");
        int row = 0;
        EXPECT_TRUE(SamePixels(whole.Image, split.Image, &row)) << "first different row " << row;
        EXPECT_EQ(split.Image.format(), QImage::Format_RGB32);
    }
}

TEST_F(JpegLoadTest, ProgressiveFilesAreDecodedWholeByOneThread)
{
    const std::string jpeg = EncodeNoise(90, 200, {.Progressive = true});
    // These options split a baseline file of this size, so the single thread expected below is due
    // to the progressive coding.
    JpegLoad load(Open(jpeg), kTwoThreads);
    EXPECT_TRUE(load.Progressive());
    EXPECT_EQ(load.Threads(), 1);
    const LoadedPicture picture = load.Finish();
    EXPECT_EQ(picture.DeferredError, "");
    EXPECT_EQ(picture.Image.size(), QSize(90, 200));
}

TEST_F(JpegLoadTest, RowsAreReportedTopDownPerThreadUntilTheWholeIsIn)
{
    for (const JpegLoad::Options& options : {kOneThread, kTwoThreads}) {
        const std::string jpeg = EncodeNoise(120, 400);
        const LoadedPicture reference = Decode(jpeg, kOneThread);
        JpegLoad load(Open(jpeg), options);
        SCOPED_TRACE(load.Threads());
        // Atomic because the callback may run on a worker thread while the test thread is polling.
        std::atomic<int> notices{0};
        load.Start([&] { ++notices; });

        // Polled as the window polls: whatever is reported ready is final.
        std::vector<JpegLoad::Rows> last;
        JpegLoad::Progress progress;
        do {
            progress = load.Poll();
            ASSERT_LE(progress.Ready.size(), static_cast<std::size_t>(load.Threads()));
            for (std::size_t i = 0; i < progress.Ready.size(); ++i) {
                const JpegLoad::Rows& rows = progress.Ready[i];
                ASSERT_LT(rows.Begin, rows.End);
                // The comparison is strict, so ranges that touch must already be merged: 0..200
                // and 200..400 would fail, and 0..400 is expected instead.
                if (i > 0) {
                    ASSERT_LT(progress.Ready[i - 1].End, rows.Begin);
                }
                // Only rows reported ready are read here, as the workers may still be writing the
                // others.
                for (int y = rows.Begin; y < rows.End; ++y)
                    ASSERT_EQ(std::memcmp(load.Image().constScanLine(y), reference.Image.constScanLine(y), 120 * 4), 0)
                        << "row " << y;
            }
            // Ready rows never go back to pending.
            for (const JpegLoad::Rows& before : last) {
                // An earlier range must lie inside a single current one: after 0..64, a report of
                // 0..128 passes and 0..32 fails.
                bool kept = false;
                for (const JpegLoad::Rows& now : progress.Ready)
                    kept = kept || (now.Begin <= before.Begin && before.End <= now.End);
                ASSERT_TRUE(kept) << before.Begin << ".." << before.End;
            }
            last = progress.Ready;
        } while (!progress.Finished);
        load.Wait();

        // At the end the bands of both threads must have joined into one range over all 400 rows.
        ASSERT_EQ(progress.Ready.size(), 1u);
        EXPECT_EQ(progress.Ready[0].Begin, 0);
        EXPECT_EQ(progress.Ready[0].End, 400);
        EXPECT_EQ(progress.DeferredError, "");
        // How many notices arrive depends on timing, so only a minimum of one is checked.
        EXPECT_GE(notices.load(), 1);
    }
}

TEST_F(JpegLoadTest, DamageIsReportedOnceWithTheFirstCodeInTheFile)
{
    const std::string jpeg = EncodeNoise(64, 320);
    // 0xDA marks the start of scan. Damage placed by its distance from there leaves the tables
    // before it intact, so the load gets past its header and the error is a deferred one.
    const std::size_t scan = FindJpegMarker(jpeg, 0xDA);
    ASSERT_NE(scan, std::string::npos);
    // Turns a share of the bytes from the scan marker onwards into an offset: with the marker at
    // 600 in a file of 10600 bytes, 0.2 gives 2600.
    const auto at = [&](double share) { return scan + static_cast<std::size_t>((jpeg.size() - scan) * share); };
    std::string early = jpeg;  // in the upper thread's rows
    // 0xFF followed by 0xD3 reads as the restart marker RST3 in the middle of the compressed data.
    early[at(0.2)] = '\xFF';
    early[at(0.2) + 1] = '\xD3';
    std::string late = jpeg;  // in the lower thread's rows only
    late[at(0.95)] = '\xFF';
    late[at(0.95) + 1] = '\xD3';
    const std::string cut = jpeg.substr(0, at(0.5));

    for (const std::string& damaged : {early, late, cut}) {
        const LoadedPicture whole = Decode(damaged, kOneThread);
        // Checked before the comparison below, which two empty errors would also satisfy.
        ASSERT_EQ(whole.DeferredError.rfind("JPEG error #", 0), 0u) << whole.DeferredError;
        const LoadedPicture split = Decode(damaged, kTwoThreads);
        EXPECT_EQ(split.DeferredError, whole.DeferredError);
        // Rows before the damage are the picture's own either way.
        EXPECT_EQ(std::memcmp(split.Image.constScanLine(5), whole.Image.constScanLine(5), 64 * 4), 0);
    }
    EXPECT_EQ(Decode(cut, kTwoThreads).DeferredError, "JPEG error #" + std::to_string(JWRN_JPEG_EOF));
}

TEST_F(JpegLoadTest, HeaderProblemsFailAsTheyFailFromMemory)
{
    const std::string jpeg = EncodeNoise(16, 16);
    const std::size_t scan = FindJpegMarker(jpeg, 0xDA);
    ASSERT_NE(scan, std::string::npos);
    // Nothing at all, no JPEG signature, a header broken off after 20 bytes, and a header that
    // ends where the scan should start.
    const std::string cases[] = {"", "not a jpeg", jpeg.substr(0, 20), jpeg.substr(0, scan)};
    for (const std::string& bytes : cases) {
        // If DecodeJpeg throws nothing, this text remains and fails the prefix check below.
        std::string expected = "no error";
        try {
            DecodeJpeg(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        } catch (const AppError& error) {
            expected = error.what();
        }
        SCOPED_TRACE(expected);
        EXPECT_EQ(expected.rfind("JPEG error #", 0), 0u);
        // The constructor itself has to throw, with the same text as the decoding from memory;
        // neither Start nor Finish is called.
        EXPECT_APP_ERROR(JpegLoad(Open(bytes)), expected);
    }
    // 16 by 16 is 256 pixels, one more than the limit of 255 given here.
    EXPECT_APP_ERROR(JpegLoad(Open(jpeg), {255, 0, 0.8}), "JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG));
}

TEST_F(JpegLoadTest, CancelEndsTheWorkUnfinished)
{
    // The picture must be large enough that its decoding cannot end between Start and Cancel, or
    // Finished would rightly be true. A smaller size would make the test depend on timing.
    const std::string baseline = EncodeNoise(1000, 1200);
    // A progressive file is read whole before its first row: the cancel has
    // to reach into that too.
    const std::string progressive = EncodeNoise(1000, 1200, {.Progressive = true});
    // The cases point to the two strings above instead of copying them, so those must outlive the
    // loop.
    const std::pair<const std::string*, JpegLoad::Options> cases[] = {
        {&baseline, kOneThread}, {&baseline, kTwoThreads}, {&progressive, kOneThread}};
    for (const auto& [jpeg, options] : cases) {
        JpegLoad load(Open(*jpeg), options);
        // An empty callback is passed, as this test looks at the state through Poll alone.
        load.Start({});
        load.Cancel();
        const JpegLoad::Progress progress = load.Poll();
        EXPECT_FALSE(progress.Finished);
        // Being cut off by a cancel must not be reported as damage to the file.
        EXPECT_EQ(progress.DeferredError, "");
    }
}

}  // namespace
}  // namespace siatkomir::picture
