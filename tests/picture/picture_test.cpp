// The picture loader against pictures made here: JPEGs written with libjpeg,
// bitmaps and icons written with Qt, metafiles written byte by byte.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <QImage>

#include <fcntl.h>
#include <signal.h>

#include <cstdint>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <utility>

#include "expect_error.h"
#include "picture_files.h"
#include "temp_dir.h"
#include "picture/jpeg_load.h"
#include "picture/metafile_client.h"
#include "picture/picture_loader.h"
#include "picture/pixel_image.h"

namespace {

using siatkomir::LoadedPicture;
using siatkomir::LoadPicture;
using siatkomir::testing::Bmp;
using siatkomir::testing::Emf;
using siatkomir::testing::EncodeJpeg;
using siatkomir::testing::EncodeWithQt;
using siatkomir::testing::FindJpegMarker;
using siatkomir::testing::JpegClaiming;
using siatkomir::testing::TempDir;
using siatkomir::testing::TwoColourPicture;
using siatkomir::testing::Wmf;
using siatkomir::testing::WriteBytes;

const QRgb kRed = qRgb(255, 0, 0);
const QRgb kBlue = qRgb(0, 0, 255);
const QRgb kWhite = qRgb(255, 255, 255);

std::string JpegError(int code) {
    return "JPEG error #" + std::to_string(code);
}

// ---------------------------------------------------------------- fixtures

// Quality 95 keeps the colours within the tolerances below.
constexpr int kQuality = 95;

// A small JPEG whose frame header claims another size.
std::string JpegDeclaring(unsigned width, unsigned height) {
    return JpegClaiming(EncodeJpeg(TwoColourPicture(8, 8), {.Quality = kQuality}), width, height);
}

// A 24-bit BMP header with the given size and only a few pixels behind it.
std::string BmpDeclaring(std::int32_t width, std::int32_t height) {
    return Bmp({.Width = width, .Height = height, .Pixels = std::string(16, '\x7f'), .DeclaredImageSize = 0});
}

void ExpectNear(QRgb actual, QRgb expected, int tolerance, const std::string& where) {
    EXPECT_NEAR(qRed(actual), qRed(expected), tolerance) << where;
    EXPECT_NEAR(qGreen(actual), qGreen(expected), tolerance) << where;
    EXPECT_NEAR(qBlue(actual), qBlue(expected), tolerance) << where;
}

class PictureLoader : public ::testing::Test {
protected:
    void SetUp() override { siatkomir::SetMetafileHelperPath(SIATKOMIR_METAFILE_HELPER); }
    void TearDown() override { siatkomir::SetMetafileHelperPath(SIATKOMIR_METAFILE_HELPER); }

    // Writes bytes under the temporary folder, making folders on the way.
    std::string Put(const std::string& name, const std::string& bytes) {
        const std::filesystem::path path = dir.path() / name;
        std::filesystem::create_directories(path.parent_path());
        WriteBytes(path, bytes);
        return path.string();
    }

    TempDir dir;
};

// ------------------------------------------------------------ extensions

TEST_F(PictureLoader, UnknownExtensionIsRefusedBeforeTheFileIsOpened) {
    // None of these exist: the extension is judged first.
    const struct {
        const char* Name;
        const char* Message;
    } cases[] = {
        {"sheet.gif", "Unknown picture file extension (.gif)"},
        {"sheet.Tga", "Unknown picture file extension (.Tga)"},
        {"sheet.tif.gz", "Unknown picture file extension (.gz)"},
        {"sheet.pngx", "Unknown picture file extension (.pngx)"},
        {"sheet.jpg.gz", "Unknown picture file extension (.gz)"},
        {"sheet", "Unknown picture file extension (.)"},
        {"sheet.", "Unknown picture file extension (.)"},
        {"maps.jpg/sheet", "Unknown picture file extension (.)"},
        {"v1.2/sheet", "Unknown picture file extension (.)"},
        {"sheet.jpgx", "Unknown picture file extension (.jpgx)"},
    };
    for (const auto& c : cases)
        EXPECT_APP_ERROR(LoadPicture(dir / c.Name), c.Message);
}

TEST_F(PictureLoader, ExtensionIsMatchedWithoutCaseAndOnlyInTheFileName) {
    const std::string jpeg = EncodeJpeg(TwoColourPicture(16, 8), {.Quality = kQuality});
    const std::string bmp = EncodeWithQt(TwoColourPicture(16, 8), "bmp");
    const struct {
        const char* Name;
        const std::string& Bytes;
    } cases[] = {
        {"SHEET.JPG", jpeg}, {"sheet.Jpeg", jpeg}, {"scans.v2/sheet.jpeg", jpeg},
        {".jpg", jpeg},      {"sheet.BMP", bmp},   {"old.maps.bmp/sheet.bmp", bmp},
    };
    for (const auto& c : cases) {
        const LoadedPicture picture = LoadPicture(Put(c.Name, c.Bytes));
        EXPECT_EQ(picture.Image.size(), QSize(16, 8)) << c.Name;
        EXPECT_EQ(picture.DeferredError, "") << c.Name;
    }
}

TEST_F(PictureLoader, FileThatCannotBeOpenedNamesThePath) {
    std::filesystem::create_directory(dir.path() / "folder.jpg");
    for (const char* name :
         {"missing.jpg", "missing.JPEG", "missing.bmp", "missing.ico", "missing.emf", "missing.wmf", "folder.jpg"}) {
        const std::string path = dir / name;
        EXPECT_APP_ERROR(LoadPicture(path), "Cannot open file " + path);
    }
}

// ------------------------------------------------- content against extension

TEST_F(PictureLoader, ContentThatDoesNotFitTheExtensionGetsThatFormatsMessage) {
    const QImage small = TwoColourPicture(16, 8);
    const std::string png = EncodeWithQt(small, "png");
    const std::string jpeg = EncodeJpeg(small, {.Quality = kQuality});
    const std::string bmp = EncodeWithQt(small, "bmp");
    const std::size_t frame = FindJpegMarker(jpeg, 0xC0);
    ASSERT_NE(frame, std::string::npos);
    const struct {
        const char* Name;
        std::string Bytes;
        std::string Message;
    } cases[] = {
        {"empty.jpg", "", JpegError(JERR_INPUT_EMPTY)},
        {"empty.jpeg", "", JpegError(JERR_INPUT_EMPTY)},
        {"empty.bmp", "", "Bitmap image is not valid"},
        {"empty.ico", "", "Icon image is not valid"},
        {"empty.emf", "", "Metafile is not valid"},
        {"empty.wmf", "", "Metafile is not valid"},
        {"text.jpg", "not a picture at all", JpegError(JERR_NO_SOI)},
        {"bitmap.jpg", bmp, JpegError(JERR_NO_SOI)},
        {"png.bmp", png, "Bitmap image is not valid"},
        {"jpeg.bmp", jpeg, "Bitmap image is not valid"},
        {"png.ico", png, "Icon image is not valid"},
        {"bitmap.ico", bmp, "Icon image is not valid"},
        {"jpeg.emf", jpeg, "Metafile is not valid"},
        {"bitmap.wmf", bmp, "Metafile is not valid"},
        {"wmf.emf", Wmf(), "Metafile is not valid"},
        {"emf.wmf", Emf(), "Metafile is not valid"},
        // The file ends before the frame header: there is no picture at all.
        {"cut-header.jpg", jpeg.substr(0, frame), JpegError(JERR_NO_IMAGE)},
    };
    for (const auto& c : cases)
        EXPECT_APP_ERROR(LoadPicture(Put(c.Name, c.Bytes)), c.Message);
}

// ------------------------------------------------------------------ JPEG

TEST_F(PictureLoader, JpegDecodesEveryColourSpaceToRgb32) {
    const struct {
        const char* Name;
        J_COLOR_SPACE Space;
        QRgb Left;
        QRgb Right;
    } cases[] = {
        {"ycc.jpg", JCS_RGB, kRed, kBlue},
        {"gray.jpg", JCS_GRAYSCALE, qRgb(qGray(kRed), qGray(kRed), qGray(kRed)),
         qRgb(qGray(kBlue), qGray(kBlue), qGray(kBlue))},
        {"cmyk.jpg", JCS_CMYK, kRed, kBlue},
    };
    for (const auto& c : cases) {
        const LoadedPicture picture =
            LoadPicture(Put(c.Name, EncodeJpeg(TwoColourPicture(32, 16), {.Space = c.Space, .Quality = kQuality})));
        ASSERT_EQ(picture.Image.size(), QSize(32, 16)) << c.Name;
        EXPECT_EQ(picture.Image.format(), QImage::Format_RGB32) << c.Name;
        EXPECT_EQ(picture.DeferredError, "") << c.Name;
        for (int y : {0, 7, 15}) {
            ExpectNear(picture.Image.pixel(3, y), c.Left, 8, std::string(c.Name) + " left");
            ExpectNear(picture.Image.pixel(28, y), c.Right, 8, std::string(c.Name) + " right");
        }
        // RGB32 wants the unused byte at 0xFF; pixel() would hide it.
        const auto* row = reinterpret_cast<const QRgb*>(picture.Image.constScanLine(9));
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(qAlpha(row[x]), 255) << c.Name << " x=" << x;
    }
}

TEST_F(PictureLoader, TruncatedJpegShowsWhatWasDecodedAndReportsLater) {
    // Top half red, bottom half blue; the cut falls in the blue part.
    QImage source(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            source.setPixel(x, y, y < 32 ? kRed : qRgb((x * 37) & 255, (y * 53) & 255, 255));
    const std::string jpeg = EncodeJpeg(source, {.Quality = kQuality});
    const std::size_t scan = FindJpegMarker(jpeg, 0xDA);
    ASSERT_NE(scan, std::string::npos);
    const std::string cut = jpeg.substr(0, scan + (jpeg.size() - scan) * 3 / 4);

    const LoadedPicture picture = LoadPicture(Put("cut.jpg", cut));
    ASSERT_EQ(picture.Image.size(), QSize(64, 64));
    EXPECT_EQ(picture.DeferredError, JpegError(JWRN_JPEG_EOF));
    ExpectNear(picture.Image.pixel(10, 4), kRed, 8, "decoded part");
}

TEST_F(PictureLoader, DamagedJpegDataIsReportedOnceWithThePicture) {
    std::string jpeg = EncodeJpeg(TwoColourPicture(64, 64), {.Quality = kQuality});
    const std::size_t scan = FindJpegMarker(jpeg, 0xDA);
    ASSERT_NE(scan, std::string::npos);
    const std::size_t middle = scan + (jpeg.size() - scan) / 2;
    jpeg[middle] = '\xFF';
    jpeg[middle + 1] = '\xD3';  // a restart marker the file never asked for

    const LoadedPicture picture = LoadPicture(Put("damaged.jpg", jpeg));
    ASSERT_EQ(picture.Image.size(), QSize(64, 64));
    EXPECT_EQ(picture.DeferredError.rfind("JPEG error #", 0), 0u) << picture.DeferredError;
    ExpectNear(picture.Image.pixel(3, 2), kRed, 8, "before the damage");
}

TEST_F(PictureLoader, FatalJpegErrorAfterTheHeaderStillGivesThePicture) {
    // Progressive: the second scan claims a DC band with AC coefficients,
    // which libjpeg refuses outright while reading the data.
    std::string jpeg = EncodeJpeg(TwoColourPicture(32, 32), {.Progressive = true, .Quality = kQuality});
    const std::size_t secondScan = FindJpegMarker(jpeg, 0xDA, 2);
    ASSERT_NE(secondScan, std::string::npos);
    const auto components = static_cast<std::size_t>(jpeg[secondScan + 4]);
    jpeg[secondScan + 5 + 2 * components] = 0;  // Ss

    const LoadedPicture picture = LoadPicture(Put("progressive.jpg", jpeg));
    ASSERT_EQ(picture.Image.size(), QSize(32, 32));
    EXPECT_EQ(picture.DeferredError, JpegError(JERR_BAD_PROGRESSION));
    // The rows the decoding never reached are reported blank, to be drawn as
    // lost data, and left unwritten (fresh memory stays untouched).
    ASSERT_FALSE(picture.BlankRows.empty());
    EXPECT_EQ(picture.BlankRows.back().End, 32);
    EXPECT_LE(picture.BlankRows.front().Begin, 31);
    EXPECT_EQ(reinterpret_cast<const QRgb*>(picture.Image.constScanLine(31))[31], 0u);
}

TEST_F(PictureLoader, AJpegIsDecodedIntoTheMemoryItsImageShowsOrIntoMemoryItTakesOver) {
    using siatkomir::picture::AllocatePixels;
    using siatkomir::picture::JpegLoad;
    const std::string path = Put("sheet.jpg", EncodeJpeg(TwoColourPicture(48, 32), {.Quality = kQuality}));
    const auto open = [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); };

    JpegLoad fresh(open());
    fresh.Allocate();
    const QImage& image = fresh.Image();
    EXPECT_EQ(image.constBits(), fresh.Rows().pixels);
    EXPECT_EQ(fresh.Rows().stride, std::ptrdiff_t{48} * 4);
    const LoadedPicture decoded = fresh.Finish();
    EXPECT_EQ(decoded.Image.constBits(), image.constBits());
    ExpectNear(decoded.Image.pixel(3, 3), kRed, 8, "fresh memory");

    // Memory of the same size and layout that nothing else holds may be taken over.
    QImage sole = AllocatePixels(48, 32, QImage::Format_RGB32);
    const QImage held = decoded.Image;
    const struct {
        const char* Name;
        const QImage& Buffer;
        bool Reused;
    } cases[] = {
        {"sole owner", sole, true},
        {"held elsewhere too", held, false},
        {"another size", AllocatePixels(32, 48, QImage::Format_RGB32), false},
        {"another format", AllocatePixels(48, 32, QImage::Format_ARGB32_Premultiplied), false},
    };
    for (const auto& c : cases) {
        JpegLoad next(open());
        EXPECT_EQ(next.CanReuse(c.Buffer), c.Reused) << c.Name;
    }
    JpegLoad next(open());
    const uchar* memory = sole.constBits();
    next.UseBuffer(std::move(sole));
    EXPECT_EQ(next.Finish().Image.constBits(), memory);
}

// ---------------------------------------------------------- size limits

TEST_F(PictureLoader, PicturesDeclaringMoreThanTheCapAreRefused) {
    const struct {
        const char* Name;
        std::string Bytes;
        std::string Message;
    } cases[] = {
        {"huge.jpg", JpegDeclaring(65500, 65500), JpegError(JERR_IMAGE_TOO_BIG)},
        // One row over 2^29 pixels, the JPEG cap.
        {"over.jpg", JpegDeclaring(16384, 32769), JpegError(JERR_IMAGE_TOO_BIG)},
        {"huge.bmp", BmpDeclaring(30000, 30000), "Bitmap image is not valid"},
        {"top-down.bmp", BmpDeclaring(30000, -30000), "Bitmap image is not valid"},
        {"huge.emf", Emf(29999, 29999), "Metafile is not valid"},
        // 32767 units at one unit per inch: 3 million pixels a side at 96 dpi.
        {"huge.wmf", Wmf(32767, 32767, 1), "Metafile is not valid"},
    };
    for (const auto& c : cases) {
        EXPECT_LT(c.Bytes.size(), 2048u) << c.Name;
        EXPECT_APP_ERROR(LoadPicture(Put(c.Name, c.Bytes)), c.Message);
    }
}

// -------------------------------------------------------------- BMP, ICO

TEST_F(PictureLoader, BitmapsOfEveryDepthBecomeRgb32) {
    const QImage colours = TwoColourPicture(20, 6);
    const struct {
        const char* Name;
        QImage Source;
    } cases[] = {
        {"24.bmp", colours},
        {"8.bmp", colours.convertToFormat(QImage::Format_Indexed8)},
        {"1.bmp", TwoColourPicture(20, 6, kWhite, qRgb(0, 0, 0)).convertToFormat(QImage::Format_Mono)},
    };
    for (const auto& c : cases) {
        const LoadedPicture picture = LoadPicture(Put(c.Name, EncodeWithQt(c.Source, "bmp")));
        ASSERT_EQ(picture.Image.size(), QSize(20, 6)) << c.Name;
        EXPECT_EQ(picture.Image.format(), QImage::Format_RGB32) << c.Name;
        EXPECT_EQ(picture.DeferredError, "") << c.Name;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(picture.Image.pixel(x, y), c.Source.pixel(x, y)) << c.Name << " " << x << "," << y;
    }
}

TEST_F(PictureLoader, IconKeepsItsTransparency) {
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            icon.setPixel(x, y, kRed);

    const LoadedPicture picture = LoadPicture(Put("sheet.ico", EncodeWithQt(icon, "ico")));
    ASSERT_EQ(picture.Image.size(), QSize(16, 16));
    EXPECT_EQ(picture.Image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(picture.Image.pixel(2, 5), kRed);
    EXPECT_EQ(qAlpha(picture.Image.pixel(12, 5)), 0);
}

// ------------------------------------------------------------ metafiles

TEST_F(PictureLoader, MetafilesAreDrawnAtTheirOwnSize) {
    const struct {
        const char* Name;
        std::string Bytes;
        QSize Size;
        QPoint Inside;
        QPoint Outside;
    } cases[] = {
        {"sheet.emf", Emf(), QSize(100, 50), QPoint(35, 25), QPoint(80, 10)},
        {"sheet.WMF", Wmf(), QSize(200, 100), QPoint(90, 50), QPoint(180, 90)},
        // At 1440 units per inch the same frame is 15 times smaller.
        {"twips.wmf", Wmf(1500, 750, 1440), QSize(100, 50), QPoint(45, 25), QPoint(90, 45)},
        // The file name goes to the helper as one argument, never through a shell.
        {"it's a \"map\"; $(touch x) `y` &.emf", Emf(), QSize(100, 50), QPoint(35, 25), QPoint(5, 45)},
    };
    for (const auto& c : cases) {
        const LoadedPicture picture = LoadPicture(Put(c.Name, c.Bytes));
        ASSERT_EQ(picture.Image.size(), c.Size) << c.Name;
        EXPECT_EQ(picture.Image.format(), QImage::Format_RGB32) << c.Name;
        EXPECT_EQ(picture.DeferredError, "") << c.Name;
        ExpectNear(picture.Image.pixel(c.Inside), kRed, 0, std::string(c.Name) + " inside");
        ExpectNear(picture.Image.pixel(c.Outside), kWhite, 0, std::string(c.Name) + " outside");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
}

TEST_F(PictureLoader, DamagedMetafilesAreNotValid) {
    const std::string emf = Emf();
    std::string badSignature = emf;
    badSignature[40] = 'X';
    std::string recordPastEnd = emf;
    recordPastEnd[88 + 5] = '\x7F';  // first record's size grows by 0x7F00
    std::string sizeNotMultipleOfFour = emf;
    sizeNotMultipleOfFour[88 + 4] = 23;
    const std::string wmf = Wmf();
    std::string noPlaceableKey = wmf;
    noPlaceableKey[0] = 0;
    std::string badChecksum = wmf;
    badChecksum[20] ^= 1;  // the placeable header's checksum, low byte

    const struct {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"garbage.emf", std::string(300, '\x5A')},
        {"garbage.wmf", std::string(300, '\x5A')},
        {"cut-in-record-header.emf", emf.substr(0, 92)},
        {"cut-in-record.emf", emf.substr(0, 100)},
        {"bad-signature.emf", badSignature},
        {"record-past-end.emf", recordPastEnd},
        {"odd-record.emf", sizeNotMultipleOfFour},
        {"empty-bounds.emf", Emf(-1, -1)},
        {"not-placeable.wmf", noPlaceableKey},
        {"bad-checksum.wmf", badChecksum},
        {"no-units.wmf", Wmf(200, 100, 0)},
        {"cut-in-record.wmf", wmf.substr(0, wmf.size() - 10)},
        {"header-only.wmf", wmf.substr(0, 22 + 18 + 3)},
    };
    for (const auto& c : cases)
        EXPECT_APP_ERROR(LoadPicture(Put(c.Name, c.Bytes)), "Metafile is not valid");
}

TEST_F(PictureLoader, MissingHelperIsReportedAsSuch) {
    const std::string emf = Put("sheet.emf", Emf());
    const std::string wmf = Put("sheet.wmf", Wmf());
    // The second is below a file, not a folder.
    const std::string missing[] = {dir / "no-such-helper", dir / "sheet.emf/helper"};
    for (const std::string& helper : missing) {
        siatkomir::SetMetafileHelperPath(helper);
        EXPECT_APP_ERROR(LoadPicture(emf), "Metafile helper not found (" + helper + ")");
        EXPECT_APP_ERROR(LoadPicture(wmf), "Metafile helper not found (" + helper + ")");
    }
}

TEST_F(PictureLoader, AnyHelperFailureMeansNotValid) {
    const std::string emf = Put("sheet.emf", Emf());
    const auto script = [&](const std::string& name, const std::string& body) {
        const std::string path = Put(name, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    };
    const std::string helpers[] = {
        "/bin/false",
        script("crashes", "kill -SEGV $$"),
        script("says-something-else", "echo hello"),
        // A 2x2 picture with one pixel missing.
        script("short", "printf 'SMF1\\002\\0\\0\\0\\002\\0\\0\\0\\0\\0\\0\\0'; head -c 12 /dev/zero"),
        // 65536 x 65536: over the cap, whatever follows.
        script("too-big", "printf 'SMF1\\0\\0\\001\\0\\0\\0\\001\\0\\0\\0\\0\\0\\0\\0'; head -c 64 /dev/zero"),
        // All the pixels, then an error exit.
        script("fails-late", "printf 'SMF1\\001\\0\\0\\0\\001\\0\\0\\0\\0\\0\\0\\0'; head -c 4 /dev/zero; exit 3"),
    };
    for (const std::string& helper : helpers) {
        siatkomir::SetMetafileHelperPath(helper);
        EXPECT_APP_ERROR(LoadPicture(emf), "Metafile is not valid");
    }
    // There but not executable: not missing, so still "not valid".
    siatkomir::SetMetafileHelperPath(Put("not-executable", "#!/bin/sh\n"));
    EXPECT_APP_ERROR(LoadPicture(emf), "Metafile is not valid");

    // The same protocol from a well-behaved script loads: the failures above
    // are the helpers', not the client's.
    siatkomir::SetMetafileHelperPath(
        script("one-pixel", "printf 'SMF1\\001\\0\\0\\0\\001\\0\\0\\0\\0\\0\\0\\0\\377\\0\\0\\377'"));
    const LoadedPicture picture = LoadPicture(emf);
    ASSERT_EQ(picture.Image.size(), QSize(1, 1));
    EXPECT_EQ(picture.Image.pixel(0, 0), kBlue);
}

// A helper still at work when its time is up is too complex to draw, whatever
// it was doing: its first bytes not written yet, its pixels half written, or
// all of them written and the helper not yet ended. (Its wall clock made
// short here; each is tried a few times, as the end of the time can fall
// anywhere in a wait.)
TEST_F(PictureLoader, AHelperStillAtWorkWhenItsTimeIsUpIsTooComplex) {
    const std::string emf = Put("sheet.emf", Emf());
    const auto script = [&](const std::string& name, const std::string& body) {
        const std::string path = Put(name, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    };
    const std::string header = "printf 'SMF1\\002\\0\\0\\0\\002\\0\\0\\0\\0\\0\\0\\0'; ";
    const std::string helpers[] = {
        script("silent", "exec sleep 60"),
        script("stalls-in-its-pixels", header + "head -c 12 /dev/zero; exec sleep 60"),
        script("does-not-end", header + "head -c 16 /dev/zero; exec sleep 60"),
    };
    for (const std::string& helper : helpers) {
        SCOPED_TRACE(helper);
        for (int attempt = 0; attempt < 5; ++attempt)
            EXPECT_APP_ERROR(siatkomir::picture::RenderMetafile(helper, siatkomir::picture::MetafileKind::Emf, emf,
                                                                nullptr, std::chrono::milliseconds(100)),
                             "Metafile is too complex to draw");
    }
}

// A helper out of CPU time is not told apart by its exit from one that
// crashed, but the file may be good: the message says it is too complex. A
// load called off (the program is closing) ends with the helper gone.
TEST_F(PictureLoader, AHelperOutOfTimeIsTooComplexAndACalledOffLoadKillsIt) {
    const std::string emf = Put("sheet.emf", Emf());
    const auto script = [&](const std::string& name, const std::string& body) {
        const std::string path = Put(name, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    };
    siatkomir::SetMetafileHelperPath(script("out-of-cpu", "kill -XCPU $$"));
    EXPECT_APP_ERROR(LoadPicture(emf), "Metafile is too complex to draw");

    const std::string pidFile = dir / "helper.pid";
    siatkomir::SetMetafileHelperPath(script("slow", "echo $$ > '" + pidFile + "'; exec sleep 60"));
    // A runner that calls the work off once the helper is running.
    siatkomir::SetSlowWorkRunner([&](const siatkomir::SlowWork& work) {
        std::atomic<bool> cancel{false};
        std::thread caller([&] {
            while (!std::filesystem::exists(pidFile) || std::filesystem::file_size(pidFile) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            cancel.store(true);
        });
        try {
            work(cancel);
        } catch (...) {
            caller.join();
            throw;
        }
        caller.join();
    });
    EXPECT_THROW(LoadPicture(emf), siatkomir::LoadCancelled);
    siatkomir::SetSlowWorkRunner({});
    std::ifstream in(pidFile);
    pid_t helper = 0;
    in >> helper;
    ASSERT_GT(helper, 0);
    EXPECT_NE(::kill(helper, 0), 0) << "the helper is still there";
}

}  // namespace
