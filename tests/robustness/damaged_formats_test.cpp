// Damaged TIFF and PNG files: cut at many offsets, wrong magic, sizes that lie
// or are zero, layouts nobody reads, noise, and tiny files declaring huge
// pictures. Each one is probed and decoded (two threads) in a child process,
// which must end in a picture, with or without the format's one message, or in
// that message alone, with nothing written to the terminal; and the child's
// memory must stay small, so that no file of a few hundred bytes ever gets
// pixel memory for the picture it declares.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/error.h"
#include "damaged_files.h"
#include "format_files.h"
#include "picture/formats/byte_source.h"
#include "picture/formats/png_decoder.h"
#include "picture/formats/tiff_decoder.h"

namespace siatkomir {
namespace {

using namespace siatkomir::testing;

// How strictly RunCases judges a case. Every case must at least end in one of the accepted
// reports. Refused wants the message alone, Decoded takes a picture with or without the message,
// and DecodedWhole takes only a complete picture without one.
enum class Expect { Anything, Refused, Decoded, DecodedWhole };

// Outcome comes last and has a default, so a case listed with just a name and bytes is held only
// to the rules that apply to all cases.
struct Case {
    std::string Name;
    std::string Bytes;
    Expect Outcome = Expect::Anything;
};

// The most the child's resident memory may grow by: these files declare at
// most a few megapixels honestly, and far more when they lie.
constexpr long kMaxGrowthKb = 48 * 1024;

// Cut after its header, a file still decodes what it holds.
std::vector<Case> Truncations(const std::string& whole, int count, std::size_t headerEnd) {
    // The qualified name is needed: an unqualified call would find this function, which hides the
    // shared template of the same name.
    std::vector<Case> cases = testing::Truncations<Case>(whole, count, {0, 1, 2, 3, 4, 7, 8, 12, 20});
    // Shorter cuts keep the outcome they came with, since they may lose part of the header.
    // headerEnd is the caller's estimate, and one that is too small would demand a picture from a
    // file whose header is cut.
    for (Case& c : cases)
        if (c.Bytes.size() >= headerEnd) c.Outcome = Expect::Decoded;
    return cases;
}

std::vector<Case> RandomDamage(const std::string& whole, std::size_t magicLength, unsigned seed) {
    return testing::RandomDamage<Case>(whole, magicLength, seed, 6);
}

// Lowest byte first, the order of an "II" TIFF: 0x7FFFFFF0 becomes F0 FF FF 7F.
std::string Le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// Highest byte first, the order of PNG's lengths, sizes and checksums: 200 becomes 00 00 00 C8.
std::string Be32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

// ------------------------------------------------------------------ TIFF

// A classic little-endian TIFF made by hand, so that its tags can say anything:
// one directory right after the header, the data after it. A value of
// kAtData stands for the data's offset.
constexpr std::uint32_t kAtData = 0xDA7A0000u;
// One directory entry whose value sits in the entry itself, so Count changes what the file claims
// but adds no bytes to it.
struct Tag {
    std::uint16_t Id;
    std::uint16_t Type;  // 3 SHORT, 4 LONG
    std::uint32_t Value;
    std::uint32_t Count = 1;
};

// Takes the tags by value because it sorts them: TIFF wants a directory's entries in ascending
// order of tag, and callers list them in any order. Nothing else is checked, so contradictory tags
// go into the file as given.
std::string HandTiff(std::vector<Tag> tags, const std::string& data) {
    std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.Id < b.Id; });
    // Header 8, entry count 2, 12 for each entry, next-directory offset 4. With the nine tags of
    // HandRgbTiff the data starts at 8 + 2 + 108 + 4 = 122. This must match the layout written
    // below, or kAtData points to the wrong place.
    const std::uint32_t dataAt = static_cast<std::uint32_t>(8 + 2 + 12 * tags.size() + 4);
    // The explicit length keeps the zero byte that is the upper half of the version number;
    // without it the string would end at the asterisk. The 8 places the directory right behind the
    // header.
    std::string out = std::string("II*\0", 4) + Le32(8);
    out += static_cast<char>(tags.size() & 0xFF);
    out += static_cast<char>(tags.size() >> 8);
    for (const Tag& t : tags) {
        out += static_cast<char>(t.Id & 0xFF);
        out += static_cast<char>(t.Id >> 8);
        out += static_cast<char>(t.Type);
        out += '\0';
        out += Le32(t.Count);
        // A SHORT is also written as four bytes. In little-endian order its two bytes come first,
        // where a reader looks for them, and the other two are padding: 3 becomes 03 00 00 00.
        out += Le32(t.Value == kAtData ? dataAt : t.Value);
    }
    // A next-directory offset of zero ends the chain, so the file holds a single picture.
    return out + Le32(0) + data;
}

// An RGB picture of the size given, one strip, compressed as said, with `data`
// as its strip, whose byte count is the data's own unless given.
std::string HandRgbTiff(std::uint32_t width, std::uint32_t height, const std::string& data,
                        std::uint16_t compression = COMPRESSION_LZW, std::vector<Tag> changes = {}) {
    // A consistent set to start from: RowsPerStrip equals the height, which makes one strip, and
    // the byte count is that of the data. A case then bends only the tags it names.
    std::vector<Tag> tags = {
        {TIFFTAG_IMAGEWIDTH, 4, width},
        {TIFFTAG_IMAGELENGTH, 4, height},
        {TIFFTAG_BITSPERSAMPLE, 3, 8},
        {TIFFTAG_COMPRESSION, 3, compression},
        {TIFFTAG_PHOTOMETRIC, 3, PHOTOMETRIC_RGB},
        {TIFFTAG_STRIPOFFSETS, 4, kAtData},
        {TIFFTAG_SAMPLESPERPIXEL, 3, 3},
        {TIFFTAG_ROWSPERSTRIP, 4, height},
        {TIFFTAG_STRIPBYTECOUNTS, 4, static_cast<std::uint32_t>(data.size())},
    };
    // A change replaces the whole entry with the same Id, type and count included; a tag not in
    // the set, such as the tile tags, is added. The position does not matter because HandTiff
    // sorts.
    for (const Tag& change : changes) {
        auto same = std::find_if(tags.begin(), tags.end(), [&](const Tag& t) { return t.Id == change.Id; });
        if (same != tags.end())
            *same = change;
        else
            tags.push_back(change);
    }
    return HandTiff(tags, data);
}

// Builds the TIFF cases from three well-formed files (strips, tiles, BigTIFF) that are cut and
// patched, and from hand-made ones whose tags lie. The three are also decoded undamaged, which
// shows that a refusal comes from the damage.
std::vector<Case> DamagedTiffs() {
    const RawPicture raw =
        MakeRaw(48, 40, 3, 8, [](int x, int y, int s) { return static_cast<unsigned>(x * 5 + y * 3 + s * 70) & 0xff; });
    const std::string strips =
        EncodeTiff(raw, {.Compression = COMPRESSION_LZW, .RowsPerStrip = 4, .HeaderFirst = true});
    const std::string tiles = EncodeTiff(
        raw, {.Compression = COMPRESSION_ADOBE_DEFLATE, .TileWidth = 16, .TileHeight = 16, .HeaderFirst = true});
    const std::string bigTiff = EncodeTiff(raw, {.Compression = COMPRESSION_LZW, .RowsPerStrip = 8, .BigTiff = true});
    // A third of the file is taken as the header's end, which relies on HeaderFirst and on a
    // directory that is small beside the pixel data.
    std::vector<Case> cases = Truncations(strips, 16, strips.size() / 3);
    Append(cases, Truncations(tiles, 8, tiles.size() / 3));
    // This file is not asked to have its header first, so the limit is its full size and no
    // shorter cut is required to decode.
    Append(cases, Truncations(bigTiff, 6, bigTiff.size()));
    // The strip of most hand-made cases, whatever compression they name. Such a file has 122 + 40
    // = 162 bytes, while 16384 x 16384 pixels at four bytes each would take 1 GiB.
    const std::string lzwStrip(40, '\x80');
    // Patches at 0, 2 and 4 hit the byte order, version and directory offset. The self-linking
    // case finds the next-directory field from the entry count's low byte, so it needs a directory
    // at 8 with fewer than 256 entries. The over-the-cap case needs 32768 * 16385 * 3, about 1.61
    // billion bytes; Deflate can expand 1,600,000 bytes up to about 1032 times, 1.65 billion, so
    // too little data is no ground for refusing it.
    Append(
        cases,
        {
            {"whole, strips", strips, Expect::DecodedWhole},
            {"whole, tiles", tiles, Expect::DecodedWhole},
            {"whole, BigTIFF", bigTiff, Expect::DecodedWhole},
            {"wrong magic", Patched(strips, 0, "IX"), Expect::Refused},
            {"wrong version", Patched(strips, 2, std::string("\x2B\x01", 2)), Expect::Refused},
            {"BigTIFF version in a classic header", Patched(strips, 2, std::string("\x2B\0", 2)), Expect::Refused},
            {"directory past the end", Patched(strips, 4, Le32(0x7FFFFFF0)), Expect::Refused},
            {"directory at offset zero", Patched(strips, 4, Le32(0)), Expect::Refused},
            {"next directory is itself", Patched(strips, 8 + 2 + 12 * static_cast<unsigned char>(strips[8]), Le32(8)),
             Expect::Anything},
            {"zero width", HandRgbTiff(0, 10, lzwStrip), Expect::Refused},
            {"zero height", HandRgbTiff(10, 0, lzwStrip), Expect::Refused},
            {"tiny file declaring 16384 x 16384 LZW", HandRgbTiff(16384, 16384, lzwStrip), Expect::Refused},
            {"tiny file declaring 16384 x 16384 Deflate",
             HandRgbTiff(16384, 16384, lzwStrip, COMPRESSION_ADOBE_DEFLATE), Expect::Refused},
            {"tiny file declaring 16384 x 16384 uncompressed", HandRgbTiff(16384, 16384, lzwStrip, COMPRESSION_NONE),
             Expect::Refused},
            {"tiny file declaring 16384 x 16384 JPEG", HandRgbTiff(16384, 16384, lzwStrip, COMPRESSION_JPEG),
             Expect::Refused},
            {"over the cap, enough data for it",
             HandRgbTiff(32768, 16385, std::string(1600000, '\0'), COMPRESSION_ADOBE_DEFLATE), Expect::Refused},
            {"tiny file declaring a strip per row of 2^27 rows",
             HandRgbTiff(2, 1u << 27, lzwStrip, COMPRESSION_LZW, {{TIFFTAG_ROWSPERSTRIP, 4, 1}}), Expect::Refused},
            {"tiny file declaring huge tiles",
             HandRgbTiff(64, 64, lzwStrip, COMPRESSION_LZW,
                         {{TIFFTAG_TILEWIDTH, 4, 1u << 20},
                          {TIFFTAG_TILELENGTH, 4, 1u << 20},
                          {TIFFTAG_TILEOFFSETS, 4, kAtData},
                          {TIFFTAG_TILEBYTECOUNTS, 4, 40}}),
             Expect::Anything},
            {"strip offset past the end",
             HandRgbTiff(8, 8, lzwStrip, COMPRESSION_LZW, {{TIFFTAG_STRIPOFFSETS, 4, 0x7FFFFF00}})},
            {"strip byte count past the end",
             HandRgbTiff(8, 8, lzwStrip, COMPRESSION_LZW, {{TIFFTAG_STRIPBYTECOUNTS, 4, 0x7FFFFFFF}})},
            {"strip byte count zero", HandRgbTiff(8, 8, lzwStrip, COMPRESSION_LZW, {{TIFFTAG_STRIPBYTECOUNTS, 4, 0}})},
            {"rows per strip zero", HandRgbTiff(8, 8, lzwStrip, COMPRESSION_LZW, {{TIFFTAG_ROWSPERSTRIP, 4, 0}})},
            {"three bits per sample", HandRgbTiff(8, 8, lzwStrip, COMPRESSION_LZW, {{TIFFTAG_BITSPERSAMPLE, 3, 3}}),
             Expect::Refused},
            {"zero bits per sample", HandRgbTiff(8, 8, lzwStrip, COMPRESSION_LZW, {{TIFFTAG_BITSPERSAMPLE, 3, 0}}),
             Expect::Refused},
            {"CCITT group 4", HandRgbTiff(8, 8, lzwStrip, COMPRESSION_CCITTFAX4), Expect::Refused},
            {"unknown compression", HandRgbTiff(8, 8, lzwStrip, 12345), Expect::Refused},
            {"CMYK",
             HandRgbTiff(8, 8, lzwStrip, COMPRESSION_LZW,
                         {{TIFFTAG_PHOTOMETRIC, 3, PHOTOMETRIC_SEPARATED}, {TIFFTAG_SAMPLESPERPIXEL, 3, 4}}),
             Expect::Refused},
            {"RGB of one sample", HandRgbTiff(8, 8, lzwStrip, COMPRESSION_LZW, {{TIFFTAG_SAMPLESPERPIXEL, 3, 1}}),
             Expect::Refused},
            {"palette without colour map",
             HandRgbTiff(8, 8, lzwStrip, COMPRESSION_LZW,
                         {{TIFFTAG_PHOTOMETRIC, 3, PHOTOMETRIC_PALETTE}, {TIFFTAG_SAMPLESPERPIXEL, 3, 1}})},
            {"floating-point samples",
             HandRgbTiff(8, 8, lzwStrip, COMPRESSION_LZW, {{TIFFTAG_SAMPLEFORMAT, 3, SAMPLEFORMAT_IEEEFP}}),
             Expect::Refused},
            {"separate planes",
             HandRgbTiff(8, 8, lzwStrip, COMPRESSION_LZW, {{TIFFTAG_PLANARCONFIG, 3, PLANARCONFIG_SEPARATE}}),
             Expect::Refused},
            {"YCbCr without JPEG",
             HandRgbTiff(8, 8, lzwStrip, COMPRESSION_LZW, {{TIFFTAG_PHOTOMETRIC, 3, PHOTOMETRIC_YCBCR}}),
             Expect::Refused},
            {"no photometric", HandTiff({{TIFFTAG_IMAGEWIDTH, 4, 8},
                                         {TIFFTAG_IMAGELENGTH, 4, 8},
                                         {TIFFTAG_STRIPOFFSETS, 4, kAtData},
                                         {TIFFTAG_STRIPBYTECOUNTS, 4, 8}},
                                        std::string(8, '\0'))},
            {"LZW data of noise", HandRgbTiff(8, 8, std::string(40, '\x55'))},
            {"JPEG data of noise", HandRgbTiff(8, 8, std::string(400, '\x55'), COMPRESSION_JPEG)},
        });
    // The 4 is the length of the byte-order mark and version together.
    Append(cases, RandomDamage(strips, 4, 11));
    Append(cases, RandomDamage(tiles, 4, 12));
    return cases;
}

// ------------------------------------------------------------------ PNG

std::string Chunk(const std::string& type, const std::string& data) {
    // The checksum covers type and data but not the length field, so the two are joined first. An
    // empty chunk takes 4 + 4 + 0 + 4 = 12 bytes, which is what the "no end chunk" case cuts off.
    std::string body = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return Be32(static_cast<std::uint32_t>(data.size())) + body + Be32(static_cast<std::uint32_t>(crc));
}

// A PNG made by hand: signature, IHDR with the fields given, then IDAT chunks
// of `idat` (a zlib stream), and IEND.
std::string HandPng(std::uint32_t width, std::uint32_t height, int depth, int colourType, const std::string& idat,
                    int interlace = 0, int compression = 0) {
    // Thirteen bytes: two sizes of four, then depth, colour type, compression, filter and
    // interlace method. The parameters list interlace before compression, but the file has them
    // the other way round. The filter method is fixed at zero.
    std::string ihdr = Be32(width) + Be32(height);
    ihdr += static_cast<char>(depth);
    ihdr += static_cast<char>(colourType);
    ihdr += static_cast<char>(compression);
    ihdr += '\0';
    ihdr += static_cast<char>(interlace);
    // The checksums are computed from the fields given, so a false size or depth is not refused
    // merely for a bad checksum. `idat` goes in unchecked, which lets cases pass noise.
    return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", idat) + Chunk("IEND", "");
}

std::string Zlib(const std::string& data) {
    // compressBound gives the largest size the result can have; compress2 then sets `size` to the
    // length really written, and the resize drops the unused tail, which would otherwise follow
    // the stream as zeros.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

std::vector<Case> DamagedPngs() {
    const RawPicture raw = MakeRaw(
        48, 40, 3, 8, [](int x, int y, int s) { return static_cast<unsigned>(x * 5 + y * 3 + s * 70 + x * y) & 0xff; });
    const std::string png = EncodePng(raw, {.Level = 1});
    const std::string interlaced = EncodePng(raw, {.Interlaced = true, .Level = 1});
    // Signature 8, then the IHDR chunk: length 4, type 4, data 13, checksum 4. The header
    // therefore ends at 33, and ihdrEnd - 1 is the last byte of its checksum.
    const std::size_t ihdrEnd = 8 + 25;
    // Rows of zeros behind their filter bytes: a valid picture of any size.
    const std::string smallRows = Zlib(std::string(8 * (1 + 8 * 3), '\0'));
    // A row of a 16000-pixel RGB picture takes 1 + 48000 bytes, so this fills only 87 of the 16000
    // rows declared with it, although it unpacks to far more than the file's own size.
    const std::string manyZeros = Zlib(std::string(4u << 20, '\0'));  // 4 MB of zeros in about 4 KB
    std::vector<Case> cases = Truncations(png, 16, png.size() / 4);
    Append(cases, Truncations(interlaced, 8, interlaced.size() / 4));
    // The search finds the chunk's type; its length field lies four bytes before. Patching here
    // changes the length, and cutting here splits the file cleanly between two chunks.
    const std::size_t idat = png.find("IDAT") - 4;
    // smallRows holds 8 rows of 25 bytes, so the 8 x 100 picture has data for its first 8 rows
    // only and must still decode. The over-the-cap case needs 16385 rows of 4097 bytes, about 67.1
    // million; 70000 bytes of Deflate can give up to about 72.2 million, so its size is what has
    // to refuse it.
    Append(
        cases,
        {
            {"whole", png, Expect::DecodedWhole},
            {"whole, interlaced", interlaced, Expect::DecodedWhole},
            {"made by hand", HandPng(8, 8, 8, 2, smallRows), Expect::DecodedWhole},
            {"wrong signature", Patched(png, 1, "JPG"), Expect::Refused},
            {"header checksum wrong", Patched(png, ihdrEnd - 1, "\x01"), Expect::Refused},
            {"zero width", HandPng(0, 8, 8, 2, smallRows), Expect::Refused},
            {"zero height", HandPng(8, 0, 8, 2, smallRows), Expect::Refused},
            {"width past 2^31", HandPng(0x80000000u, 8, 8, 2, smallRows), Expect::Refused},
            {"three-bit samples", HandPng(8, 8, 3, 0, smallRows), Expect::Refused},
            {"colour type 5", HandPng(8, 8, 8, 5, smallRows), Expect::Refused},
            {"RGB of 4 bits", HandPng(8, 8, 4, 2, smallRows), Expect::Refused},
            {"interlace method 2", HandPng(8, 8, 8, 2, smallRows, 2), Expect::Refused},
            {"compression method 1", HandPng(8, 8, 8, 2, smallRows, 0, 1), Expect::Refused},
            {"tiny file declaring 20000 x 15000", HandPng(20000, 15000, 8, 2, smallRows), Expect::Refused},
            {"tiny file declaring 16384 x 16384 grey 1-bit", HandPng(16384, 16384, 1, 0, smallRows), Expect::Refused},
            {"4 KB declaring 16000 x 16000", HandPng(16000, 16000, 8, 2, manyZeros), Expect::Refused},
            {"over the cap, enough data for it", HandPng(32768, 16385, 1, 0, std::string(70000, '\0')),
             Expect::Refused},
            {"fewer rows than declared", HandPng(8, 100, 8, 2, smallRows), Expect::Decoded},
            {"palette picture without palette", HandPng(8, 8, 8, 3, Zlib(std::string(8 * 9, '\0')))},
            {"image data of noise", HandPng(8, 8, 8, 2, std::string(200, '\x55'))},
            {"image data length past the end", Patched(png, idat, Be32(0x7FFFFFFF)), Expect::Decoded},
            {"image data checksum wrong", Patched(png, png.find("IEND") - 8, "\x00\x01\x02\x03"), Expect::Decoded},
            {"no end chunk", png.substr(0, png.size() - 12), Expect::Decoded},
            {"unknown critical chunk", png.substr(0, idat) + Chunk("ABCD", "xx") + png.substr(idat)},
            {"huge ancillary chunk declared", png.substr(0, idat) + Be32(0x7FFFFFF0) + "teXt" + std::string(100, 'x'),
             Expect::Anything},
        });
    // The 8 is the length of the PNG signature.
    Append(cases, RandomDamage(png, 8, 21));
    Append(cases, RandomDamage(interlaced, 8, 22));
    return cases;
}

// ------------------------------------------------------------------ running

// Bytes written to the standard error stream while `work` ran.
std::size_t Noise(const std::function<void()>& work) {
    // Redirects descriptor 2 itself, not just a C++ stream, so output that C libraries or decoder
    // threads write there is caught too. The change affects the whole process, which is acceptable
    // in a forked child.
    std::FILE* caught = std::tmpfile();
    if (caught == nullptr) std::abort();
    // Text buffered earlier must go to the old target, or it would be counted as the work's.
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(::fileno(caught), 2);
    work();
    // Flushed while the descriptor still points to the temporary file; after the switch back,
    // buffered text would reach the terminal uncounted.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // The file's size is the count. It has to be read before the close, which deletes the
    // temporary file.
    struct stat status {};
    ::fstat(::fileno(caught), &status);
    std::fclose(caught);
    return static_cast<std::size_t>(status.st_size);
}

// Runs inside the child and puts everything the parent judges into one string: the outcome, a
// colon and the message, a note on any stderr output, then a bar and the memory growth in kB, as
// in "whole:|5200".
template <typename Decoder>
std::string Load(const std::string& bytes) {
    // Resets the peak to the memory in use now, so what the child inherited from the test program
    // does not count. The temporary stream closes at the end of the statement, so the reset is
    // done before the next line reads the peak.
    std::ofstream("/proc/self/clear_refs") << "5";  // peak memory from here
    const long before = ProcStatusKb("VmHWM");
    std::string report;
    const std::size_t noise = Noise([&] {
        try {
            // Both the constructor and Info() stand before the allocation, so a false size has to
            // be refused in one of them, or at the latest by Decode at the price of the memory.
            Decoder decoder(picture::ByteSource::FromMemory(bytes.data(), bytes.size()));
            const picture::PictureInfo info = decoder.Info();
            // The vector zeroes its elements and so touches every page. A 16384 x 16384 picture
            // that got this far would add 1 GiB to the peak, far over the limit of 48 MB.
            std::vector<std::uint32_t> pixels(static_cast<std::size_t>(info.Width) * info.Height);
            picture::FinalCells ready;
            const picture::DecodeOutcome outcome =
                decoder.Decode({reinterpret_cast<std::uint8_t*>(pixels.data()),
                                static_cast<std::ptrdiff_t>(info.Width) * 4, info.Width, info.Height},
                               {.Threads = 2, .Ready = &ready});
            // "whole:" needs both every cell ready and no error. Cells missing without an error
            // give a bare "decoded:", which RunCases does not accept, so a decoder cannot leave a
            // picture incomplete in silence.
            report = (ready.AllReady() && outcome.Error.empty() ? "whole:" : "decoded:") + outcome.Error;
        } catch (const AppError& error) {
            report = std::string("refused:") + error.what();
        } catch (const std::bad_alloc&) {
            // Matches none of the accepted reports, so running out of memory fails the case.
            report = "out of memory";
        }
    });
    // What the libraries have to say never reaches the terminal.
    if (noise > 0) report += " and " + std::to_string(noise) + " bytes on stderr";
    // The growth goes last, behind a bar, so the parent can split the report whatever the outcome.
    return report + "|" + std::to_string(ProcStatusKb("VmHWM") - before);
}

// Gives each case a child of its own and compares the report with `message` exactly. The ASSERT
// checks return from this function, so after a crash or an unreadable report the remaining cases
// of the format are not run.
template <typename Decoder>
void RunCases(const std::vector<Case>& cases, const std::string& message) {
    // Guards against a case list that has shrunk and would pass while testing little.
    ASSERT_GE(cases.size(), 20u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const ChildResult result = RunInChild([&] { return Load<Decoder>(c.Bytes); });
        ASSERT_TRUE(result.Exited) << "killed by signal " << result.Signal;
        const std::size_t bar = result.Report.find('|');
        // The bar is missing when an exception other than those Load catches left the work:
        // RunInChild then sends its own "escaped:" text.
        ASSERT_NE(bar, std::string::npos) << result.Report;
        const std::string report = result.Report.substr(0, bar);
        const long growthKb = std::stol(result.Report.substr(bar + 1));
        EXPECT_LT(growthKb, kMaxGrowthKb) << report;
        // Whole strings are compared, so a report with " and 57 bytes on stderr" at its end fails
        // even when the outcome itself is right.
        const bool refused = report == "refused:" + message;
        const bool decoded = report == "decoded:" + message || report == "whole:";
        EXPECT_TRUE(refused || decoded) << report;
        switch (c.Outcome) {
        case Expect::Anything:
            break;
        case Expect::Refused:
            EXPECT_TRUE(refused) << report;
            break;
        // A damaged file may still come out whole, so both forms of success count.
        case Expect::Decoded:
            EXPECT_TRUE(decoded) << report;
            break;
        case Expect::DecodedWhole:
            EXPECT_EQ(report, "whole:");
            break;
        }
    }
}

// The message is part of the contract: a refusal or a partial picture with any other wording
// fails.
TEST(DamagedFormats, Tiff) {
    RunCases<picture::TiffDecoder>(DamagedTiffs(), "TIFF image is not valid");
}

TEST(DamagedFormats, Png) {
    RunCases<picture::PngDecoder>(DamagedPngs(), "PNG image is not valid");
}

}  // namespace
}  // namespace siatkomir
