#include "ui/picture_session.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "picture/format_load.h"
#include "picture/jpeg_load.h"
#include "picture/picture_loader.h"

namespace siatkomir {

namespace {

// `bands` without the rows of `blank` (both top to bottom, apart).
std::vector<ReadyRows::Band> WithoutBlank(const std::vector<ReadyRows::Band>& bands,
                                          const std::vector<ReadyRows::Band>& blank) {
    std::vector<ReadyRows::Band> left;
    for (const ReadyRows::Band& band : bands) {
        int from = band.Begin;
        for (const ReadyRows::Band& gap : blank) {
            if (gap.End <= from || gap.Begin >= band.End) continue;
            if (gap.Begin > from) left.push_back({from, gap.Begin});
            from = std::max(from, gap.End);
        }
        if (from < band.End) left.push_back({from, band.End});
    }
    return left;
}

// The rows of [0, height) outside `bands` (top to bottom, apart).
std::vector<ReadyRows::Band> RowsOutside(const std::vector<ReadyRows::Band>& bands, int height) {
    std::vector<ReadyRows::Band> outside;
    int from = 0;
    for (const ReadyRows::Band& band : bands) {
        if (band.Begin > from) outside.push_back({from, band.Begin});
        from = std::max(from, band.End);
    }
    if (from < height) outside.push_back({from, height});
    return outside;
}

}  // namespace

PictureSession::PictureSession(QObject* parent) : QObject(parent) {}

PictureSession::~PictureSession() { Stop(); }

picture::RowBuffer PictureSession::Rows() const {
    if (picture_.isNull()) return {};
    // Read only: constBits() leaves the shared image as it is.
    return {const_cast<std::uint8_t*>(picture_.constBits()), static_cast<std::size_t>(picture_.bytesPerLine()),
            picture_.width(), picture_.height()};
}

std::string PictureSession::Replace(const std::string& path) {
    // One decode for all four views. A failure raises here and changes nothing.
    PictureStart start = StartLoadingPicture(path);
    if (start.Format) return ReplaceWithFormat(path, std::move(start.Format));
    // The previous picture's memory serves the next one of its size when
    // nothing else holds it any more: it is in place already, and filling
    // fresh memory costs about as much as the decoding. Fresh memory is taken
    // here, while a failure still changes nothing.
    // A corner search still reading the picture holds it; waiting for it
    // (milliseconds) beats taking a second picture's worth of memory.
    if (start.Jpeg) detection_.Wait();
    const bool reuse = start.Jpeg && start.Jpeg->CanReuse(picture_);
    if (start.Jpeg && !reuse) start.Jpeg->Allocate();
    Stop();
    detection_.Reset();
    picturePath_ = path;
    pictureDamaged_ = false;
    if (!start.Jpeg) {
        picture_ = std::move(start.Picture.Image);
        ready_.SetAll();
        pictureDamaged_ = !start.Picture.DeferredError.empty();
        detection_.RowsReady(picture_, ready_);
        return std::move(start.Picture.DeferredError);
    }
    if (reuse) start.Jpeg->UseBuffer(std::exchange(picture_, QImage()));
    // Rows arrive from worker threads; the views draw the pending ones in a
    // neutral fill until then.
    picture_ = start.Jpeg->Image();
    ready_.SetBands({});
    load_ = std::move(start.Jpeg);
    const std::uint64_t generation = ++loadGeneration_;
    load_->Start([this, generation] {
        QMetaObject::invokeMethod(
            this, [this, generation] { DecodingProgressed(generation); }, Qt::QueuedConnection);
    });
    return {};
}

void PictureSession::Stop() {
    if (format_) {
        format_->Cancel();
        format_.reset();
        ++loadGeneration_;
    }
    if (!load_) return;
    // The workers stop between two batches of rows; the buffer they write is
    // the loader's own until they have ended.
    load_->Cancel();
    load_.reset();
    ++loadGeneration_;
}

std::optional<QImage> PictureSession::PictureFor(const std::string& path) const {
    if (picture_.isNull() || path != picturePath_) return std::nullopt;
    if (format_) {
        format_->Wait();
        if (!format_->Poll().DeferredError.empty()) return std::nullopt;
    }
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
    picture::JpegLoad::Progress progress = load_->Poll();
    const ReadyRows before = ready_;
    if (progress.Finished) {
        ready_.SetAll(std::move(progress.Blank));
    } else {
        // A band whose data ended early reports its rows ready while the
        // other band still decodes; those the data never reached hold what
        // the memory held (the previous scan's pixels when its memory serves
        // this one), so they stay pending until the whole picture is in and
        // they are known as blank.
        ready_.SetBands(WithoutBlank(progress.Ready, progress.Blank));
    }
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
        before.Split(top, bottom, [](int, int) {}, [&](int from, int to) { emit RowsArrived(from, to); });
    };
    if (ready_.All()) {
        arrived(0, picture_.height());
        return;
    }
    for (const ReadyRows::Band& band : ready_.Bands()) arrived(band.Begin, band.End);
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

std::string PictureSession::ReplaceWithFormat(const std::string& path, std::shared_ptr<picture::FormatLoad> load) {
    // As for a JPEG: the previous picture's memory when nothing else holds it,
    // else fresh memory taken while a failure still changes nothing.
    detection_.Wait();
    const bool reuse = load->CanReuse(picture_);
    if (!reuse) load->Allocate();
    Stop();
    detection_.Reset();
    picturePath_ = path;
    pictureDamaged_ = false;
    if (reuse) load->UseBuffer(std::exchange(picture_, QImage()));
    picture_ = load->Image();
    ready_.SetBands({});
    format_ = std::move(load);
    const std::uint64_t generation = ++loadGeneration_;
    format_->Start(
        [this, generation] {
            QMetaObject::invokeMethod(
                this, [this, generation] { FormatProgressed(generation); }, Qt::QueuedConnection);
        },
        FirstRegions(picture_.size()));
    return {};
}

void PictureSession::FormatProgressed(std::uint64_t generation) {
    if (generation != loadGeneration_ || !format_) return;
    picture::FormatLoad::Progress progress = format_->Poll();
    const ReadyRows before = ready_;
    std::vector<ReadyRows::Band> bands;
    for (const auto& [begin, end] : progress.Rows) bands.push_back({begin, end});
    std::vector<ReadyRows::Area> areas;
    for (const QRect& r : progress.Regions) areas.push_back({r.left(), r.top(), r.right() + 1, r.bottom() + 1});
    if (progress.Finished) {
        // Damage stops a TIFF or PNG short: rows it never wrote whole hold
        // what the memory held (the previous scan's pixels when its memory
        // serves this one), and are blank as a cut JPEG's are, but for the
        // regions read ahead of them, which stay shown.
        ready_.SetAll(RowsOutside(bands, picture_.height()), std::move(areas));
    } else {
        ready_.SetBands(std::move(bands), std::move(areas));
    }
    detection_.RowsReady(picture_, ready_);
    AnnounceArrived(before);
    if (!progress.Finished) return;

    format_->Wait();
    format_.reset();
    pictureDamaged_ = !progress.DeferredError.empty();
    emit Decoded(progress.DeferredError);
}

}  // namespace siatkomir
