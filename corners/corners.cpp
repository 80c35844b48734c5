#include "corners/corners.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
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
// to 4 px, and a scan's blur widens them by a pixel or two.
constexpr double kWidestLineHalf = 3.5;
constexpr double kInvalid = std::numeric_limits<double>::quiet_NaN();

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
    double contrast = 0;  // typical darkness of the line over its surroundings
    int halfWidth = 2;    // pixels either side of the centre that belong to the line
    double half = kInvalid;  // half the line's width at half height, when measured
    bool fromEdge = false;   // centre placed from the inner edge
    double slopeError = 1;   // standard error of t
    double edgeShift = kInvalid;  // inner edge to centre where only the edge shows
    double rms = 0;
    int inliers = 0;
    int samples = 0;  // places the fit was made from
};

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

    std::vector<Side> CoarseLines(bool horizontal) const;
    FittedSide Refine(Side guess, int searchReach, double alongFrom, double alongTo, int outward,
                      double fallbackHalf, int places, double expectedHalf = kInvalid) const;
    double Presence(const FittedSide& line, double along, int innerSign) const;
    std::vector<int> InnerEnds(const FittedSide& line, int innerSign, double cornerAlong, int dir, double from,
                               double length) const;
    double Fraction(const FittedSide& line, int innerSign, double cornerAlong, int dir, double from,
                    double to, double step, double threshold) const;

    const RowBuffer& picture_;
    SearchWindow w_;
    int sx_;
    int sy_;
    double noise_ = 0;
    int bin_ = 1;
};

// Long straight thin dark lines in the window, found on a coarse copy: the
// window is cut into strips across the lines' direction, each strip's darkness
// profile (a few pixels of the strip averaged, every pixel across) is turned
// into a ridge response that only thin lines with lighter ground on both sides
// give, and the strips' responses are summed along a fan of directions.
std::vector<Side> Searcher::CoarseLines(bool horizontal) const {
    const int width = w_.right - w_.left;
    const int height = w_.bottom - w_.top;
    const int alongLen = horizontal ? width : height;
    const int acrossLen = horizontal ? height : width;
    const int bin = bin_;
    const int strip = std::clamp(16 * bin, 16, 64);
    // Across the lines every pixel counts (a line may be one pixel thin);
    // along them a few pixels per strip do, fewer where every sample costs a
    // cache line of its own.
    const int sampleStep = std::max(1, horizontal ? strip / 2 : strip / 4);
    const int strips = (alongLen + strip - 1) / strip;
    const float outward = static_cast<float>(horizontal ? -sy_ : -sx_);
    std::vector<float> profile(static_cast<std::size_t>(strips) * acrossLen, 0.0f);
    std::vector<int> counts(static_cast<std::size_t>(strips), 0);

    if (horizontal) {
        for (int k = 0; k < strips; ++k)
            for (int x = k * strip + sampleStep / 2; x < std::min(alongLen, (k + 1) * strip); x += sampleStep)
                ++counts[k];
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = picture_.pixels + (w_.top + y) * picture_.stride + std::ptrdiff_t{w_.left} * 4;
            for (int k = 0; k < strips; ++k) {
                int sum = 0;
                for (int x = k * strip + sampleStep / 2; x < std::min(alongLen, (k + 1) * strip); x += sampleStep)
                    sum += Darkness(row + std::ptrdiff_t{x} * 4);
                profile[static_cast<std::size_t>(k) * acrossLen + y] = static_cast<float>(sum);
            }
        }
    } else {
        for (int k = 0; k < strips; ++k) {
            float* out = profile.data() + static_cast<std::size_t>(k) * acrossLen;
            for (int y = k * strip + sampleStep / 2; y < std::min(alongLen, (k + 1) * strip); y += sampleStep) {
                ++counts[k];
                const std::uint8_t* row = picture_.pixels + (w_.top + y) * picture_.stride + std::ptrdiff_t{w_.left} * 4;
                for (int x = 0; x < width; ++x) out[x] += static_cast<float>(Darkness(row + std::ptrdiff_t{x} * 4));
            }
        }
    }

    // Ridge response per strip, pooled (maximum) into bins of `bin` pixels.
    const int bins = (acrossLen + bin - 1) / bin;
    std::vector<float> ridge(static_cast<std::size_t>(strips) * bins, 0.0f);
    constexpr int kReach[] = {2, 4, 6, 9};
    for (int k = 0; k < strips; ++k) {
        if (counts[k] == 0) continue;
        const float scale = 1.0f / static_cast<float>(counts[k]);
        const float* p = profile.data() + static_cast<std::size_t>(k) * acrossLen;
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

    // Sum along directions within the tilt range, in steps that move the far
    // end of the window by one bin.
    const double tStep = static_cast<double>(bin) / std::max(1, alongLen);
    const int half = static_cast<int>(std::ceil(std::tan(kMaxTilt) / tStep));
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
            for (int i = from; i < to; ++i) a[i] += r[i];
        }
    }

    // Peaks in direction and offset above the noise, strongest first. A
    // strong line also peaks weakly at neighbouring directions that cross
    // it; those are dropped, while a line parallel to a stronger one a few
    // pixels away (the neatline inside the outer frame line) is kept.
    const double noiseRidge = noise_ / std::sqrt(4.0);
    const float floor = static_cast<float>(strips * std::max(3.0, 1.2 * noiseRidge));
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

// Weighted least squares across = a + t * along, dropping outliers.
bool FitLine(std::vector<Sample> samples, FittedSide& out) {
    // Start from the line through two places that most of the others lie
    // near: places on two parallel lines a few pixels apart (the frame line
    // along part of the stretch, a cut edge or a mark along another) would
    // otherwise pull a first least-squares line between them, and the
    // outliers would never separate.
    std::vector<char> use(samples.size(), 1);
    {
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
    }
    double a = 0, t = 0, rms = 0;
    int n = 0;
    for (int iteration = 0; iteration < 4; ++iteration) {
        double sw = 0, ss = 0, sc = 0;
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (use[i]) {
                sw += samples[i].contrast;
                ss += samples[i].contrast * samples[i].along;
                sc += samples[i].contrast * samples[i].across;
            }
        if (sw <= 0) return false;
        const double ms = ss / sw, mc = sc / sw;
        double sxx = 0, sxy = 0;
        n = 0;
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
        std::vector<double> residuals;
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (use[i]) residuals.push_back(std::abs(samples[i].across - (a + t * samples[i].along)));
        const double sigma = 1.4826 * Median(residuals);
        const double cut = std::max(2.5 * sigma, 0.6);
        double sum2 = 0;
        int kept = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double r = std::abs(samples[i].across - (a + t * samples[i].along));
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
    out.inliers = n;
    // Standard error of the slope from the scatter about the line.
    double mean = 0, spread = 0;
    int used = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (use[i]) mean += samples[i].along, ++used;
    mean /= std::max(1, used);
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (use[i]) spread += (samples[i].along - mean) * (samples[i].along - mean);
    // Plus a quarter pixel over the stretch fitted, for the small biases
    // (ground, tint, JPEG blocks) that differ from one end to the other.
    double lo = 1e300, hi = -1e300;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (use[i]) lo = std::min(lo, samples[i].along), hi = std::max(hi, samples[i].along);
    const double statistical = spread > 0 ? std::max(rms, 0.05) / std::sqrt(spread) : 1.0;
    const double systematic = hi > lo ? 0.25 / (hi - lo) : 1.0;
    out.slopeError = std::hypot(statistical, systematic);
    std::vector<double> contrasts;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (use[i]) contrasts.push_back(samples[i].contrast);
    out.contrast = Median(contrasts);
    return n >= 8;
}

// The line near `guess` at full resolution. At evenly spaced places along it
// the profile across (three neighbouring places averaged) gives the line's
// inner edge, where the ground on the map side turns dark, and, where the
// ground comes back beyond it, the line's centre as the midpoint of its two
// half-height crossings. A minute mark or a cut edge touching the line on the
// outer side leaves only the inner edge; the centre then lies half the line's
// width (measured where it stands free, else `fallbackHalf`) beyond it.
FittedSide Searcher::Refine(Side guess, int searchReach, double alongFrom, double alongTo, int outward,
                            double fallbackHalf, int places, double expectedHalf) const {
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
    const int reach = searchReach + kProfile;
    std::vector<double> d(static_cast<std::size_t>(2 * reach + 1));
    auto load = [&](int along, int centre) {
        for (int k = -reach; k <= reach; ++k) {
            double sum = 0;
            for (int ds = -1; ds <= 1; ++ds) {
                const int v = DarkAt(h, along + ds, centre + k);
                if (v < 0) {
                    sum = -1e9;
                    break;
                }
                sum += v;
            }
            d[k + reach] = sum / 3;
        }
    };
    auto at = [&](int k) { return (k < -reach || k > reach) ? -1.0 : d[k + reach]; };
    // Light on the map side (-o) to dark on the outer side (+o) at k.
    auto stepAt = [&](int k) {
        const double a = at(k + o), b = at(k + 2 * o), c = at(k - o), e = at(k - 2 * o);
        return a < 0 || b < 0 || c < 0 || e < 0 ? 0.0 : a + b - c - e;
    };

    std::vector<Sample> edges, centres;
    std::vector<double> halves, areas;
    std::vector<char> edgeIsRidge;
    std::vector<std::size_t> centreEdge;  // each centre's place among the edges
    for (int i = 0; i < count; ++i) {
        const int along = from + static_cast<int>(std::lround(i * step));
        const int centre = static_cast<int>(std::lround(guess.At(along)));
        load(along, centre);
        // Inner edge: the step from light (map side) to dark nearest the map
        // among the strong ones, so that the dark beyond a margin cut a few
        // pixels outside the line does not take the line's place.
        int ke = 0;
        double bestStep = 0;
        for (int k = -searchReach - 2; k <= searchReach + 2; ++k) {
            const double g = stepAt(k);
            if (g > bestStep) {
                bestStep = g;
                ke = k;
            }
        }
        if (bestStep <= 0) continue;
        // Only when the dark beyond the strongest step is wider than a line
        // (a cut edge with the lid beyond, a mark): beside a thin frame line,
        // a thin line nearer the map is a grid line or a road.
        bool wideDark = true;
        for (int j = 1; j <= 8 && wideDark; ++j) {
            const double v = at(ke + j * o), g = at(ke - 2 * o);
            wideDark = v >= 0 && g >= 0 && v - g >= 0.25 * bestStep;
        }
        for (int k = ke - o; wideDark && std::abs(k) <= searchReach + 2; k -= o) {
            const double g = stepAt(k);
            if (g >= 0.6 * bestStep && g >= stepAt(k - o) && g >= stepAt(k + o)) ke = k;
        }
        const double g2 = at(ke - 2 * o), g3 = at(ke - 3 * o), g4 = at(ke - 4 * o);
        if (g2 < 0 || g3 < 0 || g4 < 0) continue;
        const double ground = (g2 + g3 + g4) / 3;
        double top = -1;
        for (int j = 0; j <= 3; ++j) top = std::max(top, at(ke + j * o));
        if (top - ground < std::max(6.0, 2 * noise_)) continue;
        const double half = (ground + top) / 2;
        int j = ke - 2 * o;
        int guard = 0;
        while (at(j) >= 0 && at(j) < half && guard++ < 8) j += o;
        if (at(j) < half || at(j - o) < 0) continue;
        const double inner = (j - o) + o * (half - at(j - o)) / (at(j) - at(j - o));
        edges.push_back({static_cast<double>(along), centre + inner, top - ground});
        edgeIsRidge.push_back(false);
        // The outer flank, if the ground comes back within a line's width.
        int m = j;
        guard = 0;
        while (at(m) >= half && guard++ < 16) m += o;
        if (at(m) < 0 || at(m) >= half) continue;
        const double beyond1 = at(m + o), beyond2 = at(m + 2 * o), beyond3 = at(m + 3 * o);
        if (beyond1 < 0 || beyond2 < 0 || beyond3 < 0) continue;
        const double outerGround = (beyond1 + beyond2 + beyond3) / 3;
        const double high = std::max(ground, outerGround);
        if (top - high < 0.6 * (top - ground)) continue;
        // Each flank where it is halfway between the line and its own side's
        // ground, so that a tint on one side does not pull the centre.
        const double levelOut = (outerGround + top) / 2;
        int b = j;
        guard = 0;
        while (at(b) >= levelOut && guard++ < 16) b += o;
        if (at(b) < 0 || at(b) >= levelOut || at(b - o) < levelOut) continue;
        const double in = inner;
        const double out = (b - o) + o * (at(b - o) - levelOut) / (at(b - o) - at(b));
        // Wider than the frame line seen elsewhere, or wider than a frame
        // line is drawn at all: the line with a minute mark or a dark margin
        // beside it, whose centre is not the line's (or the thick outer line,
        // whose centre is not wanted).
        if (!std::isnan(expectedHalf) && std::abs(out - in) / 2 > 1.25 * expectedHalf + 0.5) continue;
        if (std::abs(out - in) / 2 > kWidestLineHalf) continue;
        centres.push_back({static_cast<double>(along), centre + (in + out) / 2, top - high});
        halves.push_back(std::abs(out - in) / 2);
        edgeIsRidge.back() = true;
        centreEdge.push_back(edges.size() - 1);
        // The line's darkness summed across it: its width times its ink.
        const double mid = (in + out) / 2;
        double area = 0;
        for (int k = ke - 2 * o; k != b + 2 * o; k += o)
            area += std::max(0.0, at(k) - (o * (k - mid) < 0 ? ground : outerGround));
        areas.push_back(area);
    }
    // A narrow minute band's dark mark merges with the line into one wide
    // ridge whose flanks are the mark's and the line's outer edges; where the
    // line stands free elsewhere on the same stretch, those places are far
    // wider than the rest and give the inner edge only.
    if (halves.size() >= 3) {
        // The line's own width: the narrowest that a few places share.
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

    auto filter = [&](std::vector<Sample>& v) {
        if (v.empty()) return;
        std::vector<double> contrasts;
        for (const Sample& s : v) contrasts.push_back(s.contrast);
        const double strong = Quantile(contrasts, 0.75);
        const double keep = std::max({0.4 * strong, 3.0 * noise_, 6.0});
        std::erase_if(v, [&](const Sample& s) { return s.contrast < keep; });
    };
    filter(edges);
    filter(centres);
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
        while (next < centres.size() && centres[next].along < e.along) ++next;
        if (next < centres.size() && centres[next].along == e.along) continue;
        all.push_back({e.along, e.across + o * result.edgeShift, e.contrast});
    }
    result.samples = static_cast<int>(all.size());
    if (all.size() >= 8) result.ok = FitLine(std::move(all), result);
    result.halfWidth = std::clamp(static_cast<int>(std::ceil((std::isnan(result.half) ? 1.0 : result.half) + 1)), 1, 9);
    return result;
}

// How much darker the line is at `along` than the ground on its map side
// (innerSign: +1 when the map side has the larger across coordinate), averaged
// over three neighbouring places; NaN where the window ends.
double Searcher::Presence(const FittedSide& line, double along, int innerSign) const {
    const bool h = line.side.horizontal;
    const int s = static_cast<int>(std::lround(along));
    double lineSum = 0, groundSum = 0;
    for (int ds = -1; ds <= 1; ++ds) {
        const int c = static_cast<int>(std::lround(line.side.At(s + ds)));
        int top = -1;
        for (int k = -1; k <= 1; ++k) top = std::max(top, DarkAt(h, s + ds, c + k));
        int ground = 0;
        for (int k = line.halfWidth + 2; k <= line.halfWidth + 4; ++k) {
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
double Searcher::Fraction(const FittedSide& line, int innerSign, double cornerAlong, int dir, double from,
                          double to, double step, double threshold) const {
    int total = 0, present = 0;
    for (double r = from; r <= to; r += step) {
        const double p = Presence(line, cornerAlong + dir * r, innerSign);
        if (std::isnan(p)) break;
        ++total;
        if (p >= threshold) ++present;
    }
    return total == 0 ? kInvalid : static_cast<double>(present) / total;
}

// Where dark structures parallel to a side end on their map side, as offsets
// from the side's centre line, within the first 130 pixels towards the map:
// from the darkness averaged along a long stretch of the side, so that only
// lines parallel to it stand out.
std::vector<int> Searcher::InnerEnds(const FittedSide& line, int innerSign, double cornerAlong, int dir, double from,
                                     double length) const {
    constexpr int kReach = 130;
    std::vector<double> sum(kReach + 8, 0.0);
    std::vector<int> count(kReach + 8, 0);
    const bool h = line.side.horizontal;
    for (double r = from; r <= from + length; r += 2) {
        const double along = cornerAlong + dir * r;
        const int s = static_cast<int>(std::lround(along));
        const double c = line.side.At(along);
        for (int k = 0; k < kReach + 8; ++k) {
            const int v = DarkAt(h, s, static_cast<int>(std::lround(c + innerSign * k)));
            if (v < 0) break;
            sum[k] += v;
            ++count[k];
        }
    }
    std::vector<int> ends;
    const double threshold = std::max(10.0, 0.25 * line.contrast);
    const int start = line.halfWidth + 4;
    for (int k = start; k < kReach; ++k) {
        if (count[k] < 10 || count[k + 5] < 10) break;
        const double here = sum[k] / count[k];
        const double beyond = (sum[k + 3] / count[k + 3] + sum[k + 4] / count[k + 4] + sum[k + 5] / count[k + 5]) / 3;
        const double next = sum[k + 1] / count[k + 1];
        if (here - beyond >= threshold && here >= next) {
            ends.push_back(k);
            k += 3;
        }
    }
    return ends;
}

struct Corner {
    double x = 0, y = 0;
};

bool Intersect(const Side& h, const Side& v, Corner& c) {
    // y = ah + th x, x = av + tv y
    const double det = 1 - h.t * v.t;
    if (std::abs(det) < 1e-9) return false;
    c.y = (h.a + h.t * v.a) / det;
    c.x = v.a + v.t * c.y;
    return true;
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

Proposal Search(const RowBuffer& picture, SearchWindow window, ImageCorner corner) {
    Proposal out;
    if (picture.pixels == nullptr || window.right - window.left < 48 || window.bottom - window.top < 48) {
        out.reason = "window too small";
        return out;
    }
    const int sx = (corner == ImageCorner::TopLeft || corner == ImageCorner::BottomLeft) ? 1 : -1;
    const int sy = (corner == ImageCorner::TopLeft || corner == ImageCorner::TopRight) ? 1 : -1;
    Searcher s(picture, window, sx, sy);
    const int shorter = std::min(window.right - window.left, window.bottom - window.top);
    s.bin_ = std::clamp(static_cast<int>(std::lround(shorter / 256.0)), 1, 8);
    s.noise_ = s.EstimateNoise();

    const std::vector<Side> hs = s.CoarseLines(true);
    const std::vector<Side> vs = s.CoarseLines(false);
    if (hs.empty() || vs.empty()) {
        out.reason = "no long straight line";
        return out;
    }
    const int reach = s.bin_ + 3;
    const double minContrast = std::max(12.0, 4.0 * s.noise_);
    auto refineAll = [&](const std::vector<Side>& sides, bool h) {
        std::vector<FittedSide> fitted;
        const int outward = h ? -sy : -sx;
        auto refine = [&](const Side& side) {
            FittedSide f = s.Refine(side, reach, h ? window.left : window.top, h ? window.right : window.bottom,
                                    outward, 1.0, 80);
            // A curve (a contour) has a straight stretch that a part of the
            // places agrees on, but not to the tenths of a pixel that a
            // printed line's places agree on.
            const bool part = f.inliers < 0.8 * f.samples;
            if (!f.ok || f.contrast < minContrast || f.rms > (part ? 0.3 : 1.2) ||
                std::abs(f.side.t) > std::tan(kMaxTilt + 0.01))
                return f;
            bool duplicate = false;
            for (const FittedSide& other : fitted) {
                const double mid = h ? (window.left + window.right) / 2.0 : (window.top + window.bottom) / 2.0;
                if (std::abs(other.side.At(mid) - f.side.At(mid)) < 1.5) duplicate = true;
            }
            if (!duplicate) fitted.push_back(f);
            return f;
        };
        for (const Side& side : sides) {
            const FittedSide f = refine(side);
            // A coarse peak whose direction the fit turned by more than a few
            // steps lay between two parallel lines (a frame line along part of
            // the window, a cut edge along all of it) and hid both: the one
            // nearer the map is looked for too.
            if (f.ok && std::abs(f.side.t - side.t) > 0.004)
                for (const double shift : {7.0, 14.0}) {
                    Side inner = f.side;
                    inner.a -= outward * shift;
                    refine(inner);
                }
        }
        return fitted;
    };
    const std::vector<FittedSide> fh = refineAll(hs, true);
    const std::vector<FittedSide> fv = refineAll(vs, false);
    if (fh.empty() || fv.empty()) {
        out.reason = "no clear frame line";
        return out;
    }

    // Meeting points in order from the innermost; the first that passes is
    // the neatline's corner.
    struct Meeting {
        std::size_t h, v;
        Corner c;
    };
    std::vector<Meeting> meetings;
    for (std::size_t i = 0; i < fh.size(); ++i)
        for (std::size_t j = 0; j < fv.size(); ++j) {
            Corner c;
            if (!Intersect(fh[i].side, fv[j].side, c)) continue;
            const double skew = std::abs(std::atan(fh[i].side.t) + std::atan(fv[j].side.t));
            if (skew > kMaxCornerSkew) continue;
            meetings.push_back({i, j, c});
        }
    std::sort(meetings.begin(), meetings.end(), [&](const Meeting& l, const Meeting& r) {
        return sx * l.c.x + sy * l.c.y > sx * r.c.x + sy * r.c.y;
    });
    std::vector<Candidate> valid;
    for (const Meeting& m : meetings) {
        const FittedSide& h = fh[m.h];
        const FittedSide& v = fv[m.v];
        const Corner c = m.c;
        // The map side of the corner must lie in the window with room for
        // the lines; the outer side needs a few pixels for the test that
        // the lines end here.
        const int gapH = v.halfWidth + 2;  // along the horizontal side, clear of the vertical one
        const int gapV = h.halfWidth + 2;
        const double outerX = sx > 0 ? c.x - window.left : window.right - 1 - c.x;
        const double innerX = sx > 0 ? window.right - 1 - c.x : c.x - window.left;
        const double outerY = sy > 0 ? c.y - window.top : window.bottom - 1 - c.y;
        const double innerY = sy > 0 ? window.bottom - 1 - c.y : c.y - window.top;
        if (outerX < gapH + 10 || outerY < gapV + 10 || innerX < gapH + 40 || innerY < gapV + 40) continue;
        const double thrH = std::max(0.4 * h.contrast, std::max(8.0, 2.0 * s.noise_));
        const double thrV = std::max(0.4 * v.contrast, std::max(8.0, 2.0 * s.noise_));
        // Present right up to the corner (a worn line may miss a stretch
        // there, a torn corner misses far more) and for a long way from it.
        const double nearH = s.Fraction(h, sy, c.x, sx, gapH, gapH + 32, 2, thrH);
        const double nearV = s.Fraction(v, sx, c.y, sy, gapV, gapV + 32, 2, thrV);
        if (!(nearH >= 0.35 && nearV >= 0.35)) continue;
        const double farH = s.Fraction(h, sy, c.x, sx, gapH, gapH + std::min(400.0, innerX - 4), 4, thrH);
        const double farV = s.Fraction(v, sx, c.y, sy, gapV, gapV + std::min(400.0, innerY - 4), 4, thrV);
        if (!(farH >= 0.5 && farV >= 0.5)) continue;
        // Not running on beyond it: a frame line crossed by a grid line
        // goes on past the crossing with the map beside it. Checked right
        // beyond the meeting point, and over a long stretch in case
        // something dark on the map side (lettering on the line, a road)
        // hides it at the crossing. Beyond a true corner lie the margin
        // and the outer frame, where the line's extension does not stand
        // out against the map side.
        auto runsOn = [&](const FittedSide& line, int inner, double at, int dir, double gap, double room, double thr) {
            // Lettering beside a corner starts a few pixels beyond it.
            const double close = s.Fraction(line, inner, at, dir, gap, gap + 2, 1, thr);
            const double further = s.Fraction(line, inner, at, dir, gap, gap + std::min(320.0, room), 4, thr);
            return std::max(close, std::isnan(further) ? 0.0 : further);
        };
        const double onH = runsOn(h, sy, c.x, -sx, gapH, outerX - gapH, thrH);
        const double onV = runsOn(v, sx, c.y, -sy, gapV, outerY - gapV, thrV);
        if (!(onH < 0.5) || !(onV < 0.5)) continue;
        valid.push_back({h, v, c, std::min({nearH, nearV, farH, farV})});
        break;
    }
    if (valid.empty()) {
        out.reason = "no corner where two frame lines meet";
        return out;
    }
    const Candidate best = valid.front();

    // An outer frame line meeting in a clean corner while the inner one is
    // blurred by a grid line or a mark at the corner: lines parallel to both
    // sides a like distance inside give it away.
    {
        const double gapH = best.v.halfWidth + 2, gapV = best.h.halfWidth + 2;
        const double spanH = sx > 0 ? window.right - best.c.x : best.c.x - window.left;
        const double spanV = sy > 0 ? window.bottom - best.c.y : best.c.y - window.top;
        // From beyond where the inner frame's other side would cross.
        const std::vector<int> insideH = s.InnerEnds(best.h, sy, best.c.x, sx, gapH + 100, std::min(400.0, spanH - gapH - 104));
        const std::vector<int> insideV = s.InnerEnds(best.v, sx, best.c.y, sy, gapV + 100, std::min(400.0, spanV - gapV - 104));
        for (int a : insideH)
            for (int b : insideV)
                if (std::abs(a - b) <= 4) {
                    out.reason = "frame lines inside the corner found";
                    out.horizontal = ToFrameLine(best.h);
                    out.vertical = ToFrameLine(best.v);
                    return out;
                }
    }

    // Refit each side on the map side of the corner only, where nothing but
    // the line itself is expected, and intersect again.
    Candidate final = best;
    double expectedHalf = kInvalid;
    for (int pass = 0; pass < 3; ++pass) {
        const double spanH = sx > 0 ? window.right - final.c.x : final.c.x - window.left;
        const double spanV = sy > 0 ? window.bottom - final.c.y : final.c.y - window.top;
        const double gapH = final.v.halfWidth + 2, gapV = final.h.halfWidth + 2;
        // A side seen only merged with what lies beside it takes the other
        // side's width.
        auto shiftOf = [](const FittedSide& f) {
            return f.fromEdge || std::isnan(f.edgeShift) ? kInvalid : f.edgeShift;
        };
        const double fallbackH = std::isnan(shiftOf(final.v)) ? 1.0 : shiftOf(final.v);
        const double fallbackV = std::isnan(shiftOf(final.h)) ? 1.0 : shiftOf(final.h);
        FittedSide h = s.Refine(final.h.side, 3, final.c.x + sx * gapH, final.c.x + sx * std::min(spanH, 2000.0), -sy,
                                fallbackH, 320, expectedHalf);
        FittedSide v = s.Refine(final.v.side, 3, final.c.y + sy * gapV, final.c.y + sy * std::min(spanV, 2000.0), -sx,
                                fallbackV, 320, expectedHalf);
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
    const double rms = std::max(final.h.rms, final.v.rms);
    out.confidence = std::clamp(0.6 * final.presence + 0.4 * (1 - rms / 1.2), 0.0, 1.0);
    if (out.confidence < kAcceptConfidence) {
        out.reason = "corner too uncertain";
        return out;
    }
    out.found = true;
    return out;
}

// Signed distance of a point from a frame line.
double Distance(const FrameLine& l, double x, double y) {
    return y * std::cos(l.angle) - x * std::sin(l.angle) - l.offset;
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

Proposal FindCorner(const RowBuffer& picture, ImageCorner corner) {
    return Search(picture, CornerWindow(picture.width, picture.height, corner), corner);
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
    // The innermost corner here too: the outer frame line's corner is as
    // near the point as the neatline's may be.
    Proposal p = Search(picture, w, corner);
    if (p.found && std::hypot(p.x - x, p.y - y) > radius) {
        p.found = false;
        p.reason = "no corner near the point";
    }
    return p;
}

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

}  // namespace siatkomir::corners
