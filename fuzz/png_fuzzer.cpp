// The PNG decoder on any bytes, as the loader uses it: the header is either
// refused with "PNG image is not valid" or gives a picture of the declared
// size whose ready rows run from the top; damage may add the same message.
// Every pixel reported ready must be opaque (RGB32 wants 0xff in the top byte).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.h"
#include "picture/formats/png_decoder.h"

using namespace siatkomir;

namespace {

// A cap far below the program's keeps each run fast; the code path is the same.
constexpr std::int64_t kFuzzMaxPixels = std::int64_t{1} << 22;
const std::string kMessage = "PNG image is not valid";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        picture::PngDecoder decoder(picture::ByteSource::FromMemory(data, size), {.MaxPixels = kFuzzMaxPixels});
        const picture::PictureInfo info = decoder.Info();
        if (info.Width <= 0 || info.Height <= 0 || std::int64_t{info.Width} * info.Height > kFuzzMaxPixels)
            std::abort();
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(info.Width) * info.Height, 0);
        picture::FinalCells ready;
        const int w = info.Width;
        const picture::DecodeOutcome outcome = decoder.Decode(
            {reinterpret_cast<std::uint8_t*>(pixels.data()), static_cast<std::ptrdiff_t>(w) * 4, w, info.Height},
            {.Ready = &ready});
        if (outcome.Cancelled) std::abort();
        if (!outcome.Error.empty() && outcome.Error != kMessage) std::abort();
        if (outcome.Error.empty() && !ready.AllReady()) std::abort();
        const std::vector<picture::RowRange> rows = ready.ReadyRows();
        if (rows.size() > 1 || (rows.size() == 1 && rows[0].Begin != 0)) std::abort();
        for (const picture::RowRange& range : rows)
            for (int y = range.Begin; y < range.End; ++y)
                for (int x = 0; x < w; ++x)
                    if (pixels[static_cast<std::size_t>(y) * w + x] >> 24 != 0xff) std::abort();
    } catch (const AppError& error) {
        if (error.what() != kMessage) std::abort();
    }
    return 0;
}
