/*
 * Helpers that set a window's font, convert between outer and client size, and lay a coloured ring
 * over a view.
 */
#include "ui/window_setup.h"

#include <QFont>
#include <QPalette>
#include <QRegion>
#include <QWidget>

namespace siatkomir {

void UseLayoutFont(QWidget& window, FontWidth width) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    if (width == FontWidth::Condensed) font.setStretch(QFont::Condensed);
    window.setFont(font);
}

QSize FrameExtra(const QWidget& window) {
    return window.frameGeometry().size() - window.size();
}

// An outer size of 800 × 600 with a frame of 8 × 30 leaves 792 × 570.
QSize ClientSizeFor(const layout::Rect& outer, const QSize& frame) {
    return QSize(outer.Width, outer.Height) - frame;
}

QWidget* FrameOverView(const QWidget& view, QWidget* panel, const QColor& colour, int width, const QString& name) {
    auto* mark = new QWidget(view.parentWidget());
    mark->setObjectName(name);
    mark->setGeometry(view.geometry());
    mark->setAutoFillBackground(true);
    QPalette palette = mark->palette();
    palette.setColor(QPalette::Window, colour);
    mark->setPalette(palette);
    const QRect inner = mark->rect().adjusted(width, width, -width, -width);
    // Only the ring is left to paint: for a 100 × 80 view and width 3, the 94 × 74 middle is cut
    // out, which the filled background would otherwise cover.
    mark->setMask(QRegion(mark->rect()).subtracted(QRegion(inner)));
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    mark->hide();
    // Stacking works between siblings only, so `panel` must share the view's parent.
    mark->stackUnder(panel);
    return mark;
}

}  // namespace siatkomir
