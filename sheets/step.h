// Moving the top-left coordinates one sheet width or height to the adjacent
// sheet. The caller opens the picture dialog afterwards when CheckBox1 asks for
// it; an error raised here ends the command before that.
#pragma once

#include "core/sheet_fields.h"

namespace siatkomir {

enum class StepDirection { East, West, North, South };

// East and West move MaskEdit2 (minutes) by Edit5, North and South move
// MaskEdit4 by Edit6, carrying or borrowing at most one degree in MaskEdit1 or
// MaskEdit3. Size and minutes are read as 32-bit reals and added in extended
// precision, so inexact texts come back with their rounding visible
// ("30.1" + "15" is written "45.1000003814697").
//
// Order: size, minutes; then the new minutes are written, and only when a carry
// or borrow is due is the degrees text read and rewritten. A bad size or minutes
// text changes nothing; a bad degrees text leaves the new minutes in place.
// Degrees wrap around at the ends of the 32-bit range, as NormalizeCorner's do.
void StepSheet(SheetFields& fields, StepDirection direction, char decimalSeparator);

}  // namespace siatkomir
