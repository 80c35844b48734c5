// The bitmap or icon decoder (SIATKOMIR_FUZZ_ICON picks the icon) on any bytes,
// through the loader's own entry point: it either refuses the file with exactly
// that format's message or gives a picture in the format the views expect.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/error.h"
#include "picture/picture_loader.h"

using namespace siatkomir;

namespace {

#ifdef SIATKOMIR_FUZZ_ICON
constexpr picture::PictureKind kKind = picture::PictureKind::Icon;
constexpr const char* kNotValid = "Icon image is not valid";
constexpr QImage::Format kImageFormat = QImage::Format_ARGB32_Premultiplied;
#else
constexpr picture::PictureKind kKind = picture::PictureKind::Bitmap;
constexpr const char* kNotValid = "Bitmap image is not valid";
constexpr QImage::Format kImageFormat = QImage::Format_RGB32;
#endif

// A cap far below the program's keeps each run fast; the code path is the same.
constexpr std::int64_t kFuzzMaxPixels = std::int64_t{1} << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QImage image;
    try {
        image = picture::DecodeWithQt(data, size, kKind, kFuzzMaxPixels);
    } catch (const AppError& error) {
        if (std::string(error.what()) != kNotValid) std::abort();
        return 0;
    }
    if (image.isNull() || image.format() != kImageFormat) std::abort();
    if (std::int64_t{image.width()} * image.height() > kMaxPicturePixels) std::abort();
    return 0;
}
