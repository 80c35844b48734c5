#include "picture/formats/png_decoder.h"

#include <spng.h>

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

[[noreturn]] void NotValid() { throw AppError(messages::kPngNotValid); }

// Serves libspng's small reads out of a buffer refilled from the source.
struct Reader {
    const ByteSource* Source = nullptr;
    std::uint64_t Position = 0;  // of buffer's start in the file
    std::vector<std::uint8_t> Buffer;
    std::size_t Offset = 0;
    std::size_t Filled = 0;

    static int Read(spng_ctx*, void* user, void* destination, std::size_t length) {
        auto* reader = static_cast<Reader*>(user);
        auto* out = static_cast<std::uint8_t*>(destination);
        while (length > 0) {
            if (reader->Offset == reader->Filled) {
                reader->Position += reader->Filled;
                reader->Offset = reader->Filled = 0;
                if (reader->Buffer.empty()) reader->Buffer.resize(kReadAhead);
                const std::int64_t got = reader->Source->ReadAt(reader->Buffer.data(), reader->Buffer.size(), reader->Position);
                if (got < 0) return SPNG_IO_ERROR;
                if (got == 0) return SPNG_IO_EOF;
                reader->Filled = static_cast<std::size_t>(got);
            }
            const std::size_t n = std::min(length, reader->Filled - reader->Offset);
            std::memcpy(out, reader->Buffer.data() + reader->Offset, n);
            reader->Offset += n;
            out += n;
            length -= n;
        }
        return 0;
    }
};

}  // namespace

struct PngDecoder::Impl {
    std::shared_ptr<const ByteSource> Source;
    Reader Input;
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
    std::uint8_t head[8] = {};
    if (d.Source->ReadAt(head, sizeof head, 0) != 8 || !LooksLikePng(head, sizeof head)) NotValid();
    d.Context = spng_ctx_new(0);
    if (d.Context == nullptr) throw std::bad_alloc();
    spng_set_chunk_limits(d.Context, kChunkLimit, kChunkLimit);
    int status = 0;
    if (d.Source->Memory() != nullptr) {
        status = spng_set_png_buffer(d.Context, d.Source->Memory(), d.Source->Size());
    } else {
        d.Input.Source = d.Source.get();
        status = spng_set_png_stream(d.Context, &Reader::Read, &d.Input);
    }
    if (status != 0) NotValid();
    if (spng_get_ihdr(d.Context, &d.Header) != 0) NotValid();
    const spng_ihdr& h = d.Header;
    if (h.width == 0 || h.height == 0) NotValid();
    if (std::int64_t{h.width} * h.height > options.MaxPixels) NotValid();
    int channels = 1;
    switch (h.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
    case SPNG_COLOR_TYPE_INDEXED: channels = 1; break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: channels = 2; break;
    case SPNG_COLOR_TYPE_TRUECOLOR: channels = 3; break;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: channels = 4; break;
    default: NotValid();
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

bool PngDecoder::Interlaced() const { return impl_->Header.interlace_method != 0; }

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
    for (int y = 0; y < height; ++y) std::memset(out.Row(y), 0, rowLength);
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
    for (int y = 0; y < height; ++y) RgbaToPixelsOverWhite(out.Row(y), width);
    if (control.Ready != nullptr) control.Ready->MarkCell(0, 0);
    if (!complete) outcome.Error = messages::kPngNotValid;
    return outcome;
}

PictureInfo ProbePng(std::shared_ptr<const ByteSource> source, std::int64_t maxPixels) {
    return PngDecoder(std::move(source), {.MaxPixels = maxPixels}).Info();
}

bool LooksLikePng(const std::uint8_t* bytes, std::size_t size) {
    return size >= sizeof kSignature && std::memcmp(bytes, kSignature, sizeof kSignature) == 0;
}

}  // namespace siatkomir::picture
