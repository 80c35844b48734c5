// One corner view: a bordered scroll area (ScrollBoxN) whose content (ImageN)
// shows the sheet picture at 1:1 and reports mouse positions in picture pixels.
// The four views share the picture session's one picture; each paints only what is
// exposed, so a scan of hundreds of megapixels is held in memory once.
#pragma once

#include <QImage>
#include <QPointF>
#include <QScrollArea>
#include <QSize>
#include <QWidget>

#include <optional>

class QPainter;

#include "picture/ready_rows.h"
#include "ui/picture_session.h"

namespace siatkomir {

// What a view draws where the picture is not decoded yet.
inline constexpr QRgb kPendingFill = 0xFFC0C0C0;

class PictureView : public QWidget {
    Q_OBJECT
public:
    // Draws the session's picture, which outlives the view, as its rows arrive;
    // with no picture yet the view is an empty area of `emptySize`. Rows not
    // ready are drawn in kPendingFill.
    PictureView(const PictureSession& session, QSize emptySize, QWidget* parent = nullptr);

    // Takes the size of the shared picture after it has been replaced.
    void PictureChanged();
    // Rows [top, bottom) have become ready: draws what of them is on screen.
    void RowsArrived(int top, int bottom);

    // The marks drawn over the picture, in picture coordinates (the centre of
    // pixel (i, j) is (i, j)): a corner proposed by the detection, a hollow
    // circle with a cross at its sub-pixel position; and the fixed corner, a
    // solid red cross around its pixel. Nothing is drawn for an empty one.
    // Only the marks' own small areas are repainted when they change.
    void SetProposal(std::optional<QPointF> at);
    void SetFixed(std::optional<QPoint> at);
    std::optional<QPointF> Proposal() const { return proposal_; }
    std::optional<QPoint> Fixed() const { return fixed_; }

signals:
    void MouseMoved(Qt::KeyboardModifiers modifiers, int x, int y);
    void MouseReleased(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
    // After each paint: whether everything the view shows is the picture's own
    // pixels by now (no pending rows left in sight).
    void Painted(bool visibleComplete);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const QImage* picture_;
    const ReadyRows* ready_;
    QSize emptySize_;

    void PaintMarks(QPainter& painter, const QRect& exposed) const;
    std::optional<QPointF> proposal_;
    std::optional<QPoint> fixed_;
};

// Which corner of the picture a view keeps its offset from across a load.
struct ReferenceEdges {
    bool Right = false;
    bool Bottom = false;
};

// A scroll offset per axis, measured from the view's reference edges: the
// position itself from the left/top, the range minus the position from the
// right/bottom.
struct ScrollOffset {
    int Horizontal = 0;
    int Vertical = 0;
};

class CornerView : public QScrollArea {
    Q_OBJECT
public:
    CornerView(const PictureSession& session, QSize emptySize, ReferenceEdges edges, QWidget* parent = nullptr);

    PictureView* Picture() const { return picture_; }

    ScrollOffset RememberOffset() const;
    // Called after the picture has changed: sets the horizontal position, then
    // the vertical one, from the remembered offsets; the scroll bars keep each
    // value within their limits.
    void RestoreOffset(ScrollOffset offset);
    void PictureChanged();
    // The part of a picture of `size` the view will show once it has replaced
    // the current one and the offset remembered now is restored.
    QRect ShownAfter(QSize size) const;

private:
    PictureView* picture_;
    ReferenceEdges edges_;
};

}  // namespace siatkomir
