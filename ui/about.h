// The information window: product name, version, what the program is for and
// who made it. Shown without blocking the main window; closing only hides it.
#pragma once

#include <QDialog>

namespace siatkomir {

class AboutBox : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent = nullptr);

    // Shows the window, or brings it to the front when it is already shown.
    void ShowNonModal();
};

// A small drawn grid, the program's icon.
QIcon ProgramIcon();

}  // namespace siatkomir
