/*
 * Ties a popup menu to the window's context menu signal and runs the function kept with the chosen
 * entry. The signal leads to OpenAt, which asks IsFreeArea first and opens nothing while the menu
 * is empty. Keys work through the window, apart from the popup.
 */
#include "ui/window_menu.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QWidget>

namespace siatkomir {

namespace {
// The scroll area the controls move into on a small screen; any other one is
// a corner view.
constexpr const char* kWindowScroller = "WindowScroller";
}  // namespace

WindowMenu::WindowMenu(QWidget* window) : QObject(window), window_(window), menu_(new QMenu(window)) {
    menu_->setObjectName(QStringLiteral("WindowMenu"));
    // A right click that no control takes reaches the window as its own.
    window_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(window_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { OpenAt(pos); });
}

QAction* WindowMenu::AddEntry(const QString& text, const QKeySequence& key, std::function<void()> run) {
    auto* action = new QAction(text, menu_);
    if (!key.isEmpty()) {
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
        // The popup hangs on no menu bar, so its action's key works while it is closed only
        // because the window holds the action too.
        window_->addAction(action);
    }
    connect(action, &QAction::triggered, this, [run = std::move(run)] {
        if (run) run();
    });
    menu_->addAction(action);
    return action;
}

bool WindowMenu::IsFreeArea(const QPoint& pos) const {
    QWidget* child = window_->childAt(pos);
    // A corner view's viewport can itself be a plain QWidget, which the class test below would
    // pass, so the parents are searched for a scroll area first.
    for (QWidget* widget = child; widget != nullptr && widget != window_; widget = widget->parentWidget()) {
        const auto* area = qobject_cast<QAbstractScrollArea*>(widget);
        if (area != nullptr && area->objectName() != QLatin1String(kWindowScroller)) return false;
    }
    if (child == nullptr) return true;
    // Compares the exact class: a cast to QWidget would accept a button too.
    const QMetaObject* kind = child->metaObject();
    return kind == &QWidget::staticMetaObject || kind == &QGroupBox::staticMetaObject ||
           kind == &QLabel::staticMetaObject;
}

bool WindowMenu::OpenAt(const QPoint& pos) {
    if (!IsFreeArea(pos) || menu_->isEmpty()) return false;
    menu_->popup(window_->mapToGlobal(pos));
    return true;
}

}  // namespace siatkomir
