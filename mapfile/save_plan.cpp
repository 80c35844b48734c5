#include "mapfile/save_plan.h"

#include <sys/stat.h>

#include "core/convert.h"
#include "core/error.h"

namespace siatkomir {

namespace {

// The path fills line 2 whole and its map name line 1: a line break in it
// would split them and shift every line after them. (No other line holds
// any part of it, so commas and the like do no harm.)
bool BreaksTheLines(std::string_view imagePath) {
    return imagePath.find_first_of("\r\n") != std::string_view::npos;
}

bool Taken(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

SavePlan PlanMarkedSave(const SheetFields& fields, const CalibrationTemplate& calibration, char decimalSeparator,
                        std::string_view folder) {
    SavePlan plan;
    plan.Corners = BuildSheetCorners(fields, decimalSeparator);
    for (int n = 1; n <= 4; ++n) {
        const std::int32_t y = StrToInt(fields.Text(CornerYField(n)));
        const std::int32_t x = StrToInt(fields.Text(CornerXField(n)));
        plan.Pixels[n - 1] = PixelPos(x, y);
    }
    plan.ImagePath = fields.ImagePath();
    plan.Picture = fields.Picture();
    if (fields.Checked(Flag::CheckBox2)) plan.Subfolder = fields.Text(Field::Edit1);

    // Without a template there is nothing to calibrate: an empty .map would look
    // like success to the user and to OziExplorer's file list alike.
    if (!calibration.TemplateLoaded())
        plan.Refusal = calibration.TemplateMissingMessage();
    else if (BreaksTheLines(plan.ImagePath))
        plan.Refusal = LineBreakInPath(plan.ImagePath);

    // Every file the save writes, beside the scan.
    PlannedFile map;
    map.Kind = PlannedKind::Calibration;
    map.Name = DeriveImageNames(plan.ImagePath).CalibrationFile;
    plan.Files.push_back(map);

    for (PlannedFile& file : plan.Files) {
        file.Path = PathInFolder(folder, file.Name);
        file.Taken = Taken(file.Path);
        if (plan.Refusal.empty() && file.Kind == PlannedKind::Calibration)
            file.Existing = CompareExistingCalibration(file.Path, plan.ImagePath, plan.Corners);
    }
    return plan;
}

}  // namespace

bool AllCornersFixed(const SheetFields& fields) {
    for (int n = 1; n <= 4; ++n)
        if (!fields.Checked(CornerFlag(n))) return false;
    return true;
}

std::string PathInFolder(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string path(folder);
    if (path.back() != kFolderSeparator) path += kFolderSeparator;
    return path + std::string(name);
}

std::optional<SavePlan> PlanSave(const SheetFields& fields, const CalibrationTemplate& calibration,
                                 char decimalSeparator, std::string_view folder) {
    if (!AllCornersFixed(fields)) return std::nullopt;
    return WhileDoing("saving the calibration file",
                      [&] { return PlanMarkedSave(fields, calibration, decimalSeparator, folder); });
}

}  // namespace siatkomir
