// Byte strings compared as file names are: ASCII letters without regard to
// case, every other byte as it is. Nothing here depends on the locale, so a
// name in CP1250 or UTF-8 compares the same everywhere.
#pragma once

#include <string_view>

namespace siatkomir {

// "JPG" and "jpg" are the same letters; "É" and "é" are not.
bool SameLetters(std::string_view a, std::string_view b);

}  // namespace siatkomir
