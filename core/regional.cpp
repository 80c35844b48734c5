/*
 * Switches the process-wide numeric locale to the user's, takes its decimal mark and switches
 * back.
 */
#include "core/regional.h"

#include <clocale>
#include <cstring>
#include <string>

namespace siatkomir {

char RegionalDecimalSeparator() {
    // Copied, since a later setlocale may overwrite the returned text.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "");
    const char* point = std::localeconv()->decimal_point;
    const char separator = point != nullptr && std::strlen(point) == 1 ? point[0] : '.';
    std::setlocale(LC_NUMERIC, saved.c_str());
    return separator;
}

}  // namespace siatkomir
