#include "corners/corners.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <vector>

namespace siatkomir::corners {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Scans are rotated by up to 3 degrees; a little more is searched so that a
// line at the limit still peaks inside the range.
constexpr double kMaxTilt = 3.5 * kPi / 180;
// The two sides at a corner meet at a right angle give or take skew and
// perspective.
constexpr double kMaxCornerSkew = 4.0 * kPi / 180;
constexpr int kMaxCandidates = 16;
// The most a neatline's half-height width can be, halved: lines are drawn up
// to about 8 px (a coloured sheet's thick frame scanned finely), and a scan's
// blur widens them by a pixel or two.
constexpr double kWidestLineHalf = 5;
constexpr double kInvalid = std::numeric_limits<double>::quiet_NaN();

// What makes two lines a frame corner, named once.
//
// Both sides stand out from their map side right up to the corner (a worn
// line may miss a stretch there, a torn corner misses far more) ...
constexpr double kNearShare = 0.35;
// ... and stand out somewhere within this many pixels of the meeting: a
// corner torn off leaves both lines ending short of it, a ragged tear letting
// a bit of one show further on.
constexpr double kRunUp = 12;
// ... read against the ground this many pixels further out where a thin line
// runs beside it.
constexpr int kFurtherGround = 4;
// ... and over a long stretch from it.
constexpr double kFarShare = 0.5;
// An "L" has neither side standing out past the corner over this share of
// the places right beyond it or over a long stretch.
constexpr double kLRunOnShare = 0.5;
// A line running on past the corner ends where it is missing over this many
// pixels and stands out at less than this share of the places over the long
// stretch beyond (lettering on it, a dark patch beside it do not end it).
constexpr double kRunOnBreak = 24;
constexpr double kRunOnStretch = 320;
constexpr double kRunOnRest = 0.2;
// A line running on past the corner ends at another line when its end lies
// this close to the crossing.
constexpr double kMeetTolerance = 8;
// A line running on to another reaches its near edge to within a couple of
// the places read (lettering stopping short of it does not).
constexpr double kReachTolerance = 4;
// How far towards the map a line across where a run first breaks must reach
// to end the run there, longer than any stroke of lettering.
constexpr int kLongAcross = 120;
// Another line met on the way out counts when it stands out along this share
// of a stretch towards the map from the meeting point ...
constexpr double kLongShare = 0.6;
// A line crossing another goes on beyond it at this share of the places.
constexpr double kCrossingShare = 0.75;
// ... and goes on beyond the line that met it (a "T") over this share.
constexpr double kThroughShare = 0.5;
// A side runs on past the corner freely by a few millimetres ("+"), the same
// length along either side, so a share of the picture's longer side; and to a
// thick line (the outer frame, the paper's edge) by a margin's width at most,
// a share of the picture's width or height.
constexpr double kFreeRunShare = 0.015;
constexpr double kThickRunShare = 0.08;
// A line this wide, and this many times as wide as the corner's own, is an
// outer frame (or the dark beyond the paper's edge), not a grid line's end.
constexpr double kThickLine = 4.0;
constexpr double kThickerShare = 2.0;
// Measured at this many places over this stretch of the thick line, the
// narrowest counting.
constexpr int kWidthPlaces = 12;
constexpr double kWidthStretch = 1500;
// Runs past the corner that end at lines like their own may be the band's
// corner box or an outer frame a like distance out: their lengths agree to
// within this many pixels or this share of the longer.
constexpr double kBoxTolerance = 6.0;
constexpr double kBoxShare = 0.05;
// A corner whose sides stand but whose runs did not pass, further in than
// this and at most a margin's width (kThickRunShare), casts doubt on the
// corner found outside it.
constexpr double kInsideMin = 1.5;
// A frame corner further in than a corner found, on neither of its lines,
// whose sides run on outwards for less than the way to the found corner's
// lines, less this many pixels: its own sides end short of them (at the
// band's line, a box's edge) or not at all, so the corner found is an outer
// one. A grid's first cell inside the neatline has its lines run on to the
// neatline or across it.
constexpr double kShortOfOuter = 6;
// Lines of one frame are printed parallel: their slopes differ by less than
// this (a grid at a slight angle to the frame, a road, do not).
constexpr double kParallelSlope = 0.005;
// A line parallel to a side found, this close inside it along the map: the
// side is the outer line of a double neatline or the edge of a band's mark,
// and the neatline lies inside.
constexpr int kDoubleReach = 30;
// Averaged along the side, such a line ends in a drop of at least this share
// of the side's own contrast (a double neatline's line, a band's marks half
// the length black); a faded line on mottled paper shows smaller ones.
constexpr double kInnerEndShare = 0.4;
// ... and shows at this share of the places along at least, where a contour
// bending alongside shows at a few.
constexpr double kInnerLineShare = 0.4;
// A box's side that carries on unbroken over this many pixels past the box's
// outer corner is a line through it, not the box's edge (lettering below the
// band leaves a gap first).
constexpr double kBoxRunOn = 12;
constexpr double kBoxRunOnShare = 0.8;
// A side is taken as bowed by a lens only where its fitted curvature is this
// many standard errors from none.
constexpr double kSureBow = 4;
// A lens bows a line across the whole picture by a percent or two of its
// length at most: its curvature (across = ... + C along^2) stays within this
// over the picture's length along it.
constexpr double kMostCurve = 0.1;
// ... and is fitted so only over at least this many pixels, where its places
// lie at most this share as far from the bowed line as from the best straight
// one.
constexpr double kBowShows = 1000;
constexpr double kBowGain = 0.5;
// A side refitted at its corner turns by at most this many standard errors
// of the two slopes; two lines differ in direction surely at this many, and
// run alike within this many.
constexpr double kRefitTurn = 5;
constexpr double kSureTurn = 4;
constexpr double kAlikeTurn = 2;
// A grid line close alongside a frame line turns from it by this much at
// most (a road or lettering's baseline at an angle is no grid line).
constexpr double kSlightTurn = 2 * kParallelSlope;
// How far either side of a side's line a refit looks once the wider look
// went over to another line.
constexpr int kNarrowReach = 0;
// Crossings kept per corner for choosing the four together: those that pass
// as a frame's corner, and those whose sides merely stand.
constexpr int kKeptCandidates = 3;
constexpr int kKeptCrossings = 8;

// Darkness 0 (white) .. 255 (black) from the JPEG luma weights.
inline int Darkness(const std::uint8_t* p) {
    return 255 - ((p[2] * 77 + p[1] * 150 + p[0] * 29 + 128) >> 8);
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    const auto k = static_cast<std::ptrdiff_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + k, v.end());
    return v[static_cast<std::size_t>(k)];
}

// A side of the frame in along/across coordinates: for a horizontal side
// along = x and across = y, for a vertical one the other way round.
// across = a + t * along.
struct Side {
    bool horizontal = true;
    double a = 0;
    double t = 0;
    double At(double along) const { return a + t * along; }
};

struct FittedSide {
    Side side;
    bool ok = false;
    double contrast = 0;          // typical darkness of the line over its surroundings
    int halfWidth = 2;            // pixels either side of the centre that belong to the line
    double half = kInvalid;       // half the line's width at half height, when measured
    bool fromEdge = false;        // centre placed from the inner edge
    double slopeError = 1;        // standard error of t
    double edgeShift = kInvalid;  // inner edge to centre where only the edge shows
    double rms = 0;
    int inliers = 0;
    int samples = 0;  // places the fit was made from
    // A side bowed by a lens, fitted as across = side.At(along) + curve *
    // (along - curveOrigin)^2: side is then the tangent at curveOrigin.
    double curve = 0;
    double curveOrigin = 0;
    double middle = 0;  // the weighted middle of the places fitted, along
};

struct StripProfiles;

class Searcher {
public:
    Searcher(const RowBuffer& picture, SearchWindow window, int sx, int sy)
        : picture_(picture), w_(window), sx_(sx), sy_(sy) {}

    // Darkness at a pixel, or -1 outside the window.
    int Dark(int x, int y) const {
        if (x < w_.left || x >= w_.right || y < w_.top || y >= w_.bottom) return -1;
        return Darkness(picture_.pixels + y * picture_.stride + std::ptrdiff_t{x} * 4);
    }
    int DarkAt(bool horizontal, int along, int across) const {
        return horizontal ? Dark(along, across) : Dark(across, along);
    }

    double EstimateNoise() const {
        std::vector<double> d;
        const int rows = 24;
        const int height = w_.bottom - w_.top;
        const int width = w_.right - w_.left;
        const int step = std::max(3, width / 200);
        for (int r = 0; r < rows; ++r) {
            const int y = w_.top + static_cast<int>((r + 0.5) * height / rows);
            for (int x = w_.left + 1; x + 1 < w_.right; x += step)
                d.push_back(std::abs(2 * Dark(x, y) - Dark(x - 1, y) - Dark(x + 1, y)));
        }
        // The second difference of Gaussian noise has six times its variance.
        return Median(d) / 0.6745 / std::sqrt(6.0);
    }

    StripProfiles ReadStrips(bool horizontal) const;
    std::vector<Side> CoarseLines(bool horizontal) const;
    FittedSide Refine(Side guess, int searchReach, double alongFrom, double alongTo, int outward, double fallbackHalf,
                      int places, double expectedHalf = kInvalid, const FittedSide* bowed = nullptr) const;
    double Presence(const FittedSide& line, double along, int innerSign, int groundOffset = 0) const;
    double PresenceEitherSide(const FittedSide& line, double along, int innerSign) const;
    std::vector<int> InnerEnds(const FittedSide& line, int innerSign, double cornerAlong, int dir, double from,
                               double length) const;
    double Fraction(const FittedSide& line, int innerSign, double cornerAlong, int dir, double from, double to,
                    double step, double threshold, int groundOffset = 0) const;
    double RunLength(const FittedSide& line, int innerSign, double cornerAlong, int dir, double from, double room,
                     double threshold) const;
    double UnbrokenRun(const FittedSide& line, int innerSign, double cornerAlong, int dir, double from, double room,
                       double threshold) const;
    double WidthAcross(const FittedSide& line, double along) const;
    double SideShare(const FittedSide& line, int innerSign, double cornerAlong, int dir, double from, double to,
                     double threshold) const;
    bool AcrossAt(const FittedSide& line, double along, int outward, int innerSign, int reach = 60) const;

    const RowBuffer& picture_;
    SearchWindow w_;
    int sx_;
    int sy_;
    double noise_ = 0;
    int bin_ = 1;
};

// The coarse copy of the window for lines along one direction: the window cut
// into strips across the lines' direction, `count` pixels of each strip read
// per place across and summed, every pixel across (a line may be one pixel
// thin).
struct StripProfiles {
    int strip = 0;
    int strips = 0;
    int acrossLen = 0;
    std::vector<float> sums;  // strips x acrossLen
    std::vector<int> counts;  // pixels summed per place, per strip
};

StripProfiles Searcher::ReadStrips(bool horizontal) const {
    const int width = w_.right - w_.left;
    const int height = w_.bottom - w_.top;
    const int alongLen = horizontal ? width : height;
    StripProfiles sp;
    sp.acrossLen = horizontal ? height : width;
    sp.strip = std::clamp(16 * bin_, 16, 64);
    // Along the lines a few pixels per strip count, fewer where every sample
    // costs a cache line of its own.
    const int sampleStep = std::max(1, horizontal ? sp.strip / 2 : sp.strip / 4);
    sp.strips = (alongLen + sp.strip - 1) / sp.strip;
    sp.sums.assign(static_cast<std::size_t>(sp.strips) * sp.acrossLen, 0.0f);
    sp.counts.assign(static_cast<std::size_t>(sp.strips), 0);
    const int strip = sp.strip;
    if (horizontal) {
        for (int k = 0; k < sp.strips; ++k)
            for (int x = k * strip + sampleStep / 2; x < std::min(alongLen, (k + 1) * strip); x += sampleStep)
                ++sp.counts[k];
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = picture_.pixels + (w_.top + y) * picture_.stride + std::ptrdiff_t{w_.left} * 4;
            for (int k = 0; k < sp.strips; ++k) {
                int sum = 0;
                for (int x = k * strip + sampleStep / 2; x < std::min(alongLen, (k + 1) * strip); x += sampleStep)
                    sum += Darkness(row + std::ptrdiff_t{x} * 4);
                sp.sums[static_cast<std::size_t>(k) * sp.acrossLen + y] = static_cast<float>(sum);
            }
        }
    } else {
        for (int k = 0; k < sp.strips; ++k) {
            float* out = sp.sums.data() + static_cast<std::size_t>(k) * sp.acrossLen;
            for (int y = k * strip + sampleStep / 2; y < std::min(alongLen, (k + 1) * strip); y += sampleStep) {
                ++sp.counts[k];
                const std::uint8_t* row =
                    picture_.pixels + (w_.top + y) * picture_.stride + std::ptrdiff_t{w_.left} * 4;
                for (int x = 0; x < width; ++x)
                    out[x] += static_cast<float>(Darkness(row + std::ptrdiff_t{x} * 4));
            }
        }
    }
    return sp;
}

// Each strip's ridge response (a thin line with lighter ground on both
// sides), pooled (maximum) into bins of `bin` pixels across. `outward` is the
// sign across towards the picture's edge.
std::vector<float> RidgeResponses(const StripProfiles& sp, int bin, float outward) {
    const int acrossLen = sp.acrossLen;
    const int bins = (acrossLen + bin - 1) / bin;
    std::vector<float> ridge(static_cast<std::size_t>(sp.strips) * bins, 0.0f);
    constexpr int kReach[] = {2, 4, 6, 9};
    for (int k = 0; k < sp.strips; ++k) {
        if (sp.counts[k] == 0) continue;
        const float scale = 1.0f / static_cast<float>(sp.counts[k]);
        const float* p = sp.sums.data() + static_cast<std::size_t>(k) * acrossLen;
        float* r = ridge.data() + static_cast<std::size_t>(k) * bins;
        for (int i = 0; i < acrossLen; ++i) {
            float best = 0;
            for (int d : kReach) {
                if (i - d < 0 || i + d >= acrossLen) break;
                best = std::max(best, std::min(p[i] - p[i - d], p[i] - p[i + d]));
            }
            // The inner edge of a line that a minute mark or the like darkens
            // on its outer side: light towards the map, dark away from it.
            if (i - 4 >= 0 && i + 4 < acrossLen)
                best = std::max(best, std::min(outward * (p[i + 2] - p[i - 2]), outward * (p[i + 4] - p[i - 4])));
            best *= scale;
            float& cell = r[i / bin];
            cell = std::max(cell, best);
        }
    }
    return ridge;
}

// The strips' ridge responses summed along directions within the tilt range,
// in steps of `tStep` (that move the far end of the window by one bin),
// directions -half .. half: angles x bins.
std::vector<float> SumAlongDirections(const std::vector<float>& ridge, int strips, int strip, int bins, int bin,
                                      double tStep, int half) {
    const int angles = 2 * half + 1;
    std::vector<float> acc(static_cast<std::size_t>(angles) * bins, 0.0f);
    for (int ai = 0; ai < angles; ++ai) {
        const double t = (ai - half) * tStep;
        float* __restrict a = acc.data() + static_cast<std::size_t>(ai) * bins;
        for (int k = 0; k < strips; ++k) {
            const double centre = k * strip + (strip - 1) / 2.0;
            const int shift = static_cast<int>(std::lround(t * centre / bin));
            const float* __restrict r = ridge.data() + static_cast<std::size_t>(k) * bins + shift;
            const int from = std::max(0, -shift);
            const int to = std::min(bins, bins - shift);
            for (int i = from; i < to; ++i)
                a[i] += r[i];
        }
    }
    return acc;
}

// Long straight thin dark lines in the window, found on a coarse copy: each
// strip's darkness profile turned into a ridge response, the strips'
// responses summed along a fan of directions, and the peaks in direction and
// offset above the noise, strongest first. A strong line also peaks weakly
// at neighbouring directions that cross it; those are dropped, while a line
// parallel to a stronger one a few pixels away (the neatline inside the
// outer frame line) is kept.
std::vector<Side> Searcher::CoarseLines(bool horizontal) const {
    const StripProfiles sp = ReadStrips(horizontal);
    const int bin = bin_;
    const int alongLen = horizontal ? w_.right - w_.left : w_.bottom - w_.top;
    const int bins = (sp.acrossLen + bin - 1) / bin;
    const std::vector<float> ridge = RidgeResponses(sp, bin, static_cast<float>(horizontal ? -sy_ : -sx_));
    const double tStep = static_cast<double>(bin) / std::max(1, alongLen);
    const int half = static_cast<int>(std::ceil(std::tan(kMaxTilt) / tStep));
    const int angles = 2 * half + 1;
    const std::vector<float> acc = SumAlongDirections(ridge, sp.strips, sp.strip, bins, bin, tStep, half);

    const double noiseRidge = noise_ / std::sqrt(4.0);
    const float floor = static_cast<float>(sp.strips * std::max(3.0, 1.2 * noiseRidge));
    auto value = [&](int ai, int i) { return acc[static_cast<std::size_t>(ai) * bins + i]; };
    std::vector<std::pair<int, int>> peaks;
    for (int ai = 0; ai < angles; ++ai)
        for (int i = 0; i < bins; ++i) {
            const float v = value(ai, i);
            if (v < floor) continue;
            bool top = true;
            for (int aj = std::max(0, ai - 1); aj <= std::min(angles - 1, ai + 1) && top; ++aj)
                for (int j = std::max(0, i - 1); j <= std::min(bins - 1, i + 1) && top; ++j) {
                    const float w = value(aj, j);
                    if (w > v || (w == v && (aj < ai || (aj == ai && j < i)))) top = false;
                }
            if (top) peaks.emplace_back(ai, i);
        }
    std::sort(peaks.begin(), peaks.end(),
              [&](auto l, auto r) { return value(l.first, l.second) > value(r.first, r.second); });
    std::vector<Side> sides;
    std::vector<std::pair<double, double>> ends;  // offsets in bins at both ends of the window
    const float strongest = peaks.empty() ? 0.0f : value(peaks.front().first, peaks.front().second);
    const double alongBins = static_cast<double>(alongLen) / bin;
    for (auto [ai, i] : peaks) {
        if (static_cast<int>(sides.size()) == kMaxCandidates || value(ai, i) < 0.12f * strongest) break;
        const double t = (ai - half) * tStep;
        const std::pair<double, double> end{i, i + t * alongBins};
        bool crossing = false;
        for (const auto& e : ends) {
            const double d0 = end.first - e.first, d1 = end.second - e.second;
            if (std::abs(d0) <= 1.5 || std::abs(d1) <= 1.5 || d0 * d1 < 0) crossing = true;
        }
        if (crossing) continue;
        ends.push_back(end);
        // Back to picture coordinates: across = a + t * along.
        Side s;
        s.horizontal = horizontal;
        s.t = t;
        const double acrossHere = i * bin + (bin - 1) / 2.0 + (horizontal ? w_.top : w_.left);
        const double alongOrigin = horizontal ? w_.left : w_.top;
        s.a = acrossHere - s.t * alongOrigin;
        sides.push_back(s);
    }
    return sides;
}

struct Sample {
    double along;
    double across;
    double contrast;
};

// The places near the line through two places that most others lie near
// (within a pixel): places on two parallel lines a few pixels apart (the
// frame line along part of the stretch, a cut edge or a mark along another)
// would otherwise pull a first least-squares line between them, and the
// outliers would never separate. All places when no two give a line.
std::vector<char> FirstInliers(const std::vector<Sample>& samples) {
    std::vector<char> use(samples.size(), 1);
    const std::size_t count = samples.size();
    double bestScore = -1;
    std::size_t bi = 0, bj = 0;
    for (const std::size_t gap : {count / 2, count / 3, count / 5}) {
        if (gap == 0) continue;
        const std::size_t stride = std::max<std::size_t>(1, (count - gap) / 40);
        for (std::size_t i = 0; i + gap < count; i += stride) {
            const Sample& p = samples[i];
            const Sample& q = samples[i + gap];
            if (q.along == p.along) continue;
            const double slope = (q.across - p.across) / (q.along - p.along);
            double score = 0;
            for (const Sample& r : samples)
                if (std::abs(r.across - p.across - slope * (r.along - p.along)) <= 1.0) score += r.contrast;
            if (score > bestScore) bestScore = score, bi = i, bj = i + gap;
        }
    }
    if (bestScore > 0) {
        const Sample& p = samples[bi];
        const Sample& q = samples[bj];
        const double slope = (q.across - p.across) / (q.along - p.along);
        for (std::size_t i = 0; i < count; ++i)
            use[i] = std::abs(samples[i].across - p.across - slope * (samples[i].along - p.along)) <= 1.0;
    }
    return use;
}

// How far along the places in use reach, end to end.
double Stretch(const std::vector<Sample>& samples, const std::vector<char>& use) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (use[i]) lo = std::min(lo, samples[i].along), hi = std::max(hi, samples[i].along);
    return hi > lo ? hi - lo : 0.0;
}

// The quarter pixel a line's ends may be off, over the stretch fitted.
double SystematicSlopeError(double stretch) {
    return stretch > 0 ? 0.25 / stretch : 1.0;
}

// The standard error of the fitted slope: the scatter about the line over
// the spread of the places used, plus a quarter pixel over the stretch fitted
// for the small biases (ground, tint, JPEG blocks) that differ from one end to
// the other.
double SlopeError(const std::vector<Sample>& samples, const std::vector<char>& use, double rms) {
    double mean = 0, spread = 0;
    int used = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (use[i]) mean += samples[i].along, ++used;
    mean /= std::max(1, used);
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (use[i]) spread += (samples[i].along - mean) * (samples[i].along - mean);
    const double statistical = spread > 0 ? std::max(rms, 0.05) / std::sqrt(spread) : 1.0;
    return std::hypot(statistical, SystematicSlopeError(Stretch(samples, use)));
}

// Weighted least squares across = a + t * along, dropping outliers.
// The weighted least-squares parabola across = A + B d + C d^2, d = along -
// origin, over the places in use; false when they do not determine it.
bool FitParabola(const std::vector<Sample>& samples, const std::vector<char>& use, double origin, double& A, double& B,
                 double& C) {
    double m[3][4] = {};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!use[i]) continue;
        const double w = samples[i].contrast, d = samples[i].along - origin, x[3] = {1, d, d * d};
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k)
                m[r][k] += w * x[r] * x[k];
            m[r][3] += w * x[r] * samples[i].across;
        }
    }
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 3; ++r)
            if (std::abs(m[r][col]) > std::abs(m[pivot][col])) pivot = r;
        if (!(std::abs(m[pivot][col]) > 0)) return false;
        std::swap(m[col], m[pivot]);
        for (int r = 0; r < 3; ++r) {
            if (r == col) continue;
            const double f = m[r][col] / m[col][col];
            for (int k = col; k < 4; ++k)
                m[r][k] -= f * m[col][k];
        }
    }
    A = m[0][3] / m[0][0];
    B = m[1][3] / m[1][1];
    C = m[2][3] / m[2][2];
    return std::isfinite(A) && std::isfinite(B) && std::isfinite(C);
}

// The standard errors of a parabola's slope at its origin and of its
// curvature, from the spread of the places in use (the tangent's slope is far
// less certain than a line's).
double TangentSlopeError(const std::vector<Sample>& samples, const std::vector<char>& use, double origin, double rms,
                         double* curveError = nullptr) {
    double m[3][3] = {};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!use[i]) continue;
        const double d = samples[i].along - origin, x[3] = {1, d, d * d};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                m[r][k] += x[r] * x[k];
    }
    // The middle element of the inverse: its cofactor over the determinant.
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    const double cofactor = m[0][0] * m[2][2] - m[0][2] * m[2][0];
    const double statistical = det > 0 && cofactor > 0 ? std::max(rms, 0.05) * std::sqrt(cofactor / det) : 1.0;
    if (curveError) {
        const double last = m[0][0] * m[1][1] - m[0][1] * m[1][0];
        *curveError = det > 0 && last > 0 ? std::max(rms, 0.05) * std::sqrt(last / det) : 1.0;
    }
    return std::hypot(statistical, SystematicSlopeError(Stretch(samples, use)));
}

// The straight line through the places in use, each weighted by its
// contrast; `middle` is their weighted middle along the line.
bool FitStraight(const std::vector<Sample>& samples, const std::vector<char>& use, double& a, double& t,
                 double& middle) {
    double sw = 0, ss = 0, sc = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (use[i]) {
            sw += samples[i].contrast;
            ss += samples[i].contrast * samples[i].along;
            sc += samples[i].contrast * samples[i].across;
        }
    if (sw <= 0) return false;
    const double ms = ss / sw, mc = sc / sw;
    middle = ms;
    double sxx = 0, sxy = 0;
    int n = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (use[i]) {
            const double ds = samples[i].along - ms;
            sxx += samples[i].contrast * ds * ds;
            sxy += samples[i].contrast * ds * (samples[i].across - mc);
            ++n;
        }
    if (n < 8 || sxx <= 0) return false;
    t = sxy / sxx;
    a = mc - t * ms;
    return true;
}

// With `origin`, the side is fitted as a parabola (a lens bows it) and kept as
// its tangent there, where the bow is sure and at most `mostCurve`.
bool FitLine(std::vector<Sample> samples, FittedSide& out, const double* origin = nullptr,
             double mostCurve = std::numeric_limits<double>::infinity()) {
    std::vector<char> use = FirstInliers(samples);
    double curve = 0;
    double a = 0, t = 0, rms = 0;
    int n = 0;
    for (int iteration = 0; iteration < 4; ++iteration) {
        if (!FitStraight(samples, use, a, t, out.middle)) return false;
        if (origin) {
            double A = 0, B = 0, C = 0;
            if (!FitParabola(samples, use, *origin, A, B, C)) return false;
            t = B;
            a = A - B * *origin;
            curve = C;
        }
        auto model = [&](double along) {
            const double d = origin ? along - *origin : 0;
            return a + t * along + curve * d * d;
        };
        std::vector<double> residuals;
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (use[i]) residuals.push_back(std::abs(samples[i].across - model(samples[i].along)));
        const double sigma = 1.4826 * Median(residuals);
        const double cut = std::max(2.5 * sigma, 0.6);
        double sum2 = 0;
        int kept = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double r = std::abs(samples[i].across - model(samples[i].along));
            use[i] = r <= cut;
            if (use[i]) {
                sum2 += r * r;
                ++kept;
            }
        }
        rms = kept ? std::sqrt(sum2 / kept) : 0;
        n = kept;
    }
    out.side.a = a;
    out.side.t = t;
    out.rms = rms;
    double curveError = 0;
    out.slopeError =
        origin ? TangentSlopeError(samples, use, *origin, rms, &curveError) : SlopeError(samples, use, rms);
    // A bow no larger than the places' scatter could make is no bow, one far
    // stronger than a lens makes is something beside the line, and one that
    // leaves the places scattered about as much as a straight line does
    // explains nothing; over a short stretch a lens's bow cannot be told from
    // a mark or a cut edge beside the line. The straight line is then the
    // surer fit.
    if (origin) {
        FittedSide straight = out;
        const bool straightOk = FitLine(samples, straight);
        const bool bowed = std::abs(curve) > kSureBow * curveError && std::abs(curve) <= mostCurve &&
                           Stretch(samples, use) >= kBowShows && (!straightOk || rms <= kBowGain * straight.rms);
        if (!bowed) {
            out = straight;
            return straightOk;
        }
    }
    out.inliers = n;
    out.curve = curve;
    out.curveOrigin = origin ? *origin : 0;
    std::vector<double> contrasts;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (use[i]) contrasts.push_back(samples[i].contrast);
    out.contrast = Median(contrasts);
    return n >= 8;
}

// The darkness across a line at one place along it, three neighbouring
// places averaged, k pixels across from the guessed centre (k towards the
// outer side when `o` is +1); -1 outside the window.
class AcrossProfile {
public:
    AcrossProfile(int reach, int o) : reach_(reach), o_(o), d_(static_cast<std::size_t>(2 * reach + 1)) {}
    void Load(const Searcher& s, bool h, int along, int centre) {
        for (int k = -reach_; k <= reach_; ++k) {
            double sum = 0;
            for (int ds = -1; ds <= 1; ++ds) {
                const int v = s.DarkAt(h, along + ds, centre + k);
                if (v < 0) {
                    sum = -1e9;
                    break;
                }
                sum += v;
            }
            d_[k + reach_] = sum / 3;
        }
    }
    double At(int k) const { return (k < -reach_ || k > reach_) ? -1.0 : d_[k + reach_]; }
    // Light on the map side to dark on the outer side at k.
    double StepAt(int k) const {
        const double a = At(k + o_), b = At(k + 2 * o_), c = At(k - o_), e = At(k - 2 * o_);
        return a < 0 || b < 0 || c < 0 || e < 0 ? 0.0 : a + b - c - e;
    }

private:
    int reach_;
    int o_;
    std::vector<double> d_;
};

// What one place across a line gives: its inner edge, where the ground on the
// map side turns dark, and where the ground comes back beyond it, its centre,
// half-height half width and summed darkness.
struct PlaceReading {
    bool edge = false;
    bool centre = false;
    double inner = 0;  // across, from the guessed centre
    double edgeContrast = 0;
    double middle = 0;  // the centre, across from the guessed centre
    double centreContrast = 0;
    double half = 0;
    double area = 0;
};

// The inner edge: the step from light (map side) to dark nearest the map
// among the strong ones, so that the dark beyond a margin cut a few pixels
// outside the line does not take the line's place; 0 strength when none.
int InnerStep(const AcrossProfile& d, int searchReach, int o, double& strength) {
    int ke = 0;
    double bestStep = 0;
    for (int k = -searchReach - 2; k <= searchReach + 2; ++k) {
        const double g = d.StepAt(k);
        if (g > bestStep) {
            bestStep = g;
            ke = k;
        }
    }
    strength = bestStep;
    if (bestStep <= 0) return ke;
    // Two lines side by side (a double neatline): the inner one is the
    // neatline, though the outer one's edge, against clean paper, is the
    // sharper.
    for (int k = -searchReach - 2; k <= searchReach + 2; ++k) {
        const double g = d.StepAt(k);
        if (g < 0.6 * bestStep || g < d.StepAt(k - 1) || g < d.StepAt(k + 1)) continue;
        if (o * k < o * ke) ke = k, strength = g;
    }
    // Only when the dark beyond the strongest step is wider than a line (a
    // cut edge with the lid beyond, a mark): beside a thin frame line, a thin
    // line nearer the map is a grid line or a road.
    bool wideDark = true;
    for (int j = 1; j <= 8 && wideDark; ++j) {
        const double v = d.At(ke + j * o), g = d.At(ke - 2 * o);
        wideDark = v >= 0 && g >= 0 && v - g >= 0.25 * bestStep;
    }
    for (int k = ke - o; wideDark && std::abs(k) <= searchReach + 2; k -= o) {
        const double g = d.StepAt(k);
        if (g >= 0.6 * bestStep && g >= d.StepAt(k - o) && g >= d.StepAt(k + o)) ke = k;
    }
    return ke;
}

PlaceReading ReadPlace(const AcrossProfile& d, int searchReach, int o, double noise, double expectedHalf) {
    PlaceReading r;
    double bestStep = 0;
    const int ke = InnerStep(d, searchReach, o, bestStep);
    if (bestStep <= 0) return r;
    const double g2 = d.At(ke - 2 * o), g3 = d.At(ke - 3 * o), g4 = d.At(ke - 4 * o);
    if (g2 < 0 || g3 < 0 || g4 < 0) return r;
    const double ground = (g2 + g3 + g4) / 3;
    double top = -1;
    for (int j = 0; j <= 3; ++j)
        top = std::max(top, d.At(ke + j * o));
    if (top - ground < std::max(6.0, 2 * noise)) return r;
    const double half = (ground + top) / 2;
    int j = ke - 2 * o;
    int guard = 0;
    while (d.At(j) >= 0 && d.At(j) < half && guard++ < 8)
        j += o;
    if (d.At(j) < half || d.At(j - o) < 0) return r;
    r.edge = true;
    r.inner = (j - o) + o * (half - d.At(j - o)) / (d.At(j) - d.At(j - o));
    r.edgeContrast = top - ground;
    // The outer flank, if the ground comes back within a line's width.
    int m = j;
    guard = 0;
    while (d.At(m) >= half && guard++ < 16)
        m += o;
    if (d.At(m) < 0 || d.At(m) >= half) return r;
    const double beyond1 = d.At(m + o), beyond2 = d.At(m + 2 * o), beyond3 = d.At(m + 3 * o);
    if (beyond1 < 0 || beyond2 < 0 || beyond3 < 0) return r;
    const double outerGround = (beyond1 + beyond2 + beyond3) / 3;
    const double high = std::max(ground, outerGround);
    if (top - high < 0.6 * (top - ground)) return r;
    // Each flank where it is halfway between the line and its own side's
    // ground, so that a tint on one side does not pull the centre.
    const double levelOut = (outerGround + top) / 2;
    int b = j;
    guard = 0;
    while (d.At(b) >= levelOut && guard++ < 16)
        b += o;
    if (d.At(b) < 0 || d.At(b) >= levelOut || d.At(b - o) < levelOut) return r;
    const double in = r.inner;
    const double out = (b - o) + o * (d.At(b - o) - levelOut) / (d.At(b - o) - d.At(b));
    // Wider than the frame line seen elsewhere, or wider than a frame line is
    // drawn at all: the line with a minute mark or a dark margin beside it,
    // whose centre is not the line's (or the thick outer line, whose centre
    // is not wanted).
    if (!std::isnan(expectedHalf) && std::abs(out - in) / 2 > 1.25 * expectedHalf + 0.5) return r;
    if (std::abs(out - in) / 2 > kWidestLineHalf) return r;
    r.centre = true;
    r.middle = (in + out) / 2;
    r.centreContrast = top - high;
    r.half = std::abs(out - in) / 2;
    // The line's darkness summed across it: its width times its ink.
    for (int k = ke - 2 * o; k != b + 2 * o; k += o)
        r.area += std::max(0.0, d.At(k) - (o * (k - r.middle) < 0 ? ground : outerGround));
    return r;
}

// A narrow minute band's dark mark merges with the line into one wide ridge
// whose flanks are the mark's and the line's outer edges; where the line
// stands free elsewhere on the same stretch, those places are far wider than
// the rest and give the inner edge only. The line's own width is the
// narrowest that a few places share.
void DropMergedCentres(std::vector<Sample>& centres, std::vector<double>& halves, std::vector<double>& areas,
                       std::vector<char>& edgeIsRidge, const std::vector<std::size_t>& centreEdge) {
    if (halves.size() < 3) return;
    std::vector<double> sorted = halves;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t support = std::max<std::size_t>(3, sorted.size() / 10);
    double narrow = sorted.back();
    for (std::size_t i = 0; i + support <= sorted.size(); ++i)
        if (sorted[i + support - 1] <= 1.5 * sorted[i] + 0.75) {
            narrow = sorted[i];
            break;
        }
    for (std::size_t i = centres.size(); i-- > 0;) {
        if (halves[i] <= 1.5 * narrow + 0.75) continue;
        edgeIsRidge[centreEdge[i]] = false;
        centres.erase(centres.begin() + static_cast<std::ptrdiff_t>(i));
        halves.erase(halves.begin() + static_cast<std::ptrdiff_t>(i));
        areas.erase(areas.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// The places whose contrast is well below the strong ones' go.
void DropFaintPlaces(std::vector<Sample>& v, double noise) {
    if (v.empty()) return;
    std::vector<double> contrasts;
    for (const Sample& s : v)
        contrasts.push_back(s.contrast);
    const double strong = Quantile(contrasts, 0.75);
    const double keep = std::max({0.4 * strong, 3.0 * noise, 6.0});
    std::erase_if(v, [&](const Sample& s) { return s.contrast < keep; });
}

// The line near `guess` at full resolution. At evenly spaced places along it
// the profile across gives the line's inner edge and, where the ground comes
// back beyond it, the line's centre. A minute mark or a cut edge touching the
// line on the outer side leaves only the inner edge; the centre then lies half
// the line's width (measured where it stands free, else `fallbackHalf`)
// beyond it.
FittedSide Searcher::Refine(Side guess, int searchReach, double alongFrom, double alongTo, int outward,
                            double fallbackHalf, int places, double expectedHalf, const FittedSide* bowed) const {
    FittedSide result;
    result.side = guess;
    const bool h = guess.horizontal;
    const int o = outward;
    const int alongMin = (h ? w_.left : w_.top) + 1;
    const int alongMax = (h ? w_.right : w_.bottom) - 2;
    const int from = std::max(alongMin, static_cast<int>(std::ceil(std::min(alongFrom, alongTo))));
    const int to = std::min(alongMax, static_cast<int>(std::floor(std::max(alongFrom, alongTo))));
    if (to - from < 16) return result;
    const int count = std::min(places, to - from + 1);
    const double step = static_cast<double>(to - from) / std::max(1, count - 1);

    constexpr int kProfile = 21;
    AcrossProfile d(searchReach + kProfile, o);
    std::vector<Sample> edges, centres;
    std::vector<double> halves, areas;
    std::vector<char> edgeIsRidge;
    std::vector<std::size_t> centreEdge;  // each centre's place among the edges
    for (int i = 0; i < count; ++i) {
        const int along = from + static_cast<int>(std::lround(i * step));
        const double bow = bowed ? bowed->curve * (along - bowed->curveOrigin) * (along - bowed->curveOrigin) : 0.0;
        const int centre = static_cast<int>(std::lround(guess.At(along) + bow));
        d.Load(*this, h, along, centre);
        const PlaceReading r = ReadPlace(d, searchReach, o, noise_, expectedHalf);
        if (!r.edge) continue;
        edges.push_back({static_cast<double>(along), centre + r.inner, r.edgeContrast});
        edgeIsRidge.push_back(r.centre);
        if (!r.centre) continue;
        centres.push_back({static_cast<double>(along), centre + r.middle, r.centreContrast});
        halves.push_back(r.half);
        centreEdge.push_back(edges.size() - 1);
        areas.push_back(r.area);
    }
    DropMergedCentres(centres, halves, areas, edgeIsRidge, centreEdge);
    // Where the line merges with something dark beside it, only its inner
    // edge shows, at half the ink's darkness; the centre lies half the line's
    // true width beyond. A thin line's own half-height width is more than
    // that (blur spreads it), so the width comes from its summed darkness
    // over the full ink's darkness seen in the merged places.
    std::vector<double> inks;
    for (std::size_t i = 0; i < edges.size(); ++i)
        if (!edgeIsRidge[i]) inks.push_back(edges[i].contrast);
    const double areaHalf =
        areas.size() >= 3 && inks.size() >= 3 ? 0.5 * Median(areas) / std::max(1.0, Median(inks)) : kInvalid;
    DropFaintPlaces(edges, noise_);
    DropFaintPlaces(centres, noise_);
    result.side.horizontal = h;
    // Free-standing places give the centre directly; the others give it from
    // the inner edge and the width measured at the free ones.
    const bool measured = halves.size() >= 3;
    result.half = measured ? Median(halves) : fallbackHalf;
    // A summed darkness far beyond a frame line's is something else's.
    result.edgeShift = !std::isnan(areaHalf) && areaHalf <= kWidestLineHalf ? areaHalf : result.half;
    result.fromEdge = centres.size() < 12;
    std::vector<Sample> all = centres;
    std::size_t next = 0;
    for (const Sample& e : edges) {
        while (next < centres.size() && centres[next].along < e.along)
            ++next;
        if (next < centres.size() && centres[next].along == e.along) continue;
        all.push_back({e.along, e.across + o * result.edgeShift, e.contrast});
    }
    result.samples = static_cast<int>(all.size());
    if (all.size() >= 8)
        result.ok = FitLine(std::move(all), result, bowed ? &bowed->curveOrigin : nullptr,
                            kMostCurve / (h ? picture_.width : picture_.height));
    result.halfWidth = std::clamp(static_cast<int>(std::ceil((std::isnan(result.half) ? 1.0 : result.half) + 1)), 1, 9);
    return result;
}

// How much darker the line is at `along` than the lighter of its two sides:
// outside the frame either side may be dark (a band's mark, the scanner's
// lid). NaN where the window ends.
double Searcher::PresenceEitherSide(const FittedSide& line, double along, int innerSign) const {
    const double inner = Presence(line, along, innerSign);
    const double outer = Presence(line, along, -innerSign);
    return std::isnan(inner) || std::isnan(outer) ? kInvalid : std::max(inner, outer);
}

// How much darker the line is at `along` than the ground on its map side
// (innerSign: +1 when the map side has the larger across coordinate), averaged
// over three neighbouring places; NaN where the window ends. The ground is
// read just beside the line, or `groundOffset` pixels further out.
double Searcher::Presence(const FittedSide& line, double along, int innerSign, int groundOffset) const {
    const bool h = line.side.horizontal;
    const int s = static_cast<int>(std::lround(along));
    double lineSum = 0, groundSum = 0;
    for (int ds = -1; ds <= 1; ++ds) {
        const int c = static_cast<int>(std::lround(line.side.At(s + ds)));
        int top = -1;
        for (int k = -1; k <= 1; ++k)
            top = std::max(top, DarkAt(h, s + ds, c + k));
        int ground = 0;
        for (int k = line.halfWidth + 2 + groundOffset; k <= line.halfWidth + 4 + groundOffset; ++k) {
            const int v = DarkAt(h, s + ds, c + innerSign * k);
            if (v < 0 || top < 0) return kInvalid;
            ground += v;
        }
        lineSum += top;
        groundSum += ground / 3.0;
    }
    return (lineSum - groundSum) / 3;
}

// The share of places from `from` to `to` pixels beyond `cornerAlong` in
// direction `dir` where the line stands out from its map side's ground.
double Searcher::Fraction(const FittedSide& line, int innerSign, double cornerAlong, int dir, double from, double to,
                          double step, double threshold, int groundOffset) const {
    int total = 0, present = 0;
    for (double r = from; r <= to; r += step) {
        const double p = Presence(line, cornerAlong + dir * r, innerSign, groundOffset);
        if (std::isnan(p)) break;
        ++total;
        if (p >= threshold) ++present;
    }
    return total == 0 ? kInvalid : static_cast<double>(present) / total;
}

// How far past the corner (from `from` on, in direction `dir`) the line goes
// on standing out from its map side's ground: up to the last place after which
// it stands out at hardly any place over a long stretch, so that lettering on
// it or a dark patch beside it does not end it; 0 when it does not stand out
// right beyond the corner.
double Searcher::RunLength(const FittedSide& line, int innerSign, double cornerAlong, int dir, double from, double room,
                           double threshold) const {
    constexpr double kStep = 2;
    std::vector<int> present;  // running count of places where it stands out
    present.push_back(0);
    for (double r = from; r <= from + room; r += kStep) {
        const double p = PresenceEitherSide(line, cornerAlong + dir * r, innerSign);
        if (std::isnan(p)) break;
        present.push_back(present.back() + (p >= threshold ? 1 : 0));
    }
    const int n = static_cast<int>(present.size()) - 1;
    const int breakPlaces = static_cast<int>(kRunOnBreak / kStep);
    const int stretch = static_cast<int>(kRunOnStretch / kStep);
    auto shareAfter = [&](int i, int count) {
        const int to = std::min(n, i + count);
        return to > i ? static_cast<double>(present[to] - present[i]) / (to - i) : 0.0;
    };
    // i places seen; the run ends after place i when the next few are all
    // empty and the long stretch beyond nearly so.
    for (int i = 0; i <= n; ++i) {
        if (i > 0 && present[i] == present[i - 1]) continue;
        if (shareAfter(i, breakPlaces) == 0 && shareAfter(i, stretch) < kRunOnRest)
            return i == 0 ? 0 : from + (i - 1) * kStep;
    }
    return n == 0 ? 0 : from + (n - 1) * kStep;
}

// How far past the corner the line goes on standing out without a break of
// more than a couple of pixels: up to where a run broken by lettering beyond
// it stops for the first time; 0 when it does not stand out right at `from`.
double Searcher::UnbrokenRun(const FittedSide& line, int innerSign, double cornerAlong, int dir, double from,
                             double room, double threshold) const {
    constexpr double kStep = 2;
    double last = from - kStep;
    bool any = false;
    for (double r = from; r <= from + room; r += kStep) {
        const double p = PresenceEitherSide(line, cornerAlong + dir * r, innerSign);
        if (std::isnan(p)) break;
        if (p >= threshold) {
            last = r;
            any = true;
        } else if (r - last > kStep) {
            break;
        }
    }
    return any ? last : 0;
}

// The share of places from `from` to `to` beyond `cornerAlong` in direction
// `dir` where the line stands out from the lighter of its two sides.
double Searcher::SideShare(const FittedSide& line, int innerSign, double cornerAlong, int dir, double from, double to,
                           double threshold) const {
    int total = 0, present = 0;
    for (double r = from; r <= to; r += 2) {
        const double p = PresenceEitherSide(line, cornerAlong + dir * r, innerSign);
        if (std::isnan(p)) break;
        ++total;
        if (p >= threshold) ++present;
    }
    return total == 0 ? 0.0 : static_cast<double>(present) / total;
}

// The line's width at `along`: the pixels across it darker than halfway
// between its lighter ground and its darkest, three neighbouring places
// averaged; 0 where it does not stand out or the window ends.
double Searcher::WidthAcross(const FittedSide& line, double along) const {
    constexpr int kReach = 24;
    const bool h = line.side.horizontal;
    const int s = static_cast<int>(std::lround(along));
    const int c = static_cast<int>(std::lround(line.side.At(along)));
    std::array<double, 2 * kReach + 1> d{};
    for (int k = -kReach; k <= kReach; ++k) {
        double sum = 0;
        for (int ds = -1; ds <= 1; ++ds) {
            const int v = DarkAt(h, s + ds, c + k);
            if (v < 0) return 0;
            sum += v;
        }
        d[k + kReach] = sum / 3;
    }
    const double ground =
        std::min((d[0] + d[1] + d[2]) / 3, (d[2 * kReach] + d[2 * kReach - 1] + d[2 * kReach - 2]) / 3);
    int peak = kReach;
    for (int k = kReach - 12; k <= kReach + 12; ++k)
        if (d[k] > d[peak]) peak = k;
    if (d[peak] - ground < std::max(8.0, 2 * noise_)) return 0;
    const double half = (ground + d[peak]) / 2;
    int lo = peak, hi = peak;
    while (lo > 0 && d[lo - 1] >= half)
        --lo;
    while (hi < 2 * kReach && d[hi + 1] >= half)
        ++hi;
    return hi - lo + 1;
}

// Whether a line crosses `line` at `along` (or a few pixels beyond it in
// direction `outward`) and goes on towards the map side: darker than the
// ground either side of it, or than the paper beyond the edge of a dark fill
// (a band's mark), at most places from 8 to `reach` pixels out.
bool Searcher::AcrossAt(const FittedSide& line, double along, int outward, int innerSign, int reach) const {
    const bool h = line.side.horizontal;
    const double threshold = std::max({8.0, 2 * noise_, 0.3 * line.contrast});
    int best = 0, places = 0;
    for (int j = -3; j <= 5; ++j) {
        const int a = static_cast<int>(std::lround(along + outward * j));
        int present = 0, total = 0;
        for (int k = 8; k <= reach; k += 2) {
            const int across = static_cast<int>(std::lround(line.side.At(a))) + innerSign * k;
            const int v = DarkAt(h, a, across), l = DarkAt(h, a - 6, across), r = DarkAt(h, a + 6, across);
            if (v < 0 || l < 0 || r < 0) break;
            ++total;
            const int beyond = outward > 0 ? r : l, back = outward > 0 ? l : r;
            if (v - std::max(l, r) >= threshold || (v - beyond >= threshold && back - beyond >= threshold)) ++present;
        }
        best = std::max(best, present);
        places = std::max(places, total);
    }
    return places >= 10 && best >= kLongShare * places;
}

// Where dark structures parallel to a side end on their map side, as offsets
// from the side's centre line, within the first 130 pixels towards the map:
// from the darkness averaged along a long stretch of the side, so that only
// lines parallel to it stand out.
std::vector<int> Searcher::InnerEnds(const FittedSide& line, int innerSign, double cornerAlong, int dir, double from,
                                     double length) const {
    constexpr int kReach = 130;
    constexpr int kDepth = kReach + 8;
    // Each place's darkness across, row by row, and their sum.
    std::vector<int> rows;
    std::vector<double> sum(kDepth, 0.0);
    std::vector<int> count(kDepth, 0);
    const bool h = line.side.horizontal;
    for (double r = from; r <= from + length; r += 2) {
        const double along = cornerAlong + dir * r;
        const int s = static_cast<int>(std::lround(along));
        const double c = line.side.At(along);
        rows.resize(rows.size() + kDepth, -1);
        int* row = rows.data() + rows.size() - kDepth;
        for (int k = 0; k < kDepth; ++k) {
            const int v = DarkAt(h, s, static_cast<int>(std::lround(c + innerSign * k)));
            if (v < 0) break;
            row[k] = v;
            sum[k] += v;
            ++count[k];
        }
    }
    const double threshold = std::max(10.0, kInnerEndShare * line.contrast);
    // A line's end shows at most places along, a pixel either way; a contour
    // or a road bending alongside for a while darkens the average as much
    // but lies there over a short stretch only.
    auto endsAlong = [&](int k) {
        int seen = 0, ends = 0;
        for (std::size_t i = 0; i < rows.size(); i += kDepth) {
            const int* row = rows.data() + i;
            if (row[k + 5] < 0) continue;
            ++seen;
            for (int j = std::max(0, k - 1); j <= k + 1; ++j) {
                if (row[j] - (row[j + 3] + row[j + 4] + row[j + 5]) / 3.0 >= threshold) {
                    ++ends;
                    break;
                }
            }
        }
        return seen > 0 && ends >= kInnerLineShare * seen;
    };
    std::vector<int> ends;
    const int start = line.halfWidth + 4;
    for (int k = start; k < kReach; ++k) {
        if (count[k] < 10 || count[k + 5] < 10) break;
        const double here = sum[k] / count[k];
        const double beyond = (sum[k + 3] / count[k + 3] + sum[k + 4] / count[k + 4] + sum[k + 5] / count[k + 5]) / 3;
        const double next = sum[k + 1] / count[k + 1];
        if (here - beyond >= threshold && here >= next && endsAlong(k)) {
            ends.push_back(k);
            k += 3;
        }
    }
    return ends;
}

struct Corner {
    double x = 0, y = 0;
};

// The same corner again, from a duplicate line pair.
bool AlreadyAmong(const std::vector<Proposal>& kept, const Proposal& p) {
    return std::any_of(kept.begin(), kept.end(),
                       [&](const Proposal& q) { return std::hypot(q.x - p.x, q.y - p.y) < 2.0; });
}

bool Intersect(const Side& h, const Side& v, Corner& c) {
    // y = ah + th x, x = av + tv y
    const double det = 1 - h.t * v.t;
    if (std::abs(det) < 1e-9) return false;
    c.y = (h.a + h.t * v.a) / det;
    c.x = v.a + v.t * c.y;
    return true;
}

// Where two lines across each other meet, whichever of them is the
// horizontal one.
bool Cross(const Side& a, const Side& b, Corner& c) {
    return a.horizontal ? Intersect(a, b, c) : Intersect(b, a, c);
}

FrameLine ToFrameLine(const FittedSide& f) {
    const Side& s = f.side;
    const double phi = std::atan(s.t);
    const double error = f.slopeError / (1 + s.t * s.t);
    if (s.horizontal) return {phi, s.a * std::cos(phi), error};
    return {kPi / 2 - phi, -s.a * std::cos(phi), error};
}

struct Candidate {
    FittedSide h, v;
    Corner c;
    double presence = 0;
};

constexpr const char* kCrossesFrameLine = "a side crosses a frame line outside the corner";
// A grid's cell beside the frame: both sides end at lines, unlike a frame's.
constexpr const char* kGridCell = "both sides end at lines inside a frame";
// A line ending at the frame beside the frame's own corner.
constexpr const char* kEndsAtCorner = "a side ends at another corner";
// A grid line at a slight angle to the frame, close inside it at the corner.
constexpr const char* kRunsIntoLine = "a side runs into a line alongside it";

// How a side that runs on past the corner ends.
enum class RunEnd {
    None,       // it does not run on: an "L" on this side
    Free,       // it stops with no line there: a "+" of a few millimetres
    ThickLine,  // at a line much wider than itself: the outer frame, the paper's edge
    ThinLine,   // at a line like itself: the band's, a thin outer frame's, or the
                // neatline that a grid line or a road ends at
    Crossing,   // across a long line and on: a grid line crossing the frame
    AtCorner,   // where another line turns a corner of its own
};

// One corner's search: the lines in its window, the places where two of
// them meet, and which of those is a frame corner. sx, sy point from the
// picture's corner towards the map.
class CornerSearch {
public:
    CornerSearch(const RowBuffer& picture, SearchWindow window, ImageCorner corner)
        : w_(window),
          sx_((corner == ImageCorner::TopLeft || corner == ImageCorner::BottomLeft) ? 1 : -1),
          sy_((corner == ImageCorner::TopLeft || corner == ImageCorner::TopRight) ? 1 : -1),
          s_(picture, window, sx_, sy_) {}

    // The frame corners, innermost first; empty with `reason` set when none.
    std::vector<Proposal> Run(const char*& reason, Proposal& lastDeclined);
    // After Run: every meeting whose sides stand as a frame corner's, refined,
    // innermost first, whatever its sides do past it, except a grid's: a side
    // crossing a long line outside it and carrying on, both sides ending at
    // lines unlike a frame's, a side ending where another line turns.
    std::vector<Proposal> Crossings();

private:
    struct Meeting {
        std::size_t h, v;
        Corner c;
    };
    std::vector<Proposal> Pass(const char*& reason, Proposal& lastDeclined) const;
    std::vector<FittedSide> FitLines(const std::vector<Side>& coarse, bool horizontal) const;
    std::vector<Meeting> MeetingsInnermostFirst() const;
    const char* JudgeMeeting(const Meeting& m, Candidate& out, bool& sidesStand) const;
    struct LineAhead {
        double out;  // how far out along `line` it crosses
        const FittedSide* other;
        Corner p;
    };
    std::vector<LineAhead> LinesAhead(const FittedSide& line, const FittedSide& partner, Corner c) const;
    RunEnd EndOfRun(const FittedSide& line, const FittedSide& partner, Corner c, double& run,
                    const FittedSide** endLine = nullptr) const;
    RunEnd EndWithoutLine(const FittedSide& line, const FittedSide& partner, Corner c, double& run) const;
    bool RunsOnBeyond(const FittedSide& line, Corner at, double stretch = 24, double share = kThroughShare) const;
    bool BoxCornerIsOpen(const FittedSide& endH, const FittedSide& endV) const;
    bool RunsToOutermostLine(const FittedSide& line, const FittedSide& partner, Corner c) const;
    bool RunsIntoLineAlongside(const FittedSide& side, Corner c) const;
    bool InsideGivesAway(const Candidate& best) const;
    bool CornerStandsInside(const Meeting& found, const std::vector<Meeting>& standing) const;
    bool LineJustInside(const Candidate& found, bool anySide = false, Proposal* sides = nullptr) const;
    FittedSide RefitSide(const FittedSide& found, const FittedSide& last, Corner corner, double gap, double fallback,
                         double expectedHalf, bool& narrow) const;
    Proposal Settle(Candidate best) const;
    // Whether `inner` lies further in than `outer` by up to a margin's width
    // (kThickRunShare of the picture), on one of its lines or inside both.
    bool MarginInside(Corner inner, Corner outer) const {
        const double dx = sx_ * (inner.x - outer.x), dy = sy_ * (inner.y - outer.y);
        return dx > -kInsideMin && dy > -kInsideMin && (dx > kInsideMin || dy > kInsideMin) &&
               dx <= kThickRunShare * s_.picture_.width && dy <= kThickRunShare * s_.picture_.height;
    }
    double Threshold(const FittedSide& line) const {
        return std::max(0.4 * line.contrast, std::max(8.0, 2.0 * s_.noise_));
    }
    // Which side of a line the map is on, which way along it the map lies,
    // and where along it a point is.
    int InnerSign(const FittedSide& l) const { return l.side.horizontal ? sy_ : sx_; }
    int ToMap(const FittedSide& l) const { return l.side.horizontal ? sx_ : sy_; }
    static double AlongAt(const FittedSide& l, Corner c) { return l.side.horizontal ? c.x : c.y; }
    // Room in the window from c along the line, towards the map or away.
    double Room(const FittedSide& l, Corner c, int dir) const {
        const double along = AlongAt(l, c);
        const double lo = l.side.horizontal ? w_.left : w_.top;
        const double hi = (l.side.horizontal ? w_.right : w_.bottom) - 1;
        return dir > 0 ? hi - along : along - lo;
    }

    SearchWindow w_;
    int sx_, sy_;
    Searcher s_;
    std::vector<FittedSide> fh_, fv_;
    bool lOnly_ = true;  // this pass takes only corners neither side of which runs on
    // The run-on pass's verdicts, kept for the crossings: each meeting is
    // judged once.
    struct Verdict {
        bool judged = false;
        bool sidesStand = false;
        const char* why = nullptr;
        Candidate candidate;
    };
    mutable std::vector<Verdict> verdicts_;
    const char* JudgeOnce(const Meeting& m, Candidate& out, bool& sidesStand) const;
    // Each meeting's corner refined once: both passes and the crossings ask
    // for the same ones.
    mutable std::vector<std::optional<Proposal>> settled_;
    Proposal SettleOnce(const Meeting& m, const Candidate& candidate) const {
        if (settled_.empty()) settled_.resize(fh_.size() * fv_.size());
        std::optional<Proposal>& p = settled_[m.h * fv_.size() + m.v];
        if (!p) p = Settle(candidate);
        return *p;
    }
};

// Long straight lines at full resolution from the coarse peaks; a curve (a
// contour) has a straight stretch that a part of the places agrees on, but not
// to the tenths of a pixel that a printed line's places agree on.
std::vector<FittedSide> CornerSearch::FitLines(const std::vector<Side>& coarse, bool h) const {
    std::vector<FittedSide> fitted;
    const int reach = s_.bin_ + 3;
    const double minContrast = std::max(12.0, 4.0 * s_.noise_);
    const int outward = h ? -sy_ : -sx_;
    const double mid = h ? (w_.left + w_.right) / 2.0 : (w_.top + w_.bottom) / 2.0;
    auto refine = [&](const Side& side, const Side* parallelTo = nullptr) {
        FittedSide f = s_.Refine(side, reach, h ? w_.left : w_.top, h ? w_.right : w_.bottom, outward, 1.0, 80);
        const bool part = f.inliers < 0.8 * f.samples;
        if (!f.ok || f.contrast < minContrast || f.rms > (part ? 0.3 : 1.2) ||
            std::abs(f.side.t) > std::tan(kMaxTilt + 0.01) ||
            (parallelTo && std::abs(f.side.t - parallelTo->t) > kParallelSlope))
            return f;
        const bool duplicate = std::any_of(fitted.begin(), fitted.end(), [&](const FittedSide& other) {
            return std::abs(other.side.At(mid) - f.side.At(mid)) < 1.5;
        });
        if (!duplicate) fitted.push_back(f);
        return f;
    };
    for (const Side& side : coarse) {
        const FittedSide f = refine(side);
        // A coarse peak may hide a second line a few pixels nearer the map:
        // a frame line along part of the window beside a cut edge along all
        // of it (the fit then turns from the peak's direction), or a double
        // neatline's inner line, merged with the outer one at the coarse
        // scale and printed parallel to it. The one nearer the map is looked
        // for too.
        if (!f.ok) continue;
        const bool turned = std::abs(f.side.t - side.t) > 0.004;
        for (const double shift : {7.0, 14.0}) {
            Side inner = f.side;
            inner.a -= outward * shift;
            refine(inner, turned ? nullptr : &f.side);
        }
    }
    return fitted;
}

std::vector<CornerSearch::Meeting> CornerSearch::MeetingsInnermostFirst() const {
    std::vector<Meeting> meetings;
    for (std::size_t i = 0; i < fh_.size(); ++i)
        for (std::size_t j = 0; j < fv_.size(); ++j) {
            Corner c;
            if (!Intersect(fh_[i].side, fv_[j].side, c)) continue;
            const double skew = std::abs(std::atan(fh_[i].side.t) + std::atan(fv_[j].side.t));
            if (skew > kMaxCornerSkew) continue;
            meetings.push_back({i, j, c});
        }
    std::sort(meetings.begin(), meetings.end(), [&](const Meeting& l, const Meeting& r) {
        return sx_ * l.c.x + sy_ * l.c.y > sx_ * r.c.x + sy_ * r.c.y;
    });
    return meetings;
}

// The lines across `line` beyond its meeting `c` with `partner`, nearest
// first, each with how far out it crosses and where.
std::vector<CornerSearch::LineAhead> CornerSearch::LinesAhead(const FittedSide& line, const FittedSide& partner,
                                                              Corner c) const {
    const std::vector<FittedSide>& across = line.side.horizontal ? fv_ : fh_;
    const int toMap = ToMap(line);
    std::vector<LineAhead> ahead;
    for (const FittedSide& other : across) {
        if (&other == &partner) continue;
        Corner p;
        if (!Cross(line.side, other.side, p)) continue;
        const double out = toMap * (AlongAt(line, c) - AlongAt(line, p));
        if (out > partner.halfWidth + 2) ahead.push_back({out, &other, p});
    }
    std::sort(ahead.begin(), ahead.end(), [](const LineAhead& l, const LineAhead& r) { return l.out < r.out; });
    return ahead;
}

// A line may run on past the corner (to the outer frame, to the paper's edge,
// a few millimetres as a "+"), but a frame's corner has nothing of the frame
// outside it: the line must not cross another long line on its way out (a
// grid line crossing the neatline on its way to the outer frame), nor end
// where that line turns a corner of its own.
// `run` becomes the distance to the line it ends at, where it ends at one
// (lettering touching the line beyond is no part of the run).
RunEnd CornerSearch::EndOfRun(const FittedSide& line, const FittedSide& partner, Corner c, double& run,
                              const FittedSide** endLine) const {
    if (run <= 0) return RunEnd::None;
    const int toMap = ToMap(line);
    const double gap = line.halfWidth + 2;
    // Every line ahead; those within its run are the ones it met.
    const std::vector<LineAhead> ahead = LinesAhead(line, partner, c);
    const std::vector<LineAhead> met(ahead.begin(), std::find_if(ahead.begin(), ahead.end(), [&](const LineAhead& a) {
                                         return a.out > run + kMeetTolerance;
                                     }));
    const double margin = kThickRunShare * (line.side.horizontal ? s_.picture_.width : s_.picture_.height);
    for (std::size_t i = 0; i < met.size(); ++i) {
        const auto& [out, line2, p] = met[i];
        const FittedSide& other = *line2;
        // Up to the next line across it: beyond that, lettering or the
        // margin may stand beside it.
        const double upTo = i + 1 < met.size() ? std::min(run, met[i + 1].out) : run;
        // The band's lines have its marks on one side or the other.
        const double thr = Threshold(other);
        const double mapward = s_.SideShare(other, InnerSign(other), AlongAt(other, p), ToMap(other), gap,
                                            gap + std::min(200.0, Room(other, p, ToMap(other)) - gap - 4), thr);
        if (!(mapward >= kLongShare)) continue;
        // On across it for a stretch, all along, and on to the next line
        // ahead where there is one, as a grid line runs on to the outer
        // frame (lettering touching the line beyond it is no continuation,
        // nor is lettering that stops in the margin short of the next line).
        const auto next = std::find_if(ahead.begin(), ahead.end(), [&](const LineAhead& a) { return a.out > out + 1; });
        const bool through = out < run - kMeetTolerance &&
                             s_.SideShare(line, InnerSign(line), AlongAt(line, c), -toMap, out + other.halfWidth + 2,
                                          upTo, Threshold(line)) >= kCrossingShare &&
                             (next == ahead.end() || run >= next->out - next->other->halfWidth - kReachTolerance);
        const bool otherGoesOn = RunsOnBeyond(other, p);
        if (through && otherGoesOn) return RunEnd::Crossing;
        // A line that ends at this one within the margin (the edge of a
        // band's mark at the box's side): this one goes on past it.
        if (through && out <= margin) continue;
        run = out;
        if (endLine) *endLine = &other;
        if (!otherGoesOn) return RunEnd::AtCorner;
        // Thick all along, not only where a band's mark lies beside it.
        const double own = s_.WidthAcross(line, AlongAt(line, c) + toMap * (gap + 40));
        const double stretch = std::min(kWidthStretch, Room(other, p, ToMap(other)) - gap - 4);
        double theirs = std::numeric_limits<double>::infinity();
        for (int k = 0; k < kWidthPlaces && stretch > 0; ++k)
            theirs = std::min(
                theirs,
                s_.WidthAcross(other, AlongAt(other, p) + ToMap(other) * (gap + stretch * k / (kWidthPlaces - 1))));
        return other.fromEdge && theirs >= std::max(kThickLine, kThickerShare * own) && std::isfinite(theirs)
                   ? RunEnd::ThickLine
                   : RunEnd::ThinLine;
    }
    return EndWithoutLine(line, partner, c, run);
}

// Where a run past the corner stops with no long line found there: one too
// short or too faint to have been found still makes it a "T"; otherwise it
// ends freely.
RunEnd CornerSearch::EndWithoutLine(const FittedSide& line, const FittedSide& partner, Corner c, double& run) const {
    const int toMap = ToMap(line);
    const double end = AlongAt(line, c) - toMap * run;
    if (s_.AcrossAt(line, end, -toMap, InnerSign(line))) return RunEnd::ThinLine;
    // Lettering beyond such a line (the band's edge along its dark marks,
    // too broken to have been found) carries the run on past it; a line
    // across longer than lettering's strokes ends it there.
    const double first =
        s_.UnbrokenRun(line, InnerSign(line), AlongAt(line, c), -toMap, partner.halfWidth + 2, run, Threshold(line));
    if (first > 0 && first < run - kMeetTolerance &&
        s_.AcrossAt(line, AlongAt(line, c) - toMap * first, -toMap, InnerSign(line), kLongAcross)) {
        run = first;
        return RunEnd::ThinLine;
    }
    // A free end is where the line itself stops, not lettering beyond it.
    if (first > 0) run = first;
    return RunEnd::Free;
}

// Whether `line` goes on outwards beyond the point `at` on it, over the
// first few millimetres, rather than ending or turning there.
bool CornerSearch::RunsOnBeyond(const FittedSide& line, Corner at, double stretch, double share) const {
    const double gap = line.halfWidth + 2;
    const double beyond =
        s_.SideShare(line, InnerSign(line), AlongAt(line, at), -ToMap(line), gap,
                     gap + std::min(stretch, Room(line, at, -ToMap(line)) - gap - 4), Threshold(line));
    return beyond >= share;
}

// Whether `line`, past its meeting `c` with `partner`, runs on across the
// lines it meets out to the outermost one, with one line at least between:
// a grid line crossing the frame on its way to the outer frame, where a box's
// edge or a double neatline's inner line stops at the band's or the outer
// line.
bool CornerSearch::RunsToOutermostLine(const FittedSide& line, const FittedSide& partner, Corner c) const {
    const int toMap = ToMap(line);
    const double gap = partner.halfWidth + 2;
    const double room = Room(line, c, -toMap) - gap - 4;
    double outermost = 0;
    int ahead = 0;
    for (const LineAhead& a : LinesAhead(line, partner, c)) {
        const double out = a.out - a.other->halfWidth;  // to its near edge
        if (out <= gap || out > gap + room) continue;
        outermost = std::max(outermost, out);
        ++ahead;
    }
    // Across the band's line at least, on to a line beyond it.
    if (ahead < 2) return false;
    const double run = s_.RunLength(line, InnerSign(line), AlongAt(line, c), -toMap, gap, room, Threshold(line));
    return run >= outermost - kMeetTolerance;
}

// Whether `side` is a grid line at a slight angle to the frame (the sheet's
// grid turned against its graticule), close inside the frame's side where it
// meets the corner's other side: a line runs close outside it at a clear but
// slight angle, so that the two cross inside the picture, and no line outside
// it runs parallel to it as a frame's lines run parallel to each other (or
// nearly so, where a lens or perspective bends them).
bool CornerSearch::RunsIntoLineAlongside(const FittedSide& side, Corner c) const {
    const std::vector<FittedSide>& parallel = side.side.horizontal ? fh_ : fv_;
    const double along = AlongAt(side, c);
    const double extent = side.side.horizontal ? s_.picture_.width : s_.picture_.height;
    bool runsInto = false, frameOutside = false;
    for (const FittedSide& other : parallel) {
        const double outside = InnerSign(side) * (side.side.At(along) - other.side.At(along));
        if (&other == &side || outside <= side.halfWidth + other.halfWidth) continue;
        const double turn = other.side.t - side.side.t;
        const double error = std::hypot(side.slopeError, other.slopeError);
        if (std::abs(turn) <= kAlikeTurn * error) frameOutside = true;
        if (outside > kDoubleReach || std::abs(turn) > kSlightTurn || !(std::abs(turn) > kSureTurn * error)) continue;
        // Where they cross, from the corner towards the map.
        const double crossAt = ToMap(side) * ((side.side.a - other.side.a) / turn - along);
        if (crossAt > 0 && crossAt < extent) runsInto = true;
    }
    return runsInto && !frameOutside;
}

// A band's corner box has its outer corner where the two lines the corner's
// runs end at turn; a grid's first cell beside the box has its runs end at the
// box's side and the band's line, one of which carries on past their meeting.
bool CornerSearch::BoxCornerIsOpen(const FittedSide& endH, const FittedSide& endV) const {
    Corner q;
    const bool meet = Cross(endH.side, endV.side, q);
    // Unbroken from right past the crossing: lettering set a few pixels
    // off the box's corner, a letter's bar in line with its side, is no
    // line going on.
    auto goesOn = [&](const FittedSide& line, const FittedSide& across) {
        const double from = across.halfWidth + 1;
        return RunsOnBeyond(line, q, kBoxRunOn, kBoxRunOnShare) &&
               s_.PresenceEitherSide(line, AlongAt(line, q) - ToMap(line) * from, InnerSign(line)) >= Threshold(line);
    };
    return meet && (goesOn(endH, endV) || goesOn(endV, endH));
}

// Whether the two ends allow a corner: a side running on ends freely a few
// millimetres out, or at the frame around it. Where both sides end at lines
// and one of those is like their own, that may be the neatline that a grid
// cell's two lines end at; only the band's corner box and an outer frame a
// like distance out on both sides end both sides' runs alike. `reach` is the longest run each end allows, free and at
// a thick line, for the horizontal and the vertical side.
struct RunReach {
    double freeH, freeV, thickH, thickV;
};
const char* JudgeRunEnds(RunEnd h, RunEnd v, double runH, double runV, const RunReach& reach) {
    for (const RunEnd e : {h, v})
        if (e == RunEnd::Crossing) return kCrossesFrameLine;
    // A grid line runs on to where the paper is torn or the frame hides it.
    if ((h == RunEnd::Free && runH > reach.freeH) || (v == RunEnd::Free && runV > reach.freeV))
        return "a side runs on too far to be the frame's";
    // To the frame round it (the band's line, the outer frame) a margin's
    // width at most.
    auto atLine = [](RunEnd e) { return e == RunEnd::ThickLine || e == RunEnd::ThinLine; };
    if ((atLine(h) && runH > reach.thickH) || (atLine(v) && runV > reach.thickV))
        return "a side runs on too far to be the frame's";
    // Both sides ending at lines, one of them like their own: a grid's cell
    // next to the frame, unless the two runs are alike (the band's corner
    // box, whose outer corner both runs end at). A side ending where another
    // line turns a corner is a line ending at the frame beside its corner,
    // unless the other side ends at that corner too.
    auto meets = [](RunEnd e) { return e == RunEnd::ThinLine || e == RunEnd::ThickLine || e == RunEnd::AtCorner; };
    const bool alike = std::abs(runH - runV) <= std::max(kBoxTolerance, kBoxShare * std::max(runH, runV));
    if (h == RunEnd::AtCorner || v == RunEnd::AtCorner) return meets(h) && meets(v) && alike ? nullptr : kEndsAtCorner;
    if (!meets(h) || !meets(v) || (h != RunEnd::ThinLine && v != RunEnd::ThinLine)) return nullptr;
    return alike ? nullptr : kGridCell;
}

// The meeting as a frame corner, or why not: room for the lines, both sides
// present right up to the meeting point and a long way from it, and what each
// does beyond it.
const char* CornerSearch::JudgeMeeting(const Meeting& m, Candidate& out, bool& sidesStand) const {
    sidesStand = false;
    const FittedSide& h = fh_[m.h];
    const FittedSide& v = fv_[m.v];
    const Corner c = m.c;
    const int gapH = v.halfWidth + 2;  // along the horizontal side, clear of the vertical one
    const int gapV = h.halfWidth + 2;
    const double outerX = Room(h, c, -sx_), innerX = Room(h, c, sx_);
    const double outerY = Room(v, c, -sy_), innerY = Room(v, c, sy_);
    if (outerX < gapH + 10 || outerY < gapV + 10 || innerX < gapH + 40 || innerY < gapV + 40)
        return "too near the window's edge";
    const double thrH = Threshold(h), thrV = Threshold(v);
    const double nearH = s_.Fraction(h, sy_, c.x, sx_, gapH, gapH + 32, 2, thrH);
    const double nearV = s_.Fraction(v, sx_, c.y, sy_, gapV, gapV + 32, 2, thrV);
    if (!(nearH >= kNearShare && nearV >= kNearShare)) return "a side missing at the corner";
    // A thin line beside the side there (a contour touching it) hides the
    // ground right beside it: the ground a little further out is read then.
    auto reaches = [&](const FittedSide& line, int inner, double at, int dir, int gap, double thr) {
        return s_.Fraction(line, inner, at, dir, gap, gap + kRunUp, 2, thr) > 0 ||
               s_.Fraction(line, inner, at, dir, gap, gap + kRunUp, 2, thr, kFurtherGround) > 0;
    };
    if (!reaches(h, sy_, c.x, sx_, gapH, thrH) || !reaches(v, sx_, c.y, sy_, gapV, thrV))
        return "a side does not reach the corner";
    const double farH = s_.Fraction(h, sy_, c.x, sx_, gapH, gapH + std::min(400.0, innerX - 4), 4, thrH);
    const double farV = s_.Fraction(v, sx_, c.y, sy_, gapV, gapV + std::min(400.0, innerY - 4), 4, thrV);
    if (!(farH >= kFarShare && farV >= kFarShare)) return "a side missing along the map";
    sidesStand = true;
    out = {h, v, c, std::min({nearH, nearV, farH, farV})};
    if (RunsIntoLineAlongside(h, c) || RunsIntoLineAlongside(v, c)) return kRunsIntoLine;
    if (lOnly_) {
        // Checked right beyond the meeting point, and over a long stretch in
        // case something dark on the map side (lettering on the line, a road)
        // hides it at the crossing. Beyond an "L" lie the margin and the
        // outer frame, where the line's extension does not stand out against
        // the map side.
        auto runsOn = [&](const FittedSide& line, int inner, double at, int dir, double gap, double room, double thr) {
            const double close = s_.Fraction(line, inner, at, dir, gap, gap + 2, 1, thr);
            const double further = s_.Fraction(line, inner, at, dir, gap, gap + std::min(kRunOnStretch, room), 4, thr);
            return std::max(close, std::isnan(further) ? 0.0 : further);
        };
        if (!(runsOn(h, sy_, c.x, -sx_, gapH, outerX - gapH, thrH) < kLRunOnShare) ||
            !(runsOn(v, sx_, c.y, -sy_, gapV, outerY - gapV, thrV) < kLRunOnShare))
            return "a side runs on past the corner";
        return nullptr;
    }
    double runH = s_.RunLength(h, sy_, c.x, -sx_, gapH, outerX - gapH, thrH);
    double runV = s_.RunLength(v, sx_, c.y, -sy_, gapV, outerY - gapV, thrV);
    const FittedSide *atH = nullptr, *atV = nullptr;
    const RunEnd endH = EndOfRun(h, v, c, runH, &atH), endV = EndOfRun(v, h, c, runV, &atV);
    const RowBuffer& picture = s_.picture_;
    const double longer = std::max(picture.width, picture.height);
    const RunReach reach = {kFreeRunShare * longer, kFreeRunShare * longer, kThickRunShare * picture.width,
                            kThickRunShare * picture.height};
    if (endH == RunEnd::ThinLine && endV == RunEnd::ThinLine && atH && atV && BoxCornerIsOpen(*atH, *atV) &&
        JudgeRunEnds(endH, endV, runH, runV, reach) == nullptr)
        return kGridCell;
    return JudgeRunEnds(endH, endV, runH, runV, reach);
}

// An outer frame line meeting in a clean corner while the inner one is
// blurred by a grid line or a mark at the corner: lines parallel to both
// sides a like distance inside give it away.
bool CornerSearch::InsideGivesAway(const Candidate& best) const {
    const double gapH = best.v.halfWidth + 2, gapV = best.h.halfWidth + 2;
    const double spanH = Room(best.h, best.c, sx_) + 1, spanV = Room(best.v, best.c, sy_) + 1;
    // From beyond where the inner frame's other side would cross.
    const std::vector<int> insideH =
        s_.InnerEnds(best.h, sy_, best.c.x, sx_, gapH + 100, std::min(400.0, spanH - gapH - 104));
    const std::vector<int> insideV =
        s_.InnerEnds(best.v, sx_, best.c.y, sy_, gapV + 100, std::min(400.0, spanV - gapV - 104));
    for (int a : insideH)
        for (int b : insideV)
            if (std::abs(a - b) <= 4) return true;
    return false;
}

// Whether a meeting of lines parallel to `found`'s, whose sides stand as a
// corner's but whose runs past it did not pass, lies a margin's width inside
// `found` as a frame's corner would: inside on both axes with its sides' runs
// outwards ending short of `found`'s lines (the neatline's corner beside a
// filled box or a band's mark, inside the band's or the outer frame's
// corner), or on one of `found`'s lines as the inner corner of a filled box
// whose outer corner `found` is. The neatline is the innermost frame line, so
// an outer corner must not stand in for it.
bool CornerSearch::CornerStandsInside(const Meeting& found, const std::vector<Meeting>& standing) const {
    const FittedSide& fh = fh_[found.h];
    const FittedSide& fv = fv_[found.v];
    // How far a side runs on outwards past the line across it at `at`,
    // against the lighter of its two sides.
    auto runOut = [&](const FittedSide& line, Corner at, double limit) {
        const bool h = line.side.horizontal;
        const double gap = (h ? fv.halfWidth : fh.halfWidth) + 2;
        const int dir = h ? -sx_ : -sy_;
        return s_.RunLength(line, InnerSign(line), AlongAt(line, at), dir, gap,
                            std::min(limit, Room(line, at, dir) - gap), Threshold(line));
    };
    for (const Meeting& m : standing) {
        const double dx = sx_ * (m.c.x - found.c.x), dy = sy_ * (m.c.y - found.c.y);
        if (dx > kThickRunShare * s_.picture_.width || dy > kThickRunShare * s_.picture_.height) continue;
        const FittedSide& h = fh_[m.h];
        const FittedSide& v = fv_[m.v];
        if (std::abs(h.side.t - fh.side.t) > kParallelSlope || std::abs(v.side.t - fv.side.t) > kParallelSlope)
            continue;
        if (m.h != found.h && m.v != found.v && dx > kInsideMin && dy > kInsideMin) {
            const double toH = dx - fv.halfWidth - kShortOfOuter, toV = dy - fh.halfWidth - kShortOfOuter;
            const double runH = runOut(h, m.c, dx + 40), runV = runOut(v, m.c, dy + 40);
            if (runH < toH || runV < toV) return true;
            continue;
        }
        // On one of its lines: both other sides running on outwards alike
        // past that line are a filled box's edges, the found corner its
        // outer one.
        const bool onH = m.h == found.h && m.v != found.v && dx > kInsideMin;
        const bool onV = m.v == found.v && m.h != found.h && dy > kInsideMin;
        if (!onH && !onV) continue;
        const double ownRun = onH ? runOut(fv, found.c, kRunOnStretch) : runOut(fh, found.c, kRunOnStretch);
        const double theirRun = onH ? runOut(v, m.c, kRunOnStretch) : runOut(h, m.c, kRunOnStretch);
        // A box: the found corner's other side runs on at least as far as
        // the corner inside lies in, and that one's runs on too, though not
        // out to the outermost line as a grid line does.
        const double inside = onH ? dx : dy;
        const double tolerance = std::max(kBoxTolerance, kBoxShare * ownRun);
        if (ownRun > kBoxTolerance && ownRun >= inside - tolerance && theirRun > kBoxTolerance &&
            !RunsToOutermostLine(onH ? v : h, onH ? h : v, m.c))
            return true;
    }
    return false;
}

// Whether a line parallel to one of the sides runs along the map just inside
// it (from darkness averaged along a long stretch of the side): that side is
// the outer line of a double neatline, or the edge of a band's mark a few
// pixels outside the neatline. An "L"'s side drawn as a line of its own is
// not doubted so: a grid line may run just inside the neatline.
bool CornerSearch::LineJustInside(const Candidate& found, bool anySide, Proposal* sides) const {
    auto justInside = [&](const FittedSide& side, const FittedSide& across, int innerSign, double along, int toMap) {
        if (!sides && lOnly_ && !side.fromEdge && !anySide) return false;
        const double gap = across.halfWidth + 2;
        const double span = Room(side, found.c, toMap) + 1;
        const double from = gap + 8, length = std::min(400.0, span - gap - 12);
        const std::vector<int> ends = s_.InnerEnds(side, innerSign, along, toMap, from, length);
        // A grid line running just inside, across the other side and on to
        // the outer frame, is no frame line. The grid may be turned against
        // the frame slightly: the line's end is sought where the line lies
        // over the stretch read.
        const std::vector<FittedSide>& parallel = side.side.horizontal ? fh_ : fv_;
        auto gridLine = [&](int e) {
            return std::any_of(parallel.begin(), parallel.end(), [&](const FittedSide& l) {
                auto inside = [&](double r) {
                    const double at = along + toMap * r;
                    return innerSign * (l.side.At(at) - side.side.At(at));
                };
                const double d0 = inside(from), d1 = inside(from + length);
                Corner c;
                return std::abs(l.side.t - side.side.t) <= kSlightTurn && std::min(d0, d1) > kInsideMin &&
                       std::max(d0, d1) >= e - 4 && std::min(d0, d1) <= e + 1 && Cross(l.side, across.side, c) &&
                       RunsToOutermostLine(l, across, c);
            });
        };
        return std::any_of(ends.begin(), ends.end(), [&](int e) { return e <= kDoubleReach && !gridLine(e); });
    };
    const bool h = justInside(found.h, found.v, sy_, found.c.x, sx_);
    const bool v = justInside(found.v, found.h, sx_, found.c.y, sy_);
    if (sides) {
        sides->lineInsideHorizontal = h;
        sides->lineInsideVertical = v;
    }
    auto doubted = [&](const FittedSide& side, bool inside) { return inside && (anySide || !lOnly_ || side.fromEdge); };
    return doubted(found.h, h) || doubted(found.v, v);
}

// A side of the corner `corner` refitted over up to 2000 pixels from `gap`
// on, around `last`, its fit so far, as a parabola whose tangent at the
// corner is kept: over that stretch a lens may bow it by a pixel or more.
// Refitted straight, a side turns from the line it was `found` on within
// their slopes' errors (a bowed one turns to its tangent at the corner). One
// that turns further may have gone over to another line alongside (a grid
// line at a slight angle to the frame): read again close to the line it was
// found on, the side keeps that line, from then on (`narrow`), where the line
// holds its direction all along and the other turns from it but slightly.
// Otherwise the line first found was the one astray (a box's edge, a short
// stretch).
FittedSide CornerSearch::RefitSide(const FittedSide& found, const FittedSide& last, Corner corner, double gap,
                                   double fallback, double expectedHalf, bool& narrow) const {
    const double along = AlongAt(last, corner);
    const int toMap = ToMap(last);
    const double span = Room(last, corner, toMap) + 1;
    FittedSide bow = last;
    bow.curveOrigin = along;
    auto refit = [&](int reach, const Side& guess) {
        return s_.Refine(guess, reach, along + toMap * gap, along + toMap * std::min(span, 2000.0), -InnerSign(last),
                         fallback, 320, expectedHalf, &bow);
    };
    auto turned = [&](const FittedSide& to) {
        return to.ok && to.curve == 0 &&
               std::abs(to.side.t - found.side.t) > kRefitTurn * std::hypot(found.slopeError, to.slopeError);
    };
    const FittedSide wide = refit(narrow ? kNarrowReach : 3, last.side);
    if (narrow || !turned(wide)) return wide;
    const FittedSide close = refit(kNarrowReach, found.side);
    if (!close.ok || turned(close) || std::abs(close.side.t - wide.side.t) > kSlightTurn) return wide;
    narrow = true;
    return close;
}

// Each side refitted on the map side of the corner only, where nothing but the
// line itself is expected, and intersected again until the corner settles.
Proposal CornerSearch::Settle(Candidate best) const {
    Proposal out;
    Candidate final = best;
    double expectedHalf = kInvalid;
    bool narrowH = false, narrowV = false;
    for (int pass = 0; pass < 3; ++pass) {
        const double gapH = final.v.halfWidth + 2, gapV = final.h.halfWidth + 2;
        // A side seen only merged with what lies beside it takes the other
        // side's width.
        auto shiftOf = [](const FittedSide& f) {
            return f.fromEdge || std::isnan(f.edgeShift) ? kInvalid : f.edgeShift;
        };
        const double fallbackH = std::isnan(shiftOf(final.v)) ? 1.0 : shiftOf(final.v);
        const double fallbackV = std::isnan(shiftOf(final.h)) ? 1.0 : shiftOf(final.h);
        FittedSide h = RefitSide(best.h, final.h, final.c, gapH, fallbackH, expectedHalf, narrowH);
        FittedSide v = RefitSide(best.v, final.v, final.c, gapV, fallbackV, expectedHalf, narrowV);
        if (!h.ok || !v.ok) break;
        Corner c;
        if (!Intersect(h.side, v.side, c)) break;
        // The first refits may move the corner by a minute mark's width; the
        // last one, with everything known, must settle.
        const double moved = std::hypot(c.x - final.c.x, c.y - final.c.y);
        if (pass == 2 ? moved > 1.0 : moved > 20.0) {
            out.reason = "lines unstable on refitting";
            out.horizontal = ToFrameLine(final.h);
            out.vertical = ToFrameLine(final.v);
            return out;
        }
        final.h = h;
        final.v = v;
        final.c = c;
        // Both sides are drawn with one pen: the narrower of the two widths
        // measured is the line's, the wider one has something beside it.
        if (pass == 0) {
            const double hh = h.fromEdge ? kInvalid : h.half, hv = v.fromEdge ? kInvalid : v.half;
            expectedHalf = std::isnan(hh) ? hv : std::isnan(hv) ? hh : std::min(hh, hv);
        }
    }
    out.x = final.c.x;
    out.y = final.c.y;
    out.horizontal = ToFrameLine(final.h);
    out.vertical = ToFrameLine(final.v);
    if (final.h.curve == 0) out.horizontal.angleAt = std::abs(final.h.middle - final.c.x);
    if (final.v.curve == 0) out.vertical.angleAt = std::abs(final.v.middle - final.c.y);
    const double rms = std::max(final.h.rms, final.v.rms);
    out.confidence = std::clamp(0.6 * final.presence + 0.4 * (1 - rms / 1.2), 0.0, 1.0);
    if (out.confidence < kAcceptConfidence) {
        out.reason = "corner too uncertain";
        return out;
    }
    out.found = true;
    return out;
}

std::vector<Proposal> CornerSearch::Run(const char*& reason, Proposal& lastDeclined) {
    const int shorter = std::min(w_.right - w_.left, w_.bottom - w_.top);
    s_.bin_ = std::clamp(static_cast<int>(std::lround(shorter / 256.0)), 1, 8);
    s_.noise_ = s_.EstimateNoise();
    const std::vector<Side> hs = s_.CoarseLines(true);
    const std::vector<Side> vs = s_.CoarseLines(false);
    if (hs.empty() || vs.empty()) {
        reason = "no long straight line";
        return {};
    }
    fh_ = FitLines(hs, true);
    fv_ = FitLines(vs, false);
    if (fh_.empty() || fv_.empty()) {
        reason = "no clear frame line";
        return {};
    }
    // "L" corners first, as most sheets have them; the corners whose sides
    // run on past them only where no "L" stands.
    lOnly_ = true;
    std::vector<Proposal> found = Pass(reason, lastDeclined);
    lOnly_ = false;
    const char* runOnReason = "";
    Proposal runOnDeclined;
    std::vector<Proposal> runOn = Pass(runOnReason, runOnDeclined);
    if (found.empty()) {
        reason = runOnReason;
        lastDeclined = runOnDeclined;
        return runOn;
    }
    // An "L" with a corner a margin's width inside it (or beside it on one of
    // its lines) whose sides run on: the "L" is the band's or the outer
    // frame's, and the neatline runs on to it.
    if (!runOn.empty() && MarginInside({runOn.front().x, runOn.front().y}, {found.front().x, found.front().y}))
        return runOn;
    return found;
}

// The innermost frame corners of one kind, refined.
std::vector<Proposal> CornerSearch::Pass(const char*& reason, Proposal& lastDeclined) const {
    std::vector<Proposal> found;
    reason = "no corner where two frame lines meet";
    // Meetings whose sides stand as a corner's but whose runs past it did not
    // pass, except those crossing a frame line outside them.
    std::vector<Corner> doubtful;
    std::vector<Meeting> standing;
    for (const Meeting& m : MeetingsInnermostFirst()) {
        Candidate candidate;
        bool sidesStand = false;
        const char* why = lOnly_ ? JudgeMeeting(m, candidate, sidesStand) : JudgeOnce(m, candidate, sidesStand);
        if (why != nullptr && sidesStand && !lOnly_ && std::strcmp(why, kCrossesFrameLine) != 0)
            doubtful.push_back(m.c);
        if (why != nullptr && sidesStand) standing.push_back(m);
        if (why != nullptr) continue;
        if (CornerStandsInside(m, standing) || LineJustInside(candidate)) {
            // Given away as an outer corner, it still stands as a frame's
            // corner for those outside it.
            standing.push_back(m);
            if (found.empty()) {
                reason = "a frame corner stands inside the corner found";
                lastDeclined.horizontal = ToFrameLine(candidate.h);
                lastDeclined.vertical = ToFrameLine(candidate.v);
            }
            continue;
        }
        // The innermost corner that passed, with one of those a margin's width
        // inside it: the neatline's corner may be that one, its run past the
        // corner mistaken, and this one the band's or the outer frame's.
        if (found.empty() && !lOnly_ &&
            std::any_of(doubtful.begin(), doubtful.end(), [&](Corner d) { return MarginInside(d, m.c); })) {
            reason = "a frame corner may lie inside the corner found";
            lastDeclined.horizontal = ToFrameLine(candidate.h);
            lastDeclined.vertical = ToFrameLine(candidate.v);
            return found;
        }
        if (found.empty() && InsideGivesAway(candidate)) {
            reason = "frame lines inside the corner found";
            lastDeclined.horizontal = ToFrameLine(candidate.h);
            lastDeclined.vertical = ToFrameLine(candidate.v);
            return found;
        }
        const Proposal p = SettleOnce(m, candidate);
        if (!p.found) {
            if (found.empty()) {
                reason = p.reason;
                lastDeclined = p;
                return found;
            }
            continue;
        }
        if (!AlreadyAmong(found, p)) found.push_back(p);
        if (static_cast<int>(found.size()) == kKeptCandidates) break;
    }
    return found;
}

const char* CornerSearch::JudgeOnce(const Meeting& m, Candidate& out, bool& sidesStand) const {
    if (verdicts_.empty()) verdicts_.resize(fh_.size() * fv_.size());
    Verdict& v = verdicts_[m.h * fv_.size() + m.v];
    if (!v.judged) {
        v.why = JudgeMeeting(m, v.candidate, v.sidesStand);
        v.judged = true;
    }
    out = v.candidate;
    sidesStand = v.sidesStand;
    return v.why;
}

std::vector<Proposal> CornerSearch::Crossings() {
    lOnly_ = false;
    std::vector<Proposal> kept;
    // Every standing meeting so far, innermost first, for telling whether a
    // frame's corner stands inside the next one.
    std::vector<Meeting> standing;
    for (const Meeting& m : MeetingsInnermostFirst()) {
        Candidate candidate;
        bool sidesStand = false;
        const char* why = JudgeOnce(m, candidate, sidesStand);
        if (!sidesStand) continue;
        const bool grid = why == kCrossesFrameLine || why == kGridCell || why == kEndsAtCorner || why == kRunsIntoLine;
        if (!grid) {
            Proposal p = SettleOnce(m, candidate);
            if (p.found && !AlreadyAmong(kept, p)) {
                p.reason = why == nullptr ? "" : why;
                const bool lineInside = LineJustInside(candidate, true, &p);
                p.frameInside = CornerStandsInside(m, standing) || lineInside;
                kept.push_back(p);
            }
        }
        standing.push_back(m);
        if (static_cast<int>(kept.size()) == kKeptCrossings) break;
    }
    return kept;
}

std::vector<Proposal> Search(const RowBuffer& picture, SearchWindow window, ImageCorner corner, Proposal& declined,
                             std::vector<Proposal>* crossings = nullptr) {
    declined = {};
    if (picture.pixels == nullptr || window.right - window.left < 48 || window.bottom - window.top < 48) {
        declined.reason = "window too small";
        return {};
    }
    CornerSearch search(picture, window, corner);
    const char* reason = "";
    std::vector<Proposal> found = search.Run(reason, declined);
    if (found.empty()) declined.reason = reason;
    if (crossings) *crossings = search.Crossings();
    return found;
}

}  // namespace

SearchWindow CornerWindow(int width, int height, ImageCorner corner) {
    const int w = std::max(0, (width + 3) / 4);
    const int h = std::max(0, height / 8);
    SearchWindow s;
    const bool left = corner == ImageCorner::TopLeft || corner == ImageCorner::BottomLeft;
    const bool top = corner == ImageCorner::TopLeft || corner == ImageCorner::TopRight;
    s.left = left ? 0 : width - w;
    s.right = left ? w : width;
    s.top = top ? 0 : height - h;
    s.bottom = top ? h : height;
    return s;
}

CornerCandidates FindCornerCandidates(const RowBuffer& picture, ImageCorner corner) {
    CornerCandidates c;
    c.found = Search(picture, CornerWindow(picture.width, picture.height, corner), corner, c.declined, &c.crossings);
    c.centreX = (picture.width - 1) / 2.0;
    c.centreY = (picture.height - 1) / 2.0;
    return c;
}

Proposal FindCorner(const RowBuffer& picture, ImageCorner corner) {
    return FindCornerCandidates(picture, corner).First();
}

Proposal FindCornerNear(const RowBuffer& picture, int x, int y, int radius) {
    const bool left = 2 * x < picture.width;
    const bool top = 2 * y < picture.height;
    const ImageCorner corner = top ? (left ? ImageCorner::TopLeft : ImageCorner::TopRight)
                                   : (left ? ImageCorner::BottomLeft : ImageCorner::BottomRight);
    SearchWindow w;
    w.left = std::clamp(x - radius, 0, picture.width);
    w.right = std::clamp(x + radius + 1, 0, picture.width);
    w.top = std::clamp(y - radius, 0, picture.height);
    w.bottom = std::clamp(y + radius + 1, 0, picture.height);
    // Of the frame corners here, the one nearest the point: the user points
    // at the corner meant, the outer frame's lies a band's width away.
    Proposal declined;
    const std::vector<Proposal> found = Search(picture, w, corner, declined);
    const Proposal* nearest = nullptr;
    for (const Proposal& p : found)
        if (!nearest || std::hypot(p.x - x, p.y - y) < std::hypot(nearest->x - x, nearest->y - y)) nearest = &p;
    if (!nearest) return declined;
    Proposal p = *nearest;
    if (std::hypot(p.x - x, p.y - y) > radius) {
        p.found = false;
        p.reason = "no corner near the point";
    }
    return p;
}

}  // namespace siatkomir::corners
