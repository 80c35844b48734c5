// Which rows of a picture still being decoded may be read: all of them once it
// is whole, until then the bands decoded so far (top to bottom, apart), and
// for a picture read in tiles also areas ready ahead of their rows (the corner
// views' regions). The views draw by it and pending parts in a fill; a reader
// of the pixels (corner detection) waits by it. A whole picture may have
// blank rows, which its data never reached: final, never written, drawn in the
// same fill. Says nothing else about what the rows hold.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "picture/row_buffer.h"

namespace siatkomir {

class ReadyRows {
public:
    using Band = picture::RowRange;
    // Columns [Left, Right) of rows [Top, Bottom).
    struct Area {
        int Left;
        int Top;
        int Right;
        int Bottom;
    };

    bool All() const { return all_; }
    // `areas`: parts of the blank rows that were written all the same (a
    // damaged TIFF's regions read ahead of their rows).
    void SetAll(std::vector<Band> blank = {}, std::vector<Area> areas = {}) {
        all_ = true;
        bands_.clear();
        blank_ = std::move(blank);
        areas_ = blank_.empty() ? std::vector<Area>{} : std::move(areas);
    }
    void SetBands(std::vector<Band> bands, std::vector<Area> areas = {}) {
        all_ = false;
        bands_ = std::move(bands);
        areas_ = std::move(areas);
        blank_.clear();
    }
    const std::vector<Band>& Bands() const { return bands_; }
    const std::vector<Area>& Areas() const { return areas_; }
    // Whether every row of [top, bottom) is ready (blank rows are final too).
    bool Covers(int top, int bottom) const {
        if (all_) return true;
        bool covered = true;
        Split(
            top, bottom, [](int, int) {}, [&](int, int) { covered = false; });
        return covered;
    }
    // Whether any row of [top, bottom) is blank: final, but never written by
    // this picture's data (it holds whatever the memory held before).
    bool AnyBlank(int top, int bottom) const {
        return std::any_of(blank_.begin(), blank_.end(),
                           [&](const Band& band) { return band.Begin < bottom && band.End > top; });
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

    // Whether every pixel of the area is ready: in a ready row or in one of
    // the ready areas.
    bool CoversArea(const Area& area) const {
        bool covered = true;
        Split(
            area.Top, area.Bottom, [](int, int) {},
            [&](int top, int bottom) {
                const bool inOne = std::any_of(areas_.begin(), areas_.end(), [&](const Area& a) {
                    return a.Left <= area.Left && a.Right >= area.Right && a.Top <= top && a.Bottom >= bottom;
                });
                if (!inOne) covered = false;
            });
        return covered;
    }
    // Calls ready(area) and pending(area) for the parts of `area`: by rows as
    // Split does, and after each pending part ready() for the ready areas
    // within it, which lie over that part.
    template <typename Ready, typename Pending>
    void SplitArea(const Area& area, Ready ready, Pending pending) const {
        Split(
            area.Top, area.Bottom,
            [&](int top, int bottom) {
                ready(Area{area.Left, top, area.Right, bottom});
            },
            [&](int top, int bottom) {
                pending(Area{area.Left, top, area.Right, bottom});
                for (const Area& a : areas_) {
                    const Area part{std::max(a.Left, area.Left), std::max(a.Top, top), std::min(a.Right, area.Right),
                                    std::min(a.Bottom, bottom)};
                    if (part.Left < part.Right && part.Top < part.Bottom) ready(part);
                }
            });
    }

private:
    bool all_ = true;
    std::vector<Band> bands_;
    std::vector<Band> blank_;
    std::vector<Area> areas_;
};

}  // namespace siatkomir
