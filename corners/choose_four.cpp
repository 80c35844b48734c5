// The four corners chosen together: by the sheet's shape where it is known,
// by the agreement of their sides where it is not.

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "corners/corners.h"

namespace siatkomir::corners {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Four corners chosen together fit the sheet's shape within this many pixels
// plus this share of the sheet's diagonal: paper shrinks unevenly, and a
// scan may have a slight keystone.
constexpr double kShapeChoiceTolerance = 2.0;
constexpr double kShapeChoiceShare = 0.0002;

// Signed distance of a point from a frame line.
double Distance(const FrameLine& l, double x, double y) {
    return y * std::cos(l.angle) - x * std::sin(l.angle) - l.offset;
}

// How far the four points are from the sheet's shape: an affine map from the
// shape's plane to the picture fitted by least squares (rotation, scale that
// differs along and across, shear: what a scanner and paper do), and the
// largest distance of a point from where the fit puts it.
double ShapeResidual(const SheetShape& shape, const std::array<const Proposal*, 4>& p) {
    double mx = 0, my = 0;
    for (const ShapePoint& q : shape)
        mx += q.x / 4, my += q.y / 4;
    double scale = 0;
    for (const ShapePoint& q : shape)
        scale = std::max({scale, std::abs(q.x - mx), std::abs(q.y - my)});
    if (!(scale > 0)) return std::numeric_limits<double>::infinity();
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
    if (std::abs(det) < 1e-12) return std::numeric_limits<double>::infinity();
    const double a = (ux * syy - uy * sxy) / det, b = (uy * sxx - ux * sxy) / det, c = u1 / 4;
    const double d = (vx * syy - vy * sxy) / det, e = (vy * sxx - vx * sxy) / det, f = v1 / 4;
    double worst = 0;
    for (int k = 0; k < 4; ++k) {
        const double X = (shape[k].x - mx) / scale, Y = (shape[k].y - my) / scale;
        worst = std::max(worst, std::hypot(a * X + b * Y + c - p[k]->x, d * X + e * Y + f - p[k]->y));
    }
    return worst;
}

// The residual the four true corners of a sheet may show: what the paper's
// uneven shrinking and a scan's slight keystone leave beyond an affine map,
// which grows with the sheet's size in the picture.
double ShapeTolerance(const std::array<const Proposal*, 4>& p) {
    const double diagonal = std::hypot(p[0]->x - p[2]->x, p[0]->y - p[2]->y);
    return kShapeChoiceTolerance + kShapeChoiceShare * diagonal;
}

}  // namespace

std::array<Proposal, 4> JudgeTogether(std::array<Proposal, 4> p) {
    // Side k joins corner k and corner k+1: top (TL-TR), right (TR-BR),
    // bottom (BR-BL), left (BL-TL).
    auto lineOf = [&](int corner, int side) -> const FrameLine& {
        return side % 2 == 0 ? p[corner].horizontal : p[corner].vertical;
    };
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
        const double base = 2.0 + 0.0002 * length;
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
        if (decline[k]) {
            p[k].found = false;
            p[k].confidence = std::min(p[k].confidence, kAcceptConfidence / 2);
            p[k].reason = "sides disagree with the neighbouring corners";
        }
    return p;
}

namespace {

// The four with the least ranks (innermost first at each corner) whose points
// fit the sheet's shape; none when no four fit, or a corner has none.
std::optional<std::array<Proposal, 4>> ChooseByShape(const std::array<CornerCandidates, 4>& c,
                                                     const SheetShape& shape) {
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
                    const double residual = ShapeResidual(shape, p);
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
            if (fitting[n].index[k] != best.index[k] && chosen[k].found) {
                chosen[k].found = false;
                chosen[k].confidence = std::min(chosen[k].confidence, kAcceptConfidence / 2);
                chosen[k].reason = "two frame corners fit the sheet's shape";
            }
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

}  // namespace

std::array<Proposal, 4> ChooseFour(const std::array<CornerCandidates, 4>& candidates,
                                   const std::optional<SheetShape>& shape) {
    if (shape)
        if (std::optional<std::array<Proposal, 4>> chosen = ChooseByShape(candidates, *shape)) return *chosen;
    std::array<Proposal, 4> judged = ChooseByAgreement(candidates);
    // A corner with neither neighbour found has nothing to agree with: on a
    // page with no frame, a lone crossing of a road and a field's edge.
    std::array<bool, 4> alone{};
    for (int k = 0; k < 4; ++k)
        alone[k] = judged[k].found && !judged[(k + 1) % 4].found && !judged[(k + 3) % 4].found;
    for (int k = 0; k < 4; ++k)
        if (alone[k]) {
            judged[k].found = false;
            judged[k].confidence = std::min(judged[k].confidence, kAcceptConfidence / 2);
            judged[k].reason = "no neighbouring corner found to agree with";
        }
    return judged;
}

}  // namespace siatkomir::corners
