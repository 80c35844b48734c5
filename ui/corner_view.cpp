#include "ui/corner_view.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace siatkomir {

namespace {
// Positions outside the picture (a release after dragging out of the view) are
// real coordinates too; round toward minus infinity so -0.5 is pixel -1.
int PixelOf(qreal coordinate) { return static_cast<int>(std::floor(coordinate)); }
}  // namespace

PictureView::PictureView(const QImage* picture, const ReadyRows* ready, QSize emptySize,
                         QWidget* parent)
    : QWidget(parent), picture_(picture), ready_(ready), emptySize_(emptySize) {
    // Free corners follow the mouse without a button held.
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::NoFocus);
    resize(emptySize_);
}

void PictureView::PictureChanged() {
    resize(picture_->isNull() ? emptySize_ : picture_->size());
    update();
}

void PictureView::RowsArrived(int top, int bottom) {
    // Only the part in sight; the rest is drawn when it is scrolled to.
    const QRect shown = visibleRegion().boundingRect() & QRect(0, top, width(), bottom - top);
    if (!shown.isEmpty()) update(shown);
}

void PictureView::paintEvent(QPaintEvent* event) {
    if (picture_->isNull()) return;
    const QRect exposed = event->rect() & picture_->rect();
    if (!exposed.isEmpty()) {
        QPainter painter(this);
        const auto rect = [](const ReadyRows::Area& a) {
            return QRect(a.Left, a.Top, a.Right - a.Left, a.Bottom - a.Top);
        };
        ready_->SplitArea(
            {exposed.left(), exposed.top(), exposed.right() + 1, exposed.bottom() + 1},
            [&](const ReadyRows::Area& area) {
                const QRect part = rect(area);
                painter.drawImage(part.topLeft(), *picture_, part);
            },
            [&](const ReadyRows::Area& area) { painter.fillRect(rect(area), QColor::fromRgb(kPendingFill)); });
    }
    const QRect shown = visibleRegion().boundingRect();
    emit Painted(ready_->CoversArea({shown.left(), shown.top(), shown.right() + 1, shown.bottom() + 1}));
}

void PictureView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    emit MouseMoved(event->modifiers(), PixelOf(at.x()), PixelOf(at.y()));
}

void PictureView::mouseReleaseEvent(QMouseEvent* event) {
    // The toolkit's implicit grab delivers the release here even when the button
    // was let go outside the view; the position is then outside the picture.
    const QPointF at = event->position();
    emit MouseReleased(event->button(), event->modifiers(), PixelOf(at.x()), PixelOf(at.y()));
}

CornerView::CornerView(const QImage* picture, const ReadyRows* ready, QSize emptySize,
                       ReferenceEdges edges, QWidget* parent)
    : QScrollArea(parent), edges_(edges) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Clicking a view marks a corner; it must not pull the focus off the field
    // the user is typing in (Enter would then stop reaching Button8).
    setFocusPolicy(Qt::NoFocus);
    viewport()->setFocusPolicy(Qt::NoFocus);
    horizontalScrollBar()->setFocusPolicy(Qt::NoFocus);
    verticalScrollBar()->setFocusPolicy(Qt::NoFocus);

    picture_ = new PictureView(picture, ready, emptySize);
    setWidget(picture_);
}

ScrollOffset CornerView::RememberOffset() const {
    const QScrollBar* h = horizontalScrollBar();
    const QScrollBar* v = verticalScrollBar();
    // The range is the picture's extent; the position is the picture coordinate
    // at the visible part's left or top edge.
    const QSize range = picture_->size();
    return {edges_.Right ? range.width() - h->value() : h->value(),
            edges_.Bottom ? range.height() - v->value() : v->value()};
}

void CornerView::PictureChanged() {
    picture_->PictureChanged();
    // The bars follow the new size at once, also while the view is not on screen
    // (a hidden widget would get its resize only when shown).
    QEvent layout(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(this, &layout);
}

void CornerView::RestoreOffset(ScrollOffset offset) {
    const QSize range = picture_->size();
    horizontalScrollBar()->setValue(edges_.Right ? range.width() - offset.Horizontal
                                                 : offset.Horizontal);
    verticalScrollBar()->setValue(edges_.Bottom ? range.height() - offset.Vertical
                                                : offset.Vertical);
}

QRect CornerView::ShownAfter(QSize size) const {
    const ScrollOffset offset = RememberOffset();
    const QSize shown = viewport()->size();
    const auto position = [](bool fromEnd, int extent, int seen, int remembered) {
        return std::clamp(fromEnd ? extent - remembered : remembered, 0, std::max(0, extent - seen));
    };
    const QPoint topLeft(position(edges_.Right, size.width(), shown.width(), offset.Horizontal),
                         position(edges_.Bottom, size.height(), shown.height(), offset.Vertical));
    return QRect(topLeft, shown) & QRect(QPoint(0, 0), size);
}

}  // namespace siatkomir
