// The sender: stray replies, truncation and the switch to TCP, and the
// results of a server that never answers.
#include "pellor_test_util.h"
#include "responder.h"

#include <atomic>
#include <mutex>

#include "resolver/edns.h"

namespace {

using namespace pellortest;

// Fixture for running SendRequest against a scripted responder. A test gives the responder a
// callback that turns each query into a list of replies, calls send(), then checks the result
// code, the bytes left in ans and the responder's query counters.
class Send : public EngineTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first, so the short timeout and the two tries set below are the
        // values in force. SilenceAndMismatches counts on exactly two tries.
        EngineTest::SetUp();
        resolver.retrans_time = 1;
        resolver.retry_count = 2;
    }
    restest::bytes query(const char* name)
    {
        restest::bytes q(512);
        const int n = res_mkquery(OP_QUERY, name, C_IN, T_A, nullptr, 0, nullptr, q.data(), 512);
        // res_mkquery returns a negative length on failure; it becomes an empty query here instead
        // of a huge size_t.
        q.resize(size_t(n > 0 ? n : 0));
        return q;
    }
    int send(restest::responder& r, const restest::bytes& q)
    {
        // The port travels through the global server_port, so each call points the engine at the
        // responder it was given.
        server_port = r.port();
        return SendRequest(na_from_v4(r.addr().sin_addr.s_addr), q.data(), int(q.size()), ans, sizeof ans, &anslen);
    }
    uint8_t ans[PELLOR_PACKET_SIZE];
    int anslen = 0;
};

TEST_F(Send, StrayReplyIsIgnored)
{
    restest::responder r([](const restest::bytes& q, bool) {
        restest::bytes stray = restest::make_answer(q, 0, "192.0.2.66");
        // Flips the lowest bit of the 16-bit message ID, so this reply no longer belongs to the
        // query although the rest is well formed.
        stray[1] ^= 0x01;
        return std::vector<restest::reply>{{stray}, {restest::make_answer(q, 0, "192.0.2.1")}};
    });
    ASSERT_EQ(send(r, query("a.example")), LOOKUP_OK);
    EXPECT_EQ(restest::answer_addr(ans, anslen), "192.0.2.1");
    // A count of one shows that the sender went on waiting after the stray reply and did not
    // repeat the query.
    EXPECT_EQ(r.udp_queries(), 1);
}

TEST_F(Send, TruncatedReplyIsAskedAgainOverTcp)
{
    restest::responder r([](const restest::bytes& q, bool tcp) {
        // Each transport answers with its own address, so the address in ans tells which reply was
        // kept.
        return std::vector<restest::reply>{{restest::make_answer(q, 0, tcp ? "192.0.2.2" : "192.0.2.1", !tcp)}};
    });
    ASSERT_EQ(send(r, query("a.example")), LOOKUP_OK);
    EXPECT_EQ(restest::answer_addr(ans, anslen), "192.0.2.2");
    EXPECT_EQ(r.udp_queries(), 1);
    EXPECT_EQ(r.tcp_queries(), 1);
    // With ignoretc the truncated datagram is the answer.
    ASSERT_EQ(ApplySetting("ig"), 0);
    ASSERT_EQ(send(r, query("a.example")), LOOKUP_OK);
    EXPECT_EQ(restest::answer_addr(ans, anslen), "192.0.2.1");
    // The counter runs on from the first exchange, so 1 means that the second one made no TCP
    // query.
    EXPECT_EQ(r.tcp_queries(), 1);
}

TEST_F(Send, SilenceAndMismatches)
{
    restest::responder silent([](const restest::bytes&, bool) { return std::vector<restest::reply>{}; });
    EXPECT_EQ(send(silent, query("a.example")), LOOKUP_NO_RESPONSE);
    EXPECT_EQ(silent.udp_queries(), 2);  // one datagram per try
    restest::responder wrong([](const restest::bytes& q, bool) {
        restest::bytes a = restest::make_answer(q, 0);
        // With a changed ID the replies arrive but never match, which gives LOOKUP_TIMED_OUT;
        // total silence, as above, gives LOOKUP_NO_RESPONSE.
        a[0] ^= 0x80;
        return std::vector<restest::reply>{{a}};
    });
    EXPECT_EQ(send(wrong, query("a.example")), LOOKUP_TIMED_OUT);
    // Over TCP a refused connection is no response.
    resolver.options |= RES_OPT_USEVC;
    // Set by hand, because send() would put the port of a listening responder here.
    server_port = 1;  // nothing listens on port 1 of the loopback
    // The temporary vectors live until the whole expression ends, so the pointer from data() stays
    // valid during the call.
    EXPECT_EQ(SendRequest(na_from_v4(silent.addr().sin_addr.s_addr), query("a.example").data(), int(query("a.example").size()), ans,
                          sizeof ans, &anslen),
              LOOKUP_NO_RESPONSE);
}

TEST_F(Send, LongTcpAnswerIsCut)
{
    restest::responder r([](const restest::bytes& q, bool) {
        restest::bytes a = restest::make_answer(q, 0);
        a.resize(PELLOR_PACKET_SIZE + 500, 0);  // trailing bytes beyond the records
        return std::vector<restest::reply>{{a}};
    });
    resolver.options |= RES_OPT_USEVC | RES_OPT_DEBUG;
    ASSERT_EQ(send(r, query("a.example")), LOOKUP_OK);
    // The answer is 500 bytes longer than ans; anslen gives the length stored, not the length
    // sent.
    EXPECT_EQ(anslen, PELLOR_PACKET_SIZE);
    EXPECT_TRUE(ans[2] & 0x02);  // TC set on the cut answer
    // rfind with position 0 can match only at the very start, so the message must come first in
    // the output.
    EXPECT_EQ(output().rfind("response truncated\n", 0), 0u);
}

// The OPT record of each query a responder got, in order (payload 0: none).
struct seen_opts {
    // Guards payloads, so that add() in a responder callback and get() in the test body may run on
    // different threads.
    std::mutex m;
    std::vector<int> payloads;
    void add(const restest::bytes& q)
    {
        edns_info e;
        // Anything but ok counts as no OPT record, so a malformed one is also stored as 0.
        const bool has = edns_find(q, &e) == edns_scan::ok;
        std::lock_guard<std::mutex> g(m);
        payloads.push_back(has ? e.payload : 0);
    }
    std::vector<int> get()
    {
        std::lock_guard<std::mutex> g(m);
        return payloads;
    }
};

TEST_F(Send, EdnsSettingsShapeTheQuery)
{
    // Being static, it can be used in the callback without a capture.
    static seen_opts seen;
    restest::responder r([](const restest::bytes& q, bool) {
        seen.add(q);
        return std::vector<restest::reply>{{restest::make_answer(q, 0)}};
    });
    ASSERT_EQ(send(r, query("a.example")), LOOKUP_OK);
    ASSERT_EQ(ApplySetting("set bufsize=3000"), 0);
    ASSERT_EQ(send(r, query("a.example")), LOOKUP_OK);
    ASSERT_EQ(ApplySetting("set bufsize=100"), 0);  // refused: stays 3000
    // The refused setting returned 0 as well, so only the payload of this query shows that 3000
    // was kept.
    ASSERT_EQ(send(r, query("a.example")), LOOKUP_OK);
    ASSERT_EQ(ApplySetting("set noedns"), 0);
    ASSERT_EQ(send(r, query("a.example")), LOOKUP_OK);
    ASSERT_EQ(ApplySetting("set edns"), 0);
    ASSERT_EQ(send(r, query("a.example")), LOOKUP_OK);
    // One entry per send: the default, the new size, the same size after the refusal, none with
    // noedns, and 3000 again because switching EDNS off does not forget the size.
    EXPECT_EQ(seen.get(), (std::vector<int>{1232, 3000, 3000, 0, 3000}));
}

TEST_F(Send, FormerrToEdnsIsAskedAgainWithout)
{
    static seen_opts seen;
    restest::responder r([](const restest::bytes& q, bool) {
        seen.add(q);
        edns_info e;
        const bool has = edns_find(q, &e) == edns_scan::ok;
        return std::vector<restest::reply>{{restest::make_answer(q, has ? R_FORMERR : 0, "192.0.2.9")}};
    });
    ASSERT_EQ(send(r, query("a.example")), LOOKUP_OK);
    EXPECT_EQ(restest::answer_addr(ans, anslen), "192.0.2.9");
    // Two entries from a single send(): the first query carried an OPT record and got FORMERR, the
    // second went without one.
    EXPECT_EQ(seen.get(), (std::vector<int>{1232, 0}));
}

TEST_F(Send, OptOfTheAnswerIsShownInDebugModeAndLeftOut)
{
    restest::responder r([](const restest::bytes& q, bool) {
        restest::bytes a = restest::make_answer(q, 0, "192.0.2.5");
        a.resize(a.size() + 64);
        // Option code 10 and length 8, both as 16-bit fields, then the eight data bytes that the
        // debug text prints as 0102030405060708.
        const uint8_t cookie[] = {0, 10, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};
        // The message still ends 64 bytes before the end of the buffer; that old end and the full
        // size are passed so the record lands in the spare room. The returned length then trims
        // what is left over.
        const int n = edns_append(a.data(), int(a.size()) - 64, int(a.size()), 1400, EDNS_FLAG_DO, cookie,
                                  int(sizeof cookie));
        a.resize(size_t(n > 0 ? n : 0));
        return std::vector<restest::reply>{{a}};
    });
    resolver.options |= RES_OPT_DEBUG;
    ASSERT_EQ(send(r, query("a.example")), LOOKUP_OK);
    EXPECT_NE(output().find("OPT pseudo-record: EDNS version = 0, udp payload = 1400, extended rcode = 0, "
                            "flags = do\n\tCOOKIE, option 10 = 0102030405060708\n"),
              std::string::npos)
        << output();
    // Bytes 10 and 11 of the header hold the additional count; the caller gets the answer as if no
    // OPT record had been sent.
    EXPECT_EQ(get_u16(ans + 10), 0);  // no additional record left
    EXPECT_EQ(restest::answer_addr(ans, anslen), "192.0.2.5");
}

}  // namespace
