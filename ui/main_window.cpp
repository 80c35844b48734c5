#include "ui/main_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/convert.h"
#include "core/field_names.h"
#include "corners/corners.h"
#include "mapfile/writer.h"
#include "shape/finder_shape.h"
#include "shape/shape_check.h"
#include "sheets/decode.h"
#include "sheets/encode.h"
#include "ui/corner_view.h"
#include "ui/default_button.h"
#include "ui/error_handler.h"
#include "ui/window_setup.h"
#include "ui/layout.h"
#include "ui/magnifier.h"
#include "ui/review_flow.h"
#include "ui/screen_placement.h"
#include "ui/series_work.h"
#include "ui/slow_work.h"
#include "ui/window_menu.h"

namespace siatkomir {

namespace {

QString FromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Flag -> the check box that shows it, in the order of the Flag enumeration.
constexpr std::array<const char*, kFlagCount> kFlagNames = {
    "CheckBox1", "CheckBox2", "CheckBox3", "CheckBoxP1", "CheckBoxP2", "CheckBoxP3", "CheckBoxP4",
};

// Each view keeps its offset from its own corner of the picture across a load.
constexpr std::array<ReferenceEdges, 4> kViewEdges = {{
    {false, false},  // 1 top-left
    {true, false},   // 2 top-right
    {true, true},    // 3 bottom-right
    {false, true},   // 4 bottom-left
}};

bool IsContainer(layout::Kind kind) {
    return kind == layout::Kind::GroupBox || kind == layout::Kind::RadioGroup ||
           kind == layout::Kind::ScrollBox;
}

// The Tab key's path: a parent's children by their tab numbers, a container
// entered at its own place. Containers themselves are no stops.
void AppendTabChain(std::string_view parent, std::vector<std::string_view>& chain) {
    std::vector<const layout::Control*> children;
    for (const layout::Control& control : layout::kControls)
        if (control.Parent == parent && control.Tab != layout::kNoTabStop) children.push_back(&control);
    std::stable_sort(children.begin(), children.end(),
                     [](const auto* a, const auto* b) { return a->Tab < b->Tab; });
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

MainWindow::MainWindow(char decimalSeparator, std::string settingsPath, std::string templatePath,
                       QWidget* parent, std::string defaultSettingsPath)
    : QWidget(parent),
      decimalSeparator_(decimalSeparator),
      settingsPath_(std::move(settingsPath)),
      templatePath_(std::move(templatePath)),
      defaultSettingsPath_(std::move(defaultSettingsPath)) {
    setObjectName(FromView(layout::kWindowName));
    setWindowTitle(FromView(layout::kCaption));
    // System menu, minimise and close; no maximise, the size is fixed.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // The captions fill their rectangles here; only condensed do they fit.
    UseLayoutFont(*this, FontWidth::Condensed);

    BuildControls();
    ConnectCornerMarks();
    SetTabOrder();
    BuildAids();
    menu_ = new WindowMenu(this);
    series_ = new SeriesWork(*this, decimalSeparator_, *menu_);
    review_ = new ReviewFlow(*this);
    move(layout::kWindowOuter.Left, layout::kWindowOuter.Top);
    FitOuterSize();

    timer1_.setObjectName(QStringLiteral("Timer1"));
    timer1_.setInterval(layout::kTimer1IntervalMs);
    timer1_.setSingleShot(true);
    connect(&timer1_, &QTimer::timeout, this, &MainWindow::Timer1Timer);
    timer1_.start();

    // Damaged image data shows up once, when the decoding has come upon it.
    connect(&session_, &PictureSession::Decoded, this, [](const std::string& damage) {
        if (!damage.empty()) ShowApplicationError(damage);
    });

    // A TIFF is read first where the views will look once it is in.
    session_.SetFirstRegions([this](QSize size) {
        std::vector<QRect> regions;
        for (const CornerView* view : views_) regions.push_back(view->ShownAfter(size));
        return regions;
    });

    // Form1's close ends the program, also while a metafile is being drawn.
    SetProgramWindow(this);

    FormCreate();
}

MainWindow::~MainWindow() {
    session_.Stop();
    hide();
    FormDestroy();
}

template <typename T>
T* MainWindow::Control(const char* name) const {
    T* control = findChild<T*>(QString::fromLatin1(name));
    if (control == nullptr) throw std::logic_error(std::string("no control ") + name);
    return control;
}

void MainWindow::BuildControls() {
    std::map<std::string_view, QWidget*> built;
    const auto parentOf = [&](const layout::Control& control) -> QWidget* {
        return control.Parent.empty() ? this : built.at(control.Parent);
    };

    int corners = 0;  // the scroll boxes are the corner views 1 to 4, in this order
    for (const layout::Control& control : layout::kControls) {
        const QString caption = FromView(control.Caption);
        QWidget* widget = nullptr;
        switch (control.Type) {
        case layout::Kind::ScrollBox: {
            const int corner = ++corners;
            const layout::Rect empty = ImageOf(control.Name).Bounds;
            auto* view = new CornerView(&session_.Picture(), &session_.Ready(), QSize(empty.Width, empty.Height),
                                        kViewEdges.at(corner - 1), parentOf(control));
            views_.at(corner - 1) = view;
            // Only the first view's horizontal bar moves the picture while its
            // thumb is dragged; the others move it when the thumb is let go.
            if (corner != 1) view->horizontalScrollBar()->setTracking(false);
            view->verticalScrollBar()->setTracking(false);
            PictureView* picture = view->Picture();
            connect(&session_, &PictureSession::RowsArrived, picture, &PictureView::RowsArrived);
            connect(picture, &PictureView::MouseMoved, this,
                    [this, corner](Qt::KeyboardModifiers modifiers, int x, int y) {
                        ImageMouseMove(corner, modifiers, x, y);
                    });
            connect(picture, &PictureView::MouseReleased, this,
                    [this, corner](Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y) {
                        ImageMouseUp(corner, button, modifiers, x, y);
                    });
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
            radioGroup1_ = new QGroupBox(caption, parentOf(control));
            radioItems_ = new QButtonGroup(radioGroup1_);
            radioItems_->setExclusive(true);
            widget = radioGroup1_;
            break;
        case layout::Kind::RadioItem: {
            auto* item = new QRadioButton(caption, parentOf(control));
            radioItems_->addButton(item, static_cast<int>(radioItems_->buttons().size()));
            widget = item;
            break;
        }
        }
        widget->setObjectName(FromView(control.Name));
        if (control.Type != layout::Kind::Image)
            widget->setGeometry(control.Bounds.Left, control.Bounds.Top, control.Bounds.Width,
                                control.Bounds.Height);
        built[control.Name] = widget;
    }

    for (int i = 0; i < kFieldCount; ++i) fieldEdits_[i] = Control<QLineEdit>(FieldName(static_cast<Field>(i)));
    for (int i = 0; i < kFlagCount; ++i) flagBoxes_[i] = Control<QCheckBox>(kFlagNames[i]);
    groupBox2_ = Control<QGroupBox>("GroupBox2");
    button8_ = Control<QPushButton>("Button8");
    MarkDefaultButton(button8_);
    button10_ = Control<QPushButton>("Button10");
    radioItems_->button(static_cast<int>(DecimalChoice::Kropka))->setChecked(true);
    // Outside the compact panel: neither seen nor reachable until it is enlarged.
    radioGroup1_->setVisible(false);

    const std::array<std::pair<const char*, void (MainWindow::*)()>, 10> clicks = {{
        {"Button1", &MainWindow::Button1Click},
        {"Button2", &MainWindow::Button2Click},
        {"Button3", &MainWindow::Button3Click},
        {"Button4", &MainWindow::Button4Click},
        {"Button5", &MainWindow::Button5Click},
        {"Button6", &MainWindow::Button6Click},
        {"Button7", &MainWindow::Button7Click},
        {"Button8", &MainWindow::Button8Click},
        {"Button9", &MainWindow::Button9Click},
        {"Button10", &MainWindow::Button10Click},
    }};
    for (const auto& [name, handler] : clicks)
        connect(Control<QPushButton>(name), &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });

    // Program and user changes alike run the click actions, as the settings load expects.
    connect(flagBoxes_[static_cast<int>(Flag::CheckBox2)], &QCheckBox::toggled, this,
            [this] { Guarded([this] { CheckBox2Click(*this); }); });
    connect(radioItems_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) Guarded([this] { RadioGroup1Click(*this); });
    });
}

void MainWindow::SetTabOrder() {
    std::vector<std::string_view> chain;
    AppendTabChain({}, chain);
    QWidget* previous = nullptr;
    for (std::string_view name : chain) {
        QWidget* widget = findChild<QWidget*>(FromView(name));
        if (previous != nullptr) QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

void MainWindow::FitOuterSize() {
    // The outer size is what is fixed; the client area is what is left of it
    // once the window manager's frame is known (none without a window manager).
    const QSize extra = FrameExtra(*this);
    if (extra == frameExtra_) return;
    frameExtra_ = extra;
    const QSize fitted = ClientSizeFor(layout::kWindowOuter, extra);
    const QSize client(std::max(fitted.width(), layout::kMinClientWidth),
                       std::max(fitted.height(), layout::kMinClientHeight));
    if (scrolledContent_ != nullptr) return FitScrolledClient(client);
    setFixedSize(client);
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
        FitOuterSize();
        break;
    default:
        break;
    }
    return handled;
}

// ---- SheetFields over the controls ----

std::string MainWindow::Text(Field field) const {
    return fieldEdits_[static_cast<int>(field)]->text().toStdString();
}

void MainWindow::SetText(Field field, std::string_view text) {
    fieldEdits_[static_cast<int>(field)]->setText(FromView(text));
}

bool MainWindow::Checked(Flag flag) const { return flagBoxes_[static_cast<int>(flag)]->isChecked(); }

void MainWindow::SetChecked(Flag flag, bool checked) {
    // A change emits toggled, which runs the flag's click action.
    flagBoxes_[static_cast<int>(flag)]->setChecked(checked);
}

bool MainWindow::Edit1Enabled() const {
    return fieldEdits_[static_cast<int>(Field::Edit1)]->isEnabledTo(groupBox2_);
}

void MainWindow::SetEdit1Enabled(bool enabled) {
    fieldEdits_[static_cast<int>(Field::Edit1)]->setEnabled(enabled);
}

DecimalChoice MainWindow::RadioGroup1() const {
    return radioItems_->checkedId() == static_cast<int>(DecimalChoice::Przecinek) ? DecimalChoice::Przecinek
                                                                                 : DecimalChoice::Kropka;
}

void MainWindow::SetRadioGroup1(DecimalChoice choice) {
    radioItems_->button(static_cast<int>(choice))->setChecked(true);
}

PictureSize MainWindow::Picture() const {
    const QSize size = views_[0]->Picture()->size();
    return {size.width(), size.height()};
}

// ---- Handlers ----

void MainWindow::FormCreate() {
    Guarded([this] { LoadAtStartUp(*this, memoMAP_, settingsPath_, templatePath_, defaultSettingsPath_); });
}

void MainWindow::FormDestroy() {
    Guarded([this] { SaveSettings(*this, memoMAP_, settingsPath_); });
}

void MainWindow::ImageMouseMove(int corner, Qt::KeyboardModifiers, int x, int y) {
    Guarded([&] {
        if (Checked(CornerFlag(corner))) return;
        SetText(CornerXField(corner), IntToStr(x));
        SetText(CornerYField(corner), IntToStr(y));
    });
}

void MainWindow::ImageMouseUp(int corner, Qt::MouseButton, Qt::KeyboardModifiers modifiers, int x, int y) {
    // Any button fixes the corner, also one already fixed: a further click moves it.
    Guarded([&] {
        if ((modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ==
            Qt::ShiftModifier) {
            const QPoint snapped = FrameCornerNear(x, y);
            x = snapped.x();
            y = snapped.y();
        }
        SetChecked(CornerFlag(corner), true);
        SetText(CornerXField(corner), IntToStr(x));
        SetText(CornerYField(corner), IntToStr(y));
    });
}

void MainWindow::Timer1Timer() {
    Guarded([this] {
        for (int corner = 1; corner <= 4; ++corner) SetChecked(CornerFlag(corner), false);
        timer1_.stop();
    });
}

// "Wczytaj Mapę": the picture dialog, and the load of the file confirmed in it.
void MainWindow::Button1Click() { Guarded([this] { RunPictureDialog(); }); }
// "<": one sheet west.
void MainWindow::Button2Click() { Guarded([this] { Step(StepDirection::West); }); }
// ">": one sheet east.
void MainWindow::Button3Click() { Guarded([this] { Step(StepDirection::East); }); }
// "DOWN": one sheet south.
void MainWindow::Button4Click() { Guarded([this] { Step(StepDirection::South); }); }
// "UP": one sheet north.
void MainWindow::Button5Click() { Guarded([this] { Step(StepDirection::North); }); }
// "Zapisz": writes the .map beside the scan.
void MainWindow::Button6Click() {
    const int saves = saves_;
    Guarded([this, saves] {
        // In a review, a scan whose .map was written gives way to the next listed one.
        if (Save()) review_->AfterSave(saves_ != saves);
    });
}

// "Ustal MM1B": shows the scale window.
void MainWindow::Button7Click() {
    Guarded([this] {
        if (showScaleWindow_) showScaleWindow_();
    });
}

// "Zapisz, na wschód, wczytaj mapę": save, one sheet east, the next scan (also Enter).
void MainWindow::Button8Click() {
    // One handler: an error in the save or the step ends the whole command, and
    // the dialog runs exactly once, from the step or from here.
    const int saves = saves_;
    Guarded([this, saves] {
        if (!Save()) return;  // the .map already there was kept: no step either
        if (review_->AfterSave(saves_ != saves)) return;  // a review goes on with its list instead
        seriesStep_ = true;
        struct SeriesEnd {
            bool& step;
            ~SeriesEnd() { step = false; }
        } seriesEnd{seriesStep_};
        Step(StepDirection::East);
        if (!Checked(Flag::CheckBox1)) RunPictureDialog();
    });
    // The confirmation stays a while once the dialog has closed.
    if (saves_ != saves) {
        savedNotice_->show();
        savedTimer_.start();
    }
}

// "info": shows the about box.
void MainWindow::Button9Click() {
    Guarded([this] {
        if (showAboutWindow_) showAboutWindow_();
    });
}

// "Ustawienia >>" / "OK": enlarges the settings panel over the window, or shrinks it back.
void MainWindow::Button10Click() {
    const bool compact = groupBox2_->width() == layout::kPanelCompact.Width;
    const layout::Rect panel = compact ? layout::kPanelEnlarged : layout::kPanelCompact;
    groupBox2_->setGeometry(panel.Left, panel.Top, panel.Width, panel.Height);
    button10_->setText(FromView(compact ? layout::kPanelEnlargedButton : layout::kPanelCompactButton));
    button10_->move(panel.Width - layout::kButton10RightGap - button10_->width(),
                    panel.Height - layout::kButton10BottomGap - button10_->height());
    radioGroup1_->setVisible(compact);
}

bool MainWindow::Save() {
    // The files go beside the scan, whatever the current folder.
    // A text that does not convert is named with its field.
    const std::optional<SavePlan> plan = NamingTheFailedField(*this, [&](const SheetFields& fields) {
        return PlanSave(fields, memoMAP_, decimalSeparator_, DeriveImageNames(imagePath_).Folder);
    });
    if (!plan) {
        ShowPlainMessage(kMarkAllCornersMessage);
        return true;
    }
    if (!MayReplaceCalibration(*plan)) return false;
    // The tick after a load may have unticked the corners while the question
    // was up: the save then refuses as it does for unticked corners.
    if (!AllCornersFixed(*this)) {
        ShowPlainMessage(kMarkAllCornersMessage);
        return true;
    }
    WriteSave(*plan, memoMAP_, ExistingMap::Replace);
    ShowSaved(plan->Calibration().Name);
    return true;
}

void MainWindow::Step(StepDirection direction) {
    StepSheet(*this, direction, decimalSeparator_);
    if (Checked(Flag::CheckBox1)) RunPictureDialog();
}

void MainWindow::RunPictureDialog() {
    const PictureDialogRequest request = series_->DialogRequest(seriesStep_, lastFilter_);
    const auto confirmed = [this](const QString& path, int filterIndex) {
        lastFilter_ = filterIndex;
        OpenPictureDialog1CanClose(path);
        // The scan's folder becomes the current one, also when the image did
        // not load, as it always has (the save no longer needs it: it writes
        // beside the scan by its path).
        QDir::setCurrent(QFileInfo(path).absolutePath());
    };
    if (dialogRunner_) {
        if (const std::optional<QString> path = dialogRunner_(request)) confirmed(*path, lastFilter_);
        return;
    }
    PictureDialog dialog(this, request, confirmed);
    dialog.exec();
}

void MainWindow::OpenPictureDialog1CanClose(const QString& path) {
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    // From now on the image path, whether or not the picture loads.
    imagePath_ = QFile::encodeName(fullPath).toStdString();
    series_->ScanOpened(fullPath);
    std::string deferredError;
    const std::string doing = "loading the picture " + imagePath_;
    Guarded([&] { LoadSequence(fullPath, deferredError); }, doing);
    // Damaged image data shows up once the picture is on screen, after the load.
    if (!deferredError.empty()) ShowApplicationError(deferredError);
}

void MainWindow::LoadSequence(const QString& path, std::string& deferredError) {
    std::array<ScrollOffset, 4> offsets;
    for (std::size_t i = 0; i < views_.size(); ++i) offsets[i] = views_[i]->RememberOffset();

    // A failure raises here and changes nothing: the picture shown goes on arriving.
    deferredError = session_.Replace(imagePath_);
    for (CornerView* view : views_) view->PictureChanged();
    for (std::size_t i = 0; i < views_.size(); ++i) views_[i]->RestoreOffset(offsets[i]);

    SetChecked(Flag::CheckBoxP1, false);
    if (Checked(Flag::CheckBox3)) DecodeStep(*this, imagePath_);
    setWindowTitle(FromView(layout::kCaptionBeforePath) + path);
    if (!timer1_.isActive()) timer1_.start();
}

// ---- Keyboard and closing ----

void MainWindow::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers held = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const bool plain = held == 0;
    // Ctrl+Enter accepts what was found on the picture: with none loaded
    // there is nothing to accept, and the key does nothing.
    if (enter && held == Qt::ControlModifier && !session_.Picture().isNull()) {
        AcceptProposalsAndGoOn();
        event->accept();
        return;
    }
    if (enter && plain) {
        // Arrives here when the focused control left the key alone (buttons do,
        // as they are no dialog's buttons): a focused push button is pressed
        // itself, from any other control Enter presses the default button.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        else
            button8_->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A metafile being drawn for the picture dialog is called off first (its
    // helper killed): the load ends as if the dialog had never been confirmed.
    CallOffSlowWork();
    event->accept();
    emit Closed();
}

// ---- Opening from outside and fitting the screen ----

void MainWindow::OpenPictureFile(const QString& path) {
    // What a confirmed file in the picture dialog does, the last filter kept.
    OpenPictureDialog1CanClose(path);
    QDir::setCurrent(QFileInfo(path).absolutePath());
}

void MainWindow::ReviewFolder(const QString& folder) {
    Guarded([&] { review_->Start(folder); });
}

void MainWindow::FitOnScreen(const QRect& available) {
    const QRect usual(frameGeometry().topLeft(), QSize(layout::kWindowOuter.Width, layout::kWindowOuter.Height));
    const WindowPlacement placement =
        PlaceWindow(usual, available, style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    if (placement.Scrolled) {
        scrolledOuter_ = placement.Outer;
        if (scrolledContent_ == nullptr) ScrollControls();
        frameExtra_ = QSize(-1, -1);
        FitOuterSize();
    }
    move(placement.TopLeft);
}

void MainWindow::ScrollControls() {
    // The controls keep their places on a content widget of the layout's size;
    // the window shows what fits and scrolls to the rest, also to the control
    // the Tab key moves to.
    scrolledContent_ = new QWidget;
    scrolledContent_->setObjectName(QStringLiteral("ScrolledControls"));
    const QList<QWidget*> controls = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* control : controls) {
        if (control->isWindow()) continue;
        const bool hidden = control->isHidden();
        control->setParent(scrolledContent_);
        if (!hidden) control->show();
    }
    scroller_ = new QScrollArea(this);
    scroller_->setObjectName(QStringLiteral("WindowScroller"));
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setFocusPolicy(Qt::NoFocus);
    scroller_->setWidget(scrolledContent_);
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(scroller_);
    // Reparenting put the controls at the end of the focus chain in their own order.
    SetTabOrder();
}

void MainWindow::FitScrolledClient(const QSize& client) {
    scrolledContent_->setFixedSize(client);
    const QSize extra = frameExtra_.isValid() ? frameExtra_ : QSize(0, 0);
    setFixedSize(scrolledOuter_ - extra);
}

// ---- Aids to placing the corners and saving ----

namespace {

// The free place right of "Zapisz", between it and the fields of corner 2 and 3:
// the shape check's notice above, the save's confirmation below.
constexpr QRect kShapeNoticeRect(508, 229, 120, 38);
constexpr QRect kSavedNoticeRect(508, 267, 120, 19);
constexpr int kSavedNoticeMs = 3000;
// The red frame laid over a view's own frame when its corner is off the sheet's shape.
constexpr int kShapeMarkWidth = 3;

QString ShapeNoticeText(const ShapeCheck& check) {
    if (!check.RightWayRound) return QStringLiteral("Narożniki nie pasują do arkusza: obrót lub odbicie");
    return QStringLiteral("Róg odbiega o ok. %1 px od kształtu arkusza")
        .arg(static_cast<long long>(std::lround(check.SingleCornerError)));
}

QString ShapeNoticeDetail(const ShapeCheck& check) {
    if (!check.RightWayRound)
        return QStringLiteral("Arkusz wyznaczony przez te narożniki jest obrócony o %1° lub odbity "
                              "lustrzanie. Czy każdy narożnik jest w swoim oknie?")
            .arg(check.RotationDegrees, 0, 'f', 1);
    return QStringLiteral("Jeden z zaznaczonych narożników odbiega o ok. %1 px od miejsca, w którym "
                          "wypada on według kształtu arkusza (cztery punkty nie mówią, który). "
                          "Zapis działa jak zwykle.")
        .arg(static_cast<long long>(std::lround(check.SingleCornerError)));
}

}  // namespace

void MainWindow::BuildAids() {
    for (int corner = 1; corner <= 4; ++corner) {
        CornerView* view = views_.at(corner - 1);
        auto* magnifier = new Magnifier(&session_.Picture(), &session_.Ready(), view->Picture(), view->viewport());
        magnifier->setObjectName(QStringLiteral("Magnifier%1").arg(corner));
        connect(&session_, &PictureSession::RowsArrived, magnifier, &Magnifier::RowsArrived);
        magnifiers_.at(corner - 1) = magnifier;

        // A ring over the view's frame; the picture inside stays uncovered.
        auto* mark = new QWidget(view->parentWidget());
        mark->setObjectName(QStringLiteral("ShapeMark%1").arg(corner));
        mark->setGeometry(view->geometry());
        mark->setAutoFillBackground(true);
        QPalette palette = mark->palette();
        palette.setColor(QPalette::Window, QColor(220, 0, 0));
        mark->setPalette(palette);
        const QRect inner = mark->rect().adjusted(kShapeMarkWidth, kShapeMarkWidth, -kShapeMarkWidth,
                                                  -kShapeMarkWidth);
        mark->setMask(QRegion(mark->rect()).subtracted(QRegion(inner)));
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        mark->hide();
        // The enlarged settings panel covers it, as it covers the view.
        mark->stackUnder(groupBox2_);
        shapeMarks_.at(corner - 1) = mark;
    }
    auto* magnifierKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    magnifierKey->setContext(Qt::WindowShortcut);
    connect(magnifierKey, &QShortcut::activated, this,
            [this] { SetMagnifiersEnabled(!magnifiers_[0]->Enabled()); });

    const auto notice = [this](const char* name, const QRect& place, const QColor& colour) {
        auto* label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(name));
        label->setGeometry(place);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
        label->hide();
        label->stackUnder(groupBox2_);
        return label;
    };
    shapeNotice_ = notice("ShapeNotice", kShapeNoticeRect, QColor(200, 0, 0));
    savedNotice_ = notice("SavedNotice", kSavedNoticeRect, QColor(0, 120, 0));
    savedTimer_.setSingleShot(true);
    savedTimer_.setInterval(kSavedNoticeMs);
    connect(&savedTimer_, &QTimer::timeout, savedNotice_, &QWidget::hide);

    // Every field the check reads, and the four "OK" boxes.
    for (QLineEdit* edit : fieldEdits_) connect(edit, &QLineEdit::textChanged, this, &MainWindow::UpdateShapeCheck);
    for (int corner = 1; corner <= 4; ++corner)
        connect(flagBoxes_[static_cast<int>(CornerFlag(corner))], &QCheckBox::toggled, this,
                &MainWindow::UpdateShapeCheck);
}

void MainWindow::SetMagnifiersEnabled(bool enabled) {
    for (Magnifier* magnifier : magnifiers_) magnifier->SetEnabled(enabled);
}

void MainWindow::UpdateShapeCheck() {
    // Runs on every move of the mouse over a free corner: nothing to do then.
    bool allFixed = true;
    for (int corner = 1; corner <= 4; ++corner) allFixed = allFixed && Checked(CornerFlag(corner));
    ShapeCheck check;
    if (allFixed) {
        try {
            check = CheckFieldsShape(*this, decimalSeparator_);
        } catch (const std::exception&) {
            check = ShapeCheck();  // only a hint: never an error of its own
        }
    }
    const bool off = check.Checked && !check.Passed();
    for (int corner = 1; corner <= 4; ++corner)
        shapeMarks_[corner - 1]->setVisible(off && (!check.RightWayRound || check.Exceeds[corner - 1]));
    if (off) {
        shapeNotice_->setText(ShapeNoticeText(check));
        shapeNotice_->setToolTip(ShapeNoticeDetail(check));
    }
    shapeNotice_->setVisible(off);
}

bool MainWindow::MayReplaceCalibration(const SavePlan& plan) {
    // Only a save that gets as far as writing asks: its refusal comes first,
    // as it would without the question.
    if (!plan.Refusal.empty()) return true;
    const PlannedFile& map = plan.Calibration();
    if (!AskBeforeReplacing(map.Existing)) return true;
    return AskReplace(QFile::decodeName(QByteArray::fromStdString(map.Name)), map.Existing);
}

bool MainWindow::AskReplace(const QString& calibrationFile, ExistingCalibration existing) {
    if (replaceQuestion_) return replaceQuestion_(calibrationFile, existing);
    QString why;
    switch (existing) {
    case ExistingCalibration::OtherPicture:
        why = QStringLiteral("Plik %1 jest już kalibracją innego obrazu.");
        break;
    case ExistingCalibration::OtherPlace:
        why = QStringLiteral("Plik %1 ma już inne współrzędne narożników niż te, które teraz byłyby zapisane.");
        break;
    default:
        why = QStringLiteral("Nie da się sprawdzić, co zawiera plik %1.");
        break;
    }
    QMessageBox box(QMessageBox::Question, windowTitle(),
                    why.arg(calibrationFile) + QStringLiteral("\n\nZastąpić go?"), QMessageBox::NoButton, this);
    QPushButton* replace = box.addButton(QStringLiteral("Zastąp"), QMessageBox::AcceptRole);
    QPushButton* keep = box.addButton(QStringLiteral("Zachowaj"), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() == replace;
}

void MainWindow::ShowSaved(const std::string& calibrationFile) {
    const QString text = QStringLiteral("Zapisano ") + QFile::decodeName(QByteArray::fromStdString(calibrationFile));
    savedNotice_->setText(savedNotice_->fontMetrics().elidedText(text, Qt::ElideMiddle, savedNotice_->width()));
    savedNotice_->setToolTip(text);
    savedNotice_->show();
    savedTimer_.start();
    ++saves_;
}

}  // namespace siatkomir

namespace siatkomir {

// ---- Detected frame corners ----

namespace {
// How far from a Shift+click the frame corner is looked for: a click lands
// within a few dozen pixels of the corner at 1:1, and a wider square would
// take in other lines of the frame's band.
constexpr int kSnapRadius = 200;
}  // namespace

void MainWindow::ConnectCornerMarks() {
    connect(&session_.Detection(), &CornerDetection::ProposalChanged, this,
            [this](int index) { ShowProposal(index + 1); });
    // The four proposals are chosen by the shape of the sheet the fields hold
    // when the last search is in (the name's coordinates are decoded by then).
    session_.Detection().SetShapeSource([this] { return SheetShapeOfFields(*this, decimalSeparator_); });
    for (int corner = 1; corner <= 4; ++corner) {
        const auto show = [this, corner] { ShowFixedCorner(corner); };
        connect(flagBoxes_[static_cast<int>(CornerFlag(corner))], &QCheckBox::toggled, this, show);
        connect(fieldEdits_[static_cast<int>(CornerXField(corner))], &QLineEdit::textChanged, this, show);
        connect(fieldEdits_[static_cast<int>(CornerYField(corner))], &QLineEdit::textChanged, this, show);
    }
}

void MainWindow::ShowProposal(int corner) {
    const corners::Proposal& proposal = session_.Detection().ProposalFor(corner - 1);
    views_.at(corner - 1)->Picture()->SetProposal(proposal.found ? std::optional(QPointF(proposal.x, proposal.y))
                                                                 : std::nullopt);
}

void MainWindow::ShowFixedCorner(int corner) {
    // A free corner follows the mouse in its fields; only a fixed one is marked,
    // so moving the mouse repaints nothing.
    std::optional<QPoint> at;
    if (Checked(CornerFlag(corner))) {
        bool xOk = false;
        bool yOk = false;
        const int x = fieldEdits_[static_cast<int>(CornerXField(corner))]->text().trimmed().toInt(&xOk);
        const int y = fieldEdits_[static_cast<int>(CornerYField(corner))]->text().trimmed().toInt(&yOk);
        if (xOk && yOk) at = QPoint(x, y);
    }
    views_.at(corner - 1)->Picture()->SetFixed(at);
}

QPoint MainWindow::FrameCornerNear(int x, int y) const {
    const picture::ConstRowBuffer rows = session_.Rows();
    if (rows.pixels == nullptr || x < 0 || y < 0 || x >= rows.width || y >= rows.height) return {x, y};
    // The search reads the rows of the square around the point only.
    if (!session_.Ready().Covers(std::max(0, y - kSnapRadius), std::min(rows.height, y + kSnapRadius + 1)))
        return {x, y};
    const corners::Proposal found = corners::FindCornerNear(rows, x, y, kSnapRadius);
    if (!found.found) return {x, y};
    return {static_cast<int>(std::lround(found.x)), static_cast<int>(std::lround(found.y))};
}

void MainWindow::AcceptProposalsAndGoOn() {
    Guarded([this] {
        // As a click on each proposal would: the box first, then the fields.
        for (int corner = 1; corner <= 4; ++corner) {
            const corners::Proposal& proposal = session_.Detection().ProposalFor(corner - 1);
            if (Checked(CornerFlag(corner)) || !proposal.found) continue;
            SetChecked(CornerFlag(corner), true);
            SetText(CornerXField(corner), IntToStr(static_cast<int>(std::lround(proposal.x))));
            SetText(CornerYField(corner), IntToStr(static_cast<int>(std::lround(proposal.y))));
        }
    });
    // A corner left without a proposal stays free; the save then says so.
    button8_->click();
}

}  // namespace siatkomir
