#include "picture/jpeg_load.h"

#include <algorithm>
#include <utility>

#include "picture/pixel_image.h"

namespace siatkomir::picture {

namespace {

// `bands` without the rows of `blank` (both top to bottom, apart).
std::vector<RowRange> WithoutBlank(const std::vector<RowRange>& bands, const std::vector<RowRange>& blank) {
    std::vector<RowRange> left;
    for (const RowRange& band : bands) {
        int from = band.Begin;
        for (const RowRange& gap : blank) {
            if (gap.End <= from || gap.Begin >= band.End) continue;
            if (gap.Begin > from) left.push_back({from, gap.Begin});
            from = std::max(from, gap.End);
        }
        if (from < band.End) left.push_back({from, band.End});
    }
    return left;
}

}  // namespace

void JpegLoad::Allocate() {
    UseBuffer(AllocatePixels(bands_.Width(), bands_.Height(), QImage::Format_RGB32));
}

bool JpegLoad::CanReuse(const QImage& buffer) const {
    // Sole owner, or the pixels would change under another holder.
    return buffer.isDetached() && buffer.size() == Size() && buffer.format() == QImage::Format_RGB32 &&
           buffer.bytesPerLine() == qsizetype{bands_.Width()} * 4;
}

void JpegLoad::UseBuffer(QImage buffer) {
    image_ = std::move(buffer);
    rows_ =
        RowBuffer{image_.bits(), static_cast<std::ptrdiff_t>(image_.bytesPerLine()), image_.width(), image_.height()};
}

void JpegLoad::Start(std::function<void()> notify, std::vector<QRect>) {
    if (image_.isNull()) Allocate();
    bands_.Start(rows_, std::move(notify));
}

PictureLoad::Progress JpegLoad::Poll() {
    JpegBands::Progress bands = bands_.Poll();
    Progress progress;
    // A band whose data ended early reports its rows ready while the other
    // band still decodes; those the data never reached hold what the memory
    // held (the previous scan's pixels when its memory serves this one), so
    // they are not among the rows written.
    progress.Rows = WithoutBlank(bands.Ready, bands.Blank);
    progress.Blank = std::move(bands.Blank);
    progress.Finished = bands.Finished;
    progress.DeferredError = std::move(bands.DeferredError);
    return progress;
}

LoadedPicture JpegLoad::Finish() {
    if (image_.isNull()) Allocate();
    std::vector<RowRange> blank;
    std::string damage = bands_.Finish(rows_, &blank);
    return LoadedPicture{image_, std::move(damage), std::move(blank)};
}

}  // namespace siatkomir::picture
