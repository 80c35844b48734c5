// TIFF and PNG files made with the libraries' own writers (libtiff, libspng),
// in memory, from samples laid out as the file stores them: rows packed to
// whole bytes, samples of fewer than 8 bits from the high bit down, 16-bit
// samples in the machine's order. No Qt, so the format tests, the fuzz seeds
// and the format benchmark can all use them.
#pragma once

#include <spng.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace siatkomir::testing {

// Samples of a picture as a file stores them.
struct RawPicture {
    int Width = 0;
    int Height = 0;
    int Samples = 3;  // per pixel
    // Set handles 16, 8 and sizes that divide a byte (1, 2, 4), because it never splits a sample
    // across two bytes.
    int Bits = 8;
    // RowBytes() times Height bytes, top row first; Row and Set do no bounds checks, so it must
    // have its full size before they are used.
    std::vector<std::uint8_t> Data;

    // Rounds up to whole bytes: 10 pixels of one 1-bit sample are 10 bits, (10 + 7) / 8 = 2 bytes.
    std::size_t RowBytes() const { return (static_cast<std::size_t>(Width) * Samples * Bits + 7) / 8; }
    std::uint8_t* Row(int y) { return Data.data() + RowBytes() * static_cast<std::size_t>(y); }
    const std::uint8_t* Row(int y) const { return Data.data() + RowBytes() * static_cast<std::size_t>(y); }

    // Sample `s` of pixel (x, y), which must fit in Bits.
    void Set(int x, int y, int s, unsigned value) {
        const std::size_t k = static_cast<std::size_t>(x) * Samples + s;
        std::uint8_t* row = Row(y);
        if (Bits == 16) {
            const std::uint16_t v = static_cast<std::uint16_t>(value);
            // Copied bytewise, since the row is a byte buffer with no promise of 16-bit alignment.
            std::memcpy(row + 2 * k, &v, 2);
        } else if (Bits == 8) {
            row[k] = static_cast<std::uint8_t>(value);
        } else {
            const std::size_t bit = k * Bits;
            // Distance of the sample from the low end of its byte. With 2 bits per sample, sample
            // 1 starts at bit 2, so the shift is 8 - 2 - 2 = 4 and it takes bits 5 and 4.
            const int shift = 8 - Bits - static_cast<int>(bit & 7);
            const unsigned mask = (1u << Bits) - 1;
            // Clears the old sample before setting the new one, so a sample can be set again and
            // its neighbours in the byte survive.
            row[bit >> 3] = static_cast<std::uint8_t>((row[bit >> 3] & ~(mask << shift)) | ((value & mask) << shift));
        }
    }
};

// Fills every sample with sample(x, y, s).
inline RawPicture MakeRaw(int width, int height, int samples, int bits,
                          const std::function<unsigned(int x, int y, int s)>& sample) {
    RawPicture raw{width, height, samples, bits, {}};
    // Sized only now because RowBytes needs the other members. The zeros also settle the unused
    // bits at the end of each row.
    raw.Data.assign(raw.RowBytes() * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int s = 0; s < samples; ++s)
                raw.Set(x, y, s, sample(x, y, s));
    return raw;
}

// ------------------------------------------------------------------ TIFF

struct TiffOptions {
    // libtiff must have been built with this codec; otherwise writing throws "compression".
    std::uint16_t Compression = COMPRESSION_NONE;
    std::uint16_t Photometric = PHOTOMETRIC_RGB;
    // 1 means no prediction, and the tag is then left out.
    std::uint16_t Predictor = 1;
    int RowsPerStrip = 0;  // 0: libtiff's default
    int TileWidth = 0;     // tiled when not 0
    // Must be above 0 when TileWidth is, since the tile loop moves down by it.
    int TileHeight = 0;
    // Does not combine with HeaderFirst, because DirectoryFirst accepts only the classic format.
    bool BigTiff = false;
    std::vector<std::uint16_t> ExtraSamples = {};  // EXTRASAMPLE_* of the samples after the colours
    std::vector<std::uint16_t> Colormap = {};      // red, green and blue, 2^Bits each
    int JpegQuality = 90;
    bool JpegYcbcr = true;  // JPEG: YCbCr 2x2 rather than as the photometric says
    // The directory before the pixel data, so a file cut short keeps its header.
    bool HeaderFirst = false;
};

namespace detail {

// The file behind libtiff's client callbacks. The handle libtiff passes back is a pointer to this
// object, so the object must stay in place until TIFFClose.
struct MemoryFile {
    std::string Bytes;
    std::uint64_t Position = 0;

    static tmsize_t Read(thandle_t h, void* buffer, tmsize_t size) {
        auto* f = static_cast<MemoryFile*>(h);
        // Position may lie past the end after a seek; this test also keeps the subtraction below
        // from wrapping.
        if (f->Position >= f->Bytes.size()) return 0;
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), f->Bytes.size() - f->Position);
        std::memcpy(buffer, f->Bytes.data() + f->Position, n);
        f->Position += n;
        return static_cast<tmsize_t>(n);
    }
    static tmsize_t Write(thandle_t h, void* buffer, tmsize_t size) {
        auto* f = static_cast<MemoryFile*>(h);
        const std::size_t end = f->Position + static_cast<std::size_t>(size);
        // Grows only when the write goes past the end, so libtiff can return and overwrite earlier
        // bytes such as the header's directory offset. A gap left by a seek past the end is filled
        // with zeros.
        if (f->Bytes.size() < end) f->Bytes.resize(end);
        std::memcpy(f->Bytes.data() + f->Position, buffer, static_cast<std::size_t>(size));
        f->Position = end;
        return size;
    }
    // toff_t is unsigned, so a negative relative offset arrives as a huge number; the addition
    // wraps round to the right position.
    static toff_t Seek(thandle_t h, toff_t offset, int whence) {
        auto* f = static_cast<MemoryFile*>(h);
        if (whence == SEEK_CUR)
            offset += f->Position;
        else if (whence == SEEK_END)
            offset += f->Bytes.size();
        f->Position = offset;
        return offset;
    }
    // Nothing to release: the caller owns the object and takes the bytes after the close.
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) { return static_cast<MemoryFile*>(h)->Bytes.size(); }
    // 0 says the file cannot be mapped, so libtiff uses the read callback.
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}
};

inline void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("libtiff cannot write: ") + what);
}

// Writes one page and its directory. The compression is set before the predictor and JPEG tags,
// because libtiff knows those tags only once the codec that defines them is chosen.
inline void WriteTiffPage(TIFF* tif, const RawPicture& raw, const TiffOptions& o, int page, int pages) {
    Check(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(raw.Width)), "width");
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(raw.Height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(raw.Bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(raw.Samples));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    Check(TIFFSetField(tif, TIFFTAG_COMPRESSION, o.Compression), "compression");
    // Only RGB input is switched to YCbCr; grey JPEGs, for instance, keep their own photometric.
    const bool ycbcr = o.Compression == COMPRESSION_JPEG && o.JpegYcbcr && o.Photometric == PHOTOMETRIC_RGB;
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, ycbcr ? PHOTOMETRIC_YCBCR : o.Photometric);
    if (pages > 1) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // Page numbers count from 0 and go together with the total.
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(page), static_cast<std::uint16_t>(pages));
    }
    if (!o.ExtraSamples.empty())
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(o.ExtraSamples.size()),
                     o.ExtraSamples.data());
    if (!o.Colormap.empty()) {
        // The three channels lie one after the other: 768 values for 8 bits give n = 256, with
        // green starting at 256 and blue at 512.
        const std::size_t n = o.Colormap.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, o.Colormap.data(), o.Colormap.data() + n, o.Colormap.data() + 2 * n);
    }
    // Set only when wanted, since codecs without prediction do not know this tag.
    if (o.Predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, o.Predictor);
    if (o.Compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, o.JpegQuality);
        if (ycbcr) {
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
            // Lets the caller hand over RGB rows while libtiff converts and subsamples them
            // itself.
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
    }
    const bool tiled = o.TileWidth > 0;
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(o.TileWidth));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(o.TileHeight));
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                     o.RowsPerStrip > 0 ? static_cast<std::uint32_t>(o.RowsPerStrip) : TIFFDefaultStripSize(tif, 0));
    }
    const std::size_t rowBytes = raw.RowBytes();
    if (tiled) {
        const tmsize_t tileBytes = TIFFTileSize(tif);
        const std::size_t tileRow = static_cast<std::size_t>(TIFFTileRowSize(tif));
        // One buffer serves all tiles; each pass rewrites every row in full, so nothing of the
        // previous tile remains.
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileBytes));
        for (int ty = 0; ty < raw.Height; ty += o.TileHeight)
            for (int tx = 0; tx < raw.Width; tx += o.TileWidth) {
                // Whole bytes only: tile widths are multiples of 16. What sticks
                // out repeats the edge, as encoders do, so JPEG keeps the edge clean.
                const std::size_t left = static_cast<std::size_t>(tx) * raw.Samples * raw.Bits / 8;
                // Bytes of the tile row that the picture covers. A 20-pixel RGB row of 60 bytes in
                // 16-pixel tiles of 48 gives 48 for the first tile and 60 - 48 = 12 for the
                // second, whose other 36 bytes are padding.
                const std::size_t inside = std::min(tileRow, rowBytes - left);
                // At least 1, as samples below 8 bits can make the division give 0.
                const std::size_t pixelBytes =
                    std::max<std::size_t>(1, static_cast<std::size_t>(raw.Samples * raw.Bits / 8));
                for (int r = 0; r < o.TileHeight; ++r) {
                    std::uint8_t* to = tile.data() + tileRow * r;
                    // Rows below the picture repeat its last row.
                    std::memcpy(to, raw.Row(std::min(ty + r, raw.Height - 1)) + left, inside);
                    // Each byte copies the one a whole pixel earlier, which repeats the last pixel
                    // with its channels in order. Below 8 bits a pixel may not fill a byte, so the
                    // padding is zero.
                    for (std::size_t b = inside; b < tileRow; ++b)
                        to[b] = raw.Bits >= 8 ? to[b - pixelBytes] : 0;
                }
                Check(TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), tile.data(), tileBytes) >= 0,
                      "tile");
            }
    } else {
        std::uint32_t rows = 0;
        // Read back because the value may be libtiff's default and not the option.
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        // Without this limit, a strip height far above the picture's could turn negative in the
        // int conversion of the loop step.
        rows = std::min<std::uint32_t>(rows, raw.Height);
        for (int y = 0, strip = 0; y < raw.Height; y += static_cast<int>(rows), ++strip) {
            // The last strip holds what is left: 10 rows in strips of 4 are written as 4, 4 and 2.
            const int n = std::min<int>(static_cast<int>(rows), raw.Height - y);
            // A copy, because libtiff takes a non-const buffer and the picture is const.
            std::vector<std::uint8_t> bytes(raw.Row(y), raw.Row(y) + rowBytes * n);
            Check(TIFFWriteEncodedStrip(tif, strip, bytes.data(), static_cast<tmsize_t>(bytes.size())) >= 0, "strip");
        }
    }
    // Ends this page; the tags set after it belong to the next one.
    Check(TIFFWriteDirectory(tif), "directory");
}

}  // namespace detail

// A TIFF of the pages given, the first one first.
inline std::string EncodeTiffPages(const std::vector<RawPicture>& pages, const TiffOptions& options) {
    // Quiet while writing; libtiff's own handlers are back afterwards, so that
    // a test can see whether the decoder keeps them quiet itself.
    struct Quiet {
        // These initialisers install the null handlers and keep the previous ones. The handlers
        // are global, so libtiff use on another thread is silenced meanwhile too.
        TIFFErrorHandler Error = TIFFSetErrorHandler(nullptr);
        TIFFErrorHandler Warning = TIFFSetWarningHandler(nullptr);
        // Runs on exceptions as well, so a failed write does not leave later tests without
        // messages.
        ~Quiet() {
            TIFFSetErrorHandler(Error);
            TIFFSetWarningHandler(Warning);
        }
    } quiet;
    detail::MemoryFile file;
    // The mode picks the format, "w8" for BigTIFF; without a byte-order letter, libtiff writes in
    // the machine's own order.
    TIFF* tif = TIFFClientOpen("memory", options.BigTiff ? "w8" : "w", &file, detail::MemoryFile::Read,
                               detail::MemoryFile::Write, detail::MemoryFile::Seek, detail::MemoryFile::Close,
                               detail::MemoryFile::Size, detail::MemoryFile::Map, detail::MemoryFile::Unmap);
    detail::Check(tif != nullptr, "open");
    try {
        for (std::size_t i = 0; i < pages.size(); ++i)
            detail::WriteTiffPage(tif, pages[i], options, static_cast<int>(i), static_cast<int>(pages.size()));
    } catch (...) {
        // Close still calls back into file, so it has to happen before the exception leaves this
        // function and destroys it.
        TIFFClose(tif);
        throw;
    }
    // Must come before the bytes are returned, since closing flushes what libtiff still holds.
    TIFFClose(tif);
    return file.Bytes;
}

namespace detail {

// Reads a little-endian number of up to 4 bytes, from the highest byte down: 01 02 gives 0x0201.
// The at() call throws if the number reaches past the end.
inline std::uint32_t Get(const std::string& b, std::size_t at, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b.at(at + i));
    return v;
}

// The counterpart of Get, lowest byte first. It does not extend the string, so the place must
// already exist.
inline void Put(std::string& b, std::size_t at, std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i));
}

// The first directory of a classic little-endian TIFF moved in front of the
// pixel data: header, directory, the values that do not fit in it, the strip
// or tile arrays, then the data, strip by strip. libtiff writes its directory
// last, so without this a file cut short would lose everything.
inline std::string DirectoryFirst(const std::string& file) {
    // The length is given because the signature contains a zero byte. BigTIFF and big-endian files
    // have other first bytes and are refused.
    if (file.compare(0, 4, std::string("II*\0", 4)) != 0) throw std::runtime_error("not a classic little-endian TIFF");
    static const int kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    const std::size_t ifd = Get(file, 4, 4);
    const int count = static_cast<int>(Get(file, ifd, 2));
    struct Entry {
        std::uint16_t Tag, Type;
        std::uint32_t Count;
        std::string Value;
    };
    std::vector<Entry> entries;
    std::vector<std::uint32_t> offsets, counts;
    for (int i = 0; i < count; ++i) {
        // Entries follow the 2-byte count, 12 bytes each: tag, type, number of values, then the
        // value or its offset.
        const std::size_t at = ifd + 2 + 12 * i;
        Entry e{static_cast<std::uint16_t>(Get(file, at, 2)),
                static_cast<std::uint16_t>(Get(file, at + 2, 2)),
                Get(file, at + 4, 4),
                {}};
        // Total size of the entry's values; a type code outside the table counts as 0 and so keeps
        // its four bytes as they stand.
        const std::size_t bytes = static_cast<std::size_t>(e.Count) * kTypeSize[e.Type < 13 ? e.Type : 0];
        // Up to 4 bytes sit in the entry itself, more lie at the offset stored there. One SHORT is
        // inline, while three SHORTs, 6 bytes, are fetched from elsewhere.
        e.Value = bytes <= 4 ? file.substr(at + 8, 4) : file.substr(Get(file, at + 8, 4), bytes);
        entries.push_back(e);
    }
    const auto values = [&](std::uint16_t tag) {
        std::vector<std::uint32_t> v;
        for (const Entry& e : entries)
            if (e.Tag == tag) {
                // Type 3 is SHORT; anything else is read as a 4-byte LONG.
                const int size = e.Type == 3 ? 2 : 4;
                for (std::uint32_t i = 0; i < e.Count; ++i)
                    v.push_back(Get(e.Value, i * size, size));
            }
        return v;
    };
    const bool tiled = !values(TIFFTAG_TILEOFFSETS).empty();
    // Taken before the loop below wipes these entries.
    offsets = values(tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS);
    counts = values(tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS);
    // Offsets and counts as LONG, whatever libtiff chose.
    for (Entry& e : entries)
        if (e.Tag == TIFFTAG_STRIPOFFSETS || e.Tag == TIFFTAG_TILEOFFSETS || e.Tag == TIFFTAG_STRIPBYTECOUNTS ||
            e.Tag == TIFFTAG_TILEBYTECOUNTS) {
            e.Type = 4;
            // Zeros hold the place for now: the final offsets depend on the size of everything in
            // front of the data, so each value needs its final length first.
            e.Value.assign(4 * e.Count, '\0');
        }
    // Header, entry count, entries and the offset of the next directory. That last offset stays 0,
    // so the result has a single page.
    std::string out(8 + 2 + 12 * entries.size() + 4, '\0');
    out.replace(0, 4, std::string("II*\0", 4));
    Put(out, 4, 8, 4);
    Put(out, 8, static_cast<std::uint32_t>(entries.size()), 2);
    std::vector<std::size_t> placed(entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].Value.size() > 4) {
            // TIFF wants values stored outside the directory to begin at an even offset.
            if (out.size() % 2) out += '\0';
            placed[i] = out.size();
            out += entries[i].Value;
        }
    std::vector<std::uint32_t> moved(offsets.size());
    for (std::size_t k = 0; k < offsets.size(); ++k) {
        // The current end of the output is where this strip or tile will start.
        moved[k] = static_cast<std::uint32_t>(out.size());
        out += file.substr(offsets[k], counts[k]);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry& e = entries[i];
        if (e.Tag == TIFFTAG_STRIPOFFSETS || e.Tag == TIFFTAG_TILEOFFSETS || e.Tag == TIFFTAG_STRIPBYTECOUNTS ||
            e.Tag == TIFFTAG_TILEBYTECOUNTS) {
            const bool isOffset = e.Tag == TIFFTAG_STRIPOFFSETS || e.Tag == TIFFTAG_TILEOFFSETS;
            for (std::uint32_t k = 0; k < e.Count; ++k)
                Put(e.Value, 4 * k, isOffset ? moved[k] : counts[k], 4);
            // Replaces the zeros with values of the same length, so no position recorded earlier
            // shifts.
            if (e.Value.size() > 4) out.replace(placed[i], e.Value.size(), e.Value);
        }
        // Entry i begins after the 8-byte header and the 2-byte count.
        const std::size_t at = 10 + 12 * i;
        Put(out, at, e.Tag, 2);
        Put(out, at + 2, e.Type, 2);
        Put(out, at + 4, e.Count, 4);
        if (e.Value.size() > 4)
            Put(out, at + 8, static_cast<std::uint32_t>(placed[i]), 4);
        else
            out.replace(at + 8, e.Value.size(), e.Value);
    }
    return out;
}

}  // namespace detail

// HeaderFirst works only on a classic little-endian result; for others DirectoryFirst throws.
inline std::string EncodeTiff(const RawPicture& raw, const TiffOptions& options = {}) {
    const std::string file = EncodeTiffPages({raw}, options);
    return options.HeaderFirst ? detail::DirectoryFirst(file) : file;
}

// ------------------------------------------------------------------ PNG

struct PngOptions {
    std::uint8_t ColourType = SPNG_COLOR_TYPE_TRUECOLOR;
    bool Interlaced = false;
    std::vector<std::uint8_t> Palette = {};       // RGB triples
    // May be shorter than the palette; PNG treats the remaining colours as opaque.
    std::vector<std::uint8_t> PaletteAlpha = {};  // tRNS of a palette picture
    // tRNS of a grey (one value) or RGB (three) picture.
    std::vector<std::uint16_t> TransparentColour = {};
    int Level = 6;  // zlib's compression level
};

// The raw picture's bit depth and samples per pixel must suit ColourType, since the bytes go to
// libspng without conversion.
inline std::string EncodePng(const RawPicture& raw, const PngOptions& o = {}) {
    // Frees the encoder on each exit, including the throws below.
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    spng_ctx* c = ctx.get();
    spng_set_option(c, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(c, SPNG_IMG_COMPRESSION_LEVEL, o.Level);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(raw.Width);
    ihdr.height = static_cast<std::uint32_t>(raw.Height);
    ihdr.bit_depth = static_cast<std::uint8_t>(raw.Bits);
    ihdr.color_type = o.ColourType;
    ihdr.interlace_method = o.Interlaced ? 1 : 0;
    if (spng_set_ihdr(c, &ihdr) != 0) throw std::runtime_error("libspng: header");
    if (!o.Palette.empty()) {
        spng_plte plte{};
        plte.n_entries = static_cast<std::uint32_t>(o.Palette.size() / 3);
        // The palette holds at most 256 colours, the size of libspng's array. The fourth value is
        // only filler for the struct; transparency goes into the tRNS chunk set below.
        for (std::uint32_t i = 0; i < plte.n_entries; ++i)
            plte.entries[i] = {o.Palette[3 * i], o.Palette[3 * i + 1], o.Palette[3 * i + 2], 255};
        if (spng_set_plte(c, &plte) != 0) throw std::runtime_error("libspng: palette");
    }
    if (!o.PaletteAlpha.empty() || !o.TransparentColour.empty()) {
        spng_trns trns{};
        if (!o.PaletteAlpha.empty()) {
            trns.n_type3_entries = static_cast<std::uint32_t>(o.PaletteAlpha.size());
            std::copy(o.PaletteAlpha.begin(), o.PaletteAlpha.end(), trns.type3_alpha);
        } else if (o.TransparentColour.size() == 1) {
            // The kind of tRNS follows from the number of values: one is a grey level, otherwise
            // three are read, so any other count does not fit.
            trns.gray = o.TransparentColour[0];
        } else {
            trns.red = o.TransparentColour[0];
            trns.green = o.TransparentColour[1];
            trns.blue = o.TransparentColour[2];
        }
        if (spng_set_trns(c, &trns) != 0) throw std::runtime_error("libspng: transparency");
    }
    // SPNG_FMT_PNG means samples already laid out as PNG stores them, with 16-bit ones in the
    // machine's order, which is what RawPicture holds. The finalize flag also writes the closing
    // chunk.
    if (spng_encode_image(c, raw.Data.data(), raw.Data.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0)
        throw std::runtime_error("libspng: image");
    std::size_t length = 0;
    int error = 0;
    // The buffer now belongs to the caller, not the context, so it is copied and then released
    // with free.
    void* bytes = spng_get_png_buffer(c, &length, &error);
    if (bytes == nullptr || error != 0) throw std::runtime_error("libspng: buffer");
    std::string png(static_cast<const char*>(bytes), length);
    std::free(bytes);
    return png;
}

}  // namespace siatkomir::testing
