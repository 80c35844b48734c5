#include "shape/finder_shape.h"

#include <cmath>
#include <string>

#include "core/corner.h"
#include "core/error.h"
#include "shape/shape_check.h"
#include "sheets/decode.h"

namespace siatkomir {

std::optional<corners::SheetShape> SheetShapeOfFields(const SheetFields& fields, char decimalSeparator) {
    CornerPoints plane;
    try {
        plane = ProjectSheetCorners(BuildSheetCorners(fields, decimalSeparator));
    } catch (const AppError&) {
        return std::nullopt;
    }
    corners::SheetShape shape;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (!std::isfinite(plane[k].X) || !std::isfinite(plane[k].Y)) return std::nullopt;
        // Northing grows upwards, the picture's rows downwards.
        shape[k] = {plane[k].X, -plane[k].Y};
    }
    return shape;
}

std::optional<corners::SheetShape> SheetShapeOfName(std::string_view name) {
    const std::optional<SheetSize> size = SheetSizeOfName(name);
    if (!size) return std::nullopt;
    MemorySheetFields fields;
    DecodeStep(fields, name);
    fields.SetText(Field::Edit5, std::to_string(size->WidthMinutes));
    fields.SetText(Field::Edit6, std::to_string(size->HeightMinutes));
    return SheetShapeOfFields(fields, '.');
}

}  // namespace siatkomir
