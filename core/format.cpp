/*
 * Turns 32-bit reals into fixed-width field text and reads plain decimal text back. Formatting
 * runs from a six-digit text through exponent-free notation to a field lined up on its decimal
 * point; decimals beyond the requested precision are cut off, not rounded. Reading first copies
 * out the part that is a plain number and converts only that copy.
 */
#include "core/format.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace siatkomir {

std::string SixDigitText(Real32 value) {
    char buffer[32];
    // to_chars writes no terminating zero, so result.ptr marks the end of the text.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

namespace {

// "4.5e+06" -> "4500000", "5e-05" -> "0.00005"; plain texts are returned as they are.
std::string PlainNotation(const std::string& text) {
    // "inf" and "nan" hold no 'e' either and pass through unchanged.
    const std::size_t e = text.find('e');
    if (e == std::string::npos) return text;
    std::string mantissa = text.substr(0, e);
    int exponent = 0;
    // from_chars refuses a leading '+', so it is stepped over; a '-' is left for it to read.
    const char* first = text.data() + e + 1 + (text[e + 1] == '+');
    std::from_chars(first, text.data() + text.size(), exponent);

    std::string sign;
    if (mantissa.front() == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    // digits[0] stands for 10^exponent.
    std::string out;
    // For "5e-05" the exponent -5 puts four zeros between "0." and the digit 5.
    if (exponent < 0) {
        out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        // For "4.5e+06" seven integer digits are needed, so "45" gets five zeros.
        const std::size_t intDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= intDigits) {
            out = digits + std::string(intDigits - digits.size(), '0');
        } else {
            out = digits.substr(0, intDigits) + "." + digits.substr(intDigits);
        }
    }
    return sign + out;
}

}  // namespace

std::string MYFloatToStr(Real32 value, std::int32_t width, std::int32_t precision, std::string_view pad,
                         std::string_view decimal) {
    // The message is returned as the text, not thrown, so a caller has to compare for it. Width 5
    // with 4 decimals is refused, width 6 is accepted.
    if (static_cast<std::int64_t>(width) - 1 <= precision) return kFormatWidthError;

    std::string s = PlainNotation(SixDigitText(value));
    if (s.find('.') == std::string::npos) s += '.';

    // At least one pad goes in front, and the first character is cut off below:
    // that character is always padding, never a digit or the sign.
    const std::int64_t dotTarget = static_cast<std::int64_t>(width) - precision;
    bool padded = false;
    // 19.1235 at width 8 with 4 decimals has target 4: two blanks move the point from index 2 to
    // 4, and cutting one leaves " 19.1235", eight characters.
    while (!padded || static_cast<std::int64_t>(s.find('.')) < dotTarget) {
        s.insert(0, pad);
        padded = true;
        // An empty pad never moves the point, so the loop would not end without this.
        if (pad.empty()) break;
    }
    // The field: `width` characters, or more for a value whose integer part does not fit.
    const std::int64_t dot = static_cast<std::int64_t>(s.find('.'));
    const std::size_t length = static_cast<std::size_t>(std::max<std::int64_t>(width, dot + precision));
    while (s.size() < length + 1)
        s += '0';
    if (precision == 0) s.pop_back();
    s = s.substr(1, length);
    if (precision != 0) {
        // Swapped last, because the steps above find the point by searching for '.'.
        const std::size_t at = s.find('.');
        if (at != std::string::npos) s.replace(at, 1, decimal);
    }
    return s;
}

std::string FormatPixelCoord(std::int32_t value) {
    std::string text = std::to_string(value);
    // The size test also keeps the unsigned subtraction from wrapping.
    if (text.size() < 4) text.insert(0, 4 - text.size(), ' ');
    return text;
}

Real32 ParseFloatText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    // Copying only sign, digits and the first point keeps exponents from the conversion: "1e5"
    // reads as 1, "12.5.3" as 12.5.
    std::string number;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) number += text[i++];
    bool dot = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            number += c;
        } else if (c == '.' && !dot) {
            number += c;
            dot = true;
        } else {
            break;
        }
    }
    if (!number.empty() && number.front() == '+') number.erase(0, 1);
    double value = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    // Reached with an error for an empty text, a lone sign or point, and a number outside double's
    // range.
    if (result.ec != std::errc()) return 0;
    return static_cast<Real32>(value);
}

}  // namespace siatkomir
