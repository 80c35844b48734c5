// The TIFF decoder on any bytes, as the loader uses it: the header is either
// refused with "TIFF image is not valid" or gives a picture of the declared
// size, decoded with the four corners first; damage may add the same message.
// Every pixel reported ready must be opaque (RGB32 wants 0xff in the top byte).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.h"
#include "picture/formats/tiff_decoder.h"

using namespace siatkomir;

namespace {

// A cap far below the program's keeps each run fast; the code path is the same.
constexpr std::int64_t kFuzzMaxPixels = std::int64_t{1} << 22;
const std::string kMessage = "TIFF image is not valid";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        picture::TiffDecoder decoder(picture::ByteSource::FromMemory(data, size), {.MaxPixels = kFuzzMaxPixels});
        const picture::PictureInfo info = decoder.Info();
        if (info.Width <= 0 || info.Height <= 0 || std::int64_t{info.Width} * info.Height > kFuzzMaxPixels)
            std::abort();
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(info.Width) * info.Height, 0);
        picture::FinalCells ready;
        const int w = info.Width, h = info.Height;
        const picture::DecodeOutcome outcome =
            decoder.Decode({reinterpret_cast<std::uint8_t*>(pixels.data()), static_cast<std::ptrdiff_t>(w) * 4, w, h},
                           {.Threads = 1 + static_cast<int>(size & 1),
                            .Ready = &ready,
                            .First = {{0, 0, 8, 8}, {w - 8, 0, 8, 8}, {0, h - 8, 8, 8}, {w - 8, h - 8, 8, 8}}});
        if (outcome.Cancelled) std::abort();
        if (!outcome.Error.empty() && outcome.Error != kMessage) std::abort();
        if (outcome.Error.empty() && !ready.AllReady()) std::abort();
        for (const picture::PixelRect& rect : ready.ReadyRects())
            for (int y = rect.Y; y < rect.Y + rect.Height; ++y)
                for (int x = rect.X; x < rect.X + rect.Width; ++x)
                    if (pixels[static_cast<std::size_t>(y) * w + x] >> 24 != 0xff) std::abort();
    } catch (const AppError& error) {
        if (error.what() != kMessage) std::abort();
    }
    return 0;
}
