// A JPEG decoded by JpegBands into a QImage that the windows share: the image
// is laid over the pixel memory the bands write, so there is one copy. Adds to
// JpegBands only what Qt needs: the QImage, and taking over the memory of a
// previous picture of the same size.
#pragma once

#include <QImage>
#include <QSize>

#include <functional>

#include "picture/jpeg_bands.h"
#include "picture/loaded_picture.h"
#include "picture/row_buffer.h"

namespace siatkomir::picture {

class JpegLoad {
public:
    using Options = JpegBands::Options;
    using Progress = JpegBands::Progress;

    // Reads the header as JpegBands does; no pixel memory is taken yet.
    explicit JpegLoad(int fd, Options options) : bands_(fd, options) {}
    explicit JpegLoad(int fd) : bands_(fd) {}
    // Stops the decoding before the image can go.
    ~JpegLoad() { bands_.Cancel(); }
    JpegLoad(const JpegLoad&) = delete;
    JpegLoad& operator=(const JpegLoad&) = delete;

    QSize Size() const { return QSize(bands_.Width(), bands_.Height()); }

    // The picture's memory: a fresh PixelBlock (may throw std::bad_alloc), or
    // one that CanReuse() accepts, such as the previous picture of the same
    // size, whose memory is already in place (filling fresh memory costs about
    // as much as decoding here). Start() and Finish() allocate when neither
    // was called.
    void Allocate();
    bool CanReuse(const QImage& buffer) const;
    void UseBuffer(QImage buffer);

    // The whole picture; rows not reported ready yet must not be read.
    const QImage& Image() const { return image_; }
    // The same memory without Qt, for readers that know no QImage.
    RowBuffer Rows() const { return rows_; }
    bool Progressive() const { return bands_.Progressive(); }
    int Threads() const { return bands_.Threads(); }

    void Start(std::function<void()> notify);
    Progress Poll() { return bands_.Poll(); }
    void Cancel() { bands_.Cancel(); }
    void Wait() { bands_.Wait(); }
    // Runs the decoding to its end on the calling thread's behalf.
    LoadedPicture Finish();

private:
    QImage image_;
    // What the workers write: the image's pixels, taken while this is its only
    // copy so that it never detaches.
    RowBuffer rows_;
    JpegBands bands_;
};

}  // namespace siatkomir::picture
