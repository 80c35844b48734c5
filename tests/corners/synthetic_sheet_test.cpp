// The test sheets themselves, not the finder: that each condition still draws
// the pictures the finder's figures were taken on, that every design's
// neatline lies where its true corners say in the drawn pixels (with the
// meridians' convergence, paper stretch, shear, perspective and the lens), that
// the lens model inverts, that the sheet's shape maps onto its corners, and
// that pages without a frame and torn corners have nothing to find.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "corners/testing/synthetic_sheet.h"

namespace siatkomir::corners::testing {
namespace {

std::uint64_t Fnv(std::uint64_t h, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

// The four corner windows' pixels and the true corners' bits.
std::uint64_t Fingerprint(const SyntheticSheet& sheet) {
    const SheetOptions& o = sheet.options();
    Picture picture(o.width, o.height);
    sheet.RenderCornerWindows(picture);
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (int k = 0; k < 4; ++k) {
        const SearchWindow w = CornerWindow(o.width, o.height, static_cast<ImageCorner>(k));
        for (int y = w.top; y < w.bottom; ++y)
            h = Fnv(h, picture.Row(y) + std::ptrdiff_t{w.left} * 4, static_cast<std::size_t>(w.right - w.left) * 4);
        const Point t = sheet.TrueCorners()[k];
        h = Fnv(h, &t.x, sizeof t.x);
        h = Fnv(h, &t.y, sizeof t.y);
    }
    return h;
}

// Taken from the generator before frame designs and effects were added; the
// finder's tests and its published figures stand on these pictures.
struct Pinned {
    const char* condition;
    std::uint64_t fingerprint;
};
const Pinned kPinned[] = {
    {"plain", 0x81f30cc15670910bull},
    {"rotated", 0xb30c948df21102eaull},
    {"skew-perspective", 0x84b5a0d15cf8779dull},
    {"thin-line", 0x1035d29b7bbecd0full},
    {"thick-line", 0xbeb247f33e33117full},
    {"inner-outer", 0x589feabf353fa600ull},
    {"minute-band", 0x0a24b54930437670ull},
    {"grid-crossing", 0xb368e96603b886abull},
    {"map-content", 0x95af8841b5ffb710ull},
    {"corner-labels", 0x974a514bfbda21b4ull},
    {"coloured", 0x78f15f5284ba7130ull},
    {"faded", 0x9f2e250333ec1473ull},
    {"broken", 0x938ecebdae928272ull},
    {"low-quality-jpeg", 0x4e5974756a355d63ull},
    {"noise", 0x199cc63e5b8513deull},
    {"blur", 0x4402bce18535fde6ull},
    {"uneven-light", 0x3fd16dade38588c7ull},
    {"yellowed", 0x5bc3cd8702e6f9b4ull},
    {"fold", 0x49299013b7375d6full},
    {"pencil-mark", 0x4b764c4dd5b3360full},
    {"stain", 0xa67aec2ce5e48f2aull},
    {"margin-cut", 0x8d256cb484fd55b3ull},
    {"realistic", 0x598460b76bbeddb3ull},
    {"torn-corner", 0x1c1ce5860a6393d2ull},
    {"photograph", 0xc91e78416ec41dadull},
    {"blank-page", 0x98b2f6bc9beb19a1ull},
};

TEST(TestSheetConditions, DrawTheSamePicturesAsBefore) {
    ASSERT_EQ(std::size(kPinned), AllConditions().size());
    for (const Pinned& pin : kPinned) {
        SCOPED_TRACE(pin.condition);
        const auto it = std::find_if(AllConditions().begin(), AllConditions().end(),
                                     [&](const ConditionName& c) { return pin.condition == std::string(c.name); });
        ASSERT_NE(it, AllConditions().end());
        const SyntheticSheet sheet(OptionsFor(it->condition, 2800, 2400, 7));
        EXPECT_EQ(Fingerprint(sheet), pin.fingerprint);
    }
}

// The neatline's inner edge (its map side) along a row or column of a drawn
// picture, walking from the map outwards: with box-filter coverage, the
// coverage summed from the map up to a pixel boundary inside the line is the
// distance from that boundary to the edge. Exact when a pixel steps one unit
// of the drawing; a step of 1 + e moves it by at most e times the line's
// width.
double InnerEdge(const Picture& picture, const SheetOptions& o, bool alongColumn, int fixed, double from, int step) {
    const double paper = o.paperR + o.paperG + o.paperB, ink = o.inkR + o.inkG + o.inkB;
    auto coverage = [&](int v) {
        const int x = alongColumn ? fixed : v, y = alongColumn ? v : fixed;
        const std::uint8_t* p = picture.Rows().pixels + y * picture.Rows().stride + x * 4;
        return (paper - p[0] - p[1] - p[2]) / (paper - ink);
    };
    int v = static_cast<int>(std::lround(from));
    double sum = 0;
    for (int i = 0; i < 40; ++i, v += step) {
        sum += coverage(v);
        // Both pixels either side of the boundary touch the line, so the
        // line holds the boundary.
        if (coverage(v) > 0.02 && coverage(v + step) > 0.02) return v + step * (0.5 - sum);
    }
    return std::nan("");
}

// For each side at each corner, seven places 30-120 px from the corner: the
// crossing measured against the inner edge's image. A grid line or tick may
// cross the neatline at one or two of them.
void ExpectNeatlineThroughTheCorners(const SyntheticSheet& sheet) {
    const SheetOptions& o = sheet.options();
    const double W = sheet.MapWidth(), H = sheet.MapHeight(), half = o.innerWidth / 2;
    std::vector<SearchWindow> regions;
    struct Place {
        int k;
        bool horizontal;
        double d;
    };
    std::vector<Place> places;
    for (int k = 0; k < 4; ++k)
        for (bool horizontal : {true, false})
            for (double d = 30; d <= 120; d += 15) {
                places.push_back({k, horizontal, d});
                const Point t = sheet.TrueCorners()[k];
                regions.push_back({std::max(0, static_cast<int>(t.x) - 160), std::max(0, static_cast<int>(t.y) - 160),
                                   std::min(o.width, static_cast<int>(t.x) + 160),
                                   std::min(o.height, static_cast<int>(t.y) + 160)});
            }
    std::sort(regions.begin(), regions.end(), [](const SearchWindow& a, const SearchWindow& b) {
        return a.left < b.left || (a.left == b.left && a.top < b.top);
    });
    regions.erase(std::unique(regions.begin(), regions.end()), regions.end());
    Picture picture(o.width, o.height);
    sheet.Render(picture, regions);
    int good[4][2] = {};
    for (const Place& p : places) {
        const bool left = p.k == 0 || p.k == 3, top = p.k <= 1;
        // A point of the inner edge in the drawing, d along the side.
        double X = left ? p.d : W - p.d, Y = top ? p.d : H - p.d;
        if (p.horizontal)
            Y = top ? half : H - half;
        else
            X = left ? half : W - half;
        const Point e = sheet.ToPicture(X, Y);
        // Move along the side until the edge's image meets the pixel's row or column.
        const Point e1 = sheet.ToPicture(X + (p.horizontal ? 1 : 0), Y + (p.horizontal ? 0 : 1));
        const int fixed = static_cast<int>(std::lround(p.horizontal ? e.x : e.y));
        const double t = (fixed - (p.horizontal ? e.x : e.y)) / (p.horizontal ? e1.x - e.x : e1.y - e.y);
        const Point at = sheet.ToPicture(X + (p.horizontal ? t : 0), Y + (p.horizontal ? 0 : t));
        const double expected = p.horizontal ? at.y : at.x;
        const int outward = p.horizontal ? (top ? -1 : 1) : (left ? -1 : 1);
        const double measured = InnerEdge(picture, o, p.horizontal, fixed, expected - 6 * outward, outward);
        if (std::abs(measured - expected) < 0.06) ++good[p.k][p.horizontal];
    }
    for (int k = 0; k < 4; ++k)
        for (int side = 0; side < 2; ++side)
            EXPECT_GE(good[k][side], 5) << "corner " << k << (side ? " horizontal" : " vertical") << " side";
}

std::vector<DesignName> Framed() {
    std::vector<DesignName> framed;
    for (const DesignName& d : AllDesigns())
        if (d.framed) framed.push_back(d);
    return framed;
}

// Large sheets, so that even a 0.1 mm line is over a pixel wide; only the
// neighbourhoods of the corners are drawn. No content, noise or blur: the
// lines alone on paper.
SheetOptions Clean(Design design, const std::vector<Effect>& effects, std::uint64_t seed) {
    SheetOptions o = OptionsFor(design, effects, 12000, 9000, seed);
    o.content = false;
    o.noiseSigma = 0;
    o.inkStrength = 1;
    o.innerWidth = std::max(o.innerWidth, 1.2);
    return o;
}

TEST(TestSheetDesigns, NeatlineRunsThroughTheTrueCornersInTheDrawnPixels) {
    for (const DesignName& d : Framed())
        for (std::uint64_t seed : {1u, 2u}) {
            SCOPED_TRACE(std::string(d.name) + " seed " + std::to_string(seed));
            const SyntheticSheet sheet(Clean(d.design, {}, seed));
            ExpectNeatlineThroughTheCorners(sheet);
        }
}

TEST(TestSheetDesigns, NeatlineRunsThroughTheTrueCornersUnderShearPerspectiveAndLens) {
    const struct {
        const char* name;
        Design design;
        std::vector<Effect> effects;
    } rows[] = {
        {"shear, minute band", Design::GkBand, {Effect::Shear}},
        {"perspective, double neatline", Design::DoubleNeatline, {Effect::Perspective}},
        {"barrel, crossing", Design::SurveyCross, {Effect::Barrel}},
        {"pincushion, grid", Design::GkGrid, {Effect::Pincushion}},
        {"pincushion and perspective, brown", Design::CivilianBrown, {Effect::Pincushion, Effect::Perspective}},
    };
    // Seeds whose kilometre grid does not run within a few pixels of a side
    // along the places measured (a grid line nearly parallel to the side
    // there is the sheet, not a fault of its drawing).
    for (const auto& row : rows)
        for (std::uint64_t seed : {4u, 6u}) {
            SCOPED_TRACE(std::string(row.name) + " seed " + std::to_string(seed));
            const SyntheticSheet sheet(Clean(row.design, row.effects, seed));
            ExpectNeatlineThroughTheCorners(sheet);
        }
}

TEST(TestSheetLens, UndistortInvertsDistortAndBowsTheSidesTheRightWay) {
    for (Effect effect : {Effect::Barrel, Effect::Pincushion})
        for (std::uint64_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(std::to_string(seed) + (effect == Effect::Barrel ? " barrel" : " pincushion"));
            const SheetOptions o = OptionsFor(Design::GkBand, {effect}, 9000, 7000, seed);
            ASSERT_NE(o.lens, 0);
            EXPECT_EQ(o.lens < 0, effect == Effect::Barrel);
            for (double fx : {0.0, 0.13, 0.5, 0.77, 1.0})
                for (double fy : {0.0, 0.31, 0.5, 1.0}) {
                    const Point p{fx * o.width, fy * o.height};
                    const Point back = Undistort(o, Distort(o, p));
                    EXPECT_NEAR(back.x, p.x, 1e-6);
                    EXPECT_NEAR(back.y, p.y, 1e-6);
                }
            // The top side's middle against the chord between its corners:
            // outwards (up) for barrel, inwards for pincushion, by a few to
            // some tens of pixels.
            const SyntheticSheet sheet(o);
            const auto c = sheet.TrueCorners();
            const Point middle = sheet.ToPicture(sheet.MapWidth() / 2, 0);
            const double t = (middle.x - c[0].x) / (c[1].x - c[0].x);
            const double bow = (c[0].y + t * (c[1].y - c[0].y)) - middle.y;
            if (effect == Effect::Barrel) {
                EXPECT_GT(bow, 1.5);
                EXPECT_LT(bow, 60);
            } else {
                EXPECT_LT(bow, -1.5);
                EXPECT_GT(bow, -60);
            }
        }
}

TEST(TestSheetShape, CornersAreATrapezoidThatTheSheetMapsOntoItsTrueCorners) {
    for (const DesignName& d : Framed()) {
        SCOPED_TRACE(d.name);
        const SyntheticSheet sheet(OptionsFor(d.design, {Effect::Pincushion, Effect::Shear}, 8000, 6000, 11));
        const auto shape = sheet.ShapeCorners();
        const auto truth = sheet.TrueCorners();
        for (int k = 0; k < 4; ++k) {
            const Point p = sheet.FlatToPicture(shape[k]);
            EXPECT_NEAR(p.x, truth[k].x, 1e-6) << k;
            EXPECT_NEAR(p.y, truth[k].y, 1e-6) << k;
        }
        // Top and bottom along the parallels, the top shorter by the
        // convergence, symmetric about the central meridian.
        const double top = shape[1].x - shape[0].x, bottom = shape[2].x - shape[3].x;
        EXPECT_DOUBLE_EQ(shape[0].y, shape[1].y);
        EXPECT_DOUBLE_EQ(shape[2].y, shape[3].y);
        const double convergence = sheet.options().convergence;
        if (d.design == Design::House) {
            EXPECT_EQ(convergence, 0);
        } else {
            EXPECT_GE(convergence, 0.002);
            EXPECT_NEAR((bottom - top) / ((top + bottom) / 2), convergence, 1e-9);
        }
        EXPECT_NEAR(shape[0].x + shape[1].x, shape[3].x + shape[2].x, 1e-6);
    }
    // A condition's sheet: the rectangle of the neatline's own aspect.
    const SyntheticSheet plain(OptionsFor(Condition::SkewPerspective, 2800, 2400, 5));
    const auto shape = plain.ShapeCorners();
    EXPECT_EQ(shape[0].x, 0);
    EXPECT_EQ(shape[0].y, 0);
    EXPECT_EQ(shape[2].x, plain.MapWidth());
    EXPECT_EQ(shape[2].y, plain.MapHeight());
    EXPECT_EQ(shape[1].y, 0);
    EXPECT_EQ(shape[3].x, 0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(plain.FlatToPicture(shape[k]).x, plain.TrueCorners()[k].x, 1e-9);
        EXPECT_NEAR(plain.FlatToPicture(shape[k]).y, plain.TrueCorners()[k].y, 1e-9);
    }
}

// Pages without a frame have no corner to find, and their windows no frame:
// the blank and the cover page are light but for small lettering and boxes.
TEST(TestSheetFrameless, NoCornerToFind) {
    for (const DesignName& d : AllDesigns()) {
        if (d.framed) continue;
        SCOPED_TRACE(d.name);
        const SyntheticSheet sheet(OptionsFor(d.design, {}, 3200, 2600, 5));
        for (bool findable : sheet.Findable())
            EXPECT_FALSE(findable);
        if (d.design != Design::BlankPage) continue;
        Picture picture(3200, 2600);
        sheet.RenderCornerWindows(picture);
        int darkest = 255;
        for (int k = 0; k < 4; ++k) {
            const SearchWindow w = CornerWindow(3200, 2600, static_cast<ImageCorner>(k));
            for (int y = w.top; y < w.bottom; ++y)
                for (int x = w.left; x < w.right; ++x)
                    darkest = std::min<int>(darkest, picture.Row(y)[x * 4 + 1]);
        }
        EXPECT_GT(darkest, 150);
    }
}

// A torn corner is gone from the picture: the true corner's pixel shows the
// scanner beyond the paper, and only that corner is not findable.
TEST(TestSheetEffects, TornCornerIsGoneFromThePicture) {
    for (const DesignName& d : Framed())
        for (std::uint64_t seed : {1u, 2u}) {
            SCOPED_TRACE(std::string(d.name) + " seed " + std::to_string(seed));
            SheetOptions o = OptionsFor(d.design, {Effect::TornCorner}, 4000, 3200, seed);
            o.noiseSigma = 0;
            const SyntheticSheet sheet(o);
            const int k = o.tornCorner;
            ASSERT_GE(k, 0);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(sheet.Findable()[i], i != k);
            Picture picture(o.width, o.height);
            const Point t = sheet.TrueCorners()[k];
            const int x = static_cast<int>(std::lround(t.x)), y = static_cast<int>(std::lround(t.y));
            sheet.Render(picture, {{x - 8, y - 8, x + 8, y + 8}});
            const std::uint8_t* p = picture.Row(y) + x * 4;
            const bool lid = p[1] > 200 && std::abs(p[1] - p[0]) < 12;  // the light lid, grey
            const bool dark = p[1] < 70 && std::abs(p[1] - p[0]) < 12;  // the dark one
            EXPECT_TRUE(lid || dark) << int(p[2]) << " " << int(p[1]) << " " << int(p[0]);
        }
}

// Every effect on every design, at the evaluation's sizes: the sheet fits its
// corner windows (otherwise a run of the evaluation ends).
TEST(TestSheetEffects, EveryDesignTakesEveryEffectAtTheEvaluationsSizes) {
    for (const DesignName& d : AllDesigns())
        for (const EffectName& e : AllEffects())
            for (auto [w, h] : {std::pair{4000, 2880}, {7000, 6000}, {12000, 8640}, {12000, 11040}}) {
                SCOPED_TRACE(std::string(d.name) + " " + e.name + " " + std::to_string(w));
                EXPECT_NO_THROW(OptionsFor(d.design, {e.effect}, w, h, static_cast<std::uint64_t>(w + h)));
            }
}

}  // namespace
}  // namespace siatkomir::corners::testing
