/*
 * Takes the extension from a path and finds its row in the constant table, which the returned
 * pointer refers to.
 */
#include "picture/formats/picture_format.h"

#include "core/text.h"

namespace siatkomir::picture {

std::string_view ExtensionOf(std::string_view path) {
    const std::size_t nameStart = path.rfind('/') + 1;  // npos + 1 == 0
    const std::size_t dot = path.rfind('.');
    // A dot before the file name belongs to a folder: "a.b/c" has no extension.
    if (dot == std::string_view::npos || dot < nameStart) return {};
    return path.substr(dot + 1);
}

const PictureFormat* FormatOfExtension(std::string_view extension) {
    if (extension.empty()) return nullptr;
    for (const PictureFormat& format : kPictureFormats)
        for (std::string_view known : format.Extensions)
            if (!known.empty() && SameLetters(extension, known)) return &format;
    return nullptr;
}

}  // namespace siatkomir::picture
