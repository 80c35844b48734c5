// Text <-> number conversions used on every field. The regional decimal
// separator is a parameter: this unit never reads the locale. Failures raise
// AppError with the user's text; nothing is returned half-converted.
//
// StrToInt accepts: "12", "  12", "-7", "+7", "$1F", "0x1f", "-0X10".
//           rejects: "", " ", "12 ", "1.5", "$", "0x", "2147483648", "1e3".
// StrToFloat accepts (separator '.'): "7.5", " 7.5 ", "-1", "1.", ".5", "1e3",
//           "1E-8", "1.49011611938477E-8"; rejects "", " ", ".", "e5", "1e",
//           "7,5", "1..2", "1 2", "inf", "nan", and values beyond the extended range.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/real.h"

namespace siatkomir {

std::int32_t StrToInt(std::string_view text);
Extended StrToFloat(std::string_view text, char decimalSeparator);

// General format, 15 significant digits, no trailing zeros. Plain notation for
// decimal exponents -5 to 14, otherwise mantissa, 'E' and exponent ("1E20", "1.5E-8").
std::string FloatToStr(Extended value, char decimalSeparator);
std::string IntToStr(std::int64_t value);

}  // namespace siatkomir
