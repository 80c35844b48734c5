// The settings file (twelve name=value keys) read into the sheet fields when the
// main window is created and written back when it is destroyed, and the loading
// of the calibration template. Both go through the window's line buffer.
#pragma once

#include <string>

#include "core/sheet_fields.h"
#include "mapfile/calibration_template.h"

namespace siatkomir {

inline constexpr const char* kTemplateFileName = "pusty.map";

// $XDG_CONFIG_HOME/siatkomir/tyczkownia.ini, or ~/.config/siatkomir/tyczkownia.ini.
std::string DefaultSettingsPath();

// Defaults, then the file's values into the fields in the order of the keys.
// Raises "Cannot open file <path>" or a flag's "'%s' is not a valid integer value".
void LoadSettings(SheetFields& fields, CalibrationTemplate& buffer, const std::string& path);
// The part of LoadSettings after the file is read: `text` into the buffer, then the keys.
void ApplySettingsText(SheetFields& fields, CalibrationTemplate& buffer, std::string text);
// Replaces the buffer with the template file; raises "Cannot open file <path>".
void LoadTemplate(CalibrationTemplate& buffer, const std::string& path = kTemplateFileName);
// Writes the twelve keys; raises "Cannot create file <path>" or "Stream write error".
void SaveSettings(const SheetFields& fields, CalibrationTemplate& buffer, const std::string& path);

// What the window's creation runs: LoadSettings, LoadTemplate, then Edit1 enabled
// exactly when CheckBox2 is checked. An error ends it at that step, except that
// a missing settings file (a first run) still has the template loaded before
// its "Cannot open file <path>" is raised.
void LoadAtStartUp(SheetFields& fields, CalibrationTemplate& buffer,
                   const std::string& settingsPath,
                   const std::string& templatePath = kTemplateFileName);

// Makes every missing folder above `path`, as `mkdir -p` of its folder would.
void CreateSettingsFolder(const std::string& path);

// The settings text of the fields, lines ended by CR LF (what SaveSettings writes).
std::string SettingsText(const SheetFields& fields);

}  // namespace siatkomir
