#include "picture/formats/png_decoder.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "picture/formats/pixel_convert.h"

namespace siatkomir::picture {

namespace {

// Deflate turns one byte into at most 1032 (258-byte matches at a bit or two each).
constexpr std::uint64_t kDeflateMaxRatio = 1040;
// The largest chunk libspng will take in, and all ancillary chunks together:
// scans carry their pixels in IDAT, which is streamed, not held.
constexpr std::size_t kChunkLimit = 64 << 20;
constexpr int kRowsPerReport = 16;
// Bytes read from the file at a time (libspng asks for a few bytes at once).
constexpr std::size_t kReadAhead = 256 << 10;

const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

[[noreturn]] void NotValid() {
    throw AppError(messages::kPngNotValid);
}

// Reads the file for libspng through a rewriting of its chunk stream: every
// IDAT chunk is handed on in pieces of at most kPiece bytes, and a piece cut
// short by the end of the file is handed on shortened. libspng reads a chunk
// whole before decoding any of it, so without this a file written as one big
// IDAT chunk would need its compressed size again in memory, and a file cut
// short would show nothing. The checksums of the file's own chunks are checked
// here (a mismatch ends the stream as an error), so libspng is told not to
// check the pieces' ones.
class ChunkStream {
public:
    explicit ChunkStream(const ByteSource* source) : source_(source) {}

    static int Read(spng_ctx*, void* user, void* destination, std::size_t length) {
        return static_cast<ChunkStream*>(user)->Take(static_cast<std::uint8_t*>(destination), length);
    }

private:
    static constexpr std::size_t kPiece = 64 << 10;
    enum class State { Signature, Header, Data, Checksum, Ended };

    int Take(std::uint8_t* destination, std::size_t length) {
        while (out_.size() - outAt_ < length) {
            if (outAt_ > 0) {
                out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(outAt_));
                outAt_ = 0;
            }
            if (!Produce()) return failed_ ? SPNG_IO_ERROR : SPNG_IO_EOF;
        }
        std::memcpy(destination, out_.data() + outAt_, length);
        outAt_ += length;
        return 0;
    }

    // Up to `count` bytes of the file at the reading position.
    std::size_t In(std::uint8_t* destination, std::size_t count) {
        std::size_t got = 0;
        while (got < count) {
            if (bufferAt_ == buffer_.size()) {
                buffer_.resize(kReadAhead);
                const std::int64_t n = source_->ReadAt(buffer_.data(), buffer_.size(), position_);
                if (n <= 0) {
                    buffer_.clear();
                    bufferAt_ = 0;
                    failed_ = failed_ || n < 0;
                    break;
                }
                buffer_.resize(static_cast<std::size_t>(n));
                bufferAt_ = 0;
                position_ += static_cast<std::uint64_t>(n);
            }
            const std::size_t n = std::min(count - got, buffer_.size() - bufferAt_);
            std::memcpy(destination + got, buffer_.data() + bufferAt_, n);
            bufferAt_ += n;
            got += n;
        }
        return got;
    }

    void Emit(const std::uint8_t* bytes, std::size_t count) { out_.insert(out_.end(), bytes, bytes + count); }

    static void BigEndian(std::uint8_t* at, std::uint32_t v) {
        at[0] = static_cast<std::uint8_t>(v >> 24);
        at[1] = static_cast<std::uint8_t>(v >> 16);
        at[2] = static_cast<std::uint8_t>(v >> 8);
        at[3] = static_cast<std::uint8_t>(v);
    }

    // Appends the next bytes of the rewritten stream; false at its end.
    bool Produce() {
        switch (state_) {
        case State::Signature: {
            std::uint8_t signature[8];
            if (In(signature, 8) != 8) return End();
            Emit(signature, 8);
            state_ = State::Header;
            return true;
        }
        case State::Header: {
            std::uint8_t header[8];
            if (In(header, 8) != 8) return End();
            remaining_ = std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 |
                         std::uint32_t{header[2]} << 8 | header[3];
            if (remaining_ > 0x7fffffffu) return Fail();
            std::memcpy(type_, header + 4, 4);
            idat_ = std::memcmp(type_, "IDAT", 4) == 0;
            checksum_ = crc32(0, type_, 4);
            if (!idat_) Emit(header, 8);
            state_ = remaining_ > 0 ? State::Data : State::Checksum;
            return true;
        }
        case State::Data: {
            const std::size_t want = std::min<std::size_t>(remaining_, kPiece);
            piece_.resize(want);
            const std::size_t got = In(piece_.data(), want);
            if (got == 0) return End();
            checksum_ = crc32(checksum_, piece_.data(), static_cast<uInt>(got));
            if (idat_) {
                std::uint8_t header[8];
                BigEndian(header, static_cast<std::uint32_t>(got));
                std::memcpy(header + 4, "IDAT", 4);
                Emit(header, 8);
                Emit(piece_.data(), got);
                const std::uint8_t unchecked[4] = {0, 0, 0, 0};
                Emit(unchecked, 4);
            } else {
                Emit(piece_.data(), got);
            }
            remaining_ -= static_cast<std::uint32_t>(got);
            if (got < want)
                state_ = State::Ended;  // the file ends here
            else if (remaining_ == 0)
                state_ = State::Checksum;
            return true;
        }
        case State::Checksum: {
            std::uint8_t stored[4];
            if (In(stored, 4) != 4) return End();
            std::uint8_t computed[4];
            BigEndian(computed, static_cast<std::uint32_t>(checksum_));
            if (std::memcmp(stored, computed, 4) != 0) return Fail();
            if (!idat_) Emit(stored, 4);
            state_ = State::Header;
            return true;
        }
        case State::Ended:
            return false;
        }
        return false;
    }

    bool End() {
        state_ = State::Ended;
        return false;
    }
    bool Fail() {
        failed_ = true;
        return End();
    }

    const ByteSource* source_;
    std::uint64_t position_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::size_t bufferAt_ = 0;
    std::vector<std::uint8_t> out_;
    std::size_t outAt_ = 0;
    std::vector<std::uint8_t> piece_;
    State state_ = State::Signature;
    std::uint32_t remaining_ = 0;
    std::uint8_t type_[4] = {};
    bool idat_ = false;
    uLong checksum_ = 0;
    bool failed_ = false;
};

}  // namespace

struct PngDecoder::Impl {
    std::shared_ptr<const ByteSource> Source;
    std::unique_ptr<ChunkStream> Input;
    spng_ctx* Context = nullptr;
    spng_ihdr Header{};
    bool Started = false;

    ~Impl() {
        if (Context != nullptr) spng_ctx_free(Context);
    }
};

PngDecoder::PngDecoder(std::shared_ptr<const ByteSource> source, Options options) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.Source = std::move(source);
    if (d.Source == nullptr) NotValid();
    // The signature and the header chunk, checked whole here so that a header
    // with a wrong checksum is refused before anything else.
    std::uint8_t head[33] = {};
    if (d.Source->ReadAt(head, sizeof head, 0) != 33 || !LooksLikePng(head, sizeof head)) NotValid();
    if (std::memcmp(head + 12, "IHDR", 4) != 0) NotValid();
    const uLong headerChecksum = crc32(0, head + 12, 17);
    if (head[29] != (headerChecksum >> 24 & 0xff) || head[30] != (headerChecksum >> 16 & 0xff) ||
        head[31] != (headerChecksum >> 8 & 0xff) || head[32] != (headerChecksum & 0xff))
        NotValid();
    // Every chunk's CRC-32 is checked as it is read, which covers each byte of
    // the compressed data; the stream's own Adler-32 over the inflated bytes
    // would cost another pass for nothing more.
    d.Context = spng_ctx_new(SPNG_CTX_IGNORE_ADLER32);
    if (d.Context == nullptr) throw std::bad_alloc();
    spng_set_chunk_limits(d.Context, kChunkLimit, kChunkLimit);
    // Streamed even from memory: libspng refuses a buffer whose last chunk is
    // cut short before reading any of it, and a cut file should keep its top.
    d.Input = std::make_unique<ChunkStream>(d.Source.get());
    if (spng_set_png_stream(d.Context, &ChunkStream::Read, d.Input.get()) != 0) NotValid();
    spng_set_crc_action(d.Context, SPNG_CRC_USE, SPNG_CRC_USE);
    if (spng_get_ihdr(d.Context, &d.Header) != 0) NotValid();
    const spng_ihdr& h = d.Header;
    if (h.width == 0 || h.height == 0) NotValid();
    if (std::int64_t{h.width} * h.height > options.MaxPixels) NotValid();
    int channels = 1;
    switch (h.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
    case SPNG_COLOR_TYPE_INDEXED:
        channels = 1;
        break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        channels = 2;
        break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
        channels = 3;
        break;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
        channels = 4;
        break;
    default:
        NotValid();
    }
    // Each row is a filter byte and its samples; at Deflate's best ratio the
    // file must still be this large.
    const std::uint64_t rowBytes = (std::uint64_t{h.width} * channels * h.bit_depth + 7) / 8;
    const std::uint64_t rawBytes = std::uint64_t{h.height} * (1 + rowBytes);
    if (d.Source->Size() * kDeflateMaxRatio < rawBytes) NotValid();
}

PngDecoder::~PngDecoder() = default;

PictureInfo PngDecoder::Info() const {
    return {PictureKind::Png, static_cast<int>(impl_->Header.width), static_cast<int>(impl_->Header.height)};
}

bool PngDecoder::Interlaced() const {
    return impl_->Header.interlace_method != 0;
}

DecodeOutcome PngDecoder::Decode(const RowBuffer& out, const DecodeControl& control) {
    Impl& d = *impl_;
    DecodeOutcome outcome;
    const int width = static_cast<int>(d.Header.width);
    const int height = static_cast<int>(d.Header.height);
    if (out.pixels == nullptr || out.width != width || out.height != height || d.Started) {
        outcome.Error = messages::kPngNotValid;
        return outcome;
    }
    d.Started = true;
    if (control.Ready != nullptr) control.Ready->Reset(width, height, width, height);
    const auto cancelled = [&] { return control.Cancel != nullptr && control.Cancel->load(std::memory_order_relaxed); };

    if (spng_decode_image(d.Context, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0) {
        outcome.Error = messages::kPngNotValid;
        return outcome;
    }
    spng_trns transparent{};
    const bool alpha = d.Header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                       d.Header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                       spng_get_trns(d.Context, &transparent) == 0;
    const auto finish = alpha ? RgbaToPixelsOverWhite : RgbaToPixelsOpaque;
    const std::size_t rowLength = static_cast<std::size_t>(width) * 4;

    if (!Interlaced()) {
        // Each row decoded as RGBA straight into its place and turned into
        // pixels there while it is still in the cache.
        int done = 0;
        int status = 0;
        while (done < height) {
            if (cancelled()) break;
            std::uint32_t* row = out.Row(done);
            status = spng_decode_row(d.Context, row, rowLength);
            if (status != 0 && status != SPNG_EOI) break;
            finish(row, width);
            ++done;
            if (control.Ready != nullptr && (done % kRowsPerReport == 0 || done == height))
                control.Ready->MarkCellRows(0, 0, done);
            if (status == SPNG_EOI) break;
        }
        if (control.Ready != nullptr && done > 0) control.Ready->MarkCellRows(0, 0, done);
        outcome.Cancelled = cancelled();
        if (done < height && !outcome.Cancelled) outcome.Error = messages::kPngNotValid;
        return outcome;
    }

    // Interlaced: each pass writes its pixels into the rows in place; the rows
    // start cleared (transparent, so what no pass reached shows white), and
    // are turned into pixels once the passes have ended, complete or not.
    for (int y = 0; y < height; ++y)
        std::memset(out.Row(y), 0, rowLength);
    bool complete = false;
    for (;;) {
        if (cancelled()) break;
        spng_row_info info{};
        if (spng_get_row_info(d.Context, &info) != 0 || info.row_num >= d.Header.height) break;
        const int status = spng_decode_row(d.Context, out.Row(static_cast<int>(info.row_num)), rowLength);
        if (status == SPNG_EOI) {
            complete = true;
            break;
        }
        if (status != 0) break;
    }
    outcome.Cancelled = cancelled();
    if (outcome.Cancelled) return outcome;
    for (int y = 0; y < height; ++y)
        RgbaToPixelsOverWhite(out.Row(y), width);
    if (control.Ready != nullptr) control.Ready->MarkCell(0, 0);
    if (!complete) outcome.Error = messages::kPngNotValid;
    return outcome;
}

bool LooksLikePng(const std::uint8_t* bytes, std::size_t size) {
    return size >= sizeof kSignature && std::memcmp(bytes, kSignature, sizeof kSignature) == 0;
}

}  // namespace siatkomir::picture
