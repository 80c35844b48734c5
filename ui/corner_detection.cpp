#include "ui/corner_detection.h"

#include <QThread>

#include <utility>

#include "picture/pixel_image.h"

namespace siatkomir {

namespace {

constexpr std::array<corners::ImageCorner, 4> kCorners = {corners::ImageCorner::TopLeft, corners::ImageCorner::TopRight,
                                                          corners::ImageCorner::BottomRight,
                                                          corners::ImageCorner::BottomLeft};

}  // namespace

CornerDetection::CornerDetection(QObject* parent) : QObject(parent) {
    // As many searches at once as there are cores; they share them with the
    // decoding, which is what the searches wait for anyway.
    pool_.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
}

CornerDetection::~CornerDetection() {
    pool_.waitForDone();
}

void CornerDetection::Reset() {
    ++generation_;
    started_ = {};
    found_ = {};
    done_ = 0;
    for (int corner = 0; corner < 4; ++corner) {
        if (!proposals_[corner].found) continue;
        proposals_[corner] = {};
        emit ProposalChanged(corner);
    }
    proposals_ = {};
}

void CornerDetection::RowsReady(const QImage& picture, const ReadyRows& ready) {
    if (picture.isNull() || picture.format() != QImage::Format_RGB32) return;
    for (int corner = 0; corner < 4; ++corner) {
        if (started_[corner]) continue;
        const corners::SearchWindow window = corners::CornerWindow(picture.width(), picture.height(), kCorners[corner]);
        // Its rows (blank ones are final too: see below), or for a TIFF read
        // in tiles the window itself ahead of them.
        if (!ready.All() && !ready.CoversArea({window.left, window.top, window.right, window.bottom})) continue;
        started_[corner] = true;
        ++running_;
        if (ready.AnyBlank(window.top, window.bottom) &&
            !ready.CoversArea({window.left, window.top, window.right, window.bottom})) {
            // Rows the data never reached hold what the memory held before:
            // the previous scan's pixels when its memory serves this one. A
            // corner whose window has such rows (and was not read ahead of
            // them) is declined unsearched.
            QMetaObject::invokeMethod(
                this, [this, generation = generation_, corner] { Arrived(generation, corner, {}); },
                Qt::QueuedConnection);
            continue;
        }
        // The copy shares the pixels and keeps them; it is read only. The
        // rows of the window are final: the decoder reported them, and the
        // pool's hand-over orders that report before the search's reads.
        pool_.start([this, generation = generation_, corner, copy = picture]() mutable {
            corners::CornerCandidates found = corners::FindCornerCandidates(picture::RowsOf(copy), kCorners[corner]);
            // Let go of the picture before saying so: once the searches are
            // done, nothing but the session holds it.
            copy = QImage();
            QMetaObject::invokeMethod(
                this, [this, generation, corner, found = std::move(found)] { Arrived(generation, corner, found); },
                Qt::QueuedConnection);
        });
    }
}

void CornerDetection::Arrived(std::uint64_t generation, int corner, corners::CornerCandidates candidates) {
    --running_;
    if (generation != generation_) return;
    found_[corner] = std::move(candidates);
    ++done_;
    // One by one as they come (each corner's innermost); when the last is in,
    // all four again as the joint choice leaves them (it may withdraw one
    // shown already, or move it to a further crossing).
    std::array<corners::Proposal, 4> shown;
    if (done_ == 4) {
        shown = corners::ChooseFour(found_, shapeSource_ ? shapeSource_() : std::nullopt);
    } else {
        for (int c = 0; c < 4; ++c)
            shown[c] = found_[c].First();
    }
    for (int c = 0; c < 4; ++c) {
        const corners::Proposal& before = proposals_[c];
        const corners::Proposal& after = shown[c];
        const bool changed =
            before.found != after.found || (after.found && (before.x != after.x || before.y != after.y));
        proposals_[c] = after;
        if (changed) emit ProposalChanged(c);
    }
}

}  // namespace siatkomir
