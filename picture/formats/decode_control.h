// What the TIFF and PNG decoders share besides the rows they write
// (picture/row_buffer.h): the record of which parts of them are final, and
// how a decode is steered (threads, regions wanted first, cancellation) and
// how it ends.
//
// Nothing here allocates pixel memory: the caller owns the rows and hands them
// in once the picture's size is known and accepted. No Qt.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "picture/formats/picture_format.h"
#include "picture/row_buffer.h"

namespace siatkomir::picture {

struct PixelRect {
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
};

// Which pixels are final, written by the decoding threads and read by any
// thread. The picture is cut into a grid of cells (a TIFF's strips or tiles, a
// PNG's one cell of the whole picture); each cell fills from its top row down.
// A pixel reported ready has been written for good, and a reader that saw it
// reported through this record also sees its value. It is the TIFF and PNG
// decoders' own bookkeeping: what it says goes out, as for every format, as
// PictureLoad::Progress, which the window reads as ReadyRows.
class FinalCells {
public:
    // Forgets everything; no cell is ready.
    void Reset(int width, int height, int cellWidth, int cellHeight);

    // The cell's rows [its top, its top + rows) are final; never shrinks.
    void MarkCellRows(int column, int row, int rows);
    void MarkCell(int column, int row);

    // Rows ready across the whole width, top to bottom.
    std::vector<RowRange> ReadyRows() const;
    // Every ready pixel, as few rectangles: whole-width bands first, then the
    // ready parts of cells in rows that are not ready across.
    std::vector<PixelRect> ReadyRects() const;
    bool IsReady(const PixelRect& rect) const;
    bool AllReady() const;
    // Grows by one with every mark, so a reader can tell that something is new.
    std::uint64_t Version() const { return version_.load(std::memory_order_acquire); }

    // Called (on the marking thread, outside the record's lock) after each mark.
    void SetNotify(std::function<void()> notify);

private:
    int CellRowsOf(int row) const;
    mutable std::mutex mutex_;
    int width_ = 0;
    int height_ = 0;
    int cellWidth_ = 1;
    int cellHeight_ = 1;
    int columns_ = 0;
    int rows_ = 0;
    std::vector<int> done_;  // per cell: rows final from its top
    std::atomic<std::uint64_t> version_{0};
    std::function<void()> notify_;
};

// How a decode runs. `Cancel` (may be null) is read between strips, tiles and
// rows; `Ready` (may be null) receives the progress. `First` are regions
// decoded before the rest, such as the four corner views.
struct DecodeControl {
    int Threads = 1;
    const std::atomic<bool>* Cancel = nullptr;
    FinalCells* Ready = nullptr;
    std::vector<PixelRect> First = {};
};

struct DecodeOutcome {
    bool Cancelled = false;
    // "TIFF image is not valid" / "PNG image is not valid" when damage stopped
    // part of the picture; what was read before it stays, reported ready.
    std::string Error;
};

// What a header says, before any pixel memory is taken.
struct PictureInfo {
    PictureKind Kind = PictureKind::Tiff;
    int Width = 0;
    int Height = 0;
};

namespace messages {
inline constexpr const char* kTiffNotValid = "TIFF image is not valid";
inline constexpr const char* kPngNotValid = "PNG image is not valid";
}  // namespace messages

}  // namespace siatkomir::picture
