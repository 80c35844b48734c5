#include "ui/window_setup.h"

#include <QFont>
#include <QWidget>

namespace siatkomir {

void UseLayoutFont(QWidget& window, FontWidth width) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    if (width == FontWidth::Condensed) font.setStretch(QFont::Condensed);
    window.setFont(font);
}

QSize FrameExtra(const QWidget& window) { return window.frameGeometry().size() - window.size(); }

QSize ClientSizeFor(const layout::Rect& outer, const QSize& frame) {
    return QSize(outer.Width, outer.Height) - frame;
}

}  // namespace siatkomir
