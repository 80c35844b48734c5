/*
 * Keeps the path of one scan in a small state file, as a line of key and value.
 * DefaultLastScanPath says where the file is, and its result is what the other two functions take;
 * an empty one makes the read return nothing and the write do nothing. Both sides accept absolute
 * paths only.
 */
#include "series/last_scan.h"

#include <cstdlib>
#include <string_view>

#include "core/error.h"
#include "core/files.h"
#include "settings/settings.h"

namespace siatkomir {

namespace {
constexpr std::string_view kKey = "ostatni_skan=";
}  // namespace

std::string DefaultLastScanPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    // A relative XDG_STATE_HOME is ignored, as the XDG rules ask, and the home folder is used.
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        const std::string home = UserHomeFolder();
        if (home.empty()) return {};
        base = home + "/.local/state";
    }
    return base + "/siatkomir/" + kLastScanFileName;
}

std::string ReadLastScan(const std::string& statePath) {
    if (statePath.empty()) return {};
    std::string text;
    try {
        text = ReadWholeFile(statePath);
    } catch (const AppError&) {
        return {};
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.substr(0, kKey.size()) == kKey) {
            const std::string_view path = line.substr(kKey.size());
            // The first line with the key settles the result: a bad value here gives no scan, and
            // later lines are not tried.
            if (path.size() > 1 && path[0] == '/' && path.find('\0') == std::string_view::npos)
                return std::string(path);
            return {};
        }
        start = end + 1;
    }
    return {};
}

void WriteLastScan(const std::string& statePath, const std::string& scanPath) {
    // The length 3 makes the NUL one of the characters looked for; as a plain C string the set
    // would end before it.
    if (statePath.empty() || scanPath.empty() || scanPath[0] != '/' ||
        scanPath.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return;
    CreateSettingsFolder(statePath);
    WriteFileAtomically(statePath, std::string(kKey) + scanPath + "\n", statePath);
}

}  // namespace siatkomir
