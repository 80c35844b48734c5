#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "core/regional.h"

namespace siatkomir {
namespace {

// The batch reads the separator in the middle of its run: whatever number
// format was in force before stays in force after.
TEST(RegionalDecimalSeparator, LeavesTheLocaleAsItFoundIt) {
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C.utf8"), nullptr);
    ::setenv("LC_ALL", "POSIX", 1);
    EXPECT_EQ(RegionalDecimalSeparator(), '.');
    EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), "C.utf8");
    ::unsetenv("LC_ALL");
    std::setlocale(LC_NUMERIC, before.c_str());
}

}  // namespace
}  // namespace siatkomir
