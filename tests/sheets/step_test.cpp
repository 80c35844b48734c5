/*
 * Pins how StepSheet moves a corner, held as text in the fields, by one sheet size. East and north
 * add the size to the minutes, west and south subtract it, and at most one degree is carried or
 * borrowed. A table checks the texts after single steps, including those that raise an error
 * halfway. A walk repeats steps on the same fields to show how rounding builds up, and a recorded
 * log fixes the order of reads and writes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "core/sheet_fields.h"
#include "sheets/step.h"
#include "support/expect_error.h"
#include "support/recording_fields.h"

namespace siatkomir {
namespace {

using D = StepDirection;

// The three fields a step along one axis works on.
struct Axis {
    Field size, minutes, degrees;
};

// East and west share the longitude fields, north and south the latitude fields; the direction's
// sign plays no part here.
Axis AxisOf(StepDirection direction) {
    if (direction == D::East || direction == D::West) return {Field::Edit5, Field::MaskEdit2, Field::MaskEdit1};
    return {Field::Edit6, Field::MaskEdit4, Field::MaskEdit3};
}

// The axis a step must leave alone; the table test fills it with marker texts.
Axis OtherAxis(StepDirection direction) {
    return AxisOf(direction == D::East || direction == D::West ? D::North : D::East);
}

struct StepCase {
    const char* name;
    StepDirection direction;
    char separator;
    const char* size;
    // Minutes and degrees hold the texts before the step.
    const char* minutes;
    const char* degrees;
    // Expected texts after the step, checked in the error cases too, where they show how far the
    // step got.
    const char* wantMinutes;
    const char* wantDegrees;
    const char* error;  // nullptr when the step succeeds
};

// Texts are read as 32-bit values, but the sum is kept wider and written with up to 15 digits.
// 30.1 becomes 30.1000003814697, so adding 15 shows 45.1000003814697. 59.9 and 0.1 read as
// 59.9000015258789 and 0.100000001490116, just over 60 together, so the step carries and leaves
// 1.52736902236938E-6. Only one degree moves at a time: 30 + 90 = 120 becomes 60 and one degree
// more. West tests only for a result below 0, so 50 - (-15) stays at 65.
const StepCase kSteps[] = {
    {"east within the degree", D::East, '.', "15", "30", "19", "45", "19", nullptr},
    {"east carry at exactly 60", D::East, '.', "15", "45", "19", "0", "20", nullptr},
    {"east no carry leaves bad degrees unread", D::East, '.', "15", "30", "abc", "45", "abc", nullptr},
    {"east inexact minutes show their rounding", D::East, '.', "15", "30.1", "19", "45.1000003814697", "19", nullptr},
    {"east sum just over 60 in extended carries", D::East, '.', "0.1", "59.9", "19", "1.52736902236938E-6", "20",
     nullptr},
    {"east 90 wide carries only once", D::East, '.', "90", "30", "19", "60", "20", nullptr},
    {"east carry with blanks before degrees", D::East, '.', "15", "45", "  19", "0", "20", nullptr},
    {"east carry wraps at int32 max", D::East, '.', "15", "45", "2147483647", "0", "-2147483648", nullptr},
    {"west borrow below 0", D::West, '.', "15", "0", "19", "45", "18", nullptr},
    {"west exactly 0 does not borrow", D::West, '.', "15", "15", "abc", "0", "abc", nullptr},
    {"west half minutes borrow", D::West, '.', "15", "7.5", "19", "52.5", "18", nullptr},
    {"west from 60 by a hair stays positive", D::West, '.', "1e-7", "60", "19", "59.9999999", "19", nullptr},
    {"west negative width passes 60 without carry", D::West, '.', "-15", "50", "19", "65", "19", nullptr},
    {"west borrow wraps at int32 min", D::West, '.', "15", "0", "-2147483648", "45", "2147483647", nullptr},
    {"north carry", D::North, '.', "10", "50", "50", "0", "51", nullptr},
    {"north within the degree", D::North, '.', "10", "20", "50", "30", "50", nullptr},
    {"south borrow", D::South, '.', "10", "0", "50", "50", "49", nullptr},
    {"south exactly 0 does not borrow", D::South, '.', "10", "10", "50", "0", "50", nullptr},
    {"comma west borrow", D::West, ',', "15", "7,5", "19", "52,5", "18", nullptr},
    {"comma east rounding", D::East, ',', "15", "30,1", "19", "45,1000003814697", "19", nullptr},
    {"comma in an exponent result", D::East, ',', "0,1", "59,9", "19", "1,52736902236938E-6", "20", nullptr},
    // A bad size or minutes text changes nothing.
    {"empty width", D::East, '.', "", "30", "19", "30", "19", "'' is not a valid floating point value"},
    {"initial blank height", D::North, '.', " ", "30", "50", "30", "50", "' ' is not a valid floating point value"},
    {"bad minutes", D::West, '.', "15", "x", "19", "x", "19", "'x' is not a valid floating point value"},
    {"size is read before minutes", D::South, '.', "w", "x", "50", "x", "50",
     "'w' is not a valid floating point value"},
    {"dot text under comma separator", D::West, ',', "15", "7.5", "19", "7.5", "19",
     "'7.5' is not a valid floating point value"},
    {"width too large for 32 bits", D::East, '.', "1e40", "30", "19", "30", "19", "Floating point overflow"},
    {"minutes too large for 32 bits", D::South, '.', "10", "-1e39", "50", "-1e39", "50", "Floating point overflow"},
    // A bad degrees text is found only after the minutes are written.
    {"carry with empty degrees", D::East, '.', "15", "45", "", "0", "", "'' is not a valid integer value"},
    {"borrow with bad degrees", D::South, '.', "10", "0", "5x", "50", "5x", "'5x' is not a valid integer value"},
    {"carry with fractional degrees", D::North, '.', "10", "55", "50.5", "5", "50.5",
     "'50.5' is not a valid integer value"},
};

TEST(StepSheet, MovesMinutesAndCarriesAtMostOneDegree) {
    for (const StepCase& c : kSteps) {
        SCOPED_TRACE(c.name);
        MemorySheetFields fields;
        const Axis axis = AxisOf(c.direction);
        const Axis other = OtherAxis(c.direction);
        fields.SetText(axis.size, c.size);
        fields.SetText(axis.minutes, c.minutes);
        fields.SetText(axis.degrees, c.degrees);
        // These texts are not numbers, so a step that used the wrong axis would raise an error,
        // and one that wrote to it would fail the comparisons below.
        fields.SetText(other.size, "size?");
        fields.SetText(other.minutes, "min?");
        fields.SetText(other.degrees, "deg?");

        if (c.error) {
            EXPECT_APP_ERROR(StepSheet(fields, c.direction, c.separator), c.error);
        } else {
            StepSheet(fields, c.direction, c.separator);
        }

        // Checked after an error as well: a bad size or minutes text must leave the fields as they
        // were, while a bad degrees text is met after the minutes have moved.
        EXPECT_EQ(fields.Text(axis.minutes), c.wantMinutes);
        EXPECT_EQ(fields.Text(axis.degrees), c.wantDegrees);
        EXPECT_EQ(fields.Text(axis.size), c.size);
        EXPECT_EQ(fields.Text(other.size), "size?");
        EXPECT_EQ(fields.Text(other.minutes), "min?");
        EXPECT_EQ(fields.Text(other.degrees), "deg?");
    }
}

// A start at 10 degrees and the texts expected after each of several steps in a row.
struct Walk {
    const char* name;
    StepDirection direction;
    const char* size;
    const char* startMinutes;
    std::vector<std::pair<const char*, const char*>> after;  // minutes, degrees per step
};

// Each step reads back the 15-digit text the previous one wrote, which is
// rounded to 32 bits again: the drift must match that, not exact decimals.
TEST(StepSheet, ReadsBackItsOwnFifteenDigitTexts) {
    // Going west, 0.3 and 0.1 are read as 0.300000011920929 and 0.100000001490116, which gives
    // 0.200000010430813. The third step ends at 1.49011611938477E-8 rather than 0; the fourth then
    // falls below 0 and borrows, so the degrees drop to 9.
    const Walk walks[] = {
        {"west by 0.1 from 0.3",
         D::West,
         "0.1",
         "0.3",
         {{"0.200000010430813", "10"},
          {"0.100000016391277", "10"},
          {"1.49011611938477E-8", "10"},
          {"59.900000013411", "9"}}},
        {"east by 0.1 from 59.9",
         D::East,
         "0.1",
         "59.9",
         {{"1.52736902236938E-6", "11"}, {"0.100001528859138", "11"}, {"0.200001530349255", "11"}}},
    };
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.name);
        MemorySheetFields fields;
        const Axis axis = AxisOf(w.direction);
        fields.SetText(axis.size, w.size);
        fields.SetText(axis.minutes, w.startMinutes);
        fields.SetText(axis.degrees, "10");
        // The fields are not reset between steps, so each step starts from the text the last one
        // wrote.
        for (const auto& [minutes, degrees] : w.after) {
            StepSheet(fields, w.direction, '.');
            EXPECT_EQ(fields.Text(axis.minutes), minutes);
            EXPECT_EQ(fields.Text(axis.degrees), degrees);
        }
    }
}

// The order matters to the user: minutes are written before the degrees are read, so an unreadable
// degrees text raises its error with the minutes already changed.
TEST(StepSheet, TouchesDegreesOnlyAfterWritingMinutes) {
    testing::RecordingFields carrying;
    carrying.SetText(Field::Edit6, "10");
    carrying.SetText(Field::MaskEdit4, "50");
    carrying.SetText(Field::MaskEdit3, "50");
    // Drops what the setup left in the log, so that the comparison covers the step alone.
    carrying.log.clear();
    // 50 + 10 is exactly 60, which already carries.
    StepSheet(carrying, D::North, '.');
    EXPECT_EQ(carrying.log, "read Edit6; read MaskEdit4; write MaskEdit4; read MaskEdit3; write MaskEdit3; ");

    testing::RecordingFields staying;
    staying.SetText(Field::Edit5, "15");
    staying.SetText(Field::MaskEdit2, "30");
    staying.log.clear();
    // 30 - 15 stays at or above 0, so the degrees must be neither read nor written.
    StepSheet(staying, D::West, '.');
    EXPECT_EQ(staying.log, "read Edit5; read MaskEdit2; write MaskEdit2; ");
}

}  // namespace
}  // namespace siatkomir
