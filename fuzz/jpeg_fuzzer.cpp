// The JPEG band decoder on any bytes, from memory, as the loader's memory entry
// point runs it (one band, on the calling thread), without Qt: it either
// refuses the header with "JPEG error #<n>" or fills a picture of the declared
// size with opaque pixels, possibly with a deferred "JPEG error #<n>" and rows
// the data never reached left blank. Then again in two bands, the lower one
// reaching its rows by walking the data above them: where either decode met
// no damage, neither did the other, and both pictures are the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/error.h"
#include "picture/jpeg_bands.h"
#include "picture/pixel_block.h"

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
    picture::JpegBands::Options options;
    options.MaxPixels = kFuzzMaxPixels;
    options.SplitAbovePixels = kFuzzMaxPixels;  // one band
    std::optional<picture::JpegBands> bands;
    try {
        bands.emplace(data, size, options);
    } catch (const AppError& error) {
        if (!IsJpegError(error.what())) std::abort();
        return 0;
    }
    if (std::int64_t{bands->Width()} * bands->Height() > kFuzzMaxPixels) std::abort();
    const picture::PixelBlock block(bands->Width(), bands->Height());
    const picture::RowBuffer rows = block.Rows();
    const std::string damage = bands->Finish(rows);
    if (!damage.empty() && !IsJpegError(damage)) std::abort();
    const picture::JpegBands::Progress progress = bands->Poll();
    if (!progress.Finished || progress.Ready.size() != 1 || progress.Ready[0].Begin != 0 ||
        progress.Ready[0].End != rows.height)
        std::abort();
    // Blank rows (the data never reached them) are drawn as lost data and may
    // hold the fresh block's zeros (or a batch half written when the damage
    // struck). Every other pixel is 0xffRRGGBB, the top byte what Qt's RGB32
    // wants.
    const auto blank = [&](int y) {
        for (const picture::RowRange& range : progress.Blank)
            if (y >= range.Begin && y < range.End) return true;
        return false;
    };
    for (const picture::RowRange& range : progress.Blank)
        if (range.Begin < 0 || range.End > rows.height || range.Begin >= range.End) std::abort();
    for (int y = 0; y < rows.height; y += 1 + rows.height / 8) {
        const std::uint32_t* row = rows.Row(y);
        for (int x = 0; x < rows.width; ++x)
            if (row[x] >> 24 != 0xFF && !(blank(y) && row[x] >> 24 == 0)) std::abort();
    }

    options.SplitAbovePixels = 0;  // two bands wherever the picture is tall enough
    picture::JpegBands split(data, size, options);
    const picture::PixelBlock splitBlock(split.Width(), split.Height());
    const std::string splitDamage = split.Finish(splitBlock.Rows());
    if (!splitDamage.empty() && !IsJpegError(splitDamage)) std::abort();
    // Where either decode met no damage, the other must have met none either
    // and decoded the same picture: the walk may only take a file it decodes
    // as libjpeg does, and a good file reported damaged is as wrong as a
    // damaged one shown as good. (Where both met damage, the bands may stop
    // at different rows.)
    if (damage.empty() || splitDamage.empty()) {
        if (damage != splitDamage) std::abort();
        const picture::RowBuffer other = splitBlock.Rows();
        for (int y = 0; y < rows.height; ++y)
            if (std::memcmp(rows.Row(y), other.Row(y), static_cast<std::size_t>(rows.width) * 4) != 0) std::abort();
    }
    return 0;
}
