#include "mapfile/writer.h"

#include <cmath>
#include <optional>

#include "core/convert.h"
#include "core/error.h"
#include "core/files.h"
#include "core/format.h"

namespace siatkomir {

namespace {

constexpr int kZoneWidthDegrees = 6;
constexpr int kZoneCount = 60;

std::string Degrees(std::int32_t degrees) {
    return MYFloatToStr(static_cast<Real32>(degrees), 3, 0);
}

std::string CalibrationPointLine(int n, const MapCorner& corner) {
    return "Point0" + std::to_string(n) + ",xy, " + FormatPixelCoord(corner.Pixel.X) + ", " +
           FormatPixelCoord(corner.Pixel.Y) + ",in, deg, " + Degrees(corner.LatDegrees) + "," +
           MYFloatToStr(corner.LatMinutes, 8, 4) + ",N, " + Degrees(corner.LonDegrees) + "," +
           MYFloatToStr(corner.LonMinutes, 8, 4) +
           ",E, grid,   ,           ,           ,N";
}

std::string ProjectionSetupLine(std::int32_t degrees) {
    const ProjectionZone zone = ZoneOfSheet(degrees);
    const Real32 falseEastingHundreds = static_cast<Real32>(10000 * zone.Number + 5000);
    return "Projection Setup,     0.000000000," + MYFloatToStr(zone.CentralMeridian, 16, 9) +
           ",     1.000000000," + MYFloatToStr(falseEastingHundreds, 12, 0) + "00.00" +
           ",            0.00,,,,,";
}

std::string MMPXYLine(int n, const PixelPos& pixel) {
    return "MMPXY," + std::to_string(n) + "," + FormatPixelCoord(pixel.X) + "," +
           FormatPixelCoord(pixel.Y);
}

std::string MMPLLLine(int n, const MapCorner& corner) {
    return "MMPLL," + std::to_string(n) + "," +
           MYFloatToStr(static_cast<Real32>(LonDecimal(corner)), 11, 6) + "," +
           MYFloatToStr(static_cast<Real32>(LatDecimal(corner)), 11, 6);
}

}  // namespace

ProjectionZone ZoneOfSheet(std::int32_t lonDegrees) {
    const std::int64_t k = static_cast<std::int64_t>(
        std::floor(static_cast<double>(lonDegrees) / kZoneWidthDegrees));
    ProjectionZone zone;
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
    const std::size_t dot = names.BaseName.find('.');
    names.MapName = dot == std::string::npos ? std::string() : names.BaseName.substr(0, dot);
    names.CalibrationFile = names.MapName + ".map";
    names.Folder = std::string(imagePath.substr(0, imagePath.size() - names.BaseName.size()));
    return names;
}

void FillCalibrationTemplate(CalibrationTemplate& calibration, const SheetCorners& corners,
                             const CornerPixels& pixels, std::string_view imagePath,
                             PictureSize picture) {
    using namespace template_line;
    calibration.SetLine(kMapName, DeriveImageNames(imagePath).MapName);
    calibration.SetLine(kImagePath, std::string(imagePath));
    for (int i = 0; i < 4; ++i) {
        MapCorner corner = corners[i];
        corner.Pixel = pixels[i];
        calibration.SetLine(kFirstPoint + i, CalibrationPointLine(i + 1, corner));
    }
    calibration.SetLine(kProjectionSetup, ProjectionSetupLine(corners[0].LonDegrees));
    for (int i = 0; i < 4; ++i) calibration.SetLine(kFirstMMPXY + i, MMPXYLine(i + 1, pixels[i]));
    for (int i = 0; i < 4; ++i) calibration.SetLine(kFirstMMPLL + i, MMPLLLine(i + 1, corners[i]));
    calibration.SetLine(kImageSize, "IWH,Map Image Width/Height," + std::to_string(picture.Width) +
                                        "," + std::to_string(picture.Height));
}

void FileIntoSubfolder(std::string_view imagePath, std::string_view calibrationFile,
                       std::string_view subfolder) {
    const ImageNames names = DeriveImageNames(imagePath);
    const std::string target = names.Folder + std::string(subfolder) + kFolderSeparator;
    CreateOneDirectory(names.Folder + std::string(subfolder));
    // Each move runs whatever became of the one before; a file system on which
    // no move is safe is reported once both have been tried.
    std::optional<AppError> unsafe;
    const auto move = [&](const std::string& name) {
        try {
            MoveFileNoReplace(names.Folder + name, target + name);
        } catch (const AppError& error) {
            if (!unsafe) unsafe = error;
        }
    };
    move(names.BaseName);
    move(std::string(calibrationFile));
    if (unsafe) throw *unsafe;
}

namespace {

// The path fills line 2 whole and its map name line 1: a line break in it
// would split them and shift every line after them. (No other line holds
// any part of it, so commas and the like do no harm.)
bool BreaksTheLines(std::string_view imagePath) {
    return imagePath.find_first_of("\r\n") != std::string_view::npos;
}

// The save after the corner check: every field read, then the template filled,
// written and filed.
SaveOutcome SaveMarkedCalibration(const SheetFields& fields, CalibrationTemplate& calibration,
                                  char decimalSeparator, ExistingMap existing) {
    const SheetCorners corners = BuildSheetCorners(fields, decimalSeparator);
    CornerPixels pixels;
    for (int n = 1; n <= 4; ++n) {
        const std::int32_t y = StrToInt(fields.Text(CornerYField(n)));
        const std::int32_t x = StrToInt(fields.Text(CornerXField(n)));
        pixels[n - 1] = PixelPos(x, y);
    }
    const std::string imagePath = fields.ImagePath();
    const ImageNames names = DeriveImageNames(imagePath);

    // Without a template there is nothing to calibrate: an empty .map would look
    // like success to the user and to OziExplorer's file list alike.
    if (!calibration.TemplateLoaded()) throw AppError(calibration.TemplateMissingMessage());
    if (BreaksTheLines(imagePath)) throw AppError(LineBreakInPath(imagePath));

    FillCalibrationTemplate(calibration, corners, pixels, imagePath, fields.Picture());
    if (existing == ExistingMap::Keep) {
        if (!WriteNewFile(names.CalibrationFile, calibration.Text(), names.CalibrationFile))
            return SaveOutcome::AlreadyExists;
    } else {
        WriteFileAtomically(names.CalibrationFile, calibration.Text(), names.CalibrationFile);
    }

    if (fields.Checked(Flag::CheckBox2))
        FileIntoSubfolder(imagePath, names.CalibrationFile, fields.Text(Field::Edit1));
    return SaveOutcome::Saved;
}

}  // namespace

SaveOutcome SaveCalibration(const SheetFields& fields, CalibrationTemplate& calibration,
                            char decimalSeparator, ExistingMap existing) {
    for (int n = 1; n <= 4; ++n)
        if (!fields.Checked(CornerFlag(n))) return SaveOutcome::CornersNotMarked;
    return WhileDoing("saving the calibration file", [&] {
        return SaveMarkedCalibration(fields, calibration, decimalSeparator, existing);
    });
}

}  // namespace siatkomir
