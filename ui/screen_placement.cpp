#include "ui/screen_placement.h"

#include <algorithm>

namespace siatkomir {

namespace {

// The start that keeps [start, start + length) inside [low, low + room), the
// nearest to `start`; the low edge when it cannot fit.
int Clamped(int start, int length, int low, int room) {
    return std::max(low, std::min(start, low + room - length));
}

}  // namespace

WindowPlacement PlaceWindow(const QRect& usual, const QRect& available, int scrollBarExtent) {
    WindowPlacement placement;
    placement.Outer = usual.size();
    if (available.contains(usual)) {
        placement.TopLeft = usual.topLeft();
        return placement;
    }
    if (usual.width() > available.width() || usual.height() > available.height()) {
        // A scroll bar along one axis takes room from the other, which may then
        // have to scroll too.
        QSize needed = usual.size();
        bool acrossScrolls = false, downScrolls = false;
        for (int pass = 0; pass < 2; ++pass) {
            acrossScrolls = needed.width() > available.width();
            downScrolls = needed.height() > available.height();
            needed = usual.size() + QSize(downScrolls ? scrollBarExtent : 0, acrossScrolls ? scrollBarExtent : 0);
        }
        placement.Outer = needed.boundedTo(available.size());
        placement.Scrolled = true;
    }
    placement.TopLeft = QPoint(Clamped(usual.left(), placement.Outer.width(), available.left(), available.width()),
                               Clamped(usual.top(), placement.Outer.height(), available.top(), available.height()));
    return placement;
}

}  // namespace siatkomir
