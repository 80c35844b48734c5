#include "sheets/decode.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "core/format.h"
#include "core/sheet_fields.h"

namespace siatkomir {

namespace {

// Northern edge of the 4-degree band; letters outside I..R give 0.
Real32 BandTopLatitude(char letter) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'I' || letter > 'R') return 0;
    return static_cast<Real32>(36 + 4 * (letter - 'I'));
}

bool CharIs(std::string_view name, std::size_t at, char wanted) {
    return at < name.size() && name[at] == wanted;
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

struct Form {
    std::size_t numberLength;  // digits of the sheet number, from position 5
    std::int32_t perRow;       // sheets across the 6 x 4 degree sheet
    Real32 widthDegrees;
    std::int32_t heightMinutes;
};

constexpr Form kFormA{1, 2, 3.0f, 120};
constexpr Form kFormB{2, 6, 1.0f, 40};
constexpr Form kFormC{3, 12, 0.5f, 20};

// nullopt when the name's zone or sheet number is not all digits.
std::optional<MapCorner> ReadForm(std::string_view name, const Form& form) {
    const std::string_view zoneText = name.substr(2, 2);
    const std::string_view numberText = name.substr(5, form.numberLength);
    if (!AllDigits(zoneText) || !AllDigits(numberText)) return std::nullopt;

    const std::int32_t zone = ReadNumber(zoneText);
    const std::int32_t n = ReadNumber(numberText);
    // C++ / and % truncate, so sheet 0 lands in column -1 of row 0.
    const std::int32_t col = (n - 1) % form.perRow;
    const std::int32_t row = (n - 1) / form.perRow;

    const Real32 lon = static_cast<Real32>(6 * zone - 186) + form.widthDegrees * col;
    MapCorner corner;
    corner.LonDegrees = static_cast<std::int32_t>(std::floor(lon));
    corner.LonMinutes = (lon - static_cast<Real32>(corner.LonDegrees)) * 60;
    corner.LatDegrees = static_cast<std::int32_t>(BandTopLatitude(name[0]));
    corner.LatMinutes = static_cast<Real32>(-form.heightMinutes * row);
    return corner;
}

}  // namespace

bool DecodeSheetName(MapCorner& corner, std::string_view imagePath) {
    corner.Pixel = PixelPos(0, 0);

    std::string_view name = imagePath;
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);

    // Every form whose '.' is in place is read, and the last one wins; but one
    // that finds other characters than digits refuses the whole name, so that
    // nothing half-read reaches the fields.
    std::optional<MapCorner> decoded;
    bool refused = false;
    const auto tryForm = [&](bool matches, const Form& form) {
        if (!matches) return;
        std::optional<MapCorner> read = ReadForm(name, form);
        if (read) {
            decoded = read;
        } else {
            refused = true;
        }
    };
    tryForm(CharIs(name, 6, '.'), kFormA);
    tryForm(CharIs(name, 7, '.'), kFormB);
    const bool quartered = CharIs(name, 10, '.');
    tryForm(CharIs(name, 8, '.') || quartered, kFormC);
    if (decoded && quartered && !refused) {
        switch (name[9]) {
            case 'B': case 'b': decoded->LonMinutes += 15; break;
            case 'C': case 'c': decoded->LatMinutes -= 10; break;
            case 'D': case 'd':
                decoded->LonMinutes += 15;
                decoded->LatMinutes -= 10;
                break;
            default: break;
        }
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
    std::string_view name = imagePath;
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    // The last form that matches is the one the decoding used.
    if (CharIs(name, 10, '.')) {
        switch (name[9]) {
            case 'A': case 'a': case 'B': case 'b': case 'C': case 'c': case 'D': case 'd':
                return SheetSize{15, 10};
            default:
                return std::nullopt;
        }
    }
    if (CharIs(name, 8, '.')) return SheetSize{30, 20};
    if (CharIs(name, 7, '.')) return SheetSize{60, 40};
    return SheetSize{180, 120};
}

}  // namespace siatkomir
