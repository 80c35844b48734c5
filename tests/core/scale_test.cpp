/*
 * Checks the text for metres per pixel, which is a known distance divided by the straight length
 * between two points. The length is rounded to 32 bits before the division, and the quotient is
 * written with up to 15 significant digits and the given separator.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "core/scale.h"
#include "expect_error.h"

namespace siatkomir {
namespace {

TEST(MetresPerPixelText, DistanceOverTheSegmentsLengthRoundedTo32Bits) {
    // 1200 across and 900 down give a length of 1500, and 4000 / 1500 gives the first text. For
    // (1000, 1) the length 1000.0005 is stored as about 1000.000488, which shows in the later
    // digits. 50000 squared is 2.5e9, past a signed 32-bit integer, so squares and differences
    // need a wider type.
    const struct {
        const char* name;
        PixelPos start, end;
        std::int32_t metres;
        char separator;
        const char* text;
    } cases[] = {
        {"4 km over 1500 pixels", {250, 80}, {1450, 980}, 4000, '.', "2.66666666666667"},
        {"end before start", {1450, 980}, {250, 80}, 4000, '.', "2.66666666666667"},
        {"length rounded to 32 bits", {0, 0}, {1000, 1}, 4000, '.', "3.99999804687595"},
        {"whole result", {100, 100}, {400, 500}, 500, '.', "1"},
        {"vertical, 50 km", {10, 20}, {10, 520}, 50000, '.', "100"},
        {"one pixel apart", {7, 7}, {8, 7}, 50000, '.', "50000"},
        {"S beyond 32 bits on one axis", {0, 0}, {50000, 0}, 50000, '.', "1"},
        {"S beyond 32 bits from a negative start", {-20000, 0}, {20000, 30000}, 50000, '.', "1"},
        {"negative points only", {-300, -400}, {0, 0}, 1000, '.', "2"},
        {"32-bit extremes, result with an exponent",
         {INT32_MIN, INT32_MIN},
         {INT32_MAX, INT32_MAX},
         50000,
         '.',
         "8.23180649066536E-6"},
        {"small result in plain notation", {0, 0}, {40000, 30000}, 500, '.', "0.01"},
        {"regional comma", {250, 80}, {1450, 980}, 4000, ',', "2,66666666666667"},
        {"separator neither point nor comma", {0, 0}, {1000, 1}, 4000, '?', "3?99999804687595"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MetresPerPixelText(c.start, c.end, c.metres, c.separator), c.text) << c.name;
    }
}

// A zero length must raise the error for every distance, wherever the shared point lies.
TEST(MetresPerPixelText, CoincidingPointsAreADivisionByZero) {
    const struct {
        const char* name;
        PixelPos point;
    } cases[] = {
        {"both at the origin, as before any click", {0, 0}},
        {"same point twice", {1450, 980}},
        {"same negative point twice", {-12, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_APP_ERROR(MetresPerPixelText(c.point, c.point, 4000, '.'), "Floating point division by zero");
    }
}

}  // namespace
}  // namespace siatkomir
