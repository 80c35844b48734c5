/*
 * Builds an ordered list of candidate paths and picks the first that stat can reach. An empty
 * programFolder, which is also what ProgramFolder returns on failure, leaves the installed files
 * out of both searches.
 */
#include "settings/template_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include "settings/settings.h"

namespace siatkomir {

namespace {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // "a/b.ini" gives "a", "/b.ini" gives "/" rather than an empty string, and a bare name gives
    // ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

bool Exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

std::vector<std::string> TemplateCandidates(const std::string& settingsPath, const std::string& programFolder) {
    std::vector<std::string> candidates = {kTemplateFileName, FolderOf(settingsPath) + "/" + kTemplateFileName};
    if (!programFolder.empty())
        candidates.push_back(programFolder + "/" + kInstalledDataFolder + "/" + kTemplateFileName);
    return candidates;
}

std::string FindTemplate(const std::string& settingsPath, const std::string& programFolder) {
    const std::vector<std::string> candidates = TemplateCandidates(settingsPath, programFolder);
    for (const std::string& candidate : candidates)
        if (Exists(candidate)) return candidate;
    // The list holds at least two entries whatever the arguments, so front() is valid.
    return candidates.front();
}

std::string FindDefaultSettings(const std::string& programFolder) {
    if (programFolder.empty()) return {};
    const std::string path = programFolder + "/" + kInstalledDataFolder + "/" + kDefaultSettingsFileName;
    return Exists(path) ? path : std::string();
}

std::string ProgramFolder() {
    std::string self(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
    // readlink adds no final zero and cuts a long path silently, so a completely filled buffer may
    // hold a cut path and counts as unknown.
    if (length <= 0 || static_cast<std::size_t>(length) >= self.size()) return {};
    self.resize(static_cast<std::size_t>(length));
    return FolderOf(self);
}

}  // namespace siatkomir
