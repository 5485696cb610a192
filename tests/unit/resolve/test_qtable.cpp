// The query table's pure rules: the order of server slots, the server
// table's time-outs and down servers, the order of the retry schedule, and
// complaint suppression.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "complain.h"
#include "nettab.h"
#include "qmin.h"
#include "qtable.h"
#include "servers.h"
#include "resolve_support.h"

namespace {

// A slot of the given rank (the server table's order).
struct slot_fixture {
    server_slot s{};
    slot_fixture(const char* dotted, int rank)
    {
        s.addr = sockaddr_of(dotted, 53);
        s.rank = rank;
    }
};

// A network appended to nettab for one test, removed again after it.
struct net_on_list {
    netinfo* ni;
    explicit net_on_list(const char* net, const char* mask) : ni(netinfo_new(ip(net), ip(mask)))
    {
        nettab_append(ni);
    }
    ~net_on_list()
    {
        for (netinfo** pp = &nettab; *pp != nullptr; pp = &(*pp)->next)
            if (*pp == ni) {
                *pp = ni->next;
                break;
            }
        free(ni);
    }
};

int sign(int v)
{
    return v < 0 ? -1 : v > 0 ? 1
                              : 0;
}

struct qcomp_case {
    const char* what;
    int rtt_a;
    int rtt_b;
    int expect;  // sign of qcomp(a, b); a lies on no listed network, b on one
};

class Qcomp : public ResolveTest, public ::testing::WithParamInterface<qcomp_case> {};

TEST_P(Qcomp, ResponseTimeBinsThenLocalNetworks)
{
    const qcomp_case& c = GetParam();
    net_on_list local("192.0.2.0", "255.255.255.0");
    slot_fixture a("198.51.100.1", c.rtt_a);
    slot_fixture b("192.0.2.7", c.rtt_b);
    EXPECT_EQ(sign(qcomp(&a.s, &b.s)), c.expect) << c.what;
    EXPECT_EQ(sign(qcomp(&b.s, &a.s)), -c.expect) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Qcomp,
    ::testing::Values(
        qcomp_case{"same bin of 128 ms: the nearer network first", 100, 150, 1},
        qcomp_case{"same bin, the faster is on no network: still the network first", 140, 100, 1},
        qcomp_case{"other bins: the faster first, wherever it is", 100, 300, -1},
        qcomp_case{"other bins: the faster local one first", 300, 100, 1},
        qcomp_case{"bin edge: 63 and 64 fall in different bins", 63, 64, -1}));

// Retransmission time-outs from the server table: RFC 6298 estimates of
// the samples, doubled per time-out up to the cap.
struct rto_case {
    const char* what;
    std::vector<int> events;  // >= 0: an answer after that many ms; -1: a time-out
    int rto;                  // ms afterwards
};

class Rto : public ResolveTest, public ::testing::WithParamInterface<rto_case> {};

TEST_P(Rto, EstimatesAndBackOff)
{
    const rto_case& c = GetParam();
    sockaddr_in a = sockaddr_of("192.0.2.1", 53);
    int64_t ms = 1000000;  // one send after the other
    for (int e : c.events) {
        if (e >= 0) {
            srv_answered(a, e);
        } else {
            srv_timed_out(a, ms, ms + srv_rto(a));
            ms += srv_rto(a) + 1;
        }
    }
    EXPECT_EQ(srv_rto(a), c.rto) << c.what;
    // The query table waits as long for a first send to that server; a
    // third send of the same query to it waits at least 16 times the floor.
    pending_query q{};
    q.q_servers[0].addr = a;
    q.q_naddr = 1;
    EXPECT_EQ(retrytime(&q), c.rto) << c.what;
    q.q_servers[0].nretry = 2;
    EXPECT_EQ(retrytime(&q), std::max(c.rto, 16 * SRV_RTO_MIN)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Rto,
    ::testing::Values(rto_case{"never asked", {}, SRV_RTO_INITIAL},
                      rto_case{"first sample 100: 100 + 4 * 50", {100}, 300},
                      rto_case{"steady 100: the variance shrinks", {100, 100}, 248},
                      rto_case{"a slow answer after fast ones", {20, 20, 500}, 580},
                      rto_case{"fast server: at least the floor", {1, 1, 1, 1}, SRV_RTO_MIN},
                      rto_case{"a time-out doubles", {100, -1}, 600},
                      rto_case{"time-outs of a server never measured", {-1, -1}, 1600},
                      rto_case{"back-off stops at the cap", {-1, -1, -1, -1, -1, -1}, SRV_RTO_MAX},
                      rto_case{"an answer after time-outs: estimates again", {-1, -1, 100}, 300}),
    [](const ::testing::TestParamInfo<rto_case>& i) { return "case" + std::to_string(i.index); });

// QNAME minimisation: labels of names in text form, escapes kept.
TEST(Qmin, LabelsAndSuffixes)
{
    struct {
        const char* name;
        int labels;
        int n;
        const char* suffix;
    } cases[] = {
        {"", 0, 1, ""},
        {"test", 1, 1, "test"},
        {"www.z.test", 3, 2, "z.test"},
        {"www.z.test", 3, 0, ""},
        {"www.z.test", 3, 5, "www.z.test"},
        {"a\\.b.z.test", 3, 2, "z.test"},  // an escaped dot is no label end
        {"a.b\\\\.c", 3, 1, "c"},          // an escaped backslash then a real dot
        {"a\\046b.c", 2, 1, "c"},          // \DDD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(name_labels(c.name), c.labels) << c.name;
        EXPECT_STREQ(name_suffix(c.name, c.n), c.suffix) << c.name << " " << c.n;
    }
}

TEST(Qmin, OneLabelAtATimeThenAtMostTenQueries)
{
    // From every cut depth to every name length: the walk always ends at
    // the whole name, each step adds labels, the first four one each, and
    // no more than QMIN_MAX_QUERIES minimised names are asked.
    for (int total = 1; total <= 127; total++) {
        for (int cut = 0; cut < total; cut++) {
            int have = cut, sent = 0;
            for (;;) {
                int next = qmin_next_labels(total, have, sent);
                ASSERT_GT(next, have);
                if (next >= total) {
                    ASSERT_EQ(next, total);
                    break;
                }
                if (sent < QMIN_ONE_LABEL) {
                    ASSERT_EQ(next, have + 1);
                }
                have = next;
                sent++;
            }
            EXPECT_LE(sent, QMIN_MAX_QUERIES) << total << " " << cut;
            EXPECT_LE(sent, total - cut - 1) << total << " " << cut;
        }
    }
}

TEST_F(ResolveTest, ServersTimingOutAreDownForAWhile)
{
    sockaddr_in a = sockaddr_of("192.0.2.1", 53);
    sockaddr_in other_port = sockaddr_of("192.0.2.1", 5353);
    const time_t t0 = tt.tv_sec;
    const int64_t ms0 = int64_t(t0) * 1000;
    // A hundred queries in flight when the server fell silent for a
    // moment: one time-out, whatever their number.
    for (int i = 0; i < 100; i++)
        srv_timed_out(a, ms0 - 400 + i, ms0 + i);
    EXPECT_FALSE(srv_down(a, t0));
    EXPECT_EQ(srv_find(a)->timeouts, 1);
    EXPECT_EQ(srv_rto(a), 2 * SRV_RTO_INITIAL);
    // Sends made after it that time out count, up to down.
    for (int i = 1; i < SRV_DOWN_TIMEOUTS - 1; i++)
        srv_timed_out(a, ms0 + int64_t(100) * i, ms0 + int64_t(100) * i + 50);
    EXPECT_FALSE(srv_down(a, t0));
    srv_timed_out(a, ms0 + 500, ms0 + 900);
    EXPECT_TRUE(srv_down(a, t0));
    EXPECT_TRUE(srv_down(a, t0 + SRV_DOWN_SECS - 1));
    EXPECT_FALSE(srv_down(a, t0 + SRV_DOWN_SECS));  // tried again
    EXPECT_FALSE(srv_down(other_port, t0));         // keyed on address and port
    // Down ranks behind a slow server that is up; an answer brings it back.
    sockaddr_in slow = sockaddr_of("192.0.2.2", 53);
    srv_answered(slow, 3000);
    EXPECT_GT(srv_rank(a, t0), srv_rank(slow, t0));
    srv_answered(a, 10);
    EXPECT_FALSE(srv_down(a, t0));
    EXPECT_LT(srv_rank(a, t0), srv_rank(slow, t0));
}

TEST_F(ResolveTest, ServerTableIsBoundedLeastRecentlyUsedFirst)
{
    sockaddr_in keep = sockaddr_of("192.0.2.1", 53);
    srv_answered(keep, 10);
    sockaddr_in first = sockaddr_of("10.0.0.0", 53);
    srv_answered(first, 10);
    for (uint32_t i = 1; i < uint32_t(SRV_TABLE_MAX); i++) {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_port = htons(53);
        s.sin_addr.s_addr = htonl(0x0a000000u + i);
        srv_answered(s, 20);
        if (i == 10)
            srv_answered(keep, 10);  // used again early on
    }
    EXPECT_EQ(srv_count(), SRV_TABLE_MAX);
    EXPECT_EQ(srv_find(first), nullptr);  // the least recently used gave way
    ASSERT_NE(srv_find(keep), nullptr);
    EXPECT_EQ(srv_find(keep)->srtt_ms, 10);
}

TEST_F(ResolveTest, ScheduleOrder)
{
    // Equal times: behind the first entry, ahead of later equal entries.
    pending_query* a = qnew("a.test", C_IN, T_A);
    pending_query* b = qnew("b.test", C_IN, T_A);
    pending_query* c = qnew("c.test", C_IN, T_A);
    pending_query* d = qnew("d.test", C_IN, T_A);
    pending_query* e = qnew("e.test", C_IN, T_A);
    schedretry(a, 10);
    schedretry(b, 10);  // same time as the first: behind it
    schedretry(c, 10);  // ahead of b, still behind a
    schedretry(d, 5);   // earlier than the first: first
    schedretry(e, 20);
    std::vector<pending_query*> order;
    for (pending_query* p = retry_list; p != nullptr; p = p->q_next)
        order.push_back(p);
    EXPECT_EQ(order, (std::vector<pending_query*>{d, a, c, b, e}));
    int64_t when = 0;
    ASSERT_EQ(retry_list_first_time(&when), 1);
    EXPECT_EQ(when, resolve_now_ms() + 5);
    // Scheduling again moves an entry instead of linking it twice.
    schedretry(d, 30);
    order.clear();
    for (pending_query* p = retry_list; p != nullptr; p = p->q_next)
        order.push_back(p);
    EXPECT_EQ(order, (std::vector<pending_query*>{a, c, b, e, d}));
    unsched(c);
    EXPECT_EQ(c->q_time, 0);
    EXPECT_EQ(c->q_next, nullptr);
    // qfree of a scheduled query takes it off the schedule.
    qfree(a);
    EXPECT_EQ(retry_list, b);
    for (pending_query* p : {b, c, d, e})
        qremove(p);
    EXPECT_EQ(retry_list_first_time(&when), 0);
}

TEST_F(ResolveTest, UpstreamIdsAreUniqueAmongPendingQueries)
{
    std::vector<pending_query*> qs;
    std::vector<bool> seen(65536, false);
    for (int i = 0; i < 2000; i++) {
        pending_query* q = qnew("x.test", C_IN, T_A);
        qid_assign(q);
        uint16_t id = ntohs(q->q_nsid);
        EXPECT_FALSE(seen[id]) << id;
        seen[id] = true;
        EXPECT_EQ(qfindid(q->q_nsid), q);
        qs.push_back(q);
    }
    uint16_t gone = qs[0]->q_nsid;
    qfree(qs[0]);
    EXPECT_EQ(qfindid(gone), nullptr);
    for (size_t i = 1; i < qs.size(); i++)
        qfree(qs[i]);
}

TEST_F(ResolveTest, ComplaintsOncePerTenMinutesAndBounded)
{
    EXPECT_EQ(complained_recently(1, 2), 0);
    EXPECT_NE(complained_recently(1, 2), 0);
    EXPECT_EQ(complained_recently(2, 1), 0);  // another pair
    tt.tv_sec += 600;
    EXPECT_NE(complained_recently(1, 2), 0);  // 600 seconds: still remembered
    tt.tv_sec += 1;
    EXPECT_EQ(complained_recently(1, 2), 0);  // forgotten, registered anew

    // Peers cannot grow the table: while it is full, a new pair counts as
    // complained about (its line is suppressed); the pairs held stay.
    complaints_clear();
    for (uintptr_t i = 0; i < uintptr_t(COMPLAINTS_MAX); i++)
        EXPECT_EQ(complained_recently(100, i), 0);
    EXPECT_EQ(complaints_held(), COMPLAINTS_MAX);
    EXPECT_NE(complained_recently(100, uintptr_t(COMPLAINTS_MAX)), 0);
    EXPECT_EQ(complaints_held(), COMPLAINTS_MAX);
    EXPECT_NE(complained_recently(100, 0), 0);
    // Ten minutes on, the table empties and takes new pairs again.
    tt.tv_sec += 601;
    EXPECT_EQ(complained_recently(100, uintptr_t(COMPLAINTS_MAX)), 0);
    EXPECT_EQ(complaints_held(), 1);
}

}  // namespace
