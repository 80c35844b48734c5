#include "cli/batch_scan.h"

#include <sys/stat.h>

#include <cstdio>

#include "cli/scan_picture.h"
#include "core/error.h"
#include "mapfile/save_plan.h"
#include "mapfile/writer.h"
#include "shape/finder_shape.h"
#include "shape/shape_check.h"

namespace siatkomir::cli {
namespace {

const char* const kCornerNames[] = {"1 (top left)", "2 (top right)", "3 (bottom right)", "4 (bottom left)"};

// Anything at the path, a link to nothing included.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The fields as the window holds them once this scan is loaded: the settings,
// the top-left corner from the name and the size of its form, written beside
// the scan and never filed away.
MemorySheetFields FieldsOfScan(const BatchScan& scan, const DecodedScan& decoded, const BatchSettings& settings) {
    MemorySheetFields fields = settings.Fields;
    fields.SetChecked(Flag::CheckBox2, false);
    fields.SetImagePath(scan.Path);
    fields.SetPicture(decoded.Picture);
    DecodeStep(fields, scan.Path);
    if (scan.Size) {
        fields.SetText(Field::Edit5, std::to_string(scan.Size->WidthMinutes));
        fields.SetText(Field::Edit6, std::to_string(scan.Size->HeightMinutes));
    }
    return fields;
}

// The corners not found, or empty; the found ones fixed in the fields as a
// click fixes them.
std::string FixFoundCorners(const SheetProposals& proposals, MemorySheetFields& fields) {
    std::string missing;
    for (int i = 0; i < 4; ++i) {
        const corners::Proposal& proposal = proposals[i];
        if (proposal.found && proposal.confidence >= corners::kAcceptConfidence) continue;
        missing += (missing.empty() ? "corner " : "; corner ") + std::string(kCornerNames[i]) + " not found";
    }
    if (!missing.empty()) return missing;
    for (int n = 1; n <= 4; ++n) {
        const CornerPixel pixel = *PixelOf(proposals[n - 1]);
        fields.SetText(CornerXField(n), std::to_string(pixel.X));
        fields.SetText(CornerYField(n), std::to_string(pixel.Y));
        fields.SetChecked(CornerFlag(n), true);
    }
    return {};
}

// Why the planned corners disagree with the sheet's shape, or empty.
std::string ShapeRefusal(const SavePlan& plan) {
    const ShapeCheck check = CheckSheetShape(plan.Corners, plan.Pixels);
    char text[160];
    if (!check.Checked) return "shape check: the sheet's corners cannot be compared";
    if (!check.RightWayRound) {
        std::snprintf(text, sizeof text, "shape check: the sheet is %s (turned by %.1f degrees)",
                      check.Mirrored ? "mirrored" : "turned", check.RotationDegrees);
        return text;
    }
    if (!check.Passed()) {
        // One corner off shows at all four about equally: the fit cannot say
        // which, only how far that one is off.
        std::snprintf(text, sizeof text, "shape check: one of the corners off by %.1f px", check.SingleCornerError);
        return text;
    }
    return {};
}

}  // namespace

void JudgeBeforeDecoding(BatchScan& scan, std::set<std::string>& claimedMaps, const CalibrationTemplate& calibration) {
    MapCorner corner;
    if (!DecodeSheetName(corner, scan.Path)) {
        scan.Refusal = "name in no form";
        return;
    }
    scan.Size = SheetSizeOfName(scan.Path);
    const ImageNames names = DeriveImageNames(scan.Path);
    scan.MapName = names.CalibrationFile;
    const std::string mapPath = PathInFolder(names.Folder, names.CalibrationFile);
    if (Exists(mapPath) || !claimedMaps.insert(mapPath).second) {
        scan.Refusal = kMapAlreadyExists;
        return;
    }
    if (!calibration.TemplateLoaded())
        scan.Refusal = "no template: " + ShownMessage(calibration.TemplateMissingMessage());
}

std::string CalibrateScan(const BatchScan& scan, const DecodedScan& decoded, BatchSettings& settings) {
    if (!decoded.Error.empty()) return "unreadable: " + ShownMessage(decoded.Error);
    if (!decoded.Damage.empty()) return "damaged picture: " + ShownMessage(decoded.Damage);

    MemorySheetFields fields = FieldsOfScan(scan, decoded, settings);
    // The four chosen by the shape of the sheet the name gives.
    const SheetProposals proposals =
        corners::ChooseFour(decoded.Candidates, SheetShapeOfFields(fields, settings.Separator));
    if (std::string missing = FixFoundCorners(proposals, fields); !missing.empty()) return missing;

    std::optional<SavePlan> plan;
    try {
        plan = PlanSave(fields, settings.Calibration, settings.Separator, DeriveImageNames(scan.Path).Folder);
    } catch (const AppError& error) {
        return ShownMessage(error.what());
    }
    if (!plan) return kMarkAllCornersMessage;
    if (std::string off = ShapeRefusal(*plan); !off.empty()) return off;
    if (settings.DryRun) return {};

    if (plan->Calibration().Taken) return kMapAlreadyExists;
    try {
        // Another batch over the folder, or the window, may write the same
        // .map meanwhile: whichever is first keeps it.
        if (WriteSave(*plan, settings.Calibration, ExistingMap::Keep) == SaveOutcome::AlreadyExists)
            return kMapAlreadyExists;
    } catch (const AppError& error) {
        return "cannot write: " + ShownMessage(error.what());
    }
    return {};
}

}  // namespace siatkomir::cli
