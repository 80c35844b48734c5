#include "picture/jpeg_load.h"

#include <utility>

#include "picture/pixel_image.h"

namespace siatkomir::picture {

void JpegLoad::Allocate()
{
    UseBuffer(AllocatePixels(bands_.Width(), bands_.Height(), QImage::Format_RGB32));
}

bool JpegLoad::CanReuse(const QImage& buffer) const
{
    // Sole owner, or the pixels would change under another holder.
    return buffer.isDetached() && buffer.size() == Size() && buffer.format() == QImage::Format_RGB32 &&
           buffer.bytesPerLine() == qsizetype{bands_.Width()} * 4;
}

void JpegLoad::UseBuffer(QImage buffer)
{
    image_ = std::move(buffer);
    rows_ = RowBuffer{image_.bits(), static_cast<std::ptrdiff_t>(image_.bytesPerLine()), image_.width(),
                      image_.height()};
}

void JpegLoad::Start(std::function<void()> notify)
{
    if (image_.isNull())
        Allocate();
    bands_.Start(rows_, std::move(notify));
}

LoadedPicture JpegLoad::Finish()
{
    if (image_.isNull())
        Allocate();
    std::vector<RowRange> blank;
    std::string damage = bands_.Finish(rows_, &blank);
    return LoadedPicture{image_, std::move(damage), std::move(blank)};
}

}  // namespace siatkomir::picture
