// The inverse of the sheet-name decoding: the name of the sheet that a top-left
// corner and a sheet size describe, written in the form of the current scan's
// name, so that after a step the next scan can be picked out in its folder.
// Only the characters that carry the sheet change (band letter, zone, sheet
// number, quarter letter); the folder, the separators, the extension and the
// letter case of the band and the quarter stay as they are. It does not look
// at the disk.
//
// The size must be the form's own and the corner must lie on the form's grid:
//   A  N-33-4.jpg       3 deg x 2 deg      B  M-34-12.jpg      1 deg x 40'
//   C  L-35-144.jpg     30' x 20'          quarter  M-34-037-A.jpg  15' x 10'
// Bands I to R (northern edges 36 to 72 degrees), zones 01 to 60; a longitude
// of 180 degrees or more goes on from zone 01, as stepping east does.
//
//   M-34-037-A.jpg, 18 15, 51 00, 15 x 10     M-34-037-B.jpg
//   M-34-037-B.jpg, 18 30, 51 00, 15 x 10     M-34-038-A.jpg
//   M-34-048-B.jpg, 24 00, 51 00, 15 x 10     M-35-037-A.jpg   next zone
//   M-34-133-C.jpg, 18 00, 48 00, 15 x 10     L-34-001-A.jpg   next band south
//   m-34-037-a.JPG, 18 15, 51 00, 15 x 10     m-34-037-b.JPG
//   /skany/L_35_001.tif, 24 30, 48 00, 30 x 20   /skany/L_35_002.tif
//
// No name (nullopt) when:
//   the current name is in no form the decoding reads (skan.jpg, L-35-1.3.jpg)
//   the size is not the form's (15 x 10 with L-35-001.jpg)
//   the corner is off the form's grid (18 07.5 with M-34-037-A.jpg)
//   the band is outside I to R (north edge at 32 degrees or less, or past 72)
//   the current quarter letter is not A to D (M-34-037-E.jpg)
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/corner.h"

namespace siatkomir {

class SheetFields;

// `imagePath` is the current scan's path; the result keeps its folder.
std::optional<std::string> EncodeSheetName(std::string_view imagePath, const MapCorner& topLeft, Real32 widthMinutes,
                                           Real32 heightMinutes);

// The same for what the fields describe: the top-left corner and the size as
// the save builds them, and the image path. No name when a field does not
// convert.
std::optional<std::string> SheetNameForFields(const SheetFields& fields, char decimalSeparator);

}  // namespace siatkomir
