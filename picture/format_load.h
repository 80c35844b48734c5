// A TIFF or PNG decoded as a PictureLoad, as JpegLoad does for a JPEG. A TIFF
// reads the regions wanted first (the corner views) before the rest; damage
// leaves the rows it kept the decoder from blank.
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
#include "picture/picture_load.h"

namespace siatkomir::picture {

class FormatLoad : public PictureLoad {
public:
    // Takes the descriptor over and reads the header of a Tiff or (any other
    // kind) a Png; throws AppError with the format's message when it is
    // refused (caps included). No pixel memory yet.
    FormatLoad(int fd, PictureKind kind);
    // Stops the decoding and waits for its threads before the image can go.
    ~FormatLoad() override;

    QSize Size() const override;
    PictureKind Kind() const { return kind_; }

    void Allocate() override;
    bool CanReuse(const QImage& buffer) const override;
    void UseBuffer(QImage buffer) override;

    const QImage& Image() const override { return image_; }

    // `first`: read first by a TIFF; empty means the four corners of the
    // picture, a quarter of its width by an eighth of its height each.
    void Start(std::function<void()> notify, std::vector<QRect> first = {}) override;
    // Once finished, the rows not written across the whole width are blank.
    Progress Poll() override;
    // Returns at once; the destructor waits for the threads.
    void Cancel() override;
    void Wait() override;
    LoadedPicture Finish() override;

private:
    struct Impl;
    PictureKind kind_;
    QImage image_;
    std::unique_ptr<Impl> impl_;
};

// The four corner windows a TIFF is read from first when no views say better.
std::vector<QRect> CornerWindows(QSize size);

}  // namespace siatkomir::picture
