// One save worked out before anything is written: from the fields and the
// folder the files go into, the sheet's four corners, their pixels, each file
// the save writes with its path and what is at that path now, and whether the
// writer will refuse all the same. The window's question before replacing,
// the writer and siatkomir-batch's checks all read the same plan, so a file
// written beside the .map is one more entry in PlanSave. Reads the fields and
// what is at the paths; writes nothing and shows nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/corner.h"
#include "core/sheet_fields.h"
#include "mapfile/calibration_template.h"
#include "mapfile/existing.h"
#include "mapfile/writer.h"

namespace siatkomir {

enum class PlannedKind { Calibration };

struct PlannedFile {
    PlannedKind Kind = PlannedKind::Calibration;
    std::string Name;  // as messages and the window name it
    std::string Path;  // the plan's folder and the name
    // Anything at the path, a link to nothing included: a write that must not
    // replace finds the name taken.
    bool Taken = false;
    // What it holds, for the question before replacing; None when the save is
    // refused anyway (nothing is compared then).
    ExistingCalibration Existing = ExistingCalibration::None;
};

struct SavePlan {
    std::string ImagePath;
    PictureSize Picture;
    SheetCorners Corners;
    CornerPixels Pixels;
    std::vector<PlannedFile> Files;  // the .map first
    // Set: the subfolder of the scan's folder that the scan and its files are
    // then filed into ("Przenieś do podkatalogu").
    std::optional<std::string> Subfolder;
    // Set: what the writer raises instead of writing (no template, or a line
    // break in the image path), after the fields have converted.
    std::string Refusal;

    const PlannedFile& Calibration() const { return Files.front(); }
};

// Whether all four "OK" boxes are ticked; until then a save writes nothing.
bool AllCornersFixed(const SheetFields& fields);

// `name` in `folder`: the name alone for an empty folder (the current one).
std::string PathInFolder(std::string_view folder, std::string_view name);

// The plan of a save of what the fields hold into `folder`; none until every
// corner is fixed. Raises what the save raises of the fields, in its order:
// the sheet corners' conversions, then each corner's y and x; and "Out of
// memory while saving the calibration file".
std::optional<SavePlan> PlanSave(const SheetFields& fields, const CalibrationTemplate& calibration,
                                 char decimalSeparator, std::string_view folder);

}  // namespace siatkomir
