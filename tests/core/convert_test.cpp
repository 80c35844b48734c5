/*
 * Pins down how number texts are read and written: the accepted forms, the exact digits produced
 * and the error messages. Most tests loop over a table of rows and compare exactly, and a failed
 * row does not stop the rows after it. Reading and writing are also chained, since a text written
 * by one step is read again by the next. The separator is an argument of each call, so dot and
 * comma rows can share a table.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/convert.h"
#include "expect_error.h"

namespace siatkomir {
namespace {

struct IntCase {
    const char* name;
    const char* text;
    std::int32_t value;
};

TEST(StrToInt, AcceptsDecimalAndHexadecimal) {
    const IntCase cases[] = {
        {"plain", "12", 12},
        {"leading blanks", "  12", 12},
        {"minus", "-7", -7},
        {"plus", "+7", 7},
        {"dollar hex", "$1F", 31},
        {"0x hex lower case", "0x1f", 31},
        {"signed 0X hex", "-0X10", -16},
        {"largest", "2147483647", 2147483647},
        {"smallest", "-2147483648", INT32_MIN},
        {"leading zeros", "007", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToInt(c.text), c.value) << c.name;
}

// The message must quote the text untrimmed. Blanks are accepted only in front, and a tab is not a
// blank. "$80000000" is 2147483648, one above the largest value, so it is refused rather than
// wrapped to a negative number.
TEST(StrToInt, RejectsEverythingElseWithTheText) {
    const char* rejected[] = {"",          " ",   "12 ", "1.5",  "$",   "0x",   "2147483648", "-2147483649",
                              "$80000000", "1e3", "- 1", "0x-1", "12a", "\t12", "١٢"};
    for (const char* text : rejected)
        EXPECT_APP_ERROR(StrToInt(text), std::string("'") + text + "' is not a valid integer value");
}

struct FloatCase {
    const char* name;
    const char* text;
    char separator;
    Extended value;
};

// Unlike StrToInt, blanks may follow the number as well as precede it. The 0.1L row fails wherever
// Extended is wider than double and the parse goes through double.
TEST(StrToFloat, ReadsExtendedPrecisionWithTheRegionalSeparator) {
    const FloatCase cases[] = {
        {"dot", "7.5", '.', 7.5L},
        {"blanks around", "  7.5  ", '.', 7.5L},
        {"negative whole", "-1", '.', -1.0L},
        {"trailing separator", "1.", '.', 1.0L},
        {"leading separator", ".5", '.', 0.5L},
        {"exponent", "1e3", '.', 1000.0L},
        {"capital exponent with sign", "1.5E-2", '.', 0.015L},
        {"comma", "7,5", ',', 7.5L},
        {"question mark separator", "7?5", '?', 7.5L},
        {"extended, not double", "0.1", '.', 0.1L},
        {"fifteen digits back", "45.1000003814697", '.', 45.1000003814697L},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToFloat(c.text, c.separator), c.value) << c.name;
}

// The separator must match exactly: "7.5" is refused under a comma and "7,5" under a dot.
TEST(StrToFloat, RejectsOtherTexts) {
    const struct {
        const char* text;
        char separator;
    } rejected[] = {{"", '.'},     {" ", '.'},   {".", '.'},       {"e5", '.'},  {"1e", '.'},
                    {"1..2", '.'}, {"1 2", '.'}, {"inf", '.'},     {"nan", '.'}, {"0x10", '.'},
                    {"7.5", ','},  {"7,5", '.'}, {"1e99999", '.'}, {"--1", '.'}, {"1e+", '.'}};
    for (const auto& r : rejected)
        EXPECT_APP_ERROR(StrToFloat(r.text, r.separator),
                         std::string("'") + r.text + "' is not a valid floating point value");
}

struct ToTextCase {
    const char* name;
    Extended value;
    char separator;
    const char* text;
};

// Exponents from -5 to 14 are written plainly, others with E. The exponent is that of the rounded
// digits: 9.9999999999999999 becomes "10".
TEST(FloatToStr, WritesFifteenSignificantDigits) {
    const ToTextCase cases[] = {
        {"fraction", 22.5L, '.', "22.5"},
        {"whole", 45.0L, '.', "45"},
        {"single-precision tenth", static_cast<Extended>(0.1f), '.', "0.100000001490116"},
        {"comma", 52.5L, ',', "52,5"},
        {"zero", 0.0L, '.', "0"},
        {"negative zero", -0.0L, '.', "0"},
        {"negative", -0.5L, '.', "-0.5"},
        {"two thirds of four", 8.0L / 3.0L, '.', "2.66666666666667"},
        {"rounded scale", 4000.0L / 1000.00048828125L, '.', "3.99999804687595"},
        {"step sum", static_cast<Extended>(30.1f) + 15.0L, '.', "45.1000003814697"},
        {"largest plain exponent", 123456789012345.0L, '.', "123456789012345"},
        {"exponent 15", 1e15L, '.', "1E15"},
        {"big", 1e20L, '.', "1E20"},
        {"smallest plain exponent", 0.00001L, '.', "0.00001"},
        {"exponent -6", 0.000001L, '.', "1E-6"},
        {"tiny with digits", 0x1p-26L, '.', "1.49011611938477E-8"},
        {"tiny with comma", 0x1p-26L, ',', "1,49011611938477E-8"},
        {"rounds up to a power of ten", 9.9999999999999999L, '.', "10"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToStr(c.value, c.separator), c.text) << c.name;
}

TEST(FloatToStr, EveryTextReadsBack) {
    // Stepping west by 0.1 from 0.3 reaches a text in exponent form; it must read back.
    for (char separator : {'.', ','}) {
        Extended minutes = StrToFloat(separator == '.' ? "0.3" : "0,3", separator);
        for (int step = 0; step < 3; ++step) {
            // Repeats StepSheet's arithmetic: operands narrowed to 32 bits, difference kept wide.
            // The third step leaves 2^-26, written "1.49011611938477E-8".
            const Extended next = static_cast<Extended>(static_cast<Real32>(minutes)) - static_cast<Extended>(0.1f);
            const std::string text = FloatToStr(next, separator);
            minutes = StrToFloat(text, separator);
            // Fifteen digits do not hold the whole difference, so the value read back is compared
            // within a tolerance.
            EXPECT_NEAR(static_cast<double>(minutes), static_cast<double>(next), 1e-14) << text;
        }
    }
    // Only acceptance is checked here, for large and small exponents and a negative value.
    for (Extended value : {1e-300L, -3.25e100L, 6.02214076e23L, 1e-5L})
        EXPECT_NO_THROW(StrToFloat(FloatToStr(value, '.'), '.')) << FloatToStr(value, '.');
}

// Losing digits is fine, leaving the range is not: 3.4e38 still fits below the 32-bit maximum of
// about 3.403e38.
TEST(ToReal32, OverflowIsAnError) {
    EXPECT_EQ(ToReal32(0.1L), 0.1f);
    EXPECT_EQ(ToReal32(3.4e38L), 3.4e38f);
    EXPECT_APP_ERROR(ToReal32(1e40L), "Floating point overflow");
    EXPECT_APP_ERROR(ToReal32(-1e40L), "Floating point overflow");
}

TEST(IntToStr, WritesSignOnlyWhenNegative) {
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(-12), "-12");
    // 2147483648 has no positive int32_t counterpart, so negating the value in that type before
    // writing its digits would overflow.
    EXPECT_EQ(IntToStr(INT32_MIN), "-2147483648");
}

}  // namespace
}  // namespace siatkomir
