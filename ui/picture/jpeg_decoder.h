// JPEG through libjpeg-turbo, decoded straight into the picture's buffer.
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/picture/picture_loader.h"

namespace siatkomir::picture {

// Decodes bytes in memory whole, on the calling thread, as JpegLoad decodes a
// file of these bytes. A header that cannot be read raises
// AppError("JPEG error #<code>"); damage met after the header gives the
// picture decoded so far with DeferredError set. A header declaring more than
// maxPixels is refused as JPEG error #JERR_IMAGE_TOO_BIG before pixels are taken.
LoadedPicture DecodeJpeg(const unsigned char* data, std::size_t size,
                         std::int64_t maxPixels = kMaxJpegPixels);

// A JPEG decoded on worker threads after its header has been read, so that a
// window can draw the rows that are ready while the rest arrives.
//
// A baseline file of more than SplitAbovePixels is decoded by two threads at
// once: one from the top, one that skips (entropy decoding only) to a row near
// the bottom and decodes from there to the end. Progressive files hold every
// row in every scan and are decoded whole by one thread. Each row is written by
// one thread only, straight into the picture's buffer, and never again once
// reported ready.
class JpegLoad {
public:
    struct Options {
        std::int64_t MaxPixels = kMaxJpegPixels;
        // Smaller pictures take one thread: a second would cost more than it saves.
        std::int64_t SplitAbovePixels = 4'000'000;
        // Where the lower thread starts, as a share of the height. Skipping
        // costs about three quarters of decoding; the lower the start, the
        // later the bottom rows arrive, the higher, the longer the upper
        // thread runs. Fresh memory to fill tips it towards the bottom.
        double SplitAt = 0.875;
    };

    // Reads the header of the file open at fd, which is taken over. Header
    // errors and a picture over the cap raise AppError("JPEG error #<code>")
    // as DecodeJpeg does. No pixel memory is taken yet.
    explicit JpegLoad(int fd, Options options);
    explicit JpegLoad(int fd) : JpegLoad(fd, Options{}) {}
    // The same on bytes in memory, which must outlive the load.
    JpegLoad(const unsigned char* data, std::size_t size, Options options);
    // Stops the decoding first.
    ~JpegLoad();
    JpegLoad(const JpegLoad&) = delete;
    JpegLoad& operator=(const JpegLoad&) = delete;

    QSize Size() const { return size_; }

    // The picture's buffer: fresh memory (may throw std::bad_alloc), or one
    // that CanReuse() accepts, such as the previous picture of the same size,
    // whose memory is already in place (filling fresh memory costs about as
    // much as decoding here). Every row is written before it is reported
    // ready, so what the buffer held never shows. Start() and Finish()
    // allocate when neither was called.
    void Allocate();
    bool CanReuse(const QImage& buffer) const;
    void UseBuffer(QImage buffer);

    // The whole picture; rows not reported ready yet must not be read.
    const QImage& Image() const { return image_; }
    bool Progressive() const { return progressive_; }
    // How many threads decode it (1 or 2); known once the header is read.
    int Threads() const { return static_cast<int>(bands_.size()); }

    // Starts the worker threads. `notify` (may be empty) runs on a worker
    // thread when rows have become ready or the decoding has ended; after one
    // call it is not called again until Poll() has run.
    void Start(std::function<void()> notify);

    struct Rows {
        int Begin;
        int End;
    };
    struct Progress {
        // Ready rows, top to bottom; their pixels are final and visible to the
        // thread that called Poll().
        std::vector<Rows> Ready;
        bool Finished = false;
        // Once finished: "JPEG error #<code>" for damaged image data, else empty.
        std::string DeferredError;
    };
    Progress Poll();

    // Stops the workers between two batches of rows and waits for them.
    void Cancel();
    // Waits until the whole picture is decoded (or the decoding was cancelled).
    void Wait();

    // Runs the decoding to its end on the calling thread's behalf.
    LoadedPicture Finish();

private:
    struct Band {
        int Begin = 0;
        int End = 0;
        std::atomic<int> Done{0};  // rows [Begin, Done) are final
        std::atomic<bool> Ended{false};
        int ErrorCode = -1;        // written by the band's thread before Ended
    };

    void Open(const Options& options);
    void Decode(Band& band);
    void Published();

    int fd_;
    const unsigned char* data_ = nullptr;
    std::size_t dataSize_ = 0;
    QSize size_;
    QImage image_;
    // What the workers use of the image: they never touch the QImage itself.
    uchar* bits_ = nullptr;
    std::size_t stride_ = 0;
    int width_ = 0;
    bool progressive_ = false;
    std::vector<std::unique_ptr<Band>> bands_;
    std::vector<std::thread> threads_;
    std::function<void()> notify_;
    std::atomic<bool> notifyPending_{false};
    std::atomic<bool> cancel_{false};
};

}  // namespace siatkomir::picture
