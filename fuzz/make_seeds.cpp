// Writes the seed corpora of the picture and sheet-name fuzz targets: a few
// small, valid files of each kind that between them use the features the
// decoders have (colour spaces, progressive and arithmetic JPEG, restart
// markers, compressed and top-down bitmaps, icons with PNG inside, metafiles
// with lines and text).
//
//   siatkomir-fuzz-seeds FOLDER    writes FOLDER/<target>/<name>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "picture_files.h"

namespace {

namespace fs = std::filesystem;
using namespace siatkomir::testing;

// Creates the folder if needed and replaces a file of the same name, so a second run refreshes the
// corpus. A failure is reported on stderr and returned, not thrown by the stream, which lets the
// caller go on with the other files.
bool Write(const fs::path& folder, const std::string& name, const std::string& bytes) {
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: siatkomir-fuzz-seeds FOLDER\n");
        return 2;
    }
    // Must come before the QGuiApplication, which picks its platform plugin while being
    // constructed; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const fs::path root = argv[1];
    bool ok = true;
    const auto put = [&](const char* target, const std::string& name, const std::string& bytes) {
        // Write stands on the left so that it runs even when ok is already false. The other way
        // round, && would skip every file after the first failure.
        ok = Write(root / target, name, bytes) && ok;
    };

    // 16 by 8 fills whole 8-pixel JPEG blocks; 13 by 7 leaves partial ones at the right and bottom
    // edges.
    const QImage small = SamplePicture(16, 8);
    const QImage odd = SamplePicture(13, 7);

    put("jpeg", "baseline-420.jpg", EncodeJpeg(small));
    put("jpeg", "odd-size-444.jpg", EncodeJpeg(odd, {.FullChroma = true}));
    put("jpeg", "grey.jpg", EncodeJpeg(odd, {.Space = JCS_GRAYSCALE}));
    put("jpeg", "cmyk.jpg", EncodeJpeg(small, {.Space = JCS_CMYK}));
    put("jpeg", "progressive.jpg", EncodeJpeg(SamplePicture(24, 16), {.Progressive = true}));
    put("jpeg", "arithmetic.jpg", EncodeJpeg(small, {.Arithmetic = true}));
    // The picture is 32 rows tall so that there is more than one row of JPEG coding units, and so
    // a place between them for a restart marker.
    put("jpeg", "restarts.jpg", EncodeJpeg(SamplePicture(16, 32), {.RestartRows = 1}));

    // Small files declaring big pictures under the caps (the program's and the
    // targets' own): too short for what they declare, or with records that
    // draw next to nothing of it.
    put("jpeg", "tiny-claims-2000x2000.jpg", JpegClaiming(EncodeJpeg(SamplePicture(8, 8)), 2000, 2000));
    // 23170 squared is 536848900, far over the 1 << 22 (4194304) cap of the JPEG target, while the
    // 2000 by 2000 claims, 4000000 pixels, fit under it.
    put("jpeg", "tiny-claims-23170x23170.jpg", JpegClaiming(EncodeJpeg(SamplePicture(8, 8)), 23170, 23170));
    put("jpeg", "progressive-claims-2000x2000.jpg",
        JpegClaiming(EncodeJpeg(SamplePicture(8, 8), {.Progressive = true}), 2000, 2000));
    // The zeros follow the encoder's complete output, so the file grows longer without gaining any
    // picture data.
    put("jpeg", "grey-claims-1000x1000.jpg",
        JpegClaiming(EncodeJpeg(SamplePicture(16, 16), {.Space = JCS_GRAYSCALE}), 1000, 1000) +
            std::string(4000, '\0'));

    // BMP rows are padded to 4 bytes: 5 pixels take 15 bytes and become 16.
    put("bmp", "24-bit.bmp", Bmp24(5, 3));
    // A negative height marks a bitmap whose rows are stored from the top down.
    put("bmp", "top-down.bmp", Bmp24(3, -2));
    put("bmp", "qt-8-bit.bmp", EncodeWithQt(odd.convertToFormat(QImage::Format_Indexed8), "bmp"));
    put("bmp", "qt-1-bit.bmp", EncodeWithQt(odd.convertToFormat(QImage::Format_Mono), "bmp"));
    // Three 4-bit pixels need two bytes, padded to 4, hence 8 for two rows. The explicit length
    // matters here and below: the data holds NUL bytes, at which a plain literal would be cut
    // short.
    put("bmp", "4-bit.bmp",
        Bmp({.Width = 3, .Height = 2, .Bits = 4, .Pixels = std::string("\x01\x20\0\0\x34\x50\0\0", 8)}));
    // RLE8: a run, literal pixels, a delta, end of line, end of bitmap.
    put("bmp", "rle8.bmp",
        Bmp({.Width = 6,
             .Height = 3,
             .Bits = 8,
             .Compression = 1,
             .ColoursUsed = 8,
             .Pixels = std::string("\x03\x05\x00\x03\x01\x02\x03\x00\x00\x00\x00\x02\x01\x01\x00\x01", 16)}));
    // Compression 2 is RLE4, which goes with 4-bit pixels as 1 (RLE8) goes with 8-bit ones.
    put("bmp", "rle4.bmp",
        Bmp({.Width = 6,
             .Height = 2,
             .Bits = 4,
             .Compression = 2,
             .ColoursUsed = 16,
             .Pixels = std::string("\x06\x12\x00\x00\x00\x04\x34\x56\x00\x00\x00\x01", 12)}));
    put("bmp", "rle8-claims-2000x2000.bmp",
        Bmp({.Width = 2000,
             .Height = 2000,
             .Bits = 8,
             .Compression = 1,
             .ColoursUsed = 2,
             .Pixels = std::string("\xFF\x01\xFF\x00\x00\x00\x00\x02\x10\x10\x00\x01", 12)}));
    // Declares 256000000 pixels, well over the 1 << 22 that the bitmap target passes as its cap.
    put("bmp", "rle8-claims-16000x16000.bmp",
        Bmp({.Width = 16000,
             .Height = 16000,
             .Bits = 8,
             .Compression = 1,
             .ColoursUsed = 2,
             .Pixels = std::string("\xFF\x01\x00\x01", 4)}));
    put("bmp", "rle4-claims-2000x2000.bmp",
        Bmp({.Width = 2000,
             .Height = 2000,
             .Bits = 4,
             .Compression = 2,
             .ColoursUsed = 2,
             .Pixels = std::string("\xFF\x01\x00\x03\x12\x30\x00\x01", 8)}));
    // Compression 3 means the channels are found by bit masks. Two 16-bit pixels fill 4 bytes, so
    // these rows need no padding.
    put("bmp", "565-bitfields.bmp",
        Bmp({.Width = 2,
             .Height = 2,
             .Bits = 16,
             .Compression = 3,
             .Pixels = std::string("\x00\xF8\x1F\x00\xE0\x07\xFF\xFF", 8)}));

    // A new QImage has undefined contents, so it is cleared first; the opaque 8 by 8 square then
    // gives the icon both fully clear and solid pixels.
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    for (int y = 4; y < 12; ++y)
        for (int x = 2; x < 10; ++x)
            icon.setPixel(x, y, qRgba(200, 30, 30, 255));
    put("ico", "qt-argb.ico", EncodeWithQt(icon, "ico"));
    put("ico", "qt-rgb.ico", EncodeWithQt(SamplePicture(8, 8), "ico"));
    put("ico", "two-images.ico", Ico({{4, 4, IconDib(4, 4)}, {8, 8, IconDib(8, 8)}}));
    // The directory entry's 16 by 8 has to match the size of the picture encoded inside.
    put("ico", "png-inside.ico", Ico({{16, 8, EncodeWithQt(small, "png")}}));
    put("ico", "cursor.cur.ico", Ico({{4, 4, IconDib(4, 4)}}, 2));

    put("emf", "rectangle.emf", Emf());
    put("emf", "line-and-text.emf", Emf(99, 49, EmfLineAndTextRecords()));
    // The EMF bounds are inclusive, so 499 declares 500 pixels. 500 * 500 = 250000 stays under the
    // metafile target's cap of 1 << 18 (262144).
    put("emf", "claims-500x500.emf", Emf(499, 499));
    put("emf", "claims-16384x16383.emf", Emf(16383, 16382));
    put("wmf", "rectangle.wmf", Wmf());
    put("wmf", "claims-500x500.wmf", Wmf(500, 500, 96));
    put("wmf", "claims-16383x16383.wmf", Wmf(16383, 16383, 96));
    // The last number is units per inch: 1500 by 750 at 1440 is the same size as 100 by 50 at 96.
    put("wmf", "twips.wmf", Wmf(1500, 750, 1440));
    put("wmf", "line-and-text.wmf", Wmf(200, 100, 96, WmfLineAndTextRecords()));

    // Every form of the name, folders, lower case, and names one step away
    // from a form.
    const char* names[] = {
        "L-35-001.jpg", "l-35-001-d.jpg", "L-35-144-B.JPG",
        "M-34-12.jpg",  "N-33-4.bmp",     "/mapy/M-34.old/L-35-001.jpg",
        "L_35_001.jpg", "K-30-000.jpg",   "A-35-013.jpg",
        "L-35-001",     "L-35-1.3.jpg",   "x\\L-35-001.jpg",
        "L-3x-001.jpg",
    };
    int n = 0;
    // The name itself is the file's content, since the target reads its input as a path. The files
    // are numbered because names holding a slash could not serve as file names.
    for (const char* name : names)
        put("sheet_name", "name-" + std::to_string(++n), name);
    return ok ? 0 : 1;
}
