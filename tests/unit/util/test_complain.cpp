// Complaint suppression: once per 600 seconds per pair, and a bounded table.
#include <gtest/gtest.h>

#include "clock.h"
#include "complain.h"

namespace {

TEST(Complain, OncePerPairAndBounded)
{
    tt.tv_sec = 1000000;
    EXPECT_EQ(complained_recently(1, 2), 0);
    EXPECT_NE(complained_recently(1, 2), 0);
    EXPECT_EQ(complained_recently(2, 1), 0);
    // Many different pairs: the table stops at its limit and the rest are
    // suppressed rather than remembered.
    int logged = 0;
    for (uintptr_t i = 0; i < 5000; i++)
        logged += complained_recently(100 + i, 7) == 0;
    EXPECT_EQ(logged, COMPLAINTS_MAX - 2);
    EXPECT_NE(complained_recently(999999, 7), 0);
    // Once their time has passed, the entries go and pairs are new again.
    tt.tv_sec += 601;
    EXPECT_EQ(complained_recently(1, 2), 0);
    EXPECT_EQ(complained_recently(999999, 7), 0);
}

}  // namespace
