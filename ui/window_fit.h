// The main window's size and place on the screen: the outer size the layout
// gives, kept as the window manager's frame becomes known, and, on a screen too
// small for it, the controls scrolling inside a window as large as the free
// area (see ui/screen_placement.h). It moves controls, never makes one.
#pragma once

#include <QRect>
#include <QSize>

#include <functional>

class QScrollArea;
class QWidget;

namespace siatkomir {

class WindowFit {
public:
    // `restoreTabOrder` puts the Tab key's path back after the controls moved
    // into the scrolled area.
    WindowFit(QWidget& window, std::function<void()> restoreTabOrder)
        : window_(window), restoreTabOrder_(std::move(restoreTabOrder)) {}

    // Fixes the client size for the outer size the layout gives; to be run
    // whenever the window is shown, moved or resized (the frame may change).
    void FitOuterSize();
    // Places the window on a screen whose free area is `available`.
    void FitOnScreen(const QRect& available);
    // The scroll area the controls lie in once FitOnScreen made them scroll.
    QScrollArea* Scroller() const { return scroller_; }

private:
    void ScrollControls();
    void FitScrolledClient(const QSize& client);

    QWidget& window_;
    std::function<void()> restoreTabOrder_;
    QSize frameExtra_{-1, -1};
    // Set once the controls scroll inside a window smaller than the layout.
    QScrollArea* scroller_ = nullptr;
    QWidget* scrolledContent_ = nullptr;
    QSize scrolledOuter_;
};

}  // namespace siatkomir
