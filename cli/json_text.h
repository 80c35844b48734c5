// JSON text for the command-line tools' output. File names on Linux are bytes,
// not text: a name that is valid UTF-8 is written as it is (quotes, backslashes
// and control characters escaped), and every byte that is not part of a valid
// UTF-8 sequence is written as \u00XX, its Latin-1 reading. So every name gives
// valid JSON, and a reader that wants the bytes back gets them for every name
// whose stray bytes it can tell from real U+0080..U+00FF characters (a valid
// name never shows those as \u escapes, only as UTF-8). Knows no file system.
#pragma once

#include <string>
#include <string_view>

namespace siatkomir::cli {

// `bytes` as a JSON string, quotes included.
std::string JsonString(std::string_view bytes);

}  // namespace siatkomir::cli
