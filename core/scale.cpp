#include "core/scale.h"

#include <cmath>

#include "core/convert.h"
#include "core/error.h"
#include "core/real.h"

namespace siatkomir {

std::string MetresPerPixelText(PixelPos start, PixelPos end, std::int32_t distanceMetres, char decimalSeparator) {
    // A 32-bit sum would wrap for points 46341 pixels apart. Differences of
    // 32-bit positions square exactly within the 64-bit significand, so S is
    // exact for any points a picture can report.
    const Extended dx = static_cast<Extended>(start.X) - end.X;
    const Extended dy = static_cast<Extended>(start.Y) - end.Y;
    const Extended s = dx * dx + dy * dy;
    // The length is rounded to a 32-bit real before the division on purpose:
    // that rounding is part of the result's digits.
    const Real32 length = static_cast<Real32>(std::sqrt(static_cast<double>(s)));
    if (length == 0) throw AppError(messages::kFloatDivideByZero);
    const Extended metresPerPixel = static_cast<Extended>(distanceMetres) / static_cast<Extended>(length);
    return FloatToStr(metresPerPixel, decimalSeparator);
}

}  // namespace siatkomir
