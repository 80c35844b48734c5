/*
 * Walks a review list that may change between steps: each call reads the file anew, and passed_
 * remembers the names already offered or skipped, so the walk moves on although those entries may
 * still be listed.
 */
#include "series/review_walk.h"

#include <sys/stat.h>

#include <vector>

namespace siatkomir {

std::string ReviewWalk::PathOf(const ReviewEntry& entry) const {
    if (folder_.empty()) return entry.file;
    return folder_.back() == '/' ? folder_ + entry.file : folder_ + '/' + entry.file;
}

std::optional<ReviewEntry> ReviewWalk::Next() {
    const std::vector<ReviewEntry> entries = ReadReviewList(folder_);
    // Scans passed over below are counted here too.
    left_ = entries.size();
    std::optional<ReviewEntry> next;
    std::size_t toCome = 0;
    for (const ReviewEntry& entry : entries) {
        if (passed_.contains(entry.file)) continue;
        struct stat info {};
        if (::stat(PathOf(entry).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            // Gone or renamed: nothing to open, and the line stays for the user.
            passed_.insert(entry.file);
            continue;
        }
        // The loop runs on past the first hit to count the rest: one scan offered earlier and
        // three openable now give toCome 2 and total_ 2 + 2 = 4.
        if (!next)
            next = entry;
        else
            ++toCome;
    }
    if (next) {
        passed_.insert(next->file);
        ++offered_;
    }
    total_ = offered_ + toCome;
    return next;
}

void ReviewWalk::Finished(const std::string& file) {
    TakeOffReviewList(folder_, file);
    left_ = ReadReviewList(folder_).size();
}

}  // namespace siatkomir
