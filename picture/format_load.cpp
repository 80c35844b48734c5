#include "picture/format_load.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "picture/formats/byte_source.h"
#include "picture/formats/png_decoder.h"
#include "picture/formats/decode_control.h"
#include "picture/formats/tiff_decoder.h"
#include "picture/pixel_block.h"
#include "picture/pixel_image.h"

namespace siatkomir::picture {

struct FormatLoad::Impl {
    std::unique_ptr<TiffDecoder> tiff;
    std::unique_ptr<PngDecoder> png;
    RowBuffer rows;
    FinalCells ready;
    std::vector<PixelRect> first;
    std::vector<QRect> firstAsked;
    std::atomic<bool> cancel{false};
    std::atomic<bool> notifyPending{false};
    std::atomic<bool> finished{false};
    std::function<void()> notify;
    std::mutex errorMutex;
    std::string error;
    std::uint64_t fileSize = 0;
    std::thread worker;
    std::thread placer;

    PictureInfo Info() const { return tiff ? tiff->Info() : png->Info(); }

    void ResetReady() {
        const PictureInfo info = Info();
        if (tiff)
            ready.Reset(info.Width, info.Height, tiff->CellWidth(), tiff->CellHeight());
        else
            ready.Reset(info.Width, info.Height, info.Width, info.Height);
    }

    // A PNG is decoded on one thread, top to bottom: meanwhile another one
    // has the kernel put the picture's memory in place a little ahead of the
    // rows being written (fresh memory can be slow to come), never far ahead,
    // and only for a file big enough to fill what it reaches, so that a
    // file whose data ends early still costs about what it drew.
    void PlaceAhead() {
        constexpr std::uint64_t kSmallFile = std::uint64_t{1} << 20;
        constexpr std::uintptr_t kAhead = std::uintptr_t{32} << 20;
        constexpr std::uintptr_t kStep = std::uintptr_t{4} << 20;
        if (!png || fileSize < kSmallFile || rows.pixels == nullptr || rows.height == 0) return;
        const auto base = reinterpret_cast<std::uintptr_t>(rows.pixels);
        const std::uintptr_t end = PageDown(base + static_cast<std::uintptr_t>(rows.stride) * rows.height);
        std::uintptr_t placed = PageUp(base);
        while (placed < end && !cancel.load(std::memory_order_relaxed) && !finished.load(std::memory_order_relaxed)) {
            const std::vector<RowRange> written = ready.ReadyRows();
            const int rowsDone = written.empty() || written.front().Begin > 0 ? 0 : written.front().End;
            const std::uintptr_t limit =
                std::min(end, base + static_cast<std::uintptr_t>(rows.stride) * rowsDone + kAhead);
            if (placed >= limit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const std::uintptr_t size = std::min(kStep, PageUp(limit - placed));
            if (!PlacePages(placed, std::min(size, end - placed))) return;
            placed += size;
        }
    }

    // At most one notice waits for a Poll(): a PNG marks every row.
    void Notify() {
        if (notify && !notifyPending.exchange(true)) notify();
    }

    DecodeOutcome Decode(int threads) {
        DecodeControl control;
        control.Threads = threads;
        control.Cancel = &cancel;
        control.Ready = &ready;
        control.First = first;
        try {
            return tiff ? tiff->Decode(rows, control) : png->Decode(rows, control);
        } catch (const std::exception&) {
            // Memory for a strip's buffer, say: what was read stays.
            return DecodeOutcome{false, tiff ? messages::kTiffNotValid : messages::kPngNotValid};
        }
    }
};

namespace {

// The rows of [0, height) outside `bands` (top to bottom, apart).
std::vector<RowRange> RowsOutside(const std::vector<RowRange>& bands, int height) {
    std::vector<RowRange> outside;
    int from = 0;
    for (const RowRange& band : bands) {
        if (band.Begin > from) outside.push_back({from, band.Begin});
        from = std::max(from, band.End);
    }
    if (from < height) outside.push_back({from, height});
    return outside;
}

int WorkerThreads() {
    // A second thread only pays where a second core runs it.
    return std::thread::hardware_concurrency() < 2 ? 1 : 2;
}

}  // namespace

std::vector<QRect> CornerWindows(QSize size) {
    const int w = std::max(1, size.width() / 4);
    const int h = std::max(1, size.height() / 8);
    const int right = size.width() - w;
    const int bottom = size.height() - h;
    return {QRect(0, 0, w, h), QRect(right, 0, w, h), QRect(0, bottom, w, h), QRect(right, bottom, w, h)};
}

FormatLoad::FormatLoad(int fd, PictureKind kind) : kind_(kind), impl_(std::make_unique<Impl>()) {
    std::shared_ptr<const ByteSource> source = ByteSource::FromFd(fd);
    impl_->fileSize = source->Size();
    if (kind == PictureKind::Tiff)
        impl_->tiff = std::make_unique<TiffDecoder>(std::move(source));
    else
        impl_->png = std::make_unique<PngDecoder>(std::move(source));
}

FormatLoad::~FormatLoad() {
    Cancel();
    Wait();
}

QSize FormatLoad::Size() const {
    const PictureInfo info = impl_->Info();
    return QSize(info.Width, info.Height);
}

void FormatLoad::Allocate() {
    const QSize size = Size();
    UseBuffer(AllocatePixels(size.width(), size.height(), QImage::Format_RGB32));
}

bool FormatLoad::CanReuse(const QImage& buffer) const {
    // Sole owner, or the pixels would change under another holder.
    return buffer.isDetached() && buffer.size() == Size() && buffer.format() == QImage::Format_RGB32 &&
           buffer.bytesPerLine() == qsizetype{buffer.width()} * 4;
}

void FormatLoad::UseBuffer(QImage buffer) {
    image_ = std::move(buffer);
    // Taken while this is the image's only copy, so that it never detaches.
    impl_->rows =
        RowBuffer{image_.bits(), static_cast<std::ptrdiff_t>(image_.bytesPerLine()), image_.width(), image_.height()};
}

void FormatLoad::Start(std::function<void()> notify, std::vector<QRect> first) {
    if (image_.isNull()) Allocate();
    if (first.empty()) first = CornerWindows(Size());
    const QRect whole(QPoint(0, 0), Size());
    Impl& d = *impl_;
    for (const QRect& region : first) {
        const QRect inside = region & whole;
        if (inside.isEmpty()) continue;
        d.first.push_back(PixelRect{inside.x(), inside.y(), inside.width(), inside.height()});
        d.firstAsked.push_back(inside);
    }
    d.notify = std::move(notify);
    // Ready from now on for Poll(), before the worker's decoder takes over.
    d.ResetReady();
    d.ready.SetNotify([&d] { d.Notify(); });
    d.worker = std::thread([&d] {
        const DecodeOutcome outcome = d.Decode(WorkerThreads());
        if (outcome.Cancelled) return;
        {
            std::lock_guard lock(d.errorMutex);
            d.error = outcome.Error;
        }
        d.finished.store(true);
        // After `finished`: a notice still pending is polled after it too.
        d.Notify();
    });
    try {
        d.placer = std::thread([&d] { d.PlaceAhead(); });
    } catch (const std::system_error&) {
        // Without it the memory is put in place as the rows are written.
    }
}

PictureLoad::Progress FormatLoad::Poll() {
    Impl& d = *impl_;
    d.notifyPending.store(false);
    Progress progress;
    progress.Finished = d.finished.load();
    if (progress.Finished) {
        std::lock_guard lock(d.errorMutex);
        progress.DeferredError = d.error;
    }
    progress.Rows = d.ready.ReadyRows();
    for (std::size_t i = 0; i < d.first.size(); ++i) {
        if (d.ready.IsReady(d.first[i])) progress.Regions.push_back(d.firstAsked[i]);
    }
    // Damage stops a TIFF or PNG short: rows it never wrote whole hold what
    // the memory held (the previous scan's pixels when its memory serves this
    // one), but for the regions read ahead of them, which stay shown.
    if (progress.Finished) progress.Blank = RowsOutside(progress.Rows, d.Info().Height);
    return progress;
}

void FormatLoad::Cancel() {
    impl_->cancel.store(true);
}

void FormatLoad::Wait() {
    if (impl_->worker.joinable()) impl_->worker.join();
    // It ends once the worker has (finished, or cancelled).
    if (impl_->placer.joinable()) impl_->placer.join();
}

LoadedPicture FormatLoad::Finish() {
    if (image_.isNull()) Allocate();
    impl_->ResetReady();
    const DecodeOutcome outcome = impl_->Decode(WorkerThreads());
    return LoadedPicture{image_, outcome.Error, {}};
}

}  // namespace siatkomir::picture
