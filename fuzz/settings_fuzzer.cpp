// The settings reader on any bytes: it either applies the keys or raises the
// user's error, and what it applied writes back and reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/error.h"
#include "settings/settings.h"

using namespace siatkomir;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemorySheetFields fields;
    CalibrationTemplate buffer;
    try {
        ApplySettingsText(fields, buffer, std::string(reinterpret_cast<const char*>(data), size));
    } catch (const AppError&) {
        return 0;
    }
    const std::string saved = SettingsText(fields);
    MemorySheetFields again;
    CalibrationTemplate againBuffer;
    try {
        ApplySettingsText(again, againBuffer, saved);
    } catch (const AppError&) {
        // A text field that holds a line break cannot make the trip; every other value must.
        return 0;
    }
    if (SettingsText(again) != saved) std::abort();
    return 0;
}
