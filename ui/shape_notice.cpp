/*
 * Turns a ShapeCheck into what the user sees: a short line in a label, a longer explanation in its
 * tooltip and red rings around the views concerned. Update runs the check itself on the current
 * fields and shows or hides everything to match; ShowStopped is handed a finished check and words
 * it as a save that did not happen. Both write the same label and marks, so the one that ran last
 * decides what is on show.
 */
#include "ui/shape_notice.h"

#include <QLabel>
#include <QPalette>
#include <QRegion>

#include <cmath>
#include <exception>

#include "ui/corner_view.h"
#include "ui/layout.h"
#include "ui/window_setup.h"

namespace siatkomir {

// The corner must be 1 to 4, as it is not checked here. A ShapeCheck whose Blamed is 0 names no
// corner, so callers test for that before asking for a name.
QString CornerName(int corner) {
    static const char* const kNames[4] = {"lewy górny", "prawy górny", "prawy dolny", "lewy dolny"};
    return QString::fromUtf8(kNames[corner - 1]);
}

namespace {

// A turned or mirrored sheet is reported without a distance; otherwise the error is rounded to
// whole pixels, so 12.6 reads as 13 px.
QString ShapeNoticeText(const ShapeCheck& check) {
    if (!check.RightWayRound) return QStringLiteral("Narożniki nie pasują do arkusza: obrót lub odbicie");
    return QStringLiteral("Róg odbiega o ok. %1 px od kształtu arkusza")
        .arg(static_cast<long long>(std::lround(check.SingleCornerError)));
}

QString ShapeNoticeDetail(const ShapeCheck& check) {
    if (!check.RightWayRound)
        return QStringLiteral(
                   "Arkusz wyznaczony przez te narożniki jest obrócony o %1° lub odbity "
                   "lustrzanie. Czy każdy narożnik jest w swoim oknie?")
            .arg(check.RotationDegrees, 0, 'f', 1);
    // Blamed is a corner number, or 0 when none can be singled out, while OffOthers counts from 0:
    // the distance of corner 3 is OffOthers[2].
    QString text = check.Blamed != 0 ? QStringLiteral(
                                           "Róg %1 odbiega o ok. %2 px od miejsca, w którym wypada on według kształtu "
                                           "arkusza i trzech pozostałych rogów.")
                                           .arg(CornerName(check.Blamed))
                                           .arg(static_cast<long long>(std::lround(check.OffOthers[check.Blamed - 1])))
                                     : QStringLiteral(
                                           "Jeden z zaznaczonych narożników odbiega o ok. %1 px od miejsca, w którym "
                                           "wypada on według kształtu arkusza (cztery punkty nie mówią, który).")
                                           .arg(static_cast<long long>(std::lround(check.SingleCornerError)));
    text += QStringLiteral(" Zapisz i Enter zapisują jak zwykle; Ctrl+Enter najpierw ostrzega.");
    // Each corner against the other three: as far as it is off if it is the
    // wrong one (see shape/shape_check.h for how one is blamed).
    text += QStringLiteral("\n\nKażdy róg: o ile odbiega od miejsca, które wyznaczają trzy pozostałe:");
    // Distances keep one decimal here, unlike the rounded ones above. With Blamed at 0 no line
    // gets the closing mark.
    for (int corner = 1; corner <= 4; ++corner)
        text += QStringLiteral("\n%1: %2 px%3")
                    .arg(CornerName(corner))
                    .arg(check.OffOthers[corner - 1], 0, 'f', 1)
                    .arg(corner == check.Blamed ? QStringLiteral(" (ten)") : QString());
    return text;
}

}  // namespace

// The fields are held by reference and must outlive this object, which the window owns as its Qt
// parent.
ShapeNotice::ShapeNotice(QWidget* window, QWidget* panel, const std::array<CornerView*, 4>& views,
                         const SheetFields& fields, char decimalSeparator)
    : QObject(window), fields_(fields), decimalSeparator_(decimalSeparator) {
    constexpr int width = layout::kShapeMarkWidth;
    for (int corner = 1; corner <= 4; ++corner) {
        const CornerView* view = views.at(corner - 1);
        // A ring over the view's frame; the picture inside stays uncovered.
        marks_.at(corner - 1) =
            FrameOverView(*view, panel, QColor(220, 0, 0), width, QStringLiteral("ShapeMark%1").arg(corner));
    }

    const layout::Rect place = layout::kShapeNotice;
    notice_ = new QLabel(window);
    notice_->setObjectName(QStringLiteral("ShapeNotice"));
    notice_->setGeometry(place.Left, place.Top, place.Width, place.Height);
    notice_->setWordWrap(true);
    notice_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette palette = notice_->palette();
    palette.setColor(QPalette::WindowText, QColor(200, 0, 0));
    notice_->setPalette(palette);
    notice_->hide();
    // Stacking works only between siblings, so the panel has to be a child of the same window.
    notice_->stackUnder(panel);
}

void ShapeNotice::Update() {
    // Runs on every move of the mouse over a free corner: nothing to do then.
    bool allFixed = true;
    for (int corner = 1; corner <= 4; ++corner)
        allFixed = allFixed && fields_.Checked(CornerFlag(corner));
    // The default check stands for nothing to report: a free corner and fields that do not convert
    // both end with the marks and the label hidden.
    ShapeCheck check;
    if (allFixed) {
        try {
            check = CheckFieldsShape(fields_, decimalSeparator_);
        } catch (const std::exception&) {
            check = ShapeCheck();  // only a hint: never an error of its own
        }
    }
    const bool off = check.Checked && !check.Passed();
    // With the sheet turned or mirrored all four views are framed; otherwise just those whose
    // Exceeds entry is set. When off is false every mark is hidden, which also clears what
    // ShowStopped left.
    for (int corner = 1; corner <= 4; ++corner)
        marks_[corner - 1]->setVisible(off && (!check.RightWayRound || check.Exceeds[corner - 1]));
    // The old text may stay in a hidden label, as it is rewritten here before the label is shown
    // again.
    if (off) {
        notice_->setText(ShapeNoticeText(check));
        notice_->setToolTip(ShapeNoticeDetail(check));
    }
    notice_->setVisible(off);
}

// Frames by Blamed and not by Exceeds as Update does: with corner 2 blamed only the second view is
// framed, even if other corners exceed too.
void ShapeNotice::ShowStopped(const ShapeCheck& check) {
    for (int corner = 1; corner <= 4; ++corner)
        marks_[corner - 1]->setVisible(check.Blamed == 0 || check.Blamed == corner);
    if (check.Blamed != 0)
        notice_->setText(QStringLiteral("Nie zapisano: róg %1, ok. %2 px")
                             .arg(CornerName(check.Blamed))
                             .arg(static_cast<long long>(std::lround(check.OffOthers[check.Blamed - 1]))));
    else if (check.RightWayRound)
        notice_->setText(QStringLiteral("Nie zapisano: róg odbiega o ok. %1 px")
                             .arg(static_cast<long long>(std::lround(check.SingleCornerError))));
    else
        notice_->setText(QStringLiteral("Nie zapisano: obrót lub odbicie"));
    // The usual detail follows the stop message, so the distances of the single corners stay at
    // hand when the sheet is the right way round.
    notice_->setToolTip(QStringLiteral("Ctrl+Enter nie zapisał arkusza: popraw róg albo naciśnij Ctrl+Enter "
                                       "ponownie, aby zapisać mimo to.\n\n") +
                        ShapeNoticeDetail(check));
    notice_->show();
}

}  // namespace siatkomir
