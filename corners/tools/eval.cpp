// Measures the corner finder on synthetic sheets of realistic sizes: for each
// condition, N sheets with fixed seeds, four corners each, judged together as
// the program does, and prints how close the proposals came to the true
// corners.
//
//   siatkomir-corners-eval [--sheets N] [--min-width W] [--max-width W]
//                          [--conditions a,b,...] [--seed S] [--verbose]
//   siatkomir-corners-eval --fixtures DIR     writes the test crops and their truth

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <time.h>

#include "corners/corners.h"
#include "corners/testing/synthetic_sheet.h"

using namespace siatkomir::corners;
using namespace siatkomir::corners::testing;

namespace {

struct Tally {
    int corners = 0;       // findable corners
    int within1 = 0;
    int within2 = 0;
    int declined = 0;      // findable but declined
    int mustDecline = 0;   // torn or frameless corners
    int wronglyFound = 0;  // found where it must decline
    int falseProposals = 0;  // found more than 5 px from the truth
    double maxError = 0;
    double ms = 0;
    int searches = 0;
    void Add(const Tally& t) {
        corners += t.corners;
        within1 += t.within1;
        within2 += t.within2;
        declined += t.declined;
        mustDecline += t.mustDecline;
        wronglyFound += t.wronglyFound;
        falseProposals += t.falseProposals;
        maxError = std::max(maxError, t.maxError);
        ms += t.ms;
        searches += t.searches;
    }
};

// Crops of 400 x 300 around one corner of a drawn scan, the corner in the
// crop's quarter of the same name (so that a search near a point there looks
// for that corner), saved as JPEG with the truth beside them.
int WriteFixtures(const std::string& dir) {
    struct Fixture {
        const char* name;
        Condition condition;
        std::uint64_t seed;
        int corner;
        bool mayDecline = false;
    };
    const Fixture fixtures[] = {
        {"minute-band-top-left.jpg", Condition::MinuteBand, 11, 0},
        {"grid-and-labels-top-right.jpg", Condition::GridCrossing, 12, 1},
        {"low-quality-jpeg-bottom-right.jpg", Condition::LowQualityJpeg, 13, 2},
        {"faded-bottom-left.jpg", Condition::Faded, 14, 3},
        {"realistic-scan-top-left.jpg", Condition::Realistic, 19, 0},
        {"grid-line-grazing-corner-top-left.jpg", Condition::Realistic, 15, 0, true},
        {"stain-over-corner-bottom-right.jpg", Condition::Stain, 16, -1},
        {"torn-corner.jpg", Condition::TornCorner, 17, -1},
        {"photograph.jpg", Condition::Photograph, 18, 0},
    };
    std::FILE* truth = std::fopen((dir + "/corners.txt").c_str(), "w");
    if (!truth) return 1;
    std::fprintf(truth, "# crop, point given (x y), true corner (x y [may-decline]) or none; siatkomir-corners-eval --fixtures\n");
    for (const Fixture& f : fixtures) {
        SheetOptions o = OptionsFor(f.condition, 4800, 3600, f.seed);
        int corner = f.corner;
        if (corner < 0) corner = f.condition == Condition::TornCorner ? o.tornCorner : o.stainCorner;
        const SyntheticSheet sheet(o);
        Picture picture(o.width, o.height);
        sheet.RenderCornerWindows(picture);
        const Point t = sheet.TrueCorners()[corner];
        const bool left = corner == 0 || corner == 3, top = corner <= 1;
        const int x0 = std::clamp(static_cast<int>(std::lround(t.x)) - (left ? 130 : 270), 0, o.width - 400);
        const int y0 = std::clamp(static_cast<int>(std::lround(t.y)) - (top ? 110 : 190), 0, o.height - 300);
        const std::string path = dir + "/" + f.name;
        if (!WriteJpeg(path, picture.Row(y0) + std::ptrdiff_t{x0} * 4, picture.Rows().stride, 400, 300, 90)) return 1;
        const int cx = static_cast<int>(std::lround(t.x)) - x0 + (left ? 5 : -6);
        const int cy = static_cast<int>(std::lround(t.y)) - y0 + (top ? -4 : 3);
        if (sheet.Findable()[corner])
            std::fprintf(truth, "%s %d %d %.3f %.3f%s\n", f.name, cx, cy, t.x - x0, t.y - y0, f.mayDecline ? " may-decline" : "");
        else
            std::fprintf(truth, "%s %d %d none\n", f.name, cx, cy);
    }
    return std::fclose(truth) == 0 ? 0 : 1;
}

double Percent(int part, int whole) { return whole ? 100.0 * part / whole : 0.0; }

void PrintRow(const char* name, const Tally& t) {
    std::printf("  %-18s %7d %8.1f %8.1f %9.2f %9.1f %8d %8d %8.2f\n", name, t.corners, Percent(t.within1, t.corners),
                Percent(t.within2, t.corners), t.maxError, Percent(t.declined, t.corners), t.falseProposals,
                t.wronglyFound, t.searches ? t.ms / t.searches : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    int sheets = 8;
    int first = 0;
    long long exactSeed = -1;
    int exactWidth = 0, exactHeight = 0;
    int minWidth = 4000, maxWidth = 12000;
    std::uint64_t seed = 1;
    bool verbose = false;
    std::string dump;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--sheets") sheets = std::atoi(value());
        else if (a == "--first") first = std::atoi(value());
        else if (a == "--exact") {
            // --exact SEED WIDTH HEIGHT: one sheet exactly as a test draws it
            exactSeed = std::atoll(value());
            exactWidth = std::atoi(value());
            exactHeight = std::atoi(value());
        }
        else if (a == "--min-width") minWidth = std::atoi(value());
        else if (a == "--max-width") maxWidth = std::atoi(value());
        else if (a == "--seed") seed = std::strtoull(value(), nullptr, 10);
        else if (a == "--verbose") verbose = true;
        else if (a == "--dump") dump = value();
        else if (a == "--fixtures") return WriteFixtures(value());
        else if (a == "--conditions") {
            std::string list = value();
            std::size_t start = 0;
            while (start <= list.size()) {
                const std::size_t comma = std::min(list.find(',', start), list.size());
                only.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--sheets N] [--min-width W] [--max-width W] [--conditions a,b] [--seed S] [--verbose]\n", argv[0]);
            return 2;
        }
    }

    std::printf("siatkomir-corners-eval: %d sheets per condition, %d to %d px wide, seed %llu\n", sheets, minWidth,
                maxWidth, static_cast<unsigned long long>(seed));
    std::printf("  %-18s %7s %8s %8s %9s %9s %8s %8s %8s\n", "condition", "corners", "<=1px %", "<=2px %", "max px",
                "declined%", ">5px", "torn/no", "ms CPU");
    Tally all, realistic;
    for (const ConditionName& c : AllConditions()) {
        if (!only.empty() && std::find(only.begin(), only.end(), c.name) == only.end()) continue;
        Tally t;
        for (int n = first; n < first + sheets; ++n) {
            const std::uint64_t s = exactSeed >= 0 ? static_cast<std::uint64_t>(exactSeed) : seed * 100003 + static_cast<std::uint64_t>(n);
            std::uint64_t r = s * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(c.condition);
            r ^= r >> 29;
            int width = minWidth + static_cast<int>(r % static_cast<std::uint64_t>(maxWidth - minWidth + 1));
            const double aspect = 0.72 + 0.2 * static_cast<double>((r >> 20) % 1000) / 1000;
            int height = static_cast<int>(width * aspect);
            if (exactSeed >= 0) width = exactWidth, height = exactHeight;
            const SheetOptions options = OptionsFor(c.condition, width, height, s);
            const SyntheticSheet sheet(options);
            Picture picture(width, height);
            sheet.RenderCornerWindows(picture);
            if (!dump.empty())
                for (int k = 0; k < 4; ++k) {
                    const SearchWindow w = CornerWindow(width, height, static_cast<ImageCorner>(k));
                    const std::string path = dump + "/" + c.name + "-" + std::to_string(s) + "-" + std::to_string(k) + ".jpg";
                    WriteJpeg(path, picture.Row(w.top) + std::ptrdiff_t{w.left} * 4, picture.Rows().stride, w.right - w.left,
                              w.bottom - w.top, 95);
                    // The true corner's neighbourhood, six times enlarged.
                    constexpr int kHalf = 40, kZoom = 6;
                    const auto t = sheet.TrueCorners()[k];
                    std::vector<std::uint8_t> zoom(static_cast<std::size_t>(2 * kHalf * kZoom) * 2 * kHalf * kZoom * 4, 0);
                    for (int y = 0; y < 2 * kHalf * kZoom; ++y)
                        for (int x = 0; x < 2 * kHalf * kZoom; ++x) {
                            const int px = std::clamp(static_cast<int>(std::lround(t.x)) - kHalf + x / kZoom, w.left, w.right - 1);
                            const int py = std::clamp(static_cast<int>(std::lround(t.y)) - kHalf + y / kZoom, w.top, w.bottom - 1);
                            std::memcpy(&zoom[(static_cast<std::size_t>(y) * 2 * kHalf * kZoom + x) * 4], picture.Row(py) + px * 4, 4);
                        }
                    WriteJpeg(dump + "/" + c.name + "-" + std::to_string(s) + "-" + std::to_string(k) + "-zoom.jpg", zoom.data(),
                              2 * kHalf * kZoom * 4, 2 * kHalf * kZoom, 2 * kHalf * kZoom, 95);
                }
            std::array<Proposal, 4> proposals;
            timespec before{}, after{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
            for (int k = 0; k < 4; ++k) proposals[k] = FindCorner(picture.Rows(), static_cast<ImageCorner>(k));
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
            t.ms += (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
            t.searches += 4;
            proposals = JudgeTogether(proposals);
            const auto truth = sheet.TrueCorners();
            const auto findable = sheet.Findable();
            for (int k = 0; k < 4; ++k) {
                const Proposal& p = proposals[k];
                const double error = p.found ? std::hypot(p.x - truth[k].x, p.y - truth[k].y) : 0;
                if (p.found && error > 5) ++t.falseProposals;
                if (findable[k]) {
                    ++t.corners;
                    if (!p.found) ++t.declined;
                    else {
                        if (error <= 1) ++t.within1;
                        if (error <= 2) ++t.within2;
                        t.maxError = std::max(t.maxError, error);
                    }
                } else {
                    ++t.mustDecline;
                    if (p.found) ++t.wronglyFound;
                }
                if (verbose && (!p.found ? findable[k] : error > 1 || !findable[k]))
                    std::printf("    %s seed %llu %dx%d corner %d: %s %.2f (%.1f, %.1f) truth (%.1f, %.1f) %s\n", c.name,
                                static_cast<unsigned long long>(s), width, height, k, p.found ? "found" : "declined",
                                error, p.x, p.y, truth[k].x, truth[k].y, p.reason);
            }
        }
        PrintRow(c.name, t);
        std::fflush(stdout);
        all.Add(t);
        if (c.condition != Condition::TornCorner && c.condition != Condition::Photograph &&
            c.condition != Condition::BlankPage)
            realistic.Add(t);
    }
    std::printf("\n");
    PrintRow("all with a frame", realistic);
    PrintRow("all", all);
    return 0;
}
