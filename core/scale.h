// The scale of a sheet scan in metres per pixel: a known distance in metres
// divided by the length in pixels of the segment between two marked points,
// as the text the scale window shows. Knows nothing of windows or of which
// point was marked when; the caller keeps the measurement state.
#pragma once

#include <cstdint>
#include <string>

#include "core/corner.h"

namespace siatkomir {

// The segment's length is rounded to a 32-bit real before the division, so it
// shows in the digits: 4000 m over (0, 0)-(1000, 1) is "3.99999804687595"
// (not 3.9999980000015). Coinciding points raise "Floating point division by
// zero". The text is FloatToStr's, with the given decimal separator.
std::string MetresPerPixelText(PixelPos start, PixelPos end, std::int32_t distanceMetres, char decimalSeparator);

}  // namespace siatkomir
