/*
 * Turns the raw bytes of file names into text for output, walking them once from the front.
 * Utf8Length decides for both IsUtf8 and JsonString what a valid sequence is: the first stops at
 * its first 0, the second escapes that one byte and tries again from the next. HexBytes and
 * ReportText go byte by byte and never ask about UTF-8.
 */
#include "cli/json_text.h"

#include <cstdint>
#include <cstdio>

namespace siatkomir::cli {
namespace {

// Length of the valid UTF-8 sequence at `at` (shortest form, no surrogates,
// at most U+10FFFF), or 0.
std::size_t Utf8Length(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    // `at` must lie inside `bytes`: the lead byte is read before any check of the length.
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) return 1;
    // `least` is the smallest code that needs this many bytes. It catches overlong forms: 0xc0
    // 0xaf decodes to 0x2f, below 0x80, and gives 0.
    if ((lead & 0xe0) == 0xc0) {
        length = 2, code = lead & 0x1f, least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, code = lead & 0x0f, least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > bytes.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
        // Each following byte adds six bits: 0xc2 0xb9 gives (2 << 6) | 0x39 = 0xb9.
        code = (code << 6) | (byte(at + i) & 0x3f);
    }
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return length;
}

// The value is one byte, so the escape is six characters and fits with its end mark.
void AppendEscape(std::string& out, std::uint8_t value) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", value);
    out += escape;
}

}  // namespace

bool IsUtf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = Utf8Length(bytes, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string HexBytes(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

std::string ReportText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // Unsigned, since a signed char from 0x80 up would be negative and pass for a control
        // character.
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

std::string JsonString(std::string_view bytes) {
    std::string out = "\"";
    for (std::size_t at = 0; at < bytes.size();) {
        const auto c = static_cast<std::uint8_t>(bytes[at]);
        const std::size_t length = Utf8Length(bytes, at);
        if (length == 0) {
            AppendEscape(out, c);
            ++at;
            continue;
        }
        if (length > 1) {
            out.append(bytes.substr(at, length));
            at += length;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20)
                AppendEscape(out, c);
            else
                out += static_cast<char>(c);
        }
        ++at;
    }
    return out + "\"";
}

}  // namespace siatkomir::cli
