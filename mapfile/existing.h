// Before a calibration file is written: what is already at its path, and
// whether replacing it would lose another sheet's calibration. A file names
// the same sheet when its second line is the same picture path and every
// corner coordinate it records (the Point01..Point04 and MMPLL 1..4 lines, read
// by content, not by line number, blanks and line ends as they come) is the
// one that will now be written; the pixel positions may differ. It reads at
// most kExistingCalibrationLimit bytes of a regular file, never waits on a pipe
// or device, and writes nothing.
//
//   nothing at the path, or a link to nothing          None
//   same picture, same four corners                    SameSheet (replace)
//   another picture on line 2 (M-34-037-A.kopia.jpg    OtherPicture (ask)
//     beside M-34-037-A.jpg, the template pusty.map)
//   same picture, other coordinates (saved again       OtherPlace (ask)
//     after the fields stepped on to the next sheet)
//   a folder, pipe or device; unreadable; too big;     Unknown (ask)
//     no corner coordinates to compare
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/corner.h"

namespace siatkomir {

inline constexpr std::size_t kExistingCalibrationLimit = 1 << 20;

enum class ExistingCalibration { None, SameSheet, OtherPicture, OtherPlace, Unknown };

// Whether the user must be asked before the file is replaced.
inline bool AskBeforeReplacing(ExistingCalibration existing) {
    return existing != ExistingCalibration::None && existing != ExistingCalibration::SameSheet;
}

// Compared with the calibration text about to be written there.
ExistingCalibration CompareExistingCalibration(const std::string& mapPath, std::string_view newText);

// The comparison itself, of the existing file's text with the new text.
ExistingCalibration CompareCalibrationTexts(std::string_view existing, std::string_view newText);

// Compared with what the writer would write for this picture and these corners.
ExistingCalibration CompareExistingCalibration(const std::string& mapPath, std::string_view imagePath,
                                               const SheetCorners& corners);

}  // namespace siatkomir
