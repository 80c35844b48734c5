/*
 * Turns a sheet name, fields or known corners into four plane points. The three functions form a
 * chain: a name is decoded into temporary fields, fields become geographic corners, and corners
 * are projected, with an empty result passed back up from whichever step fails.
 */
#include "shape/finder_shape.h"

#include <cmath>
#include <string>

#include "core/corner.h"
#include "core/error.h"
#include "shape/shape_check.h"
#include "sheets/decode.h"

namespace siatkomir {

std::optional<corners::SheetShape> SheetShapeOfFields(const SheetFields& fields, char decimalSeparator) {
    SheetCorners sheet;
    try {
        sheet = BuildSheetCorners(fields, decimalSeparator);
    } catch (const AppError&) {
        return std::nullopt;
    }
    return SheetShapeOfCorners(sheet);
}

std::optional<corners::SheetShape> SheetShapeOfCorners(const SheetCorners& sheet) {
    const CornerPoints plane = ProjectSheetCorners(sheet);
    corners::SheetShape shape;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        // ProjectSheetCorners marks a corner with a latitude beyond 90 degrees as NAN; one such
        // corner voids the whole shape.
        if (!std::isfinite(plane[k].X) || !std::isfinite(plane[k].Y)) return std::nullopt;
        // Northing grows upwards, the picture's rows downwards.
        shape[k] = {plane[k].X, -plane[k].Y};
    }
    return shape;
}

std::optional<corners::SheetShape> SheetShapeOfName(std::string_view name) {
    // The decoding reads a file's name, up to its extension: a bare sheet
    // name is given one.
    std::string path(name);
    // Only a dot after the last slash counts as an extension, so "v1.2/M-34-037-A" still gets
    // ".jpg".
    const std::size_t slash = path.rfind('/');
    if (path.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) path += ".jpg";
    const std::optional<SheetSize> size = SheetSizeOfName(path);
    if (!size) return std::nullopt;
    MemorySheetFields fields;
    DecodeStep(fields, path);
    // Set after DecodeStep, so the size implied by the name has the last word in these two fields.
    fields.SetText(Field::Edit5, std::to_string(size->WidthMinutes));
    fields.SetText(Field::Edit6, std::to_string(size->HeightMinutes));
    return SheetShapeOfFields(fields, '.');
}

}  // namespace siatkomir
