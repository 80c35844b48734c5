// Which scan was opened last, kept between runs so that the picture dialog can
// open where the work stopped. One small file of its own under the user's state
// folder, never in the settings file, whose bytes are the settings' alone:
//
//   $XDG_STATE_HOME/siatkomir/ostatni-skan.txt   (~/.local/state/siatkomir/ without it)
//   ostatni_skan=/mapy/M-34-037-A.jpg
//
// Reading never fails: a missing, unreadable or damaged file reads as no scan.
#pragma once

#include <string>

namespace siatkomir {

inline constexpr const char* kLastScanFileName = "ostatni-skan.txt";

// The state file's path; empty when no home folder is known either.
std::string DefaultLastScanPath();

// The scan recorded in the file: an absolute path, or empty.
std::string ReadLastScan(const std::string& statePath);

// Records `scanPath` (absolute) in one step, the file's folder made as needed.
// A path a line cannot hold (a line break in it) is not recorded. Raises
// "Cannot create file <path>" or "Stream write error" as files are written.
void WriteLastScan(const std::string& statePath, const std::string& scanPath);

}  // namespace siatkomir
