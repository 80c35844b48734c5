// The two real types of the calibration arithmetic, and the one place where an
// extended value becomes a 32-bit real. Geographic values are stored as Real32;
// sums and products are formed in Extended and rounded once when stored.
#pragma once

#include <limits>

namespace siatkomir {

using Real32 = float;
using Extended = long double;

// Every rounding edge in the sheet arithmetic assumes x87 extended precision.
static_assert(std::numeric_limits<Extended>::digits == 64, "long double must have a 64-bit significand");
static_assert(std::numeric_limits<Real32>::digits == 24, "float must be IEEE single");

// Rounds to the nearest 32-bit real; a finite value too large for it raises
// "Floating point overflow". NaN and infinities pass through.
Real32 ToReal32(Extended value);

}  // namespace siatkomir
