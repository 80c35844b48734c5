/*
 * Checks the text form of the review list and its file in a scans folder. Entries are written one
 * per line, file name and reason parted by a tab, with tabs, line breaks and backslashes escaped
 * as \x and two hex digits; parsing undoes this and also takes hand-edited text. The folder
 * functions write, shorten and remove the file, and a list that cannot be read must throw instead
 * of passing for an empty one.
 */
#include "series/review_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include "core/error.h"
#include "temp_dir.h"

namespace siatkomir {
namespace {

using testing::TempDir;

TEST(ReviewListTest, AnyNameAndReasonReadBackByteForByte) {
    const std::vector<ReviewEntry> entries = {
        {"M-34-037-A.jpg", "corner 2 not found"},      {"tab\there.png", "line\nbreak"}, {"back\\x41slash.tif", "\\"},
        {"\xc5\xbc\xc3\xb3\xc5\x82w.jpg", "\x7f\x01"}, {"cp1250 \xb9.jpg", ""},
    };
    const std::string text = ReviewListText(entries);
    // One line per entry after the header, whatever the names hold.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
    EXPECT_NE(text.find("tab\\x09here.png\tline\\x0abreak\n"), std::string::npos);
    // The backslash itself is escaped, so the \x41 in this name reads back as four characters and
    // not as the letter A.
    EXPECT_NE(text.find("back\\x5cx41slash.tif\t\\x5c\n"), std::string::npos);
    EXPECT_EQ(ParseReviewList(text), entries);
}

TEST(ReviewListTest, HandEditedListsAreReadAsMeant) {
    // The zz are no hex digits, so \xzz stays as it stands. The line that starts with a tab has no
    // name and is dropped.
    const std::vector<ReviewEntry> expected = {{"a.jpg", "reason"}, {"b.jpg", ""}, {"c\\xzz.jpg", "x"}};
    EXPECT_EQ(ParseReviewList("# comment\r\n\na.jpg\treason\r\nb.jpg\n\tno name\nc\\xzz.jpg\tx"), expected);
}

TEST(ReviewListTest, TheFolderListIsWrittenTakenOffAndGoneWhenEmpty) {
    TempDir dir;
    const std::string folder = dir.path().string();
    EXPECT_TRUE(ReadReviewList(folder).empty());

    WriteReviewList(folder, {{"a.jpg", "one"}, {"b.png", "two"}});
    EXPECT_EQ(ReadReviewList(folder), (std::vector<ReviewEntry>{{"a.jpg", "one"}, {"b.png", "two"}}));

    EXPECT_FALSE(TakeOffReviewList(folder, "c.jpg"));
    EXPECT_TRUE(TakeOffReviewList(folder, "a.jpg"));
    EXPECT_EQ(ReadReviewList(folder), (std::vector<ReviewEntry>{{"b.png", "two"}}));
    EXPECT_TRUE(TakeOffReviewList(folder, "b.png"));
    struct stat st;
    EXPECT_NE(stat(ReviewListPath(folder).c_str(), &st), 0);
    EXPECT_TRUE(ReadReviewList(folder).empty());
}

TEST(ReviewListTest, AListThatCannotBeReadIsAnError) {
    TempDir dir;
    ASSERT_EQ(mkdir(ReviewListPath(dir.path().string()).c_str(), 0700), 0);  // a folder in its place
    EXPECT_THROW(ReadReviewList(dir.path().string()), AppError);
}

}  // namespace
}  // namespace siatkomir
