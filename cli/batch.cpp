#include "cli/batch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <map>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "cli/batch_check.h"
#include "cli/batch_scan.h"
#include "cli/json_text.h"
#include "cli/scan_picture.h"
#include "cli/sheet_corners.h"
#include "core/error.h"
#include "core/regional.h"
#include "mapfile/writer.h"
#include "picture/formats/picture_format.h"
#include "series/review_list.h"
#include "settings/settings.h"
#include "settings/template_search.h"

namespace siatkomir::cli {
namespace {

constexpr const char* kUsage =
    "usage: siatkomir-batch [--dry-run] [--settings FILE] [--jobs N] FOLDER|FILE...\n"
    "       siatkomir-batch --check [--jobs N] FOLDER|FILE...\n"
    "Writes a .map beside each scan named in the sheet nomenclature whose four frame corners\n"
    "are found and agree with the sheet's shape; never replaces an existing .map. The scans\n"
    "that need a look are listed, with why, in siatkomir-do-przejrzenia.txt in their folder\n"
    "(siatkomir --review FOLDER opens them one after another).\n"
    "  --dry-run        write nothing, say what would be written\n"
    "  --settings FILE  the settings file to read (default: the program's own)\n"
    "  --jobs N         scans decoded at once (default: one per core, at most 4)\n"
    "  --check          write nothing; find the corners of each scan with a .map again and\n"
    "                   report the .map files whose corners differ by more than a pixel or\n"
    "                   fail the shape check, and those whose corners are not found again\n"
    "Exit status: 0 all written (with --check: all agree), 1 some need a look (some differ\n"
    "or cannot be verified), 2 wrong command line.\n";

// A folder is searched for the formats the picture dialog lists; its .map
// files and anything else are not scans.
bool PictureExtension(const std::string& name) {
    return picture::FormatOfExtension(picture::ExtensionOf(name)) != nullptr;
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The scans of a folder in byte order of their names; nullopt when it cannot be read.
std::optional<std::vector<std::string>> ScansIn(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    std::vector<std::string> scans;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || !PictureExtension(name)) continue;
        if (IsRegularFile(prefix + name)) scans.push_back(prefix + name);
    }
    ::closedir(dir);
    std::sort(scans.begin(), scans.end());
    return scans;
}

// The path as the window keeps it after the picture dialog: absolute, cleaned.
std::string AbsolutePath(const std::string& path) {
    return QFile::encodeName(QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).absoluteFilePath())
        .toStdString();
}

class Progress {
public:
    Progress(std::FILE* err, std::size_t total)
        : err_(err), total_(total), shown_(total > 0 && ::isatty(::fileno(err))) {}
    void Clear() {
        if (shown_) std::fputs("\r\033[K", err_);
    }
    void Draw(std::size_t done) {
        if (!shown_) return;
        constexpr std::size_t kWidth = 30;
        const std::size_t filled = total_ == 0 ? kWidth : done * kWidth / total_;
        std::string bar(filled, '#');
        bar.append(kWidth - filled, '-');
        std::fprintf(err_, "\r[%s] %zu/%zu", bar.c_str(), done, total_);
        std::fflush(err_);
    }

private:
    std::FILE* err_;
    std::size_t total_;
    bool shown_;
};

constexpr unsigned kDefaultJobsLimit = 4;

struct BatchOptions {
    bool DryRun = false;
    bool Check = false;
    std::optional<std::string> Settings;
    int Jobs = 0;  // 0: one per core
    std::vector<std::string> Inputs;
};

// The options, or the exit status when the command line says to stop here.
std::optional<BatchOptions> ParseArguments(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err,
                                           int& status) {
    BatchOptions options;
    bool optionsOn = true;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (optionsOn && arg == "--") {
            optionsOn = false;
        } else if (optionsOn && arg == "--dry-run") {
            options.DryRun = true;
        } else if (optionsOn && arg == "--check") {
            options.Check = true;
        } else if (optionsOn && arg == "--settings" && i + 1 < arguments.size()) {
            options.Settings = arguments[++i];
        } else if (optionsOn && arg == "--jobs" && i + 1 < arguments.size()) {
            options.Jobs = std::atoi(arguments[++i].c_str());
            if (options.Jobs < 1) {
                std::fputs(kUsage, err);
                status = kBatchUsage;
                return std::nullopt;
            }
        } else if (optionsOn && (arg == "--help" || arg == "-h")) {
            std::fputs(kUsage, out);
            status = kBatchAllWritten;
            return std::nullopt;
        } else if (optionsOn && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(err, "siatkomir-batch: unknown option %s\n%s", arg.c_str(), kUsage);
            status = kBatchUsage;
            return std::nullopt;
        } else {
            options.Inputs.push_back(arg);
        }
    }
    if (options.Inputs.empty()) {
        std::fputs(kUsage, err);
        status = kBatchUsage;
        return std::nullopt;
    }
    // One scan per core, but each holds a whole decoded picture (1.1 GB at 300 MP).
    if (options.Jobs == 0)
        options.Jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kDefaultJobsLimit));
    return options;
}

// The settings and the template as the window reads them at start-up; false
// when a settings file named on the command line cannot be read.
bool LoadBatchSettings(const BatchOptions& options, BatchSettings& settings, std::FILE* err) {
    settings.Separator = RegionalDecimalSeparator();
    settings.DryRun = options.DryRun;
    const std::string settingsPath = options.Settings ? *options.Settings : DefaultSettingsPath();
    try {
        LoadSettings(settings.Fields, settings.Calibration, settingsPath);
    } catch (const AppError& error) {
        std::fprintf(err, "siatkomir-batch: %s\n", ShownMessage(error.what()).c_str());
        // Without settings of its own the sizes come from the names alone.
        if (options.Settings) return false;
    }
    try {
        LoadTemplate(settings.Calibration, FindTemplate(settingsPath, ProgramFolder()));
    } catch (const AppError&) {
        // Kept in the buffer: every scan reports it.
    }
    return true;
}

// The scans given and found in the folders given, with their absolute paths;
// `emptyFolders` gets the folders given in which none was found.
std::vector<BatchScan> ListScans(const std::vector<std::string>& inputs, std::vector<std::string>& emptyFolders) {
    std::vector<BatchScan> scans;
    for (const std::string& input : inputs) {
        if (!IsFolder(input)) {
            scans.push_back(BatchScan{input, {}, {}, {}, {}});
            continue;
        }
        const std::optional<std::vector<std::string>> found = ScansIn(input);
        if (!found) {
            scans.push_back(
                BatchScan{input, {}, {}, {}, "unreadable: " + ShownMessage(messages::CannotOpenFile(input))});
            continue;
        }
        if (found->empty()) emptyFolders.push_back(input);
        for (const std::string& path : *found)
            scans.push_back(BatchScan{path, {}, {}, {}, {}, true});
    }
    for (BatchScan& scan : scans)
        if (scan.Refusal.empty()) scan.Path = AbsolutePath(scan.Shown);
    return scans;
}

// Each scan judged by its name before any is decoded.
void JudgeScans(std::vector<BatchScan>& scans, const CalibrationTemplate& calibration) {
    std::set<std::string> claimedMaps;
    for (BatchScan& scan : scans)
        if (scan.Refusal.empty()) JudgeBeforeDecoding(scan, claimedMaps, calibration);
}

// What the run leaves for a look, in each scan's folder: a folder given whole
// gets a list of this run's alone (none when nothing is left); a scan given
// by itself has its line replaced or taken off in its folder's list. A scan
// whose .map already exists is not listed: it was calibrated before, and
// --check is the way to find out whether well. Errors go to `err`.
void WriteReviewLists(const std::vector<BatchScan>& scans, const std::vector<std::string>& reasons,
                      const std::vector<std::string>& emptyFolders, std::FILE* err) {
    struct FolderList {
        bool Whole = false;
        std::set<std::string> Seen;
        std::vector<ReviewEntry> Entries;
    };
    std::map<std::string, FolderList> folders;
    for (const std::string& folder : emptyFolders)
        folders[folder].Whole = true;
    for (std::size_t i = 0; i < scans.size(); ++i) {
        if (scans[i].Path.empty()) continue;
        const ImageNames names = DeriveImageNames(scans[i].Path);
        FolderList& list = folders[names.Folder];
        list.Whole = list.Whole || scans[i].InFolderGiven;
        list.Seen.insert(names.BaseName);
        if (!reasons[i].empty() && reasons[i] != kMapAlreadyExists)
            list.Entries.push_back(ReviewEntry{names.BaseName, reasons[i]});
    }
    for (auto& [folder, list] : folders) {
        try {
            std::vector<ReviewEntry> entries;
            if (!list.Whole)
                for (ReviewEntry& entry : ReadReviewList(folder))
                    if (!list.Seen.contains(entry.file)) entries.push_back(std::move(entry));
            entries.insert(entries.end(), list.Entries.begin(), list.Entries.end());
            WriteReviewList(folder, entries);
        } catch (const AppError& error) {
            std::fprintf(err, "siatkomir-batch: %s\n", ShownMessage(error.what()).c_str());
        }
    }
}

// The scans not refused by their names, decoded and searched for their frame
// corners on worker threads, each keeping its last picture's memory for the
// next of the same size; taken in the order of the scans.
class ScanDecoders {
public:
    ScanDecoders(const std::vector<BatchScan>& scans, int jobs) : results_(scans.size()) {
        for (std::size_t i = 0; i < scans.size(); ++i)
            if (scans[i].Refusal.empty()) work_.push_back({i, scans[i].Path});
        threads_ = jobs > 1 ? JpegThreads::One : JpegThreads::AsTheMachineAllows;
        for (int j = 0; j < std::min<int>(jobs, static_cast<int>(work_.size())); ++j)
            workers_.emplace_back([this] { Work(); });
    }
    ~ScanDecoders() {
        for (std::thread& thread : workers_)
            thread.join();
    }

    // Scan i's decoding, once it is done.
    DecodedScan Take(std::size_t i) {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return results_[i].has_value(); });
        DecodedScan found = std::move(*results_[i]);
        results_[i].reset();
        return found;
    }

private:
    void Work() {
        QImage reuse;
        for (std::size_t k; (k = next_.fetch_add(1)) < work_.size();) {
            const auto& [i, path] = work_[k];
            ScanPicture picture = LoadScan(path, threads_, std::move(reuse));
            DecodedScan found;
            found.Error = picture.Error;
            found.Damage = picture.Damage;
            if (!picture.Image.isNull()) {
                found.Picture = PictureSize{picture.Image.width(), picture.Image.height()};
                if (picture.Damage.empty()) found.Candidates = FindSheetCandidates(RowsOf(picture.Image));
            }
            reuse = std::move(picture.Image);
            std::lock_guard lock(mutex_);
            results_[i] = std::move(found);
            arrived_.notify_all();
        }
    }

    std::vector<std::pair<std::size_t, std::string>> work_;
    std::vector<std::optional<DecodedScan>> results_;
    JpegThreads threads_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::atomic<std::size_t> next_{0};
    std::vector<std::thread> workers_;
};

const char* VerdictText(CheckVerdict verdict) {
    switch (verdict) {
    case CheckVerdict::Agrees:
        return "agrees";
    case CheckVerdict::Differs:
        return "differs";
    case CheckVerdict::NotVerifiable:
        return "not verifiable";
    case CheckVerdict::NoMap:
        break;
    }
    return "";
}

// --check: every scan with a .map of its own decoded and held against it, the
// verdicts reported in the order of the scans. Writes nothing.
int RunCheck(std::vector<BatchScan>& scans, int jobs, std::FILE* out, std::FILE* err) {
    std::vector<MapToCheck> maps(scans.size());
    for (std::size_t i = 0; i < scans.size(); ++i) {
        if (!scans[i].Refusal.empty()) {
            maps[i].Verdict = CheckVerdict::NotVerifiable;
            maps[i].Detail = scans[i].Refusal;
            continue;
        }
        maps[i] = ReadMapToCheck(scans[i].Path);
        // Only a .map that can be compared is worth decoding its scan.
        if (!maps[i].Recorded) scans[i].Refusal = "not decoded";
    }
    Progress progress(err, scans.size());
    std::size_t counts[4] = {};
    {
        ScanDecoders decoders(scans, jobs);
        progress.Draw(0);
        for (std::size_t i = 0; i < scans.size(); ++i) {
            MapToCheck& map = maps[i];
            if (map.Recorded) {
                const CheckedMap checked = CheckScanAgainstMap(*map.Recorded, decoders.Take(i));
                map.Verdict = checked.Verdict;
                map.Detail = checked.Detail;
            }
            ++counts[static_cast<int>(map.Verdict)];
            progress.Clear();
            if (map.Verdict != CheckVerdict::NoMap) {
                const std::string name = map.MapName.empty() ? std::string() : ReportText(map.MapName) + " ";
                std::fprintf(out, "%s: %s%s%s%s\n", ReportText(scans[i].Shown).c_str(), name.c_str(),
                             VerdictText(map.Verdict), map.Detail.empty() ? "" : ": ", ReportText(map.Detail).c_str());
                std::fflush(out);
            }
            progress.Draw(i + 1);
        }
    }
    progress.Clear();
    const std::size_t agree = counts[static_cast<int>(CheckVerdict::Agrees)];
    const std::size_t differ = counts[static_cast<int>(CheckVerdict::Differs)];
    const std::size_t unknown = counts[static_cast<int>(CheckVerdict::NotVerifiable)];
    const std::size_t without = counts[static_cast<int>(CheckVerdict::NoMap)];
    const std::size_t checked = agree + differ + unknown;
    std::fprintf(out, "%zu .map file%s checked: %zu agree%s, %zu differ%s, %zu not verifiable", checked,
                 checked == 1 ? "" : "s", agree, agree == 1 ? "s" : "", differ, differ == 1 ? "s" : "", unknown);
    if (without > 0)
        std::fprintf(out, "; %zu scan%s without a .map of %s own", without, without == 1 ? "" : "s",
                     without == 1 ? "its" : "their");
    std::fputc('\n', out);
    std::fflush(out);
    return differ == 0 && unknown == 0 ? kBatchAllWritten : kBatchSomeNeedALook;
}

}  // namespace

int RunBatch(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
    int status = kBatchUsage;
    const std::optional<BatchOptions> options = ParseArguments(arguments, out, err, status);
    if (!options) return status;
    std::vector<std::string> emptyFolders;
    std::vector<BatchScan> scans = ListScans(options->Inputs, emptyFolders);
    // The check reads the sheet from each .map, and no settings.
    if (options->Check) return RunCheck(scans, options->Jobs, out, err);
    BatchSettings settings;
    if (!LoadBatchSettings(*options, settings, err)) return kBatchUsage;
    JudgeScans(scans, settings.Calibration);
    std::vector<std::string> reasons(scans.size());
    Progress progress(err, scans.size());
    std::size_t written = 0;
    std::size_t needLook = 0;
    {
        ScanDecoders decoders(scans, options->Jobs);
        progress.Draw(0);
        // Judged, written and reported in order on this thread.
        for (std::size_t i = 0; i < scans.size(); ++i) {
            const BatchScan& scan = scans[i];
            const std::string reason = reasons[i] =
                scan.Refusal.empty() ? CalibrateScan(scan, decoders.Take(i), settings) : scan.Refusal;
            progress.Clear();
            // A line break in a name (or in a message quoting one) would split
            // the scan's line in two.
            if (reason.empty()) {
                ++written;
                std::fprintf(out, "%s: %s %s\n", ReportText(scan.Shown).c_str(),
                             options->DryRun ? "would write" : "written", ReportText(scan.MapName).c_str());
            } else {
                ++needLook;
                std::fprintf(out, "%s: needs a look: %s\n", ReportText(scan.Shown).c_str(), ReportText(reason).c_str());
            }
            std::fflush(out);
            progress.Draw(i + 1);
        }
    }
    progress.Clear();
    if (!options->DryRun) WriteReviewLists(scans, reasons, emptyFolders, err);
    std::fprintf(out, "%zu scan%s: %zu %s, %zu need%s a look\n", scans.size(), scans.size() == 1 ? "" : "s", written,
                 options->DryRun ? "would be written" : "written", needLook, needLook == 1 ? "s" : "");
    std::fflush(out);
    return needLook == 0 ? kBatchAllWritten : kBatchSomeNeedALook;
}

}  // namespace siatkomir::cli
