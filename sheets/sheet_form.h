// The forms a sheet's file name takes in the international 1:1,000,000
// nomenclature and its subdivisions, as one table that the decoding, the
// encoding and the sheet size of a name all read, and the rule that tells
// them apart: where the '.' of the extension stands. It reads no coordinates
// and writes no names; decode.h and encode.h do that from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace siatkomir {

struct SheetForm {
    std::size_t NumberLength;   // digits of the sheet number, from kNumberStart
    std::int32_t PerRow;        // numbered sheets across and down the 6 x 4 degree sheet
    std::int32_t WidthMinutes;  // of the numbered sheet; a quarter is half of it
    std::int32_t HeightMinutes;
    bool Quartered;  // a separator and a quarter letter follow the number
};

// Positions in the base name, counted from 0: band letter at 0, zone at 2 and 3.
inline constexpr std::size_t kZoneStart = 2;
inline constexpr std::size_t kNumberStart = 5;

// In the order the decoding tries them: every form whose '.' is in place is
// read and the last one wins, so a quartered name is read as its sheet first.
inline constexpr SheetForm kSheetForms[] = {
    {1, 2, 180, 120, false},  // A  N-33-4.jpg      3 deg x 2 deg
    {2, 6, 60, 40, false},    // B  M-34-12.jpg     1 deg x 40'
    {3, 12, 30, 20, false},   // C  L-35-144.jpg    30' x 20'
    {3, 12, 30, 20, true},    //    L-35-001-D.jpg  its quarter, 15' x 10'
};

// Where the extension's '.' stands in a name of the form; a quarter letter
// stands just before it.
constexpr std::size_t DotPosition(const SheetForm& form) {
    return kNumberStart + form.NumberLength + (form.Quartered ? 2 : 0);
}

bool DotInPlace(std::string_view baseName, const SheetForm& form);

// The last form whose '.' is in place, which is the one a decoded name was
// read in; nullptr when there is none.
const SheetForm* FormOfName(std::string_view baseName);

// The name after the last '/': folders, dots in them included, never count.
std::string_view BaseName(std::string_view path);

// 0 to 3 for the quarters A to D (NW, NE, SW, SE), in either case; none for
// any other letter, which names no quarter.
std::optional<int> QuarterIndex(char letter);

}  // namespace siatkomir
