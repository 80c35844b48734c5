// The sheet's shape for choosing its four frame corners together: the four
// geographic corners that the fields (or a sheet name) give, projected as the
// shape check projects them. None when the fields do not convert or the name
// does not decode; the finder then judges the corners by their sides alone.
#pragma once

#include <optional>
#include <string_view>

#include "core/corner.h"
#include "core/sheet_fields.h"
#include "corners/corners.h"

namespace siatkomir {

std::optional<corners::SheetShape> SheetShapeOfFields(const SheetFields& fields, char decimalSeparator);

// The shape of a sheet whose corners are known (as a .map records them).
std::optional<corners::SheetShape> SheetShapeOfCorners(const SheetCorners& sheet);

// A sheet named in the nomenclature (a file name or a bare name such as
// "M-34-037-A"), at the size the name implies.
std::optional<corners::SheetShape> SheetShapeOfName(std::string_view name);

}  // namespace siatkomir
