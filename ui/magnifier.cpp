#include "ui/magnifier.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/corner_view.h"
#include "ui/picture_session.h"

namespace siatkomir {

namespace {

// Beyond the picture's edges.
constexpr QRgb kOutsideFill = 0xFF505050;

int SideFor(int span) {
    return span * kMagnifierZoom + 2;
}

}  // namespace

Magnifier::Magnifier(const PictureSession& session, PictureView* view, QWidget* viewport)
    : QWidget(viewport), picture_(&session.Picture()), ready_(&session.Ready()), view_(view) {
    // Clicks and moves go through to the picture, whose pixel they mean.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Every pixel of the inset is painted: nothing below it needs repainting.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    hide();
    view_->installEventFilter(this);
    connect(&session, &PictureSession::RowsArrived, this, &Magnifier::RowsArrived);
}

void Magnifier::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (!enabled_) hide();
}

void Magnifier::ShowAt(QPoint pixel) {
    enabled_ = true;
    Place(view_->mapTo(parentWidget(), pixel));
    Follow(pixel);
}

void Magnifier::RowsArrived(int top, int bottom) {
    if (!isVisible()) return;
    const int half = span_ / 2;
    if (bottom > pixel_.y() - half && top <= pixel_.y() + half) update();
}

bool Magnifier::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_) {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease: {
            if (!enabled_) break;
            const QPointF at = static_cast<QMouseEvent*>(event)->position();
            const QPoint pixel(static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y())));
            Place(view_->mapTo(parentWidget(), pixel));
            Follow(pixel);
            break;
        }
        case QEvent::Leave:
        case QEvent::Hide:
            hide();
            break;
        default:
            break;
        }
    }
    return false;  // the view handles every event as without the inset
}

void Magnifier::Follow(QPoint pixel) {
    if (pixel == pixel_ || !isVisible()) {
        pixel_ = pixel;
        return;
    }
    pixel_ = pixel;
    update();
}

void Magnifier::Place(QPoint pointer) {
    const QSize area = parentWidget()->size();
    // At most half the width, so that across from the pointer it cannot reach it.
    int span = std::min({kMagnifierMaxSpan, (area.width() / 2 - 2 * kMagnifierMargin - 2) / kMagnifierZoom,
                         (area.height() - 2 * kMagnifierMargin - 2) / kMagnifierZoom});
    if (span % 2 == 0) --span;
    if (span < 3) {
        hide();
        return;
    }
    const int side = SideFor(span);
    const auto rectFor = [&](bool right, bool bottom) {
        return QRect(right ? area.width() - kMagnifierMargin - side : kMagnifierMargin,
                     bottom ? area.height() - kMagnifierMargin - side : kMagnifierMargin, side, side);
    };
    QRect rect = rectFor(onRight_, onBottom_);
    // Moves only when the pointer comes within a few pixels of it.
    const int near = 2 * kMagnifierZoom;
    if (!isVisible() || span != span_ || rect.adjusted(-near, -near, near, near).contains(pointer)) {
        onRight_ = pointer.x() < area.width() / 2;
        onBottom_ = pointer.y() < area.height() / 2;
        rect = rectFor(onRight_, onBottom_);
    }
    span_ = span;
    if (geometry() != rect) setGeometry(rect);
    if (!isVisible()) {
        raise();
        show();
    }
}

void Magnifier::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const int half = span_ / 2;
    const QRect pictureRect = picture_->isNull() ? QRect() : picture_->rect();
    for (int row = 0; row < span_; ++row) {
        const int y = pixel_.y() - half + row;
        const bool rowReady = pictureRect.contains(pictureRect.left(), y) && ready_->Covers(y, y + 1);
        for (int column = 0; column < span_; ++column) {
            const int x = pixel_.x() - half + column;
            QRgb colour = kOutsideFill;
            if (pictureRect.contains(x, y)) colour = rowReady ? picture_->pixel(x, y) : kPendingFill;
            painter.fillRect(1 + column * kMagnifierZoom, 1 + row * kMagnifierZoom, kMagnifierZoom, kMagnifierZoom,
                             QColor::fromRgb(colour));
        }
    }
    // The cross-hair: lines from the edges up to the middle pixel and a frame
    // just outside it, the pixel itself left as it is.
    const int cell = 1 + half * kMagnifierZoom;
    const int middle = cell + kMagnifierZoom / 2;
    const int last = SideFor(span_) - 1;
    // Inverted pixels stand out on any paper, ink or tint.
    painter.setCompositionMode(QPainter::CompositionMode_Difference);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawLine(1, middle, cell - 2, middle);
    painter.drawLine(cell + kMagnifierZoom + 1, middle, last - 1, middle);
    painter.drawLine(middle, 1, middle, cell - 2);
    painter.drawLine(middle, cell + kMagnifierZoom + 1, middle, last - 1);
    painter.drawRect(cell - 1, cell - 1, kMagnifierZoom + 1, kMagnifierZoom + 1);
}

}  // namespace siatkomir
