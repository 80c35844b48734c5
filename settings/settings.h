// The settings file (twelve name=value keys) read into the sheet fields when the
// main window is created and written back when it is destroyed, and the loading
// of the calibration template. Both go through the window's line buffer.
#pragma once

#include <string>

#include "core/sheet_fields.h"
#include "mapfile/calibration_template.h"

namespace siatkomir {

inline constexpr const char* kTemplateFileName = "pusty.map";

// Raised by the load and the save when no settings path is known.
inline constexpr const char* kNoHomeFolderMessage =
    "No home folder is known (HOME is not set), so the settings cannot be kept";

// $XDG_CONFIG_HOME/siatkomir/tyczkownia.ini, or ~/.config/siatkomir/tyczkownia.ini
// with ~ from HOME or, when HOME is unset or not an absolute path, from the
// account's entry. Empty when neither gives a home folder (other than "/"):
// LoadSettings and SaveSettings then raise kNoHomeFolderMessage.
std::string DefaultSettingsPath();

// The user's home folder: HOME when it is an absolute path, else the account's
// entry; empty when neither gives one (other than "/").
std::string UserHomeFolder();

// Defaults, then the file's values into the fields in the order of the keys.
// Raises "Cannot open file <path>" (also for a file that is not a regular file or
// is over kSmallFileLimit) or a flag's "'%s' is not a valid integer value".
void LoadSettings(SheetFields& fields, CalibrationTemplate& buffer, const std::string& path);
// The part of LoadSettings after the file is read: `text` into the buffer, then the keys.
void ApplySettingsText(SheetFields& fields, CalibrationTemplate& buffer, std::string text);
// Replaces the buffer with the template file; raises "Cannot open file <path>"
// (also for a file that is not a regular file or is over kSmallFileLimit).
void LoadTemplate(CalibrationTemplate& buffer, const std::string& path = kTemplateFileName);
// Writes the twelve keys; raises "Cannot create file <path>", also when the file
// there is one the user may not write. Through a symbolic link, the file it leads
// to is replaced and the link stays.
void SaveSettings(const SheetFields& fields, CalibrationTemplate& buffer, const std::string& path);

// What the window's creation runs: LoadSettings, LoadTemplate, then Edit1 enabled
// exactly when CheckBox2 is checked. An error ends it at that step, except that
// a missing settings file (a first run) still has the template loaded before
// its "Cannot open file <path>" is raised. Without a settings path (no home
// folder) the template is still loaded, Edit1 brought in line, and then
// kNoHomeFolderMessage raised.
//
// defaultsPath names a settings file shipped with the program (the installed
// defaults): when the settings file does not exist at all, its text is
// applied in its place, silently, and the settings file is made at the close
// as usual. A settings file that exists but cannot be read, or defaults that
// cannot be read, give "Cannot open file <path>" as before.
void LoadAtStartUp(SheetFields& fields, CalibrationTemplate& buffer, const std::string& settingsPath,
                   const std::string& templatePath = kTemplateFileName, const std::string& defaultsPath = {});

// Makes every missing folder above `path`, as `mkdir -p` of its folder would.
void CreateSettingsFolder(const std::string& path);

// The settings text of the fields, lines ended by CR LF (what SaveSettings writes).
std::string SettingsText(const SheetFields& fields);

}  // namespace siatkomir
