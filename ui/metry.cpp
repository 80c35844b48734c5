#include "ui/metry.h"

#include <QAction>
#include <QButtonGroup>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>
#include <vector>

#include "core/convert.h"
#include "core/error.h"
#include "core/real.h"
#include "core/scale.h"
#include "picture/picture_loader.h"
#include "ui/layout.h"
#include "ui/window_setup.h"
#include "ui/error_handler.h"

namespace siatkomir {

namespace {

namespace scale = layout::scale;

QRect Bounds(const layout::Control& control) {
    const layout::Rect& r = control.Bounds;
    return QRect(r.Left, r.Top, r.Width, r.Height);
}

// Names and places a control built from its row of the table.
template <typename Widget>
Widget* Placed(Widget* widget, const layout::Control& control) {
    widget->setObjectName(FromView(control.Name));
    widget->setGeometry(Bounds(control));
    return widget;
}

constexpr const layout::Control& kScrollBox1 = scale::Find("ScrollBox1");

struct DistanceChoice {
    const char* caption;
    std::int32_t metres;
};

constexpr std::array<DistanceChoice, 8> kDistances{{
    {"500 m", 500},
    {"1 km", 1000},
    {"2 km", 2000},
    {"4 km", 4000},
    {"8 km", 8000},
    {"10 km", 10000},
    {"20 km", 20000},
    {"50 km", 50000},
}};
constexpr int kInitialDistanceItem = 3;

QString PointText(const PixelPos& point) {
    return QString::fromStdString(IntToStr(point.X) + ";" + IntToStr(point.Y));
}

bool CanOpen(const std::string& path) {
    QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    return file.open(QIODevice::ReadOnly);
}

}  // namespace

// Image1: the picture at 1:1 from its top-left pixel, so a mouse position in
// this widget is a picture pixel whatever the scroll area shows.
class MetryPicture : public QWidget {
public:
    using MouseUp = std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y, const QPoint& globalPos)>;

    MetryPicture(MouseUp onMouseUp, QWidget* parent) : QWidget(parent), onMouseUp_(std::move(onMouseUp)) {
        setCursor(Qt::CrossCursor);
        resize(Bounds(scale::Find("Image1")).size());
    }

    void SetPicture(QImage picture, std::string deferredError, std::vector<picture::RowRange> blankRows = {}) {
        picture_ = std::move(picture);
        deferredError_ = std::move(deferredError);
        blankRows_ = std::move(blankRows);
        resize(picture_.size());
        update();
    }

    const QImage& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (picture_.isNull()) return;
        QPainter painter(this);
        painter.drawImage(event->rect(), picture_, event->rect());
        // Rows a damaged JPEG's data never reached hold nothing: drawn as
        // lost data, as the corner views draw them.
        for (const picture::RowRange& blank : blankRows_)
            painter.fillRect(QRect(event->rect().left(), blank.Begin, event->rect().width(), blank.End - blank.Begin) &
                                 event->rect(),
                             QColor(0x80, 0x80, 0x80));
        if (!deferredError_.empty()) {
            // A JPEG whose data turned out damaged is reported once, on first
            // drawing; not from inside the paint event, where a modal box must not run.
            std::string message = std::exchange(deferredError_, {});
            QTimer::singleShot(0, this, [message] { ShowApplicationError(message); });
        }
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        // Qt keeps sending to the pressed widget while a button is held, so a
        // release outside the picture still reports here, possibly negative.
        const QPointF at = event->position();
        onMouseUp_(event->button(), event->modifiers(), static_cast<int>(std::floor(at.x())),
                   static_cast<int>(std::floor(at.y())), event->globalPosition().toPoint());
    }

private:
    MouseUp onMouseUp_;
    QImage picture_;
    std::string deferredError_;
    std::vector<picture::RowRange> blankRows_;
};

MetryWindow::MetryWindow(std::function<std::string()> imagePath, std::function<void(const std::string&)> setEditMM1B,
                         char decimalSeparator, QWidget* parent)
    : QWidget(parent, Qt::Window),
      imagePath_(std::move(imagePath)),
      setEditMM1B_(std::move(setEditMM1B)),
      decimalSeparator_(decimalSeparator) {
    setObjectName(FromView(scale::kWindowName));
    setWindowTitle(FromView(scale::kCaption));
    UseLayoutFont(*this, FontWidth::Natural);

    BuildControls();

    move(scale::kWindowOuter.Left, scale::kWindowOuter.Top);
    // The client size until the window system tells the frame's size (FitOuterSize).
    resize(ClientSizeFor(scale::kWindowOuter, QSize(0, 0)));
}

MetryWindow::~MetryWindow() = default;

void MetryWindow::SetTabOrder() {
    // By the table's tab numbers, the distance items where their group stands;
    // the scroll area is no stop of its own.
    std::vector<const layout::Control*> stops;
    for (const layout::Control& control : scale::kControls)
        if (control.Tab != layout::kNoTabStop && control.Type != layout::Kind::ScrollBox) stops.push_back(&control);
    std::ranges::stable_sort(stops, {}, &layout::Control::Tab);
    QWidget* previous = nullptr;
    const auto chain = [&previous](QWidget* next) {
        if (previous != nullptr) QWidget::setTabOrder(previous, next);
        previous = next;
    };
    for (const layout::Control* control : stops) {
        if (control->Type == layout::Kind::RadioGroup) {
            for (QAbstractButton* item : radioItems_->buttons())
                chain(item);
        } else {
            chain(findChild<QWidget*>(FromView(control->Name)));
        }
    }
}

void MetryWindow::BuildControls() {
    scrollBox1_ = new QScrollArea(this);
    scrollBox1_->setObjectName(FromView(kScrollBox1.Name));
    scrollBox1_->setFocusPolicy(Qt::NoFocus);
    scrollBox1_->setWidgetResizable(false);
    scrollBox1_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scrollBox1_->setGeometry(0, 0, width(), kScrollBox1.Bounds.Height);

    image1_ = new MetryPicture(
        [this](Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y, const QPoint& globalPos) {
            Guarded([&] { Image1MouseUp(button, modifiers, x, y); });
            if (button == Qt::RightButton) popupMenu1_->popup(globalPos);
        },
        nullptr);
    image1_->setObjectName(QStringLiteral("Image1"));
    scrollBox1_->setWidget(image1_);

    const layout::Control& group = scale::Find("RadioGroup1");
    radioGroup1_ = Placed(new QGroupBox(FromView(group.Caption), this), group);
    auto* columns = new QGridLayout(radioGroup1_);
    radioItems_ = new QButtonGroup(radioGroup1_);
    for (int item = 0; item < static_cast<int>(kDistances.size()); ++item) {
        auto* radio = new QRadioButton(QString::fromUtf8(kDistances[item].caption), radioGroup1_);
        columns->addWidget(radio, item % scale::kItemsPerColumn, item / scale::kItemsPerColumn);
        radioItems_->addButton(radio, item);
    }
    radioItems_->button(kInitialDistanceItem)->setChecked(true);

    const auto makeField = [this](const char* name) {
        auto* field = Placed(new QLineEdit(this), scale::Find(name));
        field->setEnabled(false);
        return field;
    };
    edit1_ = makeField("Edit1");
    edit2_ = makeField("Edit2");
    edit3_ = makeField("Edit3");

    const layout::Control& ok = scale::Find("Button1");
    button1_ = Placed(new QPushButton(FromView(ok.Caption), this), ok);

    popupMenu1_ = new QMenu(this);
    popupMenu1_->setObjectName(QStringLiteral("PopupMenu1"));
    punktpocztkowy1_ = popupMenu1_->addAction(QStringLiteral("Punkt początkowy"));
    punktpocztkowy1_->setObjectName(QStringLiteral("Punktpocztkowy1"));
    punktKocowy1_ = popupMenu1_->addAction(QStringLiteral("Punkt Końcowy"));
    punktKocowy1_->setObjectName(QStringLiteral("PunktKocowy1"));

    SetTabOrder();

    connect(punktpocztkowy1_, &QAction::triggered, this, [this] { Guarded([this] { Punktpocztkowy1Click(); }); });
    connect(punktKocowy1_, &QAction::triggered, this, [this] { Guarded([this] { PunktKocowy1Click(); }); });
    // Toggled rather than clicked: a choice made by the keyboard or by code counts too.
    connect(radioItems_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) Guarded([this] { RadioGroup1Click(); });
    });
    connect(button1_, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
}

void MetryWindow::SetSharedPicture(std::function<std::optional<QImage>(const std::string& path)> shared) {
    sharedPicture_ = std::move(shared);
}

const QImage& MetryWindow::Picture() const {
    return image1_->Picture();
}

void MetryWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system (restoring a minimised
    // window); only becoming visible loads the picture.
    if (event->spontaneous()) return;
    Guarded([this] { FormShow(); });
    if (!outerSizeFitted_) {
        outerSizeFitted_ = true;
        QTimer::singleShot(0, this, [this] { FitOuterSize(); });
    }
}

void MetryWindow::FitOuterSize() {
    // The layout is given as the outer size; the frame belongs to the window
    // system and is known only once the window is on screen. A frame still
    // unknown then leaves the client at the outer size, a few pixels too big.
    const QSize frame = FrameExtra(*this);
    if (frame.width() < 0 || frame.height() < 0 || frame == QSize(0, 0)) return;
    resize(ClientSizeFor(scale::kWindowOuter, frame));
}

void MetryWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scrollBox1_->setGeometry(0, 0, width(), kScrollBox1.Bounds.Height);
}

void MetryWindow::FormShow() {
    const std::string path = imagePath_();
    if (sharedPicture_) {
        std::optional<QImage> shared = sharedPicture_(path);
        // A file moved away since it was decoded must fail here as the loader
        // would report it, not show the stale copy.
        if (shared && CanOpen(path)) {
            image1_->SetPicture(std::move(*shared), {});
            return;
        }
    }
    LoadedPicture loaded = LoadPicture(path);
    image1_->SetPicture(std::move(loaded.Image), std::move(loaded.DeferredError), std::move(loaded.BlankRows));
}

void MetryWindow::Image1MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
    lastClick_ = PixelPos(x, y);
}

void MetryWindow::Punktpocztkowy1Click() {
    startPoint_ = lastClick_;
    edit1_->setText(PointText(startPoint_));
}

void MetryWindow::PunktKocowy1Click() {
    endPoint_ = lastClick_;
    edit2_->setText(PointText(endPoint_));
    edit3_->setText(
        QString::fromStdString(MetresPerPixelText(startPoint_, endPoint_, distanceMetres_, decimalSeparator_)));
}

void MetryWindow::RadioGroup1Click() {
    const int item = radioItems_->checkedId();
    if (item >= 0 && item < static_cast<int>(kDistances.size())) distanceMetres_ = kDistances[item].metres;
}

void MetryWindow::Button1Click() {
    setEditMM1B_(edit3_->text().toStdString());
    hide();
}

}  // namespace siatkomir
