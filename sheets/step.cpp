#include "sheets/step.h"

#include <cstdint>

#include "core/convert.h"
#include "core/corner.h"
#include "core/real.h"

namespace siatkomir {

void StepSheet(SheetFields& fields, StepDirection direction, char decimalSeparator) {
    const bool alongLongitude = direction == StepDirection::East || direction == StepDirection::West;
    const bool forward = direction == StepDirection::East || direction == StepDirection::North;
    const Field sizeField = alongLongitude ? Field::Edit5 : Field::Edit6;
    const Field minutesField = alongLongitude ? Field::MaskEdit2 : Field::MaskEdit4;
    const Field degreesField = alongLongitude ? Field::MaskEdit1 : Field::MaskEdit3;

    const Real32 size = ToReal32(StrToFloat(fields.Text(sizeField), decimalSeparator));
    const Real32 minutes = ToReal32(StrToFloat(fields.Text(minutesField), decimalSeparator));

    // Only the operands are single precision; the sum, the test against the
    // degree boundary and the carry itself are not rounded to 32 bits.
    Extended sum = forward ? static_cast<Extended>(minutes) + size : static_cast<Extended>(minutes) - size;
    std::int32_t carry = 0;
    if (forward && sum >= kMinutesPerDegree) {
        sum -= kMinutesPerDegree;
        carry = 1;
    } else if (!forward && sum < 0) {
        sum += kMinutesPerDegree;
        carry = -1;
    }

    fields.SetText(minutesField, FloatToStr(sum, decimalSeparator));
    if (carry == 0) return;

    const std::int32_t degrees = StrToInt(fields.Text(degreesField));
    // Wraps instead of overflowing the signed type.
    const auto stepped =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(degrees) + static_cast<std::uint32_t>(carry));
    fields.SetText(degreesField, IntToStr(stepped));
}

}  // namespace siatkomir
