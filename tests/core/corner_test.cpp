/*
 * Checks the arithmetic behind a sheet's corners: minutes folded into whole degrees, degrees and
 * minutes turned into decimal degrees, and four corners built from six field texts. The last step
 * leans on the first, since adding the width or taking off the height can push minutes out of
 * range. Floating values are compared exactly wherever a definite result is expected, so a change
 * in rounding or in the order of operations shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/corner.h"
#include "core/sheet_fields.h"
#include "expect_error.h"

namespace siatkomir {
namespace {

struct NormalizeCase {
    const char* name;
    std::int32_t degrees;
    Real32 minutes;
    std::int32_t expectedDegrees;
    Real32 expectedMinutes;
};

TEST(NormalizeCorner, CarriesOneDegreeAtATimeIn32Bits) {
    const Real32 below60 = std::nextafter(60.0f, 0.0f);
    // Each whole 60 minutes moves one degree: -220 borrows four, so 48 becomes 44 and -220 + 240
    // leaves 20. Minutes within about 0.000001 of zero become exactly 0 and borrow nothing. Next
    // to 60 a Real32 moves in steps of about 0.0000038, so -0.0000015 + 60 rounds to 60 itself and
    // stays there, while -0.000003 lands one step below.
    const NormalizeCase cases[] = {
        {"carry 75.5", 10, 75.5f, 11, 15.5f},
        {"borrow four times", 48, -220.0f, 44, 20.0f},
        {"borrow to exactly 0", 48, -120.0f, 46, 0.0f},
        {"negative degrees keep positive minutes", -5, -30.0f, -6, 30.0f},
        {"600 minutes are ten degrees", 7, 600.0f, 17, 0.0f},
        {"exactly 60", 5, 60.0f, 6, 0.0f},
        {"exactly -60", 5, -60.0f, 4, 0.0f},
        {"exactly 120", 5, 120.0f, 7, 0.0f},
        {"tiny negative rounds to 60", 5, -0.0000015f, 4, 60.0f},
        {"inside the zero band below", 5, -0.0000005f, 5, 0.0f},
        {"inside the zero band above", 5, 0.0000005f, 5, 0.0f},
        {"typed 0.000001 is just inside", 5, 0.000001f, 5, 0.0f},
        {"0.0000011 stays", 5, 0.0000011f, 5, 0.0000011f},
        {"-0.000003 stops below 60", 5, -0.000003f, 4, below60},
        {"in range untouched", 19, 45.0f, 19, 45.0f},
        {"huge carried at once", 0, 2e9f, 33333333, 20.0f},
        {"huge negative carried at once", 0, -2e9f, -33333334, 40.0f},
    };
    for (const auto& c : cases) {
        // The same pair goes in as longitude and as latitude, so both axes must follow one rule.
        MapCorner corner(c.degrees, c.minutes, c.degrees, c.minutes);
        NormalizeCorner(corner);
        EXPECT_EQ(corner.LonDegrees, c.expectedDegrees) << c.name;
        EXPECT_EQ(corner.LonMinutes, c.expectedMinutes) << c.name;
        EXPECT_EQ(corner.LatDegrees, c.expectedDegrees) << c.name << " (latitude)";
        EXPECT_EQ(corner.LatMinutes, c.expectedMinutes) << c.name << " (latitude)";
    }
}

// At this size neighbouring floats lie far more than 60 apart, so only the range is checked.
// Exactly 60 is allowed, as it is for a tiny negative value.
TEST(NormalizeCorner, LargestMinutesEndInRange) {
    MapCorner corner(0, 3.4e38f, 0, -3.4e38f);
    NormalizeCorner(corner);
    EXPECT_GE(corner.LonMinutes, 0.0f);
    EXPECT_LE(corner.LonMinutes, 60.0f);
    EXPECT_GE(corner.LatMinutes, 0.0f);
    EXPECT_LE(corner.LatMinutes, 60.0f);
}

// Minutes are always added, even to negative degrees: -6 degrees and 30 minutes is -5.5, not -6.5.
// The last check multiplies by a long double sixtieth; dividing by 60 instead may differ in the
// last bit.
TEST(DecimalDegrees, UseExtendedSixtieth) {
    MapCorner west(-6, 30.0f, 50, 20.0f);
    EXPECT_EQ(LonDecimal(west), -5.5L);
    EXPECT_EQ(static_cast<Real32>(LatDecimal(west)), 50.333332061767578125f);
    EXPECT_EQ(LatDecimal(west), 50.0L + 20.0L * (1.0L / 60.0L));
}

// Arguments run longitude degrees and minutes, latitude degrees and minutes, then width and height
// in minutes.
MemorySheetFields SheetOf(const char* d1, const char* m2, const char* d3, const char* m4, const char* width,
                          const char* height) {
    MemorySheetFields fields;
    fields.SetText(Field::MaskEdit1, d1);
    fields.SetText(Field::MaskEdit2, m2);
    fields.SetText(Field::MaskEdit3, d3);
    fields.SetText(Field::MaskEdit4, m4);
    fields.SetText(Field::Edit5, width);
    fields.SetText(Field::Edit6, height);
    return fields;
}

void ExpectCorner(const MapCorner& corner, int lonDeg, Real32 lonMin, int latDeg, Real32 latMin, const char* name) {
    EXPECT_EQ(corner.LonDegrees, lonDeg) << name;
    EXPECT_EQ(corner.LonMinutes, lonMin) << name;
    EXPECT_EQ(corner.LatDegrees, latDeg) << name;
    EXPECT_EQ(corner.LatMinutes, latMin) << name;
    // Building the corners from text must leave the pixel position at its default.
    EXPECT_EQ(corner.Pixel, PixelPos()) << name;
}

// Corners go clockwise from the top-left. Width is added to the longitude and height taken from
// the latitude: 45 + 15 = 60 gives 20 degrees 0, and 0 - 10 borrows to 49 degrees 50.
TEST(BuildSheetCorners, CarriesAndBorrowsAcrossTheSheet) {
    const SheetCorners corners = BuildSheetCorners(SheetOf("19", "45", "50", "0", "15", "10"), '.');
    ExpectCorner(corners[0], 19, 45, 50, 0, "top-left");
    ExpectCorner(corners[1], 20, 0, 50, 0, "top-right carries 75 minutes");
    ExpectCorner(corners[2], 20, 0, 49, 50, "bottom-right borrows");
    ExpectCorner(corners[3], 19, 45, 49, 50, "bottom-left");

    const SheetCorners half = BuildSheetCorners(SheetOf("19", "52,5", "50", "5", "7,5", "10"), ',');
    ExpectCorner(half[1], 20, 0, 50, 5, "7.5 wide from 52.5 reaches the next degree");
    ExpectCorner(half[2], 20, 0, 49, 55, "and borrows below");
}

TEST(BuildSheetCorners, ReportsTheFirstBadTextInReadingOrder) {
    // Each row fixes one more field, in the order the texts are read.
    const struct {
        const char* name;
        MemorySheetFields fields;
        // The overflow rows differ in where the limit of about 3.4e38 is passed: 1e40 is too large
        // by itself, while 3e38 and 1e38 each fit and only their sum does not.
        const char* message;
    } cases[] = {
        {"width first", SheetOf("x1", "x2", "x3", "x4", "", "x6"), "'' is not a valid floating point value"},
        {"then height", SheetOf("x1", "x2", "x3", "x4", "15", "x6"), "'x6' is not a valid floating point value"},
        {"then latitude minutes", SheetOf("x1", "x2", "x3", "x4", "15", "10"),
         "'x4' is not a valid floating point value"},
        {"then latitude degrees", SheetOf("x1", "x2", "x3", "0", "15", "10"), "'x3' is not a valid integer value"},
        {"then longitude minutes", SheetOf("x1", "x2", "50", "0", "15", "10"),
         "'x2' is not a valid floating point value"},
        {"then longitude degrees", SheetOf("x1", "45", "50", "0", "15", "10"), "'x1' is not a valid integer value"},
        {"degrees must be whole", SheetOf("19.5", "45", "50", "0", "15", "10"), "'19.5' is not a valid integer value"},
        {"width beyond 32 bits", SheetOf("19", "45", "50", "0", "1e40", "10"), "Floating point overflow"},
        {"sum beyond 32 bits", SheetOf("19", "3e38", "50", "0", "1e38", "10"), "Floating point overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_APP_ERROR(BuildSheetCorners(c.fields, '.'), c.message);
    }
}

}  // namespace
}  // namespace siatkomir
