// Draws scans of map sheets whose frame corners are known exactly, for testing
// and measuring the corner finder. A sheet is laid out in its own flat
// coordinates (the neatline is the rectangle [0, W] x [0, H]) and mapped onto
// the picture by an exact homography (rotation, skew, perspective), so the true
// corners are the images of the rectangle's corners. Lines are anti-aliased
// from exact distances (box-filter coverage), which keeps their centre lines
// where the geometry puts them. Each condition a real scan may show is a named
// option; the picture is drawn only in the regions asked for, so a 300 MP
// sheet costs only its corner windows. Besides the conditions (one effect each
// on the house's own frame), a sheet has a frame design (how the margin round
// the neatline is drawn, after the series people scan) and any set of effects
// of paper, print, scanner and camera. It does not imitate any real map
// series' lettering or symbols, and is not used by the program itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corners/corners.h"

namespace siatkomir::corners::testing {

// One condition each, plus their mix as a realistic scan and the pictures the
// finder must decline.
enum class Condition {
    Plain,            // one 2-3 px line, clean paper, square to the picture
    Rotated,          // up to 3 degrees either way
    SkewPerspective,  // slight shear and perspective on top of a small rotation
    ThinLine,         // a 1 px line
    ThickLine,        // a 4 px line
    InnerOuter,       // thin inner line, thick outer line 15-80 px outside it
    MinuteBand,       // alternating black and white minute marks between them
    GridCrossing,     // kilometre grid run across the frame to the outer line, labels outside
    MapContent,       // contours, roads, woods tint and lettering up to the frame
    CornerLabels,     // coordinate labels just outside each corner
    Coloured,         // brown or blue frame
    Faded,            // low-contrast frame
    Broken,           // frame line with gaps
    LowQualityJpeg,   // JPEG quality 15-30
    Noise,            // strong scanner noise
    Blur,             // out-of-focus scan
    UnevenLight,      // lighting falling off across the picture
    Yellowed,         // old yellowed paper
    Fold,             // a fold crossing near a corner
    PencilMark,       // a pencil stroke near a corner
    Stain,            // a stain over a corner
    MarginCut,        // paper trimmed close to the frame on one side
    Realistic,        // band, outer line, grid, content, labels, JPEG, noise, blur, light, paper
    TornCorner,       // one corner torn off: that corner must be declined
    Photograph,       // no frame at all: all four declined
    BlankPage,        // no frame at all: all four declined
};

struct ConditionName {
    Condition condition;
    const char* name;
};
const std::vector<ConditionName>& AllConditions();

// How the frame round the neatline is drawn. The calibrated corner is always
// the neatline's (the innermost line along the sheet's meridians and
// parallels); everything else is there to mislead a finder.
enum class Design {
    House,           // what the conditions draw: line, outer line, band, grid as the seed says
    GkBand,          // minute band of alternate marks, thick outer frame 6-12 mm out, empty corner box
    GkFilledBox,     // the same, its corner boxes printed solid
    GkHatchedBox,    // the same, its corner boxes hatched
    GkGrid,          // the same with the kilometre grid through the band to the outer frame
    PreWar,          // degree and minute ticks, decorative outer frame, graticule run on past the corner
    SurveyCross,     // frame lines crossing at the corner, running on a few mm, labels touching them
    RunOnToOuter,    // neatline carried on to the outer frame: a "T" there
    RunOnToEdge,     // neatline carried on to the paper's edge
    DoubleNeatline,  // two lines 0.5-1 mm apart; the inner one is the neatline
    CivilianBrown,   // medium brown L, second-colour grid ticks, coordinates in two systems at the corner
    CivilianGrey,    // the same in grey
    GridToNeatline,  // kilometre grid inside the map ending on the neatline, the first line a few mm in
    BlockBeside,     // a thick black block right beside the corner
    Photograph,      // no frame: a photograph
    BlankPage,       // no frame: an empty page
    CoverPage,       // no frame: title, text and legend boxes
    NoNeatline,      // no frame: map content and grid to the paper's edge
};

// Which designs and effects a finder may be tuned on; figures on the others
// are the honest ones.
enum class Split { Tuned, HeldOut };

struct DesignName {
    Design design;
    const char* name;
    Split split;
    bool framed;  // false: nothing may be proposed on the page
};
const std::vector<DesignName>& AllDesigns();

// Paper, print, scanner and camera effects, any number on any design.
enum class Effect {
    Fading,  // the print faded to a light tint
    Worn,    // lines worn thin and broken
    Stain,
    Fold,
    Yellowing,    // yellowed, mottled paper
    Foxing,       // small brown spots
    ShowThrough,  // the back's lines and lettering faintly mirrored through
    Shear,        // sheet-feed shear and stretch along the feed
    Perspective,  // a camera not square to the sheet
    Barrel,       // lens bowing straight lines outwards
    Pincushion,   // lens bowing them inwards
    UnevenLight,  // light falling off across the picture and to its corners
    Blur,
    Noise,
    LowJpeg,  // JPEG quality 15-35
    Greyscale,
    TornCorner,  // one corner torn off: it must be declined
    MarginCut,   // paper trimmed close to the frame on one side
};

struct EffectName {
    Effect effect;
    const char* name;
    Split split;
};
const std::vector<EffectName>& AllEffects();

struct Point {
    double x = 0;
    double y = 0;
};

struct SheetOptions {
    int width = 2400;
    int height = 1800;
    std::uint64_t seed = 1;

    // Geometry.
    double rotation = 0;      // radians
    double skew = 0;          // shear of x by y
    double perspectiveX = 0;  // per pixel of sheet x, y from the centre
    double perspectiveY = 0;
    double marginLeft = 150, marginTop = 150, marginRight = 150, marginBottom = 150;

    // Frame.
    bool frame = true;
    double innerWidth = 2.5;
    bool band = false;
    double bandWidth = 20;  // inner line's centre to the band line's centre
    double bandLineWidth = 1.5;
    double minuteLength = 300;  // one mark of the band
    bool outer = false;
    double outerOffset = 40;  // inner line's centre to the outer line's centre
    double outerWidth = 8;
    double inkR = 20, inkG = 20, inkB = 20;
    double inkStrength = 1;  // 1 full, less for faded print
    double brokenGaps = 0;   // share of the inner line missing

    // Content.
    bool grid = false;
    double gridSpacing = 400;
    double gridAngle = 0;
    bool content = false;
    bool cornerLabels = false;
    bool photograph = false;  // texture instead of a sheet

    // Paper and scan.
    double paperR = 247, paperG = 245, paperB = 238;
    double lightFalloff = 0;  // share of brightness lost across the picture
    double blurSigma = 0;
    double noiseSigma = 2;
    int jpegQuality = 0;  // 0: no JPEG round trip

    // Damage, each near one corner (0 TL .. 3 BL) or -1.
    int foldCorner = -1;
    int pencilCorner = -1;
    int stainCorner = -1;
    int tornCorner = -1;
    double tornDepth = 120;  // how far into the map the tear reaches
    int cutSide = -1;        // 0 top, 1 right, 2 bottom, 3 left
    double cutDistance = 6;  // from the inner line's centre to the paper's edge

    // The sheet's shape: the neatline is a trapezoid whose top is shorter than
    // its bottom by `convergence` of the width (the meridians' convergence),
    // and the paper is stretched by `stretchX`, `stretchY` (shares) before the
    // scan. Both 0 for the conditions.
    double convergence = 0;
    double stretchX = 0, stretchY = 0;
    // Lens distortion after the homography: a point r from the picture's
    // centre (in half diagonals) moves to r * (1 + lens * r^2); negative is
    // barrel, positive pincushion.
    double lens = 0;

    // Everything below is drawn only for designs other than House; lengths in
    // pixels of the sheet's drawing, which is about the picture's scale.
    Design design = Design::House;
    double pxPerMm = 12;
    bool dots = false;     // 10-second dots in the band's white marks
    double markFill = 1;   // share of the band's width a black mark fills
    int cornerBox = 0;     // 0 empty, 1 filled, 2 hatched
    double runOn = 0;      // how far the neatline's sides continue past the corner
    double doubleGap = 0;  // a second line this far outside the neatline (centres)
    double doubleWidth = 0;
    double tickLength = 0;  // minute ticks outside the neatline
    double tickSpacing = 0;
    bool decorative = false;                // the outer frame as a thick line with a thin one inside it
    double paperEdge = 0;                   // paper ends this far outside the neatline (0: past the picture)
    double gridFirstX = 0, gridFirstY = 0;  // the first grid lines' distance from the top-left corner
    int gridReach = 0;                      // 0 to the outer frame, 1 ending on the neatline, 2 ticks only,
                                            // 3 over the whole page
    double gridTick = 0;                    // a tick's length either side of the neatline (reach 2)
    double gridWidth = 1.3;
    double gridR = 20, gridG = 20, gridB = 20;
    double graticuleSpacing = 0;                           // graticule lines across the map run on to the outer frame
    double labelHeight = 0;                                // corner coordinates, in glyph height (0: none)
    double labelBase = 0;                                  // the labels' distance from the neatline, before the gap
    double labelGap = 6;                                   // from labelBase to the labels (0: touching the lines)
    bool twoSystems = false;                               // second coordinates beside the corner
    double blockWidth = 0, blockHeight = 0, blockGap = 0;  // a black block beside each corner
    double blockShift = 0;                                 // along the side, from the corner outwards
    int blockPlace = 0;              // 0 along the horizontal side, 1 along the vertical, 2 diagonal
    bool cover = false;              // title, text and legend boxes, no frame
    bool contentEverywhere = false;  // map content to the paper's edge, no frame

    // Effects drawn only when set (all off for the conditions).
    double wear = 0;         // share of the lines' length worn away
    double foxing = 0;       // spots per 100 x 100 px
    double showThrough = 0;  // strength of the back's mirrored print
    double mottle = 0;       // uneven yellowing's depth
    double vignette = 0;     // light lost at the picture's corners
    bool greyscale = false;
};

// Options for a condition with random parameters drawn from the seed; the
// corners fall inside the finder's windows.
SheetOptions OptionsFor(Condition condition, int width, int height, std::uint64_t seed);
// A sheet of `design` at a resolution of 150-600 dpi drawn from the seed, a
// slight rotation and its meridians' convergence and paper stretch, with the
// effects on top; the corners fall inside the finder's windows.
SheetOptions OptionsFor(Design design, const std::vector<Effect>& effects, int width, int height, std::uint64_t seed);

// The lens model's picture-to-picture maps; Undistort inverts Distort by
// Newton steps on the radius.
Point Distort(const SheetOptions& options, Point undistorted);
Point Undistort(const SheetOptions& options, Point distorted);

// Pixels 0xffRRGGBB in rows; memory is reserved for the whole picture but only
// touched where drawn, so a 300 MP picture with four corner windows drawn
// costs those windows.
class Picture {
public:
    Picture(int width, int height);
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    RowBuffer Rows() const { return {data_, stride_, width_, height_}; }
    std::uint8_t* Row(int y) { return data_ + y * stride_; }
    int width() const { return width_; }
    // Makes rows [from, to) unreadable, so that a read there ends the
    // process; both ends must fall on page boundaries.
    void Forbid(int from, int to);
    int height() const { return height_; }

private:
    int width_;
    int height_;
    std::ptrdiff_t stride_;
    std::size_t bytes_;
    std::uint8_t* data_;
};

class SyntheticSheet {
public:
    explicit SyntheticSheet(const SheetOptions& options);

    // The neatline's corners in the picture: top-left, top-right,
    // bottom-right, bottom-left.
    std::array<Point, 4> TrueCorners() const;
    // Whether each corner is there to be found (false: torn off, or no frame).
    std::array<bool, 4> Findable() const;
    // The neatline's corners (TL, TR, BR, BL) in the sheet's flat projected
    // coordinates, x right and y down: a trapezoid with the meridians'
    // convergence, a rectangle of the sheet's aspect without. What a program
    // knows of the sheet's shape from its coordinates, before paper stretch
    // and the scan.
    std::array<Point, 4> ShapeCorners() const;
    // Where a point of those flat coordinates lands in the picture (paper
    // stretch, the homography, the lens): FlatToPicture(ShapeCorners()[k]) is
    // TrueCorners()[k].
    Point FlatToPicture(Point flat) const;
    // Where a point of the drawing's coordinates (the neatline is the
    // rectangle [0, MapWidth()] x [0, MapHeight()]) lands in the picture.
    Point ToPicture(double X, double Y) const;
    double MapWidth() const { return mapWidth_; }
    double MapHeight() const { return mapHeight_; }

    // Draws the given regions, then blurs, adds noise and round-trips them
    // through JPEG as the options say.
    void Render(Picture& picture, const std::vector<SearchWindow>& regions) const;
    // The four corner windows the finder reads.
    void RenderCornerWindows(Picture& picture) const;

    const SheetOptions& options() const { return o_; }

private:
    struct Colour {
        double r, g, b;
    };
    Colour Sheet(double px, double py) const;
    Colour Content(double X, double Y) const;
    // A design's paper, content and frame at a point of the drawing; `back`
    // draws the lines and lettering alone, for the print showing through.
    Colour DesignSheet(double X, double Y, bool back) const;
    double Wear(double X, double Y) const;
    Point ToSheet(double x, double y) const;

    SheetOptions o_;
    double mapWidth_ = 0;
    double mapHeight_ = 0;
    double h_[9] = {};                                  // sheet -> picture
    double inv_[9] = {};                                // picture -> sheet
    double flat_[9] = {};                               // flat projected coordinates -> picture
    double keystone_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // drawing -> flat
    struct Segment {
        double x0, y0, x1, y1, width, r, g, b;
    };
    double gridCos_ = 1, gridSin_ = 0;
    std::vector<Segment> roads_;
    std::vector<Segment> marks_;  // pencil strokes (picture coordinates)
    Point stainCentre_{};
    double stainRadius_ = 0;
    Point foldPoint_{}, foldDir_{};
    Point tearA_{}, tearB_{};  // the tear's edge, picture coordinates
};

// Encodes 32-bit rows as JPEG at `quality` and decodes them back in place.
void JpegRoundTrip(std::uint8_t* pixels, std::ptrdiff_t stride, int width, int height, int quality);
// Writes rows as a JPEG file.
bool WriteJpeg(const std::string& path, const std::uint8_t* pixels, std::ptrdiff_t stride, int width, int height,
               int quality);
// Reads a JPEG file into 32-bit rows (stride width * 4).
bool ReadJpeg(const std::string& path, std::vector<std::uint8_t>& pixels, int& width, int& height);

}  // namespace siatkomir::corners::testing
