// The main window's controls made from the table in ui/layout.h: each widget
// of its kind, caption, place and name, the corner views over the picture
// session, and the Tab key's path. It connects no handler: the window wires
// the controls to its handlers and aids once they are all made.
#pragma once

#include <array>

class QButtonGroup;
class QGroupBox;
class QWidget;

namespace siatkomir {

class CornerView;
class PictureSession;

struct MainControls {
    std::array<CornerView*, 4> Views{};  // corners 1 to 4
    QGroupBox* RadioGroup = nullptr;
    QButtonGroup* RadioItems = nullptr;
};

// Makes every control of the table as a child of `window`, in the table's order.
MainControls MakeMainControls(QWidget& window, const PictureSession& session);

// The Tab key's path: a parent's children by their tab numbers, a container
// entered at its own place. Containers themselves are no stops.
void SetMainTabOrder(QWidget& window);

}  // namespace siatkomir
