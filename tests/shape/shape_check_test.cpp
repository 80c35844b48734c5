#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "core/sheet_fields.h"
#include "shape/shape_check.h"
#include "sheet_ready_to_save.h"

namespace siatkomir {
namespace {

constexpr double kDegree = std::numbers::pi / 180;

SheetCorners Sheet(const char* lonDeg, const char* lonMin, const char* latDeg, const char* latMin, const char* width,
                   const char* height) {
    MemorySheetFields fields;
    fields.SetText(Field::MaskEdit1, lonDeg);
    fields.SetText(Field::MaskEdit2, lonMin);
    fields.SetText(Field::MaskEdit3, latDeg);
    fields.SetText(Field::MaskEdit4, latMin);
    fields.SetText(Field::Edit5, width);
    fields.SetText(Field::Edit6, height);
    return BuildSheetCorners(fields, '.');
}

// How a scanner sees the sheet: the zone's plane scaled to make the sheet
// `widthPixels` wide (8500 is a 15 by 10 minute sheet at 300 dpi), turned so that the sheet's west-east line lies
// turned clockwise by `rotationDegrees` (the meridians converge, so in the zone's plane it is turned already),
// stretched across and skewed, then keystoned: the right edge longer than the left by `keystoneX` of its length and the
// bottom edge longer than the top by `keystoneY`.
struct Scan {
    double rotationDegrees = 0;
    double widthPixels = 8500;
    double stretchX = 1;
    double skewDegrees = 0;
    double keystoneX = 0;
    double keystoneY = 0;
};

CornerPoints Scanned(const SheetCorners& corners, const Scan& scan) {
    const CornerPoints plane = ProjectSheetCorners(corners);
    PlanePoint mean;
    for (const PlanePoint& p : plane) {
        mean.X += p.X / 4;
        mean.Y += p.Y / 4;
    }
    const double convergence = std::atan2(plane[1].Y + plane[2].Y - plane[0].Y - plane[3].Y,
                                          plane[1].X + plane[2].X - plane[0].X - plane[3].X);
    const double pixelsPerMetre = scan.widthPixels /
                                  std::hypot(plane[1].X + plane[2].X - plane[0].X - plane[3].X,
                                             plane[1].Y + plane[2].Y - plane[0].Y - plane[3].Y) *
                                  2;
    const double c = std::cos(scan.rotationDegrees * kDegree + convergence);
    const double s = std::sin(scan.rotationDegrees * kDegree + convergence);
    const double skew = std::tan(scan.skewDegrees * kDegree);
    CornerPoints flat;
    PlanePoint low{1e300, 1e300}, high{-1e300, -1e300};
    for (int i = 0; i < 4; ++i) {
        const double e = (plane[i].X - mean.X) * pixelsPerMetre * scan.stretchX;
        const double n = (plane[i].Y - mean.Y) * pixelsPerMetre;
        const double x = e + skew * -n, y = -n;
        flat[i] = {c * x - s * y, s * x + c * y};
        low = {std::min(low.X, flat[i].X), std::min(low.Y, flat[i].Y)};
        high = {std::max(high.X, flat[i].X), std::max(high.Y, flat[i].Y)};
    }
    const double width = high.X - low.X, height = high.Y - low.Y;
    CornerPoints pixels;
    for (int i = 0; i < 4; ++i) {
        // Centred perspective: the scale grows by the keystone across the sheet.
        const double w = 1 - scan.keystoneX * flat[i].X / width - scan.keystoneY * flat[i].Y / height;
        pixels[i] = {5000 + flat[i].X / w, 4000 + flat[i].Y / w};
    }
    return pixels;
}

double Largest(const std::array<double, 4>& values) {
    return std::max(std::max(values[0], values[1]), std::max(values[2], values[3]));
}

int ExceedCount(const ShapeCheck& check) {
    int count = 0;
    for (bool e : check.Exceeds)
        count += e;
    return count;
}

const char* const kCornerNames[4] = {"top-left", "top-right", "bottom-right", "bottom-left"};

struct SheetCase {
    const char* name;
    SheetCorners corners;
};

const SheetCase kSheets[] = {
    {"M-34-037-A, 15 by 10 minutes", Sheet("18", "0", "51", "0", "15", "10")},
    {"sheet ready to save at 19 30 E", Sheet("19", "30", "50", "20", "15", "10")},
    {"last sheet of a zone, 23 45 E", Sheet("23", "45", "52", "0", "15", "10")},
    {"N-33-4, 3 by 2 degrees", Sheet("15", "0", "54", "0", "180", "120")},
    {"west of Greenwich", Sheet("-4", "30", "40", "20", "30", "20")},
    {"south of the equator", Sheet("27", "0", "-33", "40", "15", "10")},
    {"far north, double sheet of 60 by 20 minutes", Sheet("30", "0", "70", "0", "60", "20")},
};

const Scan kScans[] = {
    {.rotationDegrees = 0},
    {.rotationDegrees = 3},
    {.rotationDegrees = -3},
    {.rotationDegrees = 1.3, .stretchX = 1.004, .skewDegrees = 0.15},
    {.rotationDegrees = -2.2, .widthPixels = 11000, .stretchX = 0.996, .skewDegrees = -0.1},
};

TEST(ShapeCheck, AffineScansFitExactly) {
    for (const SheetCase& sheet : kSheets) {
        for (const Scan& scan : kScans) {
            const ShapeCheck check = CheckSheetShape(sheet.corners, Scanned(sheet.corners, scan));
            const std::string where = std::string(sheet.name) + ", turned " + std::to_string(scan.rotationDegrees);
            ASSERT_TRUE(check.Checked) << where;
            EXPECT_TRUE(check.Passed()) << where;
            EXPECT_LT(Largest(check.Residual), 1e-6) << where;
            EXPECT_LT(check.SingleCornerError, 1e-5) << where;
            EXPECT_NEAR(check.RotationDegrees, scan.rotationDegrees, 0.2) << where;
        }
    }
}

// One corner off by 10 px in any of eight directions shows at every corner as
// about 2.5 px and is caught; 2 px shows as 0.5 px and passes. With a little
// perspective on top (0.01 % one way, 0.005 % the other) the verdicts hold.
TEST(ShapeCheck, TenPixelsOnOneCornerCaughtTwoPixelsNot) {
    for (const SheetCase& sheet : kSheets) {
        for (const Scan& affine : kScans) {
            Scan keystoned = affine;
            keystoned.keystoneX = 0.0001;
            keystoned.keystoneY = -0.00005;
            for (const Scan& scan : {affine, keystoned}) {
                const CornerPoints exact = Scanned(sheet.corners, scan);
                for (int corner = 0; corner < 4; ++corner) {
                    for (int direction = 0; direction < 8; ++direction) {
                        const double angle = direction * 45 * kDegree;
                        const std::string where =
                            std::string(sheet.name) + ", turned " + std::to_string(scan.rotationDegrees) +
                            (scan.keystoneX != 0 ? ", keystoned, " : ", ") + kCornerNames[corner] + " moved toward " +
                            std::to_string(direction * 45) + " degrees";
                        for (double offset : {10.0, 2.0}) {
                            CornerPoints pixels = exact;
                            pixels[corner].X += offset * std::cos(angle);
                            pixels[corner].Y += offset * std::sin(angle);
                            const ShapeCheck check = CheckSheetShape(sheet.corners, pixels);
                            ASSERT_TRUE(check.Checked) << where;
                            EXPECT_TRUE(check.RightWayRound) << where;
                            EXPECT_EQ(check.Passed(), offset == 2) << where << ", " << offset << " px";
                            EXPECT_EQ(ExceedCount(check), offset == 10 ? 4 : 0) << where;
                            if (scan.keystoneX == 0) {
                                EXPECT_NEAR(Largest(check.Residual), offset / 4, offset / 4 * 0.08)
                                    << where << ", " << offset << " px";
                                EXPECT_NEAR(check.SingleCornerError, offset, offset * 0.06)
                                    << where << ", " << offset << " px";
                            }
                        }
                    }
                }
            }
        }
    }
}

// Which corner is off, over every sheet, eight directions and whole pixels or
// not. A scan turned and evenly scaled: a corner moved 10 px (which the check
// catches with room to spare) is blamed nearly always, 15 px and more always,
// and never another corner; the blamed corner's figure is how far it was moved
// (on whole pixels within 3 px: the three others' rounding, carried across the
// sheet to the fourth). Stretched along the sheet's axes, fewer are blamed and
// still none wrongly at 10 and 15 px.
// FIXME: a scan that is really sheared, or stretched by several per cent while
// the sheet lies turned in it, skews every three alike, and a corner far off
// can undo that for three that take it in: another corner is then blamed in up
// to a sixth of the cases. Four points cannot tell; the bounds below pin today's
// rule.
TEST(ShapeCheck, OneCornerMovedIsBlamedWhereTheScanIsEvenOrSquare) {
    struct BlameScan {
        const char* name;
        Scan scan;
        std::array<double, 3> rightAtLeast;  // share of the cases, at 10, 15 and 40 px
        std::array<double, 3> wrongAtMost;
    };
    const BlameScan scans[] = {
        {"even", {.rotationDegrees = 0}, {0.95, 1, 1}, {0, 0, 0}},
        {"turned 3 degrees", {.rotationDegrees = 3}, {0.95, 1, 1}, {0, 0, 0}},
        {"stretched 0.4 %", {.stretchX = 1.004}, {0.1, 0.2, 0.5}, {0, 0, 0.01}},
        {"stretched 3 %", {.stretchX = 1.03}, {0, 0, 0.15}, {0.03, 0.11, 0.07}},
        {"turned and sheared",
         {.rotationDegrees = 1.3, .stretchX = 1.004, .skewDegrees = 0.15},
         {0, 0, 0},
         {0, 0.1, 0.17}},
        {"sheared the other way",
         {.rotationDegrees = -2.2, .widthPixels = 11000, .skewDegrees = -0.1},
         {0, 0, 0},
         {0.01, 0.1, 0.01}},
    };
    const double offsets[3] = {10, 15, 40};
    for (const BlameScan& scan : scans) {
        for (int o = 0; o < 3; ++o) {
            int right = 0, wrong = 0, cases = 0;
            for (const SheetCase& sheet : kSheets) {
                const CornerPoints exact = Scanned(sheet.corners, scan.scan);
                for (int corner = 0; corner < 4; ++corner) {
                    for (int direction = 0; direction < 8; ++direction) {
                        const double angle = (direction * 45 + 10) * kDegree;
                        for (const bool whole : {false, true}) {
                            const std::string where = std::string(sheet.name) + ", " + scan.name + ", " +
                                                      kCornerNames[corner] + " moved " + std::to_string(offsets[o]) +
                                                      " px toward " + std::to_string(direction * 45 + 10) + " degrees" +
                                                      (whole ? ", whole pixels" : "");
                            CornerPoints pixels = exact;
                            pixels[corner].X += offsets[o] * std::cos(angle);
                            pixels[corner].Y += offsets[o] * std::sin(angle);
                            if (whole)
                                for (PlanePoint& p : pixels)
                                    p = {std::round(p.X), std::round(p.Y)};
                            const ShapeCheck check = CheckSheetShape(sheet.corners, pixels);
                            ASSERT_FALSE(check.Passed()) << where;
                            ++cases;
                            if (check.Blamed == corner + 1) {
                                ++right;
                                EXPECT_NEAR(check.OffOthers[corner], offsets[o], whole ? 3 : 1e-6) << where;
                            } else if (check.Blamed != 0) {
                                ++wrong;
                                if (scan.wrongAtMost[o] == 0) ADD_FAILURE() << where << ": blamed " << check.Blamed;
                            }
                        }
                    }
                }
            }
            const std::string where = std::string(scan.name) + ", " + std::to_string(offsets[o]) + " px";
            EXPECT_GE(right, scan.rightAtLeast[o] * cases) << where << ": " << right << " of " << cases;
            EXPECT_LE(wrong, scan.wrongAtMost[o] * cases) << where << ": " << wrong << " of " << cases;
        }
    }
}

// Nothing is blamed where nothing failed, nor where the sheet lies turned over:
// there every corner may be the wrong one.
TEST(ShapeCheck, NothingBlamedWhenTheCheckPassesOrTheSheetIsTurnedOver) {
    const SheetCorners sheet = Sheet("18", "0", "51", "0", "15", "10");
    CornerPoints pixels = Scanned(sheet, {});
    pixels[2].X += 2;
    EXPECT_TRUE(CheckSheetShape(sheet, pixels).Passed());
    EXPECT_EQ(CheckSheetShape(sheet, pixels).Blamed, 0);
    const CornerPoints exact = Scanned(sheet, {});
    const CornerPoints swapped = {exact[1], exact[0], exact[3], exact[2]};
    const ShapeCheck mirrored = CheckSheetShape(sheet, swapped);
    ASSERT_TRUE(mirrored.Checked);
    EXPECT_FALSE(mirrored.RightWayRound);
    EXPECT_EQ(mirrored.Blamed, 0);
}

struct PerspectiveCase {
    const char* name;
    double widthPixels;  // the sheet at 51 N is 1.057 times as high as it is wide
    double keystoneX;
    double keystoneY;
    bool passes;
    double largestResidual;
};

TEST(ShapeCheck, PerspectiveWithinTheLimitPasses) {
    const SheetCorners sheet = Sheet("18", "0", "51", "0", "15", "10");
    const PerspectiveCase cases[] = {
        {"0.05 % both ways, 8500 px", 8500, 0.0005, 0.0005, true, 1.50},
        {"0.05 %, 11000 px", 11000, 0.0005, 0, true, 1.40},
        {"0.1 %, 6600 px", 6600, 0.001, 0, true, 1.68},
        {"0.1 % the other way, 7000 px", 7000, 0, -0.001, true, 1.70},
        // Four corners cannot tell this much perspective from a misplaced
        // corner: 0.1 % of 11 600 px is the 11.6 px of a corner placed wrong.
        {"0.1 %, 11000 px", 11000, 0.001, 0, false, 2.80},
    };
    for (const auto& c : cases) {
        const Scan scan{
            .rotationDegrees = 2, .widthPixels = c.widthPixels, .keystoneX = c.keystoneX, .keystoneY = c.keystoneY};
        const ShapeCheck check = CheckSheetShape(sheet, Scanned(sheet, scan));
        EXPECT_EQ(check.Passed(), c.passes) << c.name;
        EXPECT_NEAR(Largest(check.Residual), c.largestResidual, 0.02) << c.name;
    }
}

// A scan turned by a half or a quarter, each view's corner clicked: the
// sheet narrows toward the pole (by 30 px on this one), and the narrow edge is
// now where the wide one should be.
TEST(ShapeCheck, TurnedScansFail) {
    const SheetCorners sheet = Sheet("18", "0", "51", "0", "15", "10");
    const CornerPoints upright = Scanned(sheet, {.rotationDegrees = 0.5});
    CornerPoints halfTurn, quarterTurn;
    for (int i = 0; i < 4; ++i) {
        const PlanePoint& p = upright[(i + 2) % 4];
        halfTurn[i] = {10000 - p.X, 8000 - p.Y};
        const PlanePoint& q = upright[(i + 3) % 4];
        quarterTurn[i] = {8000 - q.Y, q.X};
    }
    for (const CornerPoints& pixels : {halfTurn, quarterTurn}) {
        const ShapeCheck check = CheckSheetShape(sheet, pixels);
        ASSERT_TRUE(check.Checked);
        EXPECT_TRUE(check.RightWayRound);
        EXPECT_FALSE(check.Passed());
        EXPECT_GT(check.SingleCornerError, 40);
    }
}

// Corner positions given to the wrong views (typed into the wrong fields) fit
// an affine transform exactly but turn or mirror the sheet.
TEST(ShapeCheck, CornersInTheWrongViewsFail) {
    const SheetCorners sheet = Sheet("18", "0", "51", "0", "15", "10");
    const CornerPoints upright = Scanned(sheet, {.rotationDegrees = 1});
    struct {
        const char* name;
        int from[4];  // which upright corner each view shows
        double rotation;
        bool mirrored;
    } const cases[] = {
        {"each view given the opposite corner", {2, 3, 0, 1}, 181, false},
        {"each view given the next corner back", {3, 0, 1, 2}, -89, false},
        {"each view given the next corner on", {1, 2, 3, 0}, 91, false},
        {"left and right swapped", {1, 0, 3, 2}, 0, true},
        {"top and bottom swapped", {3, 2, 1, 0}, 0, true},
    };
    for (const auto& c : cases) {
        CornerPoints pixels;
        for (int i = 0; i < 4; ++i)
            pixels[i] = upright[c.from[i]];
        const ShapeCheck check = CheckSheetShape(sheet, pixels);
        ASSERT_TRUE(check.Checked) << c.name;
        EXPECT_FALSE(check.Passed()) << c.name;
        EXPECT_FALSE(check.RightWayRound) << c.name;
        EXPECT_EQ(check.Mirrored, c.mirrored) << c.name;
        if (!c.mirrored) {
            EXPECT_NEAR(std::remainder(check.RotationDegrees - c.rotation, 360), 0, 0.5) << c.name;
        }
    }

    CornerPoints samePoint;
    samePoint.fill({100, 100});
    const ShapeCheck flat = CheckSheetShape(sheet, samePoint);
    EXPECT_TRUE(flat.Mirrored);
    EXPECT_FALSE(flat.Passed());

    const Scan turned{.rotationDegrees = 9.5};
    EXPECT_TRUE(CheckSheetShape(sheet, Scanned(sheet, turned)).Passed());
    const Scan tooFar{.rotationDegrees = 10.5};
    EXPECT_FALSE(CheckSheetShape(sheet, Scanned(sheet, tooFar)).Passed());
}

TEST(ShapeCheck, SheetsThatCannotBeProjectedAreNotChecked) {
    const CornerPoints pixels = {{{100, 100}, {4000, 100}, {4000, 3000}, {100, 3000}}};
    const struct {
        const char* name;
        SheetCorners corners;
    } cases[] = {
        {"no width", Sheet("18", "0", "51", "0", "0", "10")},
        {"no height", Sheet("18", "0", "51", "0", "15", "0")},
        {"beyond the pole", Sheet("18", "0", "90", "5", "15", "10")},
        {"beyond the south pole", Sheet("18", "0", "-90", "0", "15", "10")},
    };
    for (const auto& c : cases) {
        const ShapeCheck check = CheckSheetShape(c.corners, pixels);
        EXPECT_FALSE(check.Checked) << c.name;
        EXPECT_FALSE(check.Passed()) << c.name;
    }
}

// A sheet ready to save, in whole pixels: its top edge is 13 px shorter than the
// bottom one, as the meridians converge, against 15 px in the pixels.
TEST(ShapeCheck, WholePixelsOfASheetReadyToSave) {
    const MemorySheetFields fields = testing::SheetReadyToSave("/mapy/M-34-037-A.jpg");
    const SheetCorners corners = BuildSheetCorners(fields, '.');
    const CornerPixels pixels = {PixelPos(100, 120), PixelPos(3900, 110), PixelPos(3910, 2600), PixelPos(95, 2610)};
    const ShapeCheck check = CheckSheetShape(corners, pixels);
    ASSERT_TRUE(check.Checked);
    EXPECT_TRUE(check.Passed());
    EXPECT_NEAR(Largest(check.Residual), 0.4, 0.1);
    EXPECT_NEAR(check.RotationDegrees, -0.1, 0.1);

    CornerPixels off = pixels;
    off[2] = PixelPos(3920, 2600);
    EXPECT_FALSE(CheckSheetShape(corners, off).Passed());
}

TEST(ShapeCheck, FromTheFields) {
    MemorySheetFields fields = testing::SheetReadyToSave("/mapy/M-34-037-A.jpg");
    EXPECT_TRUE(CheckFieldsShape(fields, '.').Passed());
    fields.SetText(Field::Edit3x, "3920");
    const ShapeCheck off = CheckFieldsShape(fields, '.');
    EXPECT_TRUE(off.Checked);
    EXPECT_FALSE(off.Passed());
    EXPECT_NEAR(off.SingleCornerError, 11.7, 0.1);
    fields.SetText(Field::Edit4y, "");
    EXPECT_FALSE(CheckFieldsShape(fields, '.').Checked);
    fields = testing::SheetReadyToSave("/mapy/M-34-037-A.jpg");
    fields.SetText(Field::MaskEdit2, "30,5");
    EXPECT_FALSE(CheckFieldsShape(fields, '.').Checked);
}

}  // namespace
}  // namespace siatkomir
