#include "sheets/encode.h"

#include <cmath>
#include <cstdint>

#include "core/convert.h"
#include "core/error.h"
#include "core/sheet_fields.h"
#include "sheets/decode.h"

namespace siatkomir {

namespace {

constexpr std::int64_t kMinutesAroundTheGlobe = 360 * kMinutesPerDegree;
constexpr std::int64_t kZoneMinutes = 6 * kMinutesPerDegree;
constexpr std::int64_t kBandMinutes = 4 * kMinutesPerDegree;
constexpr int kFirstBandIndex = 9;  // 'I', whose northern edge is 36 degrees
constexpr int kBandCount = 10;      // I to R
constexpr int kZoneCount = 60;

// Corners and sizes within this many minutes of the grid count as on it
// (about 2 m); stepped texts such as "45.1000003814697" do not.
constexpr Extended kGridTolerance = 0.001L;

struct Form {
    std::size_t numberLength;
    std::int64_t perRow;        // sheets across and down the 6 x 4 degree sheet
    std::int64_t widthMinutes;  // of the numbered sheet
    std::int64_t heightMinutes;
    bool quartered;
};

constexpr Form kFormA{1, 2, 180, 120, false};
constexpr Form kFormB{2, 6, 60, 40, false};
constexpr Form kFormC{3, 12, 30, 20, false};
constexpr Form kFormQuartered{3, 12, 30, 20, true};

bool DotAt(std::string_view name, std::size_t at) { return at < name.size() && name[at] == '.'; }

// The form the decoding read the name in; only the two spellings of form C
// can match together, and then the quarter letter counts, as there.
const Form& FormOf(std::string_view name) {
    if (DotAt(name, 10)) return kFormQuartered;
    if (DotAt(name, 8)) return kFormC;
    if (DotAt(name, 7)) return kFormB;
    return kFormA;
}

// `minutes` as a whole number of `step`s, when it is one.
std::optional<std::int64_t> OnGrid(Extended minutes, std::int64_t step) {
    const Extended steps = std::round(minutes / step);
    if (!(std::fabs(minutes - steps * step) <= kGridTolerance)) return std::nullopt;
    if (!(std::fabs(steps) < 1e15L)) return std::nullopt;
    return static_cast<std::int64_t>(steps);
}

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

char InCaseOf(char letter, char model) {
    return IsLower(model) ? static_cast<char>(letter - 'A' + 'a') : letter;
}

void WriteDigits(std::string& name, std::size_t at, std::size_t count, std::int64_t value) {
    for (std::size_t i = count; i-- > 0;) {
        name[at + i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

std::optional<std::string> EncodeSheetName(std::string_view imagePath, const MapCorner& topLeft,
                                           Real32 widthMinutes, Real32 heightMinutes) {
    MapCorner decoded;
    if (!DecodeSheetName(decoded, imagePath)) return std::nullopt;
    const std::size_t slash = imagePath.rfind('/');
    const std::size_t baseStart = slash == std::string_view::npos ? 0 : slash + 1;
    std::string name(imagePath);
    const std::string_view base = imagePath.substr(baseStart);

    const Form& form = FormOf(base);
    const std::int64_t unitWidth = form.quartered ? form.widthMinutes / 2 : form.widthMinutes;
    const std::int64_t unitHeight = form.quartered ? form.heightMinutes / 2 : form.heightMinutes;
    if (!(std::fabs(static_cast<Extended>(widthMinutes) - unitWidth) <= kGridTolerance) ||
        !(std::fabs(static_cast<Extended>(heightMinutes) - unitHeight) <= kGridTolerance))
        return std::nullopt;

    char quarterModel = 'A';
    if (form.quartered) {
        quarterModel = base[9];
        const char upper = IsLower(quarterModel) ? static_cast<char>(quarterModel - 'a' + 'A') : quarterModel;
        if (upper < 'A' || upper > 'D') return std::nullopt;
    }

    // Longitude from 180 W, wrapped once round the globe.
    const Extended lon = static_cast<Extended>(topLeft.LonDegrees) * kMinutesPerDegree +
                         topLeft.LonMinutes + 180 * kMinutesPerDegree;
    const std::optional<std::int64_t> column = OnGrid(lon, unitWidth);
    const Extended lat =
        static_cast<Extended>(topLeft.LatDegrees) * kMinutesPerDegree + topLeft.LatMinutes;
    const std::optional<std::int64_t> rowFromEquator = OnGrid(lat, unitHeight);
    if (!column || !rowFromEquator) return std::nullopt;

    const std::int64_t unitsAround = kMinutesAroundTheGlobe / unitWidth;
    const std::int64_t wrapped = ((*column % unitsAround) + unitsAround) % unitsAround;
    const std::int64_t unitsPerZone = kZoneMinutes / unitWidth;
    const std::int64_t zone = wrapped / unitsPerZone + 1;
    const std::int64_t columnInZone = wrapped % unitsPerZone;

    // The band whose northern edge is at or above the sheet's.
    const std::int64_t north = *rowFromEquator * unitHeight;
    const std::int64_t bandTop = -FloorDiv(-north, kBandMinutes) * kBandMinutes;
    const std::int64_t band = bandTop / kBandMinutes - kFirstBandIndex;
    if (band < 0 || band >= kBandCount || zone < 1 || zone > kZoneCount) return std::nullopt;
    const std::int64_t rowInBand = (bandTop - north) / unitHeight;

    const std::int64_t quarterColumn = form.quartered ? columnInZone % 2 : 0;
    const std::int64_t quarterRow = form.quartered ? rowInBand % 2 : 0;
    const std::int64_t col = form.quartered ? columnInZone / 2 : columnInZone;
    const std::int64_t row = form.quartered ? rowInBand / 2 : rowInBand;

    name[baseStart] = InCaseOf(static_cast<char>('I' + band), base[0]);
    WriteDigits(name, baseStart + 2, 2, zone);
    WriteDigits(name, baseStart + 5, form.numberLength, row * form.perRow + col + 1);
    if (form.quartered)
        name[baseStart + 9] = InCaseOf(static_cast<char>('A' + 2 * quarterRow + quarterColumn), quarterModel);
    return name;
}

std::optional<std::string> SheetNameForFields(const SheetFields& fields, char decimalSeparator) {
    try {
        const SheetCorners corners = BuildSheetCorners(fields, decimalSeparator);
        const Real32 width = ToReal32(StrToFloat(fields.Text(Field::Edit5), decimalSeparator));
        const Real32 height = ToReal32(StrToFloat(fields.Text(Field::Edit6), decimalSeparator));
        return EncodeSheetName(fields.ImagePath(), corners[0], width, height);
    } catch (const AppError&) {
        return std::nullopt;
    }
}

}  // namespace siatkomir
