// Measures the corner finder on synthetic sheets of realistic sizes, four
// corners each, judged together as the program does, and prints how close the
// proposals came to the true corners. Two modes:
//
// Per condition (the house's frame with one effect each), N sheets each:
//   siatkomir-corners-eval [--sheets N] [--min-width W] [--max-width W]
//                          [--conditions a,b,...] [--seed S] [--verbose]
// Per class of scan, over the frame designs and effects that make it up, N
// sheets per (class, design), the tuned and held-out designs side by side:
//   siatkomir-corners-eval --classes all|a,b [--designs a,b] [--split tuned|held-out|all]
//                          [--by-design] [--sheets N] [--seed S] [--verbose] [--list] [--candidates]
// (--list names each sheet, its effects, seed and size, and draws none;
// --candidates prints each corner's crossings against the truth: F those
// that pass on their own, C every standing one with why it did not pass.)
// One sheet of a design with effects, as a test's table draws it:
//   siatkomir-corners-eval --sheet DESIGN EFFECT,...|- SEED WIDTH HEIGHT [--candidates]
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
    int corners = 0;  // findable corners
    int within1 = 0;
    int within2 = 0;
    int declined = 0;        // findable but declined
    int mustDecline = 0;     // torn or frameless corners
    int wronglyFound = 0;    // found where it must decline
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
        // A frame design instead of the condition, with these effects.
        bool designed = false;
        Design design = Design::House;
        std::vector<Effect> effects = {};
        int width = 4800, height = 3600;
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
        // The hard classes, in designs the finder was tuned on.
        {"filled-box-top-left.jpg", Condition::Plain, 31, 0, false, true, Design::GkFilledBox},
        {"double-neatline-bottom-right.jpg", Condition::Plain, 32, 2, false, true, Design::DoubleNeatline},
        {"minute-band-run-on-top-right.jpg", Condition::Plain, 33, 1, false, true, Design::GkBand},
        {"survey-cross-bottom-left.jpg", Condition::Plain, 34, 3, false, true, Design::SurveyCross},
        {"torn-band-corner.jpg", Condition::Plain, 35, -1, false, true, Design::GkBand, {Effect::TornCorner}},
        // Where the outer line's corner was once taken for the neatline's.
        {"double-neatline-sheared-top-left.jpg",
         Condition::Plain,
         1050905,
         0,
         false,
         true,
         Design::DoubleNeatline,
         {Effect::Shear},
         5596,
         4893},
        {"filled-box-outer-frame-top-right.jpg",
         Condition::Plain,
         1000205,
         1,
         false,
         true,
         Design::GkFilledBox,
         {},
         8838,
         8111},
    };
    std::FILE* truth = std::fopen((dir + "/corners.txt").c_str(), "w");
    if (!truth) return 1;
    std::fprintf(
        truth,
        "# crop, point given (x y), true corner (x y [may-decline]) or none; siatkomir-corners-eval --fixtures\n");
    for (const Fixture& f : fixtures) {
        SheetOptions o = f.designed ? OptionsFor(f.design, f.effects, f.width, f.height, f.seed)
                                    : OptionsFor(f.condition, f.width, f.height, f.seed);
        int corner = f.corner;
        if (corner < 0) corner = f.condition == Condition::TornCorner || f.designed ? o.tornCorner : o.stainCorner;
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
            std::fprintf(truth, "%s %d %d %.3f %.3f%s\n", f.name, cx, cy, t.x - x0, t.y - y0,
                         f.mayDecline ? " may-decline" : "");
        else
            std::fprintf(truth, "%s %d %d none\n", f.name, cx, cy);
    }
    return std::fclose(truth) == 0 ? 0 : 1;
}

// Writes each corner window and the true corner's neighbourhood, six times
// enlarged, as JPEG.
void Dump(const std::string& dump, const std::string& name, std::uint64_t s, const SyntheticSheet& sheet,
          Picture& picture) {
    const int width = sheet.options().width, height = sheet.options().height;
    for (int k = 0; k < 4; ++k) {
        const SearchWindow w = CornerWindow(width, height, static_cast<ImageCorner>(k));
        const std::string path = dump + "/" + name + "-" + std::to_string(s) + "-" + std::to_string(k) + ".jpg";
        WriteJpeg(path, picture.Row(w.top) + std::ptrdiff_t{w.left} * 4, picture.Rows().stride, w.right - w.left,
                  w.bottom - w.top, 95);
        constexpr int kHalf = 40, kZoom = 6;
        const auto t = sheet.TrueCorners()[k];
        std::vector<std::uint8_t> zoom(static_cast<std::size_t>(2 * kHalf * kZoom) * 2 * kHalf * kZoom * 4, 0);
        for (int y = 0; y < 2 * kHalf * kZoom; ++y)
            for (int x = 0; x < 2 * kHalf * kZoom; ++x) {
                const int px = std::clamp(static_cast<int>(std::lround(t.x)) - kHalf + x / kZoom, w.left, w.right - 1);
                const int py = std::clamp(static_cast<int>(std::lround(t.y)) - kHalf + y / kZoom, w.top, w.bottom - 1);
                std::memcpy(&zoom[(static_cast<std::size_t>(y) * 2 * kHalf * kZoom + x) * 4], picture.Row(py) + px * 4,
                            4);
            }
        WriteJpeg(dump + "/" + name + "-" + std::to_string(s) + "-" + std::to_string(k) + "-zoom.jpg", zoom.data(),
                  2 * kHalf * kZoom * 4, 2 * kHalf * kZoom, 2 * kHalf * kZoom, 95);
    }
}

double Percent(int part, int whole) {
    return whole ? 100.0 * part / whole : 0.0;
}

// The finder as the program runs it on a scan: each corner in its window,
// then the four judged together. One place, so that a chooser taking the four
// jointly (and the sheet's shape, sheet.ShapeCorners(), as the program knows
// it from the sheet's coordinates) can be measured by changing only this.
bool gCandidates = false;  // --candidates: print every corner's crossings against the truth

std::array<Proposal, 4> ProposeFour(const RowBuffer& rows, const SyntheticSheet& sheet) {
    std::array<CornerCandidates, 4> candidates;
    for (int k = 0; k < 4; ++k)
        candidates[k] = FindCornerCandidates(rows, static_cast<ImageCorner>(k));
    if (gCandidates)
        for (int k = 0; k < 4; ++k) {
            const auto t = sheet.TrueCorners()[k];
            std::printf("      corner %d:", k);
            for (const Proposal& p : candidates[k].found)
                std::printf(" F(%+.1f,%+.1f)", p.x - t.x, p.y - t.y);
            for (const Proposal& p : candidates[k].crossings)
                std::printf(" C(%+.1f,%+.1f)[%s%s]", p.x - t.x, p.y - t.y, p.reason, p.frameInside ? " inside" : "");
            std::printf(candidates[k].found.empty() ? " no F: %s\n" : "\n", candidates[k].declined.reason);
        }
    SheetShape shape;
    const std::array<Point, 4> flat = sheet.ShapeCorners();
    for (int k = 0; k < 4; ++k)
        shape[k] = {flat[k].x, flat[k].y};
    return ChooseFour(candidates, shape);
}

// The classes the scans drawn independently of this generator were scored
// by, and the designs and effects that make each of them up. A sheet counts
// as held out when its design or any of its effects is held out.
struct SheetClass {
    const char* name;
    std::vector<Design> designs;
    // The effects of the n-th sheet of a design.
    std::vector<Effect> (*effects)(Design design, int n);
};

std::vector<Design> FramedDesigns() {
    std::vector<Design> framed;
    for (const DesignName& d : AllDesigns())
        if (d.framed) framed.push_back(d.design);
    return framed;
}

const std::vector<SheetClass>& Classes() {
    static const std::vector<SheetClass> classes = {
        // One clear frame design, little damage.
        {"easy", FramedDesigns(), [](Design, int) { return std::vector<Effect>{}; }},
        // The neatline running on past its corner: "+" or "T".
        {"run-on",
         {Design::SurveyCross, Design::RunOnToEdge, Design::GkBand, Design::PreWar, Design::RunOnToOuter},
         [](Design, int n) { return n % 2 ? std::vector<Effect>{Effect::Noise} : std::vector<Effect>{}; }},
        // A camera's lens bowing the lines, its light falling off.
        {"curved", FramedDesigns(),
         [](Design, int n) {
             return std::vector<Effect>{n % 2 ? Effect::Pincushion : Effect::Barrel, Effect::UnevenLight};
         }},
        // A solid or hatched corner box, a black block beside the corner.
        {"filled-corner",
         {Design::GkFilledBox, Design::GkHatchedBox, Design::BlockBeside},
         [](Design, int n) { return n % 2 ? std::vector<Effect>{Effect::Noise} : std::vector<Effect>{}; }},
        // Faint, worn, thin or coloured lines on old paper.
        {"faint-coloured",
         {Design::CivilianBrown, Design::House, Design::GkBand, Design::DoubleNeatline, Design::CivilianGrey,
          Design::SurveyCross},
         [](Design, int n) {
             const Effect paper[3] = {Effect::Yellowing, Effect::Foxing, Effect::ShowThrough};
             return std::vector<Effect>{n % 2 ? Effect::Worn : Effect::Fading, paper[n % 3]};
         }},
        {"shear-perspective", FramedDesigns(),
         [](Design, int n) { return std::vector<Effect>{n % 2 ? Effect::Perspective : Effect::Shear}; }},
        // Kilometre grid lines crossing the frame, the first a few mm from the corner.
        {"grid-near-corner",
         {Design::GkGrid, Design::GridToNeatline},
         [](Design, int n) { return n % 2 ? std::vector<Effect>{Effect::Noise} : std::vector<Effect>{}; }},
        // Nothing may be proposed: pages without a frame, corners torn off.
        {"no-frame-torn",
         {Design::Photograph, Design::BlankPage, Design::CoverPage, Design::NoNeatline, Design::GkBand,
          Design::CivilianBrown, Design::SurveyCross, Design::RunOnToOuter, Design::CivilianGrey},
         [](Design d, int n) {
             for (const DesignName& name : AllDesigns())
                 if (name.design == d && !name.framed)
                     return n % 2 ? std::vector<Effect>{Effect::UnevenLight} : std::vector<Effect>{};
             return std::vector<Effect>{Effect::TornCorner};
         }},
        // Not a class of the independent scans: the paper's and the scanner's
        // damage over every design.
        {"scan-damage", FramedDesigns(),
         [](Design, int n) {
             const std::vector<Effect> mixes[6] = {
                 {Effect::Blur, Effect::Noise},      {Effect::LowJpeg, Effect::Greyscale},
                 {Effect::Stain, Effect::Foxing},    {Effect::Fold, Effect::Yellowing},
                 {Effect::MarginCut, Effect::Noise}, {Effect::ShowThrough, Effect::LowJpeg}};
             return mixes[n % 6];
         }},
    };
    return classes;
}

const DesignName& NameOf(Design design) {
    for (const DesignName& d : AllDesigns())
        if (d.design == design) return d;
    std::abort();
}

Split SplitOf(Design design, const std::vector<Effect>& effects) {
    if (NameOf(design).split == Split::HeldOut) return Split::HeldOut;
    for (const Effect e : effects)
        for (const EffectName& name : AllEffects())
            if (name.effect == e && name.split == Split::HeldOut) return Split::HeldOut;
    return Split::Tuned;
}

std::vector<std::string> List(const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        out.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// Sizes as the conditions' mode draws them: 4000-12000 px wide, height 0.72-0.92
// of the width, from the seed.
void SizeFor(std::uint64_t s, int minWidth, int maxWidth, int& width, int& height) {
    std::uint64_t r = (s + 0x632BE59BD9B4E019ull) * 0x9E3779B97F4A7C15ull;
    r ^= r >> 31;
    r *= 0xBF58476D1CE4E5B9ull;
    r ^= r >> 29;
    width = minWidth + static_cast<int>(r % static_cast<std::uint64_t>(maxWidth - minWidth + 1));
    const double aspect = 0.72 + 0.2 * static_cast<double>((r >> 20) % 1000) / 1000;
    height = static_cast<int>(width * aspect);
}

// Scores the four proposals of one sheet into `t`.
void Score(const std::array<Proposal, 4>& proposals, const SyntheticSheet& sheet, Tally& t, bool verbose,
           const std::string& label, std::uint64_t s) {
    const auto truth = sheet.TrueCorners();
    const auto findable = sheet.Findable();
    for (int k = 0; k < 4; ++k) {
        const Proposal& p = proposals[k];
        const double error = p.found ? std::hypot(p.x - truth[k].x, p.y - truth[k].y) : 0;
        if (p.found && error > 5) ++t.falseProposals;
        if (findable[k]) {
            ++t.corners;
            if (!p.found)
                ++t.declined;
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
            std::printf("    %s seed %llu %dx%d corner %d: %s %.2f (%.1f, %.1f) truth (%.1f, %.1f) %s\n", label.c_str(),
                        static_cast<unsigned long long>(s), sheet.options().width, sheet.options().height, k,
                        p.found ? "found" : "declined", error, p.x, p.y, truth[k].x, truth[k].y, p.reason);
    }
}

void PrintSplitHeader(bool tuned, bool heldOut) {
    std::printf("  %-22s", "class");
    for (int side = 0; side < 2; ++side) {
        if (!(side == 0 ? tuned : heldOut)) continue;
        std::printf(" | %-8s %7s %7s %7s %6s %5s %5s", side == 0 ? "tuned" : "held-out", "corners", "<=1px%", "<=2px%",
                    "decl%", ">5px", "nomay");
    }
    std::printf("\n");
}

void PrintSplitRow(const std::string& name, const Tally* tally, bool tuned, bool heldOut) {
    std::printf("  %-22s", name.c_str());
    for (int side = 0; side < 2; ++side) {
        if (!(side == 0 ? tuned : heldOut)) continue;
        const Tally& t = tally[side];
        if (t.corners == 0 && t.mustDecline == 0) {
            std::printf(" | %-8s %7s %7s %7s %6s %5s %5s", "", "-", "-", "-", "-", "-", "-");
            continue;
        }
        std::printf(" | %-8s %7d %7.1f %7.1f %6.1f %5d %5d", "", t.corners, Percent(t.within1, t.corners),
                    Percent(t.within2, t.corners), Percent(t.declined, t.corners), t.falseProposals, t.wronglyFound);
    }
    std::printf("\n");
}

struct ClassRun {
    int sheets = 2;
    int first = 0;
    int minWidth = 4000, maxWidth = 12000;
    std::uint64_t seed = 1;
    bool verbose = false;
    bool byDesign = false;
    bool tuned = true, heldOut = true;
    std::vector<std::string> classes, designs;
    std::string dump;
    bool list = false;  // name the sheets only, to draw one again on its own
};

// Per class, over its designs, the tuned and held-out sheets side by side,
// then each side over all classes and the two together.
int RunClasses(const ClassRun& run) {
    std::printf("siatkomir-corners-eval: %d sheets per (class, design), %d to %d px wide, seed %llu\n", run.sheets,
                run.minWidth, run.maxWidth, static_cast<unsigned long long>(run.seed));
    std::printf(
        "  corners: there to be found; decl%%: of those, declined; >5px: proposals more than 5 px off\n"
        "  (anywhere); nomay: proposals where nothing may be proposed (torn corners, pages without a frame)\n");
    PrintSplitHeader(run.tuned, run.heldOut);
    Tally total[2], perClassAll;
    std::vector<std::pair<std::string, Tally>> both;
    const auto& classes = Classes();
    for (std::size_t ci = 0; ci < classes.size(); ++ci) {
        const SheetClass& cls = classes[ci];
        const bool allClasses = run.classes.empty() || (run.classes.size() == 1 && run.classes[0] == "all");
        if (!allClasses && std::find(run.classes.begin(), run.classes.end(), cls.name) == run.classes.end()) continue;
        Tally t[2];
        double ms = 0;
        int searches = 0;
        for (const Design design : cls.designs) {
            const DesignName& dn = NameOf(design);
            if (!run.designs.empty() && std::find(run.designs.begin(), run.designs.end(), dn.name) == run.designs.end())
                continue;
            Tally d[2];
            for (int n = run.first; n < run.first + run.sheets; ++n) {
                const std::vector<Effect> effects = cls.effects(design, n);
                const int side = SplitOf(design, effects) == Split::Tuned ? 0 : 1;
                if (!(side == 0 ? run.tuned : run.heldOut)) continue;
                // A seed of its own for every (class, design, sheet).
                const std::uint64_t s = run.seed * 1000003 + 10000 * ci + 100 * static_cast<std::uint64_t>(design) +
                                        static_cast<std::uint64_t>(n);
                int width = 0, height = 0;
                SizeFor(s, run.minWidth, run.maxWidth, width, height);
                if (run.list) {
                    std::string names;
                    for (const Effect e : effects)
                        for (const EffectName& en : AllEffects())
                            if (en.effect == e) names += (names.empty() ? "" : ",") + std::string(en.name);
                    std::printf("    %s %s %s %llu %d %d\n", cls.name, dn.name, names.empty() ? "-" : names.c_str(),
                                static_cast<unsigned long long>(s), width, height);
                    continue;
                }
                const SheetOptions options = OptionsFor(design, effects, width, height, s);
                const SyntheticSheet sheet(options);
                Picture picture(width, height);
                sheet.RenderCornerWindows(picture);
                if (!run.dump.empty()) Dump(run.dump, std::string(cls.name) + "-" + dn.name, s, sheet, picture);
                timespec before{}, after{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
                const std::array<Proposal, 4> proposals = ProposeFour(picture.Rows(), sheet);
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
                ms += (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
                searches += 4;
                Score(proposals, sheet, d[side], run.verbose, std::string(cls.name) + "/" + dn.name, s);
            }
            if (run.byDesign) PrintSplitRow(std::string("  ") + dn.name, d, run.tuned, run.heldOut);
            t[0].Add(d[0]);
            t[1].Add(d[1]);
        }
        PrintSplitRow(cls.name, t, run.tuned, run.heldOut);
        std::fflush(stdout);
        total[0].Add(t[0]);
        total[1].Add(t[1]);
        Tally sum = t[0];
        sum.Add(t[1]);
        sum.ms = ms;
        sum.searches = searches;
        both.emplace_back(cls.name, sum);
    }
    std::printf("\n");
    PrintSplitRow("all classes", total, run.tuned, run.heldOut);
    if (run.tuned && run.heldOut) {
        std::printf("\n  tuned and held-out together:\n");
        std::printf("  %-22s %7s %7s %7s %7s %6s %5s %5s %7s\n", "class", "corners", "<=1px%", "<=2px%", "max px",
                    "decl%", ">5px", "nomay", "ms/corn");
        Tally all;
        for (const auto& [name, t] : both) {
            std::printf("  %-22s %7d %7.1f %7.1f %7.2f %6.1f %5d %5d %7.2f\n", name.c_str(), t.corners,
                        Percent(t.within1, t.corners), Percent(t.within2, t.corners), t.maxError,
                        Percent(t.declined, t.corners), t.falseProposals, t.wronglyFound,
                        t.searches ? t.ms / t.searches : 0.0);
            all.Add(t);
        }
        std::printf("  %-22s %7d %7.1f %7.1f %7.2f %6.1f %5d %5d %7.2f\n", "all classes", all.corners,
                    Percent(all.within1, all.corners), Percent(all.within2, all.corners), all.maxError,
                    Percent(all.declined, all.corners), all.falseProposals, all.wronglyFound,
                    all.searches ? all.ms / all.searches : 0.0);
    }
    return 0;
}

int RunOneSheet(const std::string& design, const std::string& effects, long long seed, int width, int height,
                const std::string& dump) {
    const DesignName* dn = nullptr;
    for (const DesignName& d : AllDesigns())
        if (design == d.name) dn = &d;
    std::vector<Effect> chosen;
    for (const std::string& e : effects == "-" ? std::vector<std::string>{} : List(effects)) {
        const EffectName* en = nullptr;
        for (const EffectName& name : AllEffects())
            if (e == name.name) en = &name;
        if (!en) {
            std::fprintf(stderr, "no effect %s\n", e.c_str());
            return 2;
        }
        chosen.push_back(en->effect);
    }
    if (!dn || seed < 0 || width <= 0 || height <= 0) {
        std::fprintf(stderr, "--sheet DESIGN EFFECT,...|- SEED WIDTH HEIGHT\n");
        return 2;
    }
    const SyntheticSheet sheet(OptionsFor(dn->design, chosen, width, height, static_cast<std::uint64_t>(seed)));
    Picture picture(width, height);
    sheet.RenderCornerWindows(picture);
    if (!dump.empty()) Dump(dump, dn->name, static_cast<std::uint64_t>(seed), sheet, picture);
    Tally t;
    Score(ProposeFour(picture.Rows(), sheet), sheet, t, true, dn->name, static_cast<std::uint64_t>(seed));
    return 0;
}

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
    ClassRun classRun;
    std::string oneDesign, oneEffects;
    bool classMode = false;
    bool sheetsGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--sheets")
            sheets = std::atoi(value()), sheetsGiven = true;
        else if (a == "--classes")
            classMode = true, classRun.classes = List(value());
        else if (a == "--designs")
            classMode = true, classRun.designs = List(value());
        else if (a == "--by-design")
            classMode = true, classRun.byDesign = true;
        else if (a == "--split") {
            classMode = true;
            const std::string split = value();
            if (split != "tuned" && split != "held-out" && split != "all") {
                std::fprintf(stderr, "--split takes tuned, held-out or all\n");
                return 2;
            }
            classRun.tuned = split != "held-out";
            classRun.heldOut = split != "tuned";
        } else if (a == "--first")
            first = std::atoi(value());
        else if (a == "--exact") {
            // --exact SEED WIDTH HEIGHT: one sheet exactly as a test draws it
            exactSeed = std::atoll(value());
            exactWidth = std::atoi(value());
            exactHeight = std::atoi(value());
        } else if (a == "--min-width")
            minWidth = std::atoi(value());
        else if (a == "--max-width")
            maxWidth = std::atoi(value());
        else if (a == "--seed")
            seed = std::strtoull(value(), nullptr, 10);
        else if (a == "--verbose")
            verbose = true;
        else if (a == "--sheet") {
            oneDesign = value();
            oneEffects = value();
            exactSeed = std::atoll(value());
            exactWidth = std::atoi(value());
            exactHeight = std::atoi(value());
        } else if (a == "--candidates")
            gCandidates = true;
        else if (a == "--dump")
            dump = value();
        else if (a == "--list")
            classMode = true, classRun.list = true;
        else if (a == "--fixtures")
            return WriteFixtures(value());
        else if (a == "--conditions")
            only = List(value());
        else {
            std::fprintf(
                stderr,
                "usage: %s [--sheets N] [--min-width W] [--max-width W] [--conditions a,b] [--seed S] [--verbose]\n"
                "       %s --classes all|a,b [--designs a,b] [--split tuned|held-out|all] [--by-design]\n"
                "          [--sheets N] [--seed S] [--verbose]\n",
                argv[0], argv[0]);
            return 2;
        }
    }
    if (!oneDesign.empty()) return RunOneSheet(oneDesign, oneEffects, exactSeed, exactWidth, exactHeight, dump);
    if (classMode) {
        classRun.sheets = sheetsGiven ? sheets : 2;
        classRun.first = first;
        classRun.minWidth = minWidth;
        classRun.maxWidth = maxWidth;
        classRun.seed = seed;
        classRun.verbose = verbose;
        classRun.dump = dump;
        return RunClasses(classRun);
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
            const std::uint64_t s =
                exactSeed >= 0 ? static_cast<std::uint64_t>(exactSeed) : seed * 100003 + static_cast<std::uint64_t>(n);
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
            if (!dump.empty()) Dump(dump, c.name, s, sheet, picture);
            timespec before{}, after{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
            const std::array<Proposal, 4> proposals = ProposeFour(picture.Rows(), sheet);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
            t.ms += (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
            t.searches += 4;
            Score(proposals, sheet, t, verbose, c.name, s);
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
