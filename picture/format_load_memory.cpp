// FormatLoad's pixel memory, apart from the decoders: the pixel block's
// headers and the decoders' name row types of their own alike.
#include "picture/format_load.h"
#include "picture/pixel_image.h"

namespace siatkomir::picture {

void FormatLoad::Allocate()
{
    const QSize size = Size();
    UseBuffer(AllocatePixels(size.width(), size.height(), QImage::Format_RGB32));
}

}  // namespace siatkomir::picture
