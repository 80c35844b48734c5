// Where the main window goes on the screen. It opens at its usual place when
// the whole window fits there; otherwise it is moved just far enough to be
// fully visible; and when it is larger than the screen's free area (a high
// scale factor on a small screen) it is made as large as that area and its
// content scrolls inside it. It does not move windows itself.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace siatkomir {

struct WindowPlacement {
    QPoint TopLeft;  // of the outer frame
    QSize Outer;     // the outer size to give the window
    bool Scrolled = false;
};

// usual: the window's outer rectangle at its usual place; available: the free
// area of its screen; scrollBarExtent: what a scroll bar takes from the other
// axis when the content scrolls along one.
WindowPlacement PlaceWindow(const QRect& usual, const QRect& available, int scrollBarExtent);

}  // namespace siatkomir
