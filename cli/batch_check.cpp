/*
 * Holds a scan's .map against the picture in two stages, one on each side of the decoding.
 * ReadMapToCheck works from the .map's text alone: it either settles the verdict with a reason, or
 * sets Recorded and leaves the verdict at Agrees for the second stage. CheckScanAgainstMap takes
 * those recorded corners and the decoded candidates, and sorts what it finds into differences and
 * things it could not tell. Differences outrank the unknown, so a .map agrees only when both lists
 * stay empty.
 */
#include "cli/batch_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "cli/scan_picture.h"
#include "core/error.h"
#include "core/files.h"
#include "mapfile/existing.h"
#include "mapfile/save_plan.h"
#include "mapfile/writer.h"
#include "shape/finder_shape.h"
#include "shape/shape_check.h"

namespace siatkomir::cli {
namespace {

// Indexed like the proposals and the recorded pixels: clockwise from the top left.
const char* const kCornerNames[] = {"1 (top left)", "2 (top right)", "3 (bottom right)", "4 (bottom left)"};

// The text of line `number` (counted from 0), without its line end.
std::string LineOf(const std::string& text, std::size_t number) {
    // Steps over `number` line ends; a text with fewer lines gives an empty string. On a last line
    // without a line end, find gives npos, and substr cuts the huge count down to what is left.
    std::size_t start = 0;
    for (std::size_t i = 0; i < number; ++i) {
        start = text.find('\n', start);
        if (start == std::string::npos) return {};
        ++start;
    }
    std::string line = text.substr(start, text.find('\n', start) - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string Pixel(const PixelPos& pixel) {
    return std::to_string(pixel.X) + "," + std::to_string(pixel.Y);
}

}  // namespace

MapToCheck ReadMapToCheck(const std::string& path) {
    const ImageNames names = DeriveImageNames(path);
    MapToCheck map;
    map.MapName = names.CalibrationFile;
    const std::string mapPath = PathInFolder(names.Folder, names.CalibrationFile);
    struct stat info {};
    // Only ENOENT counts as no .map. lstat does not follow links, so a link to nothing is still an
    // entry here, and it goes on to the read below, as does any other lstat failure.
    if (::lstat(mapPath.c_str(), &info) != 0 && errno == ENOENT) {
        map.Verdict = CheckVerdict::NoMap;
        return map;
    }
    std::string text;
    try {
        text = ReadWholeFile(mapPath, kExistingCalibrationLimit);
    } catch (const AppError& error) {
        map.Verdict = CheckVerdict::NotVerifiable;
        map.Detail = "unreadable .map: " + ShownMessage(error.what());
        return map;
    }
    // Two scans of one sheet in two formats share the .map's name; it is the
    // one its second line names.
    if (DeriveImageNames(LineOf(text, template_line::kImagePath)).BaseName != names.BaseName) {
        map.Verdict = CheckVerdict::NoMap;
        map.Detail = "the .map is another picture's";
        return map;
    }
    map.Recorded = ReadRecordedCorners(text);
    if (!map.Recorded) {
        map.Verdict = CheckVerdict::NotVerifiable;
        map.Detail = "the .map records no four corners";
    }
    return map;
}

CheckedMap CheckScanAgainstMap(const RecordedCorners& recorded, const DecodedScan& decoded) {
    CheckedMap checked;
    // A picture that failed to load or is damaged is never compared, so it cannot make the .map
    // differ.
    if (!decoded.Error.empty()) return {CheckVerdict::NotVerifiable, "unreadable: " + ShownMessage(decoded.Error)};
    if (!decoded.Damage.empty())
        return {CheckVerdict::NotVerifiable, "damaged picture: " + ShownMessage(decoded.Damage)};

    const SheetProposals found = corners::ChooseFour(decoded.Candidates, SheetShapeOfCorners(recorded.Corners));
    std::string differ, unknown;
    const auto add = [](std::string& to, const std::string& what) { to += (to.empty() ? "" : "; ") + what; };
    char text[200];
    for (int i = 0; i < 4; ++i) {
        const PixelPos& mapPixel = recorded.Pixels[i];
        const corners::Proposal& proposal = found[i];
        // A proposal below the accepted confidence counts as not found, and only those past this
        // check have their PixelOf dereferenced below.
        if (!proposal.found || proposal.confidence < corners::kAcceptConfidence) {
            add(unknown, std::string("corner ") + kCornerNames[i] + " not found again");
            continue;
        }
        const CornerPixel pixel = *PixelOf(proposal);
        const double dx = static_cast<double>(mapPixel.X - pixel.X), dy = static_cast<double>(mapPixel.Y - pixel.Y);
        const double off = std::hypot(dx, dy);
        // One pixel off along one axis gives 1.0 and still agrees; one pixel off along both gives
        // about 1.41 and is reported as 1.4 px.
        if (off > kCheckTolerance) {
            // The string that Pixel returns lives until this call ends, so its c_str() holds for
            // the %s.
            std::snprintf(text, sizeof text, "corner %s off by %.1f px (.map %s, found %ld,%ld)", kCornerNames[i], off,
                          Pixel(mapPixel).c_str(), pixel.X, pixel.Y);
            add(differ, text);
        }
    }
    // Uses only what the .map records, so it runs even when no corner was found again, and can
    // make the .map differ by itself.
    const ShapeCheck shape = CheckSheetShape(recorded.Corners, recorded.Pixels);
    if (!shape.Checked) {
        add(unknown, "shape check: the sheet's corners cannot be compared");
    } else if (!shape.RightWayRound) {
        std::snprintf(text, sizeof text, "shape check: the sheet is %s (turned by %.1f degrees)",
                      shape.Mirrored ? "mirrored" : "turned", shape.RotationDegrees);
        add(differ, text);
    } else if (!shape.Passed()) {
        std::snprintf(text, sizeof text, "shape check: one of the corners off by %.1f px", shape.SingleCornerError);
        add(differ, text);
    }
    if (!recorded.MovingMapAgrees) add(differ, "its MMPXY lines give other pixels than its Point lines");
    // With corner 2 off by 3.0 px and corner 4 not found, the verdict is Differs and the detail
    // gives both, the difference first.
    if (!differ.empty()) {
        checked.Verdict = CheckVerdict::Differs;
        checked.Detail = unknown.empty() ? differ : differ + "; " + unknown;
    } else if (!unknown.empty()) {
        checked.Verdict = CheckVerdict::NotVerifiable;
        checked.Detail = unknown;
    }
    return checked;
}

}  // namespace siatkomir::cli
