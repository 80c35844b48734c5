// The JPEG decoder on any bytes, through the same memory entry point the loader
// uses: it either refuses the header with "JPEG error #<n>" or gives a picture of
// the declared size, RGB32 and opaque, possibly with a deferred "JPEG error #<n>".
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/error.h"
#include "ui/picture/jpeg_decoder.h"

using namespace siatkomir;

namespace {

// A cap far below the program's keeps each run fast; the code path is the same.
constexpr std::int64_t kFuzzMaxPixels = std::int64_t{1} << 22;

bool IsJpegError(const std::string& message) {
    const std::string prefix = "JPEG error #";
    if (message.rfind(prefix, 0) != 0 || message.size() == prefix.size()) return false;
    for (std::size_t i = prefix.size(); i < message.size(); ++i)
        if (message[i] < '0' || message[i] > '9') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LoadedPicture picture;
    try {
        picture = picture::DecodeJpeg(data, size, kFuzzMaxPixels);
    } catch (const AppError& error) {
        if (!IsJpegError(error.what())) std::abort();
        return 0;
    }
    const QImage& image = picture.Image;
    if (image.isNull() || image.format() != QImage::Format_RGB32) std::abort();
    if (std::int64_t{image.width()} * image.height() > kFuzzMaxPixels) std::abort();
    if (!picture.DeferredError.empty() && !IsJpegError(picture.DeferredError)) std::abort();
    // RGB32 wants the unused byte at 0xFF in every pixel, decoded or not.
    for (int y = 0; y < image.height(); y += 1 + image.height() / 8) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(row[x]) != 255) std::abort();
    }
    return 0;
}
