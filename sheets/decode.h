// The top-left corner of a sheet read from its image's file name, in the
// international 1:1,000,000 nomenclature and its subdivisions. Only the base
// name counts (after the last '/'); positions in it count from 0:
//
//   0      band letter, either case (I..R give 36..72 degrees, anything else 0)
//   2, 3   zone, two digits (western edge 6 * zone - 186 degrees)
//   5..    sheet number; the '.' of the extension right after it picks the form:
//   A  '.' at 6:  one digit, 2 x 2 sheets of 3 deg x 2 deg        (N-33-4.jpg)
//   B  '.' at 7:  two digits, 6 x 6 sheets of 1 deg x 40'         (M-34-12.jpg)
//   C  '.' at 8:  three digits, 12 x 12 sheets of 30' x 20'       (L-35-144.jpg)
//      or at 10:  the same, plus a quarter letter at 9: A/B/C/D for NW/NE/SW/SE,
//                 any other letter adds nothing                   (L-35-001-D.jpg)
//
// Accepted (folder path shown only where it matters):
//   L-35-001.jpg     24  00.0000  48  00.0000
//   L-35-144.jpg     29  30.0000  44  20.0000
//   L-35-001-D.jpg   24  15.0000  47  50.0000   l-35-001-d.jpg likewise
//   L-35-001-B.jpg   24  15.0000  48  00.0000
//   L-35-001-C.jpg   24  00.0000  47  50.0000
//   M-34-037-A.jpg   18  00.0000  51  00.0000   M-34-037-E.jpg likewise
//   M-34-12.jpg      23  00.0000  51  20.0000
//   M-34-36.jpg      23  00.0000  48  40.0000
//   N-33-4.jpg       15  00.0000  54  00.0000
//   N-33-0.jpg        9  00.0000  56  00.0000   sheet 0 is column -1 (truncating div/mod)
//   L-35-000.jpg     23  30.0000  48  00.0000
//   L-35-145.jpg     24  00.0000  44  00.0000   past the last sheet rows go on counting
//   L_35_001.jpg     separators are not examined
//   /mapy/M-34.old/L-35-001.jpg                 dots in folders do not matter
//   A-35-001.jpg     24  00.0000   0  00.0000   band outside I..R starts at 0 degrees
//   A-35-013.jpg     24  00.0000  -1  40.0000
//   K-30-001.jpg     -6  00.0000  44  00.0000   zones below 31 lie west of Greenwich
//   K-30-000.jpg     -7  30.0000  44  00.0000
//   L-48-001.jpg    102  00.0000  48  00.0000   degrees that do not fit 2 characters
//   L-29-001.jpg    -12  00.0000  48  00.0000   are written in full
//
// Rejected, MaskEdit1..4 keep what they held:
//   L-35-001, L-35-001-D, N-33-4      the '.' would lie past the end of the name
//   skan.jpg, M-34-12-B.jpg, ""       no '.' where any form wants it
//   /mapy/L-35-001.jpg/               the base name is empty
//   x\L-35-001.jpg                    a backslash is part of the name on Linux
//   L-3x-001.jpg, L-35-0a1.jpg,       anything but the digits 0..9 where the form
//   L- 5-001.jpg, L-35-+01.jpg,       has its zone or sheet number, blanks and
//   readme.txt                        signs included
//   L-35-1.3.jpg                      form A fits, but form C (its '.' at 8) sees
//                                     "1.3" as its sheet number: a name that any
//                                     matching form cannot read is refused whole,
//                                     rather than guessing which form was meant
#pragma once

#include <optional>
#include <string_view>

#include "core/corner.h"

namespace siatkomir {

class SheetFields;

// Sets the corner's Pixel to (0, 0) and, when the base name is in one of the
// forms with digits where that form has its zone and sheet number, its four
// coordinates; then normalises the corner. A refused name leaves the coordinates
// as they were (normalised). Returns whether the name was decoded.
bool DecodeSheetName(MapCorner& corner, std::string_view imagePath);

// The decode step of opening an image: decodes the name and writes MaskEdit1 to
// MaskEdit4 in that order, degrees as two characters (more when they do not fit)
// and minutes as "07.5000" with DecimalSign as the mark ('.' when it is empty).
// A refused name writes nothing.
void DecodeStep(SheetFields& fields, std::string_view imagePath);

// The size of the sheet that a decodable name names, in minutes of longitude
// and latitude: form A 180 x 120, form B 60 x 40, form C 30 x 20 and its
// quarters A to D 15 x 10. None for a name the decoding refuses, and none for a
// quarter letter other than A to D, which names no quarter (the decoding reads
// it as the whole 30 x 20 sheet's corner, but the sheet is not that size).
struct SheetSize {
    int WidthMinutes = 0;
    int HeightMinutes = 0;
};
std::optional<SheetSize> SheetSizeOfName(std::string_view imagePath);

}  // namespace siatkomir
