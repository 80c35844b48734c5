// siatkomir-bench: loads realistic scans through the program's own window
// (offscreen) and prints how long the four corner views and the whole picture
// take, the peak memory, and the cost of a mouse move over a view, each beside
// a reference measured in the same run: libjpeg-turbo decoding the same file
// bare into a buffer it reuses (for a TIFF libtiff reading every strip or tile
// on one thread, for a PNG libspng decoding it, for a bitmap reading the file).
//
//   siatkomir-bench [--runs N] [--data DIR] [--cases NAME,...] [--batch-sheets N] [--cold-memory]
//   siatkomir-bench --smoke        every case once on small scans
//
// A virtual machine whose host takes back memory freed for a moment (free
// page reporting) makes every first touch of it slow, up to 2 ms a megabyte
// here: a cost of that machine, not of the program. So that a first scan's
// fresh memory comes as it does on a physical machine, the bench touches and
// frees a copy's worth right before each child starts, and prints what that
// took; --cold-memory leaves it out.
//
// Beside the views, the time to four frame corners proposed (each searched as
// soon as the session has its rows, as the window does) and siatkomir-batch's
// time per sheet on a folder of copies of the 108 MP scan.
//
// Each load runs in a fresh child process, so that the peaks are its own. The
// scans are made once with siatkomir-make-sheet (beside this program) and kept
// in the data folder.

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWindow>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bare_decode.h"
#include "corners/corners.h"
#include "picture/pixel_block.h"
#include "ui/corner_view.h"
#include "ui/error_handler.h"
#include "ui/main_window.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// kB from /proc/self/status ("VmRSS", "VmHWM") or smaps_rollup ("AnonHugePages").
long StatusKb(const char* field, const char* file = "/proc/self/status") {
    std::ifstream status(file);
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

std::string SelfDirectory() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// ---- The cases ----

struct Case {
    const char* Name;
    const char* Title;
    const char* File;
    int Width;
    int Height;
    bool Progressive;
    // The maker's last argument: JPEG quality, or a TIFF's layout.
    const char* Option = "85";
};

const Case kCases[] = {
    {"jpeg108", "JPEG 108 MP (12000 x 9000, baseline, q85)", "sheet-12000x9000.jpg", 12000, 9000, false},
    {"jpeg300", "JPEG 300 MP (20000 x 15000, baseline, q85)", "sheet-20000x15000.jpg", 20000, 15000, false},
    {"progressive108", "JPEG 108 MP progressive", "sheet-12000x9000-progressive.jpg", 12000, 9000, true},
    {"bmp108", "BMP 108 MP (12000 x 9000, 24-bit)", "sheet-12000x9000.bmp", 12000, 9000, false},
    {"tiff300", "TIFF 300 MP (20000 x 15000, LZW tiles 256 x 256)", "sheet-20000x15000-tiled.tif", 20000, 15000, false,
     "tiled-lzw"},
    {"tiff300strips", "TIFF 300 MP (20000 x 15000, Deflate strips of 64 rows)", "sheet-20000x15000-strips.tif", 20000,
     15000, false, "strips-deflate"},
    {"png108", "PNG 108 MP (12000 x 9000, RGB)", "sheet-12000x9000.png", 12000, 9000, false},
};

const Case kSmokeCases[] = {
    {"jpeg108", "JPEG (smoke, 1200 x 900)", "smoke-1200x900.jpg", 1200, 900, false},
    {"jpeg300", "JPEG (smoke, 2000 x 1500)", "smoke-2000x1500.jpg", 2000, 1500, false},
    {"progressive108", "JPEG progressive (smoke)", "smoke-1200x900-progressive.jpg", 1200, 900, true},
    {"bmp108", "BMP (smoke, 1200 x 900)", "smoke-1200x900.bmp", 1200, 900, false},
    {"tiff300", "TIFF tiled (smoke, 2000 x 1500)", "smoke-2000x1500-tiled.tif", 2000, 1500, false, "tiled-lzw"},
    {"tiff300strips", "TIFF strips (smoke, 2000 x 1500)", "smoke-2000x1500-strips.tif", 2000, 1500, false,
     "strips-deflate"},
    {"png108", "PNG (smoke, 1200 x 900)", "smoke-1200x900.png", 1200, 900, false},
};

bool EndsWith(const std::string& path, const char* ending) {
    const std::size_t n = std::strlen(ending);
    return path.size() > n && path.compare(path.size() - n, n, ending) == 0;
}

bool IsJpeg(const std::string& path) {
    return EndsWith(path, ".jpg");
}

// What the reference column is for a file: the format's library alone, on one
// thread, or for a bitmap reading the file.
enum class Reference { Jpeg, Tiff, Png, Read };

Reference ReferenceFor(const std::string& path) {
    if (IsJpeg(path)) return Reference::Jpeg;
    if (EndsWith(path, ".tif")) return Reference::Tiff;
    if (EndsWith(path, ".png")) return Reference::Png;
    return Reference::Read;
}

// ---- libjpeg-turbo without the program ----

struct BareErrors {
    jpeg_error_mgr Public;
    std::jmp_buf Jump;
};

[[noreturn]] void BareErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<BareErrors*>(info->err)->Jump, 1);
}

// Rewrites a baseline JPEG as a progressive one, coefficient for coefficient.
bool MakeProgressive(const std::string& from, const std::string& to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::FILE* out = std::fopen(to.c_str(), "wb");
    bool done = false;
    if (in != nullptr && out != nullptr) {
        jpeg_decompress_struct source{};
        jpeg_compress_struct target{};
        BareErrors errors{};
        source.err = jpeg_std_error(&errors.Public);
        target.err = &errors.Public;
        errors.Public.error_exit = BareErrorExit;
        if (setjmp(errors.Jump) == 0) {
            jpeg_create_decompress(&source);
            jpeg_create_compress(&target);
            jpeg_stdio_src(&source, in);
            jpeg_read_header(&source, TRUE);
            jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&source);
            jpeg_copy_critical_parameters(&source, &target);
            jpeg_simple_progression(&target);
            jpeg_stdio_dest(&target, out);
            jpeg_write_coefficients(&target, coefficients);
            jpeg_finish_compress(&target);
            jpeg_finish_decompress(&source);
            done = true;
        }
        jpeg_destroy_compress(&target);
        jpeg_destroy_decompress(&source);
    }
    if (in != nullptr) std::fclose(in);
    if (out != nullptr) std::fclose(out);
    return done;
}

// Decodes the file into `buffer` (grown once, then reused) as the program
// does: BGRX straight into 32-bit rows, libjpeg's default quality settings.
double BareJpegDecode(const std::string& path, std::vector<unsigned char>& buffer) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return -1;
    jpeg_decompress_struct info{};
    BareErrors errors{};
    info.err = jpeg_std_error(&errors.Public);
    errors.Public.error_exit = BareErrorExit;
    double seconds = -1;
    std::vector<JSAMPROW> rows;
    const Clock::time_point start = Clock::now();
    if (setjmp(errors.Jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_stdio_src(&info, file);
        jpeg_read_header(&info, TRUE);
        info.out_color_space = JCS_EXT_BGRX;
        jpeg_start_decompress(&info);
        const std::size_t stride = std::size_t{info.output_width} * 4;
        if (buffer.size() < stride * info.output_height) buffer.resize(stride * info.output_height);
        rows.resize(16);
        while (info.output_scanline < info.output_height) {
            const JDIMENSION first = info.output_scanline;
            const JDIMENSION count = std::min<JDIMENSION>(16, info.output_height - first);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = buffer.data() + (first + i) * stride;
            jpeg_read_scanlines(&info, rows.data(), count);
        }
        jpeg_finish_decompress(&info);
        seconds = SecondsSince(start);
    }
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return seconds;
}

double BareRead(const std::string& path, std::vector<unsigned char>& buffer) {
    const Clock::time_point start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(path));
    if (buffer.size() < size) buffer.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = ::read(fd, buffer.data() + done, size - done);
        if (count <= 0) break;
        done += static_cast<std::size_t>(count);
    }
    ::close(fd);
    return SecondsSince(start);
}

// ---- The program, in a child process ----

constexpr int kMouseMoves = 2000;

struct LoadFigures {
    double Views = -1;   // seconds from the confirmed file to four views painted whole
    double Whole = -1;   // seconds to the whole picture decoded
    double PeakMb = -1;  // peak resident memory over the program's baseline
    double BaselineMb = -1;
    double MoveUs = -1;     // one mouse move over a view, microseconds
    int MovePaints = -1;    // view repaints while the mouse moved (kMouseMoves moves)
    int Shared = -1;        // the scale window is handed the same pixels
    double HugeMb = -1;     // memory in huge pages once the picture is whole
    double NextViews = -1;  // the same for the next scan of the same size
    double NextWhole = -1;
    double NextPeakMb = -1;   // the peak over both loads
    double Proposals = -1;    // seconds to four frame corners proposed (and judged together)
    int ProposalsFound = -1;  // how many of the four were found
    double NextProposals = -1;
    std::string Errors;
};

// The frame corners found as the window will find them: each corner's search
// off the user-interface thread as soon as the session has the rows of its
// window, then the four chosen together.
class ProposalRun {
public:
    void Reset() {
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
        started_.fill(false);
        done_ = 0;
        judged_ = false;
        seconds_ = -1;
        found_ = 0;
    }
    ~ProposalRun() { Reset(); }

    // Starts the corners whose rows are ready.
    void RowsReady(const siatkomir::PictureSession& session, Clock::time_point start) {
        const siatkomir::corners::RowBuffer picture = session.Rows();
        if (picture.pixels == nullptr) return;
        for (int i = 0; i < 4; ++i) {
            if (started_[i]) continue;
            const auto corner = static_cast<siatkomir::corners::ImageCorner>(i);
            const siatkomir::corners::SearchWindow window =
                siatkomir::corners::CornerWindow(picture.width, picture.height, corner);
            if (session.BeingDecoded() &&
                !session.Ready().CoversArea({window.left, window.top, window.right, window.bottom}))
                continue;
            started_[i] = true;
            threads_[i] = std::thread([this, picture, corner, i, start] {
                candidates_[i] = siatkomir::corners::FindCornerCandidates(picture, corner);
                if (++done_ == 4) {
                    // The bench's scan names no sheet: chosen by their sides.
                    proposals_ = siatkomir::corners::ChooseFour(candidates_, std::nullopt);
                    seconds_ = SecondsSince(start);
                    found_ = static_cast<int>(
                        std::count_if(proposals_.begin(), proposals_.end(), [](const auto& p) { return p.found; }));
                    judged_ = true;
                    // Wakes the event loop that waits for it.
                    QMetaObject::invokeMethod(
                        qApp, [] {}, Qt::QueuedConnection);
                }
            });
        }
    }
    bool Judged() const { return judged_; }
    double Seconds() const { return seconds_; }
    int Found() const { return found_; }

private:
    std::array<bool, 4> started_{};
    std::array<std::thread, 4> threads_;
    std::array<siatkomir::corners::CornerCandidates, 4> candidates_;
    std::array<siatkomir::corners::Proposal, 4> proposals_;
    std::atomic<int> done_{0};
    std::atomic<bool> judged_{false};
    double seconds_ = -1;
    int found_ = 0;
};

// The child's side: loads `path` into a fresh window and prints the figures.
int RunChild(const std::string& path, bool mouse, int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::string errors;
    siatkomir::SetErrorSink([&](const std::string& text) { errors += text + " | "; });
    siatkomir::SetPlainMessageSink([&](const std::string& text) { errors += text + " | "; });
    const std::string scratch = std::filesystem::temp_directory_path() / "siatkomir-bench-settings";
    siatkomir::MainWindow window('.', scratch + "/settings.ini", scratch + "/pusty.map");
    window.show();
    for (QElapsedTimer waited; !window.windowHandle()->isExposed();) {
        if (!waited.isValid()) waited.start();
        if (waited.hasExpired(10000)) return 1;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    window.Timer1().stop();
    QApplication::processEvents();
    errors.clear();  // the missing settings file of the start-up

    std::array<bool, 4> complete{};
    bool started = false;
    int movePaints = 0;
    Clock::time_point start;
    LoadFigures figures;
    for (int corner = 1; corner <= 4; ++corner)
        QObject::connect(window.View(corner)->Picture(), &siatkomir::PictureView::Painted,
                         [&, corner](bool visibleComplete) {
                             ++movePaints;
                             if (started && visibleComplete) complete[corner - 1] = true;
                         });
    // The peak from here on: the program's baseline is what it holds now.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long baselineKb = StatusKb("VmRSS");

    window.SetPictureDialogRunner([&](const siatkomir::PictureDialogRequest&) -> std::optional<QString> {
        start = Clock::now();  // the user confirms the file
        started = true;
        return QString::fromStdString(path);
    });
    const auto allPainted = [&] { return std::all_of(complete.begin(), complete.end(), [](bool c) { return c; }); };
    ProposalRun proposals;
    QObject::connect(&window.Session(), &siatkomir::PictureSession::RowsArrived,
                     [&](int, int) { proposals.RowsReady(window.Session(), start); });
    // Confirms the file and waits for the four views, the whole picture and
    // the four proposals.
    const auto load = [&](double& views, double& whole) {
        complete.fill(false);
        proposals.Reset();
        window.Button1Click();
        // A picture that is whole at once announces no rows.
        proposals.RowsReady(window.Session(), start);
        while (!allPainted() || window.Session().BeingDecoded() || !proposals.Judged()) {
            if (allPainted() && views < 0) views = SecondsSince(start);
            if (!window.Session().BeingDecoded() && whole < 0) whole = SecondsSince(start);
            if (!errors.empty() && window.Session().Picture().isNull()) break;
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        if (views < 0) views = SecondsSince(start);
        if (whole < 0) whole = SecondsSince(start);
    };
    load(figures.Views, figures.Whole);
    figures.Proposals = proposals.Seconds();
    figures.ProposalsFound = proposals.Found();
    figures.PeakMb = (StatusKb("VmHWM") - baselineKb) / 1024.0;
    figures.BaselineMb = baselineKb / 1024.0;
    figures.HugeMb = StatusKb("AnonHugePages", "/proc/self/smaps_rollup") / 1024.0;
    {
        const std::optional<QImage> shared = window.Session().PictureFor(window.ImagePath());
        figures.Shared = shared && shared->constBits() == window.Session().Picture().constBits() ? 1 : 0;
    }

    if (mouse) {
        // Moves over view 1 as the hand makes them: handler, two fields, their
        // repaint; the view itself must not repaint.
        QWidget* view = window.View(1)->Picture();
        // The figure is the view's own: the magnifier (which repaints only
        // itself, and the view where it moves away) stays off here.
        window.SetMagnifiersEnabled(false);
        const QPoint origin = view->visibleRegion().boundingRect().topLeft();
        // Repaints still due from the load are not the moves' doing.
        for (int round = 0; round < 10; ++round)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        movePaints = 0;
        constexpr int kMoves = kMouseMoves;
        const Clock::time_point moves = Clock::now();
        for (int i = 0; i < kMoves; ++i) {
            const QPointF at(origin.x() + 10 + i % 200, origin.y() + 10 + (i / 200) % 150);
            QMouseEvent event(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(view, &event);
            QApplication::processEvents();
        }
        figures.MoveUs = SecondsSince(moves) * 1e6 / kMoves;
        figures.MovePaints = movePaints;
    }
    // The next sheet, as the user goes through a folder of them: the same size
    // again (here the same file).
    load(figures.NextViews, figures.NextWhole);
    figures.NextProposals = proposals.Seconds();
    figures.NextPeakMb = (StatusKb("VmHWM") - baselineKb) / 1024.0;

    for (char& c : errors)
        if (c == '\n') c = ' ';
    std::printf(
        "views=%.6f whole=%.6f peak=%.3f baseline=%.3f huge=%.3f move=%.3f movepaints=%d shared=%d "
        "nextviews=%.6f nextwhole=%.6f nextpeak=%.3f proposals=%.6f found=%d nextproposals=%.6f errors=%s\n",
        figures.Views, figures.Whole, figures.PeakMb, figures.BaselineMb, figures.HugeMb, figures.MoveUs,
        figures.MovePaints, figures.Shared, figures.NextViews, figures.NextWhole, figures.NextPeakMb, figures.Proposals,
        figures.ProposalsFound, figures.NextProposals, errors.c_str());
    std::fflush(stdout);
    // Leave at once: tearing down a window with a gigabyte picture is not what
    // is being measured.
    std::_Exit(0);
}

// Touches `bytes` of fresh memory in huge pages, as the picture's is, and
// frees it again; gives the seconds the touch took.
double WarmMemory(std::size_t bytes) {
    const Clock::time_point start = Clock::now();
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return -1;
    const auto at = reinterpret_cast<std::uintptr_t>(memory);
    siatkomir::picture::AskHugePages(at, bytes);
    if (!siatkomir::picture::PlacePages(at, bytes)) std::memset(memory, 1, bytes);
    const double seconds = SecondsSince(start);
    ::munmap(memory, bytes);
    return seconds;
}

std::optional<LoadFigures> LoadInChild(const std::string& path, bool mouse) {
    // The child's own messages go to a file, shown when it fails.
    const std::string errorsFile = path + ".child-errors.txt";
    const std::string command = Quoted(SelfDirectory() + "/siatkomir-bench") + " --child " + Quoted(path) +
                                (mouse ? " --mouse" : "") + " 2>" + Quoted(errorsFile);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string output;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
        output += chunk;
    const int status = ::pclose(pipe);
    if (output.find("views=") == std::string::npos) {
        std::ifstream errors(errorsFile);
        std::printf("  the child ended with status %d, printing: %s%s\n", status, output.c_str(),
                    std::string(std::istreambuf_iterator<char>(errors), {}).c_str());
        return std::nullopt;
    }
    std::filesystem::remove(errorsFile);
    std::map<std::string, std::string> values;
    std::istringstream words(output.substr(0, output.find(" errors=")));
    for (std::string word; words >> word;) {
        const std::size_t equals = word.find('=');
        if (equals != std::string::npos) values[word.substr(0, equals)] = word.substr(equals + 1);
    }
    if (!values.count("views")) return std::nullopt;
    LoadFigures figures;
    figures.Views = std::stod(values["views"]);
    figures.Whole = std::stod(values["whole"]);
    figures.PeakMb = std::stod(values["peak"]);
    figures.BaselineMb = std::stod(values["baseline"]);
    figures.HugeMb = std::stod(values["huge"]);
    figures.NextViews = std::stod(values["nextviews"]);
    figures.NextWhole = std::stod(values["nextwhole"]);
    figures.NextPeakMb = std::stod(values["nextpeak"]);
    figures.MoveUs = std::stod(values["move"]);
    figures.MovePaints = std::stoi(values["movepaints"]);
    figures.Shared = std::stoi(values["shared"]);
    figures.Proposals = std::stod(values["proposals"]);
    figures.ProposalsFound = std::stoi(values["found"]);
    figures.NextProposals = std::stod(values["nextproposals"]);
    const std::size_t errorsAt = output.find(" errors=");
    if (errorsAt != std::string::npos) {
        figures.Errors = output.substr(errorsAt + 8);
        while (!figures.Errors.empty() && (figures.Errors.back() == '\n' || figures.Errors.back() == ' '))
            figures.Errors.pop_back();
    }
    return figures;
}

// ---- Making the scans ----

bool Run(const std::string& command) {
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool EnsureScan(const Case& c, const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / c.File;
    if (std::filesystem::exists(path)) return true;
    std::filesystem::create_directories(folder);
    std::printf("making %s ...\n", path.c_str());
    std::fflush(stdout);
    const std::string maker = Quoted(SelfDirectory() + "/siatkomir-make-sheet");
    const std::string size = " " + std::to_string(c.Width) + " " + std::to_string(c.Height);
    if (c.Progressive) {
        const std::filesystem::path baseline = folder / ("baseline-for-" + std::string(c.File));
        const bool made = Run(maker + " " + Quoted(baseline) + size + " 85 >/dev/null 2>&1") &&
                          MakeProgressive(baseline, path.string() + ".part");
        std::filesystem::remove(baseline);
        if (!made) return false;
        std::filesystem::rename(path.string() + ".part", path);
        return true;
    }
    const std::string part = path.string() + ".part" + path.extension().string();
    if (!Run(maker + " " + Quoted(part) + size + " " + c.Option + " >/dev/null 2>&1")) return false;
    std::filesystem::rename(part, path);
    return true;
}

// ---- The report ----

void PrintRow(const char* figure, const std::string& value, const std::string& reference, const std::string& ratio) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-30s %14s %26s %8s", figure, value.c_str(), reference.c_str(), ratio.c_str());
    std::string text = line;
    text.erase(text.find_last_not_of(' ') + 1);
    std::printf("%s\n", text.c_str());
}

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// siatkomir-batch on a folder of `sheets` copies of the scan (hard links, so
// the page cache holds one file, as it holds the reference's), with two scans
// decoded at once and with one scan at a time on two threads: time per sheet.
int BatchFigures(const std::string& scan, const std::filesystem::path& folder, int sheets, int runs, double bare) {
    const std::filesystem::path batch = folder / ("batch-" + std::to_string(::getpid()));
    std::filesystem::remove_all(batch);
    std::filesystem::create_directories(batch / "config");
    std::filesystem::copy_file(SIATKOMIR_TEMPLATE, batch / "pusty.map");
    for (int i = 1; i <= sheets; ++i) {
        char name[32];
        // Sheets at the equator: the generated frame is a rectangle, which is
        // a sheet's true shape only there (further north the shape check
        // rightly finds the corners off).
        std::snprintf(name, sizeof name, "A-31-%03d-A.jpg", i);
        std::error_code linked;
        std::filesystem::create_hard_link(scan, batch / name, linked);
        if (linked) std::filesystem::copy_file(scan, batch / name);
    }
    const auto removeMaps = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(batch))
            if (entry.path().extension() == ".map" && entry.path().filename() != "pusty.map")
                std::filesystem::remove(entry.path());
    };
    int failures = 0;
    std::printf("\nsiatkomir-batch on %d copies of that scan, per sheet\n", sheets);
    PrintRow("", "median", "libjpeg-turbo bare decode", "ratio");
    for (const int jobs : {2, 1}) {
        std::vector<double> perSheet;
        int written = -1;
        for (int run = 0; run < runs; ++run) {
            removeMaps();
            const std::string command =
                "cd " + Quoted(batch.string()) + " && XDG_CONFIG_HOME=" + Quoted((batch / "config").string()) + " " +
                Quoted(SelfDirectory() + "/siatkomir-batch") + " --jobs " + std::to_string(jobs) + " . >/dev/null 2>&1";
            const Clock::time_point start = Clock::now();
            const bool allWritten = Run(command);
            perSheet.push_back(SecondsSince(start) / sheets);
            written = 0;
            for (const auto& entry : std::filesystem::directory_iterator(batch))
                written += entry.path().extension() == ".map" && entry.path().filename() != "pusty.map";
            if (!allWritten) ++failures;
        }
        const double median = Median(perSheet);
        PrintRow(jobs == 2 ? "two scans at once" : "one scan at a time, two threads", Format("%.3f s", median),
                 Format("%.3f s", bare), Format("%.2fx", median / bare));
        PrintRow("  .map files written", std::to_string(written) + " of " + std::to_string(sheets), "", "");
    }
    std::filesystem::remove_all(batch);
    return failures;
}

int RunBench(int runs, const std::filesystem::path& folder, const std::vector<std::string>& only, bool smoke,
             int batchSheets, bool warm) {
    int failures = 0;
    std::printf("siatkomir-bench: median of %d run%s, each load in a fresh process; scans in %s\n", runs,
                runs == 1 ? "" : "s", folder.c_str());
    std::printf("%s\n", warm ? "a copy's worth of memory touched and freed before each load (--cold-memory: not)"
                             : "the loads' fresh memory as the machine gives it (cold)");
    // Two threads decode a big JPEG: a busy machine slows the program more
    // than the one-thread reference, so say how busy it was.
    const auto printLoad = [](const char* when) {
        std::ifstream loadavg("/proc/loadavg");
        std::string one, five;
        loadavg >> one >> five;
        std::printf("load average %s: %s (1 min), %s (5 min); %u cores\n", when, one.c_str(), five.c_str(),
                    std::thread::hardware_concurrency());
    };
    printLoad("at start");
    for (const Case& c : smoke ? std::span<const Case>(kSmokeCases) : std::span<const Case>(kCases)) {
        if (!only.empty() && std::find(only.begin(), only.end(), c.Name) == only.end()) continue;
        if (!EnsureScan(c, folder)) {
            std::printf("%s: cannot make the scan\n", c.Title);
            ++failures;
            continue;
        }
        const std::string path = (folder / c.File).string();
        const Reference kind = ReferenceFor(path);
        std::vector<unsigned char> buffer;
        const auto bareOnce = [&] {
            switch (kind) {
            case Reference::Jpeg:
                return BareJpegDecode(path, buffer);
            case Reference::Tiff: {
                const Clock::time_point start = Clock::now();
                return siatkomir::bench::BareTiffRead(path) < 0 ? -1.0 : SecondsSince(start);
            }
            case Reference::Png: {
                const Clock::time_point start = Clock::now();
                return siatkomir::bench::BarePngDecode(path, buffer) < 0 ? -1.0 : SecondsSince(start);
            }
            case Reference::Read:
                break;
            }
            return BareRead(path, buffer);
        };
        const bool mouse = std::string(c.Name) == "jpeg108";
        // Once untimed: the buffer is grown and touched, the file is in the page cache.
        bareOnce();

        std::vector<double> reference, views, whole, peak, moves, nextViews, nextWhole, nextPeak, proposals,
            nextProposals, warming;
        const auto copyBytes = static_cast<std::size_t>(c.Width) * static_cast<std::size_t>(c.Height) * 4;
        std::optional<LoadFigures> last;
        for (int run = 0; run < runs; ++run) {
            reference.push_back(bareOnce());
            if (warm) warming.push_back(WarmMemory(copyBytes + copyBytes / 16));
            last = LoadInChild(path, mouse);
            if (!last) {
                std::printf("%s: the load did not finish\n", c.Title);
                ++failures;
                break;
            }
            views.push_back(last->Views);
            whole.push_back(last->Whole);
            peak.push_back(last->PeakMb);
            moves.push_back(last->MoveUs);
            nextViews.push_back(last->NextViews);
            nextWhole.push_back(last->NextWhole);
            nextPeak.push_back(last->NextPeakMb);
            proposals.push_back(last->Proposals);
            nextProposals.push_back(last->NextProposals);
        }
        if (!last) continue;
        const double bare = Median(reference);
        const double copyMb = static_cast<double>(c.Width) * c.Height * 4 / (1024.0 * 1024.0);
        std::printf("\n%s, %.1f MB file\n", c.Title, std::filesystem::file_size(path) / (1024.0 * 1024.0));
        const char* referenceName = kind == Reference::Jpeg   ? "libjpeg-turbo bare decode"
                                    : kind == Reference::Tiff ? "libtiff bare read, 1 thread"
                                    : kind == Reference::Png  ? "libspng bare decode"
                                                              : "reading the file";
        PrintRow("", "median", referenceName, "ratio");
        const auto timeRow = [&](const char* figure, const std::vector<double>& seconds) {
            PrintRow(figure, Format("%.3f s", Median(seconds)), Format("%.3f s", bare),
                     Format("%.2fx", Median(seconds) / bare));
        };
        const auto memoryRow = [&](const char* figure, const std::vector<double>& megabytes) {
            PrintRow(figure, Format("%.0f MB", Median(megabytes)), Format("%.0f MB one copy", copyMb),
                     Format("%.3fx", Median(megabytes) / copyMb));
        };
        timeRow("four corner views painted", views);
        if (kind == Reference::Jpeg) timeRow("four proposals ready", proposals);
        timeRow("whole picture ready", whole);
        memoryRow("peak RSS over baseline", peak);
        timeRow("next scan, same size: views", nextViews);
        timeRow("next scan, same size: whole", nextWhole);
        if (kind == Reference::Jpeg) timeRow("next scan: four proposals", nextProposals);
        memoryRow("peak RSS over both loads", nextPeak);
        PrintRow("program baseline RSS", Format("%.0f MB", last->BaselineMb), "", "");
        PrintRow("in huge pages", Format("%.0f MB", last->HugeMb), "", "");
        if (mouse)
            PrintRow("mouse move over a view", Format("%.1f us", Median(moves)),
                     std::to_string(last->MovePaints) + " view paints in " + std::to_string(kMouseMoves) + " moves",
                     "");
        PrintRow("scale window shares the copy", last->Shared == 1 ? "yes" : "no", "", "");
        if (!warming.empty()) PrintRow("touching a copy's worth first", Format("%.3f s", Median(warming)), "", "");
        if (kind == Reference::Jpeg)
            PrintRow("frame corners found", std::to_string(last->ProposalsFound) + " of 4", "", "");
        // The smoke's small 108 MP stand-in has its frame outside the corner
        // windows (an eighth of 900 rows); the 300 MP one's is inside.
        if (std::string(c.Name) == (smoke ? "jpeg300" : "jpeg108"))
            failures += BatchFigures(path, folder, batchSheets, runs, bare);
        if (!last->Errors.empty()) {
            std::printf("  errors shown: %s\n", last->Errors.c_str());
            ++failures;
        }
        std::fflush(stdout);
    }
    std::printf("\n");
    printLoad("at the end");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    int batchSheets = 20;
    bool smoke = false;
    bool warm = true;
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "siatkomir-bench";
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--child" && hasValue) {
            const std::string path = argv[++i];
            const bool mouse = i + 1 < argc && std::string(argv[i + 1]) == "--mouse";
            return RunChild(path, mouse, argc, argv);
        } else if (arg == "--runs" && hasValue) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--data" && hasValue) {
            folder = argv[++i];
        } else if (arg == "--cases" && hasValue) {
            std::stringstream list(argv[++i]);
            for (std::string name; std::getline(list, name, ',');)
                only.push_back(name);
        } else if (arg == "--batch-sheets" && hasValue) {
            batchSheets = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--smoke") {
            smoke = true;
        } else if (arg == "--cold-memory") {
            warm = false;
        } else {
            std::fprintf(stderr,
                         "usage: siatkomir-bench [--runs N] [--data DIR] [--cases NAME,...] [--batch-sheets N]\n"
                         "                       [--cold-memory]\n"
                         "       siatkomir-bench --smoke\n"
                         "cases: jpeg108 jpeg300 progressive108 bmp108 tiff300 tiff300strips png108\n");
            return 2;
        }
    }
    if (smoke) {
        runs = 1;
        folder = std::filesystem::temp_directory_path() / ("siatkomir-bench-smoke-" + std::to_string(::getpid()));
        const int result = RunBench(runs, folder, only, true, 4, warm);
        std::filesystem::remove_all(folder);
        return result;
    }
    return RunBench(runs, folder, only, false, batchSheets, warm);
}
