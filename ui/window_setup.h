// What the main window and the scale window share in setting themselves up from
// the layout table: the font their pixel layouts were drawn for, and the outer
// size the table gives, which includes the frame the window system draws.
#pragma once

#include <QColor>
#include <QSize>
#include <QString>

#include <string_view>

#include "ui/layout.h"

class QWidget;

namespace siatkomir {

enum class FontWidth { Natural, Condensed };

// "MS Sans Serif" at a character height of 11 pixels, for the window and so for
// every control in it. Where that face is missing a sans-serif face stands in;
// condensed, its wider letters fit the rectangles of a tightly packed layout.
void UseLayoutFont(QWidget& window, FontWidth width);

// The frame around the window's client area: its outer size minus its client
// size. It is known only once the window is on screen, and stays 0 × 0 without
// a window manager.
QSize FrameExtra(const QWidget& window);

// The client size that, with the given frame around it, makes the outer size.
QSize ClientSizeFor(const layout::Rect& outer, const QSize& frame);

// A caption or name of the layout tables (UTF-8) as the toolkit's text.
// A ring of `width` pixels in `colour` over `view`'s frame, hidden, under
// `panel` and letting clicks through to the picture: the mark an aid puts
// on a corner view.
QWidget* FrameOverView(const QWidget& view, QWidget* panel, const QColor& colour, int width, const QString& name);

inline QString FromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace siatkomir
