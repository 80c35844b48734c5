/*
 * Checks how a calibration template splits raw text into lines and joins them again: CR LF, a lone
 * LF and a lone CR each end a line, and the text comes back with CR LF whichever of them went in.
 */
#include <gtest/gtest.h>

#include "mapfile/calibration_template.h"

namespace siatkomir {
namespace {

TEST(CalibrationTemplate, EveryLineBreakKindEndsALine) {
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
        std::string written;
    } cases[] = {
        {"CR LF", "a\r\nb", {"a", "b"}, "a\r\nb"},
        {"lone LF", "a\nb", {"a", "b"}, "a\r\nb"},
        {"lone CR", "a\rb", {"a", "b"}, "a\r\nb"},
        {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}, "a\r\n\r\nb"},
        {"final break gives an empty line", "a\r\n", {"a", ""}, "a\r\n"},
        {"empty text is one empty line", "", {""}, ""},
        {"8-bit bytes pass through",
         "\xb3\xf3\x64\xbf\r\n\x80",
         {"\xb3\xf3\x64\xbf", "\x80"},
         "\xb3\xf3\x64\xbf\r\n\x80"},
    };
    for (const auto& c : cases) {
        CalibrationTemplate calibration;
        calibration.SetText(c.text);
        EXPECT_EQ(calibration.Lines(), c.lines) << c.name;
        EXPECT_EQ(calibration.Text(), c.written) << c.name;
    }
}

TEST(CalibrationTemplate, WritingAMissingLineDoesNothing) {
    CalibrationTemplate calibration;
    calibration.SetText("0\r\n1");
    calibration.SetLine(1, "one");
    // Two lines have the indexes 0 and 1, so index 2 is one past the end: the call must neither
    // append a line nor fail.
    calibration.SetLine(2, "two");
    EXPECT_EQ(calibration.Text(), "0\r\none");
}

}  // namespace
}  // namespace siatkomir
