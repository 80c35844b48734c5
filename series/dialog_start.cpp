#include "series/dialog_start.h"

#include <filesystem>
#include <vector>

#include "mapfile/writer.h"
#include "series/folder_scans.h"

namespace siatkomir {

namespace {

bool SameFolder(const std::string& a, const std::string& b) {
    std::error_code error;
    return !a.empty() && !b.empty() && std::filesystem::equivalent(a, b, error);
}

bool IsFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

DialogStart ChooseDialogStart(const DialogStartFacts& facts) {
    if (!facts.imagePath.empty()) {
        if (facts.afterSeriesStep) {
            if (facts.nextSheet)
                if (const auto next = NextSheetScan(*facts.nextSheet, facts.imagePath)) return {*next, {}};
            // The end of a row, or a gap: another sheet of the folder, whose
            // coordinates its name gives as it loads.
            if (facts.coordinatesFromName) {
                const ImageNames open = DeriveImageNames(facts.imagePath);
                if (const auto next = NextWithoutMap(ScansOfFolder(open.Folder), open.BaseName))
                    return {open.Folder + *next, {}};
            }
        }
        return {facts.imagePath, {}};
    }
    // A start from a terminal in a folder of scans keeps that folder.
    const bool startedSomewhere = !facts.currentFolder.empty() && IsFolder(facts.currentFolder) &&
                                  !SameFolder(facts.currentFolder, facts.homeFolder);
    if (startedSomewhere || facts.lastScan.empty()) return {};
    const ImageNames last = DeriveImageNames(facts.lastScan);
    if (last.Folder.empty() || !IsFolder(last.Folder)) return {};
    const std::vector<FolderScan> scans = ScansOfFolder(last.Folder);
    for (const FolderScan& scan : scans)
        if (scan.name == last.BaseName && !scan.hasMap) return {facts.lastScan, {}};
    if (const auto next = NextWithoutMap(scans, last.BaseName)) return {last.Folder + *next, {}};
    return {{}, last.Folder};
}

}  // namespace siatkomir
