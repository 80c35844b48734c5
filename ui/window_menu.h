// The main window's context menu: a right click on the window's free area (not
// on a control or a corner view, whose clicks are their own) opens it. The
// window has no menu bar, and its layout stays as it is; the menu collects the
// commands that have no button. Each entry may have a key, which works in the
// window also without the menu.
#pragma once

#include <QObject>
#include <QPoint>
#include <functional>

class QAction;
class QKeySequence;
class QMenu;
class QString;
class QWidget;

namespace siatkomir {

class WindowMenu : public QObject {
    Q_OBJECT
public:
    explicit WindowMenu(QWidget* window);

    // Adds an entry at the end; an empty `key` gives none.
    QAction* AddEntry(const QString& text, const QKeySequence& key, std::function<void()> run);

    QMenu* Menu() const { return menu_; }

    // Whether `pos` (window coordinates) is free area: no control there, or a
    // frame, a label or the plain ground the controls lie on.
    bool IsFreeArea(const QPoint& pos) const;
    // Opens the menu at `pos` (window coordinates) when it is free area.
    bool OpenAt(const QPoint& pos);

private:
    QWidget* window_;
    QMenu* menu_;
};

}  // namespace siatkomir
