// The shape check where the user looks: once all four corners are fixed, a red
// frame over each view whose corner is off the sheet's true shape, and a note
// right of "Zapisz" saying by how much (shape/shape_check.h). It reads the sheet
// fields and shows; it neither stops nor changes a save.
#pragma once

#include <QObject>
#include <QString>

#include <array>

#include "core/sheet_fields.h"
#include "shape/shape_check.h"

class QLabel;
class QWidget;

namespace siatkomir {

class CornerView;

// "lewy górny", "prawy górny", "prawy dolny", "lewy dolny" for corners 1 to 4.
QString CornerName(int corner);

class ShapeNotice : public QObject {
    Q_OBJECT
public:
    // The note lies on `window`, the marks over the views; the enlarged
    // settings panel `panel` covers both, as it covers the views.
    ShapeNotice(QWidget* window, QWidget* panel, const std::array<CornerView*, 4>& views, const SheetFields& fields,
                char decimalSeparator);

    // Checks what the fields hold now: to be run at every change of a corner,
    // an "OK" box, the coordinates or the sheet size.
    void Update();
    // A save stopped on `check` (what the fields hold): until the next
    // Update, the note names the corner blamed and only its view is framed
    // (all four when the points cannot tell).
    void ShowStopped(const ShapeCheck& check);

private:
    const SheetFields& fields_;
    char decimalSeparator_;
    std::array<QWidget*, 4> marks_{};
    QLabel* notice_ = nullptr;
};

}  // namespace siatkomir
