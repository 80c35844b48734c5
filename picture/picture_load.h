// A picture being decoded into a QImage that the windows share, whatever its
// format: the image lies over the pixel memory the decoder writes, so there is
// one copy, and its rows arrive on threads of the decoder's own after Start().
// The window's session, the command-line tools and the bench hold a load
// through this alone; a format joins by deriving from it (JpegLoad, FormatLoad).
// Says nothing of how a format is read, nor of any window.
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include <functional>
#include <string>
#include <vector>

#include "picture/loaded_picture.h"
#include "picture/row_buffer.h"

namespace siatkomir::picture {

class PictureLoad {
public:
    struct Progress {
        // Rows final across the whole width and written by the data, top to
        // bottom, apart.
        std::vector<RowRange> Rows;
        // Regions asked for first whose pixels are all final, ahead of their
        // rows (a TIFF's).
        std::vector<QRect> Regions;
        // Rows final but never written, which the data never reached or damage
        // kept it from (their memory holds what it held): those known so far,
        // all of them once finished.
        std::vector<RowRange> Blank;
        // Every row is final. Not set when a cancel cut the decoding short.
        bool Finished = false;
        // Once finished: the format's message ("JPEG error #<code>", "TIFF
        // image is not valid", "PNG image is not valid") when damage stopped
        // part of the picture, else empty.
        std::string DeferredError;
    };

    virtual ~PictureLoad() = default;
    PictureLoad(const PictureLoad&) = delete;
    PictureLoad& operator=(const PictureLoad&) = delete;

    virtual QSize Size() const = 0;

    // The picture's memory: a fresh PixelBlock (may throw std::bad_alloc), or
    // one that CanReuse() accepts, such as the previous picture of the same
    // size that nothing else holds, whose memory is already in place (filling
    // fresh memory costs about as much as decoding). Start() and Finish()
    // allocate when neither was called.
    virtual void Allocate() = 0;
    virtual bool CanReuse(const QImage& buffer) const = 0;
    virtual void UseBuffer(QImage buffer) = 0;

    // The whole picture; rows not reported ready yet must not be read.
    virtual const QImage& Image() const = 0;

    // Starts decoding on worker threads. `first`: regions to read before the
    // rest where the format can (a TIFF's tiles); a format that cannot brings
    // the corner views' rows first on its own. `notify` is called from a
    // worker when there is news to Poll(), at most once between two polls.
    virtual void Start(std::function<void()> notify, std::vector<QRect> first = {}) = 0;
    virtual Progress Poll() = 0;
    // Asks the decoding to stop; the pixel memory stays the load's until it
    // has (Wait() or the destructor).
    virtual void Cancel() = 0;
    virtual void Wait() = 0;
    // Decodes the whole picture on the calling thread's behalf, instead of
    // Start().
    virtual LoadedPicture Finish() = 0;

protected:
    PictureLoad() = default;
};

}  // namespace siatkomir::picture
