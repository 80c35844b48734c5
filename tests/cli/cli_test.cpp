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
#include "cli/batch_check.h"
#include "cli/json_text.h"
#include "cli/scan_picture.h"
#include "cli/sheet_corners.h"
#include "core/files.h"
#include "core/sheet_fields.h"
#include "mapfile/calibration_template.h"
#include "mapfile/writer.h"
#include "series/review_list.h"
#include "settings/settings.h"
#include "shape/shape_check.h"
#include "sheets/decode.h"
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
        {"surrogate half", "\xed\xa0\x80",
         "{\"file\": \"\\u00ed\\u00a0\\u0080\", \"file_hex\": \"eda080\", \"corners\": "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CornersJsonLine(row.bytes, std::nullopt, 0), row.start + "[null, null, null, null], \"ms\": null}");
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

// What siatkomir-make-sheet prints: the frame's four corner pixels.
CornerPixels MakeSheetPrinting(const std::string& arguments) {
    const std::string command = std::string(SIATKOMIR_MAKE_SHEET) + " " + arguments + " 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    CornerPixels pixels{};
    if (pipe == nullptr) return pixels;
    for (PixelPos& pixel : pixels)
        if (std::fscanf(pipe, "%d,%d", &pixel.X, &pixel.Y) != 2) ADD_FAILURE() << "no corners from: " << command;
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return pixels;
}

// A sheet drawn as the demo sheets are, in another format.
void MakeSheet(const testing::TempDir& folder, const std::string& name, const std::string& layout = "") {
    const std::string command =
        std::string(SIATKOMIR_MAKE_SHEET) + " " + folder / name + " 2400 1700 " + layout + " >/dev/null 2>&1";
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
    for (const auto& [name, expected] : {std::pair{"M-34-037-A.jpg", demo},
                                         {"M-34-037-B.jpg", demo},
                                         {"tiled.tif", rectangle},
                                         {"strips.TIFF", rectangle},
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
        std::fputs(
            "szer=15\r\nwyso=10\r\nCheckBox1=1\r\nCheckBox2=1\r\nCheckBox3=1\r\nEdit1=gotowe\r\n"
            "znak_dziesietny=.\r\n",
            file);
        std::fclose(file);
        folder_.MakeCurrent();  // where the template is found first
    }

    int Run(std::vector<std::string> arguments, std::string& output) {
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        const int status = RunBatch(arguments, out, err);
        std::rewind(out);
        output.clear();
        for (int c; (c = std::fgetc(out)) != EOF;)
            output += static_cast<char>(c);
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
    EXPECT_EQ(output, root + "/M-34-037-A.jpg: would write M-34-037-A.map\n" + root +
                          "/M-34-037-B.jpg: needs a look: .map already exists\n" + root +
                          "/M-34-038-A.jpg: needs a look: " + TornReason(output) + "\n" + root +
                          "/skan.jpg: needs a look: name in no form\n" +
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
    EXPECT_EQ(output, root +
                          "/M-34-037-A.jpg: needs a look: .map already exists\n"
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
    EXPECT_EQ(
        Run({"--settings", settings_, root + "/M-34-039-A.jpg", root + "/M-34-037-A.jpg", root + "/M-34-040-A.jpg"},
            output),
        kBatchSomeNeedALook);
    EXPECT_NE(output.find("M-34-039-A.jpg: needs a look: no template: Cannot open file pusty.map."), std::string::npos)
        << output;
    EXPECT_NE(output.find("3 scans: 0 written, 3 need a look"), std::string::npos) << output;

    MakeDemo(folder_);  // the template back
    EXPECT_EQ(
        Run({"--settings", settings_, root + "/M-34-039-A.jpg", root + "/M-34-040-A.jpg", root + "/M-34-037-B.jpg"},
            output),
        kBatchSomeNeedALook);
    EXPECT_EQ(output, root + "/M-34-039-A.jpg: needs a look: unreadable: JPEG error #53.\n" + root +
                          "/M-34-040-A.jpg: needs a look: unreadable: Cannot open file " + root + "/M-34-040-A.jpg.\n" +
                          root + "/M-34-037-B.jpg: written M-34-037-B.map\n" + "3 scans: 1 written, 2 need a look\n");
}

TEST_F(BatchFolder, CalibratesTiffAndPngScansAsJpegOnes) {
    // Each drawn in the true shape its name gives, as a scan of that sheet would be.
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
    EXPECT_EQ(
        Run({"--dry-run", "--settings", settings_, root + "/skan\nM-34-037-C.jpg", root + "/M-34-037-B.jpg"}, output),
        kBatchSomeNeedALook);
    EXPECT_EQ(output, root + "/skan\\x0aM-34-037-C.jpg: needs a look: name in no form\n" + root +
                          "/M-34-037-B.jpg: needs a look: .map already exists\n"
                          "2 scans: 0 would be written, 2 need a look\n");
}

// Any sheet the maker is given, by its name or by its corner and size, is drawn
// in its true shape: its corners pass the shape check, and the batch, which
// refuses a scan that fails it, refuses none for its shape.
TEST_F(BatchFolder, MadeSheetsHaveTheirTrueShapeAndTheBatchCalibratesThem) {
    const struct {
        const char* name;
        const char* file;
        const char* options;
        int width, height;
        const char* corner[4];
        int size[2];
    } cases[] = {
        {"quarter sheet 15' x 10'", "M-34-037-A.jpg", "", 2400, 1700, {"18", "0", "51", "0"}, {15, 10}},
        {"30' x 20' sheet, far south of its row", "L-35-144.jpg", "", 3000, 2000, {"29", "30", "44", "20"}, {30, 20}},
        {"1 degree x 40' sheet", "M-34-12.tif", "", 3000, 2400, {"23", "0", "51", "20"}, {60, 40}},
        {"3 x 2 degree sheet at 54 N", "N-33-4.png", "", 3600, 3000, {"15", "0", "54", "0"}, {180, 120}},
        {"a quarter letter naming no size, the size given",
         "M-34-037-E.jpg",
         "--size 15 10",
         2400,
         1700,
         {"18", "0", "51", "0"},
         {15, 10}},
        {"corner and size given",
         "M-34-038-B.jpg",
         "--corner 18 45 51 0 --size 15 10",
         2400,
         1700,
         {"18", "45", "51", "0"},
         {15, 10}},
    };
    testing::TempDir folder;
    std::filesystem::copy_file(folder_ / "pusty.map", folder / "pusty.map");
    std::string expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CornerPixels pixels = MakeSheetPrinting(std::string(c.options) + " " + folder / c.file + " " +
                                                      std::to_string(c.width) + " " + std::to_string(c.height));
        MemorySheetFields fields;
        for (int i = 0; i < 4; ++i)
            fields.SetText(static_cast<Field>(static_cast<int>(Field::MaskEdit1) + i), c.corner[i]);
        fields.SetText(Field::Edit5, std::to_string(c.size[0]));
        fields.SetText(Field::Edit6, std::to_string(c.size[1]));
        const ShapeCheck check = CheckSheetShape(BuildSheetCorners(fields, '.'), pixels);
        EXPECT_TRUE(check.Passed());
        // Whole pixels alone make the residuals: half a pixel at most per axis.
        for (int i = 0; i < 4; ++i)
            EXPECT_LT(check.Residual[i], 0.75) << "corner " << i + 1;
        // The top corners where a scan made by its size alone has them.
        EXPECT_EQ(pixels[0], PixelPos(150, 130));
        EXPECT_EQ(pixels[1], PixelPos(c.width - 151, 130));
        expected += folder / c.file + ": written " + DeriveImageNames(c.file).CalibrationFile + "\n";
    }
    folder.MakeCurrent();
    std::string output;
    const int status = Run({"--settings", settings_, folder.path().string()}, output);
    // Every scan is written, or left because a corner was not found: never
    // for its shape. (The corner finder declines the top-left corner of the
    // 1 degree x 40' sheet, a clean "L" with the kilometre grid's crossing
    // 125 px inside it; declining is allowed, a wrong corner never is.)
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < output.size();) {
        const std::size_t end = output.find('\n', at);
        lines.push_back(output.substr(at, end + 1 - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), std::size(cases) + 1) << output;
    int written = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (expected.find(line) != std::string::npos) {
            ++written;
            continue;
        }
        EXPECT_NE(line.find(": needs a look: corner "), std::string::npos) << line;
        EXPECT_NE(line.find(" not found\n"), std::string::npos) << line;
    }
    EXPECT_GE(written, 5) << output;
    EXPECT_EQ(status, written == static_cast<int>(std::size(cases)) ? kBatchAllWritten : kBatchSomeNeedALook) << output;
}

// The batch leaves the scans that need a look listed in their folder: a run
// over a folder replaces the list, a scan given alone only its own line, and
// the list goes once nothing is left. A .map already there is no look needed.
TEST_F(BatchFolder, ListsWhatNeedsALookInTheFolder) {
    const std::string root = folder_.path().string();
    std::string output;
    ASSERT_EQ(Run({"--dry-run", "--settings", settings_, root}, output), kBatchSomeNeedALook);
    EXPECT_FALSE(std::filesystem::exists(ReviewListPath(root))) << "a dry run writes no list";

    ASSERT_EQ(Run({"--settings", settings_, root}, output), kBatchSomeNeedALook);
    const std::string torn = TornReason(output);
    EXPECT_EQ(ReadReviewList(root),
              (std::vector<ReviewEntry>{{"M-34-038-A.jpg", torn}, {"skan.jpg", "name in no form"}}));
    const std::string listText = Read(ReviewListPath(root));
    EXPECT_EQ(listText.substr(0, listText.find('\n')), "# siatkomir: skany do przejrzenia (plik\tpowód)");

    // One scan given alone: its line is replaced, the others stay; a scan
    // given alone that is written leaves the list.
    MakeSheetPrinting("--stain 2 " + folder_ / "M-34-039-A.jpg" + " 2400 1700");
    ASSERT_EQ(Run({"--settings", settings_, root + "/M-34-039-A.jpg"}, output), kBatchSomeNeedALook) << output;
    const std::string stained =
        output.substr(output.find(": needs a look: ") + 16, output.find('\n') - output.find(": needs a look: ") - 16);
    EXPECT_EQ(ReadReviewList(root),
              (std::vector<ReviewEntry>{
                  {"M-34-038-A.jpg", torn}, {"skan.jpg", "name in no form"}, {"M-34-039-A.jpg", stained}}));
    std::filesystem::remove(folder_ / "skan.jpg");
    std::filesystem::copy_file(folder_ / "M-34-037-A.jpg", folder_ / "M-34-037-C.jpg");
    WriteReviewList(
        root,
        {{"M-34-038-A.jpg", torn}, {"M-34-037-C.jpg", "corner 1 (top left) not found"}, {"M-34-039-A.jpg", stained}});
    ASSERT_EQ(Run({"--settings", settings_, root + "/M-34-037-C.jpg"}, output), kBatchAllWritten) << output;
    EXPECT_EQ(ReadReviewList(root), (std::vector<ReviewEntry>{{"M-34-038-A.jpg", torn}, {"M-34-039-A.jpg", stained}}));

    // The folder again, with the torn and the unnamed scans gone: nothing left.
    std::filesystem::remove(folder_ / "M-34-038-A.jpg");
    std::filesystem::remove(folder_ / "skan.jpg");
    std::filesystem::remove(folder_ / "M-34-039-A.jpg");
    ASSERT_EQ(Run({"--settings", settings_, root}, output), kBatchSomeNeedALook) << output;  // B's .map was there
    EXPECT_FALSE(std::filesystem::exists(ReviewListPath(root)));
}

// --check: each .map held against the corners found again, writing nothing.
TEST_F(BatchFolder, CheckReportsMapsThatDifferAndThoseItCannotVerify) {
    testing::TempDir folder;
    std::filesystem::copy_file(folder_ / "pusty.map", folder / "pusty.map");
    for (const char* name : {"M-34-037-A.jpg", "M-34-037-B.jpg", "M-34-037-C.jpg", "M-34-037-D.jpg"})
        MakeSheetPrinting(folder / name + " 2400 1700");
    folder.MakeCurrent();
    const std::string root = folder.path().string();
    std::string output;
    ASSERT_EQ(Run({"--settings", settings_, root}, output), kBatchAllWritten) << output;

    // A one pixel off (allowed), B three pixels off at corner 2, C's scan
    // stained at corner 3 since, D as written; and a scan without a .map.
    const auto shift = [&](const char* map, const std::string& from, const std::string& to) {
        std::string text = Read(folder / map);
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        WriteFileAtomically(folder / map, text, folder / map);
    };
    shift("M-34-037-A.map", "Point01,xy,  150,", "Point01,xy,  151,");
    shift("M-34-037-A.map", "MMPXY,1, 150,", "MMPXY,1, 151,");
    shift("M-34-037-B.map", "Point02,xy, 2249,  130,", "Point02,xy, 2249,  133,");
    shift("M-34-037-B.map", "MMPXY,2,2249, 130", "MMPXY,2,2249, 133");
    MakeSheetPrinting("--stain 3 " + folder / "M-34-037-C.jpg" + " 2400 1700");
    std::filesystem::copy_file(folder / "M-34-037-D.jpg", folder / "M-34-038-A.jpg");
    std::vector<std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        before.push_back(entry.path().string() + " " + Read(entry.path().string()));
    std::sort(before.begin(), before.end());

    EXPECT_EQ(Run({"--check", root}, output), kBatchSomeNeedALook);
    EXPECT_EQ(output,
              root + "/M-34-037-A.jpg: M-34-037-A.map agrees\n" + root +
                  "/M-34-037-B.jpg: M-34-037-B.map differs: corner 2 (top right) off by 3.0 px (.map "
                  "2249,133, found 2249,130)\n" +
                  root + "/M-34-037-C.jpg: M-34-037-C.map not verifiable: corner 3 (bottom right) not found again\n" +
                  root + "/M-34-037-D.jpg: M-34-037-D.map agrees\n" +
                  "4 .map files checked: 2 agree, 1 differs, 1 not verifiable; 1 scan without a .map of its own\n");
    std::vector<std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        after.push_back(entry.path().string() + " " + Read(entry.path().string()));
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before) << "the check writes nothing";

    // All agree: exit status 0.
    EXPECT_EQ(Run({"--check", root + "/M-34-037-A.jpg", root + "/M-34-037-D.jpg"}, output), kBatchAllWritten) << output;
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
