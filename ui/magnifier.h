// The magnifier of a corner view: while the pointer is over the view, an inset
// shows the pixels around the pointer's pixel enlarged kMagnifierZoom times,
// nearest neighbour, with a cross-hair that frames the pointer's pixel, so that
// a corner can be placed to the pixel by hand.
//
// The inset lies in a corner of the view's visible area across from the
// pointer: in the other half horizontally, and away from it vertically. It is
// never wider than half that area, so it cannot cover the pointer; it moves to
// the other side only when the pointer comes near it. It takes no mouse input
// (a click goes to the picture below) and paints itself opaquely, so that
// following the pointer repaints the inset alone, never the view beneath.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>

#include "picture/ready_rows.h"

namespace siatkomir {

class PictureSession;
class PictureView;

inline constexpr int kMagnifierZoom = 8;
// Pixels shown across at most (odd, so the pointer's pixel is the middle one).
inline constexpr int kMagnifierMaxSpan = 15;
// Between the inset and the edges of the visible area.
inline constexpr int kMagnifierMargin = 4;

class Magnifier : public QWidget {
    Q_OBJECT
public:
    // Lies on `viewport` (the scroll area's) above `view`, whose mouse events it
    // watches, and enlarges the session's picture as the view draws it.
    Magnifier(const PictureSession& session, PictureView* view, QWidget* viewport);

    // Off: hidden until it is switched on and the pointer moves again.
    void SetEnabled(bool enabled);
    // Switches it on and shows picture pixel `pixel` as if the pointer were
    // there, before it comes: where a corner is still to be placed.
    void ShowAt(QPoint pixel);
    bool Enabled() const { return enabled_; }
    // The picture pixel in the middle of the inset.
    QPoint Pixel() const { return pixel_; }
    // How many picture pixels the inset shows across and down.
    int Span() const { return span_; }
    // Rows [top, bottom) have become ready: redraws the inset if it shows them.
    void RowsArrived(int top, int bottom);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void Follow(QPoint pixel);
    void Place(QPoint pointerInViewport);

    const QImage* picture_;
    const ReadyRows* ready_;
    PictureView* view_;
    bool enabled_ = true;
    QPoint pixel_;
    int span_ = kMagnifierMaxSpan;
    bool onRight_ = true;
    bool onBottom_ = true;
};

}  // namespace siatkomir
