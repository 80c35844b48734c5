// Damaged picture files of every kind the loader reads, made here: cut at many
// offsets, with the wrong magic, with sizes that lie or are zero, a PNG under
// each extension, random bytes, and small files declaring huge pictures. Each
// load runs in a child process and must end in a picture or in exactly the
// message of its format; a declared size over the cap must be refused before
// any pixel memory is reserved.

#include <gtest/gtest.h>

#include <jerror.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "core/error.h"
#include "damaged_files.h"
#include "picture_files.h"
#include "temp_dir.h"
#include "picture/metafile_draw.h"
#include "picture/picture_loader.h"

namespace siatkomir {
namespace {

using namespace siatkomir::testing;

struct Case {
    std::string Name;
    std::string Bytes;
};

// ------------------------------------------------------------ the damage

// The file cut at offsets spread over all of it, the first bytes included.
std::vector<Case> Truncations(const std::string& whole, int count = 16) {
    return testing::Truncations<Case>(whole, count, {0, 1, 2, 3, 4, 8, 14});
}

std::vector<Case> RandomDamage(const std::string& whole, std::size_t magicLength, unsigned seed) {
    return testing::RandomDamage<Case>(whole, magicLength, seed, 4);
}

std::string PngFile() {
    return EncodeWithQt(SamplePicture(12, 6), "png");
}

std::uint32_t Crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A small PNG whose header (with a correct checksum) claims another size.
std::string PngClaiming(std::uint32_t width, std::uint32_t height) {
    std::string png = PngFile();
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put32(16, width);  // IHDR data starts at 16: signature 8, length 4, type 4
    put32(20, height);
    put32(29, Crc32(png.substr(12, 17)));
    return png;
}

std::string U32(std::uint32_t v) {
    return Bytes().U32(v).Data;
}

std::string U16(unsigned v) {
    return Bytes().U16(v).Data;
}

// ------------------------------------------------------- the five formats

struct Format {
    const char* Extension;
    std::vector<Case> Cases;
    std::regex Message;  // the one message a refused file may give
};

std::vector<Case> DamagedJpegs() {
    const std::string jpeg = EncodeJpeg(SamplePicture(48, 32));
    const std::string progressive = EncodeJpeg(SamplePicture(48, 32), {.Progressive = true});
    const std::size_t sof = FindJpegMarker(jpeg, 0xC0);
    const std::size_t dht = FindJpegMarker(jpeg, 0xC4);
    const std::size_t sos = FindJpegMarker(jpeg, 0xDA);
    std::vector<Case> cases = Truncations(jpeg);
    Append(cases, Truncations(progressive, 8));
    Append(cases, {
                      {"wrong magic", Patched(jpeg, 0, "\xFF\xD9")},
                      {"zero width", JpegClaiming(jpeg, 0, 32)},
                      {"zero height", JpegClaiming(jpeg, 48, 0)},
                      {"larger than its data", JpegClaiming(jpeg, 4000, 3000)},
                      {"frame length past the end", Patched(jpeg, sof + 2, "\xFF\xF0")},
                      {"frame length zero", Patched(jpeg, sof + 2, std::string(2, '\0'))},
                      {"no components", Patched(jpeg, sof + 9, std::string(1, '\0'))},
                      {"twelve-bit samples", Patched(jpeg, sof + 4, "\x0C")},
                      {"huffman table length past the end", Patched(jpeg, dht + 2, "\xFF\xFF")},
                      {"scan of a missing component", Patched(jpeg, sos + 5, "\x09")},
                      {"scan with 4 components", Patched(jpeg, sos + 4, "\x04")},
                      {"second image start inside", Patched(jpeg, sos + 20, "\xFF\xD8")},
                      {"end of image right after the header", jpeg.substr(0, sos) + "\xFF\xD9"},
                  });
    Append(cases, RandomDamage(jpeg, 2, 1));
    Append(cases, RandomDamage(progressive, 2, 2));
    return cases;
}

std::vector<Case> DamagedBitmaps() {
    const std::string bmp = Bmp24(40, 20);
    const std::string rle = Bmp({.Width = 6,
                                 .Height = 3,
                                 .Bits = 8,
                                 .Compression = 1,
                                 .ColoursUsed = 8,
                                 .Pixels = std::string("\x03\x05\x00\x03\x01\x02\x03\x00\x00\x00\x00\x01", 12)});
    std::vector<Case> cases = Truncations(bmp);
    Append(cases,
           {
               {"wrong magic", Patched(bmp, 0, "MB")},
               {"zero width", Bmp24(0, 20)},
               {"zero height", Bmp24(40, 0)},
               {"negative width", Bmp({.Width = -40, .Height = 20, .Pixels = std::string(2400, 'x')})},
               {"lowest height", Bmp({.Width = 1, .Height = INT32_MIN, .Pixels = std::string(64, 'x')})},
               {"file size field huge",
                Bmp({.Width = 40, .Height = 20, .Pixels = std::string(2400, 'x'), .DeclaredFileSize = 0xFFFFFFFF})},
               {"data offset past the end",
                Bmp({.Width = 40, .Height = 20, .Pixels = std::string(2400, 'x'), .DeclaredDataOffset = 0x7FFFFFFF})},
               {"data offset inside the header",
                Bmp({.Width = 40, .Height = 20, .Pixels = std::string(2400, 'x'), .DeclaredDataOffset = 2})},
               {"info header size huge", Patched(bmp, 14, U32(0xFFFFFFF0))},
               {"info header size zero", Patched(bmp, 14, U32(0))},
               {"seven bits per pixel", Patched(bmp, 28, U16(7))},
               {"zero bits per pixel", Patched(bmp, 28, U16(0))},
               {"unknown compression", Patched(bmp, 30, U32(99))},
               {"rle8 claimed by a 24-bit file", Patched(bmp, 30, U32(1))},
               {"palette of four billion colours",
                Bmp({.Width = 4, .Height = 4, .Bits = 8, .ColoursUsed = 2, .Pixels = std::string(16, '\1')})
                    .replace(46, 4, U32(0xFFFFFFFF))},
               {"palette index past the palette",
                Bmp({.Width = 4, .Height = 4, .Bits = 8, .ColoursUsed = 2, .Pixels = std::string(16, '\xF0')})},
               {"rle8 delta past the picture", Patched(rle, rle.size() - 6, std::string("\x00\x02\xFF\xFF", 4))},
               {"rle8 run past the row", Patched(rle, rle.size() - 12, std::string("\xFF\x05", 2))},
               {"rle8 with no end", rle.substr(0, rle.size() - 2)},
               {"larger than its data", Bmp({.Width = 4000, .Height = 3000, .Pixels = std::string(64, 'x')})},
           });
    Append(cases, RandomDamage(bmp, 2, 3));
    return cases;
}

std::vector<Case> DamagedIcons() {
    const std::string ico = Ico({{16, 16, IconDib(16, 16)}});
    const std::string png = PngFile();
    std::vector<Case> cases = Truncations(ico);
    Append(cases, {
                      {"wrong type", Patched(ico, 2, U16(7))},
                      {"no images", Patched(ico, 4, U16(0))},
                      {"more images than entries", Patched(ico, 4, U16(0xFFFF))},
                      {"image offset past the end", Patched(ico, 18, U32(0x7FFFFFFF))},
                      {"image offset zero", Patched(ico, 18, U32(0))},
                      {"image size past the end", Patched(ico, 14, U32(0xFFFFFFFF))},
                      {"entry and bitmap disagree", Ico({{16, 16, IconDib(16, 16, 200, 400)}})},
                      {"bitmap of zero size", Ico({{16, 16, IconDib(16, 16, 0, 0)}})},
                      {"bitmap with seven bits", Patched(ico, 22 + 14, U16(7))},
                      {"png inside cut short", Ico({{12, 6, png.substr(0, png.size() / 2)}})},
                      {"png inside larger than its data", Ico({{0, 0, PngClaiming(5000, 5000)}})},
                      {"bitmap inside larger than its data", Ico({{0, 0, IconDib(16, 16, 4000, 6000)}})},
                  });
    Append(cases, RandomDamage(ico, 4, 4));
    return cases;
}

std::vector<Case> DamagedEmfs() {
    const std::string emf = Emf(99, 49, EmfLineAndTextRecords());
    std::vector<Case> cases = Truncations(emf);
    Append(cases, {
                      {"wrong first record", Patched(emf, 0, U32(2))},
                      {"wrong signature", Patched(emf, 40, " FME")},
                      {"zero width", Emf(-1, 49)},
                      {"zero height", Emf(99, -1)},
                      {"inverted bounds", Patched(emf, 8, U32(500))},
                      {"header record size huge", Patched(emf, 4, U32(0xFFFFFFF0))},
                      {"header record size too small", Patched(emf, 4, U32(8))},
                      {"record size zero", Patched(emf, 88 + 4, U32(0))},
                      {"record size past the end", Patched(emf, 88 + 4, U32(0x7FFFFFF0))},
                      {"record size not a multiple of four", Patched(emf, 88 + 4, U32(26))},
                      {"record count lies", Patched(emf, 52, U32(0xFFFFFFFF))},
                      {"file size field lies", Patched(emf, 48, U32(0xFFFFFFF0))},
                      {"text past its record", Patched(emf, emf.size() - 20 - 84 + 44, U32(0x7FFFFFFF))},
                      {"polyline of a billion points", Patched(emf, 88 + 24 + 12 + 24 + 24, U32(0x40000000))},
                      {"no end record", emf.substr(0, emf.size() - 20)},
                  });
    Append(cases, RandomDamage(emf, 44, 5));
    return cases;
}

std::vector<Case> DamagedWmfs() {
    const std::string wmf = Wmf(200, 100, 96, WmfLineAndTextRecords());
    const std::size_t firstRecord = 22 + 18;
    std::vector<Case> cases = Truncations(wmf);
    // Changes under the placeable header's checksum carry a fixed checksum,
    // so that they reach the checks behind it.
    const auto withChecksum = [](std::string bytes) {
        unsigned checksum = 0;
        for (std::size_t i = 0; i < 20; i += 2)
            checksum ^= static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        return Patched(bytes, 20, U16(checksum));
    };
    Append(cases, {
                      {"wrong key", Patched(wmf, 0, U32(0x12345678))},
                      {"wrong checksum", Patched(wmf, 20, U16(0xBEEF))},
                      {"zero width", withChecksum(Patched(wmf, 10, U16(0)))},
                      {"zero height", withChecksum(Patched(wmf, 12, U16(0)))},
                      {"inverted frame", withChecksum(Patched(wmf, 6, U16(0x7000)))},
                      {"no units per inch", Wmf(200, 100, 0)},
                      {"wrong file type", Patched(wmf, 22, U16(3))},
                      {"wrong header size", Patched(wmf, 24, U16(40))},
                      {"record size zero", Patched(wmf, firstRecord, U32(0))},
                      {"record size past the end", Patched(wmf, firstRecord, U32(0x7FFFFFFF))},
                      {"record size below a record", Patched(wmf, firstRecord, U32(2))},
                      {"polyline of many points", Patched(wmf, wmf.size() - 6 - 16 - 24 + 6, U16(0x7FFF))},
                      {"text longer than its record", Patched(wmf, wmf.size() - 6 - 16 + 6, U16(0x7FFF))},
                      {"no end record", wmf.substr(0, wmf.size() - 6)},
                      {"largest window extent", Patched(wmf, firstRecord + 10 + 6, U16(0x7FFF) + U16(0x7FFF))},
                  });
    Append(cases, RandomDamage(wmf, 22, 6));
    return cases;
}

// ----------------------------------------------------------- the loading

struct Outcome {
    bool Crashed = false;
    std::string Report;    // "picture WxH[ deferred: ...]", "refused: ..." or "other: ..."
    long VmGrowthKb = 0;   // peak address space over what the child started with
    long HelperRssKb = 0;  // peak resident memory of any helper process
};

Outcome Load(const std::string& path) {
    const ChildResult child = RunInChild([&]() -> std::string {
        const long startKb = ProcStatusKb("VmSize");
        std::string report;
        try {
            const LoadedPicture picture = LoadPicture(path);
            report = "picture " + std::to_string(picture.Image.width()) + "x" + std::to_string(picture.Image.height());
            if (picture.Image.isNull()) report = "other: a null picture";
            if (!picture.DeferredError.empty()) report += " deferred: " + picture.DeferredError;
        } catch (const AppError& error) {
            report = std::string("refused: ") + error.what();
        } catch (const std::exception& error) {
            report = std::string("other: ") + error.what();
        }
        rusage helpers{};
        ::getrusage(RUSAGE_CHILDREN, &helpers);
        return std::to_string(ProcStatusKb("VmPeak") - startKb) + " " + std::to_string(helpers.ru_maxrss) + " " +
               report;
    });
    Outcome outcome;
    outcome.Crashed = !child.Exited;
    std::istringstream in(child.Report);
    in >> outcome.VmGrowthKb >> outcome.HelperRssKb;
    in.get();
    std::getline(in, outcome.Report);
    if (outcome.Crashed) outcome.Report = "killed by signal " + std::to_string(child.Signal);
    return outcome;
}

class DamagedPictures : public ::testing::Test {
protected:
    void SetUp() override { SetMetafileHelperPath(SIATKOMIR_METAFILE_HELPER); }

    std::string Put(const std::string& name, const std::string& bytes) {
        const std::string path = dir / name;
        WriteBytes(path, bytes);
        return path;
    }

    // Every case ends in a picture or in the format's message, and none of
    // them reserves pixel memory for more than the cap.
    void ExpectEachLoadsOrIsRefused(const char* extension, const std::vector<Case>& cases, const std::regex& message) {
        EXPECT_GE(cases.size(), 20u);
        const std::regex picture(R"(picture [1-9][0-9]*x[1-9][0-9]*( deferred: JPEG error #[0-9]+)?)");
        int refused = 0;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            const Outcome outcome = Load(Put("damaged-" + std::to_string(i) + "." + extension, c.Bytes));
            const std::string refusal = outcome.Report.rfind("refused: ", 0) == 0 ? outcome.Report.substr(9) : "";
            EXPECT_TRUE(std::regex_match(outcome.Report, picture) || std::regex_match(refusal, message))
                << extension << ", " << c.Name << ": " << outcome.Report;
            EXPECT_LT(outcome.VmGrowthKb, kMaxPictureKb) << extension << ", " << c.Name;
            refused += !refusal.empty();
        }
        // Damage the decoder does not notice is fine; a format that never
        // refuses anything is not being tested.
        EXPECT_GT(refused, 0) << extension;
    }

    static constexpr long kMaxPictureKb = kMaxPicturePixels * 4 / 1024 + 64 * 1024;
    TempDir dir;
};

const std::regex kJpegMessage("JPEG error #[0-9]+");
const std::regex kBitmapMessage("Bitmap image is not valid");
const std::regex kIconMessage("Icon image is not valid");
const std::regex kMetafileMessage("Metafile is not valid");

TEST_F(DamagedPictures, Jpeg) {
    ExpectEachLoadsOrIsRefused("jpg", DamagedJpegs(), kJpegMessage);
}

TEST_F(DamagedPictures, Bitmap) {
    ExpectEachLoadsOrIsRefused("bmp", DamagedBitmaps(), kBitmapMessage);
}

TEST_F(DamagedPictures, Icon) {
    ExpectEachLoadsOrIsRefused("ico", DamagedIcons(), kIconMessage);
}

TEST_F(DamagedPictures, Emf) {
    ExpectEachLoadsOrIsRefused("emf", DamagedEmfs(), kMetafileMessage);
}

TEST_F(DamagedPictures, Wmf) {
    ExpectEachLoadsOrIsRefused("wmf", DamagedWmfs(), kMetafileMessage);
}

TEST_F(DamagedPictures, APngUnderEveryExtensionGetsThatFormatsMessage) {
    const std::string png = PngFile();
    const struct {
        const char* Extension;
        const char* Message;
    } cases[] = {
        {"jpg", "JPEG error #" /* JERR_NO_SOI */}, {"jpeg", "JPEG error #"},
        {"bmp", "Bitmap image is not valid"},      {"ico", "Icon image is not valid"},
        {"emf", "Metafile is not valid"},          {"wmf", "Metafile is not valid"},
    };
    for (const auto& c : cases) {
        std::string expected = c.Message;
        if (expected == "JPEG error #") expected += std::to_string(JERR_NO_SOI);
        EXPECT_EQ(Load(Put(std::string("sheet.") + c.Extension, png)).Report, "refused: " + expected) << c.Extension;
    }
}

// ------------------------------------------------------------ not regular

// A FIFO without a writer would block the open for ever, a device would be
// read without end: every picture format is opened without blocking and judged
// by its type first. Each load runs in a child with an alarm set, so a load
// that blocks fails the case instead of hanging the test.
TEST_F(DamagedPictures, PicturesThatAreNotRegularFilesAreRefusedWithoutBlocking) {
    for (const char* extension : {"jpg", "bmp", "ico", "emf", "wmf"}) {
        const std::string fifo = dir / (std::string("pipe.") + extension);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        const std::string device = dir / (std::string("zero.") + extension);
        std::filesystem::create_symlink("/dev/zero", device);
        const std::string folder = dir / (std::string("folder.") + extension);
        std::filesystem::create_directory(folder);
        for (const std::string& path : {fifo, device, folder}) {
            const ChildResult child = RunInChild([&]() -> std::string {
                ::alarm(20);
                try {
                    const LoadedPicture picture = LoadPicture(path);
                    return "picture";
                } catch (const std::exception& error) {
                    return error.what();
                }
            });
            ASSERT_TRUE(child.Exited) << path << ": the load blocked or crashed (signal " << child.Signal << ")";
            EXPECT_EQ(child.Report, "Cannot open file " + path);
        }
    }
}

// ---------------------------------------------------------------- bombs

// Files of about 1 KB declaring pictures far over the cap, each with the message
// its format refuses it with. The file name's extension picks the decoder.
struct Bomb {
    const char* Name;
    std::string Bytes;
    std::string Message;
};

std::vector<Bomb> Bombs() {
    const std::string jpegTooBig = "JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG);
    return {
        {"65500x65500.jpg", JpegClaiming(EncodeJpeg(SamplePicture(8, 8)), 65500, 65500), jpegTooBig},
        {"progressive-65500x65500.jpg",
         JpegClaiming(EncodeJpeg(SamplePicture(8, 8), {.Progressive = true}), 65500, 65500), jpegTooBig},
        {"30000x30000.bmp", Bmp({.Width = 30000, .Height = 30000, .Pixels = std::string(64, 'x')}),
         "Bitmap image is not valid"},
        {"30000x-30000.bmp", Bmp({.Width = 30000, .Height = -30000, .Pixels = std::string(64, 'x')}),
         "Bitmap image is not valid"},
        {"8-bit-60000x60000.bmp",
         Bmp({.Width = 60000,
              .Height = 60000,
              .Bits = 8,
              .Compression = 1,
              .ColoursUsed = 2,
              .Pixels = std::string("\x00\x01", 2)}),
         "Bitmap image is not valid"},
        {"bitmap-30000x30000.ico", Ico({{0, 0, IconDib(16, 16, 30000, 60000)}}), "Icon image is not valid"},
        {"png-60000x60000.ico", Ico({{0, 0, PngClaiming(60000, 60000)}}), "Icon image is not valid"},
        {"30000x30000.emf", Emf(29999, 29999), "Metafile is not valid"},
        {"just-over-the-cap.emf", Emf(16383, 16384), "Metafile is not valid"},
        // 2^32 pixels a side: the product of the two wraps to 0 in 64 bits.
        {"largest-bounds.emf", Patched(Emf(), 8, U32(0x80000000) + U32(0x80000000) + U32(0x7FFFFFFF) + U32(0x7FFFFFFF)),
         "Metafile is not valid"},
        // 32767 units at one unit per inch: over three million pixels a side.
        {"32767-inches.wmf", Wmf(32767, 32767, 1), "Metafile is not valid"},
    };
}

// The bombs are refused with their format's message, and the refusal comes
// before any pixel memory is reserved: the loading child's address space never
// grows by more than a few megabytes (untouched reservations count too), nor
// does any helper's memory.
TEST_F(DamagedPictures, HugeDeclaredSizesAreRefusedBeforePixelMemoryIsTaken) {
    for (const Bomb& bomb : Bombs()) {
        EXPECT_LT(bomb.Bytes.size(), 2048u) << bomb.Name;
        const Outcome outcome = Load(Put(bomb.Name, bomb.Bytes));
        EXPECT_EQ(outcome.Report, "refused: " + bomb.Message) << bomb.Name;
        EXPECT_LT(outcome.VmGrowthKb, 64 * 1024) << bomb.Name;
        EXPECT_LT(outcome.HelperRssKb, 256 * 1024) << bomb.Name;
    }
}

// ------------------------------------------------- small files, big pictures

// Files of a few hundred bytes to 64 KB declaring pictures under the cap. A
// picture never costs much more memory than its file can fill, so each costs
// less than 64 MB of memory actually used (reserved but untouched pages do
// not count: rows the data never reaches are never written) and ends in a
// picture or its format's message.
struct SmallFile {
    const char* Name;
    std::string Bytes;
    std::string Message;  // empty: loads, as a picture of some size
};

std::vector<SmallFile> SmallFilesDeclaringBigPictures() {
    const std::string jpegEof = "JPEG error #" + std::to_string(JWRN_JPEG_EOF);
    // RLE8 records drawing 255 pixels each, over a kilobyte.
    std::string runs;
    for (int i = 0; i < 500; ++i)
        runs += std::string("\xFF\x01", 2);
    runs += std::string("\x00\x01", 2);
    // A grey JPEG long enough for 4000 x 4000 at two bits a block, its data
    // a 16 x 16 picture's: the rest of the rows has no data at all.
    const std::string grey = EncodeJpeg(SamplePicture(16, 16), {.Space = JCS_GRAYSCALE});
    return {
        {"tiny-23170x23170.jpg", JpegClaiming(EncodeJpeg(SamplePicture(8, 8)), 23170, 23170), jpegEof},
        {"progressive-23170x23170.jpg",
         JpegClaiming(EncodeJpeg(SamplePicture(8, 8), {.Progressive = true}), 23170, 23170), jpegEof},
        {"grey-4000x4000-in-63-KB.jpg", JpegClaiming(grey, 4000, 4000) + std::string(63 * 1024, '\0'), ""},
        {"rle8-16000x16000.bmp",
         Bmp({.Width = 16000, .Height = 16000, .Bits = 8, .Compression = 1, .ColoursUsed = 2, .Pixels = runs}),
         "Bitmap image is not valid"},
        {"rle4-16000x16000.bmp",
         Bmp({.Width = 16000, .Height = 16000, .Bits = 4, .Compression = 2, .ColoursUsed = 2, .Pixels = runs}),
         "Bitmap image is not valid"},
        {"16384x16383.emf", Emf(16383, 16382), "Metafile is not valid"},
        {"16383x16383.wmf", Wmf(16383, 16383, 96), "Metafile is not valid"},
    };
}

// Memory the child actually touches while loading, and its CPU time: peak
// resident memory over what it had before (the peak is reset first), so that
// a lazily mapped picture counts only for the rows that were written.
struct Cost {
    std::string Report;
    long TouchedKb = -1;
    long HelperRssKb = -1;
    double CpuSeconds = -1;
    bool Crashed = false;
};

// `load` returns the picture's size as "WxH".
Cost MeasureTouchedMemory(const std::function<std::string()>& load) {
    const ChildResult child = RunInChild([&]() -> std::string {
        // A load that hangs is killed instead of holding the test.
        const rlimit cpuLimit{5, 6};
        ::setrlimit(RLIMIT_CPU, &cpuLimit);
        {
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";  // the peak resident size starts again from here
        }
        const long startKb = ProcStatusKb("VmRSS");
        std::string report;
        try {
            report = "picture " + load();
        } catch (const AppError& error) {
            report = std::string("refused: ") + error.what();
        } catch (const std::exception& error) {
            report = std::string("other: ") + error.what();
        }
        rusage self{};
        ::getrusage(RUSAGE_SELF, &self);
        rusage helpers{};
        ::getrusage(RUSAGE_CHILDREN, &helpers);
        const double cpu =
            static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec + helpers.ru_utime.tv_sec +
                                helpers.ru_stime.tv_sec) +
            (self.ru_utime.tv_usec + self.ru_stime.tv_usec + helpers.ru_utime.tv_usec + helpers.ru_stime.tv_usec) / 1e6;
        return std::to_string(ProcStatusKb("VmHWM") - startKb) + " " + std::to_string(helpers.ru_maxrss) + " " +
               std::to_string(cpu) + " " + report;
    });
    Cost cost;
    cost.Crashed = !child.Exited;
    std::istringstream in(child.Report);
    in >> cost.TouchedKb >> cost.HelperRssKb >> cost.CpuSeconds;
    in.get();
    std::getline(in, cost.Report);
    if (cost.Crashed) cost.Report = "killed by signal " + std::to_string(child.Signal);
    return cost;
}

std::string SizeText(const QImage& image) {
    return std::to_string(image.width()) + "x" + std::to_string(image.height());
}

Cost LoadMeasuringTouchedMemory(const std::string& path) {
    return MeasureTouchedMemory([&] { return SizeText(LoadPicture(path).Image); });
}

TEST_F(DamagedPictures, SmallFilesCostLittleWhateverTheyDeclare) {
    for (const SmallFile& file : SmallFilesDeclaringBigPictures()) {
        EXPECT_LT(file.Bytes.size(), 64u * 1024) << file.Name;
        const Cost cost = LoadMeasuringTouchedMemory(Put(file.Name, file.Bytes));
        if (file.Message.empty())
            EXPECT_EQ(cost.Report.rfind("picture ", 0), 0u) << file.Name << ": " << cost.Report;
        else
            EXPECT_EQ(cost.Report, "refused: " + file.Message) << file.Name;
        EXPECT_GE(cost.TouchedKb, 0) << file.Name;
        EXPECT_LT(cost.TouchedKb, 64 * 1024) << file.Name;
        EXPECT_LT(cost.HelperRssKb, 256 * 1024) << file.Name;
        // Time is shown, not judged (the machine may be busy); the CPU limit
        // above only keeps a hang from holding the test.
        std::cout << "  " << file.Name << " (" << file.Bytes.size() << " bytes): " << cost.Report << ", "
                  << cost.TouchedKb / 1024 << " MB touched, " << cost.CpuSeconds << " s CPU\n";
    }
}

// The bitmap and icon decoders on bytes in memory (what the fuzz targets
// drive) judge a file as the loader does on the file: the same small files
// declaring big pictures are refused with the same message at the same cost,
// whatever cap the caller sets above them.
TEST_F(DamagedPictures, BytesInMemoryAreJudgedAsTheFileIs) {
    int compared = 0;
    for (const SmallFile& file : SmallFilesDeclaringBigPictures()) {
        const std::string_view name = file.Name;
        picture::PictureKind kind = picture::PictureKind::Bitmap;
        if (name.ends_with(".ico"))
            kind = picture::PictureKind::Icon;
        else if (!name.ends_with(".bmp"))
            continue;
        ++compared;
        const auto* data = reinterpret_cast<const unsigned char*>(file.Bytes.data());
        const Cost cost =
            MeasureTouchedMemory([&] { return SizeText(picture::DecodeWithQt(data, file.Bytes.size(), kind)); });
        EXPECT_EQ(cost.Report, LoadMeasuringTouchedMemory(Put(file.Name, file.Bytes)).Report) << file.Name;
        if (!file.Message.empty()) {
            EXPECT_EQ(cost.Report, "refused: " + file.Message) << file.Name;
        }
        EXPECT_GE(cost.TouchedKb, 0) << file.Name;
        EXPECT_LT(cost.TouchedKb, 64 * 1024) << file.Name;
    }
    EXPECT_GE(compared, 2);
}

// The helper's own refusal, watched from inside: the conversion gives up on
// the declared size before it converts or draws anything.
TEST_F(DamagedPictures, MetafileHelperRefusesHugeFramesBeforeDrawing) {
    int metafiles = 0;
    for (const Bomb& bomb : Bombs()) {
        const std::string_view name = bomb.Name;
        const bool emf = name.ends_with(".emf");
        if (!emf && !name.ends_with(".wmf")) continue;
        ++metafiles;
        const picture::PictureKind kind = emf ? picture::PictureKind::Emf : picture::PictureKind::Wmf;
        const ChildResult child = RunInChild([&]() -> std::string {
            const long startKb = ProcStatusKb("VmSize");
            std::vector<unsigned char> data(bomb.Bytes.begin(), bomb.Bytes.end());
            const bool converted = picture::metafile::ConvertToSvg(kind, data).has_value();
            return std::string(converted ? "converted" : "refused") + " " +
                   std::to_string(ProcStatusKb("VmPeak") - startKb);
        });
        ASSERT_TRUE(child.Exited) << bomb.Name;
        std::istringstream in(child.Report);
        std::string result;
        long growthKb = -1;
        in >> result >> growthKb;
        EXPECT_EQ(result, "refused") << bomb.Name;
        EXPECT_GE(growthKb, 0) << bomb.Name;
        EXPECT_LT(growthKb, 64 * 1024) << bomb.Name;
    }
    EXPECT_GE(metafiles, 4);
    // Just under the cap the same file is converted (drawing it is the helper's
    // next step, not done here) once it holds bytes enough to fill its frame:
    // a comment record of 2 MB stands in for a drawing's records.
    std::vector<unsigned char> underCap;
    Bytes comment;
    comment.U32(70).U32(2100 * 1024 + 12).U32(2100 * 1024);  // EMR_GDICOMMENT
    comment.Text(std::string(2100 * 1024, '\0'));
    const std::string emf = Emf(16383, 16383, comment.Data);
    underCap.assign(emf.begin(), emf.end());
    EXPECT_TRUE(picture::metafile::ConvertToSvg(picture::PictureKind::Emf, underCap).has_value());
    // The same frame with nothing in it is refused.
    const std::string empty = Emf(16383, 16383);
    underCap.assign(empty.begin(), empty.end());
    EXPECT_FALSE(picture::metafile::ConvertToSvg(picture::PictureKind::Emf, underCap).has_value());
}

}  // namespace
}  // namespace siatkomir
