#include "ui/default_button.h"

#include <QKeyEvent>
#include <QPushButton>

namespace siatkomir {

namespace {

class EnterToParent : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        // Not the button's: the key travels on to the parents as an ignored one.
        event->ignore();
        return true;
    }
};

}  // namespace

void MarkDefaultButton(QPushButton* button) {
    button->setDefault(true);
    button->installEventFilter(new EnterToParent(button));
}

}  // namespace siatkomir
