// The four frame corners of a whole decoded picture as the command-line tools
// report them: the finder run at each image corner, then the four chosen
// together; and the JSON line that siatkomir-corners prints for a file. Reads
// pixels only; decoding and files are the caller's.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "corners/corners.h"

namespace siatkomir::cli {

// Top-left, top-right, bottom-right, bottom-left.
using SheetProposals = std::array<corners::Proposal, 4>;

// Every frame corner found at each image corner, for choosing the four later.
using SheetCandidates = std::array<corners::CornerCandidates, 4>;
SheetCandidates FindSheetCandidates(const corners::RowBuffer& picture);

// The four chosen together, by the sheet's shape when it is known.
SheetProposals FindSheetCorners(const corners::RowBuffer& picture,
                                const std::optional<corners::SheetShape>& shape = std::nullopt);

// The pixel that the window fixes for a found corner: (lround(x), lround(y)).
struct CornerPixel {
    long X = 0;
    long Y = 0;
};
std::optional<CornerPixel> PixelOf(const corners::Proposal& proposal);

// {"file": "<file>", "corners": [[x, y] or null x 4], "ms": <ms>} without a
// line break; no proposals (a file that did not load) gives four nulls and
// "ms": null. A name that is not valid UTF-8 has its bytes as hex beside it,
// "file_hex": "<hex>", right after "file".
std::string CornersJsonLine(std::string_view file, const std::optional<SheetProposals>& proposals, double ms);

}  // namespace siatkomir::cli
