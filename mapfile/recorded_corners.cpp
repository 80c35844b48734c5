/*
 * Reads a calibration text back into corners and pixels in one pass over its lines. Point lines
 * fill the result and mark their corner as seen, while MMPXY pixels are only set aside, so the two
 * kinds may come in any order. After the last line, an unseen corner gives no result, and a
 * set-aside pixel that differs clears MovingMapAgrees.
 */
#include "mapfile/recorded_corners.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mapfile/map_text.h"

namespace siatkomir {
namespace {

using map_text::Fields;
using map_text::Trimmed;

// "150.5" gives none because parsing stops at the point, as does a number too large for 32 bits.
std::optional<std::int32_t> Whole(std::string_view text) {
    return map_text::Plain<std::int32_t>(text);
}
std::optional<float> Minutes(std::string_view text) {
    return map_text::Plain<float>(text);
}

// The corner number of "Point01".."Point04" and of "MMPXY" records, or 0.
int PointNumber(std::string_view name) {
    return name.size() == 7 && name.substr(0, 6) == "Point0" && name[6] >= '1' && name[6] <= '4' ? name[6] - '0' : 0;
}

}  // namespace

std::optional<RecordedCorners> ReadRecordedCorners(std::string_view text) {
    RecordedCorners recorded;
    bool seen[4] = {};
    std::optional<PixelPos> moving[4];
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::vector<std::string_view> f = Fields(line);
        // Fields returns at least one field, so f[0] exists even for an empty line.
        if (const int n = PointNumber(f[0]); n != 0 && f.size() >= 12 && Trimmed(f[1]) == "xy") {
            const auto x = Whole(f[2]), y = Whole(f[3]);
            const auto latDegrees = Whole(f[6]), lonDegrees = Whole(f[9]);
            const auto latMinutes = Minutes(f[7]), lonMinutes = Minutes(f[10]);
            // One bad field in a Point line rejects the whole text; a bad MMPXY line is merely
            // passed over.
            if (!x || !y || !latDegrees || !lonDegrees || !latMinutes || !lonMinutes) return std::nullopt;
            const int latSign = Trimmed(f[8]) == "S" ? -1 : 1;
            const int lonSign = Trimmed(f[11]) == "W" ? -1 : 1;
            // The sign goes on degrees and minutes alike: 18, 15.0000 and W become -18 and -15,
            // together -18.25 degrees. Signing the degrees alone would give -17.75.
            MapCorner corner(lonSign * *lonDegrees, static_cast<Real32>(lonSign * *lonMinutes), latSign * *latDegrees,
                             static_cast<Real32>(latSign * *latMinutes));
            corner.Pixel = PixelPos(*x, *y);
            recorded.Corners[n - 1] = corner;
            recorded.Pixels[n - 1] = corner.Pixel;
            seen[n - 1] = true;
        } else if (Trimmed(f[0]) == "MMPXY" && f.size() >= 4) {
            const auto n = Whole(f[1]);
            const auto x = Whole(f[2]), y = Whole(f[3]);
            if (n && *n >= 1 && *n <= 4 && x && y) moving[*n - 1] = PixelPos(*x, *y);
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (!seen[i]) return std::nullopt;
        if (moving[i] && !(*moving[i] == recorded.Pixels[i])) recorded.MovingMapAgrees = false;
    }
    return recorded;
}

}  // namespace siatkomir
