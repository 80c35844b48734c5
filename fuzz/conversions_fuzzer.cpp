// The text/number conversions on any text: a number read is written back in a
// form that reads again to the same value within 15 digits, and the fixed-width
// formatter never carries an exponent into a field.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/convert.h"
#include "core/error.h"
#include "core/format.h"

using namespace siatkomir;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const std::int32_t value = StrToInt(text);
        if (StrToInt(IntToStr(value)) != value) std::abort();
    } catch (const AppError&) {}
    for (const char separator : {'.', ','}) {
        try {
            const Extended value = StrToFloat(text, separator);
            const Extended back = StrToFloat(FloatToStr(value, separator), separator);
            if (std::fabs(back - value) > std::fabs(value) * 1e-14L) std::abort();
            const Real32 single = ToReal32(value);
            for (const std::string& field :
                 {MYFloatToStr(single, 11, 6), MYFloatToStr(single, 8, 4), MYFloatToStr(single, 3, 0)}) {
                if (std::isfinite(single) && field.find('e') != std::string::npos) std::abort();
            }
        } catch (const AppError&) {}
    }
    ParseFloatText(text);
    return 0;
}
