// What Ctrl+Enter makes sure of before it saves and goes on, so that the fast
// flow neither skips a sheet nor saves a wrong corner unseen. A corner still
// free once the proposals were taken: nothing is saved and nothing steps, the
// view of that corner is framed and its magnifier shown, so that the next click
// (or Shift+click) there finishes it. Four corners off the sheet's shape:
// nothing is saved either, the corner the shape check blames is framed (all
// four when the points cannot tell), a note says why, and a second Ctrl+Enter
// on the same corners, fields and scan saves anyway. Any change between
// re-arms the check. Enter and the buttons never ask it.
#pragma once

#include <QObject>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/sheet_fields.h"
#include "ui/layout.h"

class QLabel;
class QWidget;

namespace siatkomir {

class CornerView;
class Magnifier;
class ShapeNotice;

class SheetDoneCheck : public QObject {
    Q_OBJECT
public:
    // The marks lie over the views and the note on `window`, under the
    // enlarged settings panel `panel`.
    SheetDoneCheck(QWidget* window, QWidget* panel, const std::array<CornerView*, 4>& views,
                   const std::array<Magnifier*, 4>& magnifiers, ShapeNotice& shapeNotice, const SheetFields& fields,
                   char decimalSeparator);

    // Once the proposals were taken: whether the save may go on. When not, it
    // shows where the sheet is not done.
    bool MayGoOn();
    // A field or box changed: a corner fixed loses its mark, and a shape
    // warned of must be warned of again once anything changed.
    void FieldsChanged();
    // Another scan: nothing shown is about it.
    void Clear();

private:
    enum class Stop { None, FreeCorners, Shape };
    // Everything a save reads: every field, the four boxes and the scan.
    std::vector<std::string> Snapshot() const;
    void ShowNote(const layout::Rect& place, const QString& text, const QString& detail);

    std::array<CornerView*, 4> views_;
    std::array<Magnifier*, 4> magnifiers_;
    ShapeNotice& shapeNotice_;
    const SheetFields& fields_;
    char decimalSeparator_;
    std::array<QWidget*, 4> marks_{};
    QLabel* note_ = nullptr;
    Stop stop_ = Stop::None;
    // What the fields held when the shape was warned of.
    std::optional<std::vector<std::string>> warned_;
};

}  // namespace siatkomir
