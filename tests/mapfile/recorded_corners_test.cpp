/*
 * Checks that the four corners and their pixels can be read back out of calibration text. It
 * starts from a golden file with known numbers, then fills the installed template through the
 * writer and reads that text again, so a format change on one side alone shows up. The last test
 * swaps single lines of the golden text to pin down which forms are read and which make the whole
 * read fail.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/sheet_fields.h"
#include "mapfile/recorded_corners.h"
#include "mapfile/writer.h"
#include "loaded_template.h"
#include "temp_dir.h"
#include "test_config.h"

namespace siatkomir {
namespace {

std::string Fixture(const std::string& name) {
    return testing::ReadBytes(std::string(SIATKOMIR_FIXTURES) + "/mapfile/" + name);
}

// `text` with its line starting `start` replaced by `line` (removed when empty).
std::string WithLine(std::string text, const std::string& start, const std::string& line) {
    // The leading newline ties the match to the start of a line, so the text's very first line
    // cannot be replaced. The offset found is that of the newline before the line.
    const std::size_t at = text.find("\n" + start);
    EXPECT_NE(at, std::string::npos) << start;
    const std::size_t end = text.find('\n', at + 1);
    // The count takes in the line's own newline: with at = 10 and end = 30, the 20 characters from
    // 11 to 30 go. An empty replacement therefore leaves no blank line behind.
    text.replace(at + 1, end - at, line.empty() ? "" : line + "\r\n");
    return text;
}

TEST(RecordedCorners, ReadsThePixelsAndCoordinatesTheWriterRecorded) {
    const std::optional<RecordedCorners> read = ReadRecordedCorners(Fixture("expected-sheet-19-30E-50-20N.map"));
    ASSERT_TRUE(read);
    // Corners run clockwise from the top left: top right, bottom right, bottom left. The minute
    // arrays below follow the same order.
    const CornerPixels pixels = {PixelPos(100, 120), PixelPos(3900, 110), PixelPos(3910, 2600), PixelPos(95, 2610)};
    EXPECT_EQ(read->Pixels, pixels);
    EXPECT_TRUE(read->MovingMapAgrees);
    const int lonMinutes[] = {30, 45, 45, 30}, latMinutes[] = {20, 20, 10, 10};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(read->Corners[i].LonDegrees, 19);
        EXPECT_EQ(read->Corners[i].LonMinutes, lonMinutes[i]);
        EXPECT_EQ(read->Corners[i].LatDegrees, 50);
        EXPECT_EQ(read->Corners[i].LatMinutes, latMinutes[i]);
        // The pixel is held twice, in the list and in the corner itself, and both must match.
        EXPECT_EQ(read->Corners[i].Pixel, pixels[i]);
    }
}

// What the writer fills into the installed template reads back whole: pixels
// past four digits, degrees below zero, minutes with decimals.
TEST(RecordedCorners, ReadsBackWhatTheWriterWritesIntoTheInstalledTemplate) {
    // Width and height are in minutes, and the other three corners are worked out from the top
    // left one.
    struct Case {
        const char* name;
        MapCorner topLeft;
        float width, height;
        CornerPixels pixels;
    };
    const Case cases[] = {
        {"quarter sheet at 51 N 18 E",
         MapCorner(18, 0, 51, 0),
         15,
         10,
         {PixelPos(150, 130), PixelPos(2249, 130), PixelPos(2253, 1569), PixelPos(147, 1569)}},
        {"300 MP scan, five-digit pixels",
         MapCorner(23, 0, 48, 40),
         60,
         40,
         {PixelPos(151, 133), PixelPos(19850, 129), PixelPos(19847, 14870), PixelPos(148, 14866)}},
        {"west of Greenwich, minutes with decimals",
         MapCorner(-12, 7.5f, 48, 52.5f),
         15,
         10,
         {PixelPos(0, 0), PixelPos(9999, 1), PixelPos(10000, 7000), PixelPos(2, 7001)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetCorners corners;
        for (int i = 0; i < 4; ++i) {
            // Indexes 1 and 2 are the right-hand corners, 2 and 3 the bottom ones.
            const bool east = i == 1 || i == 2, south = i == 2 || i == 3;
            corners[i] = MapCorner(c.topLeft.LonDegrees, c.topLeft.LonMinutes + (east ? c.width : 0),
                                   c.topLeft.LatDegrees, c.topLeft.LatMinutes - (south ? c.height : 0));
            // Adding the size can push minutes out of range: the quarter sheet's south edge starts
            // as 51 degrees and 0 - 10 = -10 minutes, the 60-minute sheet's east edge as 23
            // degrees 60 minutes.
            NormalizeCorner(corners[i]);
        }
        // Loaded afresh for each case because the fill changes the template. The picture size
        // passed below is large enough for the pixels of all three cases.
        CalibrationTemplate calibration =
            testing::LoadedTemplate(testing::ReadBytes(std::string(SIATKOMIR_DATA) + "/pusty.map"));
        FillCalibrationTemplate(calibration, corners, c.pixels, "/mapy/skan.jpg", PictureSize{20000, 15000});
        const std::optional<RecordedCorners> read = ReadRecordedCorners(calibration.Text());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->Pixels, c.pixels);
        EXPECT_TRUE(read->MovingMapAgrees);
        for (int i = 0; i < 4; ++i) {
            // Compared as decimal degrees, so the split into degrees and minutes need not match
            // field by field.
            EXPECT_DOUBLE_EQ(static_cast<double>(LonDecimal(read->Corners[i])),
                             static_cast<double>(LonDecimal(corners[i])))
                << "corner " << i + 1;
            EXPECT_DOUBLE_EQ(static_cast<double>(LatDecimal(read->Corners[i])),
                             static_cast<double>(LatDecimal(corners[i])))
                << "corner " << i + 1;
        }
    }
}

// The header's accepted and rejected lines, each set into the golden file.
TEST(RecordedCorners, TakesTheCornerLinesAsTheHeaderLists) {
    const std::string golden = Fixture("expected-sheet-19-30E-50-20N.map");
    std::string lfOnly;
    for (const char c : golden)
        if (c != '\r') lfOnly += c;
    std::string noMoving = golden;
    // Takes out one line per pass, leaving the Point lines as the sole source of pixels.
    for (int n = 1; n <= 4; ++n)
        noMoving = WithLine(noMoving, "MMPXY," + std::to_string(n), "");
    // For rows where the read fails, movingAgrees is not looked at.
    struct Case {
        const char* name;
        std::string text;
        bool read;
        bool movingAgrees;
    };
    // Missing MMPXY lines count as agreeing; one that differs from its Point line clears the flag
    // but does not stop the read. One bad Point line is enough to refuse the whole text. The comma
    // row fails because commas also separate fields: "10,0000,N" splits into 10, 0000 and N,
    // pushing the letter one field along.
    const Case cases[] = {
        {"LF line ends", lfOnly, true, true},
        {"no MMPXY lines", noMoving, true, true},
        {"an MMPXY line with other pixels", WithLine(golden, "MMPXY,3", "MMPXY,3,3911,2600"), true, false},
        {"MMPXY of a fifth point ignored", WithLine(golden, "MMPXY,4", "MMPXY,4,  95,2610\r\nMMPXY,5,1,1"), true, true},
        {"S and W", WithLine(golden, "Point02", "Point02,xy, 3900,  110,in, deg, 50, 20.0000,S, 19, 45.0000,W, grid"),
         true, true},
        {"corner 3's line missing", WithLine(golden, "Point03", ""), false, true},
        {"the template's empty line",
         WithLine(golden, "Point01", "Point01,xy,     ,     ,in, deg,    ,        ,N,    ,        ,E, grid"), false,
         true},
        {"a pixel with decimals",
         WithLine(golden, "Point02", "Point02,xy, 3900.5,  110,in, deg, 50, 20.0000,N, 19, 45.0000,E, grid"), false,
         true},
        {"minutes with a comma",
         WithLine(golden, "Point04", "Point04,xy,   95, 2610,in, deg, 50, 10,0000,N, 19, 30,0000,E, grid"), false,
         true},
        {"the line cut after the pixels", WithLine(golden, "Point01", "Point01,xy,  100,  120"), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<RecordedCorners> read = ReadRecordedCorners(c.text);
        ASSERT_EQ(read.has_value(), c.read);
        if (read) {
            EXPECT_EQ(read->MovingMapAgrees, c.movingAgrees);
        }
    }
    // This line ends at W, without the "grid" field, and must still be read.
    const std::optional<RecordedCorners> southWest = ReadRecordedCorners(
        WithLine(golden, "Point02", "Point02,xy, 3900,  110,in, deg, 50, 20.0000,S, 19, 45.0000,W"));
    ASSERT_TRUE(southWest);
    // The letter turns the whole value negative, minutes included: 50 degrees 20 minutes S is
    // -50.3333, not -50 + 0.3333 = -49.6667. Likewise 19 degrees 45 minutes W is -19.75.
    EXPECT_DOUBLE_EQ(static_cast<double>(LatDecimal(southWest->Corners[1])), -(50 + 20.0 / 60));
    EXPECT_DOUBLE_EQ(static_cast<double>(LonDecimal(southWest->Corners[1])), -(19 + 45.0 / 60));
}

}  // namespace
}  // namespace siatkomir
