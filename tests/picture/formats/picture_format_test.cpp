// The table of picture formats against itself and against the installed files
// that repeat it: the menu entry's MimeType and the manual page's list.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "picture/formats/picture_format.h"
#include "test_config.h"

namespace siatkomir {
namespace {

using picture::ExtensionOf;
using picture::FormatOfExtension;
using picture::kPictureFormats;
using picture::PictureFormat;
using picture::PictureKind;

// A file that cannot be opened is reported here with its path, yet the function still returns,
// with an empty string. `EXPECT_TRUE` is used because gtest's `ASSERT_` macros cannot stand in a
// function that returns a value. The callers notice the empty text when `Between` finds no opening
// in it.
std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Splits on any of the separators, dropping empty pieces.
std::set<std::string> Pieces(std::string_view text, std::string_view separators) {
    std::set<std::string> pieces;
    std::size_t start = 0;
    // `<=` matters: the step after the last piece moves `start` to one past the size, which ends
    // the loop. "a;b;" split on ";" gives "a" at 0, "b" at 2, an empty piece at 4, and stops at 5.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
        if (end > start) pieces.insert(std::string(text.substr(start, end - start)));
        start = end + 1;
    }
    return pieces;
}

// What stands after the first `opening` up to `end`; none without `opening`.
std::optional<std::string> Between(const std::string& text, const std::string& opening, char end) {
    const std::size_t at = text.find(opening);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t start = at + opening.size();
    // Without a closing `end` the count wraps to a huge number and `substr` cuts it to the rest of
    // the text.
    return text.substr(start, text.find(end, start) - start);
}

TEST(PictureFormats, EveryExtensionPicksItsOwnRowInAnyCase) {
    std::set<std::string_view> seen;
    std::set<PictureKind> kinds;
    for (const PictureFormat& format : kPictureFormats) {
        EXPECT_TRUE(kinds.insert(format.Kind).second) << format.Name;
        for (const std::string_view extension : format.Extensions) {
            // Skipped before the insert below, where a second empty entry would count as a
            // duplicate.
            if (extension.empty()) continue;
            EXPECT_TRUE(seen.insert(extension).second) << extension;
            std::string upper(extension);
            // This arithmetic is right for the letters a to z alone, so the table's extensions
            // must be lower-case letters.
            for (char& c : upper)
                c = static_cast<char>(c - 'a' + 'A');
            // Compares addresses, so the loop has to run over references; a copied row would have
            // another address.
            EXPECT_EQ(FormatOfExtension(extension), &format) << extension;
            EXPECT_EQ(FormatOfExtension(upper), &format) << upper;
        }
    }
}

TEST(PictureFormats, ExtensionsOfNames) {
    struct Row {
        const char* name;
        const char* path;
        const char* extension;
        bool known;
    };
    const Row rows[] = {
        {"plain", "/mapy/M-34-037-A.jpg", "jpg", true},
        {"mixed case", "M-34-037-A.TiFf", "TiFf", true},
        {"only the last dot counts", "/mapy/arkusz.png.bmp", "bmp", true},
        {"dot in a folder only", "/mapy/M-34.old/skan", "", false},
        {"no dot", "skan", "", false},
        {"dot at the end", "/mapy/skan.", "", false},
        {"the map beside the scan", "/mapy/M-34-037-A.map", "map", false},
        {"a longer extension", "skan.jpgx", "jpgx", false},
        {"a shorter extension", "skan.jp", "jp", false},
        {"letters beyond ASCII are not folded", "skan.\xc3\x89MF", "\xc3\x89MF", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ExtensionOf(row.path), row.extension);
        // An empty extension and an unknown one both have to give a null pointer.
        EXPECT_EQ(FormatOfExtension(ExtensionOf(row.path)) != nullptr, row.known);
    }
}

TEST(PictureFormats, TheMenuEntryOffersExactlyTheTablesMimeTypes) {
    const std::optional<std::string> line =
        Between(ReadText(std::string(SIATKOMIR_DATA) + "/siatkomir.desktop"), "\nMimeType=", '\n');
    // Has to stop the test, since the line is dereferenced below.
    ASSERT_TRUE(line);

    std::set<std::string> table;
    for (const PictureFormat& format : kPictureFormats)
        for (const std::string_view type : format.MimeTypes)
            if (!type.empty()) {
                EXPECT_TRUE(table.insert(std::string(type)).second) << type;
            }
    // Sets ignore the order of the entry, but a type missing on either side fails.
    EXPECT_EQ(Pieces(*line, ";"), table);
}

TEST(PictureFormats, TheManualPageNamesEveryFormat) {
    // "the scan (JPEG, TIFF, PNG, bitmap, icon, EMF or WMF) is opened at start"
    const std::optional<std::string> list =
        Between(ReadText(std::string(SIATKOMIR_DATA) + "/siatkomir.1"), "the scan (", ')');
    ASSERT_TRUE(list);

    std::set<std::string> named = Pieces(*list, ", \n");
    // The sentence quoted above splits into eight pieces; dropping the joining word leaves seven
    // names. Because spaces split too, a format's `Name` has to be a single word to match.
    named.erase("or");
    std::set<std::string> table;
    for (const PictureFormat& format : kPictureFormats)
        table.insert(std::string(format.Name));
    EXPECT_EQ(named, table);
}

}  // namespace
}  // namespace siatkomir
