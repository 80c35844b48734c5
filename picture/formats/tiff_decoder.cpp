/*
 * Decodes a TIFF picture into the caller's 0xffRRGGBB rows through libtiff, one cell (a tile or a
 * strip) at a time. The constructor opens a first handle over the byte source, and Judge settles
 * the size, sample layout and cell grid or throws. Decode then orders the cells and lets the
 * calling thread and its helpers claim them from one atomic counter, each on a libtiff handle of
 * its own. A claimed cell is read, salvaged if that fails, turned into pixels by ConvertRow and
 * reported. The threads only read what Judge settled, so they share it without a lock.
 */
#include "picture/formats/tiff_decoder.h"

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "picture/formats/pixel_convert.h"

namespace siatkomir::picture {

namespace {

// Decoded bytes one byte of the file can become, at most, for each codec.
// LZW with 12-bit codes tops out near 1365:1 before its table is full, and
// libtiff's decoder lets a late encoder run on about a thousand entries more
// (under 1750:1); Deflate at 1032:1; PackBits at 128 bytes from 2. A Huffman
// JPEG needs at least one bit per 8x8 block and component in its first scan;
// with the widest chroma subsampling that is under 2048 decoded bytes a byte.
// The floor lets a truncated copy of an uncompressed file show its top.
constexpr std::uint64_t kRatioFloor = 64;
// Judge multiplies the file's size by this to get the largest picture the file could hold, so a
// value set too low would refuse real files.
std::uint64_t MaxRatio(std::uint16_t compression) {
    switch (compression) {
    case COMPRESSION_LZW:
        return 2048;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1040;
    case COMPRESSION_JPEG:
        return 2048;
    case COMPRESSION_PACKBITS:
        return 64;
    // Uncompressed data gives one byte for one; Judge raises that to kRatioFloor.
    default:
        return 1;
    }
}

// Tiles are read whole; bigger ones than this are not a layout anyone writes.
constexpr std::int64_t kMaxTileBytes = 64 << 20;
// What libtiff may take in one allocation (its directory arrays and the raw
// bytes of one strip).
constexpr std::int64_t kLibtiffAllocationCap = std::int64_t{512} << 20;
// Rows decoded between two progress reports when reading row by row.
constexpr int kRowsPerReport = 32;

[[noreturn]] void NotValid() {
    throw AppError(messages::kTiffNotValid);
}

// ---------------------------------------------------------------- libtiff I/O

struct Handle {
    const ByteSource* Source = nullptr;
    // libtiff seeks and reads in separate calls, so the position is kept here, one for each open
    // handle, and threads do not move each other's.
    std::uint64_t Position = 0;
};

tmsize_t ReadProc(thandle_t h, void* buffer, tmsize_t size) {
    auto* handle = static_cast<Handle*>(h);
    if (size <= 0) return 0;
    const std::int64_t got = handle->Source->ReadAt(buffer, static_cast<std::size_t>(size), handle->Position);
    if (got < 0) return -1;
    // A short read moves the position only by what arrived, so the next read goes on from there.
    handle->Position += static_cast<std::uint64_t>(got);
    return static_cast<tmsize_t>(got);
}

// Handles are opened with mode "r", so a write can only fail.
tmsize_t WriteProc(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
    auto* handle = static_cast<Handle*>(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = handle->Position;
    else if (whence == SEEK_END)
        base = handle->Source->Size();
    // The sum is unsigned: a negative offset from the current position or the end arrives as a
    // huge number and wraps round to the right place. From the start, base stays 0.
    handle->Position = base + offset;
    return handle->Position;
}

// Nothing to release: the Handle lives inside Tiff and the source belongs to the decoder.
int CloseProc(thandle_t) {
    return 0;
}
toff_t SizeProc(thandle_t h) {
    return static_cast<Handle*>(h)->Source->Size();
}

// Bytes in memory are handed to libtiff as its mapping; a file is read, never mapped.
int MapProc(thandle_t h, void** base, toff_t* size) {
    auto* handle = static_cast<Handle*>(h);
    // Zero means no mapping, and libtiff then goes through ReadProc and SeekProc.
    if (handle->Source->Memory() == nullptr) return 0;
    *base = const_cast<std::uint8_t*>(handle->Source->Memory());
    *size = handle->Source->Size();
    return 1;
}
// The mapping is the source's own memory, so there is nothing to undo.
void UnmapProc(thandle_t, void*, toff_t) {}

// A nonzero result tells libtiff the message has been dealt with, so it goes no further to the
// process-wide handlers.
int Quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// These handlers belong to the whole process, while helper threads open handles at the same time,
// so they are cleared exactly once. The per-handle Quiet does not cover messages raised without a
// handle.
void SilenceLibtiff() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandlerExt(nullptr);
        TIFFSetWarningHandlerExt(nullptr);
    });
}

// Owns one libtiff handle with the Handle its callbacks use. libtiff keeps the address of Io, so
// the object must not be copied or moved; it is held by unique_ptr for that reason. TIFFClose runs
// in the destructor body, while Io still exists.
struct Tiff {
    Handle Io;
    TIFF* Tif = nullptr;
    Tiff() = default;
    Tiff(const Tiff&) = delete;
    Tiff& operator=(const Tiff&) = delete;
    ~Tiff() {
        if (Tif != nullptr) TIFFClose(Tif);
    }
};

// Gives null when libtiff cannot open the data. The source is only pointed at and must outlive the
// result.
std::unique_ptr<Tiff> OpenTiff(const ByteSource& source) {
    SilenceLibtiff();
    auto tiff = std::make_unique<Tiff>();
    tiff->Io.Source = &source;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kLibtiffAllocationCap);
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    tiff->Tif = TIFFClientOpenExt("picture", "r", &tiff->Io, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                  MapProc, UnmapProc, options);
    // The options are needed only during the open call, and are freed whether or not it worked.
    TIFFOpenOptionsFree(options);
    if (tiff->Tif == nullptr) return nullptr;
    return tiff;
}

// ---------------------------------------------------------------- samples

enum class Colour { Grey, Palette, Rgb };

// How the decoded samples of one row look.
struct Layout {
    // Judge lets through only 1, 2, 4, 8 or 16 bits, with Palette at most 8 bits and Rgb only 8 or
    // 16. ConvertRow relies on this and does not check again.
    Colour Kind = Colour::Grey;
    int Bits = 8;
    int Samples = 1;  // per pixel, as decoded
    int Alpha = -1;   // index of the alpha sample, -1 without
    bool Premultiplied = false;
    bool WhiteIsZero = false;
    std::uint32_t Palette[256] = {};
};

// Sample number `k` of the row, counted in samples and not pixels. It comes back in 0..255 for 8
// and 16 bits, and as the raw small value below that.
inline unsigned SampleAt(const std::uint8_t* row, int bits, std::size_t k) {
    switch (bits) {
    case 16: {
        // libtiff has already put the word in the machine's byte order. It is copied out because
        // the address need not be aligned; 0x1234 gives 0x12.
        std::uint16_t v;
        std::memcpy(&v, row + 2 * k, 2);
        return v >> 8;
    }
    case 8:
        return row[k];
    default: {
        // Small samples are packed from the high bit down. With 2 bits, sample 5 starts at bit 10,
        // so it is in byte 1, shifted right by 8 - 2 - 2 = 4 and masked with 3.
        const std::size_t bit = k * static_cast<std::size_t>(bits);
        const unsigned mask = (1u << bits) - 1;
        return (row[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
    }
    }
}

// Raw values of fewer than 8 bits stretched to 0..255.
inline unsigned Stretch(unsigned v, int bits) {
    // The largest raw value lands exactly on 255: with 2 bits, 0, 1, 2, 3 become 0, 85, 170, 255.
    // A 16-bit sample was already cut to its high byte by SampleAt, so it passes through like an
    // 8-bit one.
    return bits >= 8 ? v : v * 255 / ((1u << bits) - 1);
}

// Turns `count` pixels of one decoded row into picture pixels. The common layouts have short loops
// of their own; the general loop at the end handles every layout Judge accepts, so a fast path may
// be dropped without changing the result.
void ConvertRow(const Layout& layout, const std::uint8_t* src, std::uint32_t* dst, int count) {
    const int n = layout.Samples;
    if (layout.Bits == 8 && layout.Alpha < 0) {
        if (layout.Kind == Colour::Rgb) {
            // The sample count is the stride, so extra samples that are not alpha are stepped
            // over.
            RgbToPixels(src, n, dst, count);
            return;
        }
        if (layout.Kind == Colour::Grey && n == 1) {
            // For a byte, XOR with 255 is the same as 255 - v, so one loop serves both polarities.
            const unsigned flip = layout.WhiteIsZero ? 255 : 0;
            for (int i = 0; i < count; ++i) {
                const unsigned v = src[i] ^ flip;
                dst[i] = Opaque(v, v, v);
            }
            return;
        }
        if (layout.Kind == Colour::Palette) {
            for (int i = 0; i < count; ++i)
                dst[i] = layout.Palette[src[i]];
            return;
        }
    }
    if (layout.Bits == 1 && n == 1 && layout.Kind == Colour::Grey) {
        const std::uint32_t zero = layout.WhiteIsZero ? 0xffffffffu : 0xff000000u;
        // Always the opposite of `zero` with alpha kept at 255: white 0xffffffff gives 0xff000000,
        // and black 0xff000000 gives 0xffffffff.
        const std::uint32_t one = ~zero | 0xff000000u;
        for (int i = 0; i < count; ++i)
            dst[i] = (src[i >> 3] >> (7 - (i & 7))) & 1 ? one : zero;
        return;
    }
    for (int i = 0; i < count; ++i) {
        const std::size_t k = static_cast<std::size_t>(i) * n;
        unsigned r, g, b;
        if (layout.Kind == Colour::Palette) {
            // The sample is an index here, so it must not be stretched.
            const std::uint32_t p = layout.Palette[SampleAt(src, layout.Bits, k)];
            r = (p >> 16) & 0xff;
            g = (p >> 8) & 0xff;
            b = p & 0xff;
        } else if (layout.Kind == Colour::Grey) {
            unsigned v = Stretch(SampleAt(src, layout.Bits, k), layout.Bits);
            // Inverted before alpha is applied, because the blend over white expects 255 to mean
            // white.
            if (layout.WhiteIsZero) v = 255 - v;
            r = g = b = v;
        } else {
            // No stretching is needed, since Judge allows RGB only with 8 or 16 bits.
            r = SampleAt(src, layout.Bits, k);
            g = SampleAt(src, layout.Bits, k + 1);
            b = SampleAt(src, layout.Bits, k + 2);
        }
        if (layout.Alpha >= 0) {
            const unsigned a = Stretch(SampleAt(src, layout.Bits, k + layout.Alpha), layout.Bits);
            // The two kinds of alpha need different sums. For a sample of 100 at alpha 128, the
            // premultiplied form gives 100 + 127 = 227, the other (100 * 128 + 255 * 127 + 127) /
            // 255 = 177.
            if (layout.Premultiplied) {
                r = PremultipliedOverWhite(r, a);
                g = PremultipliedOverWhite(g, a);
                b = PremultipliedOverWhite(b, a);
            } else {
                r = OverWhite(r, a);
                g = OverWhite(g, a);
                b = OverWhite(b, a);
            }
        }
        dst[i] = Opaque(r, g, b);
    }
}

}  // namespace

// ---------------------------------------------------------------- the decoder

struct TiffDecoder::Impl {
    // Declared before Primary so that it is destroyed after it: the handle's callbacks point into
    // this source.
    std::shared_ptr<const ByteSource> Source;
    std::unique_ptr<Tiff> Primary;
    int Width = 0;
    int Height = 0;
    bool Tiled = false;
    bool Ycbcr = false;  // JPEG in YCbCr, handed out by libtiff as RGB
    int CellWidth = 0;   // tile width, or the picture's width for strips
    int CellHeight = 0;  // tile height or rows per strip
    int Columns = 1;
    int Rows = 1;
    std::int64_t BlockBytes = 0;  // one whole tile or strip, decoded
    std::int64_t RowBytes = 0;    // one row of a tile or strip, decoded
    bool RowByRow = false;        // strips too big to read whole
    Layout Samples;
    // Must be set before Judge runs, which compares the strip size with it to choose RowByRow.
    std::int64_t MaxStripBuffer = 0;

    // Fills the fields above or throws. The methods below it are const, because the decoding
    // threads run them on the same Impl at once.
    void Judge(std::int64_t maxPixels);
    int Salvage(Tiff& tiff, std::uint32_t strile, int rows, std::vector<std::uint8_t>& buffer) const;
    std::unique_ptr<Tiff> OpenWorkerHandle() const;
    bool PrepareHandle(TIFF* tif) const;
    void DecodeCell(Tiff& tiff, int cell, std::vector<std::uint8_t>& buffer, const RowBuffer& out,
                    const DecodeControl& control, std::atomic<bool>& damaged) const;
    int DecodeRows(TIFF* tif, int stripRow, std::vector<std::uint8_t>& buffer, const RowBuffer& out,
                   const DecodeControl& control) const;
};

bool TiffDecoder::Impl::PrepareHandle(TIFF* tif) const {
    // libtiff's JPEG codec turns YCbCr into RGB itself when asked on each handle.
    if (Ycbcr && !TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return false;
    return true;
}

// A second view of the same source for a helper thread, with its own position and codec state. It
// needs the same preparation as the primary handle, or YCbCr data would come out unconverted and
// not match Samples. The source's ReadAt is then called from several threads at once.
std::unique_ptr<Tiff> TiffDecoder::Impl::OpenWorkerHandle() const {
    auto tiff = OpenTiff(*Source);
    if (tiff == nullptr || !PrepareHandle(tiff->Tif)) return nullptr;
    return tiff;
}

// Checks run from cheap to dependent: size, sample format, colour kind, file size against picture
// size, and last the cell grid. Whatever passes here is taken for granted by ConvertRow and
// DecodeCell.
void TiffDecoder::Impl::Judge(std::int64_t maxPixels) {
    TIFF* tif = Primary->Tif;
    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) NotValid();
    if (width == 0 || height == 0) NotValid();
    // Multiplied in 64 bits, since two 32-bit sides can overflow a 32-bit product.
    if (std::int64_t{width} * height > maxPixels) NotValid();
    Width = static_cast<int>(width);
    Height = static_cast<int>(height);

    std::uint16_t bits = 1, samples = 1, photometric = 0, compression = COMPRESSION_NONE;
    std::uint16_t planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    // This tag has no default to fall back on, so a file without it is refused.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) NotValid();
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);

    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_JPEG:
        break;
    default:
        NotValid();
    }
    // The codec may be known to libtiff and yet left out of the library in use.
    if (!TIFFIsCODECConfigured(compression)) NotValid();
    if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) NotValid();
    // At least one sample must remain for colour, which keeps `colours` below at 1 or more.
    if (samples < 1 || extraCount >= samples) NotValid();
    // ConvertRow expects a pixel's samples side by side. With a single sample both arrangements
    // are the same.
    if (samples > 1 && planar != PLANARCONFIG_CONTIG) NotValid();

    Layout layout;
    layout.Bits = bits;
    layout.Samples = samples;
    const int colours = samples - extraCount;
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        if (colours != 1 || (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)) NotValid();
        layout.Kind = Colour::Grey;
        layout.WhiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
        break;
    case PHOTOMETRIC_PALETTE: {
        // At most 8 bits, since Layout::Palette has 256 entries and is indexed by the raw sample.
        if (colours != 1 || samples != 1 || (bits != 1 && bits != 2 && bits != 4 && bits != 8)) NotValid();
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) NotValid();
        const int entries = 1 << bits;
        // Some writers put 8-bit values in the 16-bit colour map.
        bool eightBit = true;
        for (int i = 0; i < entries; ++i)
            if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eightBit = false;
        // A full 16-bit map keeps its high bytes, so 65535 becomes 255. A single entry above 255
        // is enough to read the whole map that way.
        const int shift = eightBit ? 0 : 8;
        for (int i = 0; i < entries; ++i)
            layout.Palette[i] = Opaque(red[i] >> shift, green[i] >> shift, blue[i] >> shift);
        layout.Kind = Colour::Palette;
        break;
    }
    case PHOTOMETRIC_RGB:
        if (colours != 3 || (bits != 8 && bits != 16)) NotValid();
        layout.Kind = Colour::Rgb;
        break;
    case PHOTOMETRIC_YCBCR:
        // The conversion to RGB is done by libtiff's JPEG codec, so YCbCr under another
        // compression has nothing to convert it.
        if (compression != COMPRESSION_JPEG || samples != 3 || bits != 8) NotValid();
        layout.Kind = Colour::Rgb;
        Ycbcr = true;
        break;
    default:
        NotValid();
    }
    if (extraCount > 0 && extraTypes != nullptr &&
        (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
        // Extra samples follow the colours, so the first has index `colours`: 3 for RGB, 1 for
        // grey. Only that first one is looked at as alpha.
        layout.Alpha = colours;
        layout.Premultiplied = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    if (compression == COMPRESSION_JPEG && bits != 8) NotValid();

    // A file that cannot hold the picture it declares is refused before
    // anyone takes memory for it.
    const std::uint64_t rawBytes = std::uint64_t{height} * ((std::uint64_t{width} * samples * bits + 7) / 8);
    // For example, 10000 x 10000 pixels of 8-bit RGB are 300,000,000 bytes, so an LZW file must
    // have at least 146,485 bytes (300,000,000 / 2048, rounded up).
    const std::uint64_t ratio = std::max(MaxRatio(compression), kRatioFloor);
    if (Source->Size() * ratio < rawBytes) NotValid();

    // Has to come before the size queries below: once RGB output is set, libtiff gives row and
    // tile sizes for the converted samples.
    if (!PrepareHandle(tif)) NotValid();
    Tiled = TIFFIsTiled(tif) != 0;
    if (Tiled) {
        std::uint32_t tileWidth = 0, tileHeight = 0;
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight))
            NotValid();
        if (tileWidth == 0 || tileHeight == 0 || tileWidth > (1u << 16) || tileHeight > (1u << 16)) NotValid();
        CellWidth = static_cast<int>(tileWidth);
        CellHeight = static_cast<int>(tileHeight);
        BlockBytes = static_cast<std::int64_t>(TIFFTileSize64(tif));
        RowBytes = static_cast<std::int64_t>(TIFFTileRowSize64(tif));
        // BlockBytes becomes a buffer size in each decoding thread, so it is capped here.
        if (BlockBytes <= 0 || BlockBytes > kMaxTileBytes || RowBytes <= 0) NotValid();
    } else {
        std::uint32_t rowsPerStrip = height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        CellWidth = Width;
        // The tag may be missing or larger than the picture, meaning one strip for everything; the
        // clamp also keeps the divisions by CellHeight away from zero.
        CellHeight = static_cast<int>(std::clamp<std::uint32_t>(rowsPerStrip, 1, height));
        RowBytes = static_cast<std::int64_t>(TIFFScanlineSize64(tif));
        BlockBytes = RowBytes * CellHeight;
        if (RowBytes <= 0) NotValid();
        // Strips above the limit are read a row at a time, so a thread's buffer holds one row
        // instead of the whole strip.
        RowByRow = BlockBytes > MaxStripBuffer;
    }
    // Rounded up so that a partial cell at the edge counts: a width of 1000 with tiles of 256
    // gives (1000 + 255) / 256 = 4 columns, the last with 232 pixels in use.
    Columns = static_cast<int>((std::int64_t{Width} + CellWidth - 1) / CellWidth);
    Rows = static_cast<int>((std::int64_t{Height} + CellHeight - 1) / CellHeight);
    const std::int64_t cells = std::int64_t{Columns} * Rows;
    // Every cell number used later must exist in the file's own tables.
    if (Tiled ? TIFFNumberOfTiles(tif) < cells : TIFFNumberOfStrips(tif) < cells) NotValid();
    // What one decoded row must hold for the conversion to read it.
    const std::int64_t needed = (std::int64_t{CellWidth} * (Ycbcr ? 3 : samples) * bits + 7) / 8;
    if (RowBytes < needed) NotValid();
    if (Ycbcr) layout.Samples = 3;
    Samples = layout;
}

// Reads the rows of one strip one by one (a strip too big to hold whole, or
// one whose whole read failed), reporting them as they come. Gives the number
// of rows read before damage stopped it, or all of them.
int TiffDecoder::Impl::DecodeRows(TIFF* tif, int stripRow, std::vector<std::uint8_t>& buffer, const RowBuffer& out,
                                  const DecodeControl& control) const {
    const int top = stripRow * CellHeight;
    const int rows = std::min(CellHeight, Height - top);
    buffer.resize(static_cast<std::size_t>(RowBytes));
    int done = 0;
    while (done < rows) {
        // Checked before each row, because a strip read this way can be the whole picture.
        if (control.Cancel != nullptr && control.Cancel->load(std::memory_order_relaxed)) break;
        if (TIFFReadScanline(tif, buffer.data(), static_cast<std::uint32_t>(top + done), 0) < 0) break;
        ConvertRow(Samples, buffer.data(), out.Row(top + done), Width);
        ++done;
        if (control.Ready != nullptr && (done % kRowsPerReport == 0 || done == rows))
            control.Ready->MarkCellRows(0, stripRow, done);
    }
    // Covers rows since the last report when the loop stopped early: after 70 rows, 32 and 64 were
    // reported above and 70 is reported here.
    if (control.Ready != nullptr && done > 0) control.Ready->MarkCellRows(0, stripRow, done);
    return done;
}

// Runs on one thread for one cell, writing only that cell's part of `out`, so threads do not touch
// each other's pixels. `buffer` is the thread's own and is reused from cell to cell. Rows that
// cannot be decoded are left as the caller's memory had them.
void TiffDecoder::Impl::DecodeCell(Tiff& tiff, int cell, std::vector<std::uint8_t>& buffer, const RowBuffer& out,
                                   const DecodeControl& control, std::atomic<bool>& damaged) const {
    TIFF* tif = tiff.Tif;
    const int column = cell % Columns;
    const int row = cell / Columns;
    const int left = column * CellWidth;
    const int top = row * CellHeight;
    // Cells at the right and bottom edges may reach past the picture; only the part inside is
    // converted.
    const int width = std::min(CellWidth, Width - left);
    const int rows = std::min(CellHeight, Height - top);
    if (Tiled) {
        buffer.resize(static_cast<std::size_t>(BlockBytes));
        const std::uint32_t tile =
            TIFFComputeTile(tif, static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top), 0, 0);
        int good = rows;
        if (TIFFReadEncodedTile(tif, tile, buffer.data(), BlockBytes) < 0) {
            damaged = true;
            // A tile is stored at full height even at the bottom edge, so salvage works on
            // CellHeight rows and the result is then cut to those inside the picture.
            good = std::min(rows, Salvage(tiff, tile, CellHeight, buffer));
        }
        for (int r = 0; r < good; ++r)
            ConvertRow(Samples, buffer.data() + RowBytes * r, out.Row(top + r) + left, width);
        if (control.Ready != nullptr && good > 0) control.Ready->MarkCellRows(column, row, good);
        return;
    }
    if (RowByRow) {
        // Stopping early because of a cancel is not damage.
        if (DecodeRows(tif, row, buffer, out, control) < rows && !(control.Cancel != nullptr && control.Cancel->load()))
            damaged = true;
        return;
    }
    buffer.resize(static_cast<std::size_t>(BlockBytes));
    // The last strip may be shorter, so only its real rows are asked for. Getting fewer bytes than
    // that counts as a failed read too.
    const tmsize_t size = static_cast<tmsize_t>(RowBytes * rows);
    int good = rows;
    if (TIFFReadEncodedStrip(tif, static_cast<std::uint32_t>(row), buffer.data(), size) != size) {
        damaged = true;
        good = Salvage(tiff, static_cast<std::uint32_t>(row), rows, buffer);
    }
    for (int r = 0; r < good; ++r)
        ConvertRow(Samples, buffer.data() + RowBytes * r, out.Row(top + r), Width);
    if (control.Ready != nullptr && good > 0) control.Ready->MarkCellRows(0, row, good);
}

// A strip or tile whose read failed: decode again what the file holds of it
// (a file cut short ends inside one) and give how many of its rows came out
// whole, counted from its top, which are then in `buffer`. A codec asked for
// fewer rows stops there, so the most rows that still decode are found by
// halving.
int TiffDecoder::Impl::Salvage(Tiff& tiff, std::uint32_t strile, int rows, std::vector<std::uint8_t>& buffer) const {
    TIFF* tif = tiff.Tif;
    const std::uint64_t offset = TIFFGetStrileOffset(tif, strile);
    const std::uint64_t declared = TIFFGetStrileByteCount(tif, strile);
    const std::uint64_t size = Source->Size();
    // Offset 0 is the file header and can hold no pixels, and data that starts past the end is
    // wholly gone.
    if (offset == 0 || offset >= size || declared == 0) return 0;
    // With 1000 bytes in the file, an offset of 900 and 300 bytes declared, 100 are left to
    // decode.
    const std::uint64_t available = std::min(declared, size - offset);
    if (available > static_cast<std::uint64_t>(kLibtiffAllocationCap)) return 0;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(available));
    if (Source->ReadAt(raw.data(), raw.size(), offset) != static_cast<std::int64_t>(raw.size())) return 0;
    buffer.resize(std::max(buffer.size(), static_cast<std::size_t>(RowBytes) * rows));
    std::vector<std::uint8_t> input;
    // Decodes the first `count` rows from the bytes in memory, which avoids libtiff's own read
    // that fails on a cut file. Each try overwrites `buffer`.
    const auto decodes = [&](int count) {
        input = raw;  // libtiff may reverse bits or swap bytes in place
        return TIFFReadFromUserBuffer(tif, strile, input.data(), static_cast<tmsize_t>(input.size()), buffer.data(),
                                      static_cast<tmsize_t>(RowBytes * count)) != 0;
    };
    int good = 0;
    int bad = rows + 1;
    if (decodes(rows)) return rows;
    bad = rows;
    // `good` rows are known to decode (0 trivially) and `bad` rows are known to fail. If 5 of 16
    // rows are intact, the tries are 8 (fails), 4 (works), 6 (fails), 5 (works), and the gap is
    // then 1.
    while (bad - good > 1) {
        const int middle = good + (bad - good) / 2;
        if (decodes(middle))
            good = middle;
        else
            bad = middle;
    }
    // The last try may have been a failed one that spoiled the buffer, so the best count is
    // decoded once more to leave its rows there.
    return good > 0 && decodes(good) ? good : 0;
}

TiffDecoder::TiffDecoder(std::shared_ptr<const ByteSource> source, Options options) : impl_(std::make_unique<Impl>()) {
    impl_->Source = std::move(source);
    if (impl_->Source == nullptr) NotValid();
    std::uint8_t head[16] = {};
    const std::int64_t got = impl_->Source->ReadAt(head, sizeof head, 0);
    // Eight bytes is the shortest TIFF header; anything less is refused before libtiff sees it.
    if (got < 8 || !LooksLikeTiff(head, static_cast<std::size_t>(got))) NotValid();
    impl_->Primary = OpenTiff(*impl_->Source);
    if (impl_->Primary == nullptr) NotValid();
    impl_->MaxStripBuffer = options.MaxStripBuffer;
    impl_->Judge(options.MaxPixels);
}

TiffDecoder::~TiffDecoder() = default;

PictureInfo TiffDecoder::Info() const {
    return {PictureKind::Tiff, impl_->Width, impl_->Height};
}
bool TiffDecoder::Tiled() const {
    return impl_->Tiled;
}
int TiffDecoder::CellWidth() const {
    return impl_->CellWidth;
}
int TiffDecoder::CellHeight() const {
    return impl_->CellHeight;
}

DecodeOutcome TiffDecoder::Decode(const RowBuffer& out, const DecodeControl& control) {
    Impl& d = *impl_;
    DecodeOutcome outcome;
    if (out.pixels == nullptr || out.width != d.Width || out.height != d.Height) {
        outcome.Error = messages::kTiffNotValid;
        return outcome;
    }
    // Done before any thread starts, since the cells report their rows against this grid.
    if (control.Ready != nullptr) control.Ready->Reset(d.Width, d.Height, d.CellWidth, d.CellHeight);

    // The cells the first regions touch, in their order, then the rest top down.
    const int cells = d.Columns * d.Rows;
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(cells));
    // Regions may overlap or share a cell, and this keeps each cell in `order` exactly once.
    std::vector<bool> taken(static_cast<std::size_t>(cells), false);
    for (const PixelRect& rect : control.First) {
        const int x0 = std::max(rect.X, 0), y0 = std::max(rect.Y, 0);
        // Added in 64 bits so that a rectangle reaching far past the picture cannot overflow
        // before it is cut to the edge.
        const int x1 = static_cast<int>(std::min<std::int64_t>(std::int64_t{rect.X} + rect.Width, d.Width));
        const int y1 = static_cast<int>(std::min<std::int64_t>(std::int64_t{rect.Y} + rect.Height, d.Height));
        if (x0 >= x1 || y0 >= y1) continue;
        // The end is exclusive, so the last row touched is y1 - 1: with cells 128 high, y from 100
        // to 300 covers rows 0 to 299 / 128 = 2.
        for (int r = y0 / d.CellHeight; r <= (y1 - 1) / d.CellHeight; ++r)
            for (int c = x0 / d.CellWidth; c <= (x1 - 1) / d.CellWidth; ++c) {
                const int cell = r * d.Columns + c;
                if (!taken[cell]) {
                    taken[cell] = true;
                    order.push_back(cell);
                }
            }
    }
    for (int cell = 0; cell < cells; ++cell)
        if (!taken[cell]) order.push_back(cell);

    std::atomic<std::size_t> next{0};
    std::atomic<bool> damaged{false};
    // Each thread runs this with its own handle and buffer until the cells run out or a cancel is
    // seen.
    const auto work = [&](Tiff& tiff) {
        std::vector<std::uint8_t> buffer;
        try {
            for (;;) {
                if (control.Cancel != nullptr && control.Cancel->load(std::memory_order_relaxed)) return;
                // The counter gives every index to one thread only. Relaxed order is enough,
                // because `order` is complete before the helpers start and join makes their pixels
                // visible afterwards.
                const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
                if (i >= order.size()) return;
                d.DecodeCell(tiff, order[i], buffer, out, control, damaged);
            }
        } catch (const std::bad_alloc&) {
            // What this thread had not done yet is left to the others, or missing.
            damaged = true;
        }
    };

    // More threads than cells would find nothing to do. The calling thread counts as one, so the
    // loop below starts at 1.
    const int threads = std::clamp(control.Threads, 1, std::max(1, cells));
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back([&] {
            // A helper that cannot open its handle has claimed no cell, so it just ends and the
            // other threads do the work.
            std::unique_ptr<Tiff> tiff;
            try {
                tiff = d.OpenWorkerHandle();
            } catch (const std::bad_alloc&) {}
            if (tiff != nullptr) work(*tiff);
        });
    // The calling thread takes part with the primary handle, so decoding goes on even if no helper
    // could open its own.
    work(*d.Primary);
    // The helpers hold references to local variables of this call, so they must all have ended
    // before it returns.
    for (std::thread& helper : helpers)
        helper.join();

    outcome.Cancelled = control.Cancel != nullptr && control.Cancel->load();
    if (damaged) outcome.Error = messages::kTiffNotValid;
    return outcome;
}

bool LooksLikeTiff(const std::uint8_t* bytes, std::size_t size) {
    if (size < 4) return false;
    const bool little = bytes[0] == 'I' && bytes[1] == 'I';
    const bool big = bytes[0] == 'M' && bytes[1] == 'M';
    if (!little && !big) return false;
    // The version is stored in the byte order the first two letters declare: "II" then 42, 0 and
    // "MM" then 0, 42 both give 42. The value 43 marks BigTIFF.
    const unsigned version = little ? bytes[2] | bytes[3] << 8 : bytes[3] | bytes[2] << 8;
    return version == 42 || version == 43;
}

}  // namespace siatkomir::picture
