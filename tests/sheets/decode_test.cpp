/*
 * Checks how a map sheet's file name is turned into the geographic position of its top-left corner
 * and into the sheet's size in minutes. A table of names is run through DecodeStep, which writes
 * four text fields, or none when the name is refused. DecodeSheetName is then tested on a bare
 * MapCorner, which it changes even on refusal, so its return value has to be looked at.
 * SheetSizeOfName is held to the same name forms, with one difference: an unknown quarter letter
 * still gives a corner but no size.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/corner.h"
#include "core/sheet_fields.h"
#include "sheets/decode.h"
#include "support/recording_fields.h"

namespace siatkomir {
namespace {

// What MaskEdit1..MaskEdit4 hold before the step, so that a refused name shows
// as these texts surviving.
constexpr const char* kHeld[4] = {"19", "45.5", "50", "7"};

// The four texts are longitude degrees and minutes, then latitude degrees and minutes. Degrees are
// padded with a blank to two characters (" 9"), minutes have two digits and four decimals. Degrees
// are rounded down so that minutes stay positive: 20 minutes south of the equator is written as -1
// and 40.0000.
struct NameCase {
    const char* name;
    const char* path;
    // A string and not a char, because the sign may be empty or take more than one byte.
    const char* decimalSign;
    // nullptr: the fields keep kHeld.
    const char* expected[4];
};

// A macro because the braces initialise an array member, which a named array could not do.
#define KEPT \
    { nullptr, nullptr, nullptr, nullptr }

// Accepted names have a dot at 6 (form A), 7 (B), 8 (C) or 10 (C with a quarter), counted from 0
// after the last slash. L-35-1.3.jpg has dots at 6 and 8; form C is the one read, and "1.3" is no
// number. Sheet numbers are not limited to the subdivision: for sheet 999, 998 is 83 * 12 + 2, so
// two columns of 30 minutes east of 24, and 83 rows of 20 minutes, or 27 degrees 40, below 48.
// Sheet 0 gives remainder -1 in row 0, one column west.
const NameCase kNames[] = {
    // Form C with every quarter, and the common sheets of the other forms.
    {"C first sheet", "/mapy/L-35-001.jpg", ".", {"24", "00.0000", "48", "00.0000"}},
    {"C last sheet", "/mapy/L-35-144.jpg", ".", {"29", "30.0000", "44", "20.0000"}},
    {"C quarter D", "/mapy/L-35-001-D.jpg", ".", {"24", "15.0000", "47", "50.0000"}},
    {"C quarter A adds nothing", "/mapy/M-34-037-A.jpg", ".", {"18", "00.0000", "51", "00.0000"}},
    {"C quarter B", "/mapy/L-35-001-B.jpg", ".", {"24", "15.0000", "48", "00.0000"}},
    {"C quarter C", "/mapy/L-35-001-C.jpg", ".", {"24", "00.0000", "47", "50.0000"}},
    {"C quarter E like no quarter", "/mapy/M-34-037-E.jpg", ".", {"18", "00.0000", "51", "00.0000"}},
    {"C with no quarter", "/mapy/M-34-037.jpg", ".", {"18", "00.0000", "51", "00.0000"}},
    {"B sheet 12", "/mapy/M-34-12.jpg", ".", {"23", "00.0000", "51", "20.0000"}},
    {"B last sheet 36", "/mapy/M-34-36.jpg", ".", {"23", "00.0000", "48", "40.0000"}},
    {"B sheet 00 is column -1", "/mapy/M-34-00.jpg", ".", {"17", "00.0000", "52", "00.0000"}},
    {"A sheet 4", "/mapy/N-33-4.jpg", ".", {"15", "00.0000", "54", "00.0000"}},
    {"A sheet 1", "/mapy/N-33-1.jpg", ".", {"12", "00.0000", "56", "00.0000"}},
    {"A sheet 0 is column -1", "/mapy/N-33-0.jpg", ".", {" 9", "00.0000", "56", "00.0000"}},
    // Spelling of the name.
    {"lower-case band and quarter", "/mapy/l-35-001-d.jpg", ".", {"24", "15.0000", "47", "50.0000"}},
    {"separators not examined", "/mapy/L_35_001.jpg", ".", {"24", "00.0000", "48", "00.0000"}},
    {"other separators and extension", "/mapy/L 35x001yd.TIF", ".", {"24", "15.0000", "47", "50.0000"}},
    {"dots in folder names", "/mapy/M-34.old/L-35-001.jpg", ".", {"24", "00.0000", "48", "00.0000"}},
    {"bare name without folder", "L-35-144.jpg", ".", {"29", "30.0000", "44", "20.0000"}},
    {"dot at 6 with nothing after it", "N-33-4.", ".", {"15", "00.0000", "54", "00.0000"}},
    // Numbers outside the subdivision and places outside Europe's bands and zones.
    {"sheet 000 steps half a degree west", "/mapy/L-35-000.jpg", ".", {"23", "30.0000", "48", "00.0000"}},
    {"sheet 145 goes on counting rows", "/mapy/L-35-145.jpg", ".", {"24", "00.0000", "44", "00.0000"}},
    {"sheet 999 many rows down", "/mapy/L-35-999.jpg", ".", {"25", "00.0000", "20", "20.0000"}},
    {"band outside I to R", "/mapy/A-35-001.jpg", ".", {"24", "00.0000", " 0", "00.0000"}},
    {"band outside I to R, row 1", "/mapy/A-35-013.jpg", ".", {"24", "00.0000", "-1", "40.0000"}},
    {"band R", "/mapy/R-35-001.jpg", ".", {"24", "00.0000", "72", "00.0000"}},
    {"band I", "/mapy/i-35-001.jpg", ".", {"24", "00.0000", "36", "00.0000"}},
    {"band S is past the table", "/mapy/S-35-001.jpg", ".", {"24", "00.0000", " 0", "00.0000"}},
    {"zone 30 west of Greenwich", "/mapy/K-30-001.jpg", ".", {"-6", "00.0000", "44", "00.0000"}},
    {"zone 30 sheet 000 floors", "/mapy/K-30-000.jpg", ".", {"-7", "30.0000", "44", "00.0000"}},
    {"zone 31 starts at 0", "/mapy/K-31-001.jpg", ".", {" 0", "00.0000", "44", "00.0000"}},
    {"zone 48 degrees in full", "/mapy/L-48-001.jpg", ".", {"102", "00.0000", "48", "00.0000"}},
    {"zone 29 degrees in full", "/mapy/L-29-001.jpg", ".", {"-12", "00.0000", "48", "00.0000"}},
    {"zone 00", "/mapy/L-00-1.jpg", ".", {"-186", "00.0000", "48", "00.0000"}},
    // The decimal sign of the minutes.
    {"comma sign", "/mapy/L-35-001-D.jpg", ",", {"24", "15,0000", "47", "50,0000"}},
    {"comma sign, zero minutes", "/mapy/L-35-001.jpg", ",", {"24", "00,0000", "48", "00,0000"}},
    {"empty sign writes a dot", "/mapy/L-35-144.jpg", "", {"29", "30.0000", "44", "20.0000"}},
    {"two-byte sign kept whole",
     "/mapy/L-35-001-D.jpg",
     "\xc5\x9b",
     {"24",
      "15\xc5\x9b"
      "0000",
      "47",
      "50\xc5\x9b"
      "0000"}},
    // Names in no form.
    {"C without extension", "/mapy/L-35-001", ".", KEPT},
    {"C quarter without extension", "/mapy/L-35-001-D", ".", KEPT},
    {"A without extension", "/mapy/N-33-4", ".", KEPT},
    {"short name", "/mapy/skan.jpg", ".", KEPT},
    {"quarter after a B sheet", "/mapy/M-34-12-B.jpg", ".", KEPT},
    {"empty path", "", ".", KEPT},
    {"folder only", "/mapy/L-35-001.jpg/", ".", KEPT},
    {"backslash is part of the name", "/mapy/x\\L-35-001.jpg", ".", KEPT},
    {"windows path is one name", "C:\\mapy\\L-35-001.jpg", ".", KEPT},
    // Names in a form with something else than digits in it.
    {"letter in zone", "/mapy/L-3x-001.jpg", ".", KEPT},
    {"letter in sheet number", "/mapy/L-35-0a1.jpg", ".", KEPT},
    {"blank in zone", "/mapy/L- 5-001.jpg", ".", KEPT},
    {"sign in sheet number", "/mapy/L-35-+01.jpg", ".", KEPT},
    {"dot at 6 in an ordinary name", "/mapy/readme.txt", ".", KEPT},
    {"letter in quartered sheet number", "/mapy/L-35-00x-D.jpg", ".", KEPT},
    {"forms A and C both fit, C unreadable", "/mapy/L-35-1.3.jpg", ".", KEPT},
};

TEST(DecodeStep, WritesTheTopLeftCornerOrKeepsTheFields) {
    for (const NameCase& c : kNames) {
        // Names the table row in each failure message, as all rows share the same checks.
        SCOPED_TRACE(c.name);
        MemorySheetFields fields;
        // The sign is taken from the fields and not passed to the step, so it has to be set before
        // the call.
        fields.SetDecimalSign(c.decimalSign);
        const Field targets[4] = {Field::MaskEdit1, Field::MaskEdit2, Field::MaskEdit3, Field::MaskEdit4};
        for (int i = 0; i < 4; ++i)
            fields.SetText(targets[i], kHeld[i]);

        DecodeStep(fields, c.path);

        for (int i = 0; i < 4; ++i) {
            // No row expects a text equal to the held one at its place, so an accepted name cannot
            // pass without all four writes. For a refused name a partial write shows as well:
            // L-35-0a1 must not leave 24 in the first field before its sheet number fails.
            const char* want = c.expected[i] ? c.expected[i] : kHeld[i];
            EXPECT_EQ(fields.Text(targets[i]), want) << "MaskEdit" << i + 1;
        }
        // Nothing else is touched.
        EXPECT_EQ(fields.Text(Field::Edit5), "");
        // The single blank is not set by this test; it is what a fresh MemorySheetFields holds in
        // Edit6.
        EXPECT_EQ(fields.Text(Field::Edit6), " ");
    }
}

TEST(DecodeStep, WritesDegreesAndMinutesInFieldOrder) {
    testing::RecordingFields fields;
    DecodeStep(fields, "/mapy/L-35-001-D.jpg");
    // The whole log is compared, so a repeated write or another order fails even if the final
    // texts were right.
    EXPECT_EQ(fields.log, "write MaskEdit1; write MaskEdit2; write MaskEdit3; write MaskEdit4; ");
}

TEST(DecodeSheetName, SetsPixelAndNormalisesEvenWhenRefused) {
    // Both minutes lie outside 0 to 60 so that normalising shows: 75.5 is one degree and 15.5,
    // giving 11 and 15.5; -220 is -4 * 60 + 20, giving 44 and 20.
    MapCorner corner(10, 75.5f, 48, -220.0f);
    corner.Pixel = PixelPos(12, 34);
    // False means that the corner holds no decoded position, not that it is untouched: the pixel
    // is reset and the old degrees and minutes are carried over.
    EXPECT_FALSE(DecodeSheetName(corner, "/mapy/skan.jpg"));
    EXPECT_EQ(corner.Pixel, PixelPos(0, 0));
    EXPECT_EQ(corner.LonDegrees, 11);
    EXPECT_EQ(corner.LonMinutes, 15.5f);
    EXPECT_EQ(corner.LatDegrees, 44);
    EXPECT_EQ(corner.LatMinutes, 20.0f);
}

TEST(DecodeSheetName, ReplacesWhateverTheCornerHeld) {
    // Old values differ from the result in every part, so anything left over or added to would
    // show, such as latitude minutes of 21 instead of 20.
    MapCorner corner(-3, 59.0f, 7, 1.0f);
    corner.Pixel = PixelPos(5, 5);
    // Sheet 144 is the last of 12 by 12: 143 is 11 * 12 + 11, so eleven columns of 30 minutes east
    // of 24 give 29 degrees 30, and eleven rows of 20 minutes below 48 give 44 degrees 20.
    EXPECT_TRUE(DecodeSheetName(corner, "/mapy/L-35-144.jpg"));
    EXPECT_EQ(corner.Pixel, PixelPos(0, 0));
    EXPECT_EQ(corner.LonDegrees, 29);
    EXPECT_EQ(corner.LonMinutes, 30.0f);
    EXPECT_EQ(corner.LatDegrees, 44);
    EXPECT_EQ(corner.LatMinutes, 20.0f);
}

TEST(SheetSizeOfName, FollowsTheFormTheDecodingRead) {
    struct Row {
        const char* name;
        const char* path;
        // Empty when the name gives no size. That does not mean it gives no corner: M-34-037-E is
        // decoded like the sheet without a quarter, yet has no size here.
        std::optional<SheetSize> size;
    };
    // Sizes follow from dividing a zone sheet of 360 by 240 minutes: by 2 for form A, by 6 for
    // form B, by 12 for form C, and a quarter halves form C again to 15 by 10.
    const Row rows[] = {
        {"form A", "/mapy/N-33-4.jpg", SheetSize{180, 120}},
        {"form B", "/mapy/M-34-12.jpg", SheetSize{60, 40}},
        {"form C", "/mapy/L-35-144.jpg", SheetSize{30, 20}},
        {"quarter A", "/mapy/M-34-037-A.jpg", SheetSize{15, 10}},
        {"quarter d lower case", "/mapy/l-35-001-d.JPG", SheetSize{15, 10}},
        {"quarter letter outside A to D names no size", "/mapy/M-34-037-E.jpg", std::nullopt},
        {"name in no form", "/mapy/skan.jpg", std::nullopt},
        {"letters where the number is", "/mapy/L-35-0a1.jpg", std::nullopt},
        {"dots in folders do not count", "/mapy/M-34.old/L-35-001.jpg", SheetSize{30, 20}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<SheetSize> size = SheetSizeOfName(row.path);
        // Has to stop on a mismatch, because the lines below read both values once the returned
        // one is present.
        ASSERT_EQ(size.has_value(), row.size.has_value());
        if (size) {
            EXPECT_EQ(size->WidthMinutes, row.size->WidthMinutes);
            EXPECT_EQ(size->HeightMinutes, row.size->HeightMinutes);
        }
    }
}

}  // namespace
}  // namespace siatkomir
