// siatkomir-corners [--sheet NAME] FILE...: the frame corners the window would
// propose, one JSON line per file, for scripts and for checking the finder on
// real scans. Each file is decoded whole by the program's own loader, then the
// finder runs at the four image corners and chooses the four together, by the
// shape of the sheet that --sheet names or else the file's own name names (by
// their sides alone when neither decodes); "ms" is that detection alone. A file that does not load gives the loader's
// message on standard error and four nulls.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli/scan_picture.h"
#include "cli/sheet_corners.h"
#include "shape/finder_shape.h"

namespace {

constexpr const char* kUsage =
    "usage: siatkomir-corners [--sheet NAME] FILE...\n"
    "Prints one JSON line per scan: {\"file\": ..., \"corners\": [TL, TR, BR, BL], \"ms\": ...},\n"
    "each corner [x, y] (the pixel the window would fix) or null when none was found.\n"
    "--sheet NAME: the scans show sheet NAME (e.g. M-34-037-A); by default each file's name.\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace siatkomir::cli;
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    int first = 1;
    std::optional<std::string> sheet;
    if (std::strcmp(argv[1], "--sheet") == 0) {
        if (argc < 4) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        sheet = argv[2];
        if (!siatkomir::SheetShapeOfName(*sheet)) {
            std::fprintf(stderr, "siatkomir-corners: not a sheet name: %s\n", sheet->c_str());
            return 2;
        }
        first = 3;
    }
    for (int i = first; i < argc; ++i) {
        const std::string file = argv[i];
        ScanPicture scan = LoadScan(file, siatkomir::JpegThreads::AsTheMachineAllows);
        if (scan.Image.isNull()) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), ShownMessage(scan.Error).c_str());
            std::printf("%s\n", CornersJsonLine(file, std::nullopt, 0).c_str());
            std::fflush(stdout);
            continue;
        }
        if (!scan.Damage.empty()) std::fprintf(stderr, "%s: %s\n", file.c_str(), ShownMessage(scan.Damage).c_str());
        const auto start = std::chrono::steady_clock::now();
        const SheetProposals proposals =
            FindSheetCorners(RowsOf(scan.Image), siatkomir::SheetShapeOfName(sheet ? *sheet : file));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s\n", CornersJsonLine(file, proposals, ms).c_str());
        std::fflush(stdout);
    }
    return 0;
}
