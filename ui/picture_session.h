// The shared picture's life: the one decoded scan that the four corner views
// and the scale window draw, replaced when a file is loaded, and a JPEG's rows
// arriving from worker threads after the load. It owns the picture, which rows
// of it are ready and the decoding still going on; it shows nothing itself and
// knows no window: the main window wires its views to the signals.
#pragma once

#include <QImage>
#include <QObject>

#include <QRect>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "picture/ready_rows.h"
#include "picture/row_buffer.h"
#include "ui/corner_detection.h"

namespace siatkomir {

namespace picture {
class PictureLoad;
}  // namespace picture

class PictureSession : public QObject {
    Q_OBJECT
public:
    explicit PictureSession(QObject* parent = nullptr);
    // Stops the decoding first.
    ~PictureSession() override;

    // The one decoded picture; null before the first load. While it is being
    // decoded only the rows in Ready() are final.
    const QImage& Picture() const { return picture_; }
    const ReadyRows& Ready() const { return ready_; }
    // The same pixels without Qt, for readers that know no QImage (rows as
    // Ready() says); empty before the first load.
    picture::ConstRowBuffer Rows() const;
    // Whether rows of the picture are still to arrive (a JPEG, TIFF or PNG is
    // decoded on worker threads after the load; the views draw what is ready).
    bool BeingDecoded() const { return load_ != nullptr; }

    // Replaces the picture with the file at `path` (file-system bytes). A file
    // that does not load raises AppError and changes nothing: the picture
    // shown goes on arriving. A JPEG's, TIFF's or PNG's rows then arrive
    // through RowsArrived (a TIFF's corner regions ahead of their rows);
    // every other kind is whole at once, and damage found in it is returned,
    // to be reported once the picture is on screen (else empty).
    std::string Replace(const std::string& path);
    // Stops the decoding of the picture, if any, and waits for it.
    void Stop();

    // The picture when it was decoded from `path` without damage; for the
    // scale window, so it need not decode the file again. A picture still
    // being decoded is waited for.
    std::optional<QImage> PictureFor(const std::string& path) const;

    // The frame corners proposed for the picture, searched as its rows arrive.
    CornerDetection& Detection() { return detection_; }
    const CornerDetection& Detection() const { return detection_; }

    // The regions a TIFF is read first, from the picture's size: what the
    // corner views will show. The corner search windows follow them.
    void SetFirstRegions(std::function<std::vector<QRect>(QSize)> regions) { firstRegions_ = std::move(regions); }

signals:
    // Rows [top, bottom) of the picture have become ready.
    void RowsArrived(int top, int bottom);
    // The whole picture is in, after its last rows have been announced.
    // `damage`: "JPEG error #<code>", "TIFF image is not valid" or "PNG image
    // is not valid" when its data was damaged, else empty.
    void Decoded(const std::string& damage);

private:
    // On the user-interface thread: takes the rows decoded since the last call.
    void DecodingProgressed(std::uint64_t generation);
    // Emits RowsArrived for what is ready now and was not in `before`.
    void AnnounceArrived(const ReadyRows& before);

    QImage picture_;
    ReadyRows ready_;
    // Decodes picture_ meanwhile; null once it is whole.
    std::shared_ptr<picture::PictureLoad> load_;
    std::vector<QRect> FirstRegions(QSize size) const;

    std::function<std::vector<QRect>(QSize)> firstRegions_;
    std::uint64_t loadGeneration_ = 0;
    std::string picturePath_;
    bool pictureDamaged_ = false;
    CornerDetection detection_;
};

}  // namespace siatkomir
