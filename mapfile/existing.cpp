/*
 * Decides how the calibration already at a path relates to the one about to be written. The file
 * is read under a size bound, then both texts go through the same parser, which reduces each to
 * its picture line and a map of corner coordinates. Pictures are compared first, then the corners
 * both sides record. The overload taking a picture path and corners renders them with the writer's
 * own code, so its numbers are rounded as in a written file. What cannot be read or compared ends
 * as Unknown, never as a match.
 */
#include "mapfile/existing.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mapfile/calibration_template.h"
#include "mapfile/map_text.h"
#include "mapfile/writer.h"

namespace siatkomir {

namespace {

// Coordinates that agree this closely (about a centimetre) are the same place;
// the texts the writer makes for one corner agree exactly.
constexpr double kSameDegrees = 1e-7;

enum class ReadOutcome { Missing, Read, Unusable };

ReadOutcome ReadBounded(const std::string& path, std::string& bytes) {
    // O_NONBLOCK keeps the open from waiting for the other end of a pipe, and O_NOCTTY keeps a
    // terminal from becoming the process's controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // ENOTDIR means that a parent in the path is no folder, so no file can be there either. Other
    // failures, such as a denied permission, may hide a file and must not pass for Missing.
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadOutcome::Missing : ReadOutcome::Unusable;
    struct stat info {};
    ReadOutcome outcome = ReadOutcome::Unusable;
    // The check is made on the open descriptor, so it judges the same file that is then read, even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::size_t>(info.st_size) <= kExistingCalibrationLimit) {
        // One byte more than the limit: a full buffer proves the file too big (1048577 against
        // 1048576) without reading the rest.
        bytes.resize(kExistingCalibrationLimit + 1);
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            got += static_cast<std::size_t>(n);
            if (n == 0 || got == bytes.size()) {
                // A file that grew past the limit while being read is too big too.
                if (got <= kExistingCalibrationLimit) outcome = ReadOutcome::Read;
                break;
            }
        }
        // Drops the unfilled zero bytes, which would otherwise be parsed as part of the last line.
        bytes.resize(got);
    }
    ::close(fd);
    return outcome;
}

using map_text::Fields;
using map_text::Trimmed;

// A plain decimal number and nothing else, whatever the locale.
std::optional<double> Number(std::string_view text) {
    return map_text::Plain<double>(text);
}

// Degrees and minutes with a hemisphere letter, as a calibration point has them.
std::optional<double> Angle(std::string_view degrees, std::string_view minutes, std::string_view hemisphere,
                            char negative) {
    const std::optional<double> d = Number(degrees);
    const std::optional<double> m = Number(minutes);
    if (!d || !m) return std::nullopt;
    // The sign goes on after the minutes are added: 51, 30.0 and S make 51.5, then -51.5.
    const double value = *d + *m / kMinutesPerDegree;
    return Trimmed(hemisphere) == std::string_view(&negative, 1) ? -value : value;
}

struct LatLon {
    double lat;
    double lon;
};

// Corner records by kind and number: 'P' for PointNN, 'M' for MMPLL.
using Records = std::map<std::pair<char, int>, LatLon>;

struct Calibration {
    std::optional<std::string> picture;  // line 2
    Records corners;
};

// Point and MMPLL records keep separate keys because the writer rounds them differently, to four
// decimals of a minute and six of a degree. Compared across kinds, one corner could differ by more
// than kSameDegrees. A later record of the same kind and number replaces the earlier one.
Calibration Parse(std::string_view text) {
    CalibrationTemplate lines;
    lines.SetText(text);
    Calibration calibration;
    if (lines.LineCount() > template_line::kImagePath) calibration.picture = lines.Line(template_line::kImagePath);
    for (const std::string& line : lines.Lines()) {
        const std::vector<std::string_view> f = Fields(line);
        if (f.size() >= 12 && f[0].size() == 7 && f[0].substr(0, 6) == "Point0" && f[0][6] >= '1' && f[0][6] <= '4' &&
            Trimmed(f[1]) == "xy") {
            const std::optional<double> lat = Angle(f[6], f[7], f[8], 'S');
            const std::optional<double> lon = Angle(f[9], f[10], f[11], 'W');
            if (lat && lon) calibration.corners[{'P', f[0][6] - '0'}] = {*lat, *lon};
        } else if (f.size() >= 4 && f[0] == "MMPLL") {
            // Longitude comes before latitude here, the reverse of a Point line.
            const std::optional<double> n = Number(f[1]);
            const std::optional<double> lon = Number(f[2]);
            const std::optional<double> lat = Number(f[3]);
            // The number is compared as a real, so "1" and "1.0" both name corner 1 and "1.5"
            // names none; the cast below is therefore exact.
            if (n && lon && lat && (*n == 1 || *n == 2 || *n == 3 || *n == 4))
                calibration.corners[{'M', static_cast<int>(*n)}] = {*lat, *lon};
        }
    }
    return calibration;
}

bool SamePlace(const LatLon& a, const LatLon& b) {
    return std::fabs(a.lat - b.lat) <= kSameDegrees && std::fabs(a.lon - b.lon) <= kSameDegrees;
}

}  // namespace

ExistingCalibration CompareExistingCalibration(const std::string& mapPath, std::string_view newText) {
    std::string bytes;
    switch (ReadBounded(mapPath, bytes)) {
    case ReadOutcome::Missing:
        return ExistingCalibration::None;
    case ReadOutcome::Unusable:
        return ExistingCalibration::Unknown;
    case ReadOutcome::Read:
        break;
    }
    return CompareCalibrationTexts(bytes, newText);
}

ExistingCalibration CompareCalibrationTexts(std::string_view existingText, std::string_view newText) {
    const Calibration existing = Parse(existingText);
    const Calibration next = Parse(newText);
    // A text of fewer than two lines has no picture line to compare.
    if (!existing.picture || !next.picture) return ExistingCalibration::Unknown;
    if (*existing.picture != *next.picture) return ExistingCalibration::OtherPicture;

    bool compared = false;
    for (const auto& [key, corner] : existing.corners) {
        const auto match = next.corners.find(key);
        // A corner missing from the new text says nothing either way, while a single shared corner
        // that differs settles the answer.
        if (match == next.corners.end()) continue;
        if (!SamePlace(corner, match->second)) return ExistingCalibration::OtherPlace;
        compared = true;
    }
    // Equal picture lines alone are not enough: without one shared corner record the answer stays
    // Unknown.
    return compared ? ExistingCalibration::SameSheet : ExistingCalibration::Unknown;
}

ExistingCalibration CompareExistingCalibration(const std::string& mapPath, std::string_view imagePath,
                                               const SheetCorners& corners) {
    CalibrationTemplate calibration;
    // SetLine ignores numbers past the end, so an empty line must exist for each index up to
    // kImageSize. The pixels and picture size can stay at their defaults, as the comparison never
    // looks at them.
    for (std::size_t i = 0; i <= template_line::kImageSize; ++i)
        calibration.Append(std::string());
    FillCalibrationTemplate(calibration, corners, CornerPixels{}, imagePath, PictureSize{});
    return CompareExistingCalibration(mapPath, calibration.Text());
}

}  // namespace siatkomir
