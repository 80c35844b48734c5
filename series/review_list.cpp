/*
 * Turns a folder's review list into text and back, and keeps it in one file in that folder.
 * Writing escapes both fields, so that the raw tab and newline are free to separate fields and
 * entries; parsing splits on them first and unescapes afterwards. TakeOffReviewList goes through
 * the whole cycle: read, filter, write.
 */
#include "series/review_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "core/error.h"
#include "core/files.h"

namespace siatkomir {

namespace {

constexpr std::string_view kHeader = "# siatkomir: skany do przejrzenia (plik\tpowód)\n";

// A tab becomes \x09 and a backslash \x5c. Were the backslash left alone, a name holding the four
// characters \x41 would read back as "A".
void AppendEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        // Unsigned, because where char is signed the bytes of UTF-8 letters are negative and would
        // pass the test for below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\') {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const int high = HexDigit(text[i + 2]);
            const int low = HexDigit(text[i + 3]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                // Three here and one from the loop step over the four characters of the escape.
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

std::string ReviewListText(const std::vector<ReviewEntry>& entries) {
    std::string text(kHeader);
    for (const ReviewEntry& entry : entries) {
        AppendEscaped(text, entry.file);
        text += '\t';
        AppendEscaped(text, entry.reason);
        text += '\n';
    }
    return text;
}

std::vector<ReviewEntry> ParseReviewList(std::string_view text) {
    std::vector<ReviewEntry> entries;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline. Then `end` is npos, and npos + 1 would wrap to 0,
        // remove nothing and loop for ever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t tab = line.find('\t');
        ReviewEntry entry{Unescaped(line.substr(0, tab)),
                          tab == std::string_view::npos ? std::string() : Unescaped(line.substr(tab + 1))};
        if (!entry.file.empty()) entries.push_back(std::move(entry));
    }
    return entries;
}

std::string ReviewListPath(const std::string& folder) {
    if (folder.empty()) return kReviewListName;
    return folder.back() == '/' ? folder + kReviewListName : folder + '/' + kReviewListName;
}

std::vector<ReviewEntry> ReadReviewList(const std::string& folder) {
    const std::string path = ReviewListPath(folder);
    // Only a file that does not exist means an empty list; after other failures the read below is
    // still tried, so that it can report them.
    if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return {};
    return ParseReviewList(ReadWholeFile(path));
}

void WriteReviewList(const std::string& folder, const std::vector<ReviewEntry>& entries) {
    const std::string path = ReviewListPath(folder);
    if (entries.empty()) {
        // A file already gone is the wanted result, not an error.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) throw AppError(messages::CannotCreateFile(path));
        return;
    }
    WriteFileAtomically(path, ReviewListText(entries), path);
}

bool TakeOffReviewList(const std::string& folder, const std::string& file) {
    std::vector<ReviewEntry> entries = ReadReviewList(folder);
    const auto kept =
        std::remove_if(entries.begin(), entries.end(), [&](const ReviewEntry& entry) { return entry.file == file; });
    // Nothing matched, so the file is not rewritten. When the last entry goes, WriteReviewList
    // gets an empty list and removes the file.
    if (kept == entries.end()) return false;
    entries.erase(kept, entries.end());
    WriteReviewList(folder, entries);
    return true;
}

}  // namespace siatkomir
