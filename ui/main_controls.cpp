#include "ui/main_controls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "ui/corner_view.h"
#include "ui/layout.h"
#include "ui/picture_session.h"
#include "ui/window_setup.h"

namespace siatkomir {

namespace {

// Each view keeps its offset from its own corner of the picture across a load.
constexpr std::array<ReferenceEdges, 4> kViewEdges = {{
    {false, false},  // 1 top-left
    {true, false},   // 2 top-right
    {true, true},    // 3 bottom-right
    {false, true},   // 4 bottom-left
}};

bool IsContainer(layout::Kind kind) {
    return kind == layout::Kind::GroupBox || kind == layout::Kind::RadioGroup || kind == layout::Kind::ScrollBox;
}

// The Tab key's path: a parent's children by their tab numbers, a container
// entered at its own place. Containers themselves are no stops.
void AppendTabChain(std::string_view parent, std::vector<std::string_view>& chain) {
    std::vector<const layout::Control*> children;
    for (const layout::Control& control : layout::kControls)
        if (control.Parent == parent && control.Tab != layout::kNoTabStop) children.push_back(&control);
    std::stable_sort(children.begin(), children.end(), [](const auto* a, const auto* b) { return a->Tab < b->Tab; });
    for (const layout::Control* control : children) {
        if (IsContainer(control->Type))
            AppendTabChain(control->Name, chain);
        else
            chain.push_back(control->Name);
    }
}

const layout::Control& ImageOf(std::string_view scrollBox) {
    for (const layout::Control& control : layout::kControls)
        if (control.Type == layout::Kind::Image && control.Parent == scrollBox) return control;
    throw std::logic_error("scroll box without a picture control");
}

}  // namespace

MainControls MakeMainControls(QWidget& window, const PictureSession& session) {
    MainControls made;
    std::map<std::string_view, QWidget*> built;
    const auto parentOf = [&](const layout::Control& control) -> QWidget* {
        return control.Parent.empty() ? &window : built.at(control.Parent);
    };

    int corners = 0;  // the scroll boxes are the corner views 1 to 4, in this order
    for (const layout::Control& control : layout::kControls) {
        const QString caption = FromView(control.Caption);
        QWidget* widget = nullptr;
        switch (control.Type) {
        case layout::Kind::ScrollBox: {
            const int corner = ++corners;
            const layout::Rect empty = ImageOf(control.Name).Bounds;
            auto* view =
                new CornerView(session, QSize(empty.Width, empty.Height), kViewEdges.at(corner - 1), parentOf(control));
            made.Views.at(corner - 1) = view;
            // Only the first view's horizontal bar moves the picture while its
            // thumb is dragged; the others move it when the thumb is let go.
            if (corner != 1) view->horizontalScrollBar()->setTracking(false);
            view->verticalScrollBar()->setTracking(false);
            widget = view;
            break;
        }
        case layout::Kind::Image:
            // Made with its scroll box; it lies at the content's top-left and
            // takes the size of its picture.
            widget = static_cast<CornerView*>(built.at(control.Parent))->Picture();
            break;
        case layout::Kind::Edit:
        case layout::Kind::MaskEdit:
            widget = new QLineEdit(caption, parentOf(control));
            break;
        case layout::Kind::Button: {
            auto* button = new QPushButton(caption, parentOf(control));
            // Enter is the window's business (see keyPressEvent).
            button->setAutoDefault(false);
            widget = button;
            break;
        }
        case layout::Kind::CheckBox:
            widget = new QCheckBox(caption, parentOf(control));
            break;
        case layout::Kind::GroupBox: {
            auto* group = new QGroupBox(caption, parentOf(control));
            // The enlarged settings panel covers the controls below it.
            group->setAutoFillBackground(true);
            widget = group;
            break;
        }
        case layout::Kind::Label: {
            auto* label = new QLabel(caption, parentOf(control));
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(control.WordWrap);
            widget = label;
            break;
        }
        case layout::Kind::RadioGroup:
            made.RadioGroup = new QGroupBox(caption, parentOf(control));
            made.RadioItems = new QButtonGroup(made.RadioGroup);
            made.RadioItems->setExclusive(true);
            widget = made.RadioGroup;
            break;
        case layout::Kind::RadioItem: {
            auto* item = new QRadioButton(caption, parentOf(control));
            made.RadioItems->addButton(item, static_cast<int>(made.RadioItems->buttons().size()));
            widget = item;
            break;
        }
        }
        widget->setObjectName(FromView(control.Name));
        if (control.Type != layout::Kind::Image)
            widget->setGeometry(control.Bounds.Left, control.Bounds.Top, control.Bounds.Width, control.Bounds.Height);
        built[control.Name] = widget;
    }
    return made;
}

void SetMainTabOrder(QWidget& window) {
    std::vector<std::string_view> chain;
    AppendTabChain({}, chain);
    QWidget* previous = nullptr;
    for (std::string_view name : chain) {
        QWidget* widget = window.findChild<QWidget*>(FromView(name));
        if (previous != nullptr) QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

}  // namespace siatkomir
