// The per-server statistics records and the query-type counters.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <map>
#include <thread>
#include <vector>

#include "nameser.h"
#include "settings.h"
#include "resolver/wire.h"

namespace {

// Drives the per-server records and query-type counters through their public calls and reads the
// results back from process-wide tables. Those tables outlive a single test, so the first test
// compares against values taken beforehand, while the fixture tests empty the record table around
// each run. Each increment or look-up also changes which record is dropped next, so the order of
// calls inside the limit tests is part of what they check. Addresses are held in network byte
// order and converted only where their order matters.
uint32_t ip(const char* s)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, s, &a), 1);
    return a.s_addr;
}

net_addr any_ip(const char* s)
{
    net_addr a;
    EXPECT_EQ(na_parse(s, &a), 0) << s;
    return a;
}

// Records of both families: one per address, walked IPv4 first in numeric
// order, then IPv6; 0.0.0.1 and ::1 are different clients.
TEST(Nameser, FindIncrAndOrder)
{
    const net_addr addrs[] = {any_ip("192.0.2.9"), any_ip("2001:db8::2"), any_ip("10.0.0.1"),
                              any_ip("::1"), any_ip("0.0.0.1"), any_ip("2001:db8::1")};
    const std::vector<net_addr> order = {any_ip("0.0.0.1"), any_ip("10.0.0.1"), any_ip("192.0.2.9"),
                                         any_ip("::1"), any_ip("2001:db8::1"), any_ip("2001:db8::2")};
    nameser_clear();
    uint32_t g_before = globalStats[nssSentFwdQ];
    EXPECT_EQ(nameserFind(addrs[0], 0), nullptr);
    for (const net_addr& a : addrs)
        nameserIncr(a, nssSentFwdQ);
    nameserIncr(addrs[1], nssSentFwdQ);
    nameserIncr(addrs[1], 15);  // ignored
    nameserIncr(addrs[1], -1);  // ignored
    EXPECT_EQ(nameser_count(), 6);
    nameser* n1 = nameserFind(addrs[1], 0);
    ASSERT_NE(n1, nullptr);
    EXPECT_EQ(n1->addr, addrs[1]);
    EXPECT_EQ(n1->stats[nssSentFwdQ], 2u);
    EXPECT_EQ(nameserFind(any_ip("::1"), 0)->stats[nssSentFwdQ], 1u);
    EXPECT_EQ(globalStats[nssSentFwdQ], g_before + 7);
    EXPECT_EQ(nameserFind(addrs[1], 1), n1);  // one record per address
    // The IPv4 word form finds the same record.
    EXPECT_EQ(nameserFind(na_v4(addrs[0]), 0), nameserFind(addrs[0], 0));
    std::vector<net_addr> walked;
    nameser_walk([](const nameser* nsp, void* arg) { static_cast<std::vector<net_addr>*>(arg)->push_back(nsp->addr); },
                 &walked);
    EXPECT_EQ(walked, order);
    EXPECT_STREQ(nameser_legend[nssRcvdLDel], "RLame");
    EXPECT_STREQ(nameser_legend[nssSendtoErr], "SErr");

    uint32_t unknown = typeStats[0], a = typeStats[T_A];
    count_query_type(T_A);
    count_query_type(0);
    count_query_type(256);
    EXPECT_EQ(typeStats[T_A], a + 1);
    EXPECT_EQ(typeStats[0], unknown + 2);
}

// The addresses held, in the walk's order.
std::vector<uint32_t> held()
{
    std::vector<uint32_t> out;
    nameser_walk(
        [](const nameser* nsp, void* arg) {
            static_cast<std::vector<uint32_t>*>(arg)->push_back(na_v4(nsp->addr));
        },
        &out);
    return out;
}

// Starts each test with an empty table and restores the limit of 10000 afterwards, so a small
// limit set by one test does not evict records in the next.
class NameserLimit : public ::testing::Test {
protected:
    void SetUp() override { nameser_clear(); }
    void TearDown() override
    {
        nameser_clear();
        stats_address_limit = 10000;
    }
};

TEST_F(NameserLimit, LeastRecentlySeenMakesRoom)
{
    stats_address_limit = 3;
    unsigned long before = nameser_evictions();
    nameserIncr(ip("10.0.0.1"), nssSentAns);
    nameserIncr(ip("10.0.0.2"), nssSentAns);
    nameserIncr(ip("10.0.0.3"), nssSentAns);
    nameserIncr(ip("10.0.0.1"), nssSentAns);  // seen again: now the newest
    nameserIncr(ip("10.0.0.4"), nssSentAns);  // 10.0.0.2 goes
    EXPECT_EQ(nameser_count(), 3);
    EXPECT_EQ(nameser_evictions(), before + 1);
    EXPECT_EQ(held(), (std::vector<uint32_t>{ip("10.0.0.1"), ip("10.0.0.3"), ip("10.0.0.4")}));
    ASSERT_NE(nameserFind(ip("10.0.0.1"), 0), nullptr);
    EXPECT_EQ(nameserFind(ip("10.0.0.1"), 0)->stats[nssSentAns], 2u);
    // A record that comes back starts from zero.
    nameserFind(ip("10.0.0.3"), 0);           // a look-up counts as seen
    nameserIncr(ip("10.0.0.2"), nssSentAns);  // 10.0.0.4 goes
    EXPECT_EQ(held(), (std::vector<uint32_t>{ip("10.0.0.1"), ip("10.0.0.2"), ip("10.0.0.3")}));
    EXPECT_EQ(nameserFind(ip("10.0.0.2"), 0)->stats[nssSentAns], 1u);
    EXPECT_EQ(nameser_evictions(), before + 2);
}

TEST_F(NameserLimit, RecordsWithRunningTransfersStay)
{
    stats_address_limit = 2;
    nameserFind(ip("192.0.2.1"), 1)->xfers = 1;
    nameserFind(ip("192.0.2.2"), 1)->xfers = 2;
    // Nothing can go: the table goes past the limit rather than lose a count.
    nameserIncr(ip("192.0.2.3"), nssRcvdR);
    EXPECT_EQ(nameser_count(), 3);
    nameserIncr(ip("192.0.2.4"), nssRcvdR);  // 192.0.2.3 goes, the masters stay
    EXPECT_EQ(held(), (std::vector<uint32_t>{ip("192.0.2.1"), ip("192.0.2.2"), ip("192.0.2.4")}));
    EXPECT_EQ(nameserFind(ip("192.0.2.2"), 0)->xfers, 2);
}

TEST_F(NameserLimit, LoweredLimitShrinksTheTable)
{
    for (uint32_t i = 1; i <= 100; i++)
        nameserIncr(htonl(0x0A000000u + i), nssSentAns);
    EXPECT_EQ(nameser_count(), 100);
    stats_address_limit = 10;
    nameserIncr(htonl(0x0B000001u), nssSentAns);
    EXPECT_EQ(nameser_count(), 10);
    std::vector<uint32_t> h = held();
    // The nine most recent and the new one.
    EXPECT_EQ(h.front(), htonl(0x0A00005Cu));
    EXPECT_EQ(h.back(), htonl(0x0B000001u));
}

TEST_F(NameserLimit, ManyAddressesStayWithinTheLimit)
{
    stats_address_limit = 1000;
    unsigned long before = nameser_evictions();
    // Addresses in a scrambled order, each seen twice in a row.
    for (uint32_t i = 0; i < 200000; i++) {
        // An odd multiplier modulo 2^24 maps different inputs to different results, so the 200000
        // addresses are all distinct. With 1000 kept, exactly 199000 evictions must follow.
        uint32_t a = htonl(0x7F000000u | ((i * 2654435761u) & 0x00FFFFFFu));
        nameserIncr(a, nssSentAns);
        nameserIncr(a, nssSendtoErr);
        ASSERT_EQ(nameserFind(a, 0)->stats[nssSentAns], 1u);
    }
    EXPECT_EQ(nameser_count(), 1000);
    EXPECT_EQ(nameser_evictions() - before, 199000u);
    std::vector<uint32_t> h = held();
    ASSERT_EQ(h.size(), 1000u);
    for (size_t i = 1; i < h.size(); i++)
        EXPECT_LT(ntohl(h[i - 1]), ntohl(h[i]));
}

TEST(Nameser, ThreadTablesAreSummedAndMergedByAddress)
{
    nameser_clear();
    uint32_t g0[nssLast], t0[256];
    nameser_sum(g0, t0);
    const uint32_t both = ip("198.51.100.7"), only = ip("198.51.100.9");
    nameserIncr(both, nssSentAns);
    count_query_type(T_MX);
    nameser_table* t = nameser_table_new();
    std::thread counter([&] {
        nameser_table_use(t);
        for (int i = 0; i < 3; i++)
            nameserIncr(both, nssSentAns);
        nameserIncr(only, nssSendtoErr);
        count_query_type(T_MX);
        count_query_type(T_MX);
    });
    counter.join();
    // The thread's counts are not in the main thread's own table...
    EXPECT_EQ(nameserFind(only, 0), nullptr);
    // ...but in every sum and walk.
    uint32_t g[nssLast], types[256];
    nameser_sum(g, types);
    EXPECT_EQ(g[nssSentAns], g0[nssSentAns] + 4);
    EXPECT_EQ(g[nssSendtoErr], g0[nssSendtoErr] + 1);
    EXPECT_EQ(types[T_MX], t0[T_MX] + 3);
    std::map<net_addr, std::vector<uint32_t>> rows;
    nameser_walk(
        [](const nameser* nsp, void* arg) {
            (*static_cast<std::map<net_addr, std::vector<uint32_t>>*>(arg))[nsp->addr] =
                std::vector<uint32_t>(nsp->stats, nsp->stats + nssLast);
        },
        &rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[na_from_v4(both)][nssSentAns], 4u);
    EXPECT_EQ(rows[na_from_v4(only)][nssSendtoErr], 1u);
    // Freed with its thread: only the main thread's counts stay.
    nameser_table_free(t);
    nameser_sum(g, types);
    EXPECT_EQ(g[nssSentAns], g0[nssSentAns] + 1);
    nameser_clear();
}

}  // namespace
