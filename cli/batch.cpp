#include "cli/batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "cli/json_text.h"
#include "cli/scan_picture.h"
#include "cli/sheet_corners.h"
#include "shape/finder_shape.h"
#include "core/error.h"
#include "core/regional.h"
#include "core/sheet_fields.h"
#include "mapfile/calibration_template.h"
#include "mapfile/writer.h"
#include "picture/formats/picture_format.h"
#include "settings/settings.h"
#include "settings/template_search.h"
#include "shape/shape_check.h"
#include "sheets/decode.h"

namespace siatkomir::cli {
namespace {

constexpr const char* kUsage =
    "usage: siatkomir-batch [--dry-run] [--settings FILE] [--jobs N] FOLDER|FILE...\n"
    "Writes a .map beside each scan named in the sheet nomenclature whose four frame corners\n"
    "are found and agree with the sheet's shape; never replaces an existing .map.\n"
    "  --dry-run        write nothing, say what would be written\n"
    "  --settings FILE  the settings file to read (default: the program's own)\n"
    "  --jobs N         scans decoded at once (default: one per core, at most 4)\n"
    "Exit status: 0 all written, 1 some need a look, 2 wrong command line.\n";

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

// Anything at the path, a link to nothing included.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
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

constexpr unsigned kDefaultJobsLimit = 4;

const char* const kCornerNames[] = {"1 (top left)", "2 (top right)", "3 (bottom right)", "4 (bottom left)"};

struct Scan {
    std::string Shown;   // as given or found
    std::string Path;    // absolute
    std::string MapPath; // absolute
    std::string MapName;
    std::optional<SheetSize> Size;  // none: the settings file's sizes
    std::string Refusal;            // set: needs a look before any decoding
};

struct Detection {
    std::string Error;
    std::string Damage;
    int Width = 0;
    int Height = 0;
    SheetCandidates Candidates;
    SheetProposals Proposals;
};

class Progress {
public:
    Progress(std::FILE* err, std::size_t total) : err_(err), total_(total), shown_(total > 0 && ::isatty(::fileno(err))) {}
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

// Why the corners found may not be written, or empty.
std::string JudgeScan(const Detection& found, MemorySheetFields& fields, char separator) {
    std::string missing;
    for (int i = 0; i < 4; ++i) {
        const corners::Proposal& proposal = found.Proposals[i];
        if (proposal.found && proposal.confidence >= corners::kAcceptConfidence) continue;
        missing += (missing.empty() ? "corner " : "; corner ") + std::string(kCornerNames[i]) + " not found";
    }
    if (!missing.empty()) return missing;
    for (int n = 1; n <= 4; ++n) {
        const CornerPixel pixel = *PixelOf(found.Proposals[n - 1]);
        fields.SetText(CornerXField(n), std::to_string(pixel.X));
        fields.SetText(CornerYField(n), std::to_string(pixel.Y));
        fields.SetChecked(CornerFlag(n), true);
    }
    try {
        BuildSheetCorners(fields, separator);
    } catch (const AppError& error) {
        return ShownMessage(error.what());
    }
    const ShapeCheck check = CheckFieldsShape(fields, separator);
    char text[160];
    if (!check.Checked) return "shape check: the sheet's corners cannot be compared";
    if (!check.RightWayRound) {
        std::snprintf(text, sizeof text, "shape check: the sheet is %s (turned by %.1f degrees)",
                      check.Mirrored ? "mirrored" : "turned", check.RotationDegrees);
        return text;
    }
    if (!check.Passed()) {
        // One corner off shows at all four about equally: the fit cannot say
        // which, only how far that one is off.
        std::snprintf(text, sizeof text, "shape check: one of the corners off by %.1f px", check.SingleCornerError);
        return text;
    }
    return {};
}

}  // namespace

int RunBatch(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
    bool dryRun = false;
    std::optional<std::string> settingsGiven;
    int jobs = 0;
    std::vector<std::string> inputs;
    bool options = true;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "--dry-run") {
            dryRun = true;
        } else if (options && arg == "--settings" && i + 1 < arguments.size()) {
            settingsGiven = arguments[++i];
        } else if (options && arg == "--jobs" && i + 1 < arguments.size()) {
            jobs = std::atoi(arguments[++i].c_str());
            if (jobs < 1) {
                std::fputs(kUsage, err);
                return kBatchUsage;
            }
        } else if (options && (arg == "--help" || arg == "-h")) {
            std::fputs(kUsage, out);
            return kBatchAllWritten;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(err, "siatkomir-batch: unknown option %s\n%s", arg.c_str(), kUsage);
            return kBatchUsage;
        } else {
            inputs.push_back(arg);
        }
    }
    if (inputs.empty()) {
        std::fputs(kUsage, err);
        return kBatchUsage;
    }
    // One scan per core, but each holds a whole decoded picture (1.1 GB at 300 MP).
    if (jobs == 0) jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kDefaultJobsLimit));

    // The settings and the template as the window reads them at start-up.
    const char separator = RegionalDecimalSeparator();
    MemorySheetFields settings;
    CalibrationTemplate calibration;
    const std::string settingsPath = settingsGiven ? *settingsGiven : DefaultSettingsPath();
    try {
        LoadSettings(settings, calibration, settingsPath);
    } catch (const AppError& error) {
        if (settingsGiven) {
            std::fprintf(err, "siatkomir-batch: %s\n", ShownMessage(error.what()).c_str());
            return kBatchUsage;
        }
        // No settings yet: the sizes come from the names alone.
        std::fprintf(err, "siatkomir-batch: %s\n", ShownMessage(error.what()).c_str());
    }
    try {
        LoadTemplate(calibration, FindTemplate(settingsPath, ProgramFolder()));
    } catch (const AppError&) {
        // Kept in the buffer: every scan reports it.
    }

    // The scans, and what can be told of each before decoding it.
    std::vector<Scan> scans;
    for (const std::string& input : inputs) {
        if (IsFolder(input)) {
            const std::optional<std::vector<std::string>> found = ScansIn(input);
            if (!found) {
                Scan scan;
                scan.Shown = input;
                scan.Refusal = "unreadable: " + ShownMessage(messages::CannotOpenFile(input));
                scans.push_back(scan);
                continue;
            }
            for (const std::string& path : *found) scans.push_back(Scan{path, {}, {}, {}, {}, {}});
        } else {
            scans.push_back(Scan{input, {}, {}, {}, {}, {}});
        }
    }
    std::set<std::string> claimedMaps;
    for (Scan& scan : scans) {
        if (!scan.Refusal.empty()) continue;
        scan.Path = AbsolutePath(scan.Shown);
        MapCorner corner;
        if (!DecodeSheetName(corner, scan.Path)) {
            scan.Refusal = "name in no form";
            continue;
        }
        scan.Size = SheetSizeOfName(scan.Path);
        const ImageNames names = DeriveImageNames(scan.Path);
        scan.MapName = names.CalibrationFile;
        scan.MapPath = names.Folder + names.CalibrationFile;
        if (Exists(scan.MapPath) || !claimedMaps.insert(scan.MapPath).second) {
            scan.Refusal = ".map already exists";
            continue;
        }
        if (!calibration.TemplateLoaded())
            scan.Refusal = "no template: " + ShownMessage(calibration.TemplateMissingMessage());
    }

    // Decoding and detection on the workers, each keeping its last picture's
    // memory for the next of the same size.
    std::vector<std::size_t> work;
    for (std::size_t i = 0; i < scans.size(); ++i)
        if (scans[i].Refusal.empty()) work.push_back(i);
    std::vector<std::optional<Detection>> results(scans.size());
    std::mutex mutex;
    std::condition_variable arrived;
    std::atomic<std::size_t> next{0};
    const JpegThreads threads = jobs > 1 ? JpegThreads::One : JpegThreads::AsTheMachineAllows;
    const auto worker = [&] {
        QImage reuse;
        for (std::size_t k; (k = next.fetch_add(1)) < work.size();) {
            const std::size_t i = work[k];
            ScanPicture picture = LoadScan(scans[i].Path, threads, std::move(reuse));
            Detection found;
            found.Error = picture.Error;
            found.Damage = picture.Damage;
            if (!picture.Image.isNull()) {
                found.Width = picture.Image.width();
                found.Height = picture.Image.height();
                if (picture.Damage.empty()) found.Candidates = FindSheetCandidates(RowsOf(picture.Image));
            }
            reuse = std::move(picture.Image);
            std::lock_guard lock(mutex);
            results[i] = std::move(found);
            arrived.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (int j = 0; j < std::min<int>(jobs, static_cast<int>(work.size())); ++j) workers.emplace_back(worker);

    // Judged, written and reported in order on this thread, which moves into
    // each scan's folder to write and comes back at the end.
    const int startFolder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Progress progress(err, scans.size());
    std::size_t written = 0;
    std::size_t needLook = 0;
    progress.Draw(0);
    for (std::size_t i = 0; i < scans.size(); ++i) {
        const Scan& scan = scans[i];
        std::string reason = scan.Refusal;
        if (reason.empty()) {
            Detection found;
            {
                std::unique_lock lock(mutex);
                arrived.wait(lock, [&] { return results[i].has_value(); });
                found = std::move(*results[i]);
                results[i].reset();
            }
            if (!found.Error.empty()) {
                reason = "unreadable: " + ShownMessage(found.Error);
            } else if (!found.Damage.empty()) {
                reason = "damaged picture: " + ShownMessage(found.Damage);
            } else {
                MemorySheetFields fields = settings;
                fields.SetChecked(Flag::CheckBox2, false);  // written beside the scan, never filed away
                fields.SetImagePath(scan.Path);
                fields.SetPicture(PictureSize{found.Width, found.Height});
                DecodeStep(fields, scan.Path);
                if (scan.Size) {
                    fields.SetText(Field::Edit5, std::to_string(scan.Size->WidthMinutes));
                    fields.SetText(Field::Edit6, std::to_string(scan.Size->HeightMinutes));
                }
                // The four chosen by the shape of the sheet the name gives.
                found.Proposals = corners::ChooseFour(found.Candidates, SheetShapeOfFields(fields, separator));
                reason = JudgeScan(found, fields, separator);
                if (reason.empty() && !dryRun) {
                    // The writer writes into the current folder, as after the picture dialog.
                    const ImageNames names = DeriveImageNames(scan.Path);
                    if (Exists(scan.MapPath)) {
                        reason = ".map already exists";
                    } else if (::chdir(names.Folder.c_str()) != 0) {
                        reason = "cannot write: " + ShownMessage(messages::CannotCreateFile(scan.MapName));
                    } else {
                        try {
                            // Another batch over the folder, or the window, may
                            // write the same .map meanwhile: whichever is first
                            // keeps it.
                            switch (SaveCalibration(fields, calibration, separator, ExistingMap::Keep)) {
                            case SaveOutcome::Saved:
                                break;
                            case SaveOutcome::AlreadyExists:
                                reason = ".map already exists";
                                break;
                            case SaveOutcome::CornersNotMarked:
                                reason = kMarkAllCornersMessage;
                                break;
                            }
                        } catch (const AppError& error) {
                            reason = "cannot write: " + ShownMessage(error.what());
                        }
                    }
                }
            }
        }
        progress.Clear();
        // A line break in a name (or in a message quoting one) would split
        // the scan's line in two.
        if (reason.empty()) {
            ++written;
            std::fprintf(out, "%s: %s %s\n", ReportText(scan.Shown).c_str(), dryRun ? "would write" : "written",
                         ReportText(scan.MapName).c_str());
        } else {
            ++needLook;
            std::fprintf(out, "%s: needs a look: %s\n", ReportText(scan.Shown).c_str(), ReportText(reason).c_str());
        }
        std::fflush(out);
        progress.Draw(i + 1);
    }
    for (std::thread& thread : workers) thread.join();
    if (startFolder >= 0) {
        if (::fchdir(startFolder) != 0) {
            // Nothing after this depends on the current folder.
        }
        ::close(startFolder);
    }
    progress.Clear();
    std::fprintf(out, "%zu scan%s: %zu %s, %zu need%s a look\n", scans.size(), scans.size() == 1 ? "" : "s", written,
                 dryRun ? "would be written" : "written", needLook, needLook == 1 ? "s" : "");
    std::fflush(out);
    return needLook == 0 ? kBatchAllWritten : kBatchSomeNeedALook;
}

}  // namespace siatkomir::cli
