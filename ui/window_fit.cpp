#include "ui/window_fit.h"

#include <QFrame>
#include <QList>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

#include "ui/layout.h"
#include "ui/screen_placement.h"
#include "ui/window_setup.h"

namespace siatkomir {

void WindowFit::FitOuterSize() {
    // The outer size is what is fixed; the client area is what is left of it
    // once the window manager's frame is known (none without a window manager).
    const QSize extra = FrameExtra(window_);
    if (extra == frameExtra_) return;
    frameExtra_ = extra;
    const QSize fitted = ClientSizeFor(layout::kWindowOuter, extra);
    const QSize client(std::max(fitted.width(), layout::kMinClientWidth),
                       std::max(fitted.height(), layout::kMinClientHeight));
    if (scrolledContent_ != nullptr) return FitScrolledClient(client);
    window_.setFixedSize(client);
}

void WindowFit::FitOnScreen(const QRect& available) {
    const QRect usual(window_.frameGeometry().topLeft(),
                      QSize(layout::kWindowOuter.Width, layout::kWindowOuter.Height));
    const WindowPlacement placement =
        PlaceWindow(usual, available, window_.style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    if (placement.Scrolled) {
        scrolledOuter_ = placement.Outer;
        if (scrolledContent_ == nullptr) ScrollControls();
        frameExtra_ = QSize(-1, -1);
        FitOuterSize();
    }
    window_.move(placement.TopLeft);
}

void WindowFit::ScrollControls() {
    // The controls keep their places on a content widget of the layout's size;
    // the window shows what fits and scrolls to the rest, also to the control
    // the Tab key moves to.
    scrolledContent_ = new QWidget;
    scrolledContent_->setObjectName(QStringLiteral("ScrolledControls"));
    const QList<QWidget*> controls = window_.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* control : controls) {
        if (control->isWindow()) continue;
        const bool hidden = control->isHidden();
        control->setParent(scrolledContent_);
        if (!hidden) control->show();
    }
    scroller_ = new QScrollArea(&window_);
    scroller_->setObjectName(QStringLiteral("WindowScroller"));
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setFocusPolicy(Qt::NoFocus);
    scroller_->setWidget(scrolledContent_);
    auto* fill = new QVBoxLayout(&window_);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(scroller_);
    // Reparenting put the controls at the end of the focus chain in their own order.
    restoreTabOrder_();
}

void WindowFit::FitScrolledClient(const QSize& client) {
    scrolledContent_->setFixedSize(client);
    const QSize extra = frameExtra_.isValid() ? frameExtra_ : QSize(0, 0);
    window_.setFixedSize(scrolledOuter_ - extra);
}

}  // namespace siatkomir
