// The ids of the server's own upstream queries.
#include <gtest/gtest.h>

#include <set>

#include "query_id.h"

namespace {

TEST(QueryId, IdsAreNotACounter)
{
    // 512 ids: a counter (or any sequence that steps by a constant) would
    // make every difference between neighbours the same; random ids spread
    // over the whole 16-bit space.
    std::set<int> steps;
    std::set<uint16_t> ids;
    uint16_t last = forward_id_next();
    bool high = false, low = false;
    for (int i = 0; i < 512; i++) {
        uint16_t id = forward_id_next();
        steps.insert(uint16_t(id - last));
        ids.insert(id);
        high = high || id >= 0xC000;
        low = low || id < 0x4000;
        last = id;
    }
    EXPECT_GT(steps.size(), 400u);
    EXPECT_GT(ids.size(), 400u);
    EXPECT_TRUE(high && low);
}

}  // namespace
