#include "ui/sheet_done_check.h"

#include <QLabel>
#include <QPalette>
#include <QRegion>
#include <QStringList>

#include <exception>

#include "shape/shape_check.h"
#include "ui/corner_view.h"
#include "ui/layout.h"
#include "ui/window_setup.h"
#include "ui/magnifier.h"
#include "ui/shape_notice.h"

namespace siatkomir {

SheetDoneCheck::SheetDoneCheck(QWidget* window, QWidget* panel, const std::array<CornerView*, 4>& views,
                               const std::array<Magnifier*, 4>& magnifiers, ShapeNotice& shapeNotice,
                               const SheetFields& fields, char decimalSeparator)
    : QObject(window),
      views_(views),
      magnifiers_(magnifiers),
      shapeNotice_(shapeNotice),
      fields_(fields),
      decimalSeparator_(decimalSeparator) {
    constexpr int width = layout::kShapeMarkWidth;
    for (int corner = 1; corner <= 4; ++corner) {
        const CornerView* view = views_.at(corner - 1);
        // As the shape's red frame, in orange: a corner still to be placed.
        marks_.at(corner - 1) =
            FrameOverView(*view, panel, QColor(255, 140, 0), width, QStringLiteral("StopMark%1").arg(corner));
    }
    // Where the notices are: it covers the save's confirmation, as a stopped
    // save comes instead of a save.
    note_ = new QLabel(window);
    note_->setObjectName(QStringLiteral("StopNotice"));
    note_->setWordWrap(true);
    note_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    note_->setAutoFillBackground(true);
    QPalette palette = note_->palette();
    palette.setColor(QPalette::WindowText, QColor(200, 0, 0));
    note_->setPalette(palette);
    note_->hide();
    note_->stackUnder(panel);
}

bool SheetDoneCheck::MayGoOn() {
    std::array<bool, 4> free{};
    QStringList names;
    for (int corner = 1; corner <= 4; ++corner) {
        free[corner - 1] = !fields_.Checked(CornerFlag(corner));
        if (free[corner - 1]) names << CornerName(corner);
    }
    if (!names.isEmpty()) {
        Clear();
        stop_ = Stop::FreeCorners;
        for (int corner = 1; corner <= 4; ++corner)
            marks_[corner - 1]->setVisible(free[corner - 1]);
        // The magnifier of the first one, in the middle of what its view shows
        // (where the view keeps the sheet's corner).
        for (int corner = 1; corner <= 4; ++corner) {
            if (!free[corner - 1]) continue;
            const CornerView* view = views_[corner - 1];
            const QPoint middle = view->viewport()->rect().center();
            magnifiers_[corner - 1]->ShowAt(view->Picture()->mapFrom(view->viewport(), middle));
            break;
        }
        // The shape's place: with a corner free there is no shape to show.
        const QString list = names.join(QStringLiteral(", "));
        ShowNote(layout::kShapeNotice, QStringLiteral("Nie zapisano: zaznacz róg ") + list,
                 QStringLiteral("Ctrl+Enter nie zapisał arkusza: nie zaznaczono rogu (%1), a na obrazie go "
                                "(jeszcze) nie znaleziono. Kliknij go (Shift+klik: róg ramki przy kliknięciu) "
                                "i naciśnij Ctrl+Enter ponownie.")
                     .arg(list));
        return false;
    }

    ShapeCheck check;
    try {
        check = CheckFieldsShape(fields_, decimalSeparator_);
    } catch (const std::exception&) {
        check = ShapeCheck();  // the save says what does not convert
    }
    if (!check.Checked || check.Passed()) {
        Clear();
        return true;
    }
    std::vector<std::string> now = Snapshot();
    // The second Ctrl+Enter on what was warned of: the user has seen it.
    if (warned_ == now) {
        Clear();
        return true;
    }
    Clear();
    stop_ = Stop::Shape;
    warned_ = std::move(now);
    shapeNotice_.ShowStopped(check);
    ShowNote(layout::kSavedNotice, QStringLiteral("Drugi Ctrl+Enter zapisze"),
             QStringLiteral("Ctrl+Enter naciśnięty ponownie, bez zmiany rogów i pól, zapisze arkusz mimo "
                            "ostrzeżenia."));
    return false;
}

void SheetDoneCheck::FieldsChanged() {
    switch (stop_) {
    case Stop::None:
        break;
    case Stop::FreeCorners: {
        // A free corner's fields follow the mouse: only its box says it is done.
        bool left = false;
        for (int corner = 1; corner <= 4; ++corner) {
            if (fields_.Checked(CornerFlag(corner))) marks_[corner - 1]->hide();
            left = left || !marks_[corner - 1]->isHidden();
        }
        if (!left) Clear();
        break;
    }
    case Stop::Shape:
        if (Snapshot() != warned_) Clear();
        break;
    }
}

void SheetDoneCheck::Clear() {
    for (QWidget* mark : marks_)
        mark->hide();
    note_->hide();
    stop_ = Stop::None;
    warned_.reset();
}

std::vector<std::string> SheetDoneCheck::Snapshot() const {
    std::vector<std::string> fields;
    for (int field = 0; field < kFieldCount; ++field)
        fields.push_back(fields_.Text(static_cast<Field>(field)));
    for (int corner = 1; corner <= 4; ++corner)
        fields.push_back(fields_.Checked(CornerFlag(corner)) ? "1" : "0");
    fields.push_back(fields_.ImagePath());
    return fields;
}

void SheetDoneCheck::ShowNote(const layout::Rect& place, const QString& text, const QString& detail) {
    note_->setGeometry(place.Left, place.Top, place.Width, place.Height);
    note_->setText(text);
    note_->setToolTip(detail);
    note_->show();
}

}  // namespace siatkomir
