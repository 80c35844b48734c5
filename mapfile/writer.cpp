#include "mapfile/writer.h"

#include <cmath>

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
    MoveFileNoReplace(names.Folder + names.BaseName, target + names.BaseName);
    MoveFileNoReplace(names.Folder + std::string(calibrationFile),
                      target + std::string(calibrationFile));
}

SaveOutcome SaveCalibration(const SheetFields& fields, CalibrationTemplate& calibration,
                            char decimalSeparator) {
    for (int n = 1; n <= 4; ++n)
        if (!fields.Checked(CornerFlag(n))) return SaveOutcome::CornersNotMarked;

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

    FillCalibrationTemplate(calibration, corners, pixels, imagePath, fields.Picture());
    WriteFileAtomically(names.CalibrationFile, calibration.Text(), names.CalibrationFile);

    if (fields.Checked(Flag::CheckBox2))
        FileIntoSubfolder(imagePath, names.CalibrationFile, fields.Text(Field::Edit1));
    return SaveOutcome::Saved;
}

}  // namespace siatkomir
