// The corner finder on drawn sheets whose corners are known exactly: one
// sheet per condition a scan may show, the four corners judged together as
// the program does. A corner is found to within a pixel or declined; where
// the corner is torn off or there is no frame, it is declined; nothing is ever
// proposed more than 5 pixels from the truth. Then the window geometry, the
// rows read, the joint check, the search near a point, and small real-looking
// crops kept as fixtures.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "corners/corners.h"
#include "corners/testing/synthetic_sheet.h"
#include "test_config.h"

namespace siatkomir::corners {
namespace {

using testing::Condition;
using testing::OptionsFor;
using testing::Picture;
using testing::SyntheticSheet;

struct Row {
    Condition condition;
    const char* name;
    int mayDecline;  // findable corners that may be declined (a wrong proposal never may)
};

// Sheets of 2800 x 2400: corner windows of 700 x 300, big enough for a frame
// with its outer line, small enough to draw quickly.
const Row kRows[] = {
    {Condition::Plain, "plain", 0},
    {Condition::Rotated, "rotated", 0},
    {Condition::SkewPerspective, "skew_perspective", 0},
    {Condition::ThinLine, "thin_line", 0},
    {Condition::ThickLine, "thick_line", 0},
    {Condition::InnerOuter, "inner_outer", 0},
    {Condition::MinuteBand, "minute_band", 1},
    {Condition::GridCrossing, "grid_crossing", 1},
    {Condition::MapContent, "map_content", 0},
    {Condition::CornerLabels, "corner_labels", 0},
    {Condition::Coloured, "coloured", 0},
    {Condition::Faded, "faded", 0},
    {Condition::Broken, "broken", 1},
    {Condition::LowQualityJpeg, "low_quality_jpeg", 0},
    {Condition::Noise, "noise", 0},
    {Condition::Blur, "blur", 0},
    {Condition::UnevenLight, "uneven_light", 0},
    {Condition::Yellowed, "yellowed", 0},
    {Condition::Fold, "fold", 1},
    {Condition::PencilMark, "pencil_mark", 1},
    {Condition::Stain, "stain", 1},
    {Condition::MarginCut, "margin_cut", 1},
    {Condition::Realistic, "realistic", 1},
    {Condition::TornCorner, "torn_corner", 1},
    {Condition::Photograph, "photograph", 0},
    {Condition::BlankPage, "blank_page", 0},
};

// Every crossing at each corner, the four chosen together, by the sheet's
// shape when it is given.
std::array<Proposal, 4> ChosenAsTheProgramDoes(const Picture& picture, const std::optional<SheetShape>& shape) {
    std::array<CornerCandidates, 4> c;
    for (int k = 0; k < 4; ++k)
        c[k] = FindCornerCandidates(picture.Rows(), static_cast<ImageCorner>(k));
    return ChooseFour(c, shape);
}

class DrawnSheet : public ::testing::TestWithParam<Row> {};

TEST_P(DrawnSheet, FoundToAPixelOrDeclined) {
    const Row& row = GetParam();
    for (std::uint64_t seed : {3u, 4u}) {
        SCOPED_TRACE(seed);
        const SyntheticSheet sheet(OptionsFor(row.condition, 2800, 2400, seed));
        Picture picture(2800, 2400);
        sheet.RenderCornerWindows(picture);
        const std::array<Proposal, 4> p = ChosenAsTheProgramDoes(picture, std::nullopt);
        const auto truth = sheet.TrueCorners();
        const auto findable = sheet.Findable();
        int declined = 0;
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            const double error = std::hypot(p[k].x - truth[k].x, p[k].y - truth[k].y);
            if (!findable[k]) {
                EXPECT_FALSE(p[k].found) << "proposed " << error << " px from a corner that is not there";
            } else if (p[k].found) {
                EXPECT_LE(error, 1.0) << "at (" << p[k].x << ", " << p[k].y << ")";
                EXPECT_GE(p[k].confidence, kAcceptConfidence);
            } else {
                ++declined;
            }
            if (p[k].found) {
                EXPECT_LE(error, 5.0);
            }
        }
        EXPECT_LE(declined, row.mayDecline);
    }
}

INSTANTIATE_TEST_SUITE_P(Conditions, DrawnSheet, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A few sheets of each class of scan, in frame designs and effects the finder
// was tuned on, chosen together by the sheet's shape as for a named scan.
// Nothing is ever proposed more than 5 px off, on a torn corner or on a page
// without a frame; at least `within1` corners are found to a pixel (what the
// finder reached when the row was added: a floor, not a goal). The last rows
// are sheets at the evaluation's sizes where the outer frame's, the band's or
// a double neatline's outer corner was once proposed for the neatline's, or
// where a fault once declined or misplaced every corner.
struct ClassSheet {
    const char* name;
    testing::Design design;
    std::vector<testing::Effect> effects;
    std::uint64_t seed;
    int within1;
    int width = 4800;
    int height = 3800;
};

using testing::Design;
using testing::Effect;

const std::vector<ClassSheet>& ClassSheets() {
    static const std::vector<ClassSheet> rows = {
        {"easy: house", Design::House, {}, 11, 4},
        {"easy: filled corner box", Design::GkFilledBox, {}, 11, 4},
        {"easy: double neatline", Design::DoubleNeatline, {}, 11, 4},
        {"run-on: to the paper's edge", Design::RunOnToEdge, {}, 12, 4},
        {"run-on: survey cross, noise", Design::SurveyCross, {Effect::Noise}, 12, 4},
        {"curved: house, barrel", Design::House, {Effect::Barrel, Effect::UnevenLight}, 11, 4},
        {"curved: minute band, barrel", Design::GkBand, {Effect::Barrel, Effect::UnevenLight}, 12, 0},
        {"filled-corner: box, noise", Design::GkFilledBox, {Effect::Noise}, 11, 4},
        {"faint-coloured: brown, faded", Design::CivilianBrown, {Effect::Fading, Effect::Yellowing}, 12, 4},
        {"faint-coloured: double neatline, faded", Design::DoubleNeatline, {Effect::Fading, Effect::Foxing}, 11, 4},
        {"shear: house", Design::House, {Effect::Shear}, 11, 4},
        {"shear: double neatline", Design::DoubleNeatline, {Effect::Shear}, 11, 4},
        // One corner found alone here once; a corner with neither neighbour
        // found is declined now (nothing agrees with it), as on a page with
        // no frame.
        {"grid-near-corner: grid through the band", Design::GkGrid, {}, 12, 0},
        {"grid-near-corner: grid through the band, noise", Design::GkGrid, {Effect::Noise}, 11, 0},
        {"no-frame: photograph", Design::Photograph, {}, 11, 0},
        {"no-frame: blank page", Design::BlankPage, {Effect::UnevenLight}, 12, 0},
        // Three found here once; a torn corner's neighbour held only by the
        // corner beyond it, with the band's line crossing their shared side
        // near it, is declined now (either crossing could be the corner).
        {"torn: minute band", Design::GkBand, {Effect::TornCorner}, 12, 2},
        {"torn: brown", Design::CivilianBrown, {Effect::TornCorner}, 11, 2},
        {"scan-damage: band, stain and foxing", Design::GkBand, {Effect::Stain, Effect::Foxing}, 12, 4},
        {"scan-damage: double neatline, margin cut", Design::DoubleNeatline, {Effect::MarginCut, Effect::Noise}, 11, 4},
        {"filled box: the outer frame's corner at two corners", Design::GkFilledBox, {}, 1000205, 3, 8838, 8111},
        {"double neatline, shear: the outer line's corner",
         Design::DoubleNeatline,
         {Effect::Shear},
         1050905,
         0,
         5596,
         4893},
        // The grid turned against the frame by half a degree: a grid line
        // 19 px inside the neatline, running on to the outer frame, once
        // passed for a double neatline's inner line at two corners.
        {"grid through the band: the outer frame's corner", Design::GkGrid, {}, 1000405, 2, 6973, 6198},
        // A double neatline whose two lines merge at the coarse scale, once
        // declined at every corner.
        {"double neatline, lines merged: the inner one", Design::DoubleNeatline, {}, 1000903, 4, 9543, 8516},
        // A lens's bow over a long side moved the corners by a pixel or two
        // and broke the sheet's affine shape.
        {"curved: run-on to the edge, barrel",
         Design::RunOnToEdge,
         {Effect::Barrel, Effect::UnevenLight},
         1020803,
         4,
         7400,
         6337},
        // Mottled yellowed paper beside a faded line once looked like a line
        // just inside it.
        {"faint: survey cross, faded on yellowed paper",
         Design::SurveyCross,
         {Effect::Fading, Effect::Yellowing},
         1040603,
         4,
         6747,
         6093},
        // A grid line ending at the neatline 1700 px from the corner once
        // passed for a corner whose run went on to the frame.
        {"grid through the band: a grid line's end far along the side", Design::GkGrid, {}, 1000404, 2, 9969, 7714},
        // Lettering a few pixels past the band, whose line along a dark mark
        // is only that mark's edge, once carried the neatline's run on past
        // the band: the true corners were no candidates.
        {"torn: minute band, lettering past a dark mark", Design::GkBand, {Effect::TornCorner}, 1070104, 3, 4215, 3565},
        // Lettering over a cross's arm once made the arm run on too far,
        // and the vertical arm's reach was a share of the shorter side.
        {"torn: survey cross, lettering on an arm", Design::SurveyCross, {Effect::TornCorner}, 1070605, 3, 6652, 5614},
        // A grid line 23 px inside the neatline, running on to the outer
        // frame, once passed for a double neatline's inner line or a filled
        // box's edge; and lettering past the band for the neatline's run.
        // A coloured frame line 8 px wide was once read from its inner
        // edge, its corner 3 px inside the line's centre.
        {"brown: a thick frame line", Design::CivilianBrown, {}, 1001007, 4, 10510, 9477},
        {"grid through the band: a grid line just inside the neatline",
         Design::GkGrid,
         {Effect::Blur, Effect::Noise},
         1080403,
         4,
         5046,
         4126},
        // The neatline too faint and blurred to be found at the bottom
        // corners: the outer frame's four fit the sheet's shape and were
        // declined as an outer frame, but the corners' own choice once
        // proposed its bottom two, 139 px off.
        {"scan damage: grid, blurred neatline, the outer frame's corners",
         Design::GkGrid,
         {Effect::Blur, Effect::Noise},
         1080409,
         0,
         6086,
         5072},
        // Lettering just past the band, stopping a few pixels short of the
        // outer frame, once made the neatline's run cross the band's line.
        {"easy: minute band, lettering short of the outer frame", Design::GkBand, {}, 1000104, 4, 6764, 5606},
        // Lettering set a few pixels off the band's corner box, a letter's
        // bar in line with the box's side, once made the box's corner look
        // like the neatline's with the line running on.
        {"faint: minute band, lettering in line with the box's side",
         Design::GkBand,
         {Effect::Fading, Effect::Foxing},
         1040107,
         4,
         7754,
         6465},
        // A contour bending alongside the inner line once passed for a line
        // just inside it, and one touching it hid the line's ground.
        {"faint: double neatline, contours alongside",
         Design::DoubleNeatline,
         {Effect::Fading, Effect::Foxing},
         1040907,
         4,
         9991,
         7275},
        // A grid line at a slight angle close inside the neatline: its
        // meeting with the other side once passed for the corner, 5 px off,
        // and the neatline's corner was refitted onto it.
        {"scan damage: minute band, a grid line at a slight angle",
         Design::GkBand,
         {Effect::Stain, Effect::Foxing},
         1080105,
         4,
         4335,
         3437},
    };
    return rows;
}

TEST(ClassSheets, NoFalseProposalAndFoundToAPixelWhereItHolds) {
    for (const ClassSheet& row : ClassSheets()) {
        SCOPED_TRACE(row.name);
        const SyntheticSheet sheet(OptionsFor(row.design, row.effects, row.width, row.height, row.seed));
        Picture picture(row.width, row.height);
        sheet.RenderCornerWindows(picture);
        SheetShape shape;
        for (int k = 0; k < 4; ++k)
            shape[k] = {sheet.ShapeCorners()[k].x, sheet.ShapeCorners()[k].y};
        const std::array<Proposal, 4> p = ChosenAsTheProgramDoes(picture, shape);
        const auto truth = sheet.TrueCorners();
        const auto findable = sheet.Findable();
        int within1 = 0;
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            if (!p[k].found) continue;
            const double error = std::hypot(p[k].x - truth[k].x, p[k].y - truth[k].y);
            EXPECT_TRUE(findable[k]) << "proposed where no corner may be, at (" << p[k].x << ", " << p[k].y << ")";
            EXPECT_LE(error, 5.0) << "at (" << p[k].x << ", " << p[k].y << ")";
            if (findable[k] && error <= 1.0) ++within1;
        }
        EXPECT_GE(within1, row.within1);
    }
}

constexpr double kDegree = 3.14159265358979323846 / 180;

// A mark length near `about` that fits the horizontal sides a whole number of
// times, as a sheet's minutes do: no sliver of a mark touches the corner.
double WholeMarks(const testing::SheetOptions& o, double about) {
    const double side = o.width - o.marginLeft - o.marginRight;
    return side / std::max(1.0, std::round(side / about));
}

// Sheets with one parameter pushed to where a fault showed; every corner is
// there to be found and must be found to within a pixel.
struct Tuned {
    const char* name;
    Condition condition;
    std::uint64_t seed;
    void (*tune)(testing::SheetOptions&);
    int width = 2800;
    int height = 2400;
};

const Tuned kTuned[] = {
    // Black minute marks of a band barely wider than they are thick merge
    // with the neatline into one wide ridge on some stretches of a side
    // while the line stands free on others.
    {"narrow minute band", Condition::MinuteBand, 21,
     [](testing::SheetOptions& o) {
         o.bandWidth = 12.5;
         o.minuteLength = WholeMarks(o, 250);
     }},
    {"narrow minute band, long marks", Condition::MinuteBand, 22,
     [](testing::SheetOptions& o) {
         o.bandWidth = 12;
         o.minuteLength = WholeMarks(o, 600);
     }},
    // Paper cut 9 px outside a tilted line, the scanner's dark lid beyond:
    // the cut edge runs on past the corner where the line does not, and the
    // first guess at the line's direction lies between the two.
    {"cut 9 px right of the line", Condition::MarginCut, 24,
     [](testing::SheetOptions& o) {
         o.cutSide = 1;
         o.cutDistance = 9;
         o.rotation = -1.2 * kDegree;
     }},
    // The same with a minute band cut through: the line merged with a black
    // mark and the lid beyond shows only its inner edge.
    {"cut 8 px right of the line through a minute band", Condition::MarginCut, 26,
     [](testing::SheetOptions& o) {
         o.cutSide = 1;
         o.cutDistance = 8;
         o.rotation = 0.3 * kDegree;
         o.band = true;
         o.bandWidth = 20;
         o.bandLineWidth = 1.5;
         o.minuteLength = WholeMarks(o, 300);
     }},
    // A contour running nearly along the frame's side ends at the other
    // side a few pixels inside the corner; a straight stretch of it must not
    // pass for the side.
    {"contour ending just inside the corner", Condition::UnevenLight, 100003, [](testing::SheetOptions&) {}, 7159,
     5163},
};

TEST(DrawnSheet, FoundToAPixelAtTheEdgeOfARange) {
    for (const Tuned& row : kTuned) {
        SCOPED_TRACE(row.name);
        testing::SheetOptions options = OptionsFor(row.condition, row.width, row.height, row.seed);
        row.tune(options);
        const SyntheticSheet sheet(options);
        Picture picture(row.width, row.height);
        sheet.RenderCornerWindows(picture);
        std::array<Proposal, 4> p;
        for (int k = 0; k < 4; ++k)
            p[k] = FindCorner(picture.Rows(), static_cast<ImageCorner>(k));
        p = JudgeTogether(p);
        const auto truth = sheet.TrueCorners();
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(p[k].found) << p[k].reason;
            if (p[k].found) {
                EXPECT_LE(std::hypot(p[k].x - truth[k].x, p[k].y - truth[k].y), 1.0)
                    << "at (" << p[k].x << ", " << p[k].y << ")";
            }
        }
    }
}

TEST(CornerWindow, InTheTopOrBottomEighthOnTheCornersSide) {
    for (auto [w, h] : {std::pair{12000, 9000}, {20000, 15000}, {2401, 1703}, {101, 77}}) {
        for (int k = 0; k < 4; ++k) {
            const SearchWindow s = CornerWindow(w, h, static_cast<ImageCorner>(k));
            const bool top = k <= 1, left = k == 0 || k == 3;
            EXPECT_GE(s.left, 0);
            EXPECT_LE(s.right, w);
            EXPECT_LT(s.left, s.right);
            if (top) {
                EXPECT_EQ(s.top, 0);
                EXPECT_LE(8 * s.bottom, h);
            } else {
                EXPECT_EQ(s.bottom, h);
                // The loader's lower thread starts at or above 7/8 of the height.
                EXPECT_GE(8 * s.top, 7 * h);
            }
            EXPECT_EQ(left ? s.left : s.right, left ? 0 : w);
            EXPECT_GE(4 * (s.right - s.left), w);
        }
    }
}

// Rows outside the window are made unreadable: a stray read ends the test.
TEST(FindCorner, ReadsOnlyItsWindowsRows) {
    const int width = 4096, height = 3200;  // a row is one page per 1024 pixels
    const SyntheticSheet sheet(OptionsFor(Condition::Realistic, width, height, 5));
    Picture picture(width, height);
    sheet.RenderCornerWindows(picture);
    picture.Forbid(height / 8, height - height / 8);
    for (int k = 0; k < 4; ++k) {
        const Proposal p = FindCorner(picture.Rows(), static_cast<ImageCorner>(k));
        const auto truth = sheet.TrueCorners()[k];
        if (p.found) {
            EXPECT_LE(std::hypot(p.x - truth.x, p.y - truth.y), 1.0);
        }
    }
}

// Four corners of a plain sheet, then one of them moved as if the band's
// outer line had been taken for the frame.
TEST(JudgeTogether, DeclinesTheCornerWhoseSidesMissItsNeighbours) {
    const SyntheticSheet sheet(OptionsFor(Condition::Plain, 2800, 2400, 1));
    Picture picture(2800, 2400);
    sheet.RenderCornerWindows(picture);
    std::array<Proposal, 4> p;
    for (int k = 0; k < 4; ++k)
        p[k] = FindCorner(picture.Rows(), static_cast<ImageCorner>(k));
    for (const Proposal& one : JudgeTogether(p))
        EXPECT_TRUE(one.found) << one.reason;

    std::array<Proposal, 4> moved = p;
    const double shift = 15;  // outward, both sides
    moved[1].x += shift;
    moved[1].y -= shift;
    moved[1].horizontal.offset -= shift * std::cos(moved[1].horizontal.angle);
    moved[1].vertical.offset -= shift * std::sin(moved[1].vertical.angle);
    const auto judged = JudgeTogether(moved);
    EXPECT_TRUE(judged[0].found);
    EXPECT_FALSE(judged[1].found);
    EXPECT_TRUE(judged[2].found);
    EXPECT_TRUE(judged[3].found);

    // Only two neighbours found and they disagree: neither can be trusted.
    std::array<Proposal, 4> pair = moved;
    pair[2].found = false;
    pair[3].found = false;
    const auto judgedPair = JudgeTogether(pair);
    EXPECT_FALSE(judgedPair[0].found);
    EXPECT_FALSE(judgedPair[1].found);
}

// The sheet's shape (a trapezoid narrowing to the north) scanned at 4 px a
// unit, turned by 1 degree; each corner's crossings made by hand.
struct ShapedSheet {
    SheetShape shape = {{{0, 0}, {1496, 0}, {1500, 1000}, {-4, 1000}}};
    ShapePoint Pixel(ShapePoint q) const {
        const double c = std::cos(kDegree), s = std::sin(kDegree);
        return {300 + 4 * (c * q.x - s * q.y), 250 + 4 * (s * q.x + c * q.y)};
    }
    static Proposal At(ShapePoint p) {
        Proposal found;
        found.found = true;
        found.x = p.x;
        found.y = p.y;
        found.confidence = 0.9;
        return found;
    }
    std::array<CornerCandidates, 4> Innermost() const {
        std::array<CornerCandidates, 4> c;
        for (int k = 0; k < 4; ++k)
            c[k].found = {At(Pixel(shape[k]))};
        return c;
    }
};

TEST(ChooseFour, TheCrossingsThatFitTheSheetsShape) {
    const ShapedSheet sheet;
    // A grid line's crossing 40 px inside the top-right corner, taken first
    // there; the neatline's corner is its second crossing.
    std::array<CornerCandidates, 4> c = sheet.Innermost();
    const ShapePoint truth = sheet.Pixel(sheet.shape[1]);
    c[1].found = {ShapedSheet::At({truth.x - 40, truth.y + 25}), ShapedSheet::At(truth)};
    const auto chosen = ChooseFour(c, sheet.shape);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(chosen[k].found) << chosen[k].reason;
        const ShapePoint want = sheet.Pixel(sheet.shape[k]);
        EXPECT_NEAR(chosen[k].x, want.x, 1e-9);
        EXPECT_NEAR(chosen[k].y, want.y, 1e-9);
    }
    // The outer frame fits the shape as well as the neatline does: the
    // innermost four win.
    std::array<CornerCandidates, 4> framed = sheet.Innermost();
    const ShapePoint outer[4] = {{-30, -30}, {1526, -30}, {1530, 1030}, {-34, 1030}};
    for (int k = 0; k < 4; ++k)
        framed[k].found.push_back(ShapedSheet::At(sheet.Pixel(outer[k])));
    const auto inner = ChooseFour(framed, sheet.shape);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(inner[k].x, sheet.Pixel(sheet.shape[k]).x, 1e-9);
}

TEST(ChooseFour, WithoutFourThatFitTheSidesJudge) {
    const ShapedSheet sheet;
    // The true top-right corner's crossing is missing; one 30 px in and one
    // 30 px out each misfit the shape by a quarter of that at every corner.
    // Then the innermost four are judged by their sides, as without a shape.
    std::array<CornerCandidates, 4> c = sheet.Innermost();
    const ShapePoint truth = sheet.Pixel(sheet.shape[1]);
    c[1].found = {ShapedSheet::At({truth.x - 30, truth.y}), ShapedSheet::At({truth.x + 30, truth.y})};
    const auto shaped = ChooseFour(c, sheet.shape);
    const auto unshaped = ChooseFour(c, std::nullopt);
    const auto judged = JudgeTogether({c[0].First(), c[1].First(), c[2].First(), c[3].First()});
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(shaped[k].found, judged[k].found);
        EXPECT_EQ(unshaped[k].found, judged[k].found);
        EXPECT_EQ(shaped[k].x, judged[k].x);
    }
}

// The crossings as the finder gives them, with the sheet's sides through
// each: (`scale` - 1) x the sheet's size out from the neatline for an outer
// frame.
std::array<CornerCandidates, 4> FrameCrossings(const ShapedSheet& sheet, double scale) {
    ShapePoint centre{0, 0};
    for (const ShapePoint& q : sheet.shape)
        centre = {centre.x + q.x / 4, centre.y + q.y / 4};
    std::array<ShapePoint, 4> at;
    for (int k = 0; k < 4; ++k)
        at[k] = sheet.Pixel(
            {centre.x + scale * (sheet.shape[k].x - centre.x), centre.y + scale * (sheet.shape[k].y - centre.y)});
    auto line = [](ShapePoint from, ShapePoint to) {
        const double angle = std::atan2(to.y - from.y, to.x - from.x);
        return FrameLine{angle, from.y * std::cos(angle) - from.x * std::sin(angle), 1e-6};
    };
    std::array<CornerCandidates, 4> c;
    for (int k = 0; k < 4; ++k) {
        Proposal p = ShapedSheet::At(at[k]);
        // Side k runs from corner k to corner k + 1: top, right, bottom, left.
        p.horizontal = k < 2 ? line(at[0], at[1]) : line(at[3], at[2]);
        p.vertical = (k == 0 || k == 3) ? line(at[0], at[3]) : line(at[1], at[2]);
        c[k].crossings = {p};
    }
    return c;
}

TEST(ChooseFour, TheInnermostFrameOfEveryCrossingAndAnOuterOneGivenAway) {
    const ShapedSheet sheet;
    // Crossings alone, none passing on its own: the frame they make is taken.
    const auto inner = FrameCrossings(sheet, 1.0);
    const auto chosen = ChooseFour(inner, sheet.shape);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(chosen[k].found) << chosen[k].reason;
        EXPECT_NEAR(chosen[k].x, sheet.Pixel(sheet.shape[k]).x, 1e-6);
    }
    // An outer frame too: the innermost is taken.
    auto both = inner;
    const auto outer = FrameCrossings(sheet, 1.04);
    for (int k = 0; k < 4; ++k)
        both[k].crossings.push_back(outer[k].crossings[0]);
    const auto innermost = ChooseFour(both, sheet.shape);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(innermost[k].x, sheet.Pixel(sheet.shape[k]).x, 1e-6) << k;
    // Only the outer frame seen, a frame line inside it at one corner: that
    // corner is declined; at two, the whole four are an outer frame's.
    for (const int shown : {1, 2}) {
        SCOPED_TRACE(shown);
        auto seen = outer;
        for (int k = 0; k < shown; ++k)
            seen[k].crossings[0].frameInside = true;
        const auto p = ChooseFour(seen, sheet.shape);
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(p[k].found, shown == 1 && k > 0);
            // (Declined whole, the corners go to the choices that pass on
            // their own, of which there are none here.)
            if (shown == 1 && k == 0) {
                EXPECT_STREQ(p[k].reason, "a frame line lies just inside the frame found");
            }
        }
    }
    // A grid's crossing 60 px inside the top-right corner on the top side:
    // its vertical line is not the right side's, so no four hold it.
    auto grid = inner;
    Proposal cell = inner[1].crossings[0];
    cell.x -= 60;
    cell.vertical.offset += 60 * std::sin(cell.vertical.angle);
    grid[1].crossings = {cell, inner[1].crossings[0]};
    const auto p = ChooseFour(grid, sheet.shape);
    EXPECT_TRUE(p[1].found) << p[1].reason;
    EXPECT_NEAR(p[1].x, sheet.Pixel(sheet.shape[1]).x, 1e-6);
}

TEST(ChooseFour, DeclinesACornerWithNeitherNeighbourFound) {
    const ShapedSheet sheet;
    // A crossing at the top-left only, as a road and a field's edge make on a
    // page without a frame; then the top-left and bottom-right, neighbours of
    // neither. (With neighbours found, the sides judge: the tests above.)
    std::array<CornerCandidates, 4> lone;
    lone[0].found = {ShapedSheet::At(sheet.Pixel(sheet.shape[0]))};
    std::array<CornerCandidates, 4> opposite = lone;
    opposite[2].found = {ShapedSheet::At(sheet.Pixel(sheet.shape[2]))};
    for (const auto& shape : {std::optional<SheetShape>(), std::optional<SheetShape>(sheet.shape)}) {
        SCOPED_TRACE(shape ? "with the shape" : "without it");
        const auto one = ChooseFour(lone, shape);
        EXPECT_FALSE(one[0].found);
        EXPECT_STREQ(one[0].reason, "no neighbouring corner found to agree with");
        const auto two = ChooseFour(opposite, shape);
        EXPECT_FALSE(two[0].found);
        EXPECT_FALSE(two[2].found);
    }
}

TEST(ChooseFour, OneNeighbourHoldsACornerToTheLineNotToAPlaceOnIt) {
    const ShapedSheet sheet;
    // No crossing at the bottom-left, so no four fit the shape and the sides
    // judge. The top-left window's first corner is where the band's line
    // crosses the top neatline 26 px out; the top side agrees with the
    // top-right corner all the same.
    std::array<CornerCandidates, 4> c = FrameCrossings(sheet, 1.0);
    for (CornerCandidates& one : c) {
        one.found = one.crossings;
        one.centreX = 3300, one.centreY = 2250;  // the picture's centre
    }
    c[3] = {};
    const Proposal neatline = c[0].crossings[0];
    Proposal band = neatline;
    band.x -= 26 * std::cos(neatline.horizontal.angle);
    band.y -= 26 * std::sin(neatline.horizontal.angle);
    band.vertical.offset -= 26;
    c[0].found = {band};
    c[0].crossings = {band};
    // Alone on its line, it stands: nothing else there could be the corner.
    const auto alone = ChooseFour(c, sheet.shape);
    EXPECT_TRUE(alone[0].found);
    // With the neatline's own corner also crossing the top side, the one
    // neighbour cannot tell them apart: declined, with the shape known.
    c[0].crossings.push_back(neatline);
    const auto shaped = ChooseFour(c, sheet.shape);
    EXPECT_FALSE(shaped[0].found);
    EXPECT_STREQ(shaped[0].reason, "another crossing on the side shared with the one neighbour found");
    // The corners held by two neighbours, or with nothing else on their
    // side, stay; without the shape the choice is as it was.
    EXPECT_TRUE(shaped[1].found);
    EXPECT_TRUE(shaped[2].found);
    EXPECT_TRUE(ChooseFour(c, std::nullopt)[0].found);
}

TEST(FindCornerNear, FindsTheCornerPointedAtAndNothingElsewhere) {
    const SyntheticSheet sheet(OptionsFor(Condition::MinuteBand, 2800, 2400, 6));
    Picture picture(2800, 2400);
    sheet.RenderCornerWindows(picture);
    const auto truth = sheet.TrueCorners();
    const int dx[4] = {9, -6, -11, 4}, dy[4] = {-7, 12, -3, 8};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const int x = static_cast<int>(std::lround(truth[k].x)) + dx[k];
        const int y = static_cast<int>(std::lround(truth[k].y)) + dy[k];
        const Proposal p = FindCornerNear(picture.Rows(), x, y, 80);
        ASSERT_TRUE(p.found) << p.reason << " at (" << truth[k].x << ", " << truth[k].y << ")";
        EXPECT_LE(std::hypot(p.x - truth[k].x, p.y - truth[k].y), 1.0);
    }
    // Map content well inside the frame, and blank margin: no frame corner.
    const int ix = static_cast<int>(truth[0].x) + 260, iy = static_cast<int>(truth[0].y) + 150;
    EXPECT_FALSE(FindCornerNear(picture.Rows(), ix, iy, 60).found);
    EXPECT_FALSE(FindCornerNear(picture.Rows(), 70, 60, 40).found);
}

// Crops of drawn scans, saved as JPEG, with the true corner (in the crop's
// pixels) or "none" in corners.txt; the point given is the truth rounded and
// moved a few pixels, as a click would be. A crop marked may-decline is one
// where declining is right too (a grid line grazing the corner), but a
// proposal must still be on the corner.
TEST(Fixtures, CropsOfScans) {
    std::ifstream list(std::string(SIATKOMIR_FIXTURES) + "/corners/corners.txt");
    ASSERT_TRUE(list) << "missing fixture list";
    std::string line;
    int count = 0;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string name, x;
        int clickX = 0, clickY = 0;
        in >> name >> clickX >> clickY >> x;
        SCOPED_TRACE(name);
        ++count;
        std::vector<std::uint8_t> pixels;
        int width = 0, height = 0;
        ASSERT_TRUE(testing::ReadJpeg(std::string(SIATKOMIR_FIXTURES) + "/corners/" + name, pixels, width, height));
        const RowBuffer rows{pixels.data(), std::ptrdiff_t{width} * 4, width, height};
        const Proposal p = FindCornerNear(rows, clickX, clickY, 120);
        if (x == "none") {
            EXPECT_FALSE(p.found) << "at (" << p.x << ", " << p.y << ")";
        } else {
            double y = 0;
            std::string mayDecline;
            in >> y >> mayDecline;
            if (mayDecline == "may-decline" && !p.found) continue;
            ASSERT_TRUE(p.found) << p.reason;
            EXPECT_LE(std::hypot(p.x - std::stod(x), p.y - y), 1.0) << "at (" << p.x << ", " << p.y << ")";
        }
    }
    EXPECT_GE(count, 5);
}

}  // namespace
}  // namespace siatkomir::corners
