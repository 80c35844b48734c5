/*
 * Runs SaveCalibration on a template held in memory and a set of sheet fields, then looks at the
 * outcome or error, the template's lines and the files in a temporary folder. The tests pin the
 * order of a save: corners, path and number fields are checked first, then the template's lines
 * are filled in, the .map is written, and last the scan and its .map may move to a subfolder. A
 * refusal by those checks must leave both template and folder as they were. Golden files compare
 * whole outputs; the other tests compare single lines by zero-based index.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "mapfile/writer.h"
#include "expect_error.h"
#include "loaded_template.h"
#include "sheet_ready_to_save.h"
#include "temp_dir.h"
#include "test_config.h"

namespace siatkomir {
namespace {

namespace fs = std::filesystem;
using testing::LoadedTemplate;
using testing::ReadBytes;
using testing::SheetReadyToSave;
using testing::TempDir;
using testing::WriteBytes;

// A template of `count` lines named after their numbers, one with 8-bit text.
std::string NumberedTemplate(int count, bool finalBreak) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        // Breaks go only between lines, so 50 lines without a final break split into exactly 50,
        // while a final break adds an empty 51st line at index 50.
        if (i > 0) text += "\r\n";
        // Index 3 gets bytes above 0x7f, which a conversion to UTF-8 on the way to the file would
        // change.
        text += i == 3 ? std::string("Datum \xb3\xf3\x64\xbf") : "line " + std::to_string(i);
    }
    return finalBreak ? text + "\r\n" : text;
}

// A golden file of tests/fixtures/mapfile, byte for byte.
std::string Fixture(const std::string& name) {
    return ReadBytes(std::string(SIATKOMIR_FIXTURES) + "/mapfile/" + name);
}

// The fixture names a scan but does not create it, so a save has to succeed from the path's text
// alone. Tests that need a scan to be moved write one themselves.
class SaveTest : public ::testing::Test {
protected:
    // Has to stay the first member: folder and image are built from it, and members are
    // initialised in the order they are declared.
    TempDir dir;
    // The folder the save writes into, never the current one.
    const std::string folder = dir.path().string();
    std::string image = dir / "M-34-037-A.jpg";
    // The .map goes into the folder given wherever the scan is; a path that is
    // the same on every run lets the golden files hold it.
    const std::string fixedImage = "/mapy/M-34-037-A.jpg";
};

TEST_F(SaveTest, FillsTheSixteenLinesAndKeepsTheRestByteForByte) {
    // 60 lines and a final break; line 3 holds 8-bit text.
    CalibrationTemplate calibration = LoadedTemplate(NumberedTemplate(60, true));
    const MemorySheetFields fields = SheetReadyToSave(fixedImage);

    EXPECT_EQ(SaveCalibration(fields, calibration, '.', folder), SaveOutcome::Saved);
    EXPECT_EQ(ReadBytes(dir / "M-34-037-A.map"), Fixture("expected-sheet-19-30E-50-20N.map"));

    // A second save with the same fields writes the same bytes again.
    EXPECT_EQ(SaveCalibration(fields, calibration, '.', folder), SaveOutcome::Saved);
    // The template already carries the values of the first save here, so filling in a line must
    // replace it and not add to it.
    EXPECT_EQ(ReadBytes(dir / "M-34-037-A.map"), Fixture("expected-sheet-19-30E-50-20N.map"));
}

TEST_F(SaveTest, CarriesInTheCalibrationPoints) {
    // 56 lines, no final break.
    CalibrationTemplate calibration = LoadedTemplate(NumberedTemplate(56, false));
    MemorySheetFields fields = SheetReadyToSave(fixedImage);
    // 19°52.5' E 50°05' N: the east corners carry into 20°, the south ones borrow from 50°.
    fields.SetText(Field::MaskEdit2, "52.5");
    fields.SetText(Field::MaskEdit4, "5");
    // The sheet is 15 minutes wide, so the east side lies at 52.5 + 15 = 67.5 minutes, which has
    // to come out as 20 degrees and 7.5 minutes.
    ASSERT_EQ(SaveCalibration(fields, calibration, '.', folder), SaveOutcome::Saved);
    EXPECT_EQ(ReadBytes(dir / "M-34-037-A.map"), Fixture("expected-carries.map"));
}

// Zones are 6 degrees wide, and the number n before the 500000 in the easting is the longitude
// divided by 6, rounded down, plus 1. For 17 degrees that is 2 + 1 = 3, with the meridian at 6 * 3
// - 3 = 15 and the easting 3500000. West of Greenwich the rounding must go down and not towards
// zero: -5 gives -1 + 1 = 0, which wraps to 60, and -12 gives -1, which wraps to 59. The meridian
// does not wrap and stays at -3 and -9.
TEST_F(SaveTest, ProjectionFollowsTheZoneOfCornerOne) {
    const struct {
        const char* name;
        const char* degrees;
        const char* minutes;
        const char* line;
    } cases[] = {
        {"last degree of zone 33", "17", "0",
         "Projection Setup,     0.000000000,    15.000000000,     1.000000000,      3500000.00,            0.00,,,,,"},
        {"first degree of zone 34", "18", "0",
         "Projection Setup,     0.000000000,    21.000000000,     1.000000000,      4500000.00,            0.00,,,,,"},
        {"minutes carry into the next zone", "17", "75",
         "Projection Setup,     0.000000000,    21.000000000,     1.000000000,      4500000.00,            0.00,,,,,"},
        {"greenwich", "0", "0",
         "Projection Setup,     0.000000000,     3.000000000,     1.000000000,      1500000.00,            0.00,,,,,"},
        {"west of greenwich", "-5", "0",
         "Projection Setup,     0.000000000,    -3.000000000,     1.000000000,     60500000.00,            0.00,,,,,"},
        {"far west", "-12", "0",
         "Projection Setup,     0.000000000,    -9.000000000,     1.000000000,     59500000.00,            0.00,,,,,"},
    };
    for (const auto& c : cases) {
        CalibrationTemplate calibration = LoadedTemplate(NumberedTemplate(56, false));
        MemorySheetFields fields = SheetReadyToSave(image);
        fields.SetText(Field::MaskEdit1, c.degrees);
        // 75 minutes are accepted as they are: 17 degrees 75 minutes is 18.25 degrees, so the zone
        // has to be worked out from degrees and minutes together.
        fields.SetText(Field::MaskEdit2, c.minutes);
        // Each case saves to the same M-34-037-A.map, so the file left by the case before has to
        // be replaced.
        ASSERT_EQ(SaveCalibration(fields, calibration, '.', folder), SaveOutcome::Saved);
        EXPECT_EQ(calibration.Line(39), c.line) << c.name;
    }
}

// The minus sign takes the place of a padding blank, so the columns keep their width: "
// -12.000000" is 11 characters long, just like "  19.500000".
TEST_F(SaveTest, WesternSheetsKeepEveryCharacter) {
    CalibrationTemplate calibration = LoadedTemplate(NumberedTemplate(56, false));
    MemorySheetFields fields = SheetReadyToSave(image);
    fields.SetText(Field::MaskEdit1, "-12");
    fields.SetText(Field::MaskEdit2, "0");
    ASSERT_EQ(SaveCalibration(fields, calibration, '.', folder), SaveOutcome::Saved);
    EXPECT_EQ(calibration.Line(9),
              "Point01,xy,  100,  120,in, deg, 50, 20.0000,N, -12,  0.0000,E, grid,   ,           ,           ,N");
    EXPECT_EQ(calibration.Line(49), "MMPLL,1, -12.000000,  50.333300");
}

TEST_F(SaveTest, ShortTemplateGetsOnlyItsLines) {
    // Index 49 belongs to the first MMPLL line and index 50 to the second. Without a final break
    // 50 lines end at index 49, so the file ends with corner 1. With one, the empty line at index
    // 50 exists and is filled with corner 2, and the file then ends without a break.
    for (const bool finalBreak : {true, false}) {
        SCOPED_TRACE(finalBreak ? "ends with a break" : "no final break");
        const std::string templateText = NumberedTemplate(50, finalBreak);
        CalibrationTemplate calibration = LoadedTemplate(templateText);
        ASSERT_EQ(SaveCalibration(SheetReadyToSave(image), calibration, '.', folder), SaveOutcome::Saved);
        const std::string written = ReadBytes(dir / "M-34-037-A.map");
        if (finalBreak) {
            EXPECT_TRUE(written.ends_with("\r\nMMPLL,2,  19.750000,  50.333300")) << written;
        } else {
            EXPECT_TRUE(written.ends_with("\r\nMMPLL,1,  19.500000,  50.333300")) << written;
        }
        // The values for the later lines are dropped; the template must not grow to take them.
        EXPECT_EQ(calibration.LineCount(), finalBreak ? 51u : 50u);
    }
}

// The map name is the part of the base name before its first dot, so "M-34-037-A.kopia.jpg" gives
// "M-34-037-A". Dots in folder names do not count, and a base name without a dot gives an empty
// name and a file called just ".map".
TEST_F(SaveTest, NamesComeFromTheBaseName) {
    const struct {
        const char* name;
        std::string path;
        std::string mapName;
        std::string file;
    } cases[] = {
        {"dots in folders", "/mapy.2010/M-34-037-A.jpg", "M-34-037-A", "M-34-037-A.map"},
        {"several dots", "/mapy/M-34-037-A.kopia.jpg", "M-34-037-A", "M-34-037-A.map"},
        {"no dot", "/mapy/mapa", "", ".map"},
        {"no image yet", "", "", ".map"},
        {"long path", "/" + std::string(200, 'k') + "/L-35-001.jpg", "L-35-001", "L-35-001.map"},
    };
    for (const auto& c : cases) {
        CalibrationTemplate calibration = LoadedTemplate(NumberedTemplate(56, false));
        ASSERT_EQ(SaveCalibration(SheetReadyToSave(c.path), calibration, '.', folder), SaveOutcome::Saved);
        EXPECT_EQ(calibration.Line(1), c.mapName) << c.name;
        EXPECT_EQ(calibration.Line(2), c.path) << c.name;
        EXPECT_EQ(calibration.Line(9).substr(0, 10), "Point01,xy") << c.name;
        EXPECT_TRUE(fs::exists(dir / c.file)) << c.name;
        // Several cases share a file name, and a file left behind would satisfy the next case's
        // check even if that save wrote nothing.
        fs::remove(dir / c.file);
    }
}

TEST_F(SaveTest, RefusesUntilEveryCornerIsFixed) {
    for (int n = 1; n <= 4; ++n) {
        const std::string templateText = NumberedTemplate(56, false);
        CalibrationTemplate calibration = LoadedTemplate(templateText);
        MemorySheetFields fields = SheetReadyToSave(image);
        fields.SetChecked(CornerFlag(n), false);
        // With this field blanked too, the answer must still be the one about the corners, and it
        // comes back as an outcome, not as an error.
        fields.SetText(Field::Edit5, "");
        EXPECT_EQ(SaveCalibration(fields, calibration, '.', folder), SaveOutcome::CornersNotMarked);
        EXPECT_EQ(calibration.Text(), templateText);
        EXPECT_FALSE(fs::exists(dir / "M-34-037-A.map"));
    }
}

TEST_F(SaveTest, FirstBadFieldStopsTheSaveBeforeAnyWrite) {
    // The first three cases break two fields each, and the value quoted in the message tells which
    // was read first. Together they fix the order: Edit6, then Edit1y, Edit1x and Edit2y. The last
    // two show that a trailing blank and a fraction are refused in whole-number fields.
    const struct {
        const char* name;
        std::map<Field, const char*> changes;
        const char* message;
    } cases[] = {
        {"height before pixels", {{Field::Edit6, ""}, {Field::Edit1y, ""}}, "'' is not a valid floating point value"},
        {"y before x", {{Field::Edit1x, "a"}, {Field::Edit1y, "b"}}, "'b' is not a valid integer value"},
        {"corner 1 before corner 2", {{Field::Edit1x, "a"}, {Field::Edit2y, "b"}}, "'a' is not a valid integer value"},
        {"last pixel field", {{Field::Edit4x, "12 "}}, "'12 ' is not a valid integer value"},
        {"degrees are whole", {{Field::MaskEdit3, "50.5"}}, "'50.5' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string templateText = NumberedTemplate(56, false);
        CalibrationTemplate calibration = LoadedTemplate(templateText);
        MemorySheetFields fields = SheetReadyToSave(image);
        for (const auto& [field, text] : c.changes)
            fields.SetText(field, text);
        EXPECT_APP_ERROR(SaveCalibration(fields, calibration, '.', folder), c.message);
        // Holds for Edit4x as well, the last pixel field, so the fields are all converted before
        // the first line of the template is filled in.
        EXPECT_EQ(calibration.Text(), templateText);
        EXPECT_FALSE(fs::exists(dir / "M-34-037-A.map"));
    }
}

TEST_F(SaveTest, WithoutATemplateNothingIsWritten) {
    CalibrationTemplate calibration;
    // The failure is only stored here; the save is what reports it, with this same text.
    calibration.SetTemplateMissing("Cannot open file pusty.map");
    EXPECT_APP_ERROR(SaveCalibration(SheetReadyToSave(image), calibration, '.', folder), "Cannot open file pusty.map");
    EXPECT_FALSE(fs::exists(dir / "M-34-037-A.map"));
}

TEST_F(SaveTest, AFileThatCannotBeCreatedKeepsTheFilingBack) {
    CalibrationTemplate calibration = LoadedTemplate(NumberedTemplate(56, false));
    MemorySheetFields fields = SheetReadyToSave(image);
    // CheckBox2 turns filing on and Edit1 names the subfolder to file into.
    fields.SetChecked(Flag::CheckBox2, true);
    fields.SetText(Field::Edit1, "gotowe");
    fs::create_directory(dir / "gone");
    // Created and removed again, so the path is well formed but its folder does not exist. The
    // save must fail and not create the folder, and its message gives the file name alone.
    fs::remove(dir / "gone");
    EXPECT_APP_ERROR(SaveCalibration(fields, calibration, '.', dir / "gone"), "Cannot create file M-34-037-A.map");
    // Filing starts only once the .map is written, so not even the subfolder may appear.
    EXPECT_FALSE(fs::exists(dir / "gotowe"));
}

// A line break anywhere in the scan's path would split lines 1 and 2 and
// shift every line after them: the save refuses it before the template or
// the disk changes. Commas and other characters stay, since no other line
// holds the path.
TEST_F(SaveTest, APathWithALineBreakIsRefused) {
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"LF in the name", "/mapy/M-34-037-A\n.jpg"},
        {"CR in the name", "/mapy/M-34\r-037-A.jpg"},
        {"CR LF in a folder", "/mapy\r\nstare/M-34-037-A.jpg"},
        {"LF in the name's extension", "/mapy/M-34-037-A.jp\ng"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string templateText = NumberedTemplate(56, false);
        CalibrationTemplate calibration = LoadedTemplate(templateText);
        MemorySheetFields fields = SheetReadyToSave(c.path);
        // Filing is turned on so that the empty folder below proves both halves: no .map written
        // and no subfolder made.
        fields.SetChecked(Flag::CheckBox2, true);
        fields.SetText(Field::Edit1, "gotowe");
        EXPECT_APP_ERROR(SaveCalibration(fields, calibration, '.', folder),
                         "The scan's path holds a line break, which would break the lines of its .map file: " + c.path);
        EXPECT_EQ(calibration.Text(), templateText);
        EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing written, nothing filed";
    }

    CalibrationTemplate calibration = LoadedTemplate(NumberedTemplate(56, false));
    ASSERT_EQ(SaveCalibration(SheetReadyToSave("/mapy/M-34-037-A, kopia\t\"2\".jpg"), calibration, '.', folder),
              SaveOutcome::Saved);
    EXPECT_EQ(calibration.Line(1), "M-34-037-A, kopia\t\"2\"");
    EXPECT_TRUE(fs::exists(dir / "M-34-037-A, kopia\t\"2\".map"));
}

// A scan whose .map name takes all 255 bytes a name may have is saved and
// filed like any other.
TEST_F(SaveTest, TheLongestNameIsSavedAndFiled) {
    // 251 characters and the 4 of ".jpg" or ".map" make 255. A temporary name made by adding a
    // suffix to the full file name would be too long to create.
    const std::string mapName = std::string(251, 'M');
    const std::string scan = dir / (mapName + ".jpg");
    WriteBytes(scan, "scan");
    CalibrationTemplate calibration = LoadedTemplate(NumberedTemplate(56, false));
    MemorySheetFields fields = SheetReadyToSave(scan);
    fields.SetChecked(Flag::CheckBox2, true);
    fields.SetText(Field::Edit1, "gotowe");
    ASSERT_EQ(SaveCalibration(fields, calibration, '.', folder), SaveOutcome::Saved);
    EXPECT_EQ(ReadBytes(dir / ("gotowe/" + mapName + ".jpg")), "scan");
    EXPECT_TRUE(fs::exists(dir / ("gotowe/" + mapName + ".map")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "only the subfolder: no temporary file is left";
}

// Puts a real scan on disk before each test, so that filing has something to move.
class FilingTest : public SaveTest {
protected:
    void SetUp() override {
        SaveTest::SetUp();
        WriteBytes(image, "scan");
    }
    // Saves with filing turned on, from a fresh template on each call. The outcome tells only
    // about the save: it is Saved even when the scan or the .map could not be moved.
    SaveOutcome SaveInto(const char* subfolder) {
        CalibrationTemplate calibration = LoadedTemplate(NumberedTemplate(56, false));
        MemorySheetFields fields = SheetReadyToSave(image);
        fields.SetChecked(Flag::CheckBox2, true);
        fields.SetText(Field::Edit1, subfolder);
        return SaveCalibration(fields, calibration, '.', folder);
    }
};

TEST_F(FilingTest, MovesTheScanAndItsCalibration) {
    ASSERT_EQ(SaveInto("gotowe"), SaveOutcome::Saved);
    EXPECT_EQ(ReadBytes(dir / "gotowe/M-34-037-A.jpg"), "scan");
    EXPECT_TRUE(fs::exists(dir / "gotowe/M-34-037-A.map"));
    EXPECT_FALSE(fs::exists(image));
    EXPECT_FALSE(fs::exists(dir / "M-34-037-A.map"));

    // Saving the same sheet again: the scan is gone, the filed .map is not replaced.
    const std::string filed = ReadBytes(dir / "gotowe/M-34-037-A.map");
    ASSERT_EQ(SaveInto("gotowe"), SaveOutcome::Saved);
    EXPECT_TRUE(fs::exists(dir / "M-34-037-A.map"));
    // The new .map stays beside the subfolder, because the name is already taken inside it.
    EXPECT_EQ(ReadBytes(dir / "gotowe/M-34-037-A.map"), filed);
}

// The scan and the .map are moved independently: the scan stays because its name is taken, while
// the .map, whose name is free, still goes into the subfolder.
TEST_F(FilingTest, AnExistingFileInTheSubfolderIsLeftAlone) {
    fs::create_directory(dir / "gotowe");
    WriteBytes(dir / "gotowe/M-34-037-A.jpg", "another scan");
    ASSERT_EQ(SaveInto("gotowe"), SaveOutcome::Saved);
    EXPECT_EQ(ReadBytes(image), "scan");
    EXPECT_EQ(ReadBytes(dir / "gotowe/M-34-037-A.jpg"), "another scan");
    EXPECT_TRUE(fs::exists(dir / "gotowe/M-34-037-A.map"));
}

TEST_F(FilingTest, EmptyOrUnreachableSubfolderMovesNothing) {
    // An empty name means no filing. For "brak/gotowe" the parent folder is missing, and only the
    // last level of a subfolder is ever created, so nothing moves and the save still counts as
    // done.
    for (const char* subfolder : {"", "brak/gotowe"}) {
        SCOPED_TRACE(subfolder);
        ASSERT_EQ(SaveInto(subfolder), SaveOutcome::Saved);
        EXPECT_EQ(ReadBytes(image), "scan");
        EXPECT_TRUE(fs::exists(dir / "M-34-037-A.map"));
        EXPECT_FALSE(fs::exists(dir / "brak"));
    }
}

}  // namespace
}  // namespace siatkomir
