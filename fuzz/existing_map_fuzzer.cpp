// An existing calibration file of any bytes, compared with another text (the
// input is cut at its first NUL: existing file, then the new text). The
// comparison never fails on either; a text compared with itself is the same
// sheet exactly when it has a second line and corner coordinates to compare;
// and the verdict does not depend on which line ends either text uses.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mapfile/existing.h"

using namespace siatkomir;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

std::string WithLineFeeds(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i] == '\r' ? '\n' : text[i];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view existing = input.substr(0, nul);
    const std::string_view next = nul == std::string_view::npos ? existing : input.substr(nul + 1);

    const ExistingCalibration verdict = CompareCalibrationTexts(existing, next);
    Check(verdict != ExistingCalibration::None);
    Check(CompareCalibrationTexts(WithLineFeeds(existing), WithLineFeeds(next)) == verdict);
    const ExistingCalibration self = CompareCalibrationTexts(existing, existing);
    Check(self == ExistingCalibration::SameSheet || self == ExistingCalibration::Unknown);
    return 0;
}
