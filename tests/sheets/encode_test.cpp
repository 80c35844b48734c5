/*
 * Checks that a sheet's file name can be built from a corner, a size and the name it was stepped
 * from. A table calls EncodeSheetName directly, and a sweep hands it the corner DecodeSheetName
 * has just read from a name and wants that same name back. The series test goes through the fields
 * instead: DecodeStep fills them, StepSheet moves them and SheetNameForFields names the result.
 * Its expected name comes from Neighbour, which counts in the name's indices and uses no corner,
 * so a mistake shared by decoding and encoding would still show. Both sweeps spell their names
 * through kForms and Name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "core/corner.h"
#include "core/sheet_fields.h"
#include "sheets/decode.h"
#include "sheets/encode.h"
#include "sheets/step.h"

namespace siatkomir {
namespace {

// One call of EncodeSheetName. The current name supplies the folder, form, separators, letter case
// and extension; the corner, which is the sheet's north-west one, decides band, zone, number and
// quarter.
struct EncodeCase {
    const char* name;
    const char* current;
    // Minutes are added to the degrees even when those are negative: -6 and 30 mean 5.5 degrees
    // west, one 30-minute column into zone 30, hence K-30-002.
    std::int32_t lonDegrees;
    Real32 lonMinutes;
    std::int32_t latDegrees;
    Real32 latMinutes;
    // In minutes, and it must be the size of the current name's form: 15 x 10 with a quarter, 30 x
    // 20 without one, 60 x 40 for two-digit numbers, 180 x 120 for one digit.
    Real32 width;
    Real32 height;
    const char* expected;  // nullptr: no name
};

TEST(EncodeSheetName, Cases) {
    // The zone and band cases can be checked by hand. Longitude 18 is the west edge of zone 34, so
    // 18 degrees 30 lies two 15-minute quarters in, which is quarter A of the second number, 038.
    // With -181 and 45 the corner is a quarter of a degree west of 180, so it wraps into the last
    // column of zone 60.
    const EncodeCase cases[] = {
        {"quarter A to B", "/mapy/M-34-037-A.jpg", 18, 15, 51, 0, 15, 10, "/mapy/M-34-037-B.jpg"},
        {"quarter B to the next number", "/mapy/M-34-037-B.jpg", 18, 30, 51, 0, 15, 10, "/mapy/M-34-038-A.jpg"},
        {"quarter C", "M-34-037-A.jpg", 18, 0, 50, 50, 15, 10, "M-34-037-C.jpg"},
        {"quarter D", "M-34-037-A.jpg", 18, 15, 50, 50, 15, 10, "M-34-037-D.jpg"},
        {"last in the row to the next zone", "M-34-048-B.jpg", 24, 0, 51, 0, 15, 10, "M-35-037-A.jpg"},
        {"last row to the next band south", "M-34-133-C.jpg", 18, 0, 48, 0, 15, 10, "L-34-001-A.jpg"},
        {"first row to the next band north", "L-34-001-A.jpg", 18, 0, 48, 10, 15, 10, "M-34-133-C.jpg"},
        {"zone 60 to zone 01", "M-60-048-B.tif", 180, 0, 51, 0, 15, 10, "M-01-037-A.tif"},
        {"zone 01 west of 180", "M-01-037-A.tif", -181, 45, 51, 0, 15, 10, "M-60-048-B.tif"},
        {"west of Greenwich", "K-30-001.jpg", -6, 30, 44, 0, 30, 20, "K-30-002.jpg"},
        {"degrees in full", "L-48-001.jpg", 102, 30, 48, 0, 30, 20, "L-48-002.jpg"},
        {"C last sheet", "L-35-143.jpg", 29, 30, 44, 20, 30, 20, "L-35-144.jpg"},
        {"B", "M-34-12.jpg", 18, 0, 50, 40, 60, 40, "M-34-13.jpg"},
        {"B last sheet", "M-34-12.jpg", 23, 0, 48, 40, 60, 40, "M-34-36.jpg"},
        {"A", "N-33-4.jpg", 12, 0, 54, 0, 180, 120, "N-33-3.jpg"},
        {"A next zone", "N-33-4.jpg", 18, 0, 54, 0, 180, 120, "N-34-3.jpg"},
        {"band R", "R-35-001.jpg", 24, 0, 72, 0, 30, 20, "R-35-001.jpg"},
        {"band I", "R-35-001.jpg", 24, 0, 36, 0, 30, 20, "I-35-001.jpg"},
        {"minutes not normalised", "M-34-037-A.jpg", 17, 75, 51, 0, 15, 10, "M-34-037-B.jpg"},
        // Spelling kept.
        {"lower case and upper extension", "/skany/m-34-037-a.JPG", 18, 15, 51, 0, 15, 10, "/skany/m-34-037-b.JPG"},
        {"band and quarter in different cases", "m-34-037-A.jpg", 18, 15, 51, 0, 15, 10, "m-34-037-B.jpg"},
        {"other separators", "/skany/L_35_001.tif", 24, 30, 48, 0, 30, 20, "/skany/L_35_002.tif"},
        {"dot as separator before the quarter", "M-34-037.A.jpg", 18, 15, 51, 0, 15, 10, "M-34-037.B.jpg"},
        {"long extension", "M-34-037-A.kopia.jpg", 18, 15, 51, 0, 15, 10, "M-34-037-B.kopia.jpg"},
        {"dots in folders", "/mapy/M-34.old/M-34-037-A.jpg", 18, 15, 51, 0, 15, 10, "/mapy/M-34.old/M-34-037-B.jpg"},
        // No name.
        {"name in no form", "/mapy/skan.jpg", 18, 15, 51, 0, 15, 10, nullptr},
        {"name the decoding refuses", "/mapy/L-35-1.3.jpg", 24, 0, 48, 0, 180, 120, nullptr},
        {"empty path", "", 18, 15, 51, 0, 15, 10, nullptr},
        {"size not the form's", "L-35-001.jpg", 24, 30, 48, 0, 15, 10, nullptr},
        {"width not the form's", "M-34-037-A.jpg", 18, 15, 51, 0, 30, 10, nullptr},
        {"off the grid east-west", "M-34-037-A.jpg", 18, 7.5f, 51, 0, 15, 10, nullptr},
        {"off the grid north-south", "M-34-037-A.jpg", 18, 15, 50, 55, 15, 10, nullptr},
        {"stepped from an inexact text", "M-34-037-A.jpg", 18, 45.1000003814697f, 51, 0, 15, 10, nullptr},
        {"band H", "I-35-133.jpg", 24, 0, 32, 0, 30, 20, nullptr},
        {"past band R", "R-35-001.jpg", 24, 0, 72, 20, 30, 20, nullptr},
        {"south of the equator", "M-34-037-A.jpg", 18, 15, -1, 0, 15, 10, nullptr},
        {"quarter E", "M-34-037-E.jpg", 18, 15, 51, 0, 15, 10, nullptr},
        {"quarter a digit", "M-34-037-5.jpg", 18, 15, 51, 0, 15, 10, nullptr},
        {"not a number", "M-34-037-A.jpg", 18, NAN, 51, 0, 15, 10, nullptr},
    };
    for (const auto& c : cases) {
        const MapCorner corner(c.lonDegrees, c.lonMinutes, c.latDegrees, c.latMinutes);
        const std::optional<std::string> name = EncodeSheetName(c.current, corner, c.width, c.height);
        if (c.expected) {
            // value_or turns a missing name into a readable mismatch instead of reading an empty
            // optional.
            EXPECT_EQ(name.value_or("(none)"), c.expected) << c.name;
        } else {
            // Reading *name is valid here because the message is built only when the expectation
            // fails, that is when there is a name.
            EXPECT_FALSE(name.has_value()) << c.name << ": " << *name;
        }
    }
}

// Every sheet of every form, every band the decoding knows, every zone.
struct FormSpec {
    const char* pattern;  // band, zone, number[, quarter]
    // Sheets in one 6 x 4 degree sheet, laid out as a square: 2 x 2, 6 x 6 or 12 x 12.
    int sheets;
    // Kept as text because the step test puts it into the fields unchanged; the round trip
    // converts it with stof.
    const char* width;
    const char* height;
    // 0 or 4; with 0 the pattern takes no quarter argument.
    int quarters;
};

// Width times sheets per row must come to 360 minutes and height to 240, for example 12 x 30 and
// 12 x 20. The underscores and the upper-case extension in the third form make the sweeps cover
// kept spelling too.
const FormSpec kForms[] = {
    {"%c-%02d-%d.jpg", 4, "180", "120", 0},
    {"%c-%02d-%02d.jpg", 36, "60", "40", 0},
    {"%c_%02d_%03d.TIF", 144, "30", "20", 0},
    {"%c-%02d-%03d-%c.jpg", 144, "15", "10", 4},
};

// The quarter is an index from 0 to 3 into "ABCD" and is ignored for forms without quarters.
std::string Name(const FormSpec& form, char band, int zone, int number, int quarter) {
    char text[64];
    if (form.quarters)
        std::snprintf(text, sizeof text, form.pattern, band, zone, number, "ABCD"[quarter]);
    else
        std::snprintf(text, sizeof text, form.pattern, band, zone, number);
    return std::string("/mapy/") + text;
}

// Round trip over 10 bands, 60 zones and 760 sheets and quarters, 456,000 names in all.
TEST(EncodeSheetName, EncodesEveryDecodedName) {
    for (const FormSpec& form : kForms) {
        for (char band = 'I'; band <= 'R'; ++band) {
            for (int zone = 1; zone <= 60; ++zone) {
                for (int number = 1; number <= form.sheets; ++number) {
                    // At least one pass, so that forms without quarters are tested as well.
                    for (int quarter = 0; quarter < std::max(form.quarters, 1); ++quarter) {
                        const std::string name = Name(form, band, zone, number, quarter);
                        MapCorner corner;
                        // ASSERT rather than EXPECT: without a decoded corner the next check means
                        // nothing, and one fault could otherwise print a message for each name.
                        ASSERT_TRUE(DecodeSheetName(corner, name)) << name;
                        const Real32 width = std::stof(form.width);
                        const Real32 height = std::stof(form.height);
                        ASSERT_EQ(EncodeSheetName(name, corner, width, height).value_or("(none)"), name);
                    }
                }
            }
        }
    }
}

// The sheet one step away as the nomenclature counts it, from the indices of
// the name alone: numbers run west to east, then north to south; past the
// edge of the 6 x 4 degree sheet the count goes on in the next zone or band.
std::optional<std::string> Neighbour(const FormSpec& form, char band, int zone, int number, int quarter,
                                     StepDirection direction) {
    const int perRow = form.sheets == 4 ? 2 : form.sheets == 36 ? 6 : 12;
    const int split = form.quarters ? 2 : 1;
    const int across = perRow * split;
    // Column and row count the smallest cells of the form across the whole 6 x 4 degree sheet. For
    // 037-B, col is 36 % 12 * 2 + 1 = 1 and row is 36 / 12 * 2 + 0 = 6.
    int col = (number - 1) % perRow * split + (form.quarters ? quarter % 2 : 0);
    int row = (number - 1) / perRow * split + (form.quarters ? quarter / 2 : 0);
    switch (direction) {
    case StepDirection::East:
        ++col;
        break;
    case StepDirection::West:
        --col;
        break;
    case StepDirection::North:
        --row;
        break;
    case StepDirection::South:
        ++row;
        break;
    }
    if (col == across) col = 0, zone = zone % 60 + 1;
    // Adding 58 instead of subtracting 2 keeps the remainder from going negative: zone 1 gives 59
    // % 60 + 1 = 60.
    if (col < 0) col = across - 1, zone = (zone + 58) % 60 + 1;
    // The grid is square, so across is also the number of rows. Band letters rise northwards, so
    // going south lowers the letter.
    if (row == across) row = 0, --band;
    if (row < 0) row = across - 1, ++band;
    if (band < 'I' || band > 'R') return std::nullopt;
    // Undoes the split into cells: one step east of 037-B is col 2, row 6, giving number 6 / 2 *
    // 12 + 2 / 2 + 1 = 38 and quarter 0, so 038-A.
    return Name(form, band, zone, row / split * perRow + col / split + 1, form.quarters ? row % 2 * 2 + col % 2 : 0);
}

// The series flow: the name decoded into the fields, one step, and the name
// of what the fields now describe.
TEST(EncodeSheetName, StepThenEncodeGivesTheNeighbour) {
    const StepDirection directions[] = {StepDirection::East, StepDirection::West, StepDirection::North,
                                        StepDirection::South};
    for (const FormSpec& form : kForms) {
        for (char band : {'I', 'M', 'R'}) {
            // Zones 1 and 60 meet at 180 degrees, 30 and 31 at Greenwich, where the sign of the
            // degrees changes.
            for (int zone : {1, 30, 31, 34, 60}) {
                for (int number = 1; number <= form.sheets; ++number) {
                    for (int quarter = 0; quarter < std::max(form.quarters, 1); ++quarter) {
                        const std::string name = Name(form, band, zone, number, quarter);
                        for (StepDirection direction : directions) {
                            // Fresh fields for each direction, since the step overwrites the
                            // corner in them.
                            MemorySheetFields fields;
                            fields.SetImagePath(name);
                            fields.SetText(Field::Edit5, form.width);
                            fields.SetText(Field::Edit6, form.height);
                            DecodeStep(fields, name);
                            StepSheet(fields, direction, '.');
                            const std::optional<std::string> expected =
                                Neighbour(form, band, zone, number, quarter, direction);
                            // Both sides fall back to the same text, so no name where none is
                            // expected counts as equal.
                            ASSERT_EQ(SheetNameForFields(fields, '.').value_or("(none)"), expected.value_or("(none)"))
                                << name << " stepped " << static_cast<int>(direction);
                        }
                    }
                }
            }
        }
    }
}

TEST(SheetNameForFields, ReadsTheFieldsAsTheSaveDoes) {
    MemorySheetFields fields;
    fields.SetImagePath("/mapy/M-34-037-A.jpg");
    fields.SetText(Field::MaskEdit1, "18");
    fields.SetText(Field::MaskEdit2, "15,0");
    fields.SetText(Field::MaskEdit3, "51");
    fields.SetText(Field::MaskEdit4, "0");
    fields.SetText(Field::Edit5, "15");
    fields.SetText(Field::Edit6, "10");
    EXPECT_EQ(SheetNameForFields(fields, ',').value_or("(none)"), "/mapy/M-34-037-B.jpg");
    EXPECT_FALSE(SheetNameForFields(fields, '.').has_value()) << "15,0 does not convert with '.'";
    // Empty degrees must give no name, not an exception.
    fields.SetText(Field::MaskEdit1, "");
    EXPECT_FALSE(SheetNameForFields(fields, ',').has_value());
}

}  // namespace
}  // namespace siatkomir
