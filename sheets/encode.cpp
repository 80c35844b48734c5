/*
 * Turns a corner and a sheet size back into a file name by overwriting characters in a copy of the
 * current scan's path. The decoder must first accept the current name, whose form then fixes the
 * grid unit: a sheet or a quarter of one. The corner becomes whole unit counts from 180 W and from
 * the equator, which integer division splits into zone, band, number and quarter.
 */
#include "sheets/encode.h"

#include <cmath>
#include <cstdint>

#include "core/convert.h"
#include "core/error.h"
#include "core/sheet_fields.h"
#include "sheets/decode.h"
#include "sheets/sheet_form.h"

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

// `minutes` as a whole number of `step`s, when it is one.
std::optional<std::int64_t> OnGrid(Extended minutes, std::int64_t step) {
    const Extended steps = std::round(minutes / step);
    // Written as a negated <= so that NaN, which fails every ordered comparison, is refused too.
    if (!(std::fabs(minutes - steps * step) <= kGridTolerance)) return std::nullopt;
    // Keeps the cast below, and the caller's multiplication by the unit height, well inside 64
    // bits.
    if (!(std::fabs(steps) < 1e15L)) return std::nullopt;
    return static_cast<std::int64_t>(steps);
}

bool IsLower(char c) {
    return c >= 'a' && c <= 'z';
}

char InCaseOf(char letter, char model) {
    return IsLower(model) ? static_cast<char>(letter - 'A' + 'a') : letter;
}

// Fills the places from the last digit back, padding with zeros; a value with more than `count`
// digits would lose its leading ones.
void WriteDigits(std::string& name, std::size_t at, std::size_t count, std::int64_t value) {
    for (std::size_t i = count; i-- > 0;) {
        name[at + i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// Rounds toward minus infinity where / truncates toward zero: -3060 / 240 is -12, but this gives
// -13.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

std::optional<std::string> EncodeSheetName(std::string_view imagePath, const MapCorner& topLeft, Real32 widthMinutes,
                                           Real32 heightMinutes) {
    MapCorner decoded;
    // Only success matters here: it guarantees that a form is found below and that the positions
    // written later exist.
    if (!DecodeSheetName(decoded, imagePath)) return std::nullopt;
    const std::string_view base = BaseName(imagePath);
    const std::size_t baseStart = imagePath.size() - base.size();
    std::string name(imagePath);

    // Only the two spellings of form C can fit together, and then the quarter
    // letter counts, as in the decoding.
    const SheetForm& form = *FormOfName(base);
    const std::size_t quarterAt = DotPosition(form) - 1;
    const std::int64_t unitWidth = form.Quartered ? form.WidthMinutes / 2 : form.WidthMinutes;
    const std::int64_t unitHeight = form.Quartered ? form.HeightMinutes / 2 : form.HeightMinutes;
    if (!(std::fabs(static_cast<Extended>(widthMinutes) - unitWidth) <= kGridTolerance) ||
        !(std::fabs(static_cast<Extended>(heightMinutes) - unitHeight) <= kGridTolerance))
        return std::nullopt;

    const char quarterModel = form.Quartered ? base[quarterAt] : 'A';
    if (form.Quartered && !QuarterIndex(quarterModel)) return std::nullopt;

    // Longitude from 180 W, wrapped once round the globe.
    const Extended lon =
        static_cast<Extended>(topLeft.LonDegrees) * kMinutesPerDegree + topLeft.LonMinutes + 180 * kMinutesPerDegree;
    const std::optional<std::int64_t> column = OnGrid(lon, unitWidth);
    const Extended lat = static_cast<Extended>(topLeft.LatDegrees) * kMinutesPerDegree + topLeft.LatMinutes;
    const std::optional<std::int64_t> rowFromEquator = OnGrid(lat, unitHeight);
    if (!column || !rowFromEquator) return std::nullopt;

    const std::int64_t unitsAround = kMinutesAroundTheGlobe / unitWidth;
    // The added turn and second % bring a negative remainder into range: in 15' units column 1440
    // becomes 0, zone 01, and -1 becomes 1439, zone 60.
    const std::int64_t wrapped = ((*column % unitsAround) + unitsAround) % unitsAround;
    const std::int64_t unitsPerZone = kZoneMinutes / unitWidth;
    const std::int64_t zone = wrapped / unitsPerZone + 1;
    const std::int64_t columnInZone = wrapped % unitsPerZone;

    // The band whose northern edge is at or above the sheet's.
    const std::int64_t north = *rowFromEquator * unitHeight;
    // Negating twice turns the floor into a ceiling. 51 00 is 3060, so the top is 3120 and the
    // band M; 48 00 is 2880, its own top, so it opens band L.
    const std::int64_t bandTop = -FloorDiv(-north, kBandMinutes) * kBandMinutes;
    const std::int64_t band = bandTop / kBandMinutes - kFirstBandIndex;
    if (band < 0 || band >= kBandCount || zone < 1 || zone > kZoneCount) return std::nullopt;
    const std::int64_t rowInBand = (bandTop - north) / unitHeight;

    // Quartered units are quarters, so parity picks the letter and halving gives the sheet. For 18
    // 30, 51 00, column 2 and row 6 become column 1, row 3, quarter A, and the number is 3 * 12 +
    // 1 + 1 = 38.
    const std::int64_t quarterColumn = form.Quartered ? columnInZone % 2 : 0;
    const std::int64_t quarterRow = form.Quartered ? rowInBand % 2 : 0;
    const std::int64_t col = form.Quartered ? columnInZone / 2 : columnInZone;
    const std::int64_t row = form.Quartered ? rowInBand / 2 : rowInBand;

    name[baseStart] = InCaseOf(static_cast<char>('I' + band), base[0]);
    WriteDigits(name, baseStart + kZoneStart, 2, zone);
    WriteDigits(name, baseStart + kNumberStart, form.NumberLength, row * form.PerRow + col + 1);
    if (form.Quartered)
        name[baseStart + quarterAt] = InCaseOf(static_cast<char>('A' + 2 * quarterRow + quarterColumn), quarterModel);
    return name;
}

std::optional<std::string> SheetNameForFields(const SheetFields& fields, char decimalSeparator) {
    // An AppError from any of these conversions means no name; other exceptions pass through.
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
