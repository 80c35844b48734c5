#include "ui/picture/jpeg_decoder.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/error.h"
#include "ui/picture/pixel_buffer.h"

namespace siatkomir::picture {
namespace {

// A crafted progressive file can hold tens of thousands of tiny scans, each
// one a full pass over the coefficients: stop long before that turns into a
// hang. Real encoders write about ten.
constexpr int kMaxScans = 1000;

constexpr QRgb kUndecodedPixel = 0xFF808080;  // libjpeg's own fill for lost data

// Everything the setjmp-guarded steps touch. The steps below keep no locals
// with destructors, so a longjmp out of libjpeg skips nothing.
struct Decoder {
    jpeg_decompress_struct Info;
    jpeg_error_mgr Errors;
    jpeg_progress_mgr Progress;
    std::jmp_buf Jump;
    int FirstWarning;  // -1 while none
};

Decoder& DecoderOf(j_common_ptr info)
{
    // Info is the first member, so the libjpeg struct pointer is the Decoder.
    return *reinterpret_cast<Decoder*>(info);
}

[[noreturn]] void OnFatalError(j_common_ptr info)
{
    std::longjmp(DecoderOf(info).Jump, 1);
}

void OnMessage(j_common_ptr info, int level)
{
    // Level -1 is a warning: corrupt data that libjpeg worked around. Trace
    // messages (level >= 0) are of no interest.
    if (level < 0) {
        Decoder& decoder = DecoderOf(info);
        if (decoder.FirstWarning < 0)
            decoder.FirstWarning = info->err->msg_code;
        info->err->num_warnings++;
    }
}

void OnOutput(j_common_ptr) {}  // never print to the terminal

void OnProgress(j_common_ptr info)
{
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMaxScans) {
        // libjpeg has no code for "too many scans"; this is the nearest.
        info->err->msg_code = JWRN_BOGUS_PROGRESSION;
        info->err->error_exit(info);
    }
}

// Either a file or a buffer; libjpeg reads both the same way, including the
// fake end of image it inserts when the data runs out.
struct Input {
    std::FILE* File;
    const unsigned char* Data;
    std::size_t Size;
};

bool Open(Decoder* decoder, const Input& input)
{
    if (setjmp(decoder->Jump))
        return false;
    jpeg_create_decompress(&decoder->Info);
    decoder->Info.progress = &decoder->Progress;
    if (input.File != nullptr)
        jpeg_stdio_src(&decoder->Info, input.File);
    else
        jpeg_mem_src(&decoder->Info, input.Data, static_cast<unsigned long>(input.Size));
    return true;
}

bool ReadHeader(Decoder* decoder)
{
    if (setjmp(decoder->Jump))
        return false;
    jpeg_read_header(&decoder->Info, TRUE);
    return true;
}

// Adobe-style CMYK JPEGs (the only ones seen in practice) store the inks
// inverted; plain CMYK does not.
void CmykRowToRgb32(const JSAMPLE* cmyk, std::uint32_t* out, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4) {
        unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[x] = qRgb(static_cast<int>(c * k / 255), static_cast<int>(m * k / 255),
                      static_cast<int>(y * k / 255));
    }
}

bool DecodeRows(Decoder* decoder, uchar* bits, std::size_t stride, JSAMPLE* cmykRow)
{
    if (setjmp(decoder->Jump))
        return false;
    j_decompress_ptr info = &decoder->Info;
    jpeg_start_decompress(info);
    if (info->output_width != info->image_width || info->output_height != info->image_height)
        ERREXIT(info, JERR_NOTIMPL);  // no scaling is asked for: cannot happen
    while (info->output_scanline < info->output_height) {
        uchar* target = bits + static_cast<std::size_t>(info->output_scanline) * stride;
        JSAMPROW row = cmykRow != nullptr ? cmykRow : target;
        if (jpeg_read_scanlines(info, &row, 1) != 1)
            break;  // suspension cannot happen with a file source; be safe anyway
        if (cmykRow != nullptr)
            CmykRowToRgb32(cmykRow, reinterpret_cast<std::uint32_t*>(target), info->output_width,
                           info->saw_Adobe_marker != 0);
    }
    jpeg_finish_decompress(info);
    return true;
}

std::string JpegError(int code)
{
    return "JPEG error #" + std::to_string(code);
}

class DecoderGuard {
public:
    explicit DecoderGuard(Decoder& decoder) : Decoder_(decoder) {}
    ~DecoderGuard() { jpeg_destroy_decompress(&Decoder_.Info); }
    DecoderGuard(const DecoderGuard&) = delete;
    DecoderGuard& operator=(const DecoderGuard&) = delete;

private:
    Decoder& Decoder_;
};

LoadedPicture Decode(const Input& input, std::int64_t maxPixels)
{
    Decoder decoder;
    std::memset(&decoder, 0, sizeof decoder);
    decoder.FirstWarning = -1;
    decoder.Info.err = jpeg_std_error(&decoder.Errors);
    decoder.Errors.error_exit = OnFatalError;
    decoder.Errors.emit_message = OnMessage;
    decoder.Errors.output_message = OnOutput;
    decoder.Progress.progress_monitor = OnProgress;

    // Destroying a zeroed or half-made decompressor is harmless.
    DecoderGuard guard(decoder);
    // Only running out of memory makes these fail.
    if (!Open(&decoder, input))
        throw std::bad_alloc();

    if (!ReadHeader(&decoder))
        throw AppError(JpegError(decoder.Errors.msg_code));

    j_decompress_ptr info = &decoder.Info;
    const std::int64_t pixels = std::int64_t{info->image_width} * info->image_height;
    if (pixels > maxPixels)
        throw AppError(JpegError(JERR_IMAGE_TOO_BIG));

    const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
    // BGRX is QImage::Format_RGB32 in memory on little-endian machines, so
    // libjpeg fills the final buffer itself; only CMYK needs a pass of ours.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "JCS_EXT_BGRX matches RGB32 only on little-endian");
    info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;

    LoadedPicture result;
    result.Image = AllocatePixels(static_cast<int>(info->image_width),
                                  static_cast<int>(info->image_height), QImage::Format_RGB32);
    std::vector<JSAMPLE> cmykRow(cmyk ? std::size_t{info->image_width} * 4 : 0);
    uchar* bits = result.Image.bits();  // sole owner: no detach
    const std::size_t stride = static_cast<std::size_t>(result.Image.bytesPerLine());

    if (!DecodeRows(&decoder, bits, stride, cmyk ? cmykRow.data() : nullptr)) {
        // Keep what was decoded; the rest shows as libjpeg shows lost data.
        const int decoded = static_cast<int>(info->output_scanline);
        for (int y = decoded; y < result.Image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(bits + static_cast<std::size_t>(y) * stride);
            std::fill(row, row + result.Image.width(), kUndecodedPixel);
        }
        result.DeferredError = JpegError(
            decoder.FirstWarning >= 0 ? decoder.FirstWarning : decoder.Errors.msg_code);
        return result;
    }
    if (decoder.FirstWarning >= 0)
        result.DeferredError = JpegError(decoder.FirstWarning);
    return result;
}

}  // namespace

LoadedPicture DecodeJpeg(std::FILE* file, std::int64_t maxPixels)
{
    return Decode(Input{file, nullptr, 0}, maxPixels);
}

LoadedPicture DecodeJpeg(const unsigned char* data, std::size_t size, std::int64_t maxPixels)
{
    // libjpeg's memory source refuses an empty buffer before it reads anything;
    // an empty file reaches the same error at its first read.
    if (size == 0)
        throw AppError(JpegError(JERR_INPUT_EMPTY));
    return Decode(Input{nullptr, data, size}, maxPixels);
}

}  // namespace siatkomir::picture
