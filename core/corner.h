// A sheet corner as whole degrees plus minutes, its normalisation, its decimal
// degrees, and the four corners of a sheet built from the top-left coordinates
// and the sheet size. Formatting the values is format.h's business.
#pragma once

#include <array>
#include <cstdint>

#include "core/real.h"

namespace siatkomir {

class SheetFields;

inline constexpr int kMinutesPerDegree = 60;

struct PixelPos {
    std::int32_t X = 0;
    std::int32_t Y = 0;
    PixelPos() = default;
    PixelPos(std::int32_t x, std::int32_t y) : X(x), Y(y) {}
    friend bool operator==(const PixelPos&, const PixelPos&) = default;
};

struct MapCorner {
    Real32 LonMinutes = 0;
    Real32 LatMinutes = 0;
    std::int32_t LonDegrees = 0;
    std::int32_t LatDegrees = 0;
    PixelPos Pixel;

    MapCorner() = default;
    // Longitude first, degrees before minutes. Does not normalise.
    MapCorner(std::int32_t lonDegrees, Real32 lonMinutes, std::int32_t latDegrees, Real32 latMinutes)
        : LonMinutes(lonMinutes), LatMinutes(latMinutes), LonDegrees(lonDegrees), LatDegrees(latDegrees) {}
};

// Minutes into [0, 60) one degree at a time with 32-bit rounding after each step
// (so -0.0000015 ends at exactly 60). Minutes of magnitude 2^30 or more, which
// 32-bit steps of 60 no longer change, are first carried in one step.
void NormalizeCorner(MapCorner& corner);

Extended LonDecimal(const MapCorner& corner);
Extended LatDecimal(const MapCorner& corner);

using SheetCorners = std::array<MapCorner, 4>;  // top-left, top-right, bottom-right, bottom-left

// Reads Edit5, Edit6, then MaskEdit4, MaskEdit3, MaskEdit2, MaskEdit1 once per
// corner; raises the error of the first text that does not convert.
SheetCorners BuildSheetCorners(const SheetFields& fields, char decimalSeparator);

}  // namespace siatkomir
