// Which rows of a picture still being decoded may be read: all of them once it
// is whole, until then the bands decoded so far (top to bottom, apart). The
// views draw by it and pending rows in a fill; a reader of the pixels (corner
// detection) waits by it. A whole picture may have blank rows, which its data
// never reached: final, never written, drawn in the same fill.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "picture/row_buffer.h"

namespace siatkomir {

class ReadyRows {
public:
    using Band = picture::RowRange;

    bool All() const { return all_; }
    void SetAll(std::vector<Band> blank = {}) {
        all_ = true;
        bands_.clear();
        blank_ = std::move(blank);
    }
    void SetBands(std::vector<Band> bands) {
        all_ = false;
        bands_ = std::move(bands);
        blank_.clear();
    }
    const std::vector<Band>& Bands() const { return bands_; }
    // Whether every row of [top, bottom) is ready (blank rows are final too).
    bool Covers(int top, int bottom) const {
        if (all_) return true;
        bool covered = true;
        Split(top, bottom, [](int, int) {}, [&](int, int) { covered = false; });
        return covered;
    }
    // Calls ready(top, bottom) and pending(top, bottom) for the parts of
    // [top, bottom), in order; blank rows count as pending.
    template <typename Ready, typename Pending>
    void Split(int top, int bottom, Ready ready, Pending pending) const {
        if (all_ && blank_.empty()) {
            if (top < bottom) ready(top, bottom);
            return;
        }
        if (all_) {
            // The complement of the blank bands.
            int y = top;
            for (const Band& band : blank_) {
                if (band.End <= y) continue;
                if (band.Begin >= bottom) break;
                if (band.Begin > y) ready(y, band.Begin);
                const int end = std::min(band.End, bottom);
                pending(std::max(y, band.Begin), end);
                y = end;
            }
            if (y < bottom) ready(y, bottom);
            return;
        }
        int y = top;
        for (const Band& band : bands_) {
            if (band.End <= y) continue;
            if (band.Begin >= bottom) break;
            if (band.Begin > y) pending(y, band.Begin);
            const int end = std::min(band.End, bottom);
            ready(std::max(y, band.Begin), end);
            y = end;
        }
        if (y < bottom) pending(y, bottom);
    }

private:
    bool all_ = true;
    std::vector<Band> bands_;
    std::vector<Band> blank_;
};

}  // namespace siatkomir
