// The per-server statistics records and the query-type counters.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "nameser.h"
#include "resolver/wire.h"

namespace {

uint32_t ip(const char* s)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, s, &a), 1);
    return a.s_addr;
}

TEST(Nameser, FindIncrAndOrder)
{
    const uint32_t addrs[] = {ip("192.0.2.9"), ip("10.0.0.1"), ip("192.0.2.1"), ip("172.16.0.1")};
    int before = nameser_count();
    uint32_t g_before = globalStats[nssSentFwdQ];
    EXPECT_EQ(nameserFind(addrs[0], 0), nullptr);
    for (uint32_t a : addrs)
        nameserIncr(a, nssSentFwdQ);
    nameserIncr(addrs[0], nssSentFwdQ);
    nameserIncr(addrs[0], 15);  // ignored
    nameserIncr(addrs[0], -1);  // ignored
    EXPECT_EQ(nameser_count(), before + 4);
    nameser* n0 = nameserFind(addrs[0], 0);
    ASSERT_NE(n0, nullptr);
    EXPECT_EQ(n0->addr, addrs[0]);
    EXPECT_EQ(n0->stats[nssSentFwdQ], 2u);
    EXPECT_EQ(globalStats[nssSentFwdQ], g_before + 5);
    EXPECT_EQ(nameserFind(addrs[0], 1), n0);  // one record per address
    for (int i = 1; i < nameser_count(); i++)
        EXPECT_LT(ntohl(nameser_at(i - 1)->addr), ntohl(nameser_at(i)->addr));
    EXPECT_EQ(nameser_at(nameser_count()), nullptr);
    struct walk_state {
        int seen = 0;
        uint32_t last = 0;
        bool ordered = true;
    } ws;
    nameser_walk(
        [](const nameser* nsp, void* arg) {
            auto* w = static_cast<walk_state*>(arg);
            if (w->seen > 0 && ntohl(nsp->addr) <= w->last)
                w->ordered = false;
            w->last = ntohl(nsp->addr);
            w->seen++;
        },
        &ws);
    EXPECT_EQ(ws.seen, nameser_count());
    EXPECT_TRUE(ws.ordered);
    EXPECT_STREQ(nameser_legend[nssRcvdLDel], "RLame");
    EXPECT_STREQ(nameser_legend[nssSendtoErr], "SErr");

    uint32_t unknown = typeStats[0], a = typeStats[T_A];
    count_query_type(T_A);
    count_query_type(0);
    count_query_type(256);
    EXPECT_EQ(typeStats[T_A], a + 1);
    EXPECT_EQ(typeStats[0], unknown + 2);
}

}  // namespace
