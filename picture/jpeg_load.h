// A JPEG decoded by JpegBands as a PictureLoad: adds to JpegBands only what
// Qt needs (the QImage laid over the memory the bands write, and taking over
// the memory of a previous picture of the same size) and the bands' progress
// as every format reports it.
#pragma once

#include <QImage>
#include <QSize>

#include <functional>
#include <vector>

#include "picture/jpeg_bands.h"
#include "picture/loaded_picture.h"
#include "picture/picture_load.h"
#include "picture/row_buffer.h"

namespace siatkomir::picture {

class JpegLoad : public PictureLoad {
public:
    using Options = JpegBands::Options;

    // Reads the header as JpegBands does; no pixel memory is taken yet.
    explicit JpegLoad(int fd, Options options) : bands_(fd, options) {}
    explicit JpegLoad(int fd) : bands_(fd) {}
    // Stops the decoding before the image can go.
    ~JpegLoad() override { bands_.Cancel(); }

    QSize Size() const override { return QSize(bands_.Width(), bands_.Height()); }

    void Allocate() override;
    bool CanReuse(const QImage& buffer) const override;
    void UseBuffer(QImage buffer) override;

    const QImage& Image() const override { return image_; }
    // The same memory without Qt, for readers that know no QImage.
    RowBuffer Rows() const { return rows_; }
    bool Progressive() const { return bands_.Progressive(); }
    int Threads() const { return bands_.Threads(); }

    // `first` is not needed: the bands bring the corner views' rows first.
    void Start(std::function<void()> notify, std::vector<QRect> first = {}) override;
    Progress Poll() override;
    // Stops the workers and waits for them.
    void Cancel() override { bands_.Cancel(); }
    void Wait() override { bands_.Wait(); }
    LoadedPicture Finish() override;

private:
    QImage image_;
    // What the workers write: the image's pixels, taken while this is its only
    // copy so that it never detaches.
    RowBuffer rows_;
    JpegBands bands_;
};

}  // namespace siatkomir::picture
