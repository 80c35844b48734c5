// Time the corner finder takes once a corner's rows are in memory, on
// realistic synthetic sheets of 108 and 300 megapixels (only the corner
// windows are drawn). Prints the median CPU time over runs per corner and for all
// four plus the joint check, on one thread.
//
//   siatkomir-corners-bench [--runs N]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <time.h>

#include "corners/corners.h"
#include "corners/testing/synthetic_sheet.h"

using namespace siatkomir::corners;
using namespace siatkomir::corners::testing;

namespace {

// CPU time of this thread: the machine may be shared, and a detection that
// waits for a core is not slower for it.
double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 9;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
            return 2;
        }
    }
    struct Case {
        const char* name;
        int width, height;
    };
    const Case cases[] = {{"108 MP (12000 x 9000)", 12000, 9000}, {"300 MP (20000 x 15000)", 20000, 15000}};
    const char* names[] = {"top-left", "top-right", "bottom-right", "bottom-left"};
    std::printf("siatkomir-corners-bench: median of %d runs, one thread, realistic sheets\n", runs);
    for (const Case& c : cases) {
        for (std::uint64_t seed : {1u, 2u}) {
            const SyntheticSheet sheet(OptionsFor(Condition::Realistic, c.width, c.height, seed));
            Picture picture(c.width, c.height);
            sheet.RenderCornerWindows(picture);
            std::printf("\n  %s, sheet %llu\n", c.name, static_cast<unsigned long long>(seed));
            std::vector<double> total, wall;
            std::vector<std::vector<double>> each(4);
            for (int r = 0; r < runs; ++r) {
                std::array<CornerCandidates, 4> found;
                const double t0 = CpuMs();
                const auto w0 = std::chrono::steady_clock::now();
                for (int k = 0; k < 4; ++k) {
                    const double s = CpuMs();
                    found[k] = FindCornerCandidates(picture.Rows(), static_cast<ImageCorner>(k));
                    each[k].push_back(CpuMs() - s);
                }
                // Chosen by the sheet's shape, as for a scan named in the nomenclature.
                SheetShape shape;
                const auto flat = sheet.ShapeCorners();
                for (int k = 0; k < 4; ++k)
                    shape[k] = {flat[k].x, flat[k].y};
                const std::array<Proposal, 4> p = ChooseFour(found, shape);
                total.push_back(CpuMs() - t0);
                wall.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count());
                if (r == 0) {
                    const auto truth = sheet.TrueCorners();
                    for (int k = 0; k < 4; ++k)
                        std::printf("    %-13s %s, %.2f px from the true corner\n", names[k],
                                    p[k].found ? "found   " : "declined",
                                    p[k].found ? std::hypot(p[k].x - truth[k].x, p[k].y - truth[k].y) : 0.0);
                }
            }
            for (int k = 0; k < 4; ++k)
                std::printf("    %-13s %7.2f ms CPU\n", names[k], Median(each[k]));
            std::printf("    %-13s %7.2f ms CPU, %.2f ms wall\n", "all four", Median(total), Median(wall));
        }
    }
    return 0;
}
