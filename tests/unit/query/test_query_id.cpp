// The ids of the server's own upstream queries.
#include <gtest/gtest.h>

#include "query_id.h"

namespace {

TEST(QueryId, CountsUpAndWraps)
{
    forward_id_seed(0xFFFE);
    EXPECT_EQ(forward_id_next(), 0xFFFF);
    EXPECT_EQ(forward_id_next(), 0);
    EXPECT_EQ(forward_id_next(), 1);
}

} // namespace
