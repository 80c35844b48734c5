/*
 * Keeps, for each cell of a grid over the picture, how many rows from its top are final, and works
 * out every answer from those counts. Reset lays the grid and keeps the callback; a mark outside
 * the grid is dropped. One mutex guards grid, counts and callback, while the version can be read
 * without it.
 */
#include "picture/formats/decode_control.h"

#include <algorithm>

namespace siatkomir::picture {

void FinalCells::Reset(int width, int height, int cellWidth, int cellHeight) {
    std::lock_guard lock(mutex_);
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    cellWidth_ = std::max(cellWidth, 1);
    cellHeight_ = std::max(cellHeight, 1);
    // Rounded up so that a partial last cell counts: width 100 in cells of 64 gives 163 / 64 = 2
    // columns.
    columns_ = static_cast<int>((std::int64_t{width_} + cellWidth_ - 1) / cellWidth_);
    rows_ = static_cast<int>((std::int64_t{height_} + cellHeight_ - 1) / cellHeight_);
    done_.assign(static_cast<std::size_t>(columns_) * rows_, 0);
    version_.fetch_add(1, std::memory_order_acq_rel);
}

int FinalCells::CellRowsOf(int row) const {
    return std::min(cellHeight_, height_ - row * cellHeight_);
}

void FinalCells::MarkCellRows(int column, int row, int rows) {
    std::function<void()> notify;
    {
        std::lock_guard lock(mutex_);
        if (column < 0 || column >= columns_ || row < 0 || row >= rows_) return;
        int& done = done_[static_cast<std::size_t>(row) * columns_ + column];
        // A late, smaller mark cannot take rows back, and a short bottom cell never counts more
        // rows than it has.
        done = std::max(done, std::clamp(rows, 0, CellRowsOf(row)));
        version_.fetch_add(1, std::memory_order_acq_rel);
        notify = notify_;
    }
    // Called on a copy after the lock is released, so the callback may query this record without
    // deadlock.
    if (notify) notify();
}

void FinalCells::MarkCell(int column, int row) {
    MarkCellRows(column, row, cellHeight_);
}

std::vector<RowRange> FinalCells::ReadyRows() const {
    std::lock_guard lock(mutex_);
    std::vector<RowRange> ranges;
    for (int r = 0; r < rows_; ++r) {
        int least = cellHeight_;
        for (int c = 0; c < columns_; ++c)
            least = std::min(least, done_[static_cast<std::size_t>(r) * columns_ + c]);
        if (least <= 0) continue;
        const int begin = r * cellHeight_;
        const int end = begin + least;
        // Joined only when the band above reaches this cell row's top: with cells 64 high, least
        // counts 64, 10, 64 give 0..74 and 128..192.
        if (!ranges.empty() && ranges.back().End == begin)
            ranges.back().End = end;
        else
            ranges.push_back({begin, end});
    }
    return ranges;
}

std::vector<PixelRect> FinalCells::ReadyRects() const {
    std::vector<PixelRect> rects;
    for (const RowRange& band : ReadyRows())
        rects.push_back({0, band.Begin, width_, band.End - band.Begin});
    std::lock_guard lock(mutex_);
    for (int r = 0; r < rows_; ++r) {
        int least = cellHeight_;
        for (int c = 0; c < columns_; ++c)
            least = std::min(least, done_[static_cast<std::size_t>(r) * columns_ + c]);
        for (int c = 0; c < columns_; ++c) {
            const int done = done_[static_cast<std::size_t>(r) * columns_ + c];
            // The first `least` rows are left to the whole-width bands; done 40 with least 10 adds
            // 30 rows.
            if (done <= least) continue;
            const int x = c * cellWidth_;
            rects.push_back({x, r * cellHeight_ + least, std::min(cellWidth_, width_ - x), done - least});
        }
    }
    return rects;
}

bool FinalCells::IsReady(const PixelRect& rect) const {
    std::lock_guard lock(mutex_);
    const int x0 = std::max(rect.X, 0);
    const int y0 = std::max(rect.Y, 0);
    const int x1 = std::min<std::int64_t>(std::int64_t{rect.X} + rect.Width, width_);
    const int y1 = std::min<std::int64_t>(std::int64_t{rect.Y} + rect.Height, height_);
    // Nothing left inside the picture means nothing to wait for.
    if (x0 >= x1 || y0 >= y1) return true;
    // The last row is y1 - 1, so an edge on a cell boundary does not pull in the next cell.
    for (int r = y0 / cellHeight_; r <= (y1 - 1) / cellHeight_; ++r) {
        // Rows of this cell row that the rectangle needs, counted from its top.
        const int need = std::min(y1 - r * cellHeight_, cellHeight_);
        for (int c = x0 / cellWidth_; c <= (x1 - 1) / cellWidth_; ++c)
            if (done_[static_cast<std::size_t>(r) * columns_ + c] < need) return false;
    }
    return true;
}

bool FinalCells::AllReady() const {
    std::lock_guard lock(mutex_);
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c)
            if (done_[static_cast<std::size_t>(r) * columns_ + c] < CellRowsOf(r)) return false;
    return true;
}

void FinalCells::SetNotify(std::function<void()> notify) {
    // A mark that has already copied the old callback may still call it after this returns.
    std::lock_guard lock(mutex_);
    notify_ = std::move(notify);
}

}  // namespace siatkomir::picture
