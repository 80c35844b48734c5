// Where the calibration template pusty.map is looked for at start-up: the folder
// the program is started from, then the user's own copy beside the settings
// file, then the default installed with the program. The first that exists is
// used. It does not read the template (LoadTemplate does) and knows nothing of
// its content.
#pragma once

#include <string>
#include <vector>

namespace siatkomir {

// The folders of an installation, relative to the folder of the executable:
// <prefix>/bin/siatkomir finds <prefix>/share/siatkomir/pusty.map, also when the
// package is unpacked somewhere other than /usr.
inline constexpr const char* kInstalledDataFolder = "../share/siatkomir";

// In search order: "pusty.map" (the current folder, as given, so that a missing
// template keeps its plain message), <settings folder>/pusty.map and
// <programFolder>/../share/siatkomir/pusty.map. settingsPath is the settings
// file; an empty programFolder leaves out the installed default.
std::vector<std::string> TemplateCandidates(const std::string& settingsPath, const std::string& programFolder);

// The first candidate that exists; the first candidate when none does, so the
// load fails with "Cannot open file pusty.map" as it always has.
std::string FindTemplate(const std::string& settingsPath, const std::string& programFolder);

// The settings a first run starts with, shipped beside the installed template:
// <programFolder>/../share/siatkomir/tyczkownia.ini when it exists, else empty
// (a build tree, or no program folder known).
inline constexpr const char* kDefaultSettingsFileName = "tyczkownia.ini";
std::string FindDefaultSettings(const std::string& programFolder);

// The folder of the running executable (from /proc/self/exe); empty when unknown.
std::string ProgramFolder();

}  // namespace siatkomir
