// JPEG through libjpeg-turbo, decoded straight into the picture's buffer.
#pragma once

#include <cstdio>

#include "ui/picture/picture_loader.h"

namespace siatkomir::picture {

// Reads from the current position of file. A header that cannot be read raises
// AppError("JPEG error #<code>"); damage met after the header gives the
// picture decoded so far with DeferredError set.
LoadedPicture DecodeJpeg(std::FILE* file);

}  // namespace siatkomir::picture
