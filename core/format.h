// Fixed-width texts of the calibration file and the decoded minutes, and the
// plain digit reader used on sheet names. Independent of the locale: the
// decimal character is '.' unless a caller passes another one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/real.h"

namespace siatkomir {

inline constexpr const char* kFormatWidthError = "MYFloatToStr za krotki string albo za duza dokladnosc";

// The value's six-significant-digit text ("%g" of the value widened to double),
// padded in front to width, filled with zeros to `precision` decimals. A value in
// the usual range gives exactly `width` characters (width - 1 when precision is 0).
// A value that does not fit gets its whole plain-notation text instead of losing
// its first character or carrying an exponent into the field: 105 at width 3
// gives "105", 0.00002 at width 8 / 4 decimals gives "  0.0000".
std::string MYFloatToStr(Real32 value, std::int32_t width, std::int32_t precision, std::string_view pad = " ",
                         std::string_view decimal = ".");

// Decimal text right-aligned in at least four characters.
std::string FormatPixelCoord(std::int32_t value);

// Reads a plain decimal number ('.' as mark, optional sign) from the start of the
// text, leading white space skipped; a text with no number there gives 0.
Real32 ParseFloatText(std::string_view text);

// The six-significant-digit text itself ("19.1235", "4.5e+06").
std::string SixDigitText(Real32 value);

}  // namespace siatkomir
