/*
 * Recognises a name's form by where its '.' stands, strips folders from a path and turns quarter
 * letters into indexes.
 */
#include "sheets/sheet_form.h"

namespace siatkomir {

bool DotInPlace(std::string_view baseName, const SheetForm& form) {
    const std::size_t at = DotPosition(form);
    return at < baseName.size() && baseName[at] == '.';
}

const SheetForm* FormOfName(std::string_view baseName) {
    const SheetForm* found = nullptr;
    // Goes on after a match: in "L-35-1.3.jpg" the '.' at 6 fits form A, but the one at 8 makes
    // form C the result.
    for (const SheetForm& form : kSheetForms)
        if (DotInPlace(baseName, form)) found = &form;
    return found;
}

std::string_view BaseName(std::string_view path) {
    if (const std::size_t slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    return path;
}

std::optional<int> QuarterIndex(char letter) {
    if (letter >= 'a' && letter <= 'd') return letter - 'a';
    if (letter >= 'A' && letter <= 'D') return letter - 'A';
    return std::nullopt;
}

}  // namespace siatkomir
