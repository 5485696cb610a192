// Time of day, gather-write and the platform test.
#include "compat/timeofday.h"

#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

TEST(TimeOfDay, MillisecondResolutionNearTheClock)
{
    time_val tv{};
    ASSERT_EQ(time_of_day(&tv), 0);
    // The microseconds are whole milliseconds, for example 123000 but not 123456.
    EXPECT_EQ(tv.tv_usec % 1000, 0);
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);
    long now = static_cast<long>(std::time(nullptr));
    // The clocks are read one after the other, and a second may begin in between, so a difference
    // of 1 is allowed.
    EXPECT_LE(std::labs(tv.tv_sec - now), 1);
}

TEST(GatherWrite, WritesAllBuffersInOrder)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    char a[] = "hello ";
    char b[] = "";
    char c[] = "world";
    // The empty buffer in the middle must neither end the write nor add to the total: 6 + 0 + 5 =
    // 11.
    iovec v[3] = {{a, 6}, {b, 0}, {c, 5}};
    EXPECT_EQ(gather_write(fds[1], v, 3), 11);
    char got[32] = {};
    EXPECT_EQ(read(fds[0], got, sizeof got), 11);
    EXPECT_EQ(std::string(got), "hello world");
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(gather_write(fds[1], v, 3), -1);  // closed descriptor
}

TEST(IsNt, OnlyWhenTheSettingSaysSo)
{
    unsetenv("ZONOD_IS_NT");
    EXPECT_FALSE(is_nt());
    setenv("ZONOD_IS_NT", "1", 1);
    EXPECT_TRUE(is_nt());
    // The value counts, not just the presence of the variable.
    setenv("ZONOD_IS_NT", "0", 1);
    EXPECT_FALSE(is_nt());
    unsetenv("ZONOD_IS_NT");
}

}  // namespace
