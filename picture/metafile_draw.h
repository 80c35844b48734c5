// What siatkomir-metafile does with a metafile once it has read it: check its
// structure, convert it to SVG (libemf2svg, libwmf) and draw that at the
// picture's own size. The helper process runs this; the fuzz targets run it in
// their own process.
#pragma once

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <optional>
#include <vector>

#include "picture/metafile_protocol.h"
#include "picture/picture_caps.h"

namespace siatkomir::picture::metafile {

struct Drawing {
    QByteArray Svg;
    std::int64_t Width;  // pixels
    std::int64_t Height;
};

// Zero bytes added after the data: a record whose fields claim more than its
// size then reads zeros instead of whatever lies past the allocation. Reserve
// them when reading the file, to spare a copy.
inline constexpr std::size_t kReadPadding = 64 * 1024;

// `data` holds the whole file; it is padded here. nullopt when the file is not
// valid, declares more than maxPixels, or declares a frame far larger than
// its bytes could fill (over 4 megapixels and over 128 pixels a byte).
std::optional<Drawing> ConvertToSvg(PictureKind kind, std::vector<unsigned char>& data,
                                    std::int64_t maxPixels = kMaxPicturePixels);

// Loads what the conversion would otherwise fetch from disk on first use
// (fonts for both converters, Qt's image formats), so that it can then run
// where files cannot be opened. Needs a QGuiApplication.
void PrepareForSandbox();

// Draws the SVG 1:1 on white. Needs a QGuiApplication (text needs its fonts).
std::optional<QImage> RenderDrawing(const Drawing& drawing);

}  // namespace siatkomir::picture::metafile
