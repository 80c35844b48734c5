// The picture loader against pictures made here: JPEGs written with libjpeg,
// bitmaps and icons written with Qt, metafiles written byte by byte.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "expect_error.h"
#include "temp_dir.h"
#include "ui/picture/picture_loader.h"

namespace {

using siatkomir::LoadedPicture;
using siatkomir::LoadPicture;
using siatkomir::testing::TempDir;
using siatkomir::testing::WriteBytes;

// qRgb() sets alpha to 255, so these constants can be compared directly with what QImage::pixel()
// returns for an opaque picture.
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kBlue = qRgb(0, 0, 255);
const QRgb kWhite = qRgb(255, 255, 255);

// Builds the expected message from a code in jerror.h, so the tests name libjpeg's own constants
// rather than fixed numbers.
std::string JpegError(int code)
{
    return "JPEG error #" + std::to_string(code);
}

// ---------------------------------------------------------------- fixtures

// Encodes the picture with libjpeg itself, so colour spaces Qt cannot write
// (CMYK) are covered too.
std::string EncodeJpeg(const QImage& picture, J_COLOR_SPACE space = JCS_RGB, bool progressive = false)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error manager has to be in place before jpeg_create_compress, which can itself report an
    // error. The standard one ends the process on a fatal error, so a mistake in the settings
    // below stops the whole test program.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and a size of zero, libjpeg allocates the output itself and enlarges it
    // as needed. The memory then belongs to this function.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(picture.width());
    info.image_height = static_cast<JDIMENSION>(picture.height());
    // The component count and input colour space must be set before jpeg_set_defaults, which picks
    // the colour space stored in the file from them: RGB input is stored as YCbCr, while CMYK
    // stays CMYK.
    info.input_components = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    // This replaces the single scan with a series of scans, so it has to come after the defaults
    // and before compression starts.
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // One row of interleaved samples, reused for each scanline: a 32-pixel row takes 128 bytes in
    // CMYK and 32 in grey.
    std::vector<JSAMPLE> row(static_cast<std::size_t>(picture.width()) * info.input_components);
    // jpeg_write_scanlines advances next_scanline, so the loop needs no row counter of its own.
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb c = picture.pixel(x, static_cast<int>(info.next_scanline));
            JSAMPLE* out = &row[static_cast<std::size_t>(x) * info.input_components];
            if (space == JCS_GRAYSCALE) {
                out[0] = static_cast<JSAMPLE>(qGray(c));
            } else if (space == JCS_CMYK) {
                // Adobe's inverted inks, as Photoshop writes them.
                const int k = std::max({qRed(c), qGreen(c), qBlue(c)});
                // A decoder gets red back as out[0] * out[3] / 255. Red (255, 0, 0) gives k = 255
                // and the samples 255, 0, 0, 255. Black gives k = 0, which cannot be divided by,
                // so the inks become 255 and the zero in out[3] alone makes the pixel black.
                out[0] = static_cast<JSAMPLE>(k ? qRed(c) * 255 / k : 255);
                out[1] = static_cast<JSAMPLE>(k ? qGreen(c) * 255 / k : 255);
                out[2] = static_cast<JSAMPLE>(k ? qBlue(c) * 255 / k : 255);
                out[3] = static_cast<JSAMPLE>(k);
            } else {
                out[0] = static_cast<JSAMPLE>(qRed(c));
                out[1] = static_cast<JSAMPLE>(qGreen(c));
                out[2] = static_cast<JSAMPLE>(qBlue(c));
            }
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Finishing flushes the last data and stores the final address and length in buffer and size;
    // neither may be relied on before this call.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The copy is made with an explicit length because JPEG data contains zero bytes. Destroying
    // the compressor does not release the buffer, so it is freed by hand afterwards.
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

// Left half red, right half blue: edges fall on 8-pixel block borders, so
// JPEG keeps the colours clean away from them.
QImage TwoColourPicture(int width, int height, QRgb left = kRed, QRgb right = kBlue)
{
    // The split is at width / 2, rounded down: column 16 for a 32-pixel JPEG, column 10 for the
    // 20-pixel bitmaps, which are compared pixel by pixel and need no block border.
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, x < width / 2 ? left : right);
    return picture;
}

// Saves into memory through a QBuffer that writes to the byte array. A format Qt cannot write
// records a failure but does not stop the test, which then goes on with whatever bytes were
// produced.
std::string EncodeWithQt(const QImage& picture, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(picture.save(&buffer, format)) << format;
    return bytes.toStdString();
}

// Returns the offset of the 0xFF byte of the requested occurrence, counting from 1. The countdown
// runs only when both bytes match, because it stands last in the condition. The search compares
// raw bytes and does not step over segment contents. If nothing matches, the test is marked failed
// and the caller continues with offset 0.
std::size_t FindMarker(const std::string& jpeg, unsigned char marker, int occurrence = 1)
{
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && static_cast<unsigned char>(jpeg[i + 1]) == marker &&
            --occurrence == 0)
            return i;
    ADD_FAILURE() << "marker not found";
    return 0;
}

// A small JPEG whose frame header claims another size.
std::string JpegDeclaring(unsigned width, unsigned height)
{
    std::string jpeg = EncodeJpeg(TwoColourPicture(8, 8));
    const std::size_t sof = FindMarker(jpeg, 0xC0);
    // After the two marker bytes come a two-byte length and one byte of precision, so the height
    // starts at offset 5 and the width at 7. Both are stored high byte first: 32769 is 0x8001 and
    // becomes 80 01.
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

// Builds binary files field by field. Calls can be chained because each returns the object, and
// numbers are written low byte first, as BMP, EMF and WMF expect: U32(0x0000FF) appends FF 00 00
// 00. Values too wide for a field are cut to its low bits.
class Bytes {
public:
    Bytes& U8(unsigned v) { Data.push_back(static_cast<char>(v)); return *this; }
    Bytes& U16(unsigned v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
    Bytes& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    Bytes& Text(const std::string& s) { Data += s; return *this; }
    std::string Data;
};

// A 24-bit BMP header with the given size and only a few pixels behind it.
std::string BmpDeclaring(std::int32_t width, std::int32_t height)
{
    // The declared file size, 54 + 16 = 70 bytes, agrees with the real length, so the picture size
    // is what does not fit. A negative height keeps its two's complement bits through the cast,
    // which in a BMP means that rows run from the top down.
    Bytes b;
    b.Text("BM").U32(54 + 16).U32(0).U32(54);
    b.U32(40).U32(static_cast<std::uint32_t>(width)).U32(static_cast<std::uint32_t>(height));
    b.U16(1).U16(24).U32(0).U32(0).U32(2835).U32(2835).U32(0).U32(0);
    b.Text(std::string(16, '\x7f'));
    return b.Data;
}

// EMF: header, a red brush, a rectangle, EOF. Bounds are inclusive.
std::string Emf(std::int32_t right = 99, std::int32_t bottom = 49)
{
    // Each EMF record starts with its type and its size in bytes, both 32-bit; the brush record is
    // six such numbers, hence 24. The body is built first, since the header has to state the
    // length of the whole file.
    Bytes body;
    body.U32(39).U32(24).U32(1).U32(0).U32(0x0000FF).U32(0);  // EMR_CREATEBRUSHINDIRECT, red
    body.U32(37).U32(12).U32(1);                             // EMR_SELECTOBJECT
    body.U32(43).U32(24).U32(10).U32(10).U32(60).U32(40);    // EMR_RECTANGLE
    body.U32(14).U32(20).U32(0).U32(16).U32(20);             // EMR_EOF
    Bytes header;
    header.U32(1).U32(88);                                          // EMR_HEADER
    // With inclusive bounds, right = 99 and bottom = 49 mean 100 x 50 pixels, and -1 for both
    // means an empty picture.
    header.U32(0).U32(0).U32(static_cast<std::uint32_t>(right)).U32(static_cast<std::uint32_t>(bottom));
    header.U32(0).U32(0).U32(2645).U32(1323);                       // frame, 0.01 mm
    header.U32(0x464D4520).U32(0x10000);                            // " EMF", version
    // The header's own 88 bytes plus 80 bytes of records make 168. The record count of 5 includes
    // the header.
    header.U32(static_cast<std::uint32_t>(88 + body.Data.size())).U32(5);
    header.U16(2).U16(0).U32(0).U32(0).U32(0);
    header.U32(1024).U32(768).U32(320).U32(240);
    return header.Data + body.Data;
}

// Placeable WMF: frame (0,0)-(width,height), a red rectangle over the middle
// 60% of the frame ((30,20)-(150,80) in the default 200 x 100).
std::string Wmf(int width = 200, int height = 100, unsigned unitsPerInch = 96, bool goodChecksum = true)
{
    // A WMF record starts with its size in 16-bit words, not bytes, followed by the function
    // number. Parameters are stored last first, so height comes before width and bottom before
    // left.
    Bytes records;
    records.U32(5).U16(0x020B).U16(0).U16(0);                                  // SETWINDOWORG
    records.U32(5).U16(0x020C).U16(static_cast<unsigned>(height)).U16(static_cast<unsigned>(width));  // SETWINDOWEXT
    records.U32(7).U16(0x02FC).U16(0).U32(0x0000FF).U16(0);                    // CREATEBRUSHINDIRECT
    records.U32(4).U16(0x012D).U16(0);                                         // SELECTOBJECT
    records.U32(7).U16(0x041B).U16(static_cast<unsigned>(height * 4 / 5)).U16(static_cast<unsigned>(width * 3 / 4))
        .U16(static_cast<unsigned>(height / 5)).U16(static_cast<unsigned>(width * 3 / 20));  // RECTANGLE b, r, t, l
    records.U32(3).U16(0);                                                     // EOF
    Bytes placeable;
    placeable.U32(0x9AC6CDD7).U16(0).U16(0).U16(0);
    placeable.U16(static_cast<unsigned>(width)).U16(static_cast<unsigned>(height)).U16(unitsPerInch).U32(0);
    // The checksum is the XOR of the ten 16-bit words before it. The casts to unsigned char
    // matter: a byte such as 0xCD in a signed char would be sign-extended and spoil the upper
    // bits.
    unsigned checksum = 0;
    for (std::size_t i = 0; i < 20; i += 2)
        checksum ^= static_cast<unsigned char>(placeable.Data[i]) |
                    (static_cast<unsigned char>(placeable.Data[i + 1]) << 8);
    // Flipping the lowest bit gives a checksum that is certain to be wrong while the rest of the
    // file stays intact.
    placeable.U16(goodChecksum ? checksum : checksum ^ 1);
    Bytes header;
    // The size is counted in words and leaves out the 22-byte placeable header: (18 + 62) / 2 =
    // 40. The 7 further on is the length of the longest record, also in words.
    header.U16(1).U16(9).U16(0x300).U32(static_cast<std::uint32_t>((18 + records.Data.size()) / 2));
    header.U16(1).U32(7).U16(0);
    return placeable.Data + header.Data + records.Data;
}

// Compares the three colour channels separately and ignores alpha. The tolerance is inclusive, so
// 0 demands an exact match.
void ExpectNear(QRgb actual, QRgb expected, int tolerance, const std::string& where)
{
    EXPECT_NEAR(qRed(actual), qRed(expected), tolerance) << where;
    EXPECT_NEAR(qGreen(actual), qGreen(expected), tolerance) << where;
    EXPECT_NEAR(qBlue(actual), qBlue(expected), tolerance) << where;
}

// Gives each test a temporary folder and the real metafile helper. The helper path is kept outside
// the fixture and AnyHelperFailureMeansNotValid replaces it, so it is set again both before and
// after each test.
class PictureLoader : public ::testing::Test {
protected:
    void SetUp() override { siatkomir::SetMetafileHelperPath(SIATKOMIR_METAFILE_HELPER); }
    void TearDown() override { siatkomir::SetMetafileHelperPath(SIATKOMIR_METAFILE_HELPER); }

    // Writes bytes under the temporary folder, making folders on the way.
    std::string Put(const std::string& name, const std::string& bytes)
    {
        const std::filesystem::path path = dir.path() / name;
        // create_directories accepts a folder that already exists, so a plain file name and one
        // with folders in it take the same route.
        std::filesystem::create_directories(path.parent_path());
        WriteBytes(path, bytes);
        return path.string();
    }

    TempDir dir;
};

// ------------------------------------------------------------ extensions

TEST_F(PictureLoader, UnknownExtensionIsRefusedBeforeTheFileIsOpened)
{
    // None of these exist: the extension is judged first.
    const struct {
        const char* Name;
        // The message repeats what follows the last dot of the file name, in its original case. A
        // dot in a folder name does not count, so "v1.2/sheet" has an empty extension and is
        // reported as "(.)".
        const char* Message;
    } cases[] = {
        {"sheet.png", "Unknown picture file extension (.png)"},
        {"sheet.Tiff", "Unknown picture file extension (.Tiff)"},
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

// Loads real pictures under names in mixed case, inside folders whose names contain dots, and
// under the bare name ".jpg", which counts as an extension. The right size and an empty
// DeferredError show that the matching decoder was chosen.
TEST_F(PictureLoader, ExtensionIsMatchedWithoutCaseAndOnlyInTheFileName)
{
    const std::string jpeg = EncodeJpeg(TwoColourPicture(16, 8));
    const std::string bmp = EncodeWithQt(TwoColourPicture(16, 8), "bmp");
    const struct {
        const char* Name;
        // A reference, so the two encoded strings above must outlive the table.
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

TEST_F(PictureLoader, FileThatCannotBeOpenedNamesThePath)
{
    // A folder exists and on Linux can even be opened for reading, with only the read failing. It
    // must still give the same message as a missing file.
    std::filesystem::create_directory(dir.path() / "folder.jpg");
    for (const char* name : {"missing.jpg", "missing.JPEG", "missing.bmp", "missing.ico", "missing.emf",
                             "missing.wmf", "folder.jpg"}) {
        const std::string path = dir / name;
        EXPECT_APP_ERROR(LoadPicture(path), "Cannot open file " + path);
    }
}

// ------------------------------------------------- content against extension

TEST_F(PictureLoader, ContentThatDoesNotFitTheExtensionGetsThatFormatsMessage)
{
    const QImage small = TwoColourPicture(16, 8);
    const std::string png = EncodeWithQt(small, "png");
    const std::string jpeg = EncodeJpeg(small);
    const std::string bmp = EncodeWithQt(small, "bmp");
    const struct {
        const char* Name;
        std::string Bytes;
        // The message follows the extension, not the content: PNG data named .bmp is reported as a
        // bad bitmap, and the same data named .ico as a bad icon.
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
        {"cut-header.jpg", jpeg.substr(0, FindMarker(jpeg, 0xC0)), JpegError(JERR_NO_IMAGE)},
    };
    for (const auto& c : cases)
        EXPECT_APP_ERROR(LoadPicture(Put(c.Name, c.Bytes)), c.Message);
}

// ------------------------------------------------------------------ JPEG

TEST_F(PictureLoader, JpegDecodesEveryColourSpaceToRgb32)
{
    const struct {
        const char* Name;
        J_COLOR_SPACE Space;
        // The grey values come from qGray, which weighs red, green and blue as 11, 16 and 5 parts
        // of 32: pure red becomes 255 * 11 / 32 = 87 and pure blue 39.
        QRgb Left;
        QRgb Right;
    } cases[] = {
        {"ycc.jpg", JCS_RGB, kRed, kBlue},
        {"gray.jpg", JCS_GRAYSCALE, qRgb(qGray(kRed), qGray(kRed), qGray(kRed)),
         qRgb(qGray(kBlue), qGray(kBlue), qGray(kBlue))},
        {"cmyk.jpg", JCS_CMYK, kRed, kBlue},
    };
    for (const auto& c : cases) {
        const LoadedPicture picture = LoadPicture(Put(c.Name, EncodeJpeg(TwoColourPicture(32, 16), c.Space)));
        // The size is asserted, not just expected, because the pixel reads below would fall
        // outside a smaller picture.
        ASSERT_EQ(picture.Image.size(), QSize(32, 16)) << c.Name;
        EXPECT_EQ(picture.Image.format(), QImage::Format_RGB32) << c.Name;
        EXPECT_EQ(picture.DeferredError, "") << c.Name;
        // The rows cover the top, the end of the first 8-pixel block and the bottom. Columns 3 and
        // 28 lie well away from the colour edge at 16, and the tolerance of 8 allows for JPEG
        // loss.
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

TEST_F(PictureLoader, TruncatedJpegShowsWhatWasDecodedAndReportsLater)
{
    // Top half red, bottom half blue; the cut falls in the blue part.
    QImage source(64, 64, QImage::Format_RGB32);
    // The flat red half compresses to very little, while the changing pattern below fills most of
    // the scan data. That is what puts a cut at three quarters of the data in the lower half.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            source.setPixel(x, y, y < 32 ? kRed : qRgb((x * 37) & 255, (y * 53) & 255, 255));
    const std::string jpeg = EncodeJpeg(source);
    const std::size_t scan = FindMarker(jpeg, 0xDA);
    // Everything up to the scan marker is kept, so the header and tables are complete and only
    // compressed picture data is lost.
    const std::string cut = jpeg.substr(0, scan + (jpeg.size() - scan) * 3 / 4);

    const LoadedPicture picture = LoadPicture(Put("cut.jpg", cut));
    ASSERT_EQ(picture.Image.size(), QSize(64, 64));
    // For libjpeg a premature end is a warning, not a fatal error: decoding carries on, and the
    // code is handed over beside the picture instead of being thrown.
    EXPECT_EQ(picture.DeferredError, JpegError(JWRN_JPEG_EOF));
    ExpectNear(picture.Image.pixel(10, 4), kRed, 8, "decoded part");
}

TEST_F(PictureLoader, DamagedJpegDataIsReportedOnceWithThePicture)
{
    std::string jpeg = EncodeJpeg(TwoColourPicture(64, 64));
    const std::size_t scan = FindMarker(jpeg, 0xDA);
    // Halfway through the compressed data is far enough in for the top-left block, checked below,
    // to be decoded before the damage.
    const std::size_t middle = scan + (jpeg.size() - scan) / 2;
    jpeg[middle] = '\xFF';
    jpeg[middle + 1] = '\xD3';  // a restart marker the file never asked for

    const LoadedPicture picture = LoadPicture(Put("damaged.jpg", jpeg));
    ASSERT_EQ(picture.Image.size(), QSize(64, 64));
    // rfind with position 0 tests for a prefix. The number is left open, since which error libjpeg
    // meets first depends on the bytes around the damage.
    EXPECT_EQ(picture.DeferredError.rfind("JPEG error #", 0), 0u) << picture.DeferredError;
    ExpectNear(picture.Image.pixel(3, 2), kRed, 8, "before the damage");
}

TEST_F(PictureLoader, FatalJpegErrorAfterTheHeaderStillGivesThePicture)
{
    // Progressive: the second scan claims a DC band with AC coefficients,
    // which libjpeg refuses outright while reading the data.
    std::string jpeg = EncodeJpeg(TwoColourPicture(32, 32), JCS_RGB, true);
    // The first scan of this progressive file carries the DC coefficients; the second is the first
    // to carry AC ones, so its start is the one to alter.
    const std::size_t secondScan = FindMarker(jpeg, 0xDA, 2);
    const auto components = static_cast<std::size_t>(jpeg[secondScan + 4]);
    // The component count is at offset 4 and is followed by two bytes per component, then by the
    // start of the coefficient band. With one component that is offset 7. Zero there claims the DC
    // coefficient while the end of the band still lies among the AC ones.
    jpeg[secondScan + 5 + 2 * components] = 0;  // Ss

    const LoadedPicture picture = LoadPicture(Put("progressive.jpg", jpeg));
    ASSERT_EQ(picture.Image.size(), QSize(32, 32));
    EXPECT_EQ(picture.DeferredError, JpegError(JERR_BAD_PROGRESSION));
    // The very last pixel must be opaque as well, although decoding stopped on a fatal error.
    EXPECT_EQ(qAlpha(reinterpret_cast<const QRgb*>(picture.Image.constScanLine(31))[31]), 255);
}

// ---------------------------------------------------------- size limits

TEST_F(PictureLoader, PicturesDeclaringMoreThanTheCapAreRefused)
{
    const struct {
        const char* Name;
        // 16384 x 32769 is 2^29 + 16384 pixels, just past the cap, while 30000 x 30000 bitmaps
        // would need 900 million pixels.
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
        // Confirms that the sizes are only declared: the EMF is 168 bytes long and the WMF 102, so
        // a refusal cannot come from the amount of data read.
        EXPECT_LT(c.Bytes.size(), 2048u) << c.Name;
        EXPECT_APP_ERROR(LoadPicture(Put(c.Name, c.Bytes)), c.Message);
    }
}

// -------------------------------------------------------------- BMP, ICO

TEST_F(PictureLoader, BitmapsOfEveryDepthBecomeRgb32)
{
    // A width of 20 is not a multiple of 8, so in the 1-bit file each row ends in the middle of a
    // byte and is padded, which a wrong row length would reveal.
    const QImage colours = TwoColourPicture(20, 6);
    const struct {
        const char* Name;
        // Qt chooses the depth of the BMP from the format of this image, so the conversions below
        // are what make the 8-bit and 1-bit files.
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
        // Compared with the converted source, not the original drawing, so a change made by the
        // conversion itself would not count against the loader.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(picture.Image.pixel(x, y), c.Source.pixel(x, y)) << c.Name << " " << x << "," << y;
    }
}

TEST_F(PictureLoader, IconKeepsItsTransparency)
{
    QImage icon(16, 16, QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory, so the right half has to be cleared before the left
    // is painted.
    icon.fill(Qt::transparent);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            icon.setPixel(x, y, kRed);

    const LoadedPicture picture = LoadPicture(Put("sheet.ico", EncodeWithQt(icon, "ico")));
    ASSERT_EQ(picture.Image.size(), QSize(16, 16));
    EXPECT_EQ(picture.Image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(picture.Image.pixel(2, 5), kRed);
    // Only alpha is checked here: a fully transparent premultiplied pixel keeps no colour of its
    // own.
    EXPECT_EQ(qAlpha(picture.Image.pixel(12, 5)), 0);
}

// ------------------------------------------------------------ metafiles

TEST_F(PictureLoader, MetafilesAreDrawnAtTheirOwnSize)
{
    const struct {
        const char* Name;
        std::string Bytes;
        // A WMF is sized at 96 dpi: 1500 units at 1440 per inch are 1500 * 96 / 1440 = 100 pixels.
        // An EMF takes its size from the inclusive bounds in its header.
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
        // Metafiles are drawn, not compressed, so the colours must match exactly. The inside
        // points lie within the red rectangle and the outside ones on the white background.
        ExpectNear(picture.Image.pixel(c.Inside), kRed, 0, std::string(c.Name) + " inside");
        ExpectNear(picture.Image.pixel(c.Outside), kWhite, 0, std::string(c.Name) + " outside");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
}

TEST_F(PictureLoader, DamagedMetafilesAreNotValid)
{
    const std::string emf = Emf();
    std::string badSignature = emf;
    // Ten 32-bit fields come before the signature, which puts it at offset 40.
    badSignature[40] = 'X';
    std::string recordPastEnd = emf;
    // The first record after the header starts at 88 and its size field at 92, so this changes the
    // second byte: 24 becomes 24 + 0x7F00 = 32536, with only 80 bytes left in the file.
    recordPastEnd[88 + 5] = '\x7F';  // first record's size grows by 0x7F00
    std::string sizeNotMultipleOfFour = emf;
    sizeNotMultipleOfFour[88 + 4] = 23;
    const std::string wmf = Wmf();
    std::string noPlaceableKey = wmf;
    // The checksum covers the key too, so this file fails on both counts.
    noPlaceableKey[0] = 0;

    const struct {
        const char* Name;
        // The cuts fall at different depths: 92 bytes keep the first EMF record's type but not its
        // size, 100 bytes keep 12 of its 24. Taking 10 bytes off the WMF removes the end record
        // and the last 4 bytes of the rectangle.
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
        {"bad-checksum.wmf", Wmf(200, 100, 96, false)},
        {"no-units.wmf", Wmf(200, 100, 0)},
        {"cut-in-record.wmf", wmf.substr(0, wmf.size() - 10)},
        {"header-only.wmf", wmf.substr(0, 22 + 18 + 3)},
    };
    for (const auto& c : cases)
        EXPECT_APP_ERROR(LoadPicture(Put(c.Name, c.Bytes)), "Metafile is not valid");
}

TEST_F(PictureLoader, AnyHelperFailureMeansNotValid)
{
    // One valid metafile serves all the helpers, so a failure can only come from the helper.
    const std::string emf = Put("sheet.emf", Emf());
    // Writes a shell script into the temporary folder and returns its path. The permissions must
    // be set after the file is written, since it cannot be started without the execute bit.
    const auto script = [&](const std::string& name, const std::string& body) {
        const std::string path = Put(name, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    };
    // The scripts show the reply expected from a helper: SMF1, two dimensions as 32-bit numbers
    // with the low byte first, four zero bytes, then four bytes per pixel. A 2 x 2 picture needs
    // 16 bytes of pixels and the "short" script sends 12. The bytes 0, 0, 1, 0 make 65536.
    const std::string helpers[] = {
        dir / "no-such-helper",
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

    // The same protocol from a well-behaved script loads: the failures above
    // are the helpers', not the client's.
    siatkomir::SetMetafileHelperPath(
        script("one-pixel", "printf 'SMF1\\001\\0\\0\\0\\001\\0\\0\\0\\0\\0\\0\\0\\377\\0\\0\\377'"));
    const LoadedPicture picture = LoadPicture(emf);
    ASSERT_EQ(picture.Image.size(), QSize(1, 1));
    // The pixel bytes FF 00 00 FF are blue, green, red and alpha, the order in which a
    // little-endian machine stores a QRgb. Reading them as red first would give red here.
    EXPECT_EQ(picture.Image.pixel(0, 0), kBlue);
}

}  // namespace
