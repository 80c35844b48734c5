// Every picture format the program opens, as one table: the extensions that
// pick it, its entry in the picture dialog, its name in running text, the MIME
// types a desktop offers its files under, and how the loader opens it. The
// loader, the picture dialog, siatkomir-batch's folder scan and --help all
// read it, and a test holds the menu entry and the manual page to it, so a new
// format is a row here, a decoder and its tests. The file's name decides the
// format, never its content. Header only apart from the look-ups: the
// metafile helper takes the kind without linking the decoders. No Qt.
#pragma once

#include <array>
#include <string_view>

namespace siatkomir::picture {

enum class PictureKind { Jpeg, Bitmap, Icon, Emf, Wmf, Tiff, Png };

// How the loader opens a file of the format.
enum class Opening {
    JpegBands,       // the header read at once, the rows decoded on threads of their own (jpeg_load.h)
    RowDecoder,      // the same through the decoders in this folder (format_load.h)
    QtReader,        // read whole through Qt's reader before the load returns
    MetafileHelper,  // drawn whole by siatkomir-metafile, in its sandbox
};

struct PictureFormat {
    PictureKind Kind;
    Opening How;
    std::string_view DialogName;  // the picture dialog's entry, one per extension
    std::string_view Name;        // as the manual page names it
    // Lower case, without the dot; unused places are empty.
    std::array<std::string_view, 2> Extensions;
    std::array<std::string_view, 2> MimeTypes;
};

// In the order of the picture dialog's entries.
inline constexpr PictureFormat kPictureFormats[] = {
    {PictureKind::Jpeg, Opening::JpegBands, "JPEG Image File", "JPEG", {"jpg", "jpeg"}, {"image/jpeg"}},
    {PictureKind::Bitmap, Opening::QtReader, "Bitmaps", "bitmap", {"bmp"}, {"image/bmp", "image/x-bmp"}},
    {PictureKind::Icon, Opening::QtReader, "Icons", "icon", {"ico"}, {"image/x-icon", "image/vnd.microsoft.icon"}},
    {PictureKind::Emf, Opening::MetafileHelper, "Enhanced Metafiles", "EMF", {"emf"}, {"image/emf", "image/x-emf"}},
    {PictureKind::Wmf, Opening::MetafileHelper, "Metafiles", "WMF", {"wmf"}, {"image/wmf", "image/x-wmf"}},
    {PictureKind::Tiff, Opening::RowDecoder, "TIFF Image File", "TIFF", {"tif", "tiff"}, {"image/tiff"}},
    {PictureKind::Png, Opening::RowDecoder, "PNG Image File", "PNG", {"png"}, {"image/png"}},
};

// What follows the last '.' of the path's file name; empty when it has none.
std::string_view ExtensionOf(std::string_view path);

// The format an extension (in any letter case) picks; nullptr for none.
const PictureFormat* FormatOfExtension(std::string_view extension);

}  // namespace siatkomir::picture
