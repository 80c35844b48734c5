/*
 * Checks how numbers become text of fixed width and how digits are read back. Sheet values are
 * first reduced to six significant digits and only then cut or filled to the wanted decimals, so
 * the order of these steps decides the last digits. Text that does not fit its field is kept whole
 * and makes the field longer.
 */
#include <gtest/gtest.h>

#include "core/corner.h"
#include "core/format.h"

namespace siatkomir {
namespace {

TEST(SixDigitText, GeneralNotationWithSixDigits) {
    // Trailing zeros are dropped, and an exponent appears below 0.0001 or once rounding reaches a
    // million: 999999.5 becomes 1e+06. 21.03125 is an exact tie and goes to the even digit,
    // 21.0312.
    const struct {
        Real32 value;
        const char* text;
    } cases[] = {
        {19.123456f, "19.1235"},
        {50.0f, "50"},
        {45000.0f, "45000"},
        {305000.0f, "305000"},
        {59.928f, "59.928"},
        {0.5f, "0.5"},
        {0.0001f, "0.0001"},
        {0.00005f, "5e-05"},
        {999999.5f, "1e+06"},
        {4500000.0f, "4.5e+06"},
        {-3.5f, "-3.5"},
        {21.03125f, "21.0312"},
        {0.0f, "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SixDigitText(c.value), c.text) << c.text;
}

struct FieldCase {
    const char* name;
    Real32 value;
    std::int32_t width;
    std::int32_t precision;
    const char* pad;
    const char* decimal;
    const char* text;
};

TEST(MYFloatToStr, FixedWidthFields) {
    const Real32 latitude5020 = static_cast<Real32>(LatDecimal(MapCorner(0, 0, 50, 20)));
    // 1.234567 first becomes 1.23457 and is then cut to 1.2345; rounding a second time would give
    // 1.2346. 50.333332 becomes 50.3333 and is filled to 50.333300. The width counts a place for
    // the decimal mark even when there are no decimals, so width 3 with precision 0 yields two
    // characters, as in " 5".
    const FieldCase cases[] = {
        {"decimal degrees", 19.9988f, 11, 6, " ", ".", "  19.998800"},
        {"20 minutes as degrees", latitude5020, 11, 6, " ", ".", "  50.333300"},
        {"negative decimal degrees", -3.5f, 11, 6, " ", ".", "  -3.500000"},
        {"three-digit degrees", 180.0f, 11, 6, " ", ".", " 180.000000"},
        {"widest negative", -180.0f, 11, 6, " ", ".", "-180.000000"},
        {"degrees two characters", 50.0f, 3, 0, " ", ".", "50"},
        {"one-digit degrees", 5.0f, 3, 0, " ", ".", " 5"},
        {"zero degrees", 0.0f, 3, 0, " ", ".", " 0"},
        {"negative one-digit degrees", -5.0f, 3, 0, " ", ".", "-5"},
        {"minutes", 59.928f, 8, 4, " ", ".", " 59.9280"},
        {"minutes filled", 7.5f, 8, 4, " ", ".", "  7.5000"},
        {"zero minutes", 0.0f, 8, 4, " ", ".", "  0.0000"},
        {"minutes round to 60 in six digits", 59.99999f, 8, 4, " ", ".", " 60.0000"},
        {"central meridian", 21.0f, 16, 9, " ", ".", "    21.000000000"},
        {"central meridian one digit", 3.0f, 16, 9, " ", ".", "     3.000000000"},
        {"false easting", 45000.0f, 12, 0, " ", ".", "      45000"},
        {"decoded minutes", 7.5f, 7, 4, "0", ".", "07.5000"},
        {"decoded minutes comma", 7.5f, 7, 4, "0", ",", "07,5000"},
        {"decoded half degree", 30.0f, 7, 4, "0", ".", "30.0000"},
        {"decoded zero", 0.0f, 7, 4, "0", ".", "00.0000"},
        {"smallest width", 7.5f, 6, 4, " ", ".", "7.5000"},
        {"exact tie goes even", 19.125f, 11, 6, " ", ".", "  19.125000"},
        {"tie in the sixth digit", 21.03125f, 11, 6, " ", ".", "  21.031200"},
        {"cut, not rounded again", 1.234567f, 8, 4, " ", ".", "  1.2345"},
        {"rounded once to six digits", 12.3456789f, 8, 4, " ", ".", " 12.3457"},
        {"six digits then filled", 19.123456f, 11, 6, " ", ".", "  19.123500"},
        // Values that do not fit keep every character of their plain text.
        {"three-digit longitude degrees", 105.0f, 3, 0, " ", ".", "105"},
        {"two-digit western degrees", -12.0f, 3, 0, " ", ".", "-12"},
        {"three-digit western degrees", -100.0f, 3, 0, " ", ".", "-100"},
        {"tiny minutes, no exponent", 0.00002f, 8, 4, " ", ".", "  0.0000"},
        {"tiny decimal degrees", 1e-7f, 11, 6, " ", ".", "   0.000000"},
        {"million grows the field", 4500000.0f, 11, 6, " ", ".", "4500000.000000"},
        {"decoded three-digit degrees", 105.0f, 3, 0, " ", ".", "105"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MYFloatToStr(c.value, c.width, c.precision, c.pad, c.decimal), c.text) << c.name;
}

// Four decimals need a width of at least 6, for one digit and the mark; 5 is refused. The refusal
// is returned as the text itself, so a caller gets no error. INT32_MIN shows that the check must
// not overflow by subtracting from the width.
TEST(MYFloatToStr, WidthMustExceedDecimalsByTwo) {
    EXPECT_EQ(MYFloatToStr(7.5f, 5, 4), "MYFloatToStr za krotki string albo za duza dokladnosc");
    EXPECT_EQ(MYFloatToStr(7.5f, 0, 0), "MYFloatToStr za krotki string albo za duza dokladnosc");
    EXPECT_EQ(MYFloatToStr(7.5f, INT32_MIN, 0), "MYFloatToStr za krotki string albo za duza dokladnosc");
}

// Padding goes up to four characters and nothing is cut: 12345 and -1234 keep all five.
TEST(FormatPixelCoord, RightAlignedInFour) {
    const struct {
        std::int32_t value;
        const char* text;
    } cases[] = {{367, " 367"}, {5, "   5"}, {1056, "1056"},  {12345, "12345"},
                 {-5, "  -5"},  {0, "   0"}, {-1234, "-1234"}};
    for (const auto& c : cases)
        EXPECT_EQ(FormatPixelCoord(c.value), c.text);
}

// Reading stops at the first character that cannot continue the number, so "3a" gives 3. With no
// leading number the result is 0, without an error.
TEST(ParseFloatText, ReadsPlainDigits) {
    const struct {
        const char* text;
        Real32 value;
    } cases[] = {{"35", 35}, {"001", 1}, {"4", 4}, {"12", 12},    {" 7", 7},
                 {"3a", 3},  {"ab", 0},  {"", 0},  {"1.5", 1.5f}, {"-2", -2}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseFloatText(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace siatkomir
