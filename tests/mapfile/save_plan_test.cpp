#include <gtest/gtest.h>

#include <filesystem>

#include "mapfile/save_plan.h"
#include "mapfile/writer.h"
#include "expect_error.h"
#include "loaded_template.h"
#include "sheet_ready_to_save.h"
#include "temp_dir.h"

namespace siatkomir {
namespace {

namespace fs = std::filesystem;
using testing::LoadedTemplate;
using testing::ReadBytes;
using testing::SheetReadyToSave;
using testing::TempDir;
using testing::WriteBytes;

CalibrationTemplate Template() {
    std::string text;
    for (int i = 0; i < 56; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    return LoadedTemplate(text);
}

// The save writes where the plan says, the folder given, and the current
// folder (somewhere else entirely) gets nothing.
TEST(SavePlan, EverythingTheSaveWritesIsInThePlanInTheFolderGiven) {
    TempDir scans;
    TempDir elsewhere;
    elsewhere.MakeCurrent();
    const MemorySheetFields fields = SheetReadyToSave(scans / "M-34-037-A.jpg");
    CalibrationTemplate calibration = Template();

    std::optional<SavePlan> plan = PlanSave(fields, calibration, '.', scans.path().string());
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->Corners[0].LonDegrees, 19);
    EXPECT_EQ(plan->Corners[2].LatMinutes, 10);
    EXPECT_EQ(plan->Pixels[2].X, 3910);
    EXPECT_EQ(plan->Pixels[3].Y, 2610);
    ASSERT_EQ(plan->Files.size(), 1u);
    EXPECT_EQ(plan->Calibration().Name, "M-34-037-A.map");
    EXPECT_EQ(plan->Calibration().Path, scans / "M-34-037-A.map");
    EXPECT_FALSE(plan->Calibration().Taken);
    EXPECT_EQ(plan->Calibration().Existing, ExistingCalibration::None);
    EXPECT_TRUE(plan->Refusal.empty());
    EXPECT_FALSE(plan->Subfolder);

    ASSERT_EQ(WriteSave(*plan, calibration, ExistingMap::Replace), SaveOutcome::Saved);
    EXPECT_EQ(ReadBytes(plan->Calibration().Path), calibration.Text());
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));

    // Planned again, the same sheet is there; planned for a copy of the scan
    // whose name shares the part before the first dot, another picture is.
    plan = PlanSave(fields, calibration, '.', scans.path().string());
    EXPECT_TRUE(plan->Calibration().Taken);
    EXPECT_EQ(plan->Calibration().Existing, ExistingCalibration::SameSheet);
    const MemorySheetFields copy = SheetReadyToSave(scans / "M-34-037-A.kopia.jpg");
    EXPECT_EQ(PlanSave(copy, calibration, '.', scans.path().string())->Calibration().Existing,
              ExistingCalibration::OtherPicture);

    // An empty folder is the current one; a folder given with its separator
    // gets no second one.
    EXPECT_EQ(PlanSave(fields, calibration, '.', "")->Calibration().Path, "M-34-037-A.map");
    EXPECT_EQ(PlanSave(fields, calibration, '.', scans.path().string() + "/")->Calibration().Path,
              scans / "M-34-037-A.map");
}

TEST(SavePlan, NoPlanUntilEveryCornerIsFixedAndTheWritersRefusalsAreCarried) {
    TempDir scans;
    const CalibrationTemplate calibration = Template();
    for (int n = 1; n <= 4; ++n) {
        MemorySheetFields fields = SheetReadyToSave(scans / "M-34-037-A.jpg");
        fields.SetChecked(CornerFlag(n), false);
        fields.SetText(Field::Edit1x, "not a number");
        EXPECT_FALSE(PlanSave(fields, calibration, '.', scans.path().string())) << n;
    }

    // The fields' errors are raised; the writer's refusals wait for the write,
    // and nothing is compared for them.
    MemorySheetFields fields = SheetReadyToSave(scans / "M-34-037-A.jpg");
    fields.SetText(Field::Edit2y, "b");
    EXPECT_APP_ERROR(PlanSave(fields, calibration, '.', scans.path().string()), "'b' is not a valid integer value");

    WriteBytes(scans / "M-34-037-A.map", "another picture's calibration");
    CalibrationTemplate missing;
    missing.SetTemplateMissing("Cannot open file pusty.map");
    std::optional<SavePlan> plan =
        PlanSave(SheetReadyToSave(scans / "M-34-037-A.jpg"), missing, '.', scans.path().string());
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->Refusal, "Cannot open file pusty.map");
    EXPECT_TRUE(plan->Calibration().Taken);
    EXPECT_EQ(plan->Calibration().Existing, ExistingCalibration::None);
    EXPECT_APP_ERROR(WriteSave(*plan, missing, ExistingMap::Replace), "Cannot open file pusty.map");

    const std::string broken = scans / "M-34-037-A\n.jpg";
    plan = PlanSave(SheetReadyToSave(broken), calibration, '.', scans.path().string());
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->Refusal, LineBreakInPath(broken));
    EXPECT_EQ(ReadBytes(scans / "M-34-037-A.map"), "another picture's calibration");
}

// A .map made between the plan and the write (another batch, the window) is
// kept by a write that must not replace, and a link to nothing takes the name.
TEST(SavePlan, AFileMadeAfterThePlanIsKeptByAWriteThatMustNotReplace) {
    TempDir scans;
    CalibrationTemplate calibration = Template();
    const MemorySheetFields fields = SheetReadyToSave(scans / "M-34-037-A.jpg");
    const std::optional<SavePlan> plan = PlanSave(fields, calibration, '.', scans.path().string());
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->Calibration().Taken);
    WriteBytes(scans / "M-34-037-A.map", "theirs");
    EXPECT_EQ(WriteSave(*plan, calibration, ExistingMap::Keep), SaveOutcome::AlreadyExists);
    EXPECT_EQ(ReadBytes(scans / "M-34-037-A.map"), "theirs");

    fs::remove(scans / "M-34-037-A.map");
    fs::create_symlink(scans / "nowhere", scans / "M-34-037-A.map");
    const std::optional<SavePlan> linked = PlanSave(fields, calibration, '.', scans.path().string());
    EXPECT_TRUE(linked->Calibration().Taken);
    EXPECT_EQ(linked->Calibration().Existing, ExistingCalibration::None);
    EXPECT_EQ(WriteSave(*linked, calibration, ExistingMap::Keep), SaveOutcome::AlreadyExists);
    EXPECT_FALSE(fs::exists(scans / "nowhere"));
}

}  // namespace
}  // namespace siatkomir
