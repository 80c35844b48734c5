// The four corners chosen together: by the sheet's shape where it is known,
// by the agreement of their sides where it is not.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "corners/corners.h"

namespace siatkomir::corners {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Four corners chosen together fit the sheet's shape within this many pixels
// plus this share of the sheet's diagonal, and a side's two ends see one line
// within as much over the side's length: paper shrinks unevenly, and a scan
// may have a slight keystone.
constexpr double kShapeChoiceTolerance = 2.0;
constexpr double kShapeChoiceShare = 0.0002;
// The paper and the scanner scale the sheet alike along and across within
// this share (paper shrinks unevenly with the grain, a sheet feed stretches
// along the feed) and keep its sides square within this angle: a frame whose
// proportions differ from the sheet's, a grid's cell, are no sheet's frame.
constexpr double kShapeStretch = 0.025;
constexpr double kShapeShear = 1.2 * kPi / 180;
// Points this far apart along an axis are one inside the other.
constexpr double kInsideBy = 1.5;
// A side of the frame turns by at most this much from one end to the other
// (a camera's lens bows it), the chord between its ends lying midway between
// the ends' directions within this share of the turn.
constexpr double kMostBend = 5.0 * kPi / 180;
constexpr double kUnevenBend = 0.2;
// Corners showing a frame inside them that make the whole four an outer frame.
constexpr long kOuterFrameShown = 2;
// A margin's width, as a share of the picture's larger side: the band and
// the outer frame lie within it.
constexpr double kMarginShare = 0.08;
// Crossings per corner tried together.
constexpr std::size_t kTriedPerCorner = 10;

// Why a corner of an outer frame is declined.
constexpr const char* kOuterFrame = "a frame line lies just inside the frame found";

// Signed distance of a point from a frame line.
double Distance(const FrameLine& l, double x, double y) {
    return y * std::cos(l.angle) - x * std::sin(l.angle) - l.offset;
}

// A corner's line along side k of the frame (top, right, bottom, left).
const FrameLine& SideLine(const Proposal& p, int side) {
    return side % 2 == 0 ? p.horizontal : p.vertical;
}

// A corner the choice does not propose, and why.
void Decline(Proposal& p, const char* why) {
    p.found = false;
    p.confidence = std::min(p.confidence, kAcceptConfidence / 2);
    p.reason = why;
}

// How the four points sit on the sheet's shape: an affine map from the
// shape's plane to the picture fitted by least squares (rotation, scale that
// differs along and across, shear: what a scanner and paper do), the largest
// distance of a point from where the fit puts it, and how far the map is from
// a mere turn and scale.
struct ShapeFit {
    double residual = std::numeric_limits<double>::infinity();
    double stretch = std::numeric_limits<double>::infinity();  // |scale across / scale along - 1|
    double shear = std::numeric_limits<double>::infinity();    // radians off square
};

ShapeFit FitShape(const SheetShape& shape, const std::array<const Proposal*, 4>& p) {
    ShapeFit fit;
    double mx = 0, my = 0;
    for (const ShapePoint& q : shape)
        mx += q.x / 4, my += q.y / 4;
    double scale = 0;
    for (const ShapePoint& q : shape)
        scale = std::max({scale, std::abs(q.x - mx), std::abs(q.y - my)});
    if (!(scale > 0)) return fit;
    // Normal equations for u = a X + b Y + c (and likewise v), X and Y centred
    // and scaled.
    double sxx = 0, sxy = 0, syy = 0;
    double ux = 0, uy = 0, u1 = 0, vx = 0, vy = 0, v1 = 0;
    for (int k = 0; k < 4; ++k) {
        const double X = (shape[k].x - mx) / scale, Y = (shape[k].y - my) / scale;
        sxx += X * X, sxy += X * Y, syy += Y * Y;
        ux += X * p[k]->x, uy += Y * p[k]->x, u1 += p[k]->x;
        vx += X * p[k]->y, vy += Y * p[k]->y, v1 += p[k]->y;
    }
    // Centred X and Y sum to zero, so c is the mean and a, b solve a 2 x 2.
    const double det = sxx * syy - sxy * sxy;
    if (std::abs(det) < 1e-12) return fit;
    const double a = (ux * syy - uy * sxy) / det, b = (uy * sxx - ux * sxy) / det, c = u1 / 4;
    const double d = (vx * syy - vy * sxy) / det, e = (vy * sxx - vx * sxy) / det, f = v1 / 4;
    double worst = 0;
    for (int k = 0; k < 4; ++k) {
        const double X = (shape[k].x - mx) / scale, Y = (shape[k].y - my) / scale;
        worst = std::max(worst, std::hypot(a * X + b * Y + c - p[k]->x, d * X + e * Y + f - p[k]->y));
    }
    fit.residual = worst;
    // The shape's x axis goes to (a, d) and its y axis to (b, e).
    const double along = std::hypot(a, d), across = std::hypot(b, e);
    if (along > 0 && across > 0 && a * e - b * d > 0) {
        fit.stretch = std::abs(across / along - 1);
        fit.shear = std::abs(std::asin(std::clamp((a * b + d * e) / (along * across), -1.0, 1.0)));
    }
    return fit;
}

// A camera's lens moves each point along the ray from the picture's centre
// by a share growing with the square of its distance (barrel k < 0,
// pincushion k > 0): seen = centre + u (1 + k |u|^2 / norm^2). The four
// corners of a bowed frame are then no affine image of the sheet; taken back
// through the lens that bows its sides straight, they are.
struct Lens {
    double cx = 0, cy = 0;
    double norm2 = 1;  // the squared distance that k is given over
    double k = 0;
    // Where a point seen at (x, y) lies without the lens.
    ShapePoint Straighten(double x, double y) const {
        const double dx = x - cx, dy = y - cy;
        const double rd2 = (dx * dx + dy * dy) / norm2;
        // Solve s (1 + k s^2 rd2) = 1 for the share s kept, by Newton steps.
        double share = 1;
        for (int i = 0; i < 8; ++i)
            share -= (share + k * rd2 * share * share * share - 1) / (1 + 3 * k * rd2 * share * share);
        return {cx + dx * share, cy + dy * share};
    }
};

// A corner's side as seen, its direction taken back through the lens where
// it was measured (towards the lens's centre from the corner).
double StraightenedAngle(const Lens& lens, const Proposal& p, const FrameLine& l) {
    constexpr double kStep = 25;
    double dx = std::cos(l.angle), dy = std::sin(l.angle);
    if (dx * (lens.cx - p.x) + dy * (lens.cy - p.y) < 0) dx = -dx, dy = -dy;
    const double x = p.x + l.angleAt * dx, y = p.y + l.angleAt * dy;
    const ShapePoint a = lens.Straighten(x - kStep * dx, y - kStep * dy);
    const ShapePoint b = lens.Straighten(x + kStep * dx, y + kStep * dy);
    return std::atan2(b.y - a.y, b.x - a.x);
}

// How far each side of the four turns from one end to the other once taken
// back through the lens; a straight side has none.
std::array<double, 4> SideTurns(const Lens& lens, const std::array<const Proposal*, 4>& p) {
    std::array<double, 4> turns{};
    for (int side = 0; side < 4; ++side) {
        const Proposal& a = *p[side];
        const Proposal& b = *p[(side + 1) % 4];
        const FrameLine& la = SideLine(a, side);
        const FrameLine& lb = SideLine(b, side);
        turns[side] = std::remainder(StraightenedAngle(lens, a, la) - StraightenedAngle(lens, b, lb), kPi);
    }
    return turns;
}

// The lens that bows the four's sides as seen, by least squares over their
// turns (Gauss-Newton on k, the turns nearly linear in it).
Lens LensOfSides(const std::array<const Proposal*, 4>& p, double cx, double cy) {
    Lens lens;
    lens.cx = cx, lens.cy = cy;
    for (const Proposal* q : p)
        lens.norm2 = std::max(lens.norm2, (q->x - cx) * (q->x - cx) + (q->y - cy) * (q->y - cy));
    constexpr double kDelta = 1e-4;
    for (int iteration = 0; iteration < 3; ++iteration) {
        const std::array<double, 4> here = SideTurns(lens, p);
        Lens nudged = lens;
        nudged.k += kDelta;
        const std::array<double, 4> there = SideTurns(nudged, p);
        double num = 0, den = 0;
        for (int side = 0; side < 4; ++side) {
            const double slope = (there[side] - here[side]) / kDelta;
            num += slope * here[side];
            den += slope * slope;
        }
        if (!(den > 0)) break;
        lens.k -= num / den;
    }
    return lens;
}

// What the paper's uneven shrinking and a scan's slight keystone leave over
// a stretch of the sheet this long.
double PaperSlack(double length) {
    return kShapeChoiceTolerance + kShapeChoiceShare * length;
}

// The residual the four true corners of a sheet may show beyond an affine
// map, which grows with the sheet's size in the picture.
double ShapeTolerance(const std::array<const Proposal*, 4>& p) {
    return PaperSlack(std::hypot(p[0]->x - p[2]->x, p[0]->y - p[2]->y));
}

// Which way the map lies from a corner of the picture (0 top-left .. 3
// bottom-left), along x and along y.
int InwardX(int corner) {
    return (corner == 0 || corner == 3) ? 1 : -1;
}
int InwardY(int corner) {
    return corner < 2 ? 1 : -1;
}

bool FitsTheSheet(const ShapeFit& fit, double tolerance) {
    return fit.residual <= tolerance && fit.stretch <= kShapeStretch && fit.shear <= kShapeShear;
}

// The four fitted to the sheet's shape as seen and, where their sides bow,
// through the lens that straightens them: that lens must leave every side
// straight within the turn the fitted angles' errors allow.
ShapeFit FitShapeThroughLens(const SheetShape& shape, const std::array<const Proposal*, 4>& p, double cx, double cy) {
    const ShapeFit seen = FitShape(shape, p);
    if (FitsTheSheet(seen, ShapeTolerance(p))) return seen;
    const Lens lens = LensOfSides(p, cx, cy);
    const std::array<double, 4> turns = SideTurns(lens, p);
    for (int side = 0; side < 4; ++side) {
        const Proposal& a = *p[side];
        const Proposal& b = *p[(side + 1) % 4];
        const FrameLine& la = SideLine(a, side);
        const FrameLine& lb = SideLine(b, side);
        const double length = std::hypot(a.x - b.x, a.y - b.y);
        if (!(length > 0)) return seen;
        if (std::abs(turns[side]) > PaperSlack(length) / length + 3 * std::hypot(la.angleError, lb.angleError))
            return seen;
    }
    std::array<Proposal, 4> straight;
    std::array<const Proposal*, 4> q;
    for (int k = 0; k < 4; ++k) {
        const ShapePoint at = lens.Straighten(p[k]->x, p[k]->y);
        straight[k].x = at.x, straight[k].y = at.y;
        q[k] = &straight[k];
    }
    return FitShape(shape, q);
}

}  // namespace

std::array<Proposal, 4> JudgeTogether(std::array<Proposal, 4> p) {
    // Side k joins corner k and corner k+1: top (TL-TR), right (TR-BR),
    // bottom (BR-BL), left (BL-TL).
    auto lineOf = [&](int corner, int side) -> const FrameLine& { return SideLine(p[corner], side); };
    int agree[4] = {0, 0, 0, 0}, disagree[4] = {0, 0, 0, 0};
    int sideOk[4] = {-1, -1, -1, -1};
    for (int side = 0; side < 4; ++side) {
        const int a = side, b = (side + 1) % 4;
        if (!p[a].found || !p[b].found) continue;
        const double length = std::hypot(p[a].x - p[b].x, p[a].y - p[b].y);
        // A straight side seen at both ends: each end lies on the line found at
        // the other, to within a little for the paper and three times what
        // the error of that line's fitted angle amounts to over the side's
        // length, and the two directions agree.
        const double base = PaperSlack(length);
        const double da = std::abs(Distance(lineOf(a, side), p[b].x, p[b].y));
        const double db = std::abs(Distance(lineOf(b, side), p[a].x, p[a].y));
        double turn = std::abs(lineOf(a, side).angle - lineOf(b, side).angle);
        turn = std::min(turn, std::abs(kPi - turn));
        const bool ok = da <= base + 3 * length * lineOf(a, side).angleError &&
                        db <= base + 3 * length * lineOf(b, side).angleError && turn <= 0.5 * kPi / 180;
        sideOk[side] = ok ? 1 : 0;
        ++(ok ? agree : disagree)[a];
        ++(ok ? agree : disagree)[b];
    }
    // A corner at odds with a neighbour is declined, unless its other side
    // agrees and each neighbour it is at odds with is at odds with both of
    // its own neighbours (then that neighbour is the wrong one).
    bool decline[4] = {false, false, false, false};
    for (int k = 0; k < 4; ++k) {
        if (!p[k].found || disagree[k] == 0) continue;
        bool othersToBlame = agree[k] > 0;
        if (sideOk[k] == 0 && disagree[(k + 1) % 4] < 2) othersToBlame = false;
        if (sideOk[(k + 3) % 4] == 0 && disagree[(k + 3) % 4] < 2) othersToBlame = false;
        decline[k] = !othersToBlame;
    }
    for (int k = 0; k < 4; ++k)
        if (decline[k]) Decline(p[k], "sides disagree with the neighbouring corners");
    return p;
}

namespace {

// One corner's crossings to choose from, innermost first: those that pass as
// a frame's corner on their own, and those whose sides merely stand (a
// neatline running on past its corner, a corner whose runs were misread).
std::vector<const Proposal*> Choices(const CornerCandidates& c, int corner) {
    // The crossings carry what stands inside them; a corner that passed on
    // its own is among them unless the crossings ran out.
    std::vector<const Proposal*> all;
    for (const Proposal& p : c.crossings)
        all.push_back(&p);
    for (const Proposal& p : c.found) {
        const bool again = std::any_of(c.crossings.begin(), c.crossings.end(),
                                       [&](const Proposal& q) { return std::hypot(q.x - p.x, q.y - p.y) < 2.0; });
        if (!again) all.push_back(&p);
    }
    const int sx = InwardX(corner), sy = InwardY(corner);
    std::stable_sort(all.begin(), all.end(), [&](const Proposal* l, const Proposal* r) {
        return sx * l->x + sy * l->y > sx * r->x + sy * r->y;
    });
    if (all.size() > kTriedPerCorner) all.resize(kTriedPerCorner);
    return all;
}

double Area(const std::array<const Proposal*, 4>& p) {
    double twice = 0;
    for (int k = 0; k < 4; ++k)
        twice += p[k]->x * p[(k + 1) % 4]->y - p[(k + 1) % 4]->x * p[k]->y;
    return std::abs(twice) / 2;
}

// Whether `inner` lies further in than `outer` at that corner of the picture.
bool FurtherIn(const Proposal& inner, const Proposal& outer, int corner) {
    const int sx = InwardX(corner), sy = InwardY(corner);
    return sx * (inner.x - outer.x) > kInsideBy || sy * (inner.y - outer.y) > kInsideBy;
}

// Whether corners a and b (neighbours, side k between them) see one side of
// the frame: straight, or bowed evenly by a lens. A bow turns the side's
// direction evenly along it, the chord between its ends lying midway; each
// end's line, in the direction measured a share of the way along (at the
// corner for a tangent, the fitted stretch's middle for a straight fit), has
// the other end off it by that direction's turn from the chord over the
// side's length. A straight side has no turn. Each within a little for the
// paper and three times what the error of the fitted angles amounts to over
// the side's length.
bool SideAgrees(const Proposal& a, const Proposal& b, int side) {
    const FrameLine& la = SideLine(a, side);
    const FrameLine& lb = SideLine(b, side);
    const double length = std::hypot(a.x - b.x, a.y - b.y);
    if (!(length > 0)) return false;
    auto wrap = [](double angle) { return std::remainder(angle, kPi); };
    const double atA = la.angleAt / length, atB = lb.angleAt / length;
    const double between = 1 - atA - atB;
    if (!(between > 0.5)) return false;
    const double turn = wrap(la.angle - lb.angle) / between;
    if (std::abs(turn) > kMostBend) return false;
    const double slack = PaperSlack(length) + 3 * length * std::max(la.angleError, lb.angleError);
    const double chord = std::atan2(b.y - a.y, b.x - a.x);
    const double mid = la.angle - turn * (0.5 - atA);
    if (std::abs(wrap(chord - mid)) > slack / length + kUnevenBend * std::abs(turn)) return false;
    const double bowA = length * std::abs(turn) * (0.5 - atA), bowB = length * std::abs(turn) * (0.5 - atB);
    return std::abs(Distance(la, b.x, b.y)) <= slack + bowA && std::abs(Distance(lb, a.x, a.y)) <= slack + bowB;
}

// The innermost complete frame whose four corners fit the sheet's shape: its
// proportions, its sides square and a trapezoid as the sheet's own within a
// few pixels. The neatline is the innermost frame line; the band's, the
// outer frame's and the paper's edge lie outside it, and a grid's crossings
// inside it do not make a frame of the sheet's proportions. Where another
// four that fit are about as far in, the corners where they differ are in
// doubt and declined. None when no four fit, or a corner has no crossing.
std::optional<std::array<Proposal, 4>> ChooseByShape(const std::array<CornerCandidates, 4>& c,
                                                     const SheetShape& shape) {
    std::array<std::vector<const Proposal*>, 4> choices;
    for (int k = 0; k < 4; ++k) {
        choices[k] = Choices(c[k], k);
        if (choices[k].empty()) return std::nullopt;
    }
    // The lens's centre: the picture's, else the frame's.
    double cx = c[0].centreX, cy = c[0].centreY;
    if (cx == 0 && cy == 0) {
        for (int k = 0; k < 4; ++k)
            cx += choices[k].front()->x / 4, cy += choices[k].front()->y / 4;
    }
    struct Four {
        std::array<const Proposal*, 4> p;
        double area;
    };
    // Side k joins corner k and corner k + 1: top, right, bottom, left.
    std::array<std::vector<char>, 4> agrees;
    for (int k = 0; k < 4; ++k) {
        const auto& a = choices[k];
        const auto& b = choices[(k + 1) % 4];
        agrees[k].resize(a.size() * b.size());
        for (std::size_t m = 0; m < a.size(); ++m)
            for (std::size_t n = 0; n < b.size(); ++n)
                agrees[k][m * b.size() + n] = SideAgrees(*a[m], *b[n], k);
    }
    auto agree = [&](int k, std::size_t m, std::size_t n) {
        return agrees[k][m * choices[(k + 1) % 4].size() + n] != 0;
    };
    std::vector<Four> fitting;
    std::array<std::size_t, 4> i{};
    for (i[0] = 0; i[0] < choices[0].size(); ++i[0])
        for (i[1] = 0; i[1] < choices[1].size(); ++i[1]) {
            if (!agree(0, i[0], i[1])) continue;
            for (i[2] = 0; i[2] < choices[2].size(); ++i[2]) {
                if (!agree(1, i[1], i[2])) continue;
                for (i[3] = 0; i[3] < choices[3].size(); ++i[3]) {
                    if (!agree(2, i[2], i[3]) || !agree(3, i[3], i[0])) continue;
                    const std::array<const Proposal*, 4> p = {choices[0][i[0]], choices[1][i[1]], choices[2][i[2]],
                                                              choices[3][i[3]]};
                    const ShapeFit fit = FitShapeThroughLens(shape, p, cx, cy);
                    if (FitsTheSheet(fit, ShapeTolerance(p))) fitting.push_back({p, Area(p)});
                }
            }
        }
    if (fitting.empty()) return std::nullopt;
    const Four& best =
        *std::min_element(fitting.begin(), fitting.end(), [](const Four& l, const Four& r) { return l.area < r.area; });
    std::array<Proposal, 4> chosen;
    for (int k = 0; k < 4; ++k) {
        chosen[k] = *best.p[k];
        chosen[k].reason = "";
    }
    // Another four about as far inside (their areas differing by no more than
    // a corner's moving a pixel or two): the corners where they differ are in
    // doubt. A four further in at one corner and further out at others is no
    // frame; the innermost is the neatline's.
    for (const Four& other : fitting) {
        if (other.area - best.area > 2 * kInsideBy * std::sqrt(best.area)) continue;
        for (int k = 0; k < 4; ++k)
            if (chosen[k].found && (FurtherIn(*other.p[k], *best.p[k], k) || FurtherIn(*best.p[k], *other.p[k], k)))
                Decline(chosen[k], "two frame corners fit the sheet's shape");
    }
    // A line just inside a side, a frame's corner inside: the corner found is
    // an outer one whose inner corner was not seen. Where two or more corners
    // show it, the frame is an outer one (a frame is drawn whole), however
    // clean its other corners look.
    const auto flagged = std::count_if(best.p.begin(), best.p.end(), [](const Proposal* p) { return p->frameInside; });
    // A line just inside one side makes it an outer frame's line at both its
    // corners: the corner sharing the top or bottom side is k ^ 1, the one
    // sharing the left or right side 3 - k.
    auto outerSide = [&](int k) {
        const Proposal& across = *best.p[k ^ 1];
        const Proposal& along = *best.p[3 - k];
        return across.lineInsideHorizontal || along.lineInsideVertical;
    };
    for (int k = 0; k < 4; ++k)
        if (chosen[k].found && (flagged >= kOuterFrameShown || best.p[k]->frameInside || outerSide(k)))
            Decline(chosen[k], kOuterFrame);
    return chosen;
}

// The four of the corners that pass on their own with the least ranks
// (innermost first at each corner) whose points fit the sheet's shape by
// residual alone; none when no four fit, or a corner has none. For sheets
// where no crossings make a frame as ChooseByShape asks (a lens's uneven bow,
// a corner seen only outside its frame).
std::optional<std::array<Proposal, 4>> ChooseByRank(const std::array<CornerCandidates, 4>& c, const SheetShape& shape) {
    for (const CornerCandidates& one : c)
        if (one.found.empty()) return std::nullopt;
    struct Choice {
        std::array<std::size_t, 4> index;
        std::size_t rank;
        double residual;
    };
    std::vector<Choice> fitting;
    std::array<std::size_t, 4> i{};
    for (i[0] = 0; i[0] < c[0].found.size(); ++i[0])
        for (i[1] = 0; i[1] < c[1].found.size(); ++i[1])
            for (i[2] = 0; i[2] < c[2].found.size(); ++i[2])
                for (i[3] = 0; i[3] < c[3].found.size(); ++i[3]) {
                    const std::array<const Proposal*, 4> p = {&c[0].found[i[0]], &c[1].found[i[1]], &c[2].found[i[2]],
                                                              &c[3].found[i[3]]};
                    const double residual = FitShape(shape, p).residual;
                    if (residual <= ShapeTolerance(p)) fitting.push_back({i, i[0] + i[1] + i[2] + i[3], residual});
                }
    if (fitting.empty()) return std::nullopt;
    std::sort(fitting.begin(), fitting.end(), [](const Choice& l, const Choice& r) {
        return l.rank != r.rank ? l.rank < r.rank : l.residual < r.residual;
    });
    const Choice& best = fitting.front();
    std::array<Proposal, 4> chosen;
    for (int k = 0; k < 4; ++k)
        chosen[k] = c[k].found[best.index[k]];
    // Another four as far inside that fit too: the corners where they differ
    // are in doubt.
    for (std::size_t n = 1; n < fitting.size() && fitting[n].rank == best.rank; ++n)
        for (int k = 0; k < 4; ++k)
            if (fitting[n].index[k] != best.index[k] && chosen[k].found)
                Decline(chosen[k], "two frame corners fit the sheet's shape");
    return chosen;
}

// The innermost four judged by their sides; a corner declined for it tries
// its further crossings, and takes the first one its neighbours agree with.
std::array<Proposal, 4> ChooseByAgreement(const std::array<CornerCandidates, 4>& c) {
    std::array<Proposal, 4> first;
    for (int k = 0; k < 4; ++k)
        first[k] = c[k].First();
    std::array<Proposal, 4> judged = JudgeTogether(first);
    for (int k = 0; k < 4; ++k) {
        if (judged[k].found || c[k].found.size() < 2) continue;
        for (std::size_t j = 1; j < c[k].found.size(); ++j) {
            std::array<Proposal, 4> trial = judged;
            for (int other = 0; other < 4; ++other)
                if (other != k && !judged[other].found) trial[other] = first[other];
            trial[k] = c[k].found[j];
            const std::array<Proposal, 4> again = JudgeTogether(trial);
            bool kept = again[k].found;
            for (int other = 0; other < 4; ++other)
                if (judged[other].found && !again[other].found) kept = false;
            if (kept) {
                judged = again;
                break;
            }
        }
    }
    return judged;
}

// The choices by rank and by the sides know nothing of what stands inside a
// corner; where the sheet's shape is known, a corner with a frame line or a
// frame's corner inside it is taken for an outer frame's, as the choice by
// shape takes it, whichever choice proposed it.
std::array<Proposal, 4> WithoutOuterCorners(const std::array<CornerCandidates, 4>& c, std::array<Proposal, 4> p) {
    for (int k = 0; k < 4; ++k) {
        if (!p[k].found) continue;
        const bool outer = std::any_of(c[k].crossings.begin(), c[k].crossings.end(), [&](const Proposal& q) {
            return q.frameInside && std::hypot(q.x - p[k].x, q.y - p[k].y) < 2.0;
        });
        if (outer) Decline(p[k], kOuterFrame);
    }
    return p;
}

// Whether another crossing of corner k's window lies on `side` of the frame
// (the one p shares with the neighbour that agrees) within a margin's width
// of p, where it could be the corner as well. A crossing farther out with a
// frame inside it (the band's line crossing the neatline beyond the corner
// p) is no such rival.
bool OtherCrossingOnTheSide(const CornerCandidates& c, const Proposal& p, int side) {
    const FrameLine& line = SideLine(p, side);
    const double reach = kMarginShare * 2 * std::max(c.centreX, c.centreY);
    const double pOut = std::hypot(p.x - c.centreX, p.y - c.centreY);
    auto onTheSide = [&](const Proposal& q) {
        if (q.frameInside && std::hypot(q.x - c.centreX, q.y - c.centreY) > pOut) return false;
        const double apart = std::hypot(q.x - p.x, q.y - p.y);
        return apart >= 2.0 && apart <= reach && std::abs(Distance(line, q.x, q.y)) <= kShapeChoiceTolerance;
    };
    return std::any_of(c.crossings.begin(), c.crossings.end(), onTheSide) ||
           std::any_of(c.found.begin(), c.found.end(), onTheSide);
}

}  // namespace

std::array<Proposal, 4> ChooseFour(const std::array<CornerCandidates, 4>& candidates,
                                   const std::optional<SheetShape>& shape) {
    // The innermost frame among every standing crossing first; where it
    // proposes nothing, the corners that pass on their own by rank, then by
    // their sides.
    std::array<Proposal, 4> judged;
    if (shape) {
        const auto chosen = ChooseByShape(candidates, *shape);
        if (chosen && std::any_of(chosen->begin(), chosen->end(), [](const Proposal& p) { return p.found; }))
            return *chosen;
        const auto ranked = ChooseByRank(candidates, *shape);
        judged = WithoutOuterCorners(candidates, ranked ? *ranked : ChooseByAgreement(candidates));
        // The corners of a four that fits the sheet's shape but was seen to
        // be an outer frame stay declined, whichever choice proposes them
        // again: their own windows may show nothing inside them (a neatline
        // too faint to be found there), and a four that fits the sheet's
        // shape lies on one frame.
        for (int k = 0; chosen && k < 4; ++k) {
            const Proposal& outer = (*chosen)[k];
            if (judged[k].found && std::strcmp(outer.reason, kOuterFrame) == 0 &&
                std::hypot(outer.x - judged[k].x, outer.y - judged[k].y) < 2.0)
                Decline(judged[k], kOuterFrame);
        }
    } else {
        judged = ChooseByAgreement(candidates);
    }
    // A corner with neither neighbour found has nothing to agree with: on a
    // page with no frame, a lone crossing of a road and a field's edge. With
    // the sheet's shape known but no frame fitting it, one neighbour holds
    // the corner to the line they share, not to a place on it: where another
    // crossing stands on that line near it (the band's line crossing the
    // neatline a box's width along), it is declined too.
    std::array<const char*, 4> why{};
    for (int k = 0; k < 4; ++k) {
        const bool next = judged[(k + 1) % 4].found, previous = judged[(k + 3) % 4].found;
        if (judged[k].found && !next && !previous)
            why[k] = "no neighbouring corner found to agree with";
        else if (shape && judged[k].found && next != previous &&
                 OtherCrossingOnTheSide(candidates[k], judged[k], next ? k : (k + 3) % 4))
            why[k] = "another crossing on the side shared with the one neighbour found";
    }
    for (int k = 0; k < 4; ++k)
        if (why[k]) Decline(judged[k], why[k]);
    return judged;
}

}  // namespace siatkomir::corners
