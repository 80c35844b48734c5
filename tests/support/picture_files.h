// Small picture files made byte by byte or with the libraries' own encoders, for
// the damaged-file tests and the fuzz seeds: JPEG through libjpeg (jpeg_files.h,
// which needs no Qt), BMP, ICO and the two metafile formats by hand (so headers
// can say what they like), PNG through Qt.
#pragma once

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "jpeg_files.h"

namespace siatkomir::testing {

// Little-endian writer.
class Bytes {
public:
    Bytes& U8(unsigned v) {
        Data.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    Bytes& U16(unsigned v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
    Bytes& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    Bytes& S32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
    Bytes& Text(const std::string& s) {
        Data += s;
        return *this;
    }
    std::string Data;
};

// Left half one colour, right half another. With widths that are multiples
// of 16 the edge falls on a block border, so JPEG keeps the colours clean away
// from it.
inline QImage TwoColourPicture(int width, int height, QRgb left = qRgb(255, 0, 0), QRgb right = qRgb(0, 0, 255)) {
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, x < width / 2 ? left : right);
    return picture;
}

// Left half red, right half blue, a dark stripe across the middle.
inline QImage SamplePicture(int width, int height) {
    QImage picture = TwoColourPicture(width, height);
    for (int x = 0; x < width; ++x)
        picture.setPixel(x, height / 2, qRgb(20, 20, 20));
    return picture;
}

// Throws when Qt cannot write the format, so a fixture never silently ends up
// empty.
inline std::string EncodeWithQt(const QImage& picture, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, format)) throw std::runtime_error(std::string("Qt cannot write ") + format);
    return bytes.toStdString();
}

// The picture's colours; grey as qGray, CMYK as Adobe's inverted inks with no
// black (K at 255), which decodes to the same colours.
inline std::string EncodeJpeg(const QImage& picture, const JpegOptions& options = {}) {
    const int components = JpegComponents(options.Space);
    return EncodeJpegRows(picture.width(), picture.height(), options, [&](int y, std::span<JSAMPLE> row) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb c = picture.pixel(x, y);
            JSAMPLE* out = &row[static_cast<std::size_t>(x) * components];
            if (components == 1) {
                out[0] = static_cast<JSAMPLE>(qGray(c));
            } else {
                out[0] = static_cast<JSAMPLE>(qRed(c));
                out[1] = static_cast<JSAMPLE>(qGreen(c));
                out[2] = static_cast<JSAMPLE>(qBlue(c));
                if (components == 4) out[3] = 255;
            }
        }
    });
}

// BMP with a BITMAPINFOHEADER. `pixels` is written as given (rows padded by
// the caller); the palette, when bits <= 8, is a grey ramp.
struct BmpOptions {
    std::int32_t Width = 4;
    std::int32_t Height = 4;  // negative: top-down
    unsigned Bits = 24;
    unsigned Compression = 0;  // BI_RGB; 1 RLE8, 2 RLE4, 3 BITFIELDS
    std::uint32_t ColoursUsed = 0;
    std::string Pixels;
    std::int64_t DeclaredFileSize = -1;  // -1: the real one
    std::int64_t DeclaredDataOffset = -1;
    std::int64_t DeclaredImageSize = -1;  // -1: the size of `Pixels`; 0 is allowed for BI_RGB
};

inline std::string Bmp(const BmpOptions& o) {
    const unsigned paletteEntries = o.Bits <= 8 ? (o.ColoursUsed != 0 ? o.ColoursUsed : 1u << o.Bits) : 0;
    const std::uint32_t masksSize = o.Compression == 3 ? 12 : 0;
    const std::uint32_t dataOffset = 14 + 40 + masksSize + paletteEntries * 4;
    const std::uint32_t fileSize = dataOffset + static_cast<std::uint32_t>(o.Pixels.size());
    Bytes b;
    b.Text("BM")
        .U32(o.DeclaredFileSize >= 0 ? static_cast<std::uint32_t>(o.DeclaredFileSize) : fileSize)
        .U32(0)
        .U32(o.DeclaredDataOffset >= 0 ? static_cast<std::uint32_t>(o.DeclaredDataOffset) : dataOffset);
    b.U32(40).S32(o.Width).S32(o.Height).U16(1).U16(o.Bits).U32(o.Compression);
    b.U32(o.DeclaredImageSize >= 0 ? static_cast<std::uint32_t>(o.DeclaredImageSize)
                                   : static_cast<std::uint32_t>(o.Pixels.size()))
        .U32(2835)
        .U32(2835)
        .U32(o.ColoursUsed)
        .U32(0);
    if (o.Compression == 3) b.U32(0xF800).U32(0x07E0).U32(0x001F);  // 5-6-5
    for (unsigned i = 0; i < paletteEntries; ++i) {
        const unsigned grey = paletteEntries > 1 ? i * 255 / (paletteEntries - 1) : 0;
        b.U8(grey).U8(grey).U8(grey).U8(0);
    }
    return b.Data + o.Pixels;
}

// A 24-bit BMP of the given size with every pixel present.
inline std::string Bmp24(std::int32_t width, std::int32_t height) {
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    const std::size_t rows = static_cast<std::size_t>(height < 0 ? -height : height);
    std::string pixels(stride * rows, '\0');
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<char>(i * 7);
    return Bmp({.Width = width, .Height = height, .Pixels = pixels});
}

// An icon file holding the given images (each a BMP's DIB part or a PNG).
struct IconImage {
    unsigned Width;  // 0 means 256
    unsigned Height;
    std::string Data;
};

inline std::string Ico(const std::vector<IconImage>& images, unsigned type = 1) {
    Bytes b;
    b.U16(0).U16(type).U16(static_cast<unsigned>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (const IconImage& image : images) {
        b.U8(image.Width).U8(image.Height).U8(0).U8(0).U16(1).U16(32);
        b.U32(static_cast<std::uint32_t>(image.Data.size())).U32(offset);
        offset += static_cast<std::uint32_t>(image.Data.size());
    }
    for (const IconImage& image : images)
        b.Text(image.Data);
    return b.Data;
}

// The DIB of a 32-bit icon image: header with the doubled height, BGRA rows
// bottom-up, then the 1-bit AND mask. `declaredWidth/Height` may lie.
inline std::string IconDib(int width, int height, std::int32_t declaredWidth = -1, std::int32_t declaredHeight = -1) {
    Bytes b;
    b.U32(40)
        .S32(declaredWidth >= 0 ? declaredWidth : width)
        .S32(declaredHeight >= 0 ? declaredHeight : 2 * height)
        .U16(1)
        .U16(32)
        .U32(0)
        .U32(0)
        .U32(0)
        .U32(0)
        .U32(0)
        .U32(0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            b.U8(x * 16).U8(y * 16).U8(200).U8(x < width / 2 ? 255 : 0);
    const int maskStride = ((width + 31) / 32) * 4;
    b.Text(std::string(static_cast<std::size_t>(maskStride) * height, '\0'));
    return b.Data;
}

// EMF: header, a red brush, a rectangle, optionally more records, EOF. Bounds
// are inclusive, in pixels.
inline std::string Emf(std::int32_t right = 99, std::int32_t bottom = 49, const std::string& extraRecords = {}) {
    Bytes body;
    body.U32(39).U32(24).U32(1).U32(0).U32(0x0000FF).U32(0);  // EMR_CREATEBRUSHINDIRECT, red
    body.U32(37).U32(12).U32(1);                              // EMR_SELECTOBJECT
    body.U32(43).U32(24).U32(10).U32(10).U32(60).U32(40);     // EMR_RECTANGLE
    body.Text(extraRecords);
    body.U32(14).U32(20).U32(0).U32(16).U32(20);  // EMR_EOF
    Bytes header;
    header.U32(1).U32(88);  // EMR_HEADER
    header.U32(0).U32(0).S32(right).S32(bottom);
    header.U32(0).U32(0).U32(2645).U32(1323);  // frame, 0.01 mm
    header.U32(0x464D4520).U32(0x10000);       // " EMF", version
    header.U32(static_cast<std::uint32_t>(88 + body.Data.size())).U32(5);
    header.U16(2).U16(0).U32(0).U32(0).U32(0);
    header.U32(1024).U32(768).U32(320).U32(240);
    return header.Data + body.Data;
}

// EMR_POLYLINE16 through a few points, and EMR_EXTTEXTOUTW with "Mapa".
inline std::string EmfLineAndTextRecords() {
    Bytes b;
    b.U32(87).U32(28 + 4 * 4).U32(0).U32(0).U32(99).U32(49).U32(4);  // EMR_POLYLINE16
    b.U16(0).U16(0).U16(50).U16(40).U16(90).U16(5).U16(99).U16(49);
    const std::u16string text = u"Mapa";
    b.U32(84).U32(76 + 8).U32(0).U32(0).U32(99).U32(49).U32(1).U32(0).U32(0);  // EMR_EXTTEXTOUTW
    b.U32(5).U32(5).U32(static_cast<std::uint32_t>(text.size())).U32(76);      // ref point, chars, offset
    b.U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);                               // options, rect, dx offset
    for (const char16_t c : text)
        b.U16(c);
    return b.Data;
}

// Placeable WMF: frame (0,0)-(width,height) at unitsPerInch, a red rectangle,
// optionally more records, EOF.
inline std::string Wmf(int width = 200, int height = 100, unsigned unitsPerInch = 96,
                       const std::string& extraRecords = {}) {
    Bytes records;
    records.U32(5).U16(0x020B).U16(0).U16(0);                                                         // SETWINDOWORG
    records.U32(5).U16(0x020C).U16(static_cast<unsigned>(height)).U16(static_cast<unsigned>(width));  // SETWINDOWEXT
    records.U32(7).U16(0x02FC).U16(0).U32(0x0000FF).U16(0);  // CREATEBRUSHINDIRECT
    records.U32(4).U16(0x012D).U16(0);                       // SELECTOBJECT
    records.U32(7)
        .U16(0x041B)
        .U16(static_cast<unsigned>(height * 4 / 5))
        .U16(static_cast<unsigned>(width * 3 / 4))
        .U16(static_cast<unsigned>(height / 5))
        .U16(static_cast<unsigned>(width * 3 / 20));  // RECTANGLE
    records.Text(extraRecords);
    records.U32(3).U16(0);  // EOF
    Bytes placeable;
    placeable.U32(0x9AC6CDD7).U16(0).U16(0).U16(0);
    placeable.U16(static_cast<unsigned>(width)).U16(static_cast<unsigned>(height)).U16(unitsPerInch).U32(0);
    unsigned checksum = 0;
    for (std::size_t i = 0; i < 20; i += 2)
        checksum ^=
            static_cast<unsigned char>(placeable.Data[i]) | (static_cast<unsigned char>(placeable.Data[i + 1]) << 8);
    placeable.U16(checksum);
    // The header names the largest record, in words.
    std::uint32_t largest = 0;
    for (std::size_t at = 0; at + 4 <= records.Data.size();) {
        const auto byte = [&](std::size_t i) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(records.Data[at + i]));
        };
        const std::uint32_t words = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
        if (words == 0) break;
        largest = std::max(largest, words);
        at += std::size_t{words} * 2;
    }
    Bytes header;
    header.U16(1).U16(9).U16(0x300).U32(static_cast<std::uint32_t>((18 + records.Data.size()) / 2));
    header.U16(1).U32(largest).U16(0);
    return placeable.Data + header.Data + records.Data;
}

// META_POLYLINE, and META_TEXTOUT with "Mapa".
inline std::string WmfLineAndTextRecords() {
    Bytes b;
    b.U32(4 + 8).U16(0x0325).U16(4);  // POLYLINE, 4 points
    b.U16(0).U16(0).U16(60).U16(30).U16(120).U16(10).U16(199).U16(99);
    b.U32(3 + 1 + 2 + 2).U16(0x0521).U16(4).Text("Mapa").U16(50).U16(20);  // TEXTOUT: count, text, y, x
    return b.Data;
}

}  // namespace siatkomir::testing
