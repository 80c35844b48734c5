// What a written .map says about its sheet's frame: the four corners' pixels
// and coordinates as the Point01..Point04 lines record them, and whether the
// MMPXY 1..4 lines (the moving map's copy of the pixels) say the same. Read by
// content, not by line number, as the lines come (CR LF or LF, blanks around
// the numbers); it reads text only and judges nothing.
//
// Accepted (the corner's line as the writer makes it, and its neighbours):
//   Point01,xy,  150,  130,in, deg, 51, 0.0000,N, 18, 0.0000,E, grid, ...
//   Point03,xy, 12345, 9000,in, deg,-12,30.0000,N, ...   pixels over four
//                                                       digits, degrees below 0
//   Point02,xy, 2249, 130,in, deg, 51, 0.0000,S, 18,15.0000,W, ...
//                                                       S and W count negative
//   no MMPXY lines                                      pixels from the points
//
// Rejected (none), whatever the other lines hold:
//   a corner's Point line missing, or its pixel or degree field not a whole
//   number, or its minutes not a plain decimal number
//   "Point01,xy,     ,     ,in, ..."                   the template's empty line
#pragma once

#include <optional>
#include <string_view>

#include "core/corner.h"
#include "mapfile/writer.h"

namespace siatkomir {

struct RecordedCorners {
    CornerPixels Pixels;
    SheetCorners Corners;  // each with its Pixel set too
    // False when an MMPXY line of corner 1..4 gives other pixels than its
    // Point line (a file edited by hand, or by another program).
    bool MovingMapAgrees = true;
};

std::optional<RecordedCorners> ReadRecordedCorners(std::string_view text);

}  // namespace siatkomir
