/*
 * Checks how the path where a calibration is about to be saved is classed, and which classes call
 * for a question before replacing. The comparison is driven through both its forms, one given the
 * picture and corners, the other the whole text to be written. Tables feed it stored fixtures and
 * then odd things made in a temporary folder, such as links, a pipe and an oversized file. The
 * last test makes a real save first and then looks up what it left behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "core/corner.h"
#include "mapfile/existing.h"
#include "mapfile/writer.h"
#include "sheets/step.h"
#include "loaded_template.h"
#include "temp_dir.h"
#include "test_config.h"
#include "sheet_ready_to_save.h"

namespace siatkomir {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::SheetReadyToSave;
using testing::TempDir;
using testing::WriteBytes;

const std::string kFixtures = std::string(SIATKOMIR_FIXTURES) + "/existing/";
constexpr const char* kPicture = "/mapy/M-34-037-A.jpg";

// The sheet ready to save: 19 30 E 50 20 N, 15 by 10 minutes.
SheetCorners WorkedCorners() {
    return BuildSheetCorners(SheetReadyToSave(kPicture), '.');
}

// Makes a failed comparison print a word in place of a number. A new enumerator needs its own case
// here, since two values without one would both come out as "?" and compare equal.
const char* Name(ExistingCalibration e) {
    switch (e) {
    case ExistingCalibration::None:
        return "None";
    case ExistingCalibration::SameSheet:
        return "SameSheet";
    case ExistingCalibration::OtherPicture:
        return "OtherPicture";
    case ExistingCalibration::OtherPlace:
        return "OtherPlace";
    case ExistingCalibration::Unknown:
        return "Unknown";
    }
    return "?";
}

struct FixtureCase {
    const char* file;
    ExistingCalibration expected;
};

// Each fixture against the sheet ready to save about to be written for kPicture,
// from the corners and from the whole text the writer makes.
TEST(CompareExistingCalibration, Fixtures) {
    // Other pixels or LF line ends still count as the same sheet. The last row names a file that
    // must stay absent from the fixtures.
    const FixtureCase cases[] = {
        {"same-sheet.map", ExistingCalibration::SameSheet},
        {"same-sheet-other-pixels.map", ExistingCalibration::SameSheet},
        {"same-sheet-lf-lines.map", ExistingCalibration::SameSheet},
        {"same-sheet-mmpll-only.map", ExistingCalibration::SameSheet},
        {"kopia-of-the-picture.map", ExistingCalibration::OtherPicture},
        {"template-pusty.map", ExistingCalibration::OtherPicture},
        {"next-sheet-east.map", ExistingCalibration::OtherPlace},
        {"point01-minutes-differ-in-fourth-decimal.map", ExistingCalibration::OtherPlace},
        {"picture-line-only.map", ExistingCalibration::Unknown},
        {"no-such-file.map", ExistingCalibration::None},
    };
    // The same-sheet fixture serves as the text to be written, so the first row compares a file
    // with its own bytes.
    const std::string written = ReadBytes(kFixtures + "same-sheet.map");
    for (const auto& c : cases) {
        const std::string path = kFixtures + c.file;
        EXPECT_STREQ(Name(CompareExistingCalibration(path, kPicture, WorkedCorners())), Name(c.expected)) << c.file;
        EXPECT_STREQ(Name(CompareExistingCalibration(path, written)), Name(c.expected)) << c.file;
    }
}

TEST(CompareExistingCalibration, AskOnlyWhenAnotherCalibrationWouldBeLost) {
    EXPECT_FALSE(AskBeforeReplacing(ExistingCalibration::None));
    EXPECT_FALSE(AskBeforeReplacing(ExistingCalibration::SameSheet));
    EXPECT_TRUE(AskBeforeReplacing(ExistingCalibration::OtherPicture));
    EXPECT_TRUE(AskBeforeReplacing(ExistingCalibration::OtherPlace));
    // Contents that could not be judged are treated like a calibration that may be worth keeping.
    EXPECT_TRUE(AskBeforeReplacing(ExistingCalibration::Unknown));
}

// What is at the path, other than a calibration file: nothing is read from a
// pipe or device (the test would hang), nor more than the limit.
TEST(CompareExistingCalibration, WhatIsAtThePath) {
    TempDir dir;
    const std::string same = ReadBytes(kFixtures + "same-sheet.map");
    fs::create_directory(dir / "folder.map");
    ASSERT_EQ(::mkfifo((dir / "pipe.map").c_str(), 0600), 0);
    // This link's target is never created, so nothing counts as being there, while the next link
    // is followed to the fixture.
    fs::create_symlink(dir / "nowhere.map", dir / "dangling.map");
    fs::create_symlink(kFixtures + "same-sheet.map", dir / "link.map");
    WriteBytes(dir / "empty.map", "");
    // A plain file used as a folder: the lookup of not-a-folder/x.map fails because a parent is no
    // directory, which must give None just like a missing folder.
    WriteBytes(dir / "not-a-folder", "x");
    // At the limit the file is read, one byte more and it is not.
    const std::string padding = "\r\n" + std::string(kExistingCalibrationLimit - same.size() - 2, 'x');
    // For a fixture of s bytes the sum is s + 2 + (limit - s - 2), exactly the limit. The leading
    // CR LF keeps the filler off the calibration's last line. The fixture must stay at least 2
    // bytes under the limit, or the unsigned subtraction wraps.
    WriteBytes(dir / "at-the-limit.map", same + padding);
    WriteBytes(dir / "over-the-limit.map", same + padding + "x");

    const struct {
        const char* name;
        ExistingCalibration expected;
    } cases[] = {
        {"folder.map", ExistingCalibration::Unknown},         {"pipe.map", ExistingCalibration::Unknown},
        {"dangling.map", ExistingCalibration::None},          {"link.map", ExistingCalibration::SameSheet},
        {"empty.map", ExistingCalibration::Unknown},          {"at-the-limit.map", ExistingCalibration::SameSheet},
        {"over-the-limit.map", ExistingCalibration::Unknown}, {"missing-folder/x.map", ExistingCalibration::None},
        {"not-a-folder/x.map", ExistingCalibration::None},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(Name(CompareExistingCalibration(dir / c.name, kPicture, WorkedCorners())), Name(c.expected))
            << c.name;
    // Proves that the SameSheet row above really sat on the boundary.
    EXPECT_EQ(fs::file_size(dir / "at-the-limit.map"), kExistingCalibrationLimit);

    // Root reads files whatever their permission bits, so the check would fail there.
    if (::geteuid() != 0) {
        // The bytes are those of a matching sheet, so Unknown can come from the permissions alone.
        WriteBytes(dir / "unreadable.map", same);
        fs::permissions(dir / "unreadable.map", fs::perms::none);
        EXPECT_EQ(CompareExistingCalibration(dir / "unreadable.map", kPicture, WorkedCorners()),
                  ExistingCalibration::Unknown);
    }
}

// The ways a finished sheet's calibration got lost: saved again after the
// fields stepped on, and two scans that share the part of the name before
// the first dot.
TEST(CompareExistingCalibration, AfterRealSaves) {
    TempDir dir;
    // Lets the bare name M-34-037-A.map below resolve to the saved file.
    dir.MakeCurrent();
    CalibrationTemplate calibration = testing::LoadedTemplate(ReadBytes(kFixtures + "template-pusty.map"));

    MemorySheetFields fields = SheetReadyToSave(dir / "M-34-037-A.jpg");
    ASSERT_EQ(SaveCalibration(fields, calibration, '.', dir.path().string()), SaveOutcome::Saved);
    // The path is derived from the picture, so a lookup lands on the name shared by scans with the
    // same part before the first dot. Folder is joined with no separator and has to bring its own.
    const auto existing = [&](const MemorySheetFields& f) {
        const ImageNames names = DeriveImageNames(f.ImagePath());
        return CompareExistingCalibration(names.Folder + names.CalibrationFile, f.ImagePath(),
                                          BuildSheetCorners(f, '.'));
    };
    EXPECT_EQ(existing(fields), ExistingCalibration::SameSheet);
    // The save filled the template in place, so Text() now holds what went to disk.
    EXPECT_EQ(CompareExistingCalibration("M-34-037-A.map", calibration.Text()), ExistingCalibration::SameSheet);

    // The corners move on but the picture stays, so the lookup finds the file just saved, now for
    // another place.
    StepSheet(fields, StepDirection::East, '.');
    EXPECT_EQ(existing(fields), ExistingCalibration::OtherPlace);

    // Cut at the first dot, this name also gives M-34-037-A.map, which records the first scan as
    // its picture.
    const MemorySheetFields copy = SheetReadyToSave(dir / "M-34-037-A.kopia.jpg");
    EXPECT_EQ(existing(copy), ExistingCalibration::OtherPicture);

    const MemorySheetFields other = SheetReadyToSave(dir / "M-34-037-B.jpg");
    EXPECT_EQ(existing(other), ExistingCalibration::None);
}

}  // namespace
}  // namespace siatkomir
