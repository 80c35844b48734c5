/*
 * Lists the scans of a folder in the order a series is worked and picks the one to go on with.
 * ScansOfFolder reads the directory, drops what is no scan or no regular file, marks the scans
 * that have their .map and sorts by a key decoded from each name. NextWithoutMap searches such a
 * list and relies on its order. NextSheetScan looks for one given sheet instead and goes to the
 * disk itself. Nothing is kept between calls, so a list shows the folder as it was when read.
 */
#include "series/folder_scans.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <tuple>
#include <utility>

#include "core/corner.h"
#include "core/text.h"
#include "mapfile/writer.h"
#include "picture/formats/picture_format.h"
#include "sheets/decode.h"

namespace siatkomir {

namespace {

// Cuts at the last dot: "a.b.jpg" gives "a.b". A name without a dot is its own stem.
std::string_view StemOfName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// Decoded sheets first (north to south, west to east), then the rest; ties by name.
struct OrderKey {
    int rank = 1;
    double south = 0;  // minutes, so that north sorts first
    double east = 0;
    // A view into the caller's string, which has to outlive the key.
    std::string_view name;

    auto Tied() const { return std::tie(rank, south, east, name); }
};

OrderKey KeyOf(std::string_view name) {
    OrderKey key;
    key.name = name;
    MapCorner corner;
    if (DecodeSheetName(corner, name)) {
        key.rank = 0;
        // 51 00 N gives -3060 and 50 50 N gives -3050, so the ascending sort puts the northern
        // sheet first.
        key.south = -(corner.LatDegrees * 60.0 + corner.LatMinutes);
        key.east = corner.LonDegrees * 60.0 + corner.LonMinutes;
    }
    return key;
}

// stat() follows links, so a link to a file counts and a dangling one does not.
bool IsFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened gives no names, and an error midway ends the loop with the
    // names read so far. Passing `error` keeps both from throwing.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    return names;
}

}  // namespace

bool IsScanName(std::string_view name) {
    const std::string_view extension = picture::ExtensionOf(name);
    if (extension.empty()) return false;
    for (const picture::PictureFormat& format : picture::kPictureFormats)
        for (const std::string_view known : format.Extensions)
            if (!known.empty() && SameLetters(extension, known)) return true;
    return false;
}

bool SheetOrderBefore(std::string_view a, std::string_view b) {
    const OrderKey ka = KeyOf(a);
    const OrderKey kb = KeyOf(b);
    return ka.Tied() < kb.Tied();
}

bool HasMapBeside(const std::string& scanPath) {
    const ImageNames names = DeriveImageNames(scanPath);
    return IsFile(names.Folder + names.CalibrationFile);
}

std::vector<FolderScan> ScansOfFolder(const std::string& folder) {
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    std::vector<FolderScan> scans;
    for (std::string& name : NamesIn(folder)) {
        if (!IsScanName(name) || !IsFile(prefix + name)) continue;
        // Asked before the next line moves the name away.
        const bool hasMap = HasMapBeside(prefix + name);
        scans.push_back({std::move(name), hasMap});
    }
    // Each name decoded once, not at every comparison.
    std::vector<std::pair<OrderKey, std::size_t>> keys;
    // The keys hold views into the names in `scans`, so that vector must stay as it is until the
    // sort is done. The sort moves keys and indices only.
    keys.reserve(scans.size());
    for (std::size_t i = 0; i < scans.size(); ++i)
        keys.emplace_back(KeyOf(scans[i].name), i);
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first.Tied() < b.first.Tied(); });
    std::vector<FolderScan> ordered;
    ordered.reserve(scans.size());
    for (const auto& key : keys)
        ordered.push_back(scans[key.second]);
    return ordered;
}

std::string ProgressText(const std::vector<FolderScan>& scans) {
    if (scans.empty()) return {};
    const auto mapped = std::count_if(scans.begin(), scans.end(), [](const FolderScan& s) { return s.hasMap; });
    return std::to_string(mapped) + " z " + std::to_string(scans.size()) + " ma plik .map";
}

std::optional<std::string> NextWithoutMap(const std::vector<FolderScan>& scans, std::string_view current) {
    // Where `current` stands in the order, whether or not it is listed; with
    // none, the start.
    const auto after =
        current.empty() ? scans.begin() : std::find_if(scans.begin(), scans.end(), [&](const FolderScan& scan) {
            // With the header's four scans and `current` M-34-037-B.tif, A.jpg sorts before it and
            // B.tif is `current` itself, so `after` is C.png. It would be C.png too if B.tif were
            // not listed.
            return scan.name != current && !SheetOrderBefore(scan.name, current);
        });
    const auto open = [&](const FolderScan& scan) { return !scan.hasMap && scan.name != current; };
    if (const auto found = std::find_if(after, scans.end(), open); found != scans.end()) return found->name;
    // Round to the start, up to `after`, which is therefore the value for "not found". `current`
    // can lie in this range; `open` turns it down.
    if (const auto found = std::find_if(scans.begin(), after, open); found != after) return found->name;
    return std::nullopt;
}

std::optional<std::string> NextSheetScan(const std::string& sameExtensionPath, const std::string& finished) {
    const ImageNames wanted = DeriveImageNames(sameExtensionPath);
    // Paths are compared as text, so both arguments must spell the folder the same way.
    const auto usable = [&](const std::string& path) { return path != finished && IsFile(path); };
    if (usable(sameExtensionPath)) return sameExtensionPath;

    const std::string_view stem = StemOfName(wanted.BaseName);
    const std::string_view sameExtension = picture::ExtensionOf(wanted.BaseName);
    // An empty Folder is listed as ".", because a directory iterator cannot open an empty path.
    std::vector<std::string> candidates;
    for (const std::string& name : NamesIn(wanted.Folder.empty() ? std::string(".") : wanted.Folder))
        if (StemOfName(name) == stem && name.size() > stem.size() && IsScanName(name)) candidates.push_back(name);
    // The same extension in another case, then the dialog's order of extensions.
    std::vector<std::string_view> order = {sameExtension};
    for (const picture::PictureFormat& format : picture::kPictureFormats)
        for (const std::string_view extension : format.Extensions)
            if (!extension.empty()) order.push_back(extension);
    for (const std::string_view extension : order) {
        std::vector<std::string> matching;
        for (const std::string& name : candidates)
            if (SameLetters(picture::ExtensionOf(name), extension)) matching.push_back(name);
        // A directory listing has no set order; sorting makes the choice repeatable. By bytes,
        // ".JPG" is tried before ".Jpg".
        std::sort(matching.begin(), matching.end());
        for (const std::string& name : matching)
            if (usable(wanted.Folder + name)) return wanted.Folder + name;
    }
    return std::nullopt;
}

}  // namespace siatkomir
