/*
 * Builds the four corners of a sheet from its typed top-left position and size, and carries
 * surplus or negative minutes into the degrees. BuildSheetCorners converts the fields, offsets the
 * minutes for each corner and normalises the corners once all four are filled. Minutes always add
 * to the degrees, even negative ones, so half a degree below zero is held as -1 degree and 30
 * minutes.
 */
#include "core/corner.h"

#include <cmath>

#include "core/convert.h"
#include "core/sheet_fields.h"

namespace siatkomir {

namespace {

constexpr Extended kOneSixtieth = 1.0L / 60.0L;  // the extended real nearest to 1/60
constexpr double kZeroBand = 0.000001;           // minutes closer to 0 than this are 0
constexpr Real32 kStepLimit = 1073741824.0f;     // 2^30: adding 60 no longer changes the value

// The remainder is taken first because a carry from very large minutes would not fit the 64-bit
// conversion. The sum is unsigned because signed overflow is undefined.
std::int32_t AddWrapped(std::int32_t degrees, Extended carry) {
    // Degrees are 32-bit whole numbers that wrap, as stepping one at a time would.
    const Extended wrapped = std::fmod(carry, 4294967296.0L);
    const auto sum =
        static_cast<std::uint32_t>(degrees) + static_cast<std::uint32_t>(static_cast<std::int64_t>(wrapped));
    return static_cast<std::int32_t>(sum);
}

void NormalizePair(Real32& minutes, std::int32_t& degrees) {
    if (minutes > -kZeroBand && minutes < kZeroBand) minutes = 0;
    // Infinite minutes would keep the loops below running for ever.
    if (!std::isfinite(minutes)) return;
    if (std::fabs(minutes) >= kStepLimit) {
        // fmod keeps the sign of its first operand, so a negative rest is lifted by 60 before the
        // carry is worked out. For 2^30 minutes the rest is 4 and the carry 17895697; for -2^30
        // they are 56 and -17895698.
        Extended rest = std::fmod(static_cast<Extended>(minutes), Extended{kMinutesPerDegree});
        if (rest < 0) rest += kMinutesPerDegree;
        const Extended carried = (static_cast<Extended>(minutes) - rest) / kMinutesPerDegree;
        degrees = AddWrapped(degrees, carried);
        minutes = static_cast<Real32>(rest);
    }
    while (minutes >= kMinutesPerDegree) {
        minutes = static_cast<Real32>(static_cast<Extended>(minutes) - kMinutesPerDegree);
        degrees = AddWrapped(degrees, 1);
    }
    while (minutes < 0) {
        minutes = static_cast<Real32>(static_cast<Extended>(minutes) + kMinutesPerDegree);
        degrees = AddWrapped(degrees, -1);
    }
}

}  // namespace

void NormalizeCorner(MapCorner& corner) {
    NormalizePair(corner.LonMinutes, corner.LonDegrees);
    NormalizePair(corner.LatMinutes, corner.LatDegrees);
}

// Multiplying by the rounded 1/60 can differ in the last bit from dividing by 60.
Extended LonDecimal(const MapCorner& corner) {
    return corner.LonDegrees + static_cast<Extended>(corner.LonMinutes) * kOneSixtieth;
}

Extended LatDecimal(const MapCorner& corner) {
    return corner.LatDegrees + static_cast<Extended>(corner.LatMinutes) * kOneSixtieth;
}

SheetCorners BuildSheetCorners(const SheetFields& fields, char decimalSeparator) {
    const Real32 width = ToReal32(StrToFloat(fields.Text(Field::Edit5), decimalSeparator));
    const Real32 height = ToReal32(StrToFloat(fields.Text(Field::Edit6), decimalSeparator));

    SheetCorners corners;
    for (int n = 0; n < 4; ++n) {
        // The order of these reads decides which field's error is raised when several are bad.
        const Extended m4 = StrToFloat(fields.Text(Field::MaskEdit4), decimalSeparator);
        const std::int32_t d3 = StrToInt(fields.Text(Field::MaskEdit3));
        const Extended m2 = StrToFloat(fields.Text(Field::MaskEdit2), decimalSeparator);
        const std::int32_t d1 = StrToInt(fields.Text(Field::MaskEdit1));
        // Longitude grows to the east and latitude falls to the south. From 21° 45' and 52° 10'
        // with a 30 by 20 minute sheet, corner 2 gets 75 and -10 minutes, normalised to 22° 15'
        // and 51° 50'.
        const bool east = n == 1 || n == 2;
        const bool south = n == 2 || n == 3;
        const Real32 lonMinutes = ToReal32(east ? m2 + width : m2);
        const Real32 latMinutes = ToReal32(south ? m4 - height : m4);
        corners[n] = MapCorner(d1, lonMinutes, d3, latMinutes);
    }
    for (MapCorner& corner : corners)
        NormalizeCorner(corner);
    return corners;
}

}  // namespace siatkomir
