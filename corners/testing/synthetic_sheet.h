// Draws scans of map sheets whose frame corners are known exactly, for testing
// and measuring the corner finder. A sheet is laid out in its own flat
// coordinates (the neatline is the rectangle [0, W] x [0, H]) and mapped onto
// the picture by an exact homography (rotation, skew, perspective), so the true
// corners are the images of the rectangle's corners. Lines are anti-aliased
// from exact distances (box-filter coverage), which keeps their centre lines
// where the geometry puts them. Each condition a real scan may show is a named
// option; the picture is drawn only in the regions asked for, so a 300 MP
// sheet costs only its corner windows. It does not imitate any real map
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

struct Point {
    double x = 0;
    double y = 0;
};

struct SheetOptions {
    int width = 2400;
    int height = 1800;
    std::uint64_t seed = 1;

    // Geometry.
    double rotation = 0;              // radians
    double skew = 0;                  // shear of x by y
    double perspectiveX = 0;          // per pixel of sheet x, y from the centre
    double perspectiveY = 0;
    double marginLeft = 150, marginTop = 150, marginRight = 150, marginBottom = 150;

    // Frame.
    bool frame = true;
    double innerWidth = 2.5;
    bool band = false;
    double bandWidth = 20;            // inner line's centre to the band line's centre
    double bandLineWidth = 1.5;
    double minuteLength = 300;        // one mark of the band
    bool outer = false;
    double outerOffset = 40;          // inner line's centre to the outer line's centre
    double outerWidth = 8;
    double inkR = 20, inkG = 20, inkB = 20;
    double inkStrength = 1;           // 1 full, less for faded print
    double brokenGaps = 0;            // share of the inner line missing

    // Content.
    bool grid = false;
    double gridSpacing = 400;
    double gridAngle = 0;
    bool content = false;
    bool cornerLabels = false;
    bool photograph = false;          // texture instead of a sheet

    // Paper and scan.
    double paperR = 247, paperG = 245, paperB = 238;
    double lightFalloff = 0;          // share of brightness lost across the picture
    double blurSigma = 0;
    double noiseSigma = 2;
    int jpegQuality = 0;              // 0: no JPEG round trip

    // Damage, each near one corner (0 TL .. 3 BL) or -1.
    int foldCorner = -1;
    int pencilCorner = -1;
    int stainCorner = -1;
    int tornCorner = -1;
    double tornDepth = 120;           // how far into the map the tear reaches
    int cutSide = -1;                 // 0 top, 1 right, 2 bottom, 3 left
    double cutDistance = 6;           // from the inner line's centre to the paper's edge
};

// Options for a condition with random parameters drawn from the seed; the
// corners fall inside the finder's windows.
SheetOptions OptionsFor(Condition condition, int width, int height, std::uint64_t seed);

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
    Point ToSheet(double x, double y) const;
    Point ToPicture(double X, double Y) const;

    SheetOptions o_;
    double mapWidth_ = 0;
    double mapHeight_ = 0;
    double h_[9] = {};     // sheet -> picture
    double inv_[9] = {};   // picture -> sheet
    struct Segment {
        double x0, y0, x1, y1, width, r, g, b;
    };
    std::vector<Segment> roads_;
    std::vector<Segment> marks_;    // pencil strokes (picture coordinates)
    Point stainCentre_{};
    double stainRadius_ = 0;
    Point foldPoint_{}, foldDir_{};
    Point tearA_{}, tearB_{};       // the tear's edge, picture coordinates
};

// Encodes 32-bit rows as JPEG at `quality` and decodes them back in place.
void JpegRoundTrip(std::uint8_t* pixels, std::ptrdiff_t stride, int width, int height, int quality);
// Writes rows as a JPEG file.
bool WriteJpeg(const std::string& path, const std::uint8_t* pixels, std::ptrdiff_t stride, int width, int height,
               int quality);
// Reads a JPEG file into 32-bit rows (stride width * 4).
bool ReadJpeg(const std::string& path, std::vector<std::uint8_t>& pixels, int& width, int& height);

}  // namespace siatkomir::corners::testing
