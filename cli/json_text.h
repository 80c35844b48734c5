// Text of file names for the command-line tools' output. File names on Linux
// are bytes, not text. In JSON, a name that is valid UTF-8 is written as it is
// (quotes, backslashes and control characters escaped), and every byte that is
// not part of a valid UTF-8 sequence is written as \u00XX, its Latin-1 reading,
// so every name gives valid JSON that reads as text; that reading alone cannot
// tell a stray byte from the same letter coded in UTF-8 ("\xb9" and "\xc2\xb9"
// both read "¹"), so the bytes of such a name go beside it as hex. In a plain
// report line, control characters are escaped so that a name keeps to its line.
// Knows no file system.
#pragma once

#include <string>
#include <string_view>

namespace siatkomir::cli {

// `bytes` as a JSON string, quotes included.
std::string JsonString(std::string_view bytes);

// Whether `bytes` is valid UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
bool IsUtf8(std::string_view bytes);

// `bytes` as two lower-case hex digits each: "\xb9.jpg" gives "b92e6a7067".
std::string HexBytes(std::string_view bytes);

// `bytes` for a line of a plain-text report: each control character (0x00 to
// 0x1f, and 0x7f) as \xHH, every other byte as it is.
std::string ReportText(std::string_view bytes);

}  // namespace siatkomir::cli
