// The command-line tools' parts: JSON text of file names, the corners of a
// demo sheet, and siatkomir-batch on a folder of generated sheets, checked
// against what "Zapisz" writes for the same corners.

#include <array>
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/json_text.h"
#include "cli/scan_picture.h"
#include "cli/sheet_corners.h"
#include "core/files.h"
#include "core/sheet_fields.h"
#include "mapfile/calibration_template.h"
#include "mapfile/writer.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace siatkomir::cli {
namespace {

TEST(JsonString, EscapesWhatJsonMayNotHoldAndKeepsUtf8) {
    struct Row {
        const char* name;
        std::string bytes;
        std::string json;
    };
    const std::vector<Row> rows = {
        {"plain name", "M-34-037-A.jpg", "\"M-34-037-A.jpg\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"short escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {"other control characters", std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
        {"DEL passes", "\x7f", "\"\x7f\""},
        {"UTF-8 kept", "Łąki-ż.jpg", "\"Łąki-ż.jpg\""},
        {"four-byte UTF-8 kept", "\xf0\x9f\x97\xba", "\"\xf0\x9f\x97\xba\""},
        {"Latin-1 byte read as Latin-1", "\xb3\xb9ki.jpg", "\"\\u00b3\\u00b9ki.jpg\""},
        {"cut sequence at the end", "a\xc5", "\"a\\u00c5\""},
        {"overlong form", "\xc0\xaf", "\"\\u00c0\\u00af\""},
        {"surrogate half", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
        {"lone continuation byte", "\x80x", "\"\\u0080x\""},
        {"empty", "", "\"\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(JsonString(row.bytes), row.json);
    }
}

// The bytes of a name that is not valid UTF-8 go beside its Latin-1 reading,
// which alone cannot tell a stray byte from the letter it reads as.
TEST(CornersJsonLine, ANameThatIsNotUtf8HasItsBytesBesideIt) {
    struct Row {
        const char* name;
        std::string bytes;
        std::string start;
    };
    const std::vector<Row> rows = {
        {"plain name", "M-34-037-A.jpg", "{\"file\": \"M-34-037-A.jpg\", \"corners\": "},
        {"UTF-8 letter", "\xc2\xb9.jpg", "{\"file\": \"\xc2\xb9.jpg\", \"corners\": "},
        {"control characters are text", "a\nb.jpg", "{\"file\": \"a\\nb.jpg\", \"corners\": "},
        {"stray byte reading as the same letter", "\xb9.jpg",
         "{\"file\": \"\\u00b9.jpg\", \"file_hex\": \"b92e6a7067\", \"corners\": "},
        {"CP1250 name", "\xb3\xb9ki.jpg",
         "{\"file\": \"\\u00b3\\u00b9ki.jpg\", \"file_hex\": \"b3b96b692e6a7067\", \"corners\": "},
        {"cut sequence at the end", "a\xc5", "{\"file\": \"a\\u00c5\", \"file_hex\": \"61c5\", \"corners\": "},
        {"surrogate half", "\xed\xa0\x80", "{\"file\": \"\\u00ed\\u00a0\\u0080\", \"file_hex\": \"eda080\", \"corners\": "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CornersJsonLine(row.bytes, std::nullopt, 0),
                  row.start + "[null, null, null, null], \"ms\": null}");
    }
}

TEST(ReportText, EscapesControlCharactersOnly) {
    struct Row {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"plain path", "./M-34-037-A.jpg", "./M-34-037-A.jpg"},
        {"line break", "a\nb.jpg", "a\\x0ab.jpg"},
        {"carriage return and tab", "a\r\tb", "a\\x0d\\x09b"},
        {"escape and delete", "\x1b[1m\x7f", "\\x1b[1m\\x7f"},
        {"UTF-8 and stray bytes pass", "Łąki-\xb9.jpg", "Łąki-\xb9.jpg"},
        {"backslash and quote pass", "a\\b\"c", "a\\b\"c"},
        {"empty", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ReportText(row.bytes), row.text);
    }
}

TEST(CornersJsonLine, FoundCornersAreTheirRoundedPixelsDeclinedOnesNull) {
    SheetProposals proposals;
    proposals[0] = {true, 149.5, 130.49, 0.9, {}, {}, ""};
    proposals[1] = {false, 2249.0, 130.0, 0.1, {}, {}, "no L"};
    proposals[2] = {true, 2248.51, 1569.5, 0.8, {}, {}, ""};
    proposals[3] = {true, -0.5, 0.2, 0.7, {}, {}, ""};
    EXPECT_EQ(CornersJsonLine("a.jpg", proposals, 12.3456),
              "{\"file\": \"a.jpg\", \"corners\": [[150, 130], null, [2249, 1570], [-1, 0]], \"ms\": 12.346}");
    EXPECT_EQ(CornersJsonLine("b\".jpg", std::nullopt, 5),
              "{\"file\": \"b\\\".jpg\", \"corners\": [null, null, null, null], \"ms\": null}");
}

std::string Read(const std::string& path) {
    return ReadWholeFile(path);
}

// A folder with the template and the two demo sheets (frame corners at
// (150, 130) and one pixel short of (W - 150, H - 130), 15' x 10').
void MakeDemo(const testing::TempDir& folder) {
    const std::string command = std::string(SIATKOMIR_MAKE_SHEET) + " --demo " + folder.path().string() + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

// A sheet drawn as the demo sheets are, in another format.
void MakeSheet(const testing::TempDir& folder, const std::string& name, const std::string& layout = "") {
    const std::string command = std::string(SIATKOMIR_MAKE_SHEET) + " " + folder / name + " 2400 1700 " +
                                layout + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

TEST(SheetCorners, FindTheFrameCornerPixelsInEveryFormat) {
    testing::TempDir folder;
    MakeDemo(folder);
    MakeSheet(folder, "tiled.tif", "tiled-lzw");
    MakeSheet(folder, "strips.TIFF", "strips-deflate");
    MakeSheet(folder, "rows.png");
    // The demo sheets' frames have their true shape; a sheet made by its size
    // alone has a rectangle 150 x 130 pixels in from the picture's corners.
    using Corners = std::array<std::array<int, 2>, 4>;
    const Corners demo = {{{150, 130}, {2249, 130}, {2253, 1569}, {147, 1569}}};
    const Corners rectangle = {{{150, 130}, {2249, 130}, {2249, 1569}, {150, 1569}}};
    for (const auto& [name, expected] : {std::pair{"M-34-037-A.jpg", demo}, {"M-34-037-B.jpg", demo},
                                         {"tiled.tif", rectangle}, {"strips.TIFF", rectangle},
                                         {"rows.png", rectangle}}) {
        SCOPED_TRACE(name);
        const ScanPicture scan = LoadScan(folder / name, JpegThreads::AsTheMachineAllows);
        ASSERT_FALSE(scan.Image.isNull()) << scan.Error;
        const SheetProposals found = FindSheetCorners(RowsOf(scan.Image));
        for (int i = 0; i < 4; ++i) {
            const std::optional<CornerPixel> pixel = PixelOf(found[i]);
            ASSERT_TRUE(pixel) << "corner " << i + 1 << ": " << found[i].reason;
            // Each line's centre is drawn on the corner pixel's centre.
            EXPECT_EQ(pixel->X, expected[i][0]) << "corner " << i + 1;
            EXPECT_EQ(pixel->Y, expected[i][1]) << "corner " << i + 1;
        }
    }
}

// What "Zapisz" writes for this scan with the corners the finder proposes.
std::string SavedByTheWindow(const std::string& folder, const std::string& name, const std::string& settingsPath) {
    const std::string path = folder + "/" + name;
    const ScanPicture scan = LoadScan(path, JpegThreads::AsTheMachineAllows);
    const SheetProposals found = FindSheetCorners(RowsOf(scan.Image));
    MemorySheetFields fields;
    CalibrationTemplate calibration;
    LoadSettings(fields, calibration, settingsPath);
    LoadTemplate(calibration, folder + "/pusty.map");
    fields.SetChecked(Flag::CheckBox2, false);
    fields.SetImagePath(path);
    fields.SetPicture(PictureSize{scan.Image.width(), scan.Image.height()});
    fields.SetText(Field::MaskEdit1, "18");
    fields.SetText(Field::MaskEdit2, "00.0000");
    fields.SetText(Field::MaskEdit3, "51");
    fields.SetText(Field::MaskEdit4, "00.0000");
    for (int n = 1; n <= 4; ++n) {
        fields.SetText(CornerXField(n), std::to_string(PixelOf(found[n - 1])->X));
        fields.SetText(CornerYField(n), std::to_string(PixelOf(found[n - 1])->Y));
        fields.SetChecked(CornerFlag(n), true);
    }
    testing::TempDir elsewhere;
    EXPECT_EQ(SaveCalibration(fields, calibration, '.', elsewhere.path().string()), SaveOutcome::Saved);
    return Read(elsewhere / "M-34-037-A.map");
}

// The reason given for the torn sheet in a report.
std::string TornReason(const std::string& output) {
    const std::string marker = "M-34-038-A.jpg: needs a look: ";
    const std::size_t at = output.find(marker);
    if (at == std::string::npos) return "(no line)";
    const std::size_t from = at + marker.size();
    return output.substr(from, output.find('\n', from) - from);
}

class BatchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        MakeDemo(folder_);
        const std::string root = folder_.path().string();
        // A name in no form, a sheet whose .map is there already, and a sheet
        // with its top-left corner torn off.
        std::filesystem::copy_file(folder_ / "M-34-037-A.jpg", folder_ / "skan.jpg");
        {
            std::FILE* map = std::fopen((folder_ / "M-34-037-B.map").c_str(), "wb");
            std::fputs("someone else's calibration\r\n", map);
            std::fclose(map);
        }
        QImage torn(QString::fromStdString(folder_ / "M-34-037-A.jpg"));
        ASSERT_FALSE(torn.isNull());
        {
            QPainter painter(&torn);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(60, 60, 60));  // the scanner's lid behind the tear
            painter.drawPolygon(QPolygon({QPoint(0, 0), QPoint(420, 0), QPoint(0, 360)}));
        }
        ASSERT_TRUE(torn.save(QString::fromStdString(folder_ / "M-34-038-A.jpg"), "jpeg", 85));
        settings_ = folder_ / "tyczkownia.ini";
        std::FILE* file = std::fopen(settings_.c_str(), "wb");
        // Filing on: the batch writes beside the scan all the same.
        std::fputs("szer=15\r\nwyso=10\r\nCheckBox1=1\r\nCheckBox2=1\r\nCheckBox3=1\r\nEdit1=gotowe\r\n"
                   "znak_dziesietny=.\r\n", file);
        std::fclose(file);
        folder_.MakeCurrent();  // where the template is found first
    }

    int Run(std::vector<std::string> arguments, std::string& output) {
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        const int status = RunBatch(arguments, out, err);
        std::rewind(out);
        output.clear();
        for (int c; (c = std::fgetc(out)) != EOF;) output += static_cast<char>(c);
        std::fclose(out);
        std::fclose(err);
        return status;
    }

    testing::TempDir folder_;
    std::string settings_;
};

TEST_F(BatchFolder, WritesOnlyTheSheetsThatNeedNoLookAsZapiszWouldWriteThem) {
    const std::string root = folder_.path().string();
    std::string output;
    ASSERT_EQ(Run({"--dry-run", "--settings", settings_, root}, output), kBatchSomeNeedALook);
    EXPECT_EQ(output,
              root + "/M-34-037-A.jpg: would write M-34-037-A.map\n" +
              root + "/M-34-037-B.jpg: needs a look: .map already exists\n" +
              root + "/M-34-038-A.jpg: needs a look: " + TornReason(output) + "\n" +
              root + "/skan.jpg: needs a look: name in no form\n" +
              "4 scans: 1 would be written, 3 need a look\n");
    // The torn corner is declined (and with it a neighbour whose side the joint
    // judgement can no longer confirm), or a corner proposed at the tear is
    // caught by the shape check; either way nothing is written for it.
    const std::string torn = TornReason(output);
    EXPECT_TRUE(torn.rfind("corner 1 (top left) not found", 0) == 0 ||
                torn.rfind("shape check: one of the corners off by ", 0) == 0)
        << torn;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "M-34-037-A.map"));

    ASSERT_EQ(Run({"--settings", settings_, "--jobs", "2", root}, output), kBatchSomeNeedALook);
    EXPECT_EQ(output.substr(0, output.find('\n')), root + "/M-34-037-A.jpg: written M-34-037-A.map");
    EXPECT_EQ(Read(folder_ / "M-34-037-A.map"), SavedByTheWindow(root, "M-34-037-A.jpg", settings_));
    EXPECT_EQ(Read(folder_ / "M-34-037-B.map"), "someone else's calibration\r\n");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "M-34-038-A.map"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "skan.map"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "gotowe"));
    EXPECT_TRUE(std::filesystem::exists(folder_ / "M-34-037-A.jpg"));

    // A second run finds the .map it wrote and leaves it.
    ASSERT_EQ(Run({"--settings", settings_, "--jobs", "1", root + "/M-34-037-A.jpg"}, output), kBatchSomeNeedALook);
    EXPECT_EQ(output, root + "/M-34-037-A.jpg: needs a look: .map already exists\n"
                             "1 scan: 0 written, 1 needs a look\n");
}

TEST_F(BatchFolder, ReportsEachBadScanAndGoesOn) {
    const std::string root = folder_.path().string();
    std::filesystem::remove(folder_ / "pusty.map");
    std::filesystem::remove(folder_ / "M-34-037-B.map");
    {
        std::FILE* file = std::fopen((folder_ / "M-34-039-A.jpg").c_str(), "wb");
        std::fputs("not a picture", file);
        std::fclose(file);
    }
    // No template anywhere it is looked for: the settings folder is this one.
    std::string output;
    EXPECT_EQ(Run({"--settings", settings_, root + "/M-34-039-A.jpg", root + "/M-34-037-A.jpg",
                   root + "/M-34-040-A.jpg"},
                  output),
              kBatchSomeNeedALook);
    EXPECT_NE(output.find("M-34-039-A.jpg: needs a look: no template: Cannot open file pusty.map."), std::string::npos)
        << output;
    EXPECT_NE(output.find("3 scans: 0 written, 3 need a look"), std::string::npos) << output;

    MakeDemo(folder_);  // the template back
    EXPECT_EQ(Run({"--settings", settings_, root + "/M-34-039-A.jpg", root + "/M-34-040-A.jpg",
                   root + "/M-34-037-B.jpg"},
                  output),
              kBatchSomeNeedALook);
    EXPECT_EQ(output, root + "/M-34-039-A.jpg: needs a look: unreadable: JPEG error #53.\n" +
                          root + "/M-34-040-A.jpg: needs a look: unreadable: Cannot open file " + root +
                          "/M-34-040-A.jpg.\n" + root + "/M-34-037-B.jpg: written M-34-037-B.map\n" +
                          "3 scans: 1 written, 2 need a look\n");
}

TEST_F(BatchFolder, CalibratesTiffAndPngScansAsJpegOnes) {
    // Sheets at the equator, where the drawn rectangle is the sheet's true shape.
    testing::TempDir folder;
    std::filesystem::copy_file(folder_ / "pusty.map", folder / "pusty.map");
    MakeSheet(folder, "A-34-037-A.tif", "tiled-lzw");
    MakeSheet(folder, "A-34-037-B.TIFF", "strips-deflate");
    MakeSheet(folder, "A-34-037-C.png");
    folder.MakeCurrent();
    const std::string root = folder.path().string();
    std::string output;
    ASSERT_EQ(Run({"--settings", settings_, root}, output), kBatchAllWritten) << output;
    EXPECT_EQ(output, root + "/A-34-037-A.tif: written A-34-037-A.map\n" + root +
                          "/A-34-037-B.TIFF: written A-34-037-B.map\n" + root +
                          "/A-34-037-C.png: written A-34-037-C.map\n" + "3 scans: 3 written, 0 need a look\n");
    const std::string map = Read(folder / "A-34-037-A.map");
    EXPECT_NE(map.find("\r\n" + root + "/A-34-037-A.tif\r\n"), std::string::npos) << map;
}

// A name with a line break keeps to its own line of the report.
TEST_F(BatchFolder, ANameWithALineBreakKeepsToItsLine) {
    const std::string root = folder_.path().string();
    std::filesystem::copy_file(folder_ / "M-34-037-A.jpg", folder_ / "skan\nM-34-037-C.jpg");
    std::string output;
    EXPECT_EQ(Run({"--dry-run", "--settings", settings_, root + "/skan\nM-34-037-C.jpg", root + "/M-34-037-B.jpg"},
                  output),
              kBatchSomeNeedALook);
    EXPECT_EQ(output, root + "/skan\\x0aM-34-037-C.jpg: needs a look: name in no form\n" + root +
                          "/M-34-037-B.jpg: needs a look: .map already exists\n"
                          "2 scans: 0 would be written, 2 need a look\n");
}

TEST_F(BatchFolder, CommandLineMistakesAreUsageErrors) {
    std::string output;
    EXPECT_EQ(Run({}, output), kBatchUsage);
    EXPECT_EQ(Run({"--frobnicate", "."}, output), kBatchUsage);
    EXPECT_EQ(Run({"--jobs", "0", "."}, output), kBatchUsage);
    EXPECT_EQ(Run({"--settings", folder_ / "no-such.ini", "."}, output), kBatchUsage);
    EXPECT_EQ(output, "");
}

}  // namespace
}  // namespace siatkomir::cli
