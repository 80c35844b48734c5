// Loads a scanned map sheet (JPEG, BMP, ICO, EMF, WMF) into one QImage that
// every view shares. The picture may be several hundred megapixels, so the
// decoders write straight into the final buffer and never keep a second copy.
#pragma once

#include <QImage>

#include <cstdint>
#include <string>

namespace siatkomir {

struct LoadedPicture {
    // Format_RGB32, or Format_ARGB32_Premultiplied for icons.
    QImage Image;
    // Set when the picture loaded but its data was damaged ("JPEG error #%d").
    // The window shows it once, after the picture is on screen.
    std::string DeferredError;
};

// The largest picture accepted, in pixels (1 GiB of RGB32). Files declaring
// more are refused before any pixel memory is taken.
inline constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 28;

// path: file-system bytes. The decoder follows the file name's extension, not
// the content. Failures raise AppError with the text the user sees.
LoadedPicture LoadPicture(const std::string& path);

// Where the metafile converter lives; by default siatkomir-metafile beside the
// running executable.
void SetMetafileHelperPath(const std::string& path);

}  // namespace siatkomir
