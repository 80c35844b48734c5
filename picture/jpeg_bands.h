// A JPEG decoded through libjpeg-turbo in bands on worker threads, straight
// into rows of memory the caller owns, so that rows can be drawn (or read)
// while the rest arrives. Knows no image library: it writes 32-bit pixels into
// a RowBuffer and reports which rows are final. Owning the memory, wrapping it
// for a window and choosing the thread count for the machine are the callers'.
//
// A baseline file of more than SplitAbovePixels is decoded by two threads at
// once: one from the top, one that walks the data to a row near the bottom
// (jpeg_walk.h; where it cannot, libjpeg skips there, entropy decoding only)
// and decodes from there to the end. Progressive files hold every
// row in every scan and are read whole by one thread, which then turns the
// rows of the corner views into pixels first (a band at the top, one at the
// bottom) and the middle last. Each row is written by one thread only,
// straight into the buffer, and never again once reported ready.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "picture/jpeg_walk.h"
#include "picture/picture_caps.h"
#include "picture/row_buffer.h"

namespace siatkomir::picture {

class JpegBands {
public:
    struct Options {
        std::int64_t MaxPixels = kMaxJpegPixels;
        // Smaller pictures take one thread: a second would cost more than it
        // saves. (A progressive file always takes one.)
        std::int64_t SplitAbovePixels = 4'000'000;
        // Where the lower thread starts, as a share of the height. Walking
        // to it costs about a third of decoding (libjpeg's skip two thirds);
        // the lower the start, the later the bottom rows arrive, the higher,
        // the longer the upper thread runs. Fresh memory to fill tips it
        // towards the bottom. In a progressive file, where the bottom band
        // begins whatever the size.
        double SplitAt = 0.875;
    };

    // Reads the header of the file open at fd, which is taken over. A header
    // that cannot be read raises AppError("JPEG error #<code>"); a header
    // declaring more than MaxPixels is refused as JPEG error
    // #JERR_IMAGE_TOO_BIG, and a file too short to hold the picture it
    // declares as #JWRN_JPEG_EOF. No pixel memory is needed yet.
    explicit JpegBands(int fd, Options options);
    explicit JpegBands(int fd) : JpegBands(fd, Options{}) {}
    // The same on bytes in memory, which must outlive the decoding.
    JpegBands(const unsigned char* data, std::size_t size, Options options);
    // Stops the decoding first.
    ~JpegBands();
    JpegBands(const JpegBands&) = delete;
    JpegBands& operator=(const JpegBands&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Progressive() const { return progressive_; }
    // How many threads decode it (1 or 2); known once the header is read.
    int Threads() const { return static_cast<int>(workers_.size()); }

    // Starts the worker threads on `rows` (Width() x Height() or larger),
    // which must stay in place until the workers have ended (Cancel(), Wait()
    // or the destructor). Every row is written before it is reported ready,
    // so what the memory held never shows. `notify` (may be empty) runs on a
    // worker thread when rows have become ready or the decoding has ended;
    // after one call it is not called again until Poll() has run.
    void Start(RowBuffer rows, std::function<void()> notify);

    struct Progress {
        // Ready rows, top to bottom, apart; their pixels are final and visible
        // to the thread that called Poll().
        std::vector<RowRange> Ready;
        // Every row is final: decoded, or left blank where damage or the end
        // of the data stopped the decoding. Not set when a stop cut the
        // decoding short.
        bool Finished = false;
        // Rows among the ready ones that the data never reached, top to
        // bottom: never written (whatever the memory held), to be shown as
        // lost data.
        std::vector<RowRange> Blank;
        // Once finished: "JPEG error #<code>" for damaged image data, else empty.
        std::string DeferredError;
    };
    // What has happened so far, also after Stop() or Cancel(): a decoding
    // that had run to its end before the stop reached it is reported finished,
    // with its damage.
    Progress Poll();

    // Asks the workers to stop between two batches of rows and returns at
    // once: may be called from `notify`.
    void Stop();
    // Stop(), then waits for the workers.
    void Cancel();
    // Waits until the workers have ended: the whole picture is decoded, or
    // the decoding was stopped.
    void Wait();

    // Decodes the whole picture into `rows` with the calling thread taking the
    // first band (the others on threads of their own) and returns what Poll()
    // then reports as DeferredError. Only before Start(). `blank`, when given,
    // takes what Poll() reports as Blank.
    std::string Finish(RowBuffer rows, std::vector<RowRange>* blank = nullptr);

private:
    struct Band {
        int Begin = 0;
        int End = 0;
        std::atomic<int> Done{0};  // rows [Begin, Done) are final
        // Written by the band's thread before Ended is set.
        bool Complete = false;  // every row of the band is final
        int ErrorCode = -1;
        int BlankFrom = INT_MAX;  // rows [BlankFrom, End) were never written
        std::atomic<bool> Ended{false};
    };

    void Open(const Options& options);
    std::int64_t FileSize() const;
    // Decodes `parts` in their order, on one thread.
    void Decode(const std::vector<Band*>& parts);
    // How a thread's bands end: decoded whole; cut short by damage or by the
    // data's end (what was decoded stays, the rest is blank); or stopped,
    // unfinished. `errorCode`: libjpeg's first warning or error, -1 for none.
    enum class BandsEnd { Whole, Cut, Stopped };
    void EndBands(const std::vector<Band*>& parts, BandsEnd end, int errorCode);
    // The walk (jpeg_walk.h) instead of libjpeg's slow skip: a file of its own
    // that decodes to this one's rows from near `begin` down, and the rows its
    // first output row lies below this file's first; empty when the file is
    // not one that can be walked.
    std::vector<std::uint8_t> WalkToRow(int begin, int& rowOffset);
    void Published();
    // While one thread reads a progressive file's scans, most of its time,
    // there is nothing to write yet: meanwhile another one has the kernel put
    // the rows' memory in place (their contents stay as they are), in the
    // order they will be written, so that writing them does not wait for it.
    // Not before the first scan is read: that scan is what touches the
    // coefficients' memory first, and the scans, all of which the corner
    // views wait for, go first where fresh memory is slow to come.
    // A sequential file in two bands: the lower band's rows (the bottom
    // views and the bottom corners' search windows) are put in place while
    // the lower thread still walks down to them, on the core the upper
    // thread gives up once it is in the background; once the lower band has
    // ended, the rest of the upper band's rows ahead of the upper thread.
    void StartPlacingRows();
    void PlaceRowsNow();
    void EndPlacingRows();
    void PlaceRows();
    void PlaceLowerBand();
    // Puts the memory of rows [begin, end) in place; false once `until` has
    // ended, the decoding is stopped or the kernel does not know how.
    bool PlaceRowRange(int begin, int end, const Band& until);

    int fd_;
    const unsigned char* data_ = nullptr;
    std::size_t dataSize_ = 0;
    int width_ = 0;
    int height_ = 0;
    bool progressive_ = false;
    // The scan as the header declares it, when a lower band can walk it.
    std::optional<JpegScanLayout> layout_;
    RowBuffer rows_;
    std::vector<std::unique_ptr<Band>> bands_;  // top to bottom
    // Each thread's bands, in the order it decodes them.
    std::vector<std::vector<Band*>> workers_;
    std::vector<std::thread> threads_;
    std::function<void()> notify_;
    std::atomic<bool> notifyPending_{false};
    std::atomic<bool> cancel_{false};
    static constexpr int kPlaceLater = 0;
    static constexpr int kPlaceNow = 1;
    static constexpr int kPlaceNoMore = 2;
    std::atomic<int> placing_{kPlaceLater};
};

}  // namespace siatkomir::picture
