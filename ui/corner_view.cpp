#include "ui/corner_view.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <QPen>
#include <cmath>
#include <utility>

namespace siatkomir {

namespace {
// Positions outside the picture (a release after dragging out of the view) are
// real coordinates too; round toward minus infinity so -0.5 is pixel -1.
int PixelOf(qreal coordinate) {
    return static_cast<int>(std::floor(coordinate));
}

// The marks' sizes in screen pixels (the views show the picture at 1:1). The
// fixed corner's cross leaves the pixel itself and its neighbours free, so
// the frame line under it stays visible.
constexpr int kProposalRadius = 6;
constexpr int kFixedGap = 2;
constexpr int kFixedArm = 9;
const QColor kProposalColour(0, 230, 230);
const QColor kProposalOutline(160, 0, 160);
const QColor kFixedColour(230, 0, 0);

// Where the centre of picture point (x, y) lies in the view.
QPointF ViewPoint(QPointF at) {
    return at + QPointF(0.5, 0.5);
}

QRect ProposalRect(QPointF at) {
    const QPointF centre = ViewPoint(at);
    const int reach = kProposalRadius + 3;
    return QRect(PixelOf(centre.x()) - reach, PixelOf(centre.y()) - reach, 2 * reach + 1, 2 * reach + 1);
}

QRect FixedRect(QPoint at) {
    return QRect(at.x() - kFixedArm, at.y() - kFixedArm, 2 * kFixedArm + 1, 2 * kFixedArm + 1);
}
}  // namespace

PictureView::PictureView(const PictureSession& session, QSize emptySize, QWidget* parent)
    : QWidget(parent), picture_(&session.Picture()), ready_(&session.Ready()), emptySize_(emptySize) {
    // Free corners follow the mouse without a button held.
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::NoFocus);
    resize(emptySize_);
    connect(&session, &PictureSession::RowsArrived, this, &PictureView::RowsArrived);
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
    if (proposal_ || fixed_) {
        QPainter painter(this);
        PaintMarks(painter, event->rect());
    }
    const QRect shown = visibleRegion().boundingRect();
    emit Painted(ready_->CoversArea({shown.left(), shown.top(), shown.right() + 1, shown.bottom() + 1}));
}

void PictureView::SetProposal(std::optional<QPointF> at) {
    if (at == proposal_) return;
    if (proposal_) update(ProposalRect(*proposal_));
    proposal_ = at;
    if (proposal_) update(ProposalRect(*proposal_));
}

void PictureView::SetFixed(std::optional<QPoint> at) {
    if (at == fixed_) return;
    if (fixed_) update(FixedRect(*fixed_));
    fixed_ = at;
    if (fixed_) update(FixedRect(*fixed_));
}

void PictureView::PaintMarks(QPainter& painter, const QRect& exposed) const {
    if (proposal_ && ProposalRect(*proposal_).intersects(exposed)) {
        const QPointF c = ViewPoint(*proposal_);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setBrush(Qt::NoBrush);
        // A dark outline under the light ring: seen on white paper and on
        // dark map content alike.
        for (const auto& [colour, width] : {std::pair{kProposalOutline, 3.0}, std::pair{kProposalColour, 1.5}}) {
            painter.setPen(QPen(colour, width));
            painter.drawEllipse(c, kProposalRadius, kProposalRadius);
            painter.drawLine(c - QPointF(kProposalRadius + 2, 0), c - QPointF(2, 0));
            painter.drawLine(c + QPointF(2, 0), c + QPointF(kProposalRadius + 2, 0));
            painter.drawLine(c - QPointF(0, kProposalRadius + 2), c - QPointF(0, 2));
            painter.drawLine(c + QPointF(0, 2), c + QPointF(0, kProposalRadius + 2));
        }
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    if (fixed_ && FixedRect(*fixed_).intersects(exposed)) {
        // Whole pixels: the arms run along the fixed pixel's row and column.
        const QPoint p = *fixed_;
        const QColor colour = kFixedColour;
        painter.fillRect(QRect(p.x() - kFixedArm, p.y(), kFixedArm - kFixedGap, 1), colour);
        painter.fillRect(QRect(p.x() + kFixedGap + 1, p.y(), kFixedArm - kFixedGap, 1), colour);
        painter.fillRect(QRect(p.x(), p.y() - kFixedArm, 1, kFixedArm - kFixedGap), colour);
        painter.fillRect(QRect(p.x(), p.y() + kFixedGap + 1, 1, kFixedArm - kFixedGap), colour);
        // Thickened beside the thin line, so it reads as a solid cross.
        painter.fillRect(QRect(p.x() - kFixedArm, p.y() - 1, kFixedArm - kFixedGap - 2, 3), colour);
        painter.fillRect(QRect(p.x() + kFixedGap + 3, p.y() - 1, kFixedArm - kFixedGap - 2, 3), colour);
        painter.fillRect(QRect(p.x() - 1, p.y() - kFixedArm, 3, kFixedArm - kFixedGap - 2), colour);
        painter.fillRect(QRect(p.x() - 1, p.y() + kFixedGap + 3, 3, kFixedArm - kFixedGap - 2), colour);
    }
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

CornerView::CornerView(const PictureSession& session, QSize emptySize, ReferenceEdges edges, QWidget* parent)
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

    picture_ = new PictureView(session, emptySize);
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
    horizontalScrollBar()->setValue(edges_.Right ? range.width() - offset.Horizontal : offset.Horizontal);
    verticalScrollBar()->setValue(edges_.Bottom ? range.height() - offset.Vertical : offset.Vertical);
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
