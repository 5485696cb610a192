// Answering while answering threads run: the shared rotation gives the
// order relinking gives, and a reader's answer that would have to write
// comes back untouched for the main thread.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "db_lock.h"
#include "nameser.h"
#include "query_support.h"
#include "settings.h"

namespace {

// A gate registered for the test: the answer path then behaves as with
// answering threads running (nobody holds the gate, so the write guards
// pass at once).
struct shared_readers {
    db_gate gate;
    shared_readers() { db_gate_register(&gate); }
    ~shared_readers() { db_gate_unregister(&gate); }
};

std::vector<std::string> datas(const std::vector<rr_row>& rows)
{
    std::vector<std::string> out;
    for (const rr_row& r : rows)
        out.push_back(r.data);
    return out;
}

TEST_F(QueryTest, SharedRotationGivesTheOrderOfRelinking)
{
    // The records of one name, in the order stored ('A' address records,
    // others in between): the A answers must come in the same order, answer
    // after answer, whether the list is relinked or a shared count is used.
    const std::vector<std::vector<int>> lists = {
        {T_A, T_A, T_A},
        {T_A, T_MX, T_A, T_TXT, T_A},
        {T_MX, T_A, T_A},
        {T_A, T_A, T_MX, T_A, T_A},
    };
    int z = load_example();
    int n = 0;
    for (const auto& types : lists) {
        std::string relinked = "r" + std::to_string(n) + ".example.com";
        std::string counted = "c" + std::to_string(n) + ".example.com";
        n++;
        int a = 0;
        for (int t : types) {
            for (const std::string& name : {relinked, counted}) {
                if (t == T_A) {
                    std::string dotted = "198.51.100." + std::to_string(a + 1);
                    zrr(z, name.c_str(), T_A, a_form(dotted.c_str()));
                } else if (t == T_MX) {
                    zrr(z, name.c_str(), T_MX, cat({u16_be(10), names_form({"mx.example.com"})}));
                } else {
                    zrr(z, name.c_str(), T_TXT, {3, 'a', 'b', 'c'});
                }
            }
            if (t == T_A)
                a++;
        }
        std::vector<std::vector<std::string>> want;
        for (int i = 0; i < 2 * a + 1; i++)
            want.push_back(datas(ask(relinked.c_str(), T_A).an));
        shared_readers readers;
        for (int i = 0; i < 2 * a + 1; i++)
            EXPECT_EQ(datas(ask(counted.c_str(), T_A).an), want[size_t(i)]) << relinked << " " << i;
        // The list itself stays as stored.
        datum* order[16];
        hash_table* htp = main_table;
        const char* fname = nullptr;
        namebuf* np = nlookup(counted.c_str(), &htp, &fname, 0);
        ASSERT_NE(np, nullptr);
        int k = 0;
        for (datum* dp = np->data; dp != nullptr; dp = dp->d_next, k++)
            EXPECT_EQ(dp->d_type, types[size_t(k)]);
        EXPECT_EQ(finddata_order_for_tests(np, C_IN, T_A, order, 16), int(types.size()));
    }
}

// The sender of the tests' requests.
net_sockaddr client()
{
    net_endpoint ep;
    EXPECT_EQ(na_parse("192.0.2.200", &ep.addr), 0);
    ep.port = 5353;
    return na_sockaddr(ep);
}

// Runs ns_answer_reader on q; the message afterwards in *after.
req_action read_answer(const std::vector<uint8_t>& q, bool* bailed, std::vector<uint8_t>* after,
                       int* anslen)
{
    std::vector<uint8_t> buf(512);
    memcpy(buf.data(), q.data(), q.size());
    const net_sockaddr sin = client();
    req_action act = ns_answer_reader(buf.data(), int(q.size()), 512, &sin, 3, anslen, bailed);
    after->assign(buf.begin(), buf.begin() + long(q.size()));
    return act;
}

TEST_F(QueryTest, ReaderLeavesToTheMainThreadWhatWouldWrite)
{
    int z = load_example();
    shared_readers readers;
    // A cached set that has expired, and cached additional data (its TTL
    // would be shortened on the way out).
    crr("old.cache.test", T_A, a_form("203.0.113.1"), 10);
    crr("extra.cache.test", T_A, a_form("203.0.113.2"), 3600, DB_C_ADDITIONAL);
    tt.tv_sec += 60;
    (void)z;

    struct {
        const char* what;
        std::vector<uint8_t> q;
        bool query_logging;
        bool bails;
    } cases[] = {
        {"zone answer", make_query("www.example.com", T_A), false, false},
        {"name error", make_query("nothere.example.com", T_A), false, false},
        {"recursion wanted", make_query("www.elsewhere.test", T_A, C_IN, true), false, true},
        {"expired cache", make_query("old.cache.test", T_A), false, true},
        {"additional data", make_query("extra.cache.test", T_A), false, true},
        {"query logging", make_query("www.example.com", T_A), true, true},
        {"other opcode", make_query("www.example.com", T_A, C_IN, false, OP_STATUS), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        query_log = c.query_logging ? 1 : 0;
        uint32_t typed = typeStats[T_A];
        size_t sent = sent_queries.size();
        bool bailed = false;
        int anslen = 0;
        std::vector<uint8_t> after;
        req_action act = read_answer(c.q, &bailed, &after, &anslen);
        EXPECT_EQ(bailed, c.bails);
        EXPECT_FALSE(db_reader_mode);
        // Nothing went upstream from the reader.
        EXPECT_EQ(sent_queries.size(), sent);
        if (c.bails) {
            EXPECT_EQ(act, req_action::Return);
            EXPECT_EQ(after, c.q);             // untouched, for the main thread
            EXPECT_EQ(typeStats[T_A], typed);  // counted by whoever answers it
        } else {
            EXPECT_EQ(act, req_action::Finish);
            EXPECT_EQ(typeStats[T_A], typed + 1);
            // The same answer the main thread gives.
            answer want = ask(c.q);
            std::vector<uint8_t> buf(512);
            memcpy(buf.data(), c.q.data(), c.q.size());
            bool b2 = false;
            int len2 = 0;
            const net_sockaddr sin = client();
            (void)ns_answer_reader(buf.data(), int(c.q.size()), 512, &sin, 3, &len2, &b2);
            answer got = parse_answer(buf.data(), len2);
            // (The sets rotate from one answer to the next.)
            auto sorted = [](std::vector<std::string> v) {
                std::sort(v.begin(), v.end());
                return v;
            };
            EXPECT_EQ(sorted(got.texts(got.an)), sorted(want.texts(want.an)));
            EXPECT_EQ(sorted(got.texts(got.ns)), sorted(want.texts(want.ns)));
            EXPECT_EQ(got.h.rcode, want.h.rcode);
        }
    }
    query_log = 0;
    // The reader left the expired set for the main thread to purge, and
    // the additional record kept its expiry.
    hash_table* htp = main_table;
    const char* fname = nullptr;
    namebuf* old = nlookup("old.cache.test", &htp, &fname, 0);
    ASSERT_NE(old, nullptr);
    EXPECT_NE(old->data, nullptr);
    htp = main_table;
    namebuf* extra = nlookup("extra.cache.test", &htp, &fname, 0);
    ASSERT_NE(extra, nullptr);
    ASSERT_NE(extra->data, nullptr);
    EXPECT_EQ(extra->data->d_ttl, uint32_t(1000000000 + 3600));
}

}  // namespace
