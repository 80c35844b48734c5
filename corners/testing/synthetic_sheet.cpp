/*
 * Draws artificial map sheets whose neatline corners are known by calculation, so that corner
 * finding can be measured against them. OptionsFor turns a condition, or a design with effects,
 * and a seed into settings, and retries the margins until the corners fit their search windows.
 * SyntheticSheet builds its mappings and random damage from those settings once. Render then goes
 * backwards from each picture pixel to the sheet to get its colour, and adds blur, noise and a
 * JPEG round trip in that order. The true corners go forwards through the same mapping, so both
 * directions must stay exact inverses.
 */
#include "corners/testing/synthetic_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>
#include <sys/mman.h>

namespace siatkomir::corners::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A xorshift generator, written out here so that a seed gives the same numbers with any standard
// library. Each call moves the state on, so adding, removing or reordering draws changes all the
// values drawn later. A state of zero would stay zero for good; the added constant keeps seed 0
// away from it.
struct Random {
    std::uint64_t state;
    explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {
        // Throws away the first four values, because neighbouring seeds start from related states.
        for (int i = 0; i < 4; ++i)
            Next();
    }
    std::uint64_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // The top 53 bits fill a double exactly, so the result lies in [0, 1): 0 can occur, 1 cannot.
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    // Both ends are included: Int(0, 3) takes the value modulo 4 and gives 0, 1, 2 or 3. hi must
    // not be below lo; hi = lo - 1 would divide by zero.
    int Int(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo + 1)); }
    bool Chance(double p) { return Uniform() < p; }
    // Box-Muller with the sine half dropped, so one value costs two uniform draws.
    double Gaussian() {
        // Uniform can return 0, whose logarithm is infinite; the tiny lower bound keeps the radius
        // finite. u is drawn before v.
        const double u = std::max(Uniform(), 1e-300), v = Uniform();
        return std::sqrt(-2 * std::log(u)) * std::cos(2 * kPi * v);
    }
    // Gives two independent normal values for the same two uniform draws that Gaussian spends on
    // one.
    void GaussianPair(double& a, double& b) {
        const double u = std::max(Uniform(), 1e-300), v = Uniform();
        const double r = std::sqrt(-2 * std::log(u));
        a = r * std::cos(2 * kPi * v);
        b = r * std::sin(2 * kPi * v);
    }
};

// The stateless counterpart of Random: the result depends on the arguments alone, so a pixel gets
// the same woods, words or spots whichever window it is drawn in and in whatever order. The
// offsets on b and c make them contribute even when left at 0.
std::uint64_t Hash(std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0) {
    std::uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + 0x7F4A7C159E3779B9ull) * 0xBF58476D1CE4E5B9ull ^
                      (c + 0x94D049BB133111EBull) * 0x94D049BB133111EBull;
    h ^= h >> 31;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
}
// The hash as a number in [0, 1), scaled in the same way as Random::Uniform.
double HashUnit(std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0) {
    return static_cast<double>(Hash(a, b, c) >> 11) * 0x1.0p-53;
}

// Share of the pixel [u - 0.5, u + 0.5] inside [lo, hi].
double Overlap(double u, double lo, double hi) {
    // This is the antialiasing for nearly everything drawn on the sheet. With u = 10, lo = 9.8 and
    // hi = 20 the share is 10.5 - 9.8 = 0.7. Where pixel and interval do not meet the difference
    // is negative, and the clamp makes it 0. Products of two such shares give the coverage of a
    // box.
    return std::clamp(std::min(u + 0.5, hi) - std::max(u - 0.5, lo), 0.0, 1.0);
}
// Share of the pixel covered by a strip of `width` centred `d` away.
double Strip(double d, double width) {
    // A line thinner than a pixel gets paler instead of vanishing: at d = 0 a width of 0.6 covers
    // 0.6. A line of width 2 at d = 1.2 covers 1 - 0.7 = 0.3.
    return Overlap(d, -width / 2, width / 2);
}

// Seven-segment glyphs: a cheap stand-in for lettering, with the strokes and
// gaps that make printed numbers hard for a line finder.
double Glyphs(double lx, double ly, double h, std::uint64_t seed, int count) {
    // h must be above zero, since lx is divided by the pitch. At h = 20 a glyph is 11 wide on a
    // pitch of 14.4, which leaves a gap of 3.4.
    const double pitch = 0.72 * h;
    // floor, not truncation: a point just left of the text then gets index -1 and is rejected,
    // where truncation would put it in the first glyph.
    const int g = static_cast<int>(std::floor(lx / pitch));
    if (g < 0 || g >= count || ly < -1 || ly > h + 1) return 0;
    // Strokes are an eighth of the height but at least 1.2 pixels, so small lettering keeps
    // visible strokes.
    const double gx = lx - g * pitch, w = 0.55 * h, sw = std::max(1.2, h / 8);
    // The bits of the hash choose the strokes. Setting 0x10 forces the upper right stroke, so that
    // no glyph comes out empty.
    const std::uint64_t mask = Hash(seed, static_cast<std::uint64_t>(g)) | 0x10;
    double c = 0;
    auto bar = [&](double x0, double y0, double x1, double y1) {
        // The maximum, not the sum: where strokes meet, coverage must not go above 1.
        c = std::max(c, Overlap(gx, x0, x1) * Overlap(ly, y0, y1));
    };
    if (mask & 1) bar(0, 0, w, sw);
    if (mask & 2) bar(0, h / 2 - sw / 2, w, h / 2 + sw / 2);
    if (mask & 4) bar(0, h - sw, w, h);
    if (mask & 8) bar(0, 0, sw, h / 2);
    if (mask & 16) bar(w - sw, 0, w, h / 2);
    if (mask & 32) bar(0, h / 2, sw, h);
    if (mask & 64) bar(w - sw, h / 2, w, h);
    return c;
}

// The product of two row-major 3x3 matrices; applied to a point, b acts first and then a. out must
// not be a or b, because entries are written while the inputs are still being read.
void Multiply(const double* a, const double* b, double* out) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double s = 0;
            for (int k = 0; k < 3; ++k)
                s += a[r * 3 + k] * b[k * 3 + c];
            out[r * 3 + c] = s;
        }
}

// Adjugate over determinant, so m must not be singular. Apply divides by the third coordinate,
// which means a common factor in the matrix would not change the points it yields.
void Invert(const double* m, double* out) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    out[0] = (e * i - f * h) / det;
    out[1] = (c * h - b * i) / det;
    out[2] = (b * f - c * e) / det;
    out[3] = (f * g - d * i) / det;
    out[4] = (a * i - c * g) / det;
    out[5] = (c * d - a * f) / det;
    out[6] = (d * h - e * g) / det;
    out[7] = (b * g - a * h) / det;
    out[8] = (a * e - b * d) / det;
}

// The division by w is what produces perspective, and w must not reach zero over the sheet. With a
// perspective term of 0.02 / width, a point half a width from the centre has w = 1.01.
Point Apply(const double* m, double x, double y) {
    const double w = m[6] * x + m[7] * y + m[8];
    return {(m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w};
}

// The homography taking the four points `from` to `to`, by elimination on the
// eight unknowns (the ninth is 1).
void QuadHomography(const Point* from, const Point* to, double* m) {
    // Each pair of points gives two linear equations. u = (m0 x + m1 y + m2) / (m6 x + m7 y + 1),
    // multiplied out, becomes m0 x + m1 y + m2 - u x m6 - u y m7 = u, and likewise for v. No three
    // of the points may lie on one line, or a pivot becomes zero.
    double a[8][9] = {};
    for (int i = 0; i < 4; ++i) {
        const double x = from[i].x, y = from[i].y, u = to[i].x, v = to[i].y;
        const double rowU[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
        const double rowV[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
        std::copy(rowU, rowU + 9, a[2 * i]);
        std::copy(rowV, rowV + 9, a[2 * i + 1]);
    }
    // Choosing the largest entry as pivot is needed for correctness, not just for accuracy: the
    // keystone's first point is (0, 0), which puts a zero in the very first diagonal entry.
    for (int c = 0; c < 8; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 8; ++r)
            if (std::abs(a[r][c]) > std::abs(a[pivot][c])) pivot = r;
        std::swap(a[c], a[pivot]);
        // Clears the column above the pivot as well as below it, so that the solution can be read
        // straight off the diagonal without back substitution.
        for (int r = 0; r < 8; ++r) {
            if (r == c) continue;
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < 9; ++k)
                a[r][k] -= f * a[c][k];
        }
    }
    for (int i = 0; i < 8; ++i)
        m[i] = a[i][8] / a[i][i];
    m[8] = 1;
}

// Projects the point on the segment and clamps the projection to its ends, so beyond an end the
// distance is to that end. A segment of zero length gives t = 0, the distance to its start.
double SegmentDistance(double px, double py, double x0, double y0, double x1, double y1) {
    const double dx = x1 - x0, dy = y1 - y0;
    const double len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? std::clamp(((px - x0) * dx + (py - y0) * dy) / len2, 0.0, 1.0) : 0;
    return std::hypot(px - x0 - t * dx, py - y0 - t * dy);
}

}  // namespace

// A new condition needs an entry here and a case in the switch of OptionsFor. That switch has no
// default, so without a case the sheet would get the common settings alone. The table is built on
// the first call and the reference stays valid for the rest of the program.
const std::vector<ConditionName>& AllConditions() {
    static const std::vector<ConditionName> all = {
        {Condition::Plain, "plain"},
        {Condition::Rotated, "rotated"},
        {Condition::SkewPerspective, "skew-perspective"},
        {Condition::ThinLine, "thin-line"},
        {Condition::ThickLine, "thick-line"},
        {Condition::InnerOuter, "inner-outer"},
        {Condition::MinuteBand, "minute-band"},
        {Condition::GridCrossing, "grid-crossing"},
        {Condition::MapContent, "map-content"},
        {Condition::CornerLabels, "corner-labels"},
        {Condition::Coloured, "coloured"},
        {Condition::Faded, "faded"},
        {Condition::Broken, "broken"},
        {Condition::LowQualityJpeg, "low-quality-jpeg"},
        {Condition::Noise, "noise"},
        {Condition::Blur, "blur"},
        {Condition::UnevenLight, "uneven-light"},
        {Condition::Yellowed, "yellowed"},
        {Condition::Fold, "fold"},
        {Condition::PencilMark, "pencil-mark"},
        {Condition::Stain, "stain"},
        {Condition::MarginCut, "margin-cut"},
        {Condition::Realistic, "realistic"},
        {Condition::TornCorner, "torn-corner"},
        {Condition::Photograph, "photograph"},
        {Condition::BlankPage, "blank-page"},
    };
    return all;
}

// The split: each hard family has members on both sides, so that a figure on
// the held-out side says how a change does on a look it was not tuned on.
const std::vector<DesignName>& AllDesigns() {
    // The last field is false for the four designs for which OptionsFor switches the frame off.
    // Keep the two in step, because Findable goes by the frame setting and not by this table.
    static const std::vector<DesignName> all = {
        {Design::House, "house", Split::Tuned, true},
        {Design::GkBand, "gk-band", Split::Tuned, true},
        {Design::GkFilledBox, "gk-filled-box", Split::Tuned, true},
        {Design::GkHatchedBox, "gk-hatched-box", Split::HeldOut, true},
        {Design::GkGrid, "gk-grid", Split::Tuned, true},
        {Design::PreWar, "pre-war", Split::HeldOut, true},
        {Design::SurveyCross, "survey-cross", Split::Tuned, true},
        {Design::RunOnToOuter, "run-on-to-outer", Split::HeldOut, true},
        {Design::RunOnToEdge, "run-on-to-edge", Split::Tuned, true},
        {Design::DoubleNeatline, "double-neatline", Split::Tuned, true},
        {Design::CivilianBrown, "civilian-brown", Split::Tuned, true},
        {Design::CivilianGrey, "civilian-grey", Split::HeldOut, true},
        {Design::GridToNeatline, "grid-to-neatline", Split::HeldOut, true},
        {Design::BlockBeside, "block-beside", Split::HeldOut, true},
        {Design::Photograph, "photograph", Split::Tuned, false},
        {Design::BlankPage, "blank-page", Split::Tuned, false},
        {Design::CoverPage, "cover-page", Split::HeldOut, false},
        {Design::NoNeatline, "no-neatline", Split::HeldOut, false},
    };
    return all;
}

// The random values of an effect come from its enumerator's value, so rows can be reordered here
// without changing a picture, while renumbering the enumerators would change them.
const std::vector<EffectName>& AllEffects() {
    static const std::vector<EffectName> all = {
        {Effect::Fading, "fading", Split::Tuned},
        {Effect::Worn, "worn", Split::HeldOut},
        {Effect::Stain, "stain", Split::Tuned},
        {Effect::Fold, "fold", Split::HeldOut},
        {Effect::Yellowing, "yellowing", Split::Tuned},
        {Effect::Foxing, "foxing", Split::Tuned},
        {Effect::ShowThrough, "show-through", Split::HeldOut},
        {Effect::Shear, "shear", Split::Tuned},
        {Effect::Perspective, "perspective", Split::HeldOut},
        {Effect::Barrel, "barrel", Split::Tuned},
        {Effect::Pincushion, "pincushion", Split::HeldOut},
        {Effect::UnevenLight, "uneven-light", Split::Tuned},
        {Effect::Blur, "blur", Split::Tuned},
        {Effect::Noise, "noise", Split::Tuned},
        {Effect::LowJpeg, "low-jpeg", Split::Tuned},
        {Effect::Greyscale, "greyscale", Split::HeldOut},
        {Effect::TornCorner, "torn-corner", Split::Tuned},
        {Effect::MarginCut, "margin-cut", Split::Tuned},
    };
    return all;
}

// --- Picture --------------------------------------------------------------

Picture::Picture(int width, int height)
    : width_(width),
      height_(height),
      stride_(std::ptrdiff_t{width} * 4),
      bytes_(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height)) {
    // Anonymous pages read as zero and take memory only once touched, so a full-size picture in
    // which just the corner windows are drawn costs little more than those windows. mmap refuses a
    // length of zero, hence the minimum of one byte.
    void* p = ::mmap(nullptr, std::max<std::size_t>(bytes_, 1), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not a null pointer.
    if (p == MAP_FAILED) throw std::runtime_error("cannot reserve picture memory");
    data_ = static_cast<std::uint8_t*>(p);
}

// The length must be worked out exactly as in the constructor, including the minimum of one byte.
// Unmapping also works for rows that Forbid has closed.
Picture::~Picture() {
    ::munmap(data_, std::max<std::size_t>(bytes_, 1));
}

// Makes the rows from `from` up to but not including `to` fault on any read or write, which
// exposes code that strays into them. mprotect needs a start on a page boundary, otherwise the
// call throws: with a width of 1024 a row is 4096 bytes, so on 4 KiB pages each row qualifies. The
// length is rounded up to whole pages, so rows after `to` that share the last page are closed too.
void Picture::Forbid(int from, int to) {
    if (::mprotect(data_ + from * stride_, static_cast<std::size_t>((to - from) * stride_), PROT_NONE) != 0)
        throw std::runtime_error("cannot protect rows");
}

// --- Options --------------------------------------------------------------

namespace {

// How far the frame's drawing reaches outside the neatline.
double OuterExtent(const SheetOptions& o) {
    // The neatline is centred on the rectangle's sides, so half its width lies outside. The other
    // parts are measured from the same sides, and the farthest one wins.
    double e = o.innerWidth / 2;
    if (o.band) e = std::max(e, o.bandWidth + o.bandLineWidth / 2);
    if (o.outer) e = std::max(e, o.outerOffset + o.outerWidth / 2);
    if (o.doubleGap > 0) e = std::max(e, o.doubleGap + o.doubleWidth / 2);
    if (o.tickLength > 0) e = std::max(e, o.tickLength);
    if (o.gridTick > 0) e = std::max(e, o.gridTick);
    // A block can lie along a side or stand off the corner, so the larger of its two dimensions is
    // counted whichever way it is placed.
    if (o.blockWidth > 0) e = std::max(e, o.innerWidth / 2 + o.blockGap + std::max(o.blockWidth, o.blockHeight));
    // Very large values are the mark for a neatline that runs on to the paper's edge. Counting
    // them would ask for impossible margins; paperEdge gives the real extent in that case.
    if (o.runOn > 0 && o.runOn < 1e5) e = std::max(e, o.runOn);
    if (o.paperEdge > 0) e = std::max(e, o.paperEdge);
    return e;
}

// Margins that put each corner inside its window, with the frame's outer
// parts inside the picture and the lines running a fair way into the window.
bool PlaceCorners(SheetOptions& o, Random& r) {
    // Thirty pixels stay free beyond the outermost part of the frame.
    const double need = OuterExtent(o) + 30;
    for (int attempt = 0; attempt < 400; ++attempt) {
        // The ranges follow a window a quarter of the width and an eighth of the height: at 4000 x
        // 6000 the side margins go up to 550 and the top and bottom ones up to 450. If need is
        // larger than the upper limit, Uniform still returns a value between the two, and the test
        // below decides.
        const double ww = (o.width + 3) / 4, wh = o.height / 8;
        o.marginLeft = r.Uniform(need, ww * 0.55);
        o.marginRight = r.Uniform(need, ww * 0.55);
        o.marginTop = r.Uniform(need, wh * 0.6);
        o.marginBottom = r.Uniform(need, wh * 0.6);
        // Rotation, shear, perspective and lens all shift the corners, so margins alone say
        // little. A whole sheet is built for each attempt to get the corners where they will
        // really be.
        SyntheticSheet sheet(o);
        const auto corners = sheet.TrueCorners();
        bool fits = true;
        for (int k = 0; k < 4 && fits; ++k) {
            // Corners are numbered clockwise from the top left: 0 top left, 1 top right, 2 bottom
            // right, 3 bottom left. TrueCorners uses the same order, which is why one index serves
            // both.
            const SearchWindow w = CornerWindow(o.width, o.height, static_cast<ImageCorner>(k));
            // The lines must run at least 90 pixels into the window, or 0.3 of its size where it
            // is under 300 pixels: a window 200 wide asks for 60.
            const double inwardX = std::min(90.0, 0.3 * (w.right - w.left));
            const double inwardY = std::min(90.0, 0.3 * (w.bottom - w.top));
            const bool left = k == 0 || k == 3, top = k <= 1;
            const Point c = corners[k];
            // out is the distance to the window's edge on the margin side, in the distance to its
            // edge on the map side. right and bottom are exclusive, hence the - 1.
            const double outX = left ? c.x - w.left : w.right - 1 - c.x;
            const double inX = left ? w.right - 1 - c.x : c.x - w.left;
            const double outY = top ? c.y - w.top : w.bottom - 1 - c.y;
            const double inY = top ? w.bottom - 1 - c.y : c.y - w.top;
            fits = outX >= need && outY >= need && inX >= inwardX && inY >= inwardY;
        }
        if (fits) return true;
        // After each 50 failures the tilt shrinks, since a strongly turned sheet may fit with no
        // margins at all. The last 50 attempts run at 0.7^7, about 0.08 of the drawn tilt. Shear,
        // lens and stretch stay as they were, and the reduced values remain in the options.
        if (attempt % 50 == 49) {
            o.rotation *= 0.7;
            o.perspectiveX *= 0.7;
            o.perspectiveY *= 0.7;
        }
    }
    // The options now hold the last rejected margins, so a caller must not use them; both callers
    // throw.
    return false;
}

}  // namespace

// Common settings are drawn first, then the switch replaces or adds what the condition is about,
// and the margins come last because they depend on all of it. The drawing order is part of the
// result: a draw inserted near the top changes the sheets of all conditions for a given seed.
SheetOptions OptionsFor(Condition condition, int width, int height, std::uint64_t seed) {
    // With fewer than 131 conditions, no two pairs of seed and condition share a generator.
    Random r(seed * 131 + static_cast<std::uint64_t>(condition));
    SheetOptions o;
    o.width = width;
    o.height = height;
    o.seed = seed;
    o.innerWidth = r.Uniform(2, 3);
    o.rotation = r.Uniform(-0.3, 0.3) * kPi / 180;
    o.noiseSigma = r.Uniform(1.5, 3);
    // One offset for all three channels makes the paper lighter or darker without changing its
    // tint much. At the top of the range red is 249, which still leaves room below white.
    const double tone = r.Uniform(-6, 2);
    o.paperR = 247 + tone;
    o.paperG = 245 + tone;
    o.paperB = 238 + tone;
    auto outerParts = [&] {
        o.outer = true;
        o.outerOffset = r.Uniform(15, 80);
        o.outerWidth = r.Uniform(5, 14);
    };
    auto bandParts = [&] {
        outerParts();
        o.band = true;
        // The offset is drawn again, now at least 28, to make room for a band. In the tightest
        // case, offset 28 and outer width 14, the band may be up to 28 - 7 - 6 = 15 wide, which is
        // still above its lower limit of 12.
        o.outerOffset = r.Uniform(std::max(28.0, o.outerOffset), 80);
        o.bandWidth = r.Uniform(12, o.outerOffset - o.outerWidth / 2 - 6);
        o.bandLineWidth = r.Uniform(1, 2);
        o.minuteLength = r.Uniform(150, 900);
    };
    auto gridParts = [&] {
        o.grid = true;
        o.gridSpacing = r.Uniform(250, 600);
        o.gridAngle = r.Uniform(-2, 2) * kPi / 180;
    };
    switch (condition) {
    case Condition::Plain:
        o.rotation = 0;
        break;
    case Condition::Rotated:
        o.rotation = r.Uniform(-3, 3) * kPi / 180;
        break;
    case Condition::SkewPerspective:
        o.rotation = r.Uniform(-1, 1) * kPi / 180;
        o.skew = r.Uniform(-0.006, 0.006);
        // Dividing by the picture's size makes the effect independent of it: half a width from the
        // centre the term reaches at most 0.02 / 2 = 0.01, a change of scale of one per cent.
        o.perspectiveX = r.Uniform(-1, 1) * 0.02 / width;
        o.perspectiveY = r.Uniform(-1, 1) * 0.02 / height;
        break;
    case Condition::ThinLine:
        o.innerWidth = r.Uniform(1, 1.3);
        break;
    case Condition::ThickLine:
        o.innerWidth = r.Uniform(3.5, 4);
        break;
    case Condition::InnerOuter:
        o.innerWidth = r.Uniform(1.2, 3);
        outerParts();
        break;
    case Condition::MinuteBand:
        o.innerWidth = r.Uniform(1.2, 3);
        bandParts();
        break;
    case Condition::GridCrossing:
        outerParts();
        gridParts();
        o.cornerLabels = true;
        break;
    case Condition::MapContent:
        o.content = true;
        gridParts();
        break;
    case Condition::CornerLabels:
        o.cornerLabels = true;
        if (r.Chance(0.5)) outerParts();
        break;
    case Condition::Coloured:
        if (r.Chance(0.5)) {
            o.inkR = 150, o.inkG = 85, o.inkB = 40;
        } else {
            o.inkR = 40, o.inkG = 80, o.inkB = 190;
        }
        o.content = r.Chance(0.5);
        break;
    case Condition::Faded:
        // Ink is blended over the paper with this share, so at 0.3 a line takes just 30 % of the
        // way from paper to ink colour.
        o.inkStrength = r.Uniform(0.22, 0.4);
        o.content = r.Chance(0.5);
        break;
    case Condition::Broken:
        // The share of the neatline that goes missing on average; Sheet turns it into gaps.
        o.brokenGaps = r.Uniform(0.1, 0.3);
        o.inkStrength = r.Uniform(0.6, 1);
        break;
    case Condition::LowQualityJpeg:
        o.jpegQuality = r.Int(15, 30);
        o.content = true;
        o.innerWidth = r.Uniform(1.5, 3);
        break;
    case Condition::Noise:
        o.noiseSigma = r.Uniform(8, 14);
        break;
    case Condition::Blur:
        o.blurSigma = r.Uniform(1, 2);
        break;
    case Condition::UnevenLight:
        o.lightFalloff = r.Uniform(0.25, 0.45);
        o.content = r.Chance(0.5);
        break;
    case Condition::Yellowed:
        o.paperR = r.Uniform(228, 240), o.paperG = r.Uniform(212, 226), o.paperB = r.Uniform(160, 185);
        o.content = true;
        break;
    case Condition::Fold:
        o.foldCorner = r.Int(0, 3);
        o.content = r.Chance(0.5);
        break;
    case Condition::PencilMark:
        o.pencilCorner = r.Int(0, 3);
        o.content = r.Chance(0.5);
        break;
    case Condition::Stain:
        o.stainCorner = r.Int(0, 3);
        o.content = r.Chance(0.5);
        break;
    case Condition::MarginCut:
        o.cutSide = r.Int(0, 3);
        // At least 3 pixels of paper stay outside the neatline's edge, so the line itself survives
        // the cut. A band, drawn in half of these cases, is at least 12 wide and may be cut
        // through.
        o.cutDistance = r.Uniform(o.innerWidth / 2 + 3, 14);
        if (r.Chance(0.5)) bandParts();
        break;
    case Condition::Realistic:
        // Replaces the values drawn above the switch, so that all the ordinary defects occur
        // together, each in a moderate amount.
        o.rotation = r.Uniform(-2, 2) * kPi / 180;
        o.skew = r.Uniform(-0.002, 0.002);
        o.innerWidth = r.Uniform(1.5, 4);
        bandParts();
        gridParts();
        o.content = true;
        o.cornerLabels = true;
        o.jpegQuality = r.Int(60, 90);
        o.noiseSigma = r.Uniform(2, 5);
        o.blurSigma = r.Uniform(0, 0.8);
        o.lightFalloff = r.Uniform(0, 0.15);
        o.paperR = r.Uniform(236, 248), o.paperG = r.Uniform(228, 244), o.paperB = r.Uniform(200, 236);
        o.inkStrength = r.Uniform(0.7, 1);
        break;
    case Condition::TornCorner:
        // The chosen corner is then reported as not findable by Findable.
        o.tornCorner = r.Int(0, 3);
        o.tornDepth = r.Uniform(60, 200);
        if (r.Chance(0.5)) bandParts();
        o.content = r.Chance(0.5);
        break;
    case Condition::Photograph:
        // Without a frame no corner counts as findable, yet PlaceCorners still runs and sets
        // margins, because the sheet's mapping is built from them.
        o.frame = false;
        o.photograph = true;
        break;
    case Condition::BlankPage:
        o.frame = false;
        o.lightFalloff = r.Uniform(0, 0.2);
        break;
    }
    // Reached when the picture is too small for the frame that was drawn, so callers must choose a
    // picture size whose windows can hold it.
    if (!PlaceCorners(o, r)) throw std::runtime_error("sheet does not fit its corner windows");
    return o;
}

namespace {

// Black, or the brown and grey of civilian editions.
void Ink(SheetOptions& o, double r, double g, double b) {
    o.inkR = r;
    o.inkG = g;
    o.inkB = b;
}

// The lens model's coefficient for a bow of `bow` pixels at the middle of
// the top and bottom sides against their chords: a side y from the centre,
// x either way, moves in its middle by k y x^2 / R^2 less than at its ends.
// The neatline spans about nine tenths of the picture each way.
double LensFor(const SheetOptions& o, double bow) {
    // Solves the formula above for k, with R the half diagonal. For 4000 x 3000 and a bow of 10,
    // R2 is 6.25 million, x is 1800 and y is 1350, which gives about 0.0143.
    const double R2 = (o.width * 0.5) * (o.width * 0.5) + (o.height * 0.5) * (o.height * 0.5);
    const double x = 0.9 * o.width / 2, y = 0.9 * o.height / 2;
    return bow * R2 / (y * x * x);
}

}  // namespace

// Sizes are drawn in millimetres of paper and turned into pixels by one scale, pxPerMm; the House
// design alone is set in pixels. The order is design, then effects, then margins: effects adjust
// what the design has set, and shear, perspective and lens move the corners that PlaceCorners has
// to fit.
SheetOptions OptionsFor(Design design, const std::vector<Effect>& effects, int width, int height, std::uint64_t seed) {
    Random r(seed * 7349 + static_cast<std::uint64_t>(design) * 131 + 5);
    SheetOptions o;
    o.width = width;
    o.height = height;
    o.seed = seed;
    o.design = design;
    o.rotation = r.Uniform(-2, 2) * kPi / 180;
    o.noiseSigma = r.Uniform(1.5, 3);
    const double tone = r.Uniform(-8, 2);
    o.paperR = 247 + tone;
    o.paperG = 245 + tone;
    o.paperB = 238 + tone;
    o.content = r.Chance(0.75);
    // The meridians' convergence (0.4 % for a 15' x 10' sheet at 51 N, more for
    // larger sheets) and paper stretch, different along and across the grain.
    o.convergence = std::exp(r.Uniform(std::log(0.002), std::log(0.025)));
    o.stretchX = r.Uniform(0.001, 0.006) * (r.Chance(0.5) ? 1 : -1);
    o.stretchY = r.Uniform(0.001, 0.006) * (r.Chance(0.5) ? 1 : -1);

    // A scan of 400-800 mm of paper across the picture, at 150-600 dpi; at
    // most as fine as lets the widest margin design (about 17 mm from the
    // neatline to the outer frame's labels) fit its corner window.
    const double windowHeight = height / 8.0;
    // Pixels per millimetre: 6000 pixels across 500 mm give 12. The limits are 5.9 and 23.6.
    double p = std::clamp(width / r.Uniform(400, 800), 150 / 25.4, 600 / 25.4);
    // At a height of 4000 the window is 500 high and the scale is held to (225 - 30) / 17, about
    // 11.5. The 30 is the free space PlaceCorners asks for. This limit comes after the clamp, so a
    // small picture may go below 150 dpi; the height must be above 533 pixels for the scale to
    // stay positive.
    p = std::min(p, (0.45 * windowHeight - 30) / 17);
    o.pxPerMm = p;
    const double mm = p;
    // Fine lines keep at least 0.6 of a pixel, so that at a coarse scale they turn pale but do not
    // disappear.
    auto thin = [&](double lo, double hi) { return std::max(0.6, r.Uniform(lo, hi) * mm); };
    o.innerWidth = thin(0.1, 0.2);
    o.labelHeight = r.Uniform(2, 3.2) * mm;
    o.labelGap = r.Uniform(0.4, 1.5) * mm;

    auto outerFrame = [&](double lo, double hi) {
        o.outer = true;
        o.outerOffset = r.Uniform(lo, hi) * mm;
        o.outerWidth = r.Uniform(0.5, 1.5) * mm;
    };
    auto minuteTicks = [&] {
        o.tickLength = r.Uniform(0.8, 2.5) * mm;
        o.tickSpacing = r.Uniform(10, 45) * mm;
    };
    // The band's labels sit between it and the outer frame, smaller where
    // the margin is narrow.
    auto labelsBetween = [&](double base) {
        // base is where the drawing next to the neatline ends. outerFrame must have been called
        // before, because the room is measured to the outer line's inner edge: offset 60, width
        // 10, base 25 and a gap of 5 on either side leave 60 - 5 - 25 - 10 = 20.
        o.labelBase = base;
        const double room = o.outer ? o.outerOffset - o.outerWidth / 2 - base - 2 * o.labelGap : 1e9;
        o.labelHeight = std::min(o.labelHeight, room);
        // A height of 0 means no labels at all. Lettering under 1.2 mm is dropped, and this also
        // catches a negative room.
        if (o.labelHeight < 1.2 * mm) o.labelHeight = 0;
    };
    auto gkBand = [&] {
        o.band = true;
        o.bandWidth = r.Uniform(1.5, 3) * mm;
        o.bandLineWidth = thin(0.08, 0.15);
        o.minuteLength = r.Uniform(12, 75) * mm;
        // Mostly the black marks fill the band's full depth; otherwise they take up 35 to 60 % of
        // it, centred.
        o.markFill = r.Chance(0.7) ? 1 : r.Uniform(0.35, 0.6);
        o.dots = r.Chance(0.4);
        // The neatline runs on through the band to close its corner box.
        o.runOn = o.bandWidth;
        // The frame has to be set before the labels are sized. Its least offset of 6 mm is well
        // beyond the widest band of 3 mm.
        outerFrame(6, 12);
        labelsBetween(o.bandWidth + o.bandLineWidth / 2);
    };
    // reach tells DesignSheet how far the grid goes: 0 up to the outer frame, 1 up to the
    // neatline, 2 short ticks across the neatline, 3 over the whole sheet, for designs without a
    // frame.
    auto grid = [&](int reach, double lo, double hi) {
        o.grid = true;
        o.gridReach = reach;
        o.gridSpacing = r.Uniform(lo, hi) * mm;
        o.gridAngle = r.Uniform(-2, 2) * kPi / 180;
        o.gridWidth = thin(0.08, 0.15);
        o.gridFirstX = r.Uniform(1.5, 8) * mm;
        o.gridFirstY = r.Uniform(1.5, 8) * mm;
    };

    switch (design) {
    // Sheet draws this design in its own branch, not through DesignSheet, so its sizes, band and
    // labels follow the rules of that branch. Setting convergence and stretch to zero leaves a
    // plain rectangle under the homography, unless the Shear effect adds stretch later.
    case Design::House: {
        // The conditions' look, in their pixel sizes.
        o.convergence = 0;
        o.stretchX = o.stretchY = 0;
        o.rotation = r.Uniform(-1, 1) * kPi / 180;
        o.innerWidth = r.Uniform(1.2, 3);
        if (r.Chance(0.6)) {
            o.outer = true;
            o.outerOffset = r.Uniform(28, 80);
            o.outerWidth = r.Uniform(5, 14);
            if (r.Chance(0.6)) {
                o.band = true;
                o.bandWidth = r.Uniform(12, o.outerOffset - o.outerWidth / 2 - 6);
                o.bandLineWidth = r.Uniform(1, 2);
                o.minuteLength = r.Uniform(150, 900);
            }
        }
        if (r.Chance(0.4)) {
            o.grid = true;
            o.gridSpacing = r.Uniform(250, 600);
            o.gridAngle = r.Uniform(-2, 2) * kPi / 180;
        }
        o.cornerLabels = r.Chance(0.5);
        break;
    }
    case Design::GkBand:
        gkBand();
        break;
    case Design::GkFilledBox:
        gkBand();
        o.cornerBox = 1;
        break;
    case Design::GkHatchedBox:
        gkBand();
        o.cornerBox = 2;
        break;
    case Design::GkGrid:
        gkBand();
        o.cornerBox = r.Chance(0.3) ? 1 : 0;
        grid(0, 20, 80);
        break;
    case Design::PreWar:
        minuteTicks();
        outerFrame(5, 10);
        o.decorative = true;
        if (r.Chance(0.4)) {
            o.doubleGap = r.Uniform(0.5, 1) * mm;
            o.doubleWidth = thin(0.1, 0.3);
        }
        // The lines stop at least 2.5 mm short of the outer frame. The offset is 5 to 10 mm, so
        // the upper limit is between 2.5 and 5 and never falls below the lower limit of 1.5.
        o.runOn = r.Uniform(1.5, std::min(5.0, o.outerOffset / mm - 2.5)) * mm;
        o.graticuleSpacing = r.Uniform(60, 150) * mm;
        // Labels start beyond whichever reaches farthest: ticks, second line or run-on.
        labelsBetween(std::max({o.tickLength, o.doubleGap + o.doubleWidth / 2, o.runOn}));
        break;
    case Design::SurveyCross:
        o.innerWidth = thin(0.1, 0.3);
        o.runOn = r.Uniform(2, 8) * mm;
        if (r.Chance(0.6)) {
            o.tickLength = r.Uniform(0.8, 1.5) * mm;
            o.tickSpacing = r.Uniform(15, 60) * mm;
        }
        o.labelBase = o.innerWidth / 2;
        // A gap of exactly 0 is a switch as well as a size: DesignSheet then draws labels that
        // touch the lines in the corner's quadrant and along both sides.
        o.labelGap = 0;
        break;
    case Design::RunOnToOuter:
        o.innerWidth = thin(0.1, 0.25);
        outerFrame(5, 12);
        o.outerWidth = r.Uniform(0.4, 1.2) * mm;
        // The neatline reaches the middle of the outer line, so both are joined and the true
        // corner is a crossing instead of a plain corner.
        o.runOn = o.outerOffset;
        if (r.Chance(0.5)) minuteTicks();
        labelsBetween(std::max(o.innerWidth / 2, o.tickLength));
        break;
    case Design::RunOnToEdge:
        o.innerWidth = thin(0.1, 0.3);
        o.paperEdge = r.Uniform(3, 15) * mm;
        o.runOn = 1e9;
        if (r.Chance(0.4)) minuteTicks();
        o.labelBase = std::max(o.innerWidth / 2, o.tickLength);
        // Labels that would not fit on the paper between the neatline and its edge are left out.
        if (o.labelBase + 2 * o.labelGap + o.labelHeight > o.paperEdge) o.labelHeight = 0;
        break;
    case Design::DoubleNeatline:
        o.doubleGap = r.Uniform(0.5, 1) * mm;
        o.doubleWidth = thin(0.1, 0.4);
        if (r.Chance(0.4)) outerFrame(5, 10);
        if (r.Chance(0.4)) minuteTicks();
        labelsBetween(std::max(o.doubleGap + o.doubleWidth / 2, o.tickLength));
        if (r.Chance(0.3)) o.labelHeight = 0;
        break;
    case Design::CivilianBrown:
    case Design::CivilianGrey: {
        o.innerWidth = thin(0.2, 0.4);
        if (design == Design::CivilianBrown)
            Ink(o, r.Uniform(125, 165), r.Uniform(70, 95), r.Uniform(30, 55));
        else {
            const double g = r.Uniform(95, 150);
            Ink(o, g, g, g + r.Uniform(-4, 6));
        }
        grid(2, 20, 45);
        o.gridTick = r.Uniform(1.5, 3) * mm;
        // The colour of the second coordinate system: 0 blue, 1 magenta, and 2 keeps the default
        // grid colour.
        const int second = r.Int(0, 2);
        if (second == 0) o.gridR = 40, o.gridG = 90, o.gridB = 200;
        if (second == 1) o.gridR = 190, o.gridG = 60, o.gridB = 150;
        o.labelBase = o.innerWidth / 2;
        o.labelGap = r.Uniform(0, 0.3) * mm;
        // The labels along the sides are then drawn in the grid colour, and those in the quadrant
        // in ink.
        o.twoSystems = true;
        break;
    }
    case Design::GridToNeatline:
        o.innerWidth = thin(0.1, 0.25);
        grid(1, 20, 60);
        if (r.Chance(0.5)) o.gridR = 40, o.gridG = 90, o.gridB = 200;
        if (r.Chance(0.5)) outerFrame(5, 10);
        labelsBetween(o.innerWidth / 2);
        break;
    case Design::BlockBeside:
        o.innerWidth = thin(0.1, 0.25);
        o.blockWidth = r.Uniform(3, 12) * mm;
        o.blockHeight = r.Uniform(1.5, 5) * mm;
        o.blockGap = r.Uniform(0, 0.5) * mm;
        o.blockPlace = r.Int(0, 2);
        o.blockShift = r.Uniform(-0.5, 0.3) * o.blockWidth;
        // The frame must clear the block by 1.5 mm. In the largest case, gap 0.5 and block 12, the
        // lower limit is 14, equal to the upper one, so the range is never reversed.
        if (r.Chance(0.5))
            outerFrame(std::max(6.0, (o.blockGap + std::max(o.blockWidth, o.blockHeight)) / mm + 1.5), 14);
        o.labelHeight = 0;
        break;
    case Design::Photograph:
        o.frame = false;
        o.photograph = true;
        break;
    case Design::BlankPage:
        o.frame = false;
        o.content = false;
        break;
    case Design::CoverPage:
        o.frame = false;
        o.cover = true;
        o.content = false;
        break;
    case Design::NoNeatline:
        o.frame = false;
        // The map's content then covers the whole picture, with lines in plenty but no corner to
        // find.
        o.contentEverywhere = true;
        if (r.Chance(0.6)) grid(3, 20, 60);
        break;
    }

    for (const Effect effect : effects) {
        // Each effect has its own generator, so adding or removing one leaves the design and the
        // other effects' values as they were. Where two effects set the same field the later one
        // wins, as with Barrel and Pincushion.
        Random e(seed * 1009 + static_cast<std::uint64_t>(effect) * 17 + 3);
        switch (effect) {
        case Effect::Fading:
            o.inkStrength = e.Uniform(0.2, 0.45);
            break;
        case Effect::Worn:
            o.wear = e.Uniform(0.08, 0.3);
            // Sheet's House branch does not call Wear, so the amount is passed on as gaps in its
            // neatline.
            if (design == Design::House) o.brokenGaps = o.wear;
            // Worn never brings ink back. Its strength is at least 0.6 and that of Fading at most
            // 0.45, so the two together give the faded strength in either order.
            o.inkStrength = std::min(o.inkStrength, e.Uniform(0.6, 1));
            break;
        case Effect::Stain:
            o.stainCorner = e.Int(0, 3);
            break;
        case Effect::Fold:
            o.foldCorner = e.Int(0, 3);
            break;
        case Effect::Yellowing:
            o.paperR = e.Uniform(228, 240), o.paperG = e.Uniform(212, 226), o.paperB = e.Uniform(160, 185);
            o.mottle = e.Uniform(0.03, 0.1);
            break;
        case Effect::Foxing:
            o.foxing = e.Uniform(0.3, 1.5);
            break;
        case Effect::ShowThrough:
            o.showThrough = e.Uniform(0.05, 0.15);
            break;
        case Effect::Shear:
            o.skew = e.Uniform(0.003, 0.015) * (e.Chance(0.5) ? 1 : -1);
            // Adds to the stretch the design already has instead of replacing it.
            o.stretchY += e.Uniform(0.002, 0.01);
            break;
        case Effect::Perspective:
            o.perspectiveX = e.Uniform(0.03, 0.1) * (e.Chance(0.5) ? 1 : -1) / width;
            o.perspectiveY = e.Uniform(0.03, 0.1) * (e.Chance(0.5) ? 1 : -1) / height;
            break;
        case Effect::Barrel:
            // A negative coefficient pulls points towards the centre, the more so the farther out
            // they are, so that the sides bulge outwards; Pincushion uses the opposite sign.
            o.lens = -LensFor(o, e.Uniform(3, 40));
            break;
        case Effect::Pincushion:
            o.lens = LensFor(o, e.Uniform(3, 40));
            break;
        case Effect::UnevenLight:
            o.lightFalloff = e.Uniform(0.15, 0.4);
            o.vignette = e.Uniform(0, 0.3);
            break;
        case Effect::Blur:
            o.blurSigma = e.Uniform(0.8, 2);
            break;
        case Effect::Noise:
            o.noiseSigma = e.Uniform(6, 14);
            break;
        case Effect::LowJpeg:
            o.jpegQuality = e.Int(15, 35);
            break;
        case Effect::Greyscale:
            o.greyscale = true;
            break;
        case Effect::TornCorner:
            o.tornCorner = e.Int(0, 3);
            o.tornDepth = e.Uniform(5, 15) * o.pxPerMm;
            break;
        case Effect::MarginCut:
            o.cutSide = e.Int(0, 3);
            // As for the MarginCut condition, 3 pixels of paper remain outside the neatline.
            o.cutDistance = e.Uniform(o.innerWidth / 2 + 3, 14);
            break;
        }
    }
    if (!PlaceCorners(o, r)) throw std::runtime_error("sheet does not fit its corner windows");
    return o;
}

// Moves a point along its ray from the picture's centre by the factor 1 + lens r^2, where r is 1
// at the picture's corner. With a coefficient of 0.0143 a corner moves outwards by 1.43 % of its
// distance. Straight lines become bows, so this is applied after the homography and cannot be
// folded into it.
Point Distort(const SheetOptions& o, Point p) {
    if (o.lens == 0) return p;
    const double cx = o.width / 2.0, cy = o.height / 2.0;
    const double R2 = (o.width * 0.5) * (o.width * 0.5) + (o.height * 0.5) * (o.height * 0.5);
    const double dx = p.x - cx, dy = p.y - cy;
    const double k = 1 + o.lens * (dx * dx + dy * dy) / R2;
    return {cx + dx * k, cy + dy * k};
}

// The inverse of Distort, needed because colours are looked up from picture to sheet while corners
// go from sheet to picture. If one of the two changes, the other must follow, or the true corners
// would no longer lie on the drawn ones.
Point Undistort(const SheetOptions& o, Point p) {
    if (o.lens == 0) return p;
    const double cx = o.width / 2.0, cy = o.height / 2.0;
    const double R = std::hypot(o.width * 0.5, o.height * 0.5);
    const double dx = p.x - cx, dy = p.y - cy;
    const double rd = std::hypot(dx, dy) / R;
    // At the centre the ratio ru / rd below would be 0 / 0.
    if (rd == 0) return p;
    // ru + lens * ru^3 = rd; the map is monotonic for the lens's range.
    double ru = rd;
    // Newton's method on the radius alone, as the direction does not change. The coefficient is
    // small, so rd is already close to the answer and six steps are plenty.
    for (int i = 0; i < 6; ++i)
        ru -= (ru + o.lens * ru * ru * ru - rd) / (1 + 3 * o.lens * ru * ru);
    const double k = ru / rd;
    return {cx + dx * k, cy + dy * k};
}

// --- Sheet ----------------------------------------------------------------

SyntheticSheet::SyntheticSheet(const SheetOptions& options) : o_(options) {
    // The neatline's rectangle has its origin at its own top left corner, so sheet coordinates run
    // from 0 to mapWidth_ and mapHeight_, and negative values lie in the margin. One unit is about
    // one pixel, which is what lets line widths and coverage be worked out in sheet coordinates.
    mapWidth_ = o_.width - o_.marginLeft - o_.marginRight;
    mapHeight_ = o_.height - o_.marginTop - o_.marginBottom;
    const double cx = o_.marginLeft + mapWidth_ / 2, cy = o_.marginTop + mapHeight_ / 2;
    const double centre[9] = {1, 0, -mapWidth_ / 2, 0, 1, -mapHeight_ / 2, 0, 0, 1};
    const double shear[9] = {1, o_.skew, 0, 0, 1, 0, 0, 0, 1};
    const double c = std::cos(o_.rotation), s = std::sin(o_.rotation);
    const double rotate[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    const double perspective[9] = {1, 0, 0, 0, 1, 0, o_.perspectiveX, o_.perspectiveY, 1};
    const double place[9] = {1, 0, cx, 0, 1, cy, 0, 0, 1};
    double m1[9], m2[9], m3[9];
    // The products are built from the inside out: centre, shear, rotate, perspective, place.
    // Shear, rotation and perspective must act about the rectangle's middle, so it is moved to the
    // origin first and back at the end. In another order they would also push the whole sheet
    // sideways.
    Multiply(shear, centre, m1);
    Multiply(rotate, m1, m2);
    Multiply(perspective, m2, m3);
    Multiply(place, m3, h_);
    // Without convergence and stretch both mappings are the same. Otherwise flat_ leaves the
    // keystone out, and h_ includes it.
    std::copy(h_, h_ + 9, flat_);
    if (o_.convergence != 0 || o_.stretchX != 0 || o_.stretchY != 0) {
        // Paper stretch about the neatline's centre, under the same homography.
        const double sx = o_.stretchX, sy = o_.stretchY;
        // Each x moves by sx times its distance from the middle: with a width of 3000 and sx =
        // 0.005 the left side goes to -7.5 and the right one to 3007.5.
        const double stretch[9] = {1 + sx, 0, -sx * mapWidth_ / 2, 0, 1 + sy, -sy * mapHeight_ / 2, 0, 0, 1};
        Multiply(h_, stretch, flat_);
        // The keystone takes the drawing's rectangle to the trapezoid whose
        // top is shorter than its bottom by the convergence; a homography, so
        // every frame line stays straight and its corners exact.
        const double d = o_.convergence * mapWidth_ / 4;
        const Point from[4] = {{0, 0}, {mapWidth_, 0}, {mapWidth_, mapHeight_}, {0, mapHeight_}};
        const Point to[4] = {{d, 0}, {mapWidth_ - d, 0}, {mapWidth_ + d, mapHeight_}, {-d, mapHeight_}};
        QuadHomography(from, to, keystone_);
        // The keystone acts first, on the drawing's own rectangle, and the stretch and the
        // homography follow.
        Multiply(flat_, keystone_, h_);
    }
    // Must come after h_ has its final value, since ToSheet relies on it for each pixel. The lens
    // is in neither matrix; ToSheet and ToPicture handle it separately.
    Invert(h_, inv_);
    gridCos_ = std::cos(o_.gridAngle);
    gridSin_ = std::sin(o_.gridAngle);

    Random r(o_.seed * 7919 + 17);
    // Roads: straight stretches at any angle, some square to the frame.
    for (int i = 0; i < 14; ++i) {
        // Starting points lie up to 200 units outside the rectangle, so roads also enter from
        // beyond the neatline. They are held in sheet coordinates and turn with the sheet.
        const double x0 = r.Uniform(-200, mapWidth_ + 200), y0 = r.Uniform(-200, mapHeight_ + 200);
        double angle = r.Uniform(0, kPi);
        // Nearly a third of the roads run within about one degree of the frame's directions, which
        // makes them rivals to the frame's own sides.
        if (r.Chance(0.3)) angle = r.Int(0, 1) * kPi / 2 + r.Uniform(-0.02, 0.02);
        const double len = r.Uniform(300, 3000);
        const bool major = r.Chance(0.4);
        // Major roads are red and 3 to 5 wide, minor ones grey and 1.5 to 2.5 wide.
        roads_.push_back({x0, y0, x0 + len * std::cos(angle), y0 + len * std::sin(angle),
                          major ? r.Uniform(3, 5) : r.Uniform(1.5, 2.5), major ? 200.0 : 60.0, major ? 60.0 : 60.0,
                          major ? 40.0 : 60.0});
    }
    // Needs h_ and the map's size, so it cannot move above the matrices. The damage below is
    // placed in picture coordinates around these corners, to fall where the search takes place.
    const auto corners = TrueCorners();
    auto near = [&](int k, double reach) {
        return Point{corners[k].x + r.Uniform(-reach, reach), corners[k].y + r.Uniform(-reach, reach)};
    };
    if (o_.pencilCorner >= 0) {
        for (int i = 0; i < 3; ++i) {
            const Point p = near(o_.pencilCorner, 100);
            double angle = r.Uniform(0, kPi);
            // The first of the three marks runs almost along one of the picture's axes, where it
            // can pass for a side of the frame; the other two take any direction. The colour given
            // is zero because Sheet paints marks in its own grey.
            if (i == 0) angle = r.Int(0, 1) * kPi / 2 + r.Uniform(-0.05, 0.05);
            const double len = r.Uniform(40, 220);
            marks_.push_back(
                {p.x, p.y, p.x + len * std::cos(angle), p.y + len * std::sin(angle), r.Uniform(1.2, 2.2), 0, 0, 0});
        }
    }
    if (o_.stainCorner >= 0) {
        stainCentre_ = near(o_.stainCorner, 50);
        stainRadius_ = r.Uniform(40, 130);
    }
    if (o_.foldCorner >= 0) {
        foldPoint_ = near(o_.foldCorner, 140);
        const double angle = r.Chance(0.6) ? r.Int(0, 1) * kPi / 2 + r.Uniform(-0.03, 0.03) : r.Uniform(0, kPi);
        // A unit vector, so that Sheet gets the distance from the fold by a plain product. The
        // fold is an endless line through foldPoint_.
        foldDir_ = {std::cos(angle), std::sin(angle)};
    }
}

// The points where the centre lines of the neatline's sides cross, after lens and homography,
// clockwise from the top left. The sides are drawn centred on the same rectangle, so the result
// does not depend on line width.
std::array<Point, 4> SyntheticSheet::TrueCorners() const {
    return {ToPicture(0, 0), ToPicture(mapWidth_, 0), ToPicture(mapWidth_, mapHeight_), ToPicture(0, mapHeight_)};
}

std::array<bool, 4> SyntheticSheet::Findable() const {
    std::array<bool, 4> f{};
    // A corner counts when there is a frame and the corner has not been torn off. Stains, folds
    // and cut margins do not remove it.
    for (int k = 0; k < 4; ++k)
        f[k] = o_.frame && o_.tornCorner != k;
    return f;
}

// The corners after the keystone but before stretch, rotation and the rest. For a sheet with
// convergence or stretch, passing them to FlatToPicture gives the same points as TrueCorners, up
// to rounding.
std::array<Point, 4> SyntheticSheet::ShapeCorners() const {
    return {Apply(keystone_, 0, 0), Apply(keystone_, mapWidth_, 0), Apply(keystone_, mapWidth_, mapHeight_),
            Apply(keystone_, 0, mapHeight_)};
}

Point SyntheticSheet::FlatToPicture(Point flat) const {
    return Distort(o_, Apply(flat_, flat.x, flat.y));
}

// The steps of ToPicture undone in reverse: first the lens, then the homography.
Point SyntheticSheet::ToSheet(double x, double y) const {
    if (o_.lens == 0) return Apply(inv_, x, y);
    const Point u = Undistort(o_, {x, y});
    return Apply(inv_, u.x, u.y);
}
Point SyntheticSheet::ToPicture(double X, double Y) const {
    return Distort(o_, Apply(h_, X, Y));
}

// The map's printed area as a function of position alone. Layers are blended in printing order, so
// later ones cover earlier ones: woods, contours, roads, lettering. It starts from the paper's
// colour and has no edge; the caller limits it to the neatline.
SyntheticSheet::Colour SyntheticSheet::Content(double X, double Y) const {
    const std::uint64_t seed = o_.seed;
    Colour c{o_.paperR, o_.paperG, o_.paperB};
    auto over = [&](double r, double g, double b, double a) {
        c.r += (r - c.r) * a;
        c.g += (g - c.g) * a;
        c.b += (b - c.b) * a;
    };
    // Phases from the seed, nearly a full turn each, so that every seed shifts the waves of woods
    // and heights.
    const double s1 = HashUnit(seed, 1) * 6, s2 = HashUnit(seed, 2) * 6, s3 = HashUnit(seed, 3) * 6;
    // Woods.
    const double f = std::sin(X / 173 + s1) * std::sin(Y / 211 + s2) + 0.5 * std::sin((X + Y) / 97 + s3);
    // The ramp gives woods a soft edge: at f = 0.4 the opacity is 0.1 * 6 * 0.9 = 0.54, and from
    // about 0.47 on it stays at 0.9.
    if (f > 0.3) over(196, 226, 184, std::min(1.0, (f - 0.3) * 6) * 0.9);
    // Contours: level lines of a smooth height field.
    const double a1 = 30, a2 = 25, a3 = 20;
    const double g = a1 * std::sin(X / 310 + s1) + a2 * std::sin(Y / 270 + s2) + a3 * std::sin((X - Y) / 190 + s3);
    // The exact slope of the height field, needed to turn a difference in height into a distance
    // on paper.
    const double gx = a1 / 310 * std::cos(X / 310 + s1) + a3 / 190 * std::cos((X - Y) / 190 + s3);
    const double gy = a2 / 270 * std::cos(Y / 270 + s2) - a3 / 190 * std::cos((X - Y) / 190 + s3);
    // On summits and in hollows the slope goes to zero; the lower bound avoids dividing by it.
    const double grad = std::max(std::hypot(gx, gy), 0.02);
    const double level = g / 5;
    const double nearest = std::round(level);
    // Contours lie at multiples of 5, and height difference over slope approximates the distance.
    // With g = 12 and a slope of 0.1, the level is 2.4, the nearest contour is 2, and it lies 0.4
    // * 5 / 0.1 = 20 units away. This gives lines an even width on steep and gentle ground.
    const double dist = std::abs(level - nearest) * 5 / grad;
    // Each fifth contour is drawn heavier.
    const bool index = static_cast<long long>(nearest) % 5 == 0;
    over(175, 110, 60, Strip(dist, index ? 2.2 : 1.2));
    // Roads.
    for (const Segment& s : roads_) {
        // Beyond the segment's box widened by its reach, the distance is too.
        const double reach = s.width + 2;
        if (X < std::min(s.x0, s.x1) - reach || X > std::max(s.x0, s.x1) + reach || Y < std::min(s.y0, s.y1) - reach ||
            Y > std::max(s.y0, s.y1) + reach)
            continue;
        const double d = SegmentDistance(X, Y, s.x0, s.y0, s.x1, s.y1);
        if (d < s.width + 2) over(s.r, s.g, s.b, Strip(d, s.width));
    }
    // Lettering in cells.
    const double cell = 220;
    const auto cx = static_cast<long long>(std::floor(X / cell)), cy = static_cast<long long>(std::floor(Y / cell));
    // One hash per 220-unit cell supplies everything about its word from separate bits. 150 of 256
    // values have a word, about 59 % of cells.
    const std::uint64_t h = Hash(seed, static_cast<std::uint64_t>(cx) * 7919, static_cast<std::uint64_t>(cy));
    if ((h & 0xff) < 150) {
        const double height = 10 + (h >> 8) % 12;
        const int count = 3 + static_cast<int>((h >> 16) % 5);
        // The word is placed wholly inside its cell, so a pixel need not look at neighbouring
        // cells. The largest, seven glyphs of height 21, is about 106 wide and always leaves room.
        const double wx = cx * cell + ((h >> 24) % 1000) / 1000.0 * (cell - count * 0.72 * height);
        const double wy = cy * cell + ((h >> 34) % 1000) / 1000.0 * (cell - height);
        const double t = Glyphs(X - wx, Y - wy, height, h, count);
        if (t > 0) over(25, 25, 25, t);
    }
    return c;
}

// The designs' margins are drawn corner-symmetric: (fx, fy) is the distance
// from the nearer vertical and horizontal side of the neatline, positive on
// the map's side, so that one description serves all four corners.
SyntheticSheet::Colour SyntheticSheet::DesignSheet(double X, double Y, bool back) const {
    // With `back` set, the frame is drawn on white at full strength, without content, wear or
    // scanner background, because Sheet needs just its darkness for show-through. The drawing
    // order matters: content lies under grid and frame, the neatline comes above those, and the
    // scanner's colour covers what lies off the paper.
    const double W = mapWidth_, H = mapHeight_;
    Colour c = back ? Colour{255, 255, 255} : Colour{o_.paperR, o_.paperG, o_.paperB};
    auto over = [&](double r, double g, double b, double a) {
        c.r += (r - c.r) * a;
        c.g += (g - c.g) * a;
        c.b += (b - c.b) * a;
    };
    const bool right = X > W / 2, bottom = Y > H / 2;
    // Folds the sheet so that the nearest corner is at (0, 0) and the margin is negative on both
    // axes. corner keeps the number of the real one, in TrueCorners' order, so labels still differ
    // between corners.
    const double fx = right ? W - X : X, fy = bottom ? H - Y : Y;
    const int corner = bottom ? (right ? 2 : 3) : (right ? 1 : 0);
    const double mm = o_.pxPerMm;

    if (o_.cover) {
        // Title and text lines, and a legend: small boxes with lettering beside.
        const double h = 2.6 * mm, pitch = 2.1 * h;
        // Cells of a third of the picture's width by one line height, each decided by its own
        // hash. Two thirds hold a legend box with text beside it, one sixth a line of larger text,
        // and one sixth stay empty.
        const auto line = static_cast<long long>(std::floor(Y / pitch));
        const std::uint64_t hl = Hash(o_.seed, 701, static_cast<std::uint64_t>(line));
        const double column = static_cast<double>(o_.width) / 3;
        const auto col = static_cast<long long>(std::floor(X / column));
        const std::uint64_t hc = Hash(hl, static_cast<std::uint64_t>(col));
        const double x0 = col * column + 8 * mm + (hc % 1000) / 1000.0 * 20 * mm;
        if ((hc >> 12) % 3 != 0) {
            const double boxW = 12 * mm, boxH = 1.5 * h;
            const double y0 = line * pitch + 0.3 * h;
            const double in = Overlap(X, x0, x0 + boxW) * Overlap(Y, y0, y0 + boxH);
            if (in > 0) over(120 + (hc >> 20) % 130, 120 + (hc >> 28) % 130, 120 + (hc >> 36) % 130, in);
            const double w = std::max(0.8, 0.15 * mm);
            const double outline = std::max(Strip(X - x0, w) * Overlap(Y, y0, y0 + boxH),
                                            Strip(X - x0 - boxW, w) * Overlap(Y, y0, y0 + boxH));
            const double outline2 = std::max(Strip(Y - y0, w) * Overlap(X, x0, x0 + boxW),
                                             Strip(Y - y0 - boxH, w) * Overlap(X, x0, x0 + boxW));
            over(30, 30, 30, std::max(outline, outline2));
            over(25, 25, 25,
                 Glyphs(X - x0 - boxW - 3 * mm, Y - line * pitch - 0.5 * h, h, hc,
                        4 + static_cast<int>((hc >> 44) % 12)));
        } else if ((hc >> 14) % 2 == 0) {
            over(25, 25, 25, Glyphs(X - x0, Y - line * pitch, 1.6 * h, hc, 3 + static_cast<int>((hc >> 44) % 14)));
        }
        return c;
    }
    if (o_.contentEverywhere && !back) {
        const Colour m = Content(X, Y);
        c = m;
    }

    const double wearK = o_.wear > 0 && !back ? Wear(X, Y) : 1;
    // One factor for all ink and grid lines, so fading and wear act on the frame and its
    // surroundings alike.
    const double strength = back ? 1 : o_.inkStrength * wearK;
    auto inkOver = [&](double coverage) { over(o_.inkR, o_.inkG, o_.inkB, coverage * strength); };
    auto gridOver = [&](double coverage) { over(o_.gridR, o_.gridG, o_.gridB, coverage * strength); };

    // Drawn before the return for frameless designs, the only ones that use this reach.
    if (o_.grid && o_.gridReach == 3) {
        const double ca = gridCos_, sa = gridSin_;
        // The offsets are chosen so that on the top side (Y = 0) u is zero at X = gridFirstX, and
        // on the left side v is zero at Y = gridFirstY: the first lines cross the sides exactly
        // there, whatever the grid's angle.
        const double u = X * ca + Y * sa - o_.gridFirstX * ca, v = -X * sa + Y * ca - o_.gridFirstY * ca;
        // The signed distance to the nearest line: for u = 1290 and a spacing of 500 the nearest
        // line is number 3, at 1500, and du is -210.
        const double du = u - std::round(u / o_.gridSpacing) * o_.gridSpacing;
        const double dv = v - std::round(v / o_.gridSpacing) * o_.gridSpacing;
        gridOver(std::max(Strip(du, o_.gridWidth), Strip(dv, o_.gridWidth)));
    }
    if (!o_.frame) return c;

    // The share of the pixel inside the neatline, so that the content ends in an antialiased edge.
    const double inside = Overlap(X, 0, W) * Overlap(Y, 0, H);
    if (o_.content && inside > 0 && !back) {
        const Colour m = Content(X, Y);
        over(m.r, m.g, m.b, inside);
    }
    if (back) {
        // The back's lettering, in lines.
        const double h = 2.4 * mm, pitch = 3 * h;
        const auto line = static_cast<long long>(std::floor(Y / pitch));
        const std::uint64_t hl = Hash(o_.seed, 801, static_cast<std::uint64_t>(line));
        if (hl % 3 == 0) {
            const double x0 = (hl >> 8) % 1000 / 1000.0 * W * 0.5;
            over(25, 25, 25, Glyphs(X - x0, Y - line * pitch, h, hl, 8 + static_cast<int>((hl >> 20) % 30)));
        }
    }
    const double nw = o_.innerWidth;
    const double far = 1e18;
    // A closed rectangle `offset` outside the neatline, lines of `width`.
    auto rectangle = [&](double offset, double width) {
        // Lengthening each strip by the offset and half a width closes the corner square. One
        // vertical and one horizontal strip are enough, because the fold above makes them stand
        // for all four sides.
        const double lo = -offset - width / 2;
        return std::max(Strip(fy + offset, width) * Overlap(fx, lo, far),
                        Strip(fx + offset, width) * Overlap(fy, lo, far));
    };

    // Graticule and kilometre grid, under the frame.
    const double reachOuter =
        o_.outer ? o_.outerOffset - o_.outerWidth / 2 - (o_.decorative ? 0.6 * mm + 0.15 * mm : 0) : 0;
    if (o_.graticuleSpacing > 0) {
        const double region = Overlap(fx, -reachOuter, far) * Overlap(fy, -reachOuter, far);
        if (region > 0) {
            const double g = o_.graticuleSpacing;
            const double ix = std::round(X / g), iy = std::round(Y / g);
            // The line at 0 is the neatline itself and is skipped, and so is one ending up within
            // a third of a spacing of the far side. With W = 1500 and a spacing of 700 the limit
            // is 1266.7: 700 is drawn, 1400 is not.
            const double lx = ix >= 1 && ix * g < W - g / 3 ? Strip(X - ix * g, nw) : 0;
            const double ly = iy >= 1 && iy * g < H - g / 3 ? Strip(Y - iy * g, nw) : 0;
            inkOver(region * std::max(lx, ly));
        }
    }
    if (o_.grid && o_.gridReach != 3) {
        const double ca = gridCos_, sa = gridSin_;
        const double u = X * ca + Y * sa - o_.gridFirstX * ca, v = -X * sa + Y * ca - o_.gridFirstY * ca;
        const double du = u - std::round(u / o_.gridSpacing) * o_.gridSpacing;
        const double dv = v - std::round(v / o_.gridSpacing) * o_.gridSpacing;
        double region = 0;
        if (o_.gridReach == 0) region = Overlap(fx, -reachOuter, far) * Overlap(fy, -reachOuter, far);
        if (o_.gridReach == 1) region = inside;
        if (o_.gridReach == 2) {
            // Ticks across the neatline only, each side of it: the lines that
            // cross a side, never one running along it.
            const double t = o_.gridTick;
            // The horizontal side gets the du lines and the vertical side the dv lines. Limiting
            // fx or fy to positive values keeps ticks within the neatline's length.
            gridOver(std::max(Overlap(fy, -t, t) * Overlap(fx, 0, far) * Strip(du, o_.gridWidth),
                              Overlap(fx, -t, t) * Overlap(fy, 0, far) * Strip(dv, o_.gridWidth)));
        }
        if (region > 0) gridOver(region * std::max(Strip(du, o_.gridWidth), Strip(dv, o_.gridWidth)));
        // Kilometre numbers in the margin beside each line's end.
        if (o_.labelHeight > 0 && o_.gridReach != 2) {
            // The numbers are smaller than the corner labels and begin 0.6 mm beside their line.
            // The hash takes the corner and the line's number, so a number is the same over all
            // its pixels.
            const double h = o_.labelHeight * 0.8, base = o_.labelBase + o_.labelGap;
            const double k = std::round(u / o_.gridSpacing), j = std::round(v / o_.gridSpacing);
            const double lx = du - 0.6 * mm, ly = dv - 0.6 * mm;
            if (fy < -base && fy > -base - h && fx > 0)
                inkOver(Glyphs(lx, -fy - base, h, Hash(o_.seed, 21 + corner, static_cast<std::uint64_t>(k)), 2));
            if (fx < -base && fx > -base - 3 * h && fy > 0)
                inkOver(Glyphs(-fx - base, ly, h, Hash(o_.seed, 25 + corner, static_cast<std::uint64_t>(j)), 2));
        }
    }

    // Minute band: marks alternately black and white from each corner, a
    // line outside them, the corner box between the band's ends.
    if (o_.band) {
        const double bw = o_.bandWidth, L = o_.minuteLength;
        // The blank strip on either side of a mark: a band of 20 with a fill of 0.5 gives 5, so
        // marks take up the middle 10.
        const double slack = (1 - o_.markFill) * bw / 2;
        // How much of the pixel lies in black marks along a side. Marks are counted from the left
        // or top, and parity decides whether the even or the odd ones are black. With L = 100 and
        // parity 0, u = 250 lies in mark 2 and is black, 150 lies in mark 1 and is white, and 200
        // touches both and gets 0.5. The last mark is cut off at the side's end.
        auto marks = [&](double u, double length, int parity) {
            double cov = 0;
            for (long long i = static_cast<long long>(std::floor((u - 0.5) / L));
                 i <= static_cast<long long>(std::floor((u + 0.5) / L)); ++i)
                if (((i + parity) & 1) == 0) cov += Overlap(u, std::max(0.0, i * L), std::min(length, (i + 1) * L));
            return cov;
        };
        // Opposite sides have opposite parity. At the top left corner the top side therefore
        // starts with a black mark and the left side with a white one.
        const double across = std::max(marks(X, W, bottom ? 1 : 0) * Overlap(fy, -bw + slack, -slack),
                                       marks(Y, H, right ? 0 : 1) * Overlap(fx, -bw + slack, -slack));
        inkOver(across);
        if (o_.dots) {
            // 10-second dots along the band's middle, in the white marks.
            const double step = L / 6, rad = std::max(0.7, 0.13 * mm);
            const double ux = std::round(X / step) * step, uy = std::round(Y / step) * step;
            const double dx = std::hypot(X - ux, fy + bw / 2), dy = std::hypot(Y - uy, fx + bw / 2);
            double dot = 0;
            if (ux > 0 && ux < W && std::fmod(ux, L) > 1e-6 && marks(ux, W, bottom ? 1 : 0) == 0)
                dot = std::max(dot, std::clamp(rad + 0.5 - dx, 0.0, 1.0));
            if (uy > 0 && uy < H && std::fmod(uy, L) > 1e-6 && marks(uy, H, right ? 0 : 1) == 0)
                dot = std::max(dot, std::clamp(rad + 0.5 - dy, 0.0, 1.0));
            inkOver(dot);
        }
        inkOver(rectangle(bw, o_.bandLineWidth));
        if (o_.cornerBox == 1) inkOver(Overlap(fx, -bw, 0) * Overlap(fy, -bw, 0));
        // The lines fx + fy = constant run at 45 degrees through the box. The pitch is at least 3
        // pixels, or the hatching would merge into an even grey.
        if (o_.cornerBox == 2) {
            const double pitch = std::max(3.0, 0.45 * mm);
            const double t = (fx + fy) / std::sqrt(2.0);
            inkOver(Overlap(fx, -bw, 0) * Overlap(fy, -bw, 0) *
                    Strip(t - std::round(t / pitch) * pitch, std::max(0.8, 0.1 * mm)));
        }
    }
    if (o_.tickLength > 0 && o_.tickSpacing > 0) {
        const double ts = o_.tickSpacing;
        // The same rule as for the graticule: no tick on the corner and none within a third of a
        // spacing of the far one.
        const double ix = std::round(X / ts), iy = std::round(Y / ts);
        const double tx = ix >= 1 && ix * ts < W - ts / 3 ? Strip(X - ix * ts, nw) * Overlap(fy, -o_.tickLength, 0) : 0;
        const double ty = iy >= 1 && iy * ts < H - ts / 3 ? Strip(Y - iy * ts, nw) * Overlap(fx, -o_.tickLength, 0) : 0;
        inkOver(std::max(tx, ty));
    }
    if (o_.outer) {
        inkOver(rectangle(o_.outerOffset, o_.outerWidth));
        if (o_.decorative) {
            const double w = std::max(0.7, 0.15 * mm);
            // A fine line inside the outer one, 0.6 mm away. reachOuter subtracts the same
            // distance, so graticule and grid end at it; change both together.
            inkOver(rectangle(o_.outerOffset - o_.outerWidth / 2 - 0.6 * mm - w / 2, w));
        }
    }
    if (o_.doubleGap > 0) inkOver(rectangle(o_.doubleGap, o_.doubleWidth));
    if (o_.blockWidth > 0) {
        // The block starts at the neatline's outer edge plus the gap. Place 0 puts it along the
        // horizontal side, 1 along the vertical side, and 2 is a square of side blockHeight in the
        // quadrant outside the corner. A negative shift makes it reach past the corner.
        const double near = nw / 2 + o_.blockGap, a = o_.blockShift, bw = o_.blockWidth, bh = o_.blockHeight;
        double block = 0;
        if (o_.blockPlace == 0) block = Overlap(fx, a, a + bw) * Overlap(fy, -near - bh, -near);
        if (o_.blockPlace == 1) block = Overlap(fy, a, a + bw) * Overlap(fx, -near - bh, -near);
        if (o_.blockPlace == 2) block = Overlap(fx, -near - bh, -near) * Overlap(fy, -near - bh, -near);
        inkOver(block);
    }
    // Corner coordinates. With no gap they touch the lines: one in the
    // quadrant outside the corner, one each side along the margin.
    if (o_.labelHeight > 0) {
        const double h = o_.labelHeight, len = 6 * 0.72 * h;
        // Seeded by the corner, and offset by 1 and 2 below, so that the labels at one corner do
        // not repeat each other.
        const std::uint64_t s = Hash(o_.seed, 40 + static_cast<std::uint64_t>(corner));
        const double base = o_.labelBase + o_.labelGap;
        double ink = 0, second = 0;
        if (o_.labelGap == 0 || o_.twoSystems) {
            const double quadrant = Glyphs(-fx - base, -fy - base, h, s, 6);
            const double along =
                std::max(Glyphs(fx - base, -fy - base, h, s + 1, 4), Glyphs(-fx - base, fy - base, h, s + 2, 4));
            ink = o_.twoSystems ? quadrant : std::max(quadrant, along);
            if (o_.twoSystems) second = along;
        } else {
            // Beside the corner just off the horizontal side, and above it.
            ink = std::max(Glyphs(-fx - base, -fy - 0.3 * mm, h, s, 6), Glyphs(fx + len / 2, -fy - base, h, s + 1, 6));
        }
        inkOver(ink);
        gridOver(second);
    }
    // The neatline, last, on top of everything; its sides run on past the
    // corner by runOn.
    const double run = nw / 2 + o_.runOn;
    inkOver(std::max(Strip(fy, nw) * Overlap(fx, -run, far), Strip(fx, nw) * Overlap(fy, -run, far)));

    if (!back) {
        // Odd seeds have a light background, even ones a dark one. Sheet uses the same rule for
        // torn corners, so the two must agree.
        const Colour scanner = (o_.seed & 1) ? Colour{236, 236, 232} : Colour{38, 38, 40};
        // Painted after the frame, so that it also cuts off lines that run on beyond the paper.
        if (o_.paperEdge > 0)
            over(scanner.r, scanner.g, scanner.b,
                 1 - Overlap(fx, -o_.paperEdge, far) * Overlap(fy, -o_.paperEdge, far));
        if (o_.cutSide >= 0) {
            const double d = o_.cutDistance;
            // 1e9 stands for no limit on the far side of the cut. Sides are numbered 0 top, 1
            // right, 2 bottom, 3 left.
            const double beyond = o_.cutSide == 0   ? Overlap(Y, -1e9, -d)
                                  : o_.cutSide == 1 ? Overlap(X, W + d, 1e9)
                                  : o_.cutSide == 2 ? Overlap(Y, H + d, 1e9)
                                                    : Overlap(X, -1e9, -d);
            over(scanner.r, scanner.g, scanner.b, beyond);
        }
    }
    return c;
}

// Worn print: along each side, stretches of the lines weaker or gone. The
// wear changes along a line, never across it, so a worn line's centre stays
// where it was drawn.
double SyntheticSheet::Wear(double X, double Y) const {
    // The result is a factor for the ink's strength.
    const double W = mapWidth_, H = mapHeight_;
    const double dX = std::min(std::abs(X), std::abs(X - W)), dY = std::min(std::abs(Y), std::abs(Y - H));
    // The nearer side decides the direction: close to the top or bottom the cells are counted
    // along X, otherwise along Y.
    const bool alongX = dY < dX;
    const double u = alongX ? X : Y;
    const double cell = std::max(6.0, 1.2 * o_.pxPerMm);
    // The offset of 2^40 keeps cells of vertical sides apart from horizontal ones with the same
    // index, which would otherwise wear alike.
    const auto i = static_cast<std::uint64_t>(static_cast<long long>(std::floor(u / cell))) + (alongX ? 0 : 1ull << 40);
    // A share o_.wear of the cells keeps at most 20 % of its ink; the others keep between 65 and
    // 100 %.
    if (HashUnit(o_.seed, 91, i) < o_.wear) return 0.2 * HashUnit(o_.seed, 92, i);
    return 0.65 + 0.35 * HashUnit(o_.seed, 93, i);
}

// The colour at a picture position, before blur, noise and JPEG. The order follows the object:
// print, then ageing of the paper, then damage, then the light, which therefore also falls on
// stains and on the scanner's background. Print is worked out in sheet coordinates and bends with
// the sheet; damage and light use picture coordinates.
SyntheticSheet::Colour SyntheticSheet::Sheet(double px, double py) const {
    const Point S = ToSheet(px, py);
    const double X = S.x, Y = S.y;
    const double W = mapWidth_, H = mapHeight_;
    Colour c{o_.paperR, o_.paperG, o_.paperB};
    auto over = [&](double r, double g, double b, double a) {
        c.r += (r - c.r) * a;
        c.g += (g - c.g) * a;
        c.b += (b - c.b) * a;
    };
    const Colour scanner = (o_.seed & 1) ? Colour{236, 236, 232} : Colour{38, 38, 40};

    if (o_.photograph) {
        const std::uint64_t s = o_.seed;
        double v[3];
        for (int ch = 0; ch < 3; ++ch) {
            double sum = 0;
            for (int k = 0; k < 6; ++k) {
                const double a = HashUnit(s, ch * 10 + k) * kPi, f = 20 + HashUnit(s, ch * 10 + k, 1) * 300;
                sum += std::sin((px * std::cos(a) + py * std::sin(a)) / f + HashUnit(s, ch, k) * 6);
            }
            // Six waves, each between -1 and 1, are scaled by 20 in effect, so the base colour
            // stays between 0 and 240.
            v[ch] = 120 + 40 * sum / 2;
        }
        c = {v[0], v[1], v[2]};
        for (int k = 0; k < 30; ++k) {
            const double bx = HashUnit(s, 100 + k) * o_.width, by = HashUnit(s, 200 + k) * o_.height;
            const double rad = 20 + HashUnit(s, 300 + k) * 200;
            const double d = std::hypot(px - bx, py - by) - rad;
            // The disc's edge is a ramp 6 pixels wide, from 3 inside to 3 outside, like something
            // slightly out of focus.
            const double a = std::clamp(0.5 - d / 6, 0.0, 1.0);
            if (a > 0)
                over(HashUnit(s, 400 + k) * 255, HashUnit(s, 500 + k) * 255, HashUnit(s, 600 + k) * 255, 0.5 * a);
        }
    } else if (o_.design != Design::House) {
        // DesignSheet deals with cover pages and frameless designs itself, so the frame setting is
        // not tested on this path.
        c = DesignSheet(X, Y, false);
    } else if (o_.frame) {
        const double inside = Overlap(X, 0, W) * Overlap(Y, 0, H);
        if (o_.content && inside > 0) {
            const Colour m = Content(X, Y);
            over(m.r, m.g, m.b, inside);
        }
        const double ink[3] = {o_.inkR, o_.inkG, o_.inkB};
        auto inkOver = [&](double coverage) { over(ink[0], ink[1], ink[2], coverage * o_.inkStrength); };
        // A rectangle `offset` outside the neatline, lines of `width`.
        auto rectangle = [&](double offset, double width) {
            // Here X and Y are not folded to the nearest corner, so all four sides are written
            // out, each as long as the outer edge to close the corners.
            const double lo = -offset - width / 2, hiX = W + offset + width / 2, hiY = H + offset + width / 2;
            return std::max(
                {Strip(Y + offset, width) * Overlap(X, lo, hiX), Strip(Y - H - offset, width) * Overlap(X, lo, hiX),
                 Strip(X + offset, width) * Overlap(Y, lo, hiY), Strip(X - W - offset, width) * Overlap(Y, lo, hiY)});
        };
        if (o_.band) {
            // Minute marks: alternate black and white from each corner.
            auto marks = [&](double u, double length, int side) {
                double cov = 0;
                const double L = o_.minuteLength;
                for (long long i = static_cast<long long>(std::floor((u - 0.5) / L));
                     i <= static_cast<long long>(std::floor((u + 0.5) / L)); ++i)
                    if (((i + side) & 1) == 0) cov += Overlap(u, std::max(0.0, i * L), std::min(length, (i + 1) * L));
                return cov;
            };
            const double bw = o_.bandWidth;
            // The last argument is the parity: opposite sides get different ones, so the marks
            // change colour from one side to the other.
            double cov = std::max({marks(X, W, 0) * Overlap(Y, -bw, 0), marks(X, W, 1) * Overlap(Y, H, H + bw),
                                   marks(Y, H, 1) * Overlap(X, -bw, 0), marks(Y, H, 0) * Overlap(X, W, W + bw)});
            inkOver(cov);
            inkOver(rectangle(bw, o_.bandLineWidth));
        }
        if (o_.outer) inkOver(rectangle(o_.outerOffset, o_.outerWidth));
        if (o_.grid) {
            // The grid runs through the margin up to the middle of the outer line, so its lines
            // cross the neatline.
            const double reach = o_.outer ? o_.outerOffset : 0;
            const double region = Overlap(X, -reach, W + reach) * Overlap(Y, -reach, H + reach);
            if (region > 0) {
                const double ca = std::cos(o_.gridAngle), sa = std::sin(o_.gridAngle);
                // The seed shifts the grid by a fraction of its spacing, separately in each
                // direction.
                const double u = X * ca + Y * sa - o_.gridSpacing * HashUnit(o_.seed, 11);
                const double v = -X * sa + Y * ca - o_.gridSpacing * HashUnit(o_.seed, 12);
                const double du = u - std::round(u / o_.gridSpacing) * o_.gridSpacing;
                const double dv = v - std::round(v / o_.gridSpacing) * o_.gridSpacing;
                inkOver(region * std::max(Strip(du, 1.3), Strip(dv, 1.3)));
            }
            // Grid numbers outside the frame beside each line's end.
            const double out = (o_.outer ? o_.outerOffset + o_.outerWidth / 2 : o_.innerWidth / 2) + 8;
            const double hgt = 16;
            const double u = X - o_.gridSpacing * HashUnit(o_.seed, 11);
            const double k = std::round(u / o_.gridSpacing);
            // Shifts by one and a half glyphs, which centres the three-glyph number on its line.
            const double lx = u - k * o_.gridSpacing + 1.5 * 0.72 * hgt;
            if (Y < -out && Y > -out - hgt - 2) inkOver(Glyphs(lx, Y + out + hgt, hgt, Hash(o_.seed, 21, k), 3));
            if (Y > H + out && Y < H + out + hgt + 2) inkOver(Glyphs(lx, Y - H - out, hgt, Hash(o_.seed, 22, k), 3));
            const double v = Y - o_.gridSpacing * HashUnit(o_.seed, 12);
            const double j = std::round(v / o_.gridSpacing);
            const double ly = v - j * o_.gridSpacing + hgt / 2;
            if (X < -out && X > -out - 4 * 0.72 * hgt)
                inkOver(Glyphs(X + out + 3 * 0.72 * hgt, ly, hgt, Hash(o_.seed, 23, j), 3));
            if (X > W + out && X < W + out + 4 * 0.72 * hgt)
                inkOver(Glyphs(X - W - out, ly, hgt, Hash(o_.seed, 24, j), 3));
        }
        if (o_.cornerLabels) {
            // Degrees and minutes beside each corner: left or right of it at the
            // height of the horizontal side, above or below it at the
            // vertical side.
            double ext = o_.innerWidth / 2;
            // The labels have to clear the farthest part of the frame that is drawn.
            if (o_.band) ext = std::max(ext, o_.bandWidth + o_.bandLineWidth / 2);
            if (o_.outer) ext = std::max(ext, o_.outerOffset + o_.outerWidth / 2);
            const double gap = 6 + 14 * HashUnit(o_.seed, 31), hgt = 18, len = 6 * 0.72 * hgt;
            for (int k = 0; k < 4; ++k) {
                const double cxs = (k == 0 || k == 3) ? 0 : W, cys = k <= 1 ? 0 : H;
                const double sxs = (k == 0 || k == 3) ? -1 : 1, sys = k <= 1 ? -1 : 1;
                // Latitude label beside the corner, outside the vertical side,
                // just off the horizontal side's extension.
                const double lx0 = sxs < 0 ? cxs - ext - gap - len : cxs + ext + gap;
                const double ly = sys < 0 ? cys - hgt - 3 : cys + 3;
                inkOver(Glyphs(X - lx0, Y - ly, hgt, Hash(o_.seed, 40 + k), 6));
                // Longitude label above or below the corner.
                const double ly0 = sys < 0 ? cys - ext - gap - hgt : cys + ext + gap;
                inkOver(Glyphs(X - (cxs - len / 2), Y - ly0, hgt, Hash(o_.seed, 50 + k), 6));
            }
        }
        // The neatline itself, last, on top of everything.
        double line = rectangle(0, o_.innerWidth);
        // The neatline falls into cells of 40 units, and a chosen cell loses its middle 16. The
        // chance is 2.5 times brokenGaps and the gap is 0.4 of a cell, so the missing share equals
        // brokenGaps: at 0.2 half of the cells lose 0.4 of their length.
        if (o_.brokenGaps > 0 && line > 0) {
            const double period = 40;
            const bool onHorizontal = std::abs(Y) < 6 || std::abs(Y - H) < 6;
            const double u = onHorizontal ? X : Y;
            const auto cell = static_cast<long long>(std::floor(u / period));
            // The first cell begins at the corner and its gap at 12, so the top left corner itself
            // is never erased. The 2^40 offset gives vertical sides their own cells.
            if (HashUnit(o_.seed, 61, static_cast<std::uint64_t>(cell) + (onHorizontal ? 0 : 1ull << 40)) <
                2.5 * o_.brokenGaps)
                line *= 1 - Overlap(u, cell * period + period * 0.3, cell * period + period * 0.7);
        }
        inkOver(line);
        // Paper cut close to the frame on one side, or a corner torn off.
        if (o_.cutSide >= 0) {
            // Painted after the frame and labels so that it covers them, while the ageing and
            // damage below still apply on top.
            const double d = o_.cutDistance;
            const double beyond = o_.cutSide == 0   ? Overlap(Y, -1e9, -d)
                                  : o_.cutSide == 1 ? Overlap(X, W + d, 1e9)
                                  : o_.cutSide == 2 ? Overlap(Y, H + d, 1e9)
                                                    : Overlap(X, -1e9, -d);
            over(scanner.r, scanner.g, scanner.b, beyond);
        }
    }

    // Paper: uneven yellowing, the back's print showing through mirrored,
    // foxing spots.
    if (o_.mottle > 0) {
        // m varies slowly between 0 and 1. With mottle 0.1 and m = 1 red keeps 93 %, green 90 %
        // and blue 85 %, so darker patches are also yellower.
        const double m = 0.5 + 0.25 * (std::sin(X / 410 + o_.seed % 7) * std::sin(Y / 530 + o_.seed % 5) +
                                       std::sin((X + 0.6 * Y) / 870 + o_.seed % 3));
        const double k = 1 - o_.mottle * m;
        c = {c.r * (0.3 + 0.7 * k), c.g * k, c.b * (k - 0.5 * o_.mottle * m)};
    }
    if (o_.showThrough > 0) {
        // The back is printed 1.5 to 6.5 mm out of register, to either side, so its lines fall
        // beside those on the front.
        const double sx = (1.5 + 5 * HashUnit(o_.seed, 81)) * o_.pxPerMm * (HashUnit(o_.seed, 83) < 0.5 ? -1 : 1);
        const double sy = (1.5 + 5 * HashUnit(o_.seed, 82)) * o_.pxPerMm * (HashUnit(o_.seed, 84) < 0.5 ? -1 : 1);
        // W - X mirrors the sheet left to right, as print is seen through paper.
        const Colour b = DesignSheet(W - X + sx, Y + sy, true);
        // 765 is three times 255, so white gives 0 and black 1. White on the back therefore leaves
        // the front almost unchanged.
        const double dark = 1 - (b.r + b.g + b.b) / 765;
        const double k = 1 - o_.showThrough * dark;
        c = {c.r * k, c.g * k, c.b * (k * 0.98 + 0.02)};
    }
    if (o_.foxing > 0) {
        const double cell = 90;
        const double gx = std::floor(px / cell), gy = std::floor(py / cell);
        const std::uint64_t id = Hash(o_.seed, static_cast<std::uint64_t>(static_cast<long long>(gx)) * 92821,
                                      static_cast<std::uint64_t>(static_cast<long long>(gy)));
        // A cell of 90 x 90 has 0.81 of the area of 100 x 100 pixels, so foxing is the expected
        // number of spots per 10,000 pixels. Above about 1.23 each cell has its one spot, and more
        // is not possible.
        if (HashUnit(id, 1) < o_.foxing * 0.81) {
            const double rad = 1.5 + 4.5 * HashUnit(id, 2);
            // The spot stays wholly inside its cell, with one pixel to spare, so no neighbouring
            // cell has to be examined.
            const double sx = gx * cell + rad + 1 + HashUnit(id, 3) * (cell - 2 * rad - 2);
            const double sy = gy * cell + rad + 1 + HashUnit(id, 4) * (cell - 2 * rad - 2);
            const double a =
                std::clamp(rad + 0.5 - std::hypot(px - sx, py - sy), 0.0, 1.0) * (0.25 + 0.35 * HashUnit(id, 5));
            if (a > 0) over(165, 120, 70, a);
        }
    }

    // Damage, in picture coordinates.
    if (o_.stainCorner >= 0) {
        // Negative inside the stain. The rim is darkest 3 pixels inside the edge, where 12 % for
        // the stain and 12 % for the rim add up; blue loses most, which makes it brownish.
        const double d = std::hypot(px - stainCentre_.x, py - stainCentre_.y) - stainRadius_;
        const double in = std::clamp(0.5 - d, 0.0, 1.0);
        const double rim = std::exp(-(d + 3) * (d + 3) / 8);
        const double k = 1 - 0.12 * in - 0.12 * rim;
        c = {c.r * k, c.g * (k - 0.03 * in), c.b * (k - 0.1 * in)};
    }
    for (const Segment& s : marks_) {
        const double d = SegmentDistance(px, py, s.x0, s.y0, s.x1, s.y1);
        if (d < s.width + 2) over(105, 105, 112, 0.55 * Strip(d, s.width));
    }
    if (o_.foldCorner >= 0) {
        // The signed distance from the fold line. The shadow is deepest on the line itself and a
        // light ridge runs 4 pixels to one side, which can raise a channel above 255, hence the
        // limit.
        const double d = (px - foldPoint_.x) * -foldDir_.y + (py - foldPoint_.y) * foldDir_.x;
        const double k = 1 - 0.16 * std::exp(-d * d / 8) + 0.05 * std::exp(-(d - 4) * (d - 4) / 6);
        c = {std::min(255.0, c.r * k), std::min(255.0, c.g * k), std::min(255.0, c.b * k)};
    }
    if (o_.tornCorner >= 0) {
        const int k = o_.tornCorner;
        const Point corner = TrueCorners()[k];
        // sx and sy point from the corner into the map, so depth grows diagonally inwards and
        // along runs parallel to the tear.
        const double sx = (k == 0 || k == 3) ? 1 : -1, sy = k <= 1 ? 1 : -1;
        const double along = -(px - corner.x) * sy + (py - corner.y) * sx;
        const double ragged = 6 * std::sin(along / 7 + o_.seed) + 4 * std::sin(along / 3.1);
        const double depth = (sx * (px - corner.x) + sy * (py - corner.y)) / std::sqrt(2.0);
        // What lies less deep than the tear gets the scanner's colour, the corner included.
        // Dividing by the root of 2 makes tornDepth a length along the sides: at 100 the tear
        // crosses each about 100 pixels from the corner, give or take the ragged edge.
        const double a = std::clamp(0.5 - (depth - o_.tornDepth / std::sqrt(2.0) - ragged), 0.0, 1.0);
        over(scanner.r, scanner.g, scanner.b, a);
    }
    if (o_.lightFalloff > 0) {
        const double angle = HashUnit(o_.seed, 71) * 2 * kPi;
        // The bracket is at most 0.707 in size, reached at a picture corner; times 1.41 it becomes
        // about 1, so t covers 0 to 1 and the darkest corner loses the full falloff.
        const double t =
            0.5 + 0.5 * ((px / o_.width - 0.5) * std::cos(angle) + (py / o_.height - 0.5) * std::sin(angle)) * 1.41;
        const double k = 1 - o_.lightFalloff * std::clamp(t, 0.0, 1.0);
        c = {c.r * k, c.g * k, c.b * k};
    }
    if (o_.vignette > 0) {
        const double dx = px / o_.width - 0.5, dy = py / o_.height - 0.5;
        // dx and dy are 0.5 at a picture corner and their squares add up to 0.5, so the factor 2
        // makes the loss there exactly the vignette's value.
        const double k = 1 - o_.vignette * 2 * (dx * dx + dy * dy);
        c = {c.r * k, c.g * k, c.b * k};
    }
    return c;
}

// Draws the given regions and leaves the rest of the picture untouched. Each region is finished on
// its own, from colour to JPEG, so no region has to wait for another.
void SyntheticSheet::Render(Picture& picture, const std::vector<SearchWindow>& regions) const {
    for (SearchWindow w : regions) {
        // Whole JPEG blocks from the picture's origin, as a full encode has them.
        w.left = std::max(0, w.left / 16 * 16);
        w.top = std::max(0, w.top / 16 * 16);
        w.right = std::min(picture.width(), (w.right + 15) / 16 * 16);
        w.bottom = std::min(picture.height(), (w.bottom + 15) / 16 * 16);
        const int width = w.right - w.left, height = w.bottom - w.top;
        if (width <= 0 || height <= 0) continue;
        // Kept in float up to the final rounding, so that blur and noise work on unrounded values.
        std::vector<float> rgb(static_cast<std::size_t>(width) * height * 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const Colour c = Sheet(w.left + x, w.top + y);
                float* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
                p[0] = static_cast<float>(c.r);
                p[1] = static_cast<float>(c.g);
                p[2] = static_cast<float>(c.b);
            }
        if (o_.blurSigma > 0) {
            // Three sigmas on either side hold nearly all of the weight: sigma 2 gives radius 6
            // and 13 weights.
            const int radius = static_cast<int>(std::ceil(3 * o_.blurSigma));
            std::vector<float> kernel(static_cast<std::size_t>(2 * radius + 1));
            float sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += kernel[i + radius] = static_cast<float>(std::exp(-i * i / (2 * o_.blurSigma * o_.blurSigma)));
            // The weights must add up to 1, or blurring would change the brightness of plain
            // paper.
            for (float& k : kernel)
                k /= sum;
            // A Gaussian can be split into a horizontal and a vertical pass. The first needs its
            // own output buffer, as overwriting in place would feed blurred values back in. At the
            // region's edge the last pixel is repeated.
            std::vector<float> tmp(rgb.size());
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    for (int ch = 0; ch < 3; ++ch) {
                        float s = 0;
                        for (int i = -radius; i <= radius; ++i) {
                            const int xx = std::clamp(x + i, 0, width - 1);
                            s += kernel[i + radius] * rgb[(static_cast<std::size_t>(y) * width + xx) * 3 + ch];
                        }
                        tmp[(static_cast<std::size_t>(y) * width + x) * 3 + ch] = s;
                    }
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    for (int ch = 0; ch < 3; ++ch) {
                        float s = 0;
                        for (int i = -radius; i <= radius; ++i) {
                            const int yy = std::clamp(y + i, 0, height - 1);
                            s += kernel[i + radius] * tmp[(static_cast<std::size_t>(yy) * width + x) * 3 + ch];
                        }
                        rgb[(static_cast<std::size_t>(y) * width + x) * 3 + ch] = s;
                    }
        }
        // Seeded by the region's position, so a region gets the same noise whatever other regions
        // are drawn before it. Noise comes after the blur, as a sensor's would, and so stays
        // sharp.
        Random noise(o_.seed * 977 + static_cast<std::uint64_t>(w.left) * 31 + static_cast<std::uint64_t>(w.top));
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = picture.Row(w.top + y) + std::ptrdiff_t{w.left} * 4;
            for (int x = 0; x < width; ++x) {
                const float* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
                double v[3];
                if (o_.design == Design::House) {
                    // One part shared by the three channels and one of their own. Each has 0.7
                    // sigma, and 0.49 + 0.49 = 0.98 of the variance makes the total close to
                    // noiseSigma.
                    const double common = o_.noiseSigma * 0.7 * noise.Gaussian();
                    for (int ch = 0; ch < 3; ++ch)
                        v[ch] = p[ch] + common + o_.noiseSigma * 0.7 * noise.Gaussian();
                } else {
                    // Both of Box-Muller's values: half the cost of the
                    // conditions' draws, which stay as their pictures were.
                    double g[4] = {};
                    // Without noise the draws are skipped, which is harmless because this
                    // generator serves nothing else.
                    if (o_.noiseSigma > 0) {
                        noise.GaussianPair(g[0], g[1]);
                        noise.GaussianPair(g[2], g[3]);
                    }
                    // g[0] is the part shared by the channels and g[1] to g[3] are their own, with
                    // the same weights as above.
                    for (int ch = 0; ch < 3; ++ch)
                        v[ch] = p[ch] + o_.noiseSigma * 0.7 * (g[0] + g[ch + 1]);
                }
                // Usual luminance weights, adding up to 1. Taken after the noise, so that the
                // noise is grey too.
                if (o_.greyscale) v[0] = v[1] = v[2] = 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2];
                // The picture stores blue first: channel 0, red, goes to byte 2, green to byte 1
                // and blue to byte 0. Noise can leave the range, so values are clamped before the
                // narrowing.
                for (int ch = 0; ch < 3; ++ch)
                    row[x * 4 + 2 - ch] = static_cast<std::uint8_t>(std::clamp(std::lround(v[ch]), 0l, 255l));
                row[x * 4 + 3] = 0xff;
            }
        }
        // A quality of 0 means no compression. Only this region is encoded, and its alignment to
        // blocks is what makes the result resemble a crop of a fully encoded picture.
        if (o_.jpegQuality > 0)
            JpegRoundTrip(picture.Row(w.top) + std::ptrdiff_t{w.left} * 4, picture.Rows().stride, width, height,
                          o_.jpegQuality);
    }
}

// For tests that look at the corners alone: the rest of the picture keeps the zeros of its fresh
// mapping, and its pages are never touched.
void SyntheticSheet::RenderCornerWindows(Picture& picture) const {
    std::vector<SearchWindow> regions;
    for (int k = 0; k < 4; ++k)
        regions.push_back(CornerWindow(o_.width, o_.height, static_cast<ImageCorner>(k)));
    Render(picture, regions);
}

// --- JPEG -----------------------------------------------------------------

namespace {

// Compresses four-byte pixels, blue first, into memory. The stride is in bytes and may be larger
// than the row, so a region inside a bigger picture can be encoded in place.
std::vector<unsigned char> Encode(const std::uint8_t* pixels, std::ptrdiff_t stride, int width, int height,
                                  int quality) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The standard error manager prints a message and ends the process on a fatal error, so the
    // calls below have no failure to check.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    // With a null pointer and size 0 libjpeg allocates the buffer itself and enlarges it as
    // needed. It belongs to the caller, who frees it with free.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 4;
    // An extension of libjpeg-turbo: four bytes per pixel, the last one ignored, which saves
    // converting rows to RGB.
    cinfo.in_color_space = JCS_EXT_BGRX;
    // Must follow the input colour space, from which the defaults are derived, and come before the
    // quality, which it would otherwise reset.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Pointer and size are final only after jpeg_finish_compress, so the copy cannot be made
    // earlier.
    std::vector<unsigned char> bytes(out, out + size);
    std::free(out);
    return bytes;
}

// Works in two ways. With `into` the vector is resized to the picture and replaces rows and
// stride; without it the pixels go to rows, which must have room for the decoded size at the given
// stride. width and height are set in both cases.
bool Decode(const unsigned char* data, std::size_t size, std::vector<std::uint8_t>* into, std::uint8_t* rows,
            std::ptrdiff_t stride, int& width, int& height) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Has to be set between reading the header, which chooses a default, and starting
    // decompression, which fixes the output format.
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    if (into) {
        into->assign(static_cast<std::size_t>(width) * height * 4, 0);
        rows = into->data();
        stride = std::ptrdiff_t{width} * 4;
    }
    // jpeg_read_scanlines advances output_scanline, which is both the loop's counter and the row
    // to write next.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rows + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

// Encodes and decodes over the same pixels, to leave the marks of compression in them. The decoded
// size equals the encoded one, so the caller's stride and memory fit.
void JpegRoundTrip(std::uint8_t* pixels, std::ptrdiff_t stride, int width, int height, int quality) {
    const std::vector<unsigned char> bytes = Encode(pixels, stride, width, height, quality);
    int w = 0, h = 0;
    Decode(bytes.data(), bytes.size(), nullptr, pixels, stride, w, h);
    // Decoding to this format leaves the fourth byte undefined, so it is set back to opaque.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[y * stride + x * 4 + 3] = 0xff;
}

// Encodes before the file is opened, and returns false if it cannot be opened, written or closed.
bool WriteJpeg(const std::string& path, const std::uint8_t* pixels, std::ptrdiff_t stride, int width, int height,
               int quality) {
    const std::vector<unsigned char> bytes = Encode(pixels, stride, width, height, quality);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts because buffered data may fail only when it is flushed.
    return std::fclose(f) == 0 && ok;
}

// Replaces the contents of pixels with tightly packed rows of width * 4 bytes, blue first, like
// the rows of Picture. Returns false when the file cannot be opened.
bool ReadJpeg(const std::string& path, std::vector<std::uint8_t>& pixels, int& width, int& height) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    std::size_t n;
    // Read in pieces until fread returns 0, so the file's size need not be known beforehand.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    if (!Decode(bytes.data(), bytes.size(), &pixels, nullptr, 0, width, height)) return false;
    // Starts at 3 and goes in steps of 4, which sets the undefined fourth byte of each pixel to
    // opaque, as JpegRoundTrip does.
    for (std::size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 0xff;
    return true;
}

}  // namespace siatkomir::corners::testing
