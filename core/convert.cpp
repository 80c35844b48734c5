/*
 * Converts typed text to numbers and back, and words the error messages. StrToInt walks the
 * characters itself, while StrToFloat checks the grammar, rewrites the number with a '.' and
 * leaves the value to the C library in a fixed locale. FloatToStr works the other way, from one
 * rounded scientific form that it lays out again. Failures are thrown as AppError quoting the
 * input.
 */
#include "core/convert.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "core/error.h"

namespace siatkomir {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// strtold in the "C" locale, whatever locale the program runs in.
locale_t CLocale() {
    // Made on the first call and kept for the life of the program, so callers must not free it.
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

}  // namespace

Real32 ToReal32(Extended value) {
    const Real32 rounded = static_cast<Real32>(value);
    // Only a finite value that became infinite by rounding is an overflow; an infinity or NaN
    // passed in comes back as it is.
    if (std::isinf(rounded) && std::isfinite(value)) throw AppError(messages::kFloatOverflow);
    return rounded;
}

std::int32_t StrToInt(std::string_view text) {
    // Quotes the text with its spaces, since FieldReadTrace::WithFieldNamed compares the quoted
    // part with the text as it was read.
    const auto fail = [&] { return AppError(messages::InvalidInteger(std::string(text))); };
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Catches a text that ends before its first digit: "", "-", "$" or "0x".
    if (i == text.size()) throw fail();
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = base == 16 ? HexValue(text[i]) : (IsDigit(text[i]) ? text[i] - '0' : -1);
        if (digit < 0) throw fail();
        magnitude = magnitude * base + digit;
        // Checked after each digit, so the 64-bit magnitude cannot overflow however long the text
        // is. 2^31 itself must pass here because "-2147483648" is valid; without the minus sign
        // the INT32_MAX test below refuses it.
        if (magnitude > std::int64_t{1} << 31) throw fail();
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX) throw fail();
    return static_cast<std::int32_t>(value);
}

Extended StrToFloat(std::string_view text, char decimalSeparator) {
    const auto fail = [&] { return AppError(messages::InvalidFloat(std::string(text))); };
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    std::size_t end = text.size();
    while (end > i && text[end - 1] == ' ')
        --end;

    // Rebuild the number in C syntax, checking the grammar on the way.
    std::string c;
    c.reserve(end - i + 1);
    if (i < end && (text[i] == '+' || text[i] == '-')) c += text[i++];
    int digits = 0;
    bool separatorSeen = false;
    // Stops at the first character that cannot continue the mantissa. A second separator stops it
    // too, so "1..2" ends at the check that the whole text was used.
    for (; i < end; ++i) {
        const char ch = text[i];
        if (IsDigit(ch)) {
            c += ch;
            ++digits;
        } else if (ch == decimalSeparator && !separatorSeen) {
            c += '.';
            separatorSeen = true;
        } else {
            break;
        }
    }
    // Digits on both sides of the separator are counted together, which lets "1." and ".5" through
    // but not "." or "e5".
    if (digits == 0) throw fail();
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        c += 'e';
        ++i;
        if (i < end && (text[i] == '+' || text[i] == '-')) c += text[i++];
        int exponentDigits = 0;
        for (; i < end && IsDigit(text[i]); ++i, ++exponentDigits)
            c += text[i];
        if (exponentDigits == 0) throw fail();
    }
    if (i != end) throw fail();

    errno = 0;
    char* parsedEnd = nullptr;
    const Extended value = strtold_l(c.c_str(), &parsedEnd, CLocale());
    if (parsedEnd != c.c_str() + c.size()) throw fail();
    // ERANGE is also reported for numbers too small to represent; those are accepted as the zero
    // or tiny value returned, and only overflow to infinity fails.
    if (errno == ERANGE && std::isinf(value)) throw fail();
    return value;
}

std::string FloatToStr(Extended value, char decimalSeparator) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    // Negative zero compares equal to 0 as well, so no "-0" comes out.
    if (value == 0) return "0";

    // 15 significant digits, rounded once: d.dddddddddddddde±x
    char buffer[64];
    // One digit before the point and 14 after it make the 15 significant digits. Everything below
    // only moves these digits about, so the value is not rounded a second time.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    std::string_view sci(buffer, result.ptr - buffer);
    const bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    const std::size_t ePos = sci.find('e');
    std::string digits;
    for (char ch : sci.substr(0, ePos))
        if (ch != '.') digits += ch;
    int exponent = 0;
    // from_chars accepts a minus sign but not a plus, so the plus is stepped over.
    std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+'), sci.data() + sci.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out = negative ? "-" : "";
    // The exponent is the one after rounding: 999999999999999.9 rounds up to exponent 15 and
    // prints as "1E15". In plain notation, digits "125" give "0.00125" for exponent -3, "12.5" for
    // exponent 1 and "1250" for exponent 3.
    if (exponent >= -5 && exponent <= 14) {
        if (exponent < 0) {
            out += '0';
            out += decimalSeparator;
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const std::size_t intDigits = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= intDigits) {
                out += digits;
                out.append(intDigits - digits.size(), '0');
            } else {
                out += digits.substr(0, intDigits);
                out += decimalSeparator;
                out += digits.substr(intDigits);
            }
        }
    } else {
        out += digits[0];
        if (digits.size() > 1) {
            out += decimalSeparator;
            out += digits.substr(1);
        }
        out += 'E';
        out += std::to_string(exponent);
    }
    return out;
}

std::string IntToStr(std::int64_t value) {
    return std::to_string(value);
}

namespace messages {
// The wording after the quoted text, here and in InvalidFloat, is repeated in
// FieldReadTrace::WithFieldNamed; change both together or the failing field is no longer named.
std::string InvalidInteger(const std::string& text) {
    return "'" + text + "' is not a valid integer value";
}
std::string InvalidFloat(const std::string& text) {
    return "'" + text + "' is not a valid floating point value";
}
std::string CannotOpenFile(const std::string& path) {
    return "Cannot open file " + path;
}
std::string CannotCreateFile(const std::string& path) {
    return "Cannot create file " + path;
}
std::string OutOfMemory(const std::string& doing) {
    return "Out of memory while " + doing;
}
}  // namespace messages

}  // namespace siatkomir
