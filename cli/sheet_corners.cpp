/*
 * Runs the corner finder once for each image corner, has the four results weighed together, and
 * turns the outcome into pixels and JSON text. FindSheetCorners chains the search and the choice;
 * FindSheetCandidates stands alone for callers that choose later. CornersJsonLine only formats
 * proposals it is handed, rounding them through PixelOf.
 */
#include "cli/sheet_corners.h"

#include <cmath>
#include <cstdio>

#include "cli/json_text.h"

namespace siatkomir::cli {

SheetCandidates FindSheetCandidates(const corners::RowBuffer& picture) {
    using corners::ImageCorner;
    SheetCandidates found;
    // The position here becomes the index in the result, and CornersJsonLine prints by index, so
    // this order must match the one declared for SheetProposals.
    const ImageCorner order[] = {ImageCorner::TopLeft, ImageCorner::TopRight, ImageCorner::BottomRight,
                                 ImageCorner::BottomLeft};
    for (std::size_t i = 0; i < found.size(); ++i)
        found[i] = corners::FindCornerCandidates(picture, order[i]);
    return found;
}

SheetProposals FindSheetCorners(const corners::RowBuffer& picture, const std::optional<corners::SheetShape>& shape) {
    return corners::ChooseFour(FindSheetCandidates(picture), shape);
}

std::optional<CornerPixel> PixelOf(const corners::Proposal& proposal) {
    if (!proposal.found) return std::nullopt;
    // Halves round away from zero: 10.5 gives 11 and -0.5 gives -1.
    return CornerPixel{std::lround(proposal.x), std::lround(proposal.y)};
}

std::string CornersJsonLine(std::string_view file, const std::optional<SheetProposals>& proposals, double ms) {
    std::string line = "{\"file\": " + JsonString(file);
    if (!IsUtf8(file)) line += ", \"file_hex\": \"" + HexBytes(file) + "\"";
    line += ", \"corners\": [";
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) line += ", ";
        const std::optional<CornerPixel> pixel = proposals ? PixelOf((*proposals)[i]) : std::nullopt;
        line += pixel ? "[" + std::to_string(pixel->X) + ", " + std::to_string(pixel->Y) + "]" : "null";
    }
    line += "], \"ms\": ";
    if (proposals) {
        char number[32];
        std::snprintf(number, sizeof number, "%.3f", ms);
        line += number;
    } else {
        line += "null";
    }
    return line + "}";
}

}  // namespace siatkomir::cli
