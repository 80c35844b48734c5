#include "ui/main_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/convert.h"
#include "core/field_names.h"
#include "mapfile/writer.h"
#include "sheets/decode.h"
#include "sheets/encode.h"
#include "ui/corner_view.h"
#include "ui/default_button.h"
#include "ui/error_handler.h"
#include "ui/layout.h"
#include "ui/magnifier.h"
#include "ui/main_controls.h"
#include "ui/proposal_marks.h"
#include "ui/saved_notice.h"
#include "ui/review_flow.h"
#include "ui/screen_placement.h"
#include "ui/series_work.h"
#include "ui/shape_notice.h"
#include "ui/sheet_done_check.h"
#include "ui/slow_work.h"
#include "ui/window_menu.h"
#include "ui/window_setup.h"

namespace siatkomir {

namespace {

// Flag -> the check box that shows it, in the order of the Flag enumeration.
constexpr std::array<const char*, kFlagCount> kFlagNames = {
    "CheckBox1", "CheckBox2", "CheckBox3", "CheckBoxP1", "CheckBoxP2", "CheckBoxP3", "CheckBoxP4",
};

}  // namespace

MainWindow::MainWindow(char decimalSeparator, std::string settingsPath, std::string templatePath, QWidget* parent,
                       std::string defaultSettingsPath)
    : QWidget(parent),
      decimalSeparator_(decimalSeparator),
      settingsPath_(std::move(settingsPath)),
      templatePath_(std::move(templatePath)),
      defaultSettingsPath_(std::move(defaultSettingsPath)) {
    setObjectName(FromView(layout::kWindowName));
    setWindowTitle(FromView(layout::kCaption));
    // System menu, minimise and close; no maximise, the size is fixed.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The captions fill their rectangles here; only condensed do they fit.
    UseLayoutFont(*this, FontWidth::Condensed);

    MakeControls();
    MakeAids();
    WireControls();
    SetMainTabOrder(*this);
    menu_ = new WindowMenu(this);
    series_ = new SeriesWork(*this, decimalSeparator_, *menu_);
    review_ = new ReviewFlow(*this);
    // The list of the folder being worked: the current scan's, else the current one.
    menu_->AddEntry(QStringLiteral("Przejrzyj skany z listy wsadu"), {}, [this] {
        const QString scan = QFile::decodeName(QByteArray::fromStdString(imagePath_));
        ReviewFolder(scan.isEmpty() ? QDir::currentPath() : QFileInfo(scan).absolutePath());
    });
    move(layout::kWindowOuter.Left, layout::kWindowOuter.Top);
    fit_.FitOuterSize();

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
        for (const CornerView* view : views_)
            regions.push_back(view->ShownAfter(size));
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

void MainWindow::MakeControls() {
    const MainControls made = MakeMainControls(*this, session_);
    views_ = made.Views;
    radioGroup1_ = made.RadioGroup;
    radioItems_ = made.RadioItems;
    for (int i = 0; i < kFieldCount; ++i)
        fieldEdits_[i] = Control<QLineEdit>(FieldName(static_cast<Field>(i)));
    for (int i = 0; i < kFlagCount; ++i)
        flagBoxes_[i] = Control<QCheckBox>(kFlagNames[i]);
    groupBox2_ = Control<QGroupBox>("GroupBox2");
    button8_ = Control<QPushButton>("Button8");
    MarkDefaultButton(button8_);
    button10_ = Control<QPushButton>("Button10");
    radioItems_->button(static_cast<int>(DecimalChoice::Kropka))->setChecked(true);
    // Outside the compact panel: neither seen nor reachable until it is enlarged.
    radioGroup1_->setVisible(false);
}

void MainWindow::MakeAids() {
    for (int corner = 1; corner <= 4; ++corner) {
        CornerView* view = views_.at(corner - 1);
        auto* magnifier = new Magnifier(session_, view->Picture(), view->viewport());
        magnifier->setObjectName(QStringLiteral("Magnifier%1").arg(corner));
        magnifiers_.at(corner - 1) = magnifier;
    }
    proposalMarks_ = new ProposalMarks(session_, views_, *this, decimalSeparator_, this);
    shapeNotice_ = new ShapeNotice(this, groupBox2_, views_, *this, decimalSeparator_);
    savedNotice_ = new SavedNotice(this, groupBox2_);
    sheetDoneCheck_ =
        new SheetDoneCheck(this, groupBox2_, views_, magnifiers_, *shapeNotice_, *this, decimalSeparator_);
}

void MainWindow::WireControls() {
    for (int corner = 1; corner <= 4; ++corner) {
        PictureView* picture = views_.at(corner - 1)->Picture();
        connect(picture, &PictureView::MouseMoved, this, [this, corner](Qt::KeyboardModifiers modifiers, int x, int y) {
            ImageMouseMove(corner, modifiers, x, y);
        });
        connect(picture, &PictureView::MouseReleased, this,
                [this, corner](Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y) {
                    ImageMouseUp(corner, button, modifiers, x, y);
                });
    }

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

    // A fixed corner's cross follows its box and its pixel fields.
    for (int corner = 1; corner <= 4; ++corner) {
        const auto show = [this, corner] { proposalMarks_->ShowFixedCorner(corner); };
        connect(flagBoxes_[static_cast<int>(CornerFlag(corner))], &QCheckBox::toggled, this, show);
        connect(fieldEdits_[static_cast<int>(CornerXField(corner))], &QLineEdit::textChanged, this, show);
        connect(fieldEdits_[static_cast<int>(CornerYField(corner))], &QLineEdit::textChanged, this, show);
    }
    auto* magnifierKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    magnifierKey->setContext(Qt::WindowShortcut);
    connect(magnifierKey, &QShortcut::activated, this, [this] { SetMagnifiersEnabled(!magnifiers_[0]->Enabled()); });
    // The shape check reads every field and the four "OK" boxes; what Ctrl+Enter
    // stopped at goes with a change of them.
    for (QLineEdit* edit : fieldEdits_) {
        connect(edit, &QLineEdit::textChanged, shapeNotice_, &ShapeNotice::Update);
        connect(edit, &QLineEdit::textChanged, sheetDoneCheck_, &SheetDoneCheck::FieldsChanged);
    }
    for (int corner = 1; corner <= 4; ++corner) {
        QCheckBox* box = flagBoxes_[static_cast<int>(CornerFlag(corner))];
        connect(box, &QCheckBox::toggled, shapeNotice_, &ShapeNotice::Update);
        connect(box, &QCheckBox::toggled, sheetDoneCheck_, &SheetDoneCheck::FieldsChanged);
    }
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
        fit_.FitOuterSize();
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

bool MainWindow::Checked(Flag flag) const {
    return flagBoxes_[static_cast<int>(flag)]->isChecked();
}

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
            const QPoint snapped = proposalMarks_->FrameCornerNear(x, y);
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
        for (int corner = 1; corner <= 4; ++corner)
            SetChecked(CornerFlag(corner), false);
        timer1_.stop();
    });
}

// "Wczytaj Mapę": the picture dialog, and the load of the file confirmed in it.
void MainWindow::Button1Click() {
    Guarded([this] { RunPictureDialog(); });
}
// "<": one sheet west.
void MainWindow::Button2Click() {
    Guarded([this] { Step(StepDirection::West); });
}
// ">": one sheet east.
void MainWindow::Button3Click() {
    Guarded([this] { Step(StepDirection::East); });
}
// "DOWN": one sheet south.
void MainWindow::Button4Click() {
    Guarded([this] { Step(StepDirection::South); });
}
// "UP": one sheet north.
void MainWindow::Button5Click() {
    Guarded([this] { Step(StepDirection::North); });
}
// "Zapisz": writes the .map beside the scan.
void MainWindow::Button6Click() {
    const int saves = savedNotice_->Saves();
    Guarded([this, saves] {
        // In a review, a scan whose .map was written gives way to the next listed one.
        if (Save()) review_->AfterSave(savedNotice_->Saves() != saves);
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
    const int saves = savedNotice_->Saves();
    Guarded([this, saves] {
        if (!Save()) return;  // the .map already there was kept: no step either
        // A review goes on with its list instead.
        if (review_->AfterSave(savedNotice_->Saves() != saves)) return;
        seriesStep_ = true;
        struct SeriesEnd {
            bool& step;
            ~SeriesEnd() { step = false; }
        } seriesEnd{seriesStep_};
        Step(StepDirection::East);
        if (!Checked(Flag::CheckBox1)) RunPictureDialog();
    });
    // The confirmation stays a while once the dialog has closed.
    if (savedNotice_->Saves() != saves) savedNotice_->ShowAgain();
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
    if (!replaceQuestion_.MayReplace(*plan)) return false;
    // The tick after a load may have unticked the corners while the question
    // was up: the save then refuses as it does for unticked corners.
    if (!AllCornersFixed(*this)) {
        ShowPlainMessage(kMarkAllCornersMessage);
        return true;
    }
    WriteSave(*plan, memoMAP_, ExistingMap::Replace);
    savedNotice_->Show(plan->Calibration().Name);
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
    for (std::size_t i = 0; i < views_.size(); ++i)
        offsets[i] = views_[i]->RememberOffset();

    // A failure raises here and changes nothing: the picture shown goes on arriving.
    deferredError = session_.Replace(imagePath_);
    for (CornerView* view : views_)
        view->PictureChanged();
    for (std::size_t i = 0; i < views_.size(); ++i)
        views_[i]->RestoreOffset(offsets[i]);

    sheetDoneCheck_->Clear();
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

// ---- Opening from outside ----

void MainWindow::OpenPictureFile(const QString& path) {
    // What a confirmed file in the picture dialog does, the last filter kept.
    OpenPictureDialog1CanClose(path);
    QDir::setCurrent(QFileInfo(path).absolutePath());
}

void MainWindow::ReviewFolder(const QString& folder) {
    Guarded([&] { review_->Start(folder); });
}

// ---- Aids to placing the corners and saving ----

void MainWindow::SetMagnifiersEnabled(bool enabled) {
    for (Magnifier* magnifier : magnifiers_)
        magnifier->SetEnabled(enabled);
}

void MainWindow::AcceptProposalsAndGoOn() {
    Guarded([this] { proposalMarks_->FixFreeCornersAtProposals(); });
    // A corner left without a proposal, or corners off the sheet's shape, stop
    // it before the save: nothing saved, nothing stepped.
    if (!sheetDoneCheck_->MayGoOn()) return;
    button8_->click();
}

}  // namespace siatkomir
