// One corner view: a bordered scroll area (ScrollBoxN) whose content (ImageN)
// shows the sheet picture at 1:1 and reports mouse positions in picture pixels.
// The four views share the window's one picture; each paints only what is
// exposed, so a scan of hundreds of megapixels is held in memory once.
#pragma once

#include <QImage>
#include <QScrollArea>
#include <QSize>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace siatkomir {

// What a view draws where the picture is not decoded yet.
inline constexpr QRgb kPendingFill = 0xFFC0C0C0;

// The rows of the shared picture that may be drawn: all of them once it is
// whole, while it is being decoded the bands decoded so far (top to bottom,
// apart). Kept by the window on the user-interface thread.
class ReadyRows {
public:
    struct Band {
        int Begin;
        int End;
    };

    bool All() const { return all_; }
    void SetAll() {
        all_ = true;
        bands_.clear();
    }
    void SetBands(std::vector<Band> bands) {
        all_ = false;
        bands_ = std::move(bands);
    }
    const std::vector<Band>& Bands() const { return bands_; }
    // Whether every row of [top, bottom) is ready.
    bool Covers(int top, int bottom) const;
    // Calls ready(top, bottom) and pending(top, bottom) for the parts of
    // [top, bottom), in order.
    template <typename Ready, typename Pending>
    void Split(int top, int bottom, Ready ready, Pending pending) const {
        if (all_) {
            if (top < bottom) ready(top, bottom);
            return;
        }
        int y = top;
        for (const Band& band : bands_) {
            if (band.End <= y) continue;
            if (band.Begin >= bottom) break;
            if (band.Begin > y) pending(y, band.Begin);
            const int end = std::min(band.End, bottom);
            ready(std::max(y, band.Begin), end);
            y = end;
        }
        if (y < bottom) pending(y, bottom);
    }

private:
    bool all_ = true;
    std::vector<Band> bands_;
};

class PictureView : public QWidget {
    Q_OBJECT
public:
    // `picture` and `ready` are owned by the window and outlive the view; a null
    // image means no picture yet, and the view is then an empty area of
    // `emptySize`. Rows not ready are drawn in kPendingFill.
    PictureView(const QImage* picture, const ReadyRows* ready, QSize emptySize,
                QWidget* parent = nullptr);

    // Takes the size of the shared picture after it has been replaced.
    void PictureChanged();
    // Rows [top, bottom) have become ready: draws what of them is on screen.
    void RowsArrived(int top, int bottom);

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
    CornerView(const QImage* picture, const ReadyRows* ready, QSize emptySize, ReferenceEdges edges,
               QWidget* parent = nullptr);

    PictureView* Picture() const { return picture_; }

    ScrollOffset RememberOffset() const;
    // Called after the picture has changed: sets the horizontal position, then
    // the vertical one, from the remembered offsets; the scroll bars keep each
    // value within their limits.
    void RestoreOffset(ScrollOffset offset);
    void PictureChanged();

private:
    PictureView* picture_;
    ReferenceEdges edges_;
};

}  // namespace siatkomir
