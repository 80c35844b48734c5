// The frame corners proposed for the shared picture: each corner's search runs
// on a worker thread as soon as the rows of its window are decoded, and once
// all four are in they are chosen together, by the sheet's shape when the
// fields give it. Proposals are only shown; the user
// accepts them (Ctrl+Enter, Shift+click), nothing here fixes a corner.
#pragma once

#include <QImage>
#include <QObject>
#include <QThreadPool>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "corners/corners.h"
#include "picture/ready_rows.h"

namespace siatkomir {

class CornerDetection : public QObject {
    Q_OBJECT
public:
    explicit CornerDetection(QObject* parent = nullptr);
    // Waits for the searches still running.
    ~CornerDetection() override;

    // A new picture: results of searches still running on the previous one are
    // dropped, and the proposals shown so far withdrawn.
    void Reset();
    // Waits for the searches still running (each reads one corner's window,
    // a matter of milliseconds), so that they no longer hold the picture.
    void Wait() { pool_.waitForDone(); }
    // Starts the search of every corner whose window `ready` covers by now;
    // a window with blank rows (never written by this picture's data) is not
    // searched, and its corner is declined.
    // `picture` is the session's picture; each search holds a copy of it (the
    // same memory), so the memory is neither freed nor taken for the next scan
    // while a search reads it.
    void RowsReady(const QImage& picture, const ReadyRows& ready);

    // Asked once the four searches are in: the sheet's shape as the fields
    // give it then, or none.
    void SetShapeSource(std::function<std::optional<corners::SheetShape>()> source) {
        shapeSource_ = std::move(source);
    }

    // Corner 0..3: top-left, top-right, bottom-right, bottom-left. Not found
    // while it has not been searched, was declined, or was withdrawn by the
    // joint judgement.
    const corners::Proposal& ProposalFor(int corner) const { return proposals_.at(corner); }
    // Whether all four searches have ended for the current picture.
    bool Finished() const { return done_ == 4; }
    // Searches started and not yet ended (any picture).
    int Running() const { return running_; }

signals:
    // The proposal of `corner` (0..3) has changed.
    void ProposalChanged(int corner);

private:
    void Arrived(std::uint64_t generation, int corner, corners::CornerCandidates candidates);

    QThreadPool pool_;
    std::uint64_t generation_ = 0;
    std::array<bool, 4> started_{};
    std::array<corners::CornerCandidates, 4> found_{};  // as each search returned
    std::array<corners::Proposal, 4> proposals_{};      // as shown
    int done_ = 0;
    int running_ = 0;
    std::function<std::optional<corners::SheetShape>()> shapeSource_;
};

}  // namespace siatkomir
