#include "sheets/decode.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "core/format.h"
#include "core/sheet_fields.h"
#include "sheets/sheet_form.h"

namespace siatkomir {

namespace {

// Northern edge of the 4-degree band; letters outside I..R give 0.
Real32 BandTopLatitude(char letter) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'I' || letter > 'R') return 0;
    return static_cast<Real32>(36 + 4 * (letter - 'I'));
}

bool AllDigits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The reader is the one the calibration core uses for names; it sees digits
// only, so its value is exact and the truncation merely makes it whole.
std::int32_t ReadNumber(std::string_view digits) {
    return static_cast<std::int32_t>(ParseFloatText(digits));
}

// nullopt when the name's zone or sheet number is not all digits.
std::optional<MapCorner> ReadForm(std::string_view name, const SheetForm& form) {
    const std::string_view zoneText = name.substr(kZoneStart, 2);
    const std::string_view numberText = name.substr(kNumberStart, form.NumberLength);
    if (!AllDigits(zoneText) || !AllDigits(numberText)) return std::nullopt;

    const std::int32_t zone = ReadNumber(zoneText);
    const std::int32_t n = ReadNumber(numberText);
    // C++ / and % truncate, so sheet 0 lands in column -1 of row 0.
    const std::int32_t col = (n - 1) % form.PerRow;
    const std::int32_t row = (n - 1) / form.PerRow;

    // 3, 1 and 0.5 degrees, exact in 32 bits.
    const Real32 widthDegrees = static_cast<Real32>(form.WidthMinutes) / kMinutesPerDegree;
    const Real32 lon = static_cast<Real32>(6 * zone - 186) + widthDegrees * col;
    MapCorner corner;
    corner.LonDegrees = static_cast<std::int32_t>(std::floor(lon));
    corner.LonMinutes = (lon - static_cast<Real32>(corner.LonDegrees)) * 60;
    corner.LatDegrees = static_cast<std::int32_t>(BandTopLatitude(name[0]));
    corner.LatMinutes = static_cast<Real32>(-form.HeightMinutes * row);
    return corner;
}

}  // namespace

bool DecodeSheetName(MapCorner& corner, std::string_view imagePath) {
    corner.Pixel = PixelPos(0, 0);

    const std::string_view name = BaseName(imagePath);

    // Every form whose '.' is in place is read, and the last one wins; but one
    // that finds other characters than digits refuses the whole name, so that
    // nothing half-read reaches the fields.
    std::optional<MapCorner> decoded;
    bool refused = false;
    for (const SheetForm& form : kSheetForms) {
        if (!DotInPlace(name, form)) continue;
        std::optional<MapCorner> read = ReadForm(name, form);
        if (read) {
            decoded = read;
        } else {
            refused = true;
        }
    }
    if (decoded && !refused) {
        const SheetForm& form = *FormOfName(name);
        const std::optional<int> quarter = form.Quartered ? QuarterIndex(name[DotPosition(form) - 1]) : std::nullopt;
        if (quarter && *quarter % 2 == 1) decoded->LonMinutes += form.WidthMinutes / 2;
        if (quarter && *quarter / 2 == 1) decoded->LatMinutes -= form.HeightMinutes / 2;
    }

    const bool ok = decoded.has_value() && !refused;
    if (ok) {
        corner.LonMinutes = decoded->LonMinutes;
        corner.LatMinutes = decoded->LatMinutes;
        corner.LonDegrees = decoded->LonDegrees;
        corner.LatDegrees = decoded->LatDegrees;
    }
    NormalizeCorner(corner);
    return ok;
}

void DecodeStep(SheetFields& fields, std::string_view imagePath) {
    MapCorner corner;
    if (!DecodeSheetName(corner, imagePath)) return;
    NormalizeCorner(corner);

    // A stored DecimalSign of code 0 would put a NUL into the field.
    const std::string sign = fields.DecimalSign();
    const std::string_view decimal = sign.empty() ? std::string_view(".") : std::string_view(sign);

    fields.SetText(Field::MaskEdit1, MYFloatToStr(static_cast<Real32>(corner.LonDegrees), 3, 0));
    fields.SetText(Field::MaskEdit2, MYFloatToStr(corner.LonMinutes, 7, 4, "0", decimal));
    fields.SetText(Field::MaskEdit3, MYFloatToStr(static_cast<Real32>(corner.LatDegrees), 3, 0));
    fields.SetText(Field::MaskEdit4, MYFloatToStr(corner.LatMinutes, 7, 4, "0", decimal));
}

std::optional<SheetSize> SheetSizeOfName(std::string_view imagePath) {
    MapCorner corner;
    if (!DecodeSheetName(corner, imagePath)) return std::nullopt;
    const SheetForm& form = *FormOfName(BaseName(imagePath));
    if (!form.Quartered) return SheetSize{form.WidthMinutes, form.HeightMinutes};
    if (!QuarterIndex(BaseName(imagePath)[DotPosition(form) - 1])) return std::nullopt;
    return SheetSize{form.WidthMinutes / 2, form.HeightMinutes / 2};
}

}  // namespace siatkomir
