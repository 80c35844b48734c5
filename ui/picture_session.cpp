#include "ui/picture_session.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "picture/picture_load.h"
#include "picture/picture_loader.h"
#include "picture/pixel_image.h"

namespace siatkomir {

PictureSession::PictureSession(QObject* parent) : QObject(parent) {}

PictureSession::~PictureSession() {
    Stop();
}

picture::ConstRowBuffer PictureSession::Rows() const {
    if (picture_.isNull()) return {};
    return picture::RowsOf(picture_);
}

std::string PictureSession::Replace(const std::string& path) {
    // One decode for all four views. A failure raises here and changes nothing.
    PictureStart start = StartLoadingPicture(path);
    // The previous picture's memory serves the next one of its size when
    // nothing else holds it any more: it is in place already, and filling
    // fresh memory costs about as much as the decoding. Fresh memory is taken
    // here, while a failure still changes nothing.
    // A corner search still reading the picture holds it; waiting for it
    // (milliseconds) beats taking a second picture's worth of memory.
    if (start.Load) detection_.Wait();
    const bool reuse = start.Load && start.Load->CanReuse(picture_);
    if (start.Load && !reuse) start.Load->Allocate();
    Stop();
    detection_.Reset();
    picturePath_ = path;
    pictureDamaged_ = false;
    if (!start.Load) {
        picture_ = std::move(start.Picture.Image);
        ready_.SetAll();
        pictureDamaged_ = !start.Picture.DeferredError.empty();
        detection_.RowsReady(picture_, ready_);
        return std::move(start.Picture.DeferredError);
    }
    if (reuse) start.Load->UseBuffer(std::exchange(picture_, QImage()));
    // Rows arrive from worker threads; the views draw the pending ones in a
    // neutral fill until then.
    picture_ = start.Load->Image();
    ready_.SetBands({});
    load_ = std::move(start.Load);
    const std::uint64_t generation = ++loadGeneration_;
    load_->Start(
        [this, generation] {
            QMetaObject::invokeMethod(
                this, [this, generation] { DecodingProgressed(generation); }, Qt::QueuedConnection);
        },
        FirstRegions(picture_.size()));
    return {};
}

void PictureSession::Stop() {
    if (!load_) return;
    // The workers stop between two batches of rows; the buffer they write is
    // the loader's own until they have ended.
    load_->Cancel();
    load_.reset();
    ++loadGeneration_;
}

std::optional<QImage> PictureSession::PictureFor(const std::string& path) const {
    if (picture_.isNull() || path != picturePath_) return std::nullopt;
    if (load_) {
        // The scale window shows the picture whole: the rest is waited for.
        // Damage found in it is reported when the decoding's last notice
        // arrives; the scale window then decodes the file itself.
        load_->Wait();
        if (!load_->Poll().DeferredError.empty()) return std::nullopt;
    }
    if (pictureDamaged_) return std::nullopt;
    return picture_;
}

void PictureSession::DecodingProgressed(std::uint64_t generation) {
    // Notices of a picture replaced since are dropped.
    if (generation != loadGeneration_ || !load_) return;
    picture::PictureLoad::Progress progress = load_->Poll();
    const ReadyRows before = ready_;
    std::vector<ReadyRows::Area> areas;
    for (const QRect& r : progress.Regions)
        areas.push_back({r.left(), r.top(), r.right() + 1, r.bottom() + 1});
    // Rows never written stay pending until the whole picture is in and they
    // are known as blank; the regions read ahead of them stay shown.
    if (progress.Finished)
        ready_.SetAll(std::move(progress.Blank), std::move(areas));
    else
        ready_.SetBands(std::move(progress.Rows), std::move(areas));
    detection_.RowsReady(picture_, ready_);
    AnnounceArrived(before);
    if (!progress.Finished) return;

    load_->Wait();
    load_.reset();
    pictureDamaged_ = !progress.DeferredError.empty();
    emit Decoded(progress.DeferredError);
}

void PictureSession::AnnounceArrived(const ReadyRows& before) {
    const auto arrived = [&](int top, int bottom) {
        before.Split(
            top, bottom, [](int, int) {}, [&](int from, int to) { emit RowsArrived(from, to); });
    };
    if (ready_.All()) {
        arrived(0, picture_.height());
        return;
    }
    for (const ReadyRows::Band& band : ready_.Bands())
        arrived(band.Begin, band.End);
    // An area's rows are redrawn whole: what else of them is in sight stays pending.
    for (const ReadyRows::Area& area : ready_.Areas()) {
        const bool known = std::any_of(before.Areas().begin(), before.Areas().end(), [&](const ReadyRows::Area& a) {
            return a.Left == area.Left && a.Top == area.Top && a.Right == area.Right && a.Bottom == area.Bottom;
        });
        if (!known) emit RowsArrived(area.Top, area.Bottom);
    }
}

std::vector<QRect> PictureSession::FirstRegions(QSize size) const {
    // What the views will show comes first, then the windows the frame
    // corners are searched in, so that their searches need not wait for
    // whole rows of tiles.
    std::vector<QRect> regions = firstRegions_ ? firstRegions_(size) : std::vector<QRect>{};
    for (const corners::ImageCorner corner : {corners::ImageCorner::TopLeft, corners::ImageCorner::TopRight,
                                              corners::ImageCorner::BottomRight, corners::ImageCorner::BottomLeft}) {
        const corners::SearchWindow w = corners::CornerWindow(size.width(), size.height(), corner);
        regions.push_back(QRect(QPoint(w.left, w.top), QPoint(w.right - 1, w.bottom - 1)));
    }
    return regions;
}

}  // namespace siatkomir
