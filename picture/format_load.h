// A TIFF or PNG decoded into a QImage that the windows share, as JpegLoad does
// for a JPEG: the image lies over the pixel memory the decoder writes, so
// there is one copy. The decoding runs on threads of its own after Start();
// a TIFF reads the regions wanted first (the corner views) before the rest.
// The Qt-free decoder stays behind this class: its headers are not needed to
// use it.
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "picture/formats/picture_format.h"
#include "picture/loaded_picture.h"

namespace siatkomir::picture {

class FormatLoad {
public:
    struct Progress {
        // Rows final across the whole width, [begin, end), top to bottom, apart.
        std::vector<std::pair<int, int>> Rows;
        // Regions asked for first whose pixels are all final.
        std::vector<QRect> Regions;
        // Every pixel is final (damage leaves the rest as it was). Not set when
        // a cancel cut the decoding short.
        bool Finished = false;
        // Once finished: "TIFF image is not valid" / "PNG image is not valid"
        // when damage stopped part of the picture, else empty.
        std::string DeferredError;
    };

    // Takes the descriptor over and reads the header of a Tiff or (any other
    // kind) a Png; throws AppError with the format's message when it is
    // refused (caps included). No pixel memory yet.
    FormatLoad(int fd, PictureKind kind);
    // Stops the decoding and waits for its threads before the image can go.
    ~FormatLoad();
    FormatLoad(const FormatLoad&) = delete;
    FormatLoad& operator=(const FormatLoad&) = delete;

    QSize Size() const;
    PictureKind Kind() const { return kind_; }

    // As JpegLoad: fresh memory (may throw std::bad_alloc), or a previous
    // picture's memory of the same size that nothing else holds.
    void Allocate();
    bool CanReuse(const QImage& buffer) const;
    void UseBuffer(QImage buffer);

    const QImage& Image() const { return image_; }

    // Starts decoding on worker threads. `first`: regions to read before the
    // rest (TIFF only; empty means the four corners of the picture, a quarter
    // of its width by an eighth of its height each). `notify` is called from a
    // worker when there is news to Poll(), at most once between two polls.
    void Start(std::function<void()> notify, std::vector<QRect> first = {});
    Progress Poll();
    void Cancel();
    void Wait();
    // Decodes the whole picture on the calling thread's behalf.
    LoadedPicture Finish();

private:
    struct Impl;
    PictureKind kind_;
    QImage image_;
    std::unique_ptr<Impl> impl_;
};

// The four corner windows a TIFF is read from first when no views say better.
std::vector<QRect> CornerWindows(QSize size);

}  // namespace siatkomir::picture
