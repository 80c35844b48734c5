// The calibration (.map) file: the sixteen template lines filled from the sheet
// corners, the files of a save (mapfile/save_plan.h) written into the folder
// given, and the filing of the image and its calibration file into a
// subfolder. Never relies on the current folder; never shows anything.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/corner.h"
#include "core/sheet_fields.h"
#include "mapfile/calibration_template.h"

namespace siatkomir {

inline constexpr const char* kMarkAllCornersMessage = "Najpierw oznacz wszystkie punkty.";
inline constexpr char kFolderSeparator = '/';

// Template line numbers that the writer fills.
namespace template_line {
inline constexpr std::size_t kMapName = 1;
inline constexpr std::size_t kImagePath = 2;
inline constexpr std::size_t kFirstPoint = 9;  // 9..12, corners 1..4
inline constexpr std::size_t kProjectionSetup = 39;
inline constexpr std::size_t kFirstMMPXY = 45;  // 45..48
inline constexpr std::size_t kFirstMMPLL = 49;  // 49..52
inline constexpr std::size_t kImageSize = 55;
}  // namespace template_line

struct ImageNames {
    std::string BaseName;         // after the last separator
    std::string MapName;          // base name up to its first '.'
    std::string CalibrationFile;  // map name + ".map"
    std::string Folder;           // the path minus the base name, separator included
};
ImageNames DeriveImageNames(std::string_view imagePath);

// The refusal of an image path holding CR or LF, which the .map cannot hold.
std::string LineBreakInPath(std::string_view imagePath);

using CornerPixels = std::array<PixelPos, 4>;

// The 6-degree transverse Mercator zone that the projection setup line names for
// a sheet whose corner 1 has these whole degrees of longitude: floor division,
// so sheets west of Greenwich get their own zone's meridian.
struct ProjectionZone {
    std::int64_t Number = 0;     // 1..60
    Real32 CentralMeridian = 0;  // degrees
};
ProjectionZone ZoneOfSheet(std::int32_t lonDegrees);

void FillCalibrationTemplate(CalibrationTemplate& calibration, const SheetCorners& corners, const CornerPixels& pixels,
                             std::string_view imagePath, PictureSize picture);

struct SavePlan;

// Creates the scan's folder + the plan's subfolder and moves the scan and then
// each planned file into it; a move never replaces a file already there.
// Reports nothing, except that on a file system where no move can be made
// without risking that (no no-replace rename, no hard links) it raises
// "Cannot create file <target>" after trying every move.
void FileIntoSubfolder(const SavePlan& plan, std::string_view subfolder);

enum class SaveOutcome { Saved, CornersNotMarked, AlreadyExists };

// What a save does with a calibration file already at its name: the window
// replaces it (having asked where it belongs to another picture or sheet); a
// program that decided to write only because there was none keeps whatever
// was made there since, by another writer, in the same step that writes.
enum class ExistingMap { Replace, Keep };

// Writes what the plan (mapfile/save_plan.h) says: raises its refusal, fills
// `calibration` (the window's line buffer keeps what was written), writes
// each planned file at its path, whole or not at all, and files the scan and
// its files into the plan's subfolder. File errors raise AppError; so does
// running out of memory ("Out of memory while saving the
// calibration file"). With ExistingMap::Keep and a file at the .map's name,
// writes and files nothing (AlreadyExists). Never CornersNotMarked.
SaveOutcome WriteSave(const SavePlan& plan, CalibrationTemplate& calibration, ExistingMap existing);

// A save planned and written in one step, with no question between them:
// CornersNotMarked until the four corner flags are ticked, else every field
// read (the plan's errors first, then an image path with a line break,
// LineBreakInPath, before the template is touched) and the files written
// into `folder` (empty for the current one) as WriteSave writes them.
SaveOutcome SaveCalibration(const SheetFields& fields, CalibrationTemplate& calibration, char decimalSeparator,
                            std::string_view folder, ExistingMap existing = ExistingMap::Replace);

}  // namespace siatkomir
