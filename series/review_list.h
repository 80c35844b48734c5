// The scans of a folder that still need a look: the batch leaves them here,
// with why, and the window works through them. One plain-text file in the
// scans' folder, so that it travels with the folder and can be read and
// edited by hand:
//
//   # siatkomir: skany do przejrzenia (plik<TAB>powód)
//   M-34-037-A.jpg<TAB>corner 2 not found
//
// A line is a file name (in the folder, no path), a tab and the reason. Bytes
// below 0x20, 0x7f and the backslash are written as \xHH in both, so that any
// name a file system allows fits on one line and reads back byte for byte.
// Lines starting with '#' and empty lines are skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace siatkomir {

inline constexpr const char* kReviewListName = "siatkomir-do-przejrzenia.txt";

struct ReviewEntry {
    std::string file;    // the scan's name in the folder
    std::string reason;  // as the batch reported it

    friend bool operator==(const ReviewEntry&, const ReviewEntry&) = default;
};

// The list's text and back. A line without a tab is a name with no reason; a
// \x with no two hex digits after it stays as it is.
std::string ReviewListText(const std::vector<ReviewEntry>& entries);
std::vector<ReviewEntry> ParseReviewList(std::string_view text);

// The list file of `folder` (kReviewListName in it).
std::string ReviewListPath(const std::string& folder);

// The folder's list; empty when there is none. Raises "Cannot open file <path>"
// when it exists but cannot be read.
std::vector<ReviewEntry> ReadReviewList(const std::string& folder);

// Writes the folder's list in one step (a reader never sees half of it); with
// no entries the file is removed, so that a finished folder has none. Raises
// "Cannot create file <path>" or "Stream write error" as files are written.
void WriteReviewList(const std::string& folder, const std::vector<ReviewEntry>& entries);

// Takes `file` off the folder's list (every entry of that name); true when it
// was there. The list is read and written again as above.
bool TakeOffReviewList(const std::string& folder, const std::string& file);

}  // namespace siatkomir
