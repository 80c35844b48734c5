// The window's walk through a folder's review list: which listed scan comes
// next, and the list file kept up as scans are finished. The file is read
// again at each step, so that a batch run or a hand edit meanwhile counts. A
// scan is offered once per walk; one whose file is gone is passed over and
// stays listed (the list is the only record of it). Opens no picture and
// shows nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>

#include "series/review_list.h"

namespace siatkomir {

class ReviewWalk {
public:
    explicit ReviewWalk(std::string folder) : folder_(std::move(folder)) {}

    const std::string& Folder() const { return folder_; }
    // The scan's path in the folder.
    std::string PathOf(const ReviewEntry& entry) const;

    // The first listed scan not offered yet whose file is there; none at the
    // end. Raises what ReadReviewList raises.
    std::optional<ReviewEntry> Next();

    // The scan's .map is written: it leaves the list. Raises what
    // WriteReviewList raises.
    void Finished(const std::string& file);

    // Scans offered so far (the current one included), and that plus those
    // still to come, as of the last Next().
    std::size_t Offered() const { return offered_; }
    std::size_t Total() const { return total_; }
    // Entries left on the list file, as of the last Next() or Finished().
    std::size_t Left() const { return left_; }

private:
    std::string folder_;
    std::set<std::string> passed_;
    std::size_t offered_ = 0;
    std::size_t total_ = 0;
    std::size_t left_ = 0;
};

}  // namespace siatkomir
