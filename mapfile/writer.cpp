/*
 * Turns a planned save into the text of a .map and the files on disk. SaveCalibration obtains the
 * plan and hands it to WriteSave, which stops on a refusal, overwrites the template's fixed lines,
 * writes the planned files and only then files them into a subfolder if one is set. The template
 * buffer is the caller's, so the filled lines remain in it after the save. The line builders hold
 * the field widths and order that the readers of a .map rely on.
 */
#include "mapfile/writer.h"

#include <cmath>
#include <optional>

#include "core/convert.h"
#include "core/error.h"
#include "core/files.h"
#include "core/format.h"
#include "mapfile/save_plan.h"

namespace siatkomir {

namespace {

// Sixty zones of six degrees go once round the full 360, which is why zone numbers wrap at
// kZoneCount.
constexpr int kZoneWidthDegrees = 6;
constexpr int kZoneCount = 60;

std::string Degrees(std::int32_t degrees) {
    return MYFloatToStr(static_cast<Real32>(degrees), 3, 0);
}

// N and E are fixed text, so a corner south or west of zero shows only in the sign of its numbers.
std::string CalibrationPointLine(int n, const MapCorner& corner) {
    return "Point0" + std::to_string(n) + ",xy, " + FormatPixelCoord(corner.Pixel.X) + ", " +
           FormatPixelCoord(corner.Pixel.Y) + ",in, deg, " + Degrees(corner.LatDegrees) + "," +
           MYFloatToStr(corner.LatMinutes, 8, 4) + ",N, " + Degrees(corner.LonDegrees) + "," +
           MYFloatToStr(corner.LonMinutes, 8, 4) + ",E, grid,   ,           ,           ,N";
}

std::string ProjectionSetupLine(std::int32_t degrees) {
    const ProjectionZone zone = ZoneOfSheet(degrees);
    // The value is in hundreds and the literal "00.00" below completes it: zone 4 gives 45000,
    // written as 4500000.00, so the zone number leads the easting.
    const Real32 falseEastingHundreds = static_cast<Real32>(10000 * zone.Number + 5000);
    return "Projection Setup,     0.000000000," + MYFloatToStr(zone.CentralMeridian, 16, 9) + ",     1.000000000," +
           MYFloatToStr(falseEastingHundreds, 12, 0) + "00.00" + ",            0.00,,,,,";
}

std::string MMPXYLine(int n, const PixelPos& pixel) {
    return "MMPXY," + std::to_string(n) + "," + FormatPixelCoord(pixel.X) + "," + FormatPixelCoord(pixel.Y);
}

// Longitude goes first, unlike in the point line, and both are decimal degrees instead of degrees
// and minutes.
std::string MMPLLLine(int n, const MapCorner& corner) {
    return "MMPLL," + std::to_string(n) + "," + MYFloatToStr(static_cast<Real32>(LonDecimal(corner)), 11, 6) + "," +
           MYFloatToStr(static_cast<Real32>(LatDecimal(corner)), 11, 6);
}

}  // namespace

// Floor is needed because integer division would round -1 / 6 to 0. Longitude 18 gives k = 3, zone
// 4 and meridian 21; longitude -1 gives k = -1, zone 60 and meridian -3.
ProjectionZone ZoneOfSheet(std::int32_t lonDegrees) {
    const std::int64_t k = static_cast<std::int64_t>(std::floor(static_cast<double>(lonDegrees) / kZoneWidthDegrees));
    ProjectionZone zone;
    // In C++ the remainder of a negative k is negative or zero, so kZoneCount is added and the
    // remainder taken again: -1 becomes 59, then zone 60.
    zone.Number = ((k % kZoneCount) + kZoneCount) % kZoneCount + 1;
    zone.CentralMeridian = static_cast<Real32>(kZoneWidthDegrees * k + 3);
    return zone;
}

std::string LineBreakInPath(std::string_view imagePath) {
    return "The scan's path holds a line break, which would break the lines of its .map file: " +
           std::string(imagePath);
}

ImageNames DeriveImageNames(std::string_view imagePath) {
    ImageNames names;
    const std::size_t slash = imagePath.rfind(kFolderSeparator);
    names.BaseName = std::string(slash == std::string_view::npos ? imagePath : imagePath.substr(slash + 1));
    // The map name ends at the first dot, not the last: M-34-037-A.kopia.jpg gives M-34-037-A.
    const std::size_t dot = names.BaseName.find('.');
    names.MapName = dot == std::string::npos ? std::string() : names.BaseName.substr(0, dot);
    names.CalibrationFile = names.MapName + ".map";
    // Folder keeps its trailing separator, or is empty for a bare name, so callers can append a
    // name directly.
    names.Folder = std::string(imagePath.substr(0, imagePath.size() - names.BaseName.size()));
    return names;
}

// Lines are replaced by fixed number, and a template too short for one goes without it, since
// SetLine ignores numbers past the end.
void FillCalibrationTemplate(CalibrationTemplate& calibration, const SheetCorners& corners, const CornerPixels& pixels,
                             std::string_view imagePath, PictureSize picture) {
    using namespace template_line;
    calibration.SetLine(kMapName, DeriveImageNames(imagePath).MapName);
    calibration.SetLine(kImagePath, std::string(imagePath));
    for (int i = 0; i < 4; ++i) {
        // A copy takes the pixel from `pixels`, whatever the corner itself carries, so the Point
        // lines and the MMPXY lines below agree.
        MapCorner corner = corners[i];
        corner.Pixel = pixels[i];
        calibration.SetLine(kFirstPoint + i, CalibrationPointLine(i + 1, corner));
    }
    // The whole sheet gets one zone, chosen by the whole degrees of its first corner.
    calibration.SetLine(kProjectionSetup, ProjectionSetupLine(corners[0].LonDegrees));
    for (int i = 0; i < 4; ++i)
        calibration.SetLine(kFirstMMPXY + i, MMPXYLine(i + 1, pixels[i]));
    for (int i = 0; i < 4; ++i)
        calibration.SetLine(kFirstMMPLL + i, MMPLLLine(i + 1, corners[i]));
    calibration.SetLine(kImageSize, "IWH,Map Image Width/Height," + std::to_string(picture.Width) + "," +
                                        std::to_string(picture.Height));
}

void FileIntoSubfolder(const SavePlan& plan, std::string_view subfolder) {
    const ImageNames names = DeriveImageNames(plan.ImagePath);
    const std::string target = names.Folder + std::string(subfolder) + kFolderSeparator;
    CreateOneDirectory(names.Folder + std::string(subfolder));
    // Each move runs whatever became of the one before; a file system on which
    // no move is safe is reported once all have been tried.
    std::optional<AppError> unsafe;
    const auto move = [&](const std::string& from, const std::string& name) {
        try {
            MoveFileNoReplace(from, target + name);
        } catch (const AppError& error) {
            // The first AppError is kept and thrown after the last move; an exception of another
            // type ends the moves at once.
            if (!unsafe) unsafe = error;
        }
    };
    move(names.Folder + names.BaseName, names.BaseName);
    for (const PlannedFile& file : plan.Files)
        move(file.Path, file.Name);
    if (unsafe) throw *unsafe;
}

SaveOutcome WriteSave(const SavePlan& plan, CalibrationTemplate& calibration, ExistingMap existing) {
    return WhileDoing("saving the calibration file", [&] {
        // Raised before the template is filled, so a refused save changes neither the buffer nor
        // the disk.
        if (!plan.Refusal.empty()) throw AppError(plan.Refusal);
        FillCalibrationTemplate(calibration, plan.Corners, plan.Pixels, plan.ImagePath, plan.Picture);
        for (const PlannedFile& file : plan.Files) {
            std::string text;
            switch (file.Kind) {
            case PlannedKind::Calibration:
                text = calibration.Text();
                break;
            }
            if (existing == ExistingMap::Keep) {
                // A taken name ends the save here, before anything is moved, though the buffer is
                // already filled.
                if (!WriteNewFile(file.Path, text, file.Name)) return SaveOutcome::AlreadyExists;
            } else {
                WriteFileAtomically(file.Path, text, file.Name);
            }
        }
        // This must come last, as the moves take each file from the path it was just written to.
        if (plan.Subfolder) FileIntoSubfolder(plan, *plan.Subfolder);
        return SaveOutcome::Saved;
    });
}

SaveOutcome SaveCalibration(const SheetFields& fields, CalibrationTemplate& calibration, char decimalSeparator,
                            std::string_view folder, ExistingMap existing) {
    const std::optional<SavePlan> plan = PlanSave(fields, calibration, decimalSeparator, folder);
    // No plan means a corner is not yet fixed; neither template nor disk has been changed.
    if (!plan) return SaveOutcome::CornersNotMarked;
    return WriteSave(*plan, calibration, existing);
}

}  // namespace siatkomir
