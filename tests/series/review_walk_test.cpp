/*
 * Checks a walk through a folder's review list that offers the listed scans one at a time. Next
 * gives an entry whose scan file exists, Finished takes a scan off the list file, and the counts
 * follow both. The list file can change under the walk, which must take up lines added between two
 * calls.
 */
#include "series/review_walk.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace siatkomir {
namespace {

using testing::TempDir;

void Touch(const TempDir& dir, const std::string& name) {
    std::ofstream(dir / name) << "scan";
}

// Calls Next until it gives nothing, so the walk is used up afterwards. A scan offered before this
// call does not appear in the result.
std::vector<std::string> Walk(ReviewWalk& walk) {
    std::vector<std::string> offered;
    while (const std::optional<ReviewEntry> next = walk.Next())
        offered.push_back(next->file);
    return offered;
}

// The walk offers each listed scan once, in the list's order, passes over a
// scan that is gone (leaving its line), and a scan finished leaves the file.
TEST(ReviewWalkTest, OffersEachScanThereOnceAndKeepsTheListFileUp) {
    TempDir dir;
    const std::string folder = dir.path().string();
    for (const char* name : {"M-34-037-A.jpg", "M-34-037-B.tif", "M-34-038-A.png"})
        Touch(dir, name);
    WriteReviewList(folder, {{"M-34-037-B.tif", "corner 2 (top right) not found"},
                             {"gone.jpg", "name in no form"},
                             {"M-34-037-A.jpg", "shape check: one of the corners off by 15.0 px"},
                             {"M-34-038-A.png", "unreadable: PNG image is not valid."}});
    ReviewWalk walk(folder);

    std::optional<ReviewEntry> first = walk.Next();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (ReviewEntry{"M-34-037-B.tif", "corner 2 (top right) not found"}));
    EXPECT_EQ(walk.PathOf(*first), folder + "/M-34-037-B.tif");
    EXPECT_EQ(walk.Offered(), 1u);
    // gone.jpg has a line but no file, so Total leaves it out and gives 3, while Left counts the
    // lines of the list and gives 4.
    EXPECT_EQ(walk.Total(), 3u);
    EXPECT_EQ(walk.Left(), 4u);
    walk.Finished(first->file);
    EXPECT_EQ(walk.Left(), 3u);

    // The user leaves the second unsaved; a batch meanwhile lists one more.
    EXPECT_EQ(walk.Next()->file, "M-34-037-A.jpg");
    Touch(dir, "M-34-039-A.jpg");
    std::vector<ReviewEntry> now = ReadReviewList(folder);
    now.push_back({"M-34-039-A.jpg", "corner 1 (top left) not found"});
    WriteReviewList(folder, now);
    // M-34-037-A.jpg is still listed but was offered already, so it does not come again. With it
    // and the finished B.tif, four scans have been offered.
    EXPECT_EQ(Walk(walk), (std::vector<std::string>{"M-34-038-A.png", "M-34-039-A.jpg"}));
    EXPECT_EQ(walk.Offered(), 4u);
    EXPECT_EQ(walk.Total(), 4u);
    EXPECT_EQ(ReadReviewList(folder),
              (std::vector<ReviewEntry>{{"gone.jpg", "name in no form"},
                                        {"M-34-037-A.jpg", "shape check: one of the corners off by 15.0 px"},
                                        {"M-34-038-A.png", "unreadable: PNG image is not valid."},
                                        {"M-34-039-A.jpg", "corner 1 (top left) not found"}}));
}

TEST(ReviewWalkTest, NoListIsAnEmptyWalkAndTheLastScanFinishedRemovesTheFile) {
    TempDir dir;
    const std::string folder = dir.path().string();
    ReviewWalk none(folder);
    EXPECT_FALSE(none.Next());
    EXPECT_EQ(none.Total(), 0u);

    Touch(dir, "a.jpg");
    WriteReviewList(folder, {{"a.jpg", "corner 3 (bottom right) not found"}});
    // A slash at the end of the folder must lead to the same list file.
    ReviewWalk walk(folder + "/");
    ASSERT_EQ(walk.Next()->file, "a.jpg");
    walk.Finished("a.jpg");
    EXPECT_EQ(walk.Left(), 0u);
    EXPECT_FALSE(std::filesystem::exists(ReviewListPath(folder)));
    EXPECT_FALSE(walk.Next());
}

}  // namespace
}  // namespace siatkomir
