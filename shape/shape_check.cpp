#include "shape/shape_check.h"

#include <GeographicLib/TransverseMercator.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/convert.h"
#include "core/error.h"

namespace siatkomir {

namespace {

// Krassowsky 1940, the ellipsoid of the Pulkovo 1942 datum of the template.
constexpr double kKrassowskyA = 6378245.0;
constexpr double kKrassowskyInverseF = 298.3;

// Below this share of the sheet's own spread the four corners lie on a line.
constexpr double kFlatGram = 1e-9;

double Distance(const PlanePoint& a, const PlanePoint& b) {
    return std::hypot(a.X - b.X, a.Y - b.Y);
}

// The weights w with sum w = sum w E = sum w N = 0 over the four corners: the
// one combination of corner positions that no affine transform changes, so
// sum w (pixel) is the misclosure the fit leaves. Scaled so that the mean |w| is
// 1; for a parallelogram w is (1, -1, 1, -1).
std::array<double, 4> MisclosureWeights(const CornerPoints& plane) {
    std::array<double, 4> w;
    const auto minor = [&](int a, int b, int c) {
        return (plane[b].X - plane[a].X) * (plane[c].Y - plane[a].Y) -
               (plane[c].X - plane[a].X) * (plane[b].Y - plane[a].Y);
    };
    w[0] = minor(1, 2, 3);
    w[1] = -minor(0, 2, 3);
    w[2] = minor(0, 1, 3);
    w[3] = -minor(0, 1, 2);
    const double mean = (std::fabs(w[0]) + std::fabs(w[1]) + std::fabs(w[2]) + std::fabs(w[3])) / 4;
    for (double& v : w)
        v /= mean;
    return w;
}

// The plane's (east, south) against the picture's (right, down): a scan the
// right way round then keeps its handedness.
PlanePoint Southward(const PlanePoint& p) {
    return {p.X, -p.Y};
}

// For each corner, the affine transform through the other three: how far it
// puts this corner from its pixel, and how far from square it leaves the
// picture's axes. Its rows say how x and y grow across the sheet; a scanner's
// turn and two scales keep them at right angles, and the cosine between them is
// the skew, which moves a corner of the sheet by about that cosine times the
// sheet's mean radius at the mean scale.
void CompareWithOtherThree(const CornerPoints& plane, const CornerPoints& pixels, ShapeCheck& check) {
    PlanePoint mean;
    for (const PlanePoint& p : plane) {
        mean.X += p.X / 4;
        mean.Y += p.Y / 4;
    }
    double radius = 0;
    for (const PlanePoint& p : plane)
        radius += Distance(p, mean) / 4;
    for (int i = 0; i < 4; ++i) {
        const int a = (i + 1) % 4, b = (i + 2) % 4, c = (i + 3) % 4;
        const PlanePoint qa = Southward(plane[a]), qb = Southward(plane[b]), qc = Southward(plane[c]);
        const double u1 = qb.X - qa.X, v1 = qb.Y - qa.Y, u2 = qc.X - qa.X, v2 = qc.Y - qa.Y;
        const double det = u1 * v2 - u2 * v1;
        if (!(std::fabs(det) > 0)) {
            check.OffOthers[i] = check.OthersBend[i] = check.OthersSkew[i] = INFINITY;
            continue;
        }
        const double x1 = pixels[b].X - pixels[a].X, y1 = pixels[b].Y - pixels[a].Y;
        const double x2 = pixels[c].X - pixels[a].X, y2 = pixels[c].Y - pixels[a].Y;
        // [x1 x2; y1 y2] times the inverse of [u1 u2; v1 v2].
        const double m00 = (x1 * v2 - x2 * v1) / det, m01 = (x2 * u1 - x1 * u2) / det;
        const double m10 = (y1 * v2 - y2 * v1) / det, m11 = (y2 * u1 - y1 * u2) / det;
        const PlanePoint qi = Southward(plane[i]);
        const PlanePoint put{pixels[a].X + m00 * (qi.X - qa.X) + m01 * (qi.Y - qa.Y),
                             pixels[a].Y + m10 * (qi.X - qa.X) + m11 * (qi.Y - qa.Y)};
        check.OffOthers[i] = Distance(pixels[i], put);
        check.OthersBend[i] = std::hypot((m00 - m11) / 2, (m01 + m10) / 2) * radius;
        const double xRow = std::hypot(m00, m01), yRow = std::hypot(m10, m11);
        const double cosine = (m00 * m10 + m01 * m11) / (xRow * yRow);
        check.OthersSkew[i] = std::isfinite(cosine) ? std::fabs(cosine) * radius * std::sqrt(xRow * yRow) : INFINITY;
    }
}

// The corner whose other three agree within kSkewLimit by `measure` while
// every other three are off by kBlameRatio times that, and never by less than
// twice the limit: a scan whose own departure is under that cannot make every
// other three look off by it. 0 when no corner stands out so.
int StandsOut(const std::array<double, 4>& measure) {
    for (int i = 0; i < 4; ++i) {
        bool standsOut = measure[i] <= kSkewLimit;
        const double others = std::max(kBlameRatio * measure[i], 2 * kSkewLimit);
        for (int j = 0; j < 4; ++j)
            if (j != i && !(measure[j] >= others)) standsOut = false;
        if (standsOut) return i + 1;
    }
    return 0;
}

int BlamedCorner(const ShapeCheck& check) {
    const int even = StandsOut(check.OthersBend);
    const int square = StandsOut(check.OthersSkew);
    if (even != 0 && square != 0 && even != square) return 0;
    return even != 0 ? even : square;
}

}  // namespace

bool ShapeCheck::Passed() const {
    return Checked && RightWayRound && std::none_of(Exceeds.begin(), Exceeds.end(), [](bool e) { return e; });
}

CornerPoints ProjectSheetCorners(const SheetCorners& corners) {
    static const GeographicLib::TransverseMercator projection(kKrassowskyA, 1 / kKrassowskyInverseF, 1);
    const double centralMeridian = ZoneOfSheet(corners[0].LonDegrees).CentralMeridian;
    CornerPoints plane;
    for (int i = 0; i < 4; ++i) {
        const double lat = static_cast<double>(LatDecimal(corners[i]));
        const double lon = static_cast<double>(LonDecimal(corners[i]));
        if (!(std::fabs(lat) <= 90) || !std::isfinite(lon)) {
            plane[i] = {NAN, NAN};
            continue;
        }
        projection.Forward(centralMeridian, lat, lon, plane[i].X, plane[i].Y);
    }
    return plane;
}

ShapeCheck CheckSheetShape(const SheetCorners& corners, const CornerPoints& pixels) {
    ShapeCheck check;
    const CornerPoints plane = ProjectSheetCorners(corners);
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(plane[i].X) || !std::isfinite(plane[i].Y) || !std::isfinite(pixels[i].X) ||
            !std::isfinite(pixels[i].Y))
            return check;

    // Centred on the means, so the fitted translation is the pixels' mean and
    // only the 2 x 2 part is solved.
    PlanePoint planeMean, pixelMean;
    for (int i = 0; i < 4; ++i) {
        planeMean.X += plane[i].X / 4;
        planeMean.Y += plane[i].Y / 4;
        pixelMean.X += pixels[i].X / 4;
        pixelMean.Y += pixels[i].Y / 4;
    }
    double sxx = 0, sxy = 0, syy = 0;           // plane against itself
    double pxX = 0, pxY = 0, pyX = 0, pyY = 0;  // pixel x, y against plane X, Y
    for (int i = 0; i < 4; ++i) {
        const double u = plane[i].X - planeMean.X, v = plane[i].Y - planeMean.Y;
        const double x = pixels[i].X - pixelMean.X, y = pixels[i].Y - pixelMean.Y;
        sxx += u * u;
        sxy += u * v;
        syy += v * v;
        pxX += x * u;
        pxY += x * v;
        pyX += y * u;
        pyY += y * v;
    }
    const double gram = sxx * syy - sxy * sxy;
    if (!(gram > kFlatGram * (sxx + syy) * (sxx + syy))) return check;

    // Pixel = mean + A (plane - mean), A = [p][s]^-1.
    const double a00 = (pxX * syy - pxY * sxy) / gram;
    const double a01 = (pxY * sxx - pxX * sxy) / gram;
    const double a10 = (pyX * syy - pyY * sxy) / gram;
    const double a11 = (pyY * sxx - pyX * sxy) / gram;

    check.Checked = true;
    for (int i = 0; i < 4; ++i) {
        const double u = plane[i].X - planeMean.X, v = plane[i].Y - planeMean.Y;
        check.Fitted[i] = {pixelMean.X + a00 * u + a01 * v, pixelMean.Y + a10 * u + a11 * v};
        check.Residual[i] = Distance(pixels[i], check.Fitted[i]);
        check.Exceeds[i] = check.Residual[i] > kShapeResidualLimit;
    }
    const std::array<double, 4> w = MisclosureWeights(plane);
    PlanePoint misclosure;
    for (int i = 0; i < 4; ++i) {
        misclosure.X += w[i] * pixels[i].X;
        misclosure.Y += w[i] * pixels[i].Y;
    }
    check.SingleCornerError = std::hypot(misclosure.X, misclosure.Y);

    // North up in the picture: plane (E, -N) to pixel (x, y down) keeps its
    // handedness. The turn is that of the sheet's own west-east line, from the
    // middle of its west edge to the middle of its east edge, so that the
    // convergence of the meridians in the zone does not count as a turn.
    const double det = -(a00 * a11 - a01 * a10);
    const double scale2 = (a00 * a00 + a01 * a01 + a10 * a10 + a11 * a11) / 2;
    check.Mirrored = !(det > kFlatGram * scale2);
    const PlanePoint& tl = check.Fitted[0];
    const PlanePoint& tr = check.Fitted[1];
    const PlanePoint& br = check.Fitted[2];
    const PlanePoint& bl = check.Fitted[3];
    check.RotationDegrees =
        std::atan2((tr.Y + br.Y) - (tl.Y + bl.Y), (tr.X + br.X) - (tl.X + bl.X)) * 180 / std::numbers::pi;
    check.RightWayRound = !check.Mirrored && std::fabs(check.RotationDegrees) <= kShapeRotationLimit;
    CompareWithOtherThree(plane, pixels, check);
    if (check.RightWayRound && !check.Passed()) check.Blamed = BlamedCorner(check);
    return check;
}

ShapeCheck CheckSheetShape(const SheetCorners& corners, const CornerPixels& pixels) {
    CornerPoints points;
    for (int i = 0; i < 4; ++i)
        points[i] = {static_cast<double>(pixels[i].X), static_cast<double>(pixels[i].Y)};
    return CheckSheetShape(corners, points);
}

ShapeCheck CheckFieldsShape(const SheetFields& fields, char decimalSeparator) {
    try {
        const SheetCorners corners = BuildSheetCorners(fields, decimalSeparator);
        CornerPixels pixels;
        for (int n = 1; n <= 4; ++n)
            pixels[n - 1] = PixelPos(StrToInt(fields.Text(CornerXField(n))), StrToInt(fields.Text(CornerYField(n))));
        return CheckSheetShape(corners, pixels);
    } catch (const AppError&) {
        return ShapeCheck();
    }
}

}  // namespace siatkomir
