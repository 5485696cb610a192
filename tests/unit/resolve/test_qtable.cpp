// The query table's pure rules: the order of server slots, the retry
// intervals, the order of the retry schedule, and complaint suppression.
#include <arpa/inet.h>

#include <cstring>

#include "complain.h"
#include "nettab.h"
#include "qtable.h"
#include "resolve_support.h"

namespace {

// An address record with a measured response time, and a slot using it.
struct slot_fixture {
    datum* a;
    server_slot s{};
    slot_fixture(const char* dotted, int rtt)
    {
        a = savedata(C_IN, T_A, 0, a_data(dotted).data(), 4);
        a->d_resp_time = uint16_t(rtt);
        s.addr = sockaddr_of(dotted, 53);
        s.nsdata = a;
    }
    ~slot_fixture() { db_free(a); }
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
    return v < 0 ? -1 : v > 0 ? 1 : 0;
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

TEST_F(ResolveTest, QcompWithoutAddressRecordsIsEqual)
{
    server_slot a{}, b{};
    slot_fixture c("192.0.2.1", 5);
    EXPECT_EQ(qcomp(&a, &c.s), 0);
    EXPECT_EQ(qcomp(&c.s, &b), 0);
}

struct retry_case {
    int rtt;  // ms; -1: no address record
    std::vector<int> intervals;  // for nretry 0, 1, 2, ...
};

class Retrytime : public ResolveTest, public ::testing::WithParamInterface<retry_case> {};

TEST_P(Retrytime, DoublesPerSendWithinItsBounds)
{
    const retry_case& c = GetParam();
    pending_query q{};
    datum* a = nullptr;
    if (c.rtt >= 0) {
        a = savedata(C_IN, T_A, 0, a_data("192.0.2.1").data(), 4);
        a->d_resp_time = uint16_t(c.rtt);
        q.q_servers[0].nsdata = a;
    }
    for (size_t i = 0; i < c.intervals.size(); i++) {
        q.q_servers[0].nretry = int(i);
        EXPECT_EQ(retrytime(&q), c.intervals[i]) << "rtt " << c.rtt << " nretry " << i;
    }
    db_free(a);
}

INSTANTIATE_TEST_SUITE_P(Table, Retrytime,
                         ::testing::Values(retry_case{10000, {20, 40, 45, 45}},
                                           retry_case{2400, {4, 8, 16, 32, 45}},
                                           retry_case{0, {4, 8, 16}},
                                           retry_case{-1, {4, 8, 16}},
                                           retry_case{65535, {45}}));

TEST_F(ResolveTest, ScheduleOrder)
{
    // Equal times: behind the first entry, ahead of later equal entries.
    pending_query* a = qnew("a.test", C_IN, T_A);
    pending_query* b = qnew("b.test", C_IN, T_A);
    pending_query* c = qnew("c.test", C_IN, T_A);
    pending_query* d = qnew("d.test", C_IN, T_A);
    pending_query* e = qnew("e.test", C_IN, T_A);
    schedretry(a, 10);
    schedretry(b, 10);  // same second as the first: behind it
    schedretry(c, 10);  // ahead of b, still behind a
    schedretry(d, 5);   // earlier than the first: first
    schedretry(e, 20);
    std::vector<pending_query*> order;
    for (pending_query* p = retry_list; p != nullptr; p = p->q_next)
        order.push_back(p);
    EXPECT_EQ(order, (std::vector<pending_query*>{d, a, c, b, e}));
    time_t when = 0;
    ASSERT_EQ(retry_list_first_time(&when), 1);
    EXPECT_EQ(when, tt.tv_sec + 5);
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
