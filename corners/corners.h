// Finds a scanned sheet's inner frame corner (the neatline: the thin line along
// the sheet's geographic boundary) near each corner of a decoded picture, with
// sub-pixel precision and a confidence, or declines. It looks for long straight
// dark lines within a few degrees of the picture's axes, of any width a frame
// line is drawn with and any colour darker than the paper, and takes the places
// where two of them meet at a near right angle as frame corners: an "L", or a
// "T" or "+" where a side runs on past the corner to the frame around it, but
// never a crossing with the frame outside it (a grid line's) or a line ending
// at the frame. It refines the two lines at full resolution before
// intersecting them. It reads only the rows of its search window, keeps no
// state and allocates per call, so any number of threads may call it at once
// on the same picture. It does not decode, does not look at the map's content
// or lettering, and does not decide anything for the user: a proposal is a
// suggestion, and it declines rather than guess. Given the sheet's shape, it
// chooses the four corners together.
//
// Coordinates: the centre of pixel (i, j) is at (i, j); the pixel a proposal
// fixes is (lround(x), lround(y)). The corner is the intersection of the centre
// lines of the inner frame line's horizontal and vertical sides.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "picture/row_buffer.h"

namespace siatkomir::corners {

// Rows of 32-bit pixels as the picture stores them: bytes B, G, R, 0xff. The
// decoders' own row type, read-only here; a header alone, nothing to link.
using RowBuffer = ::siatkomir::picture::ConstRowBuffer;

enum class ImageCorner { TopLeft, TopRight, BottomRight, BottomLeft };

// The pixels [left, right) x [top, bottom).
struct SearchWindow {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const SearchWindow&, const SearchWindow&) = default;
};

// The points (x, y) with y * cos(angle) - x * sin(angle) == offset; angle is
// the line's direction in radians (near 0 for a horizontal side, near pi/2 for
// a vertical one). A line seen over a short stretch has a larger angle error,
// and the joint check allows for it when it extends the line to the next
// corner.
struct FrameLine {
    double angle = 0;
    double offset = 0;
    double angleError = 0;  // standard error of the angle, from the fit
    // How far from the corner towards the map the angle is the side's own
    // direction: 0 where it was fitted as a tangent at the corner, the
    // middle of the fitted stretch where it was fitted straight (a lens's
    // bow turns the side along the way).
    double angleAt = 0;
};

struct Proposal {
    bool found = false;
    double x = 0;
    double y = 0;
    double confidence = 0;  // 0..1; a found corner has at least kAcceptConfidence
    FrameLine horizontal;   // the sides found at the corner, also when declined late
    FrameLine vertical;
    const char* reason = "";  // why it declined; empty when found
    // A line runs parallel just inside one of its sides (a double neatline's
    // inner line), or a frame's corner stands inside it: set on the
    // crossings only.
    bool frameInside = false;
    // Which of its sides that line runs inside: that side is an outer frame's
    // line, and so is the neighbouring corner's on it.
    bool lineInsideHorizontal = false;
    bool lineInsideVertical = false;
};

inline constexpr double kAcceptConfidence = 0.5;

// The window searched for a corner: the picture's quarter of the width on the
// corner's side and its top or bottom eighth of the height. The loader decodes
// the top rows first and, on a second thread, the bottom eighth first, so each
// corner can be searched as soon as its eighth is in memory.
SearchWindow CornerWindow(int width, int height, ImageCorner corner);

// The frame corner in the corner's window; reads no row outside it.
Proposal FindCorner(const RowBuffer& picture, ImageCorner corner);

// Every frame corner that the corner's window shows, innermost first (the
// neatline's lies inside the band's and the outer frame's), each refined as a
// proposal; or, when there is none, why (`declined`).
struct CornerCandidates {
    std::vector<Proposal> found;
    Proposal declined;
    // Every crossing whose sides stand as a frame corner's, up to and along
    // the map, refined, innermost first, whatever its sides do past it (a
    // grid's crossings excepted); `reason` says why it did not pass on its
    // own, where it did not. For choosing the four together.
    std::vector<Proposal> crossings;
    // The picture's centre, about which a camera's lens bows the lines; 0, 0
    // when not known (the frame's own centre stands in for the lens's, and
    // a margin's width is not known).
    double centreX = 0;
    double centreY = 0;
    Proposal First() const { return found.empty() ? declined : found.front(); }
};
CornerCandidates FindCornerCandidates(const RowBuffer& picture, ImageCorner corner);

// The sheet's four corners (top-left, top-right, bottom-right, bottom-left) in
// its own flat projected plane, x to the right and y downwards, in any unit:
// a trapezoid for a sheet bounded by meridians and parallels.
struct ShapePoint {
    double x = 0;
    double y = 0;
};
using SheetShape = std::array<ShapePoint, 4>;

// The four corners chosen together. With the sheet's shape known, from every
// crossing whose sides stand at each corner: the innermost four that an
// affine map of the shape puts within a few pixels, keeping the sheet's
// proportions and square sides (paper and scanner are affine and nearly
// even; a grid's cell, or a frame with one side moved out, has other
// proportions), whose sides agree pairwise (straight, or bowed evenly by a
// lens; a bowed four is fitted through the lens that straightens its sides).
// Two such fours about as far in leave the corners where they differ
// declined; a frame line just inside a corner declines it and the corner
// sharing that side, and the whole four where two corners show one (an outer
// frame). Without the shape, or when no four fit it, the innermost four are
// judged by their sides as JudgeTogether does, a corner declined there takes
// a further crossing its neighbours agree with, and a corner with neither
// neighbour found is declined; with the shape known, so is one with a frame
// inside it, and one held by a single neighbour where another crossing
// stands on their shared side near it.
std::array<Proposal, 4> ChooseFour(const std::array<CornerCandidates, 4>& candidates,
                                   const std::optional<SheetShape>& shape = std::nullopt);

// The four corners (top-left, top-right, bottom-right, bottom-left) judged
// together: the side found at a corner must run through the neighbouring
// corner that shares it. A corner whose sides disagree with every neighbour
// found (and both corners of a side when there is no third to tell which is
// wrong) is declined.
std::array<Proposal, 4> JudgeTogether(std::array<Proposal, 4> proposals);

// The frame corner within `radius` pixels of (x, y), for a corner the user
// points at: of the crossings found there, the nearest to the point. Which
// corner of the frame is looked for follows from the quarter of the picture
// the point is in. Reads only the square of `radius` around the
// point, so the lines it sees are at most that long: a radius of 100 to 300
// pixels suits a click beside the corner.
Proposal FindCornerNear(const RowBuffer& picture, int x, int y, int radius);

}  // namespace siatkomir::corners
