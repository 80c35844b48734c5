// Compares four corner pixels with the true shape of the sheet: the sheet's four
// geographic corners are projected to the transverse Mercator zone that its .map
// names (Krassowsky 1940 ellipsoid, the one of Pulkovo 1942), an affine transform
// from that plane to the picture is fitted to the four pixels by least squares,
// and each corner's residual is the distance from its pixel to where the fit puts
// it. It only reports; it neither moves a corner nor stops a save.
//
// Why an affine fit, and what it can see. Rotation of the sheet on the scanner,
// a scale that differs along and across the scan (scanner stretch, paper that
// shrank more across its grain) and skew are all affine, so a correct scan fits
// exactly. Four points leave the six-parameter fit two degrees of freedom, one
// per axis: the misclosure, for a parallelogram TL - TR + BR - BL of the
// pixels, which no affine transform changes. The fit shares it out as a
// quarter to each corner, with alternating signs. Hence:
//
//   - one corner displaced by d pixels shows as about d / 4 at EVERY corner:
//     10 px gives 2.5 px, 2 px gives 0.5 px (a 15 by 10 minute sheet is a
//     trapezoid within 0.5 % of a parallelogram, a 3 by 2 degree one within
//     6 %, and the four shares differ by as much). The fit
//     cannot tell which corner is wrong; it says that one is, and by how much
//     (SingleCornerError: the misclosure itself, as far as one corner alone
//     would have to be off to make it; about four times the residual);
//   - perspective that makes two opposite edges differ in length by k of their
//     length L shows as about k L / 4: 0.1 % keystone on an edge of 8000 px
//     gives 2.0 px, on 12000 px 3.0 px;
//   - fixing corners at whole pixels adds at most 0.5 px per axis to each corner,
//     at most 0.5 px to the residual per axis (typically 0.15 px).
//
// The limit, kShapeResidualLimit = 2.0 px of residual, is an error of 8 px on a
// single corner: 10 px is caught with 2 px to spare (rounding to whole pixels
// moves it by 0.6 px at one standard deviation), 2 px passes with 6 to spare.
// Flatbed and drum scanners record line by line and have no central
// perspective; what is left of a non-affine distortion (paper that did not lie
// flat, uneven shrinking) is taken to stay under 0.05 % of the sheet, which
// passes on edges up to 16000 px (6 px on a 12000-px edge, 1.5 px of residual). Keystone of 0.1 % passes on sheets
// whose keystoned edge is at most 8000 px long; on bigger scans it is as large as a misplaced corner, and four points
// cannot tell the two apart.
//
// Which corner, when the four can tell. The affine fit alone never can: any one
// corner moved by the misclosure's share explains it, and through any three
// corners an affine transform passes exactly. What tells them apart is what a
// scan usually is not: sheared, or scaled differently along and across the
// sheet. So for each corner the transform through the other three is asked two
// things, each measured as how far it moves a corner of the sheet (pixels):
// how far it is from a turned, evenly scaled sheet (OthersBend), and how far
// from square it leaves the picture's axes, which a scanner's two scales keep
// square (OthersSkew). By either measure, a corner stands out when its other
// three are within kSkewLimit (what fixing corners at whole pixels leaves:
// about half a pixel) and every other three are off by kBlameRatio times that
// and by at least twice the limit, which a scan that is itself within that
// cannot make them. A corner is blamed when one measure picks it and the other
// picks no other corner. A corner off by d moves every other three by a third
// to a half of d on the first measure; the second sees one direction of it
// only, and serves where the paper or the scanner stretched the sheet. Where
// neither picks a corner all four are left to the user. A scan really sheared,
// or stretched by per cents while turned, moves every three alike, and a corner
// far off can then undo that for another three: four points cannot tell those
// apart, and that other corner is blamed (see the shape tests for how often).
//
// A scan fed in upside down or sideways, its corners clicked in their views,
// shows in the residuals: the sheet narrows toward the pole (a 15 by 10 minute
// sheet at 51 N by 0.36 %, 30 px at 300 dpi), and the narrow edge is then where
// the wide one should be. Corners given to the wrong views fit exactly but turn
// or mirror the sheet, so the sheet as fitted must also be the right way round:
// turned by at most kShapeRotationLimit degrees and not mirrored.
#pragma once

#include <array>

#include "core/corner.h"
#include "core/sheet_fields.h"
#include "mapfile/writer.h"

namespace siatkomir {

inline constexpr double kShapeResidualLimit = 2.0;   // pixels
inline constexpr double kShapeRotationLimit = 10.0;  // degrees
inline constexpr double kBlameRatio = 3.0;
inline constexpr double kSkewLimit = 1.5;  // pixels

struct PlanePoint {
    double X = 0;
    double Y = 0;
};
// Top-left, top-right, bottom-right, bottom-left; pixels, or metres in the zone.
using CornerPoints = std::array<PlanePoint, 4>;

struct ShapeCheck {
    // False when the corners cannot be compared: a sheet of no width or height,
    // or coordinates beyond a pole. Nothing else is meaningful then.
    bool Checked = false;
    std::array<double, 4> Residual{};  // pixels
    std::array<bool, 4> Exceeds{};     // residual above kShapeResidualLimit
    CornerPoints Fitted{};             // where the sheet's shape puts each corner
    double SingleCornerError = 0;      // pixels, see above
    double RotationDegrees = 0;        // of the sheet in the picture, clockwise
    bool Mirrored = false;             // or squashed flat
    bool RightWayRound = false;        // not mirrored, turned within the limit
    // Per corner: how far its pixel lies from where the other three put it
    // (the affine transform through them), that is, how far this corner is off
    // if it is the wrong one; and how far those three must skew the picture's
    // axes to agree with each other. Pixels.
    std::array<double, 4> OffOthers{};
    std::array<double, 4> OthersBend{};  // from an evenly scaled sheet
    std::array<double, 4> OthersSkew{};  // from square picture axes
    // The corner (1 to 4) the four points blame when the check failed the
    // right way round; 0 when they cannot tell or nothing failed.
    int Blamed = 0;

    // Checked, the right way round, and no residual above the limit. A message
    // about a failed check is best put as SingleCornerError: the 10 px the
    // user has to look for, not the 2.5 px each corner shows.
    bool Passed() const;
};

// `corners` as BuildSheetCorners makes them, whose corner 1 also picks the zone.
ShapeCheck CheckSheetShape(const SheetCorners& corners, const CornerPoints& pixels);
ShapeCheck CheckSheetShape(const SheetCorners& corners, const CornerPixels& pixels);

// The check of what the fields hold: the corners as the save builds them and
// the pixel fields Edit1x..Edit4y. Not checked when a field does not convert.
ShapeCheck CheckFieldsShape(const SheetFields& fields, char decimalSeparator);

// The four corners in the plane of the .map's zone: easting and northing in
// metres, no false easting. Not finite where the projection does not reach.
CornerPoints ProjectSheetCorners(const SheetCorners& corners);

}  // namespace siatkomir
