// A picture file dragged from a file manager and dropped anywhere on the main
// window is opened as if it had been confirmed in the picture dialog. Drags of
// anything else (text onto a field) are left to the controls, as before.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWidget;

namespace siatkomir {

class FileDropTarget : public QObject {
    Q_OBJECT
public:
    // `open` runs with the first dropped local file, once the drop has ended.
    FileDropTarget(QWidget* window, std::function<void(const QString&)> open);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    std::function<void(const QString&)> open_;
};

}  // namespace siatkomir
