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

struct Random {
    std::uint64_t state;
    explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {
        for (int i = 0; i < 4; ++i) Next();
    }
    std::uint64_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    int Int(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo + 1)); }
    bool Chance(double p) { return Uniform() < p; }
    double Gaussian() {
        const double u = std::max(Uniform(), 1e-300), v = Uniform();
        return std::sqrt(-2 * std::log(u)) * std::cos(2 * kPi * v);
    }
};

std::uint64_t Hash(std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0) {
    std::uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + 0x7F4A7C159E3779B9ull) * 0xBF58476D1CE4E5B9ull ^
                      (c + 0x94D049BB133111EBull) * 0x94D049BB133111EBull;
    h ^= h >> 31;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
}
double HashUnit(std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0) {
    return static_cast<double>(Hash(a, b, c) >> 11) * 0x1.0p-53;
}

// Share of the pixel [u - 0.5, u + 0.5] inside [lo, hi].
double Overlap(double u, double lo, double hi) {
    return std::clamp(std::min(u + 0.5, hi) - std::max(u - 0.5, lo), 0.0, 1.0);
}
// Share of the pixel covered by a strip of `width` centred `d` away.
double Strip(double d, double width) { return Overlap(d, -width / 2, width / 2); }

// Seven-segment glyphs: a cheap stand-in for lettering, with the strokes and
// gaps that make printed numbers hard for a line finder.
double Glyphs(double lx, double ly, double h, std::uint64_t seed, int count) {
    const double pitch = 0.72 * h;
    const int g = static_cast<int>(std::floor(lx / pitch));
    if (g < 0 || g >= count || ly < -1 || ly > h + 1) return 0;
    const double gx = lx - g * pitch, w = 0.55 * h, sw = std::max(1.2, h / 8);
    const std::uint64_t mask = Hash(seed, static_cast<std::uint64_t>(g)) | 0x10;
    double c = 0;
    auto bar = [&](double x0, double y0, double x1, double y1) {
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

void Multiply(const double* a, const double* b, double* out) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += a[r * 3 + k] * b[k * 3 + c];
            out[r * 3 + c] = s;
        }
}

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

Point Apply(const double* m, double x, double y) {
    const double w = m[6] * x + m[7] * y + m[8];
    return {(m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w};
}

double SegmentDistance(double px, double py, double x0, double y0, double x1, double y1) {
    const double dx = x1 - x0, dy = y1 - y0;
    const double len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? std::clamp(((px - x0) * dx + (py - y0) * dy) / len2, 0.0, 1.0) : 0;
    return std::hypot(px - x0 - t * dx, py - y0 - t * dy);
}

}  // namespace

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

// --- Picture --------------------------------------------------------------

Picture::Picture(int width, int height)
    : width_(width), height_(height), stride_(std::ptrdiff_t{width} * 4),
      bytes_(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height)) {
    void* p = ::mmap(nullptr, std::max<std::size_t>(bytes_, 1), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("cannot reserve picture memory");
    data_ = static_cast<std::uint8_t*>(p);
}

Picture::~Picture() { ::munmap(data_, std::max<std::size_t>(bytes_, 1)); }

void Picture::Forbid(int from, int to) {
    if (::mprotect(data_ + from * stride_, static_cast<std::size_t>((to - from) * stride_), PROT_NONE) != 0)
        throw std::runtime_error("cannot protect rows");
}

// --- Options --------------------------------------------------------------

namespace {

// How far the frame's drawing reaches outside the neatline.
double OuterExtent(const SheetOptions& o) {
    double e = o.innerWidth / 2;
    if (o.band) e = std::max(e, o.bandWidth + o.bandLineWidth / 2);
    if (o.outer) e = std::max(e, o.outerOffset + o.outerWidth / 2);
    return e;
}

// Margins that put each corner inside its window, with the frame's outer
// parts inside the picture and the lines running a fair way into the window.
bool PlaceCorners(SheetOptions& o, Random& r) {
    const double need = OuterExtent(o) + 30;
    for (int attempt = 0; attempt < 400; ++attempt) {
        const double ww = (o.width + 3) / 4, wh = o.height / 8;
        o.marginLeft = r.Uniform(need, ww * 0.55);
        o.marginRight = r.Uniform(need, ww * 0.55);
        o.marginTop = r.Uniform(need, wh * 0.6);
        o.marginBottom = r.Uniform(need, wh * 0.6);
        SyntheticSheet sheet(o);
        const auto corners = sheet.TrueCorners();
        bool fits = true;
        for (int k = 0; k < 4 && fits; ++k) {
            const SearchWindow w = CornerWindow(o.width, o.height, static_cast<ImageCorner>(k));
            const double inwardX = std::min(90.0, 0.3 * (w.right - w.left));
            const double inwardY = std::min(90.0, 0.3 * (w.bottom - w.top));
            const bool left = k == 0 || k == 3, top = k <= 1;
            const Point c = corners[k];
            const double outX = left ? c.x - w.left : w.right - 1 - c.x;
            const double inX = left ? w.right - 1 - c.x : c.x - w.left;
            const double outY = top ? c.y - w.top : w.bottom - 1 - c.y;
            const double inY = top ? w.bottom - 1 - c.y : c.y - w.top;
            fits = outX >= need && outY >= need && inX >= inwardX && inY >= inwardY;
        }
        if (fits) return true;
        if (attempt % 50 == 49) {
            o.rotation *= 0.7;
            o.perspectiveX *= 0.7;
            o.perspectiveY *= 0.7;
        }
    }
    return false;
}

}  // namespace

SheetOptions OptionsFor(Condition condition, int width, int height, std::uint64_t seed) {
    Random r(seed * 131 + static_cast<std::uint64_t>(condition));
    SheetOptions o;
    o.width = width;
    o.height = height;
    o.seed = seed;
    o.innerWidth = r.Uniform(2, 3);
    o.rotation = r.Uniform(-0.3, 0.3) * kPi / 180;
    o.noiseSigma = r.Uniform(1.5, 3);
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
            o.inkStrength = r.Uniform(0.22, 0.4);
            o.content = r.Chance(0.5);
            break;
        case Condition::Broken:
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
            o.cutDistance = r.Uniform(o.innerWidth / 2 + 3, 14);
            if (r.Chance(0.5)) bandParts();
            break;
        case Condition::Realistic:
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
            o.tornCorner = r.Int(0, 3);
            o.tornDepth = r.Uniform(60, 200);
            if (r.Chance(0.5)) bandParts();
            o.content = r.Chance(0.5);
            break;
        case Condition::Photograph:
            o.frame = false;
            o.photograph = true;
            break;
        case Condition::BlankPage:
            o.frame = false;
            o.lightFalloff = r.Uniform(0, 0.2);
            break;
    }
    if (!PlaceCorners(o, r)) throw std::runtime_error("sheet does not fit its corner windows");
    return o;
}

// --- Sheet ----------------------------------------------------------------

SyntheticSheet::SyntheticSheet(const SheetOptions& options) : o_(options) {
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
    Multiply(shear, centre, m1);
    Multiply(rotate, m1, m2);
    Multiply(perspective, m2, m3);
    Multiply(place, m3, h_);
    Invert(h_, inv_);

    Random r(o_.seed * 7919 + 17);
    // Roads: straight stretches at any angle, some square to the frame.
    for (int i = 0; i < 14; ++i) {
        const double x0 = r.Uniform(-200, mapWidth_ + 200), y0 = r.Uniform(-200, mapHeight_ + 200);
        double angle = r.Uniform(0, kPi);
        if (r.Chance(0.3)) angle = r.Int(0, 1) * kPi / 2 + r.Uniform(-0.02, 0.02);
        const double len = r.Uniform(300, 3000);
        const bool major = r.Chance(0.4);
        roads_.push_back({x0, y0, x0 + len * std::cos(angle), y0 + len * std::sin(angle), major ? r.Uniform(3, 5) : r.Uniform(1.5, 2.5),
                          major ? 200.0 : 60.0, major ? 60.0 : 60.0, major ? 40.0 : 60.0});
    }
    const auto corners = TrueCorners();
    auto near = [&](int k, double reach) {
        return Point{corners[k].x + r.Uniform(-reach, reach), corners[k].y + r.Uniform(-reach, reach)};
    };
    if (o_.pencilCorner >= 0) {
        for (int i = 0; i < 3; ++i) {
            const Point p = near(o_.pencilCorner, 100);
            double angle = r.Uniform(0, kPi);
            if (i == 0) angle = r.Int(0, 1) * kPi / 2 + r.Uniform(-0.05, 0.05);
            const double len = r.Uniform(40, 220);
            marks_.push_back({p.x, p.y, p.x + len * std::cos(angle), p.y + len * std::sin(angle), r.Uniform(1.2, 2.2), 0, 0, 0});
        }
    }
    if (o_.stainCorner >= 0) {
        stainCentre_ = near(o_.stainCorner, 50);
        stainRadius_ = r.Uniform(40, 130);
    }
    if (o_.foldCorner >= 0) {
        foldPoint_ = near(o_.foldCorner, 140);
        const double angle = r.Chance(0.6) ? r.Int(0, 1) * kPi / 2 + r.Uniform(-0.03, 0.03) : r.Uniform(0, kPi);
        foldDir_ = {std::cos(angle), std::sin(angle)};
    }
}

std::array<Point, 4> SyntheticSheet::TrueCorners() const {
    return {ToPicture(0, 0), ToPicture(mapWidth_, 0), ToPicture(mapWidth_, mapHeight_), ToPicture(0, mapHeight_)};
}

std::array<bool, 4> SyntheticSheet::Findable() const {
    std::array<bool, 4> f{};
    for (int k = 0; k < 4; ++k) f[k] = o_.frame && o_.tornCorner != k;
    return f;
}

Point SyntheticSheet::ToSheet(double x, double y) const { return Apply(inv_, x, y); }
Point SyntheticSheet::ToPicture(double X, double Y) const { return Apply(h_, X, Y); }

SyntheticSheet::Colour SyntheticSheet::Content(double X, double Y) const {
    const std::uint64_t seed = o_.seed;
    Colour c{o_.paperR, o_.paperG, o_.paperB};
    auto over = [&](double r, double g, double b, double a) {
        c.r += (r - c.r) * a;
        c.g += (g - c.g) * a;
        c.b += (b - c.b) * a;
    };
    const double s1 = HashUnit(seed, 1) * 6, s2 = HashUnit(seed, 2) * 6, s3 = HashUnit(seed, 3) * 6;
    // Woods.
    const double f = std::sin(X / 173 + s1) * std::sin(Y / 211 + s2) + 0.5 * std::sin((X + Y) / 97 + s3);
    if (f > 0.3) over(196, 226, 184, std::min(1.0, (f - 0.3) * 6) * 0.9);
    // Contours: level lines of a smooth height field.
    const double a1 = 30, a2 = 25, a3 = 20;
    const double g = a1 * std::sin(X / 310 + s1) + a2 * std::sin(Y / 270 + s2) + a3 * std::sin((X - Y) / 190 + s3);
    const double gx = a1 / 310 * std::cos(X / 310 + s1) + a3 / 190 * std::cos((X - Y) / 190 + s3);
    const double gy = a2 / 270 * std::cos(Y / 270 + s2) - a3 / 190 * std::cos((X - Y) / 190 + s3);
    const double grad = std::max(std::hypot(gx, gy), 0.02);
    const double level = g / 5;
    const double nearest = std::round(level);
    const double dist = std::abs(level - nearest) * 5 / grad;
    const bool index = static_cast<long long>(nearest) % 5 == 0;
    over(175, 110, 60, Strip(dist, index ? 2.2 : 1.2));
    // Roads.
    for (const Segment& s : roads_) {
        const double d = SegmentDistance(X, Y, s.x0, s.y0, s.x1, s.y1);
        if (d < s.width + 2) over(s.r, s.g, s.b, Strip(d, s.width));
    }
    // Lettering in cells.
    const double cell = 220;
    const auto cx = static_cast<long long>(std::floor(X / cell)), cy = static_cast<long long>(std::floor(Y / cell));
    const std::uint64_t h = Hash(seed, static_cast<std::uint64_t>(cx) * 7919, static_cast<std::uint64_t>(cy));
    if ((h & 0xff) < 150) {
        const double height = 10 + (h >> 8) % 12;
        const int count = 3 + static_cast<int>((h >> 16) % 5);
        const double wx = cx * cell + ((h >> 24) % 1000) / 1000.0 * (cell - count * 0.72 * height);
        const double wy = cy * cell + ((h >> 34) % 1000) / 1000.0 * (cell - height);
        const double t = Glyphs(X - wx, Y - wy, height, h, count);
        if (t > 0) over(25, 25, 25, t);
    }
    return c;
}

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
            v[ch] = 120 + 40 * sum / 2;
        }
        c = {v[0], v[1], v[2]};
        for (int k = 0; k < 30; ++k) {
            const double bx = HashUnit(s, 100 + k) * o_.width, by = HashUnit(s, 200 + k) * o_.height;
            const double rad = 20 + HashUnit(s, 300 + k) * 200;
            const double d = std::hypot(px - bx, py - by) - rad;
            const double a = std::clamp(0.5 - d / 6, 0.0, 1.0);
            if (a > 0) over(HashUnit(s, 400 + k) * 255, HashUnit(s, 500 + k) * 255, HashUnit(s, 600 + k) * 255, 0.5 * a);
        }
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
            const double lo = -offset - width / 2, hiX = W + offset + width / 2, hiY = H + offset + width / 2;
            return std::max({Strip(Y + offset, width) * Overlap(X, lo, hiX), Strip(Y - H - offset, width) * Overlap(X, lo, hiX),
                             Strip(X + offset, width) * Overlap(Y, lo, hiY), Strip(X - W - offset, width) * Overlap(Y, lo, hiY)});
        };
        if (o_.band) {
            // Minute marks: alternate black and white from each corner.
            auto marks = [&](double u, double length, int side) {
                double cov = 0;
                const double L = o_.minuteLength;
                for (long long i = static_cast<long long>(std::floor((u - 0.5) / L)); i <= static_cast<long long>(std::floor((u + 0.5) / L)); ++i)
                    if (((i + side) & 1) == 0) cov += Overlap(u, std::max(0.0, i * L), std::min(length, (i + 1) * L));
                return cov;
            };
            const double bw = o_.bandWidth;
            double cov = std::max({marks(X, W, 0) * Overlap(Y, -bw, 0), marks(X, W, 1) * Overlap(Y, H, H + bw),
                                   marks(Y, H, 1) * Overlap(X, -bw, 0), marks(Y, H, 0) * Overlap(X, W, W + bw)});
            inkOver(cov);
            inkOver(rectangle(bw, o_.bandLineWidth));
        }
        if (o_.outer) inkOver(rectangle(o_.outerOffset, o_.outerWidth));
        if (o_.grid) {
            const double reach = o_.outer ? o_.outerOffset : 0;
            const double region = Overlap(X, -reach, W + reach) * Overlap(Y, -reach, H + reach);
            if (region > 0) {
                const double ca = std::cos(o_.gridAngle), sa = std::sin(o_.gridAngle);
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
            const double lx = u - k * o_.gridSpacing + 1.5 * 0.72 * hgt;
            if (Y < -out && Y > -out - hgt - 2) inkOver(Glyphs(lx, Y + out + hgt, hgt, Hash(o_.seed, 21, k), 3));
            if (Y > H + out && Y < H + out + hgt + 2) inkOver(Glyphs(lx, Y - H - out, hgt, Hash(o_.seed, 22, k), 3));
            const double v = Y - o_.gridSpacing * HashUnit(o_.seed, 12);
            const double j = std::round(v / o_.gridSpacing);
            const double ly = v - j * o_.gridSpacing + hgt / 2;
            if (X < -out && X > -out - 4 * 0.72 * hgt) inkOver(Glyphs(X + out + 3 * 0.72 * hgt, ly, hgt, Hash(o_.seed, 23, j), 3));
            if (X > W + out && X < W + out + 4 * 0.72 * hgt) inkOver(Glyphs(X - W - out, ly, hgt, Hash(o_.seed, 24, j), 3));
        }
        if (o_.cornerLabels) {
            // Degrees and minutes beside each corner: left or right of it at the
            // height of the horizontal side, above or below it at the
            // vertical side.
            double ext = o_.innerWidth / 2;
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
        if (o_.brokenGaps > 0 && line > 0) {
            const double period = 40;
            const bool onHorizontal = std::abs(Y) < 6 || std::abs(Y - H) < 6;
            const double u = onHorizontal ? X : Y;
            const auto cell = static_cast<long long>(std::floor(u / period));
            if (HashUnit(o_.seed, 61, static_cast<std::uint64_t>(cell) + (onHorizontal ? 0 : 1ull << 40)) < 2.5 * o_.brokenGaps)
                line *= 1 - Overlap(u, cell * period + period * 0.3, cell * period + period * 0.7);
        }
        inkOver(line);
        // Paper cut close to the frame on one side, or a corner torn off.
        if (o_.cutSide >= 0) {
            const double d = o_.cutDistance;
            const double beyond = o_.cutSide == 0 ? Overlap(Y, -1e9, -d) : o_.cutSide == 1 ? Overlap(X, W + d, 1e9)
                                  : o_.cutSide == 2 ? Overlap(Y, H + d, 1e9) : Overlap(X, -1e9, -d);
            over(scanner.r, scanner.g, scanner.b, beyond);
        }
    }

    // Damage, in picture coordinates.
    if (o_.stainCorner >= 0) {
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
        const double d = (px - foldPoint_.x) * -foldDir_.y + (py - foldPoint_.y) * foldDir_.x;
        const double k = 1 - 0.16 * std::exp(-d * d / 8) + 0.05 * std::exp(-(d - 4) * (d - 4) / 6);
        c = {std::min(255.0, c.r * k), std::min(255.0, c.g * k), std::min(255.0, c.b * k)};
    }
    if (o_.tornCorner >= 0) {
        const int k = o_.tornCorner;
        const Point corner = TrueCorners()[k];
        const double sx = (k == 0 || k == 3) ? 1 : -1, sy = k <= 1 ? 1 : -1;
        const double along = -(px - corner.x) * sy + (py - corner.y) * sx;
        const double ragged = 6 * std::sin(along / 7 + o_.seed) + 4 * std::sin(along / 3.1);
        const double depth = (sx * (px - corner.x) + sy * (py - corner.y)) / std::sqrt(2.0);
        const double a = std::clamp(0.5 - (depth - o_.tornDepth / std::sqrt(2.0) - ragged), 0.0, 1.0);
        over(scanner.r, scanner.g, scanner.b, a);
    }
    if (o_.lightFalloff > 0) {
        const double angle = HashUnit(o_.seed, 71) * 2 * kPi;
        const double t = 0.5 + 0.5 * ((px / o_.width - 0.5) * std::cos(angle) + (py / o_.height - 0.5) * std::sin(angle)) * 1.41;
        const double k = 1 - o_.lightFalloff * std::clamp(t, 0.0, 1.0);
        c = {c.r * k, c.g * k, c.b * k};
    }
    return c;
}

void SyntheticSheet::Render(Picture& picture, const std::vector<SearchWindow>& regions) const {
    for (SearchWindow w : regions) {
        // Whole JPEG blocks from the picture's origin, as a full encode has them.
        w.left = std::max(0, w.left / 16 * 16);
        w.top = std::max(0, w.top / 16 * 16);
        w.right = std::min(picture.width(), (w.right + 15) / 16 * 16);
        w.bottom = std::min(picture.height(), (w.bottom + 15) / 16 * 16);
        const int width = w.right - w.left, height = w.bottom - w.top;
        if (width <= 0 || height <= 0) continue;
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
            const int radius = static_cast<int>(std::ceil(3 * o_.blurSigma));
            std::vector<float> kernel(static_cast<std::size_t>(2 * radius + 1));
            float sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += kernel[i + radius] = static_cast<float>(std::exp(-i * i / (2 * o_.blurSigma * o_.blurSigma)));
            for (float& k : kernel) k /= sum;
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
        Random noise(o_.seed * 977 + static_cast<std::uint64_t>(w.left) * 31 + static_cast<std::uint64_t>(w.top));
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = picture.Row(w.top + y) + std::ptrdiff_t{w.left} * 4;
            for (int x = 0; x < width; ++x) {
                const float* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
                const double common = o_.noiseSigma * 0.7 * noise.Gaussian();
                for (int ch = 0; ch < 3; ++ch) {
                    const double v = p[ch] + common + o_.noiseSigma * 0.7 * noise.Gaussian();
                    row[x * 4 + 2 - ch] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l));
                }
                row[x * 4 + 3] = 0xff;
            }
        }
        if (o_.jpegQuality > 0)
            JpegRoundTrip(picture.Row(w.top) + std::ptrdiff_t{w.left} * 4, picture.Rows().stride, width, height,
                          o_.jpegQuality);
    }
}

void SyntheticSheet::RenderCornerWindows(Picture& picture) const {
    std::vector<SearchWindow> regions;
    for (int k = 0; k < 4; ++k) regions.push_back(CornerWindow(o_.width, o_.height, static_cast<ImageCorner>(k)));
    Render(picture, regions);
}

// --- JPEG -----------------------------------------------------------------

namespace {

std::vector<unsigned char> Encode(const std::uint8_t* pixels, std::ptrdiff_t stride, int width, int height, int quality) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<unsigned char> bytes(out, out + size);
    std::free(out);
    return bytes;
}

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
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    if (into) {
        into->assign(static_cast<std::size_t>(width) * height * 4, 0);
        rows = into->data();
        stride = std::ptrdiff_t{width} * 4;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rows + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

void JpegRoundTrip(std::uint8_t* pixels, std::ptrdiff_t stride, int width, int height, int quality) {
    const std::vector<unsigned char> bytes = Encode(pixels, stride, width, height, quality);
    int w = 0, h = 0;
    Decode(bytes.data(), bytes.size(), nullptr, pixels, stride, w, h);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels[y * stride + x * 4 + 3] = 0xff;
}

bool WriteJpeg(const std::string& path, const std::uint8_t* pixels, std::ptrdiff_t stride, int width, int height,
               int quality) {
    const std::vector<unsigned char> bytes = Encode(pixels, stride, width, height, quality);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool ReadJpeg(const std::string& path, std::vector<std::uint8_t>& pixels, int& width, int& height) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    if (!Decode(bytes.data(), bytes.size(), &pixels, nullptr, 0, width, height)) return false;
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xff;
    return true;
}

}  // namespace siatkomir::corners::testing
