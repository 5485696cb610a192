// The sender: stray replies, truncation and the switch to TCP, and the
// results of a server that never answers.
#include "pellor_test_util.h"
#include "responder.h"

#include <atomic>

namespace {

using namespace pellortest;

// Drives SendRequest against a responder whose callback receives the query bytes and a flag
// telling TCP from UDP, and returns the replies to send. The fixture shortens the retry timing,
// builds queries with res_mkquery and keeps the answer buffer and length that a test inspects
// after the call. Options and port live in globals, so a setting changed in the middle of a test
// stays in force for its later sends.
class Send : public EngineTest {
protected:
    void SetUp() override
    {
        // Runs first, so that nothing in the base setup can overwrite the two values below.
        EngineTest::SetUp();
        resolver.retrans_time = 1;
        // SilenceAndMismatches relies on this number when it expects two datagrams.
        resolver.retry_count = 2;
    }
    restest::bytes query(const char* name)
    {
        restest::bytes q(512);
        const int n = res_mkquery(OP_QUERY, name, C_IN, T_A, nullptr, 0, nullptr, q.data(), 512);
        // res_mkquery returns -1 on failure; without the clamp the cast would ask for an enormous
        // vector.
        q.resize(size_t(n > 0 ? n : 0));
        return q;
    }
    int send(restest::responder& r, const restest::bytes& q)
    {
        server_port = r.port();
        return SendRequest(r.addr().sin_addr, q.data(), int(q.size()), ans, sizeof ans, &anslen);
    }
    uint8_t ans[PELLOR_PACKET_SIZE];
    int anslen = 0;
};

TEST_F(Send, StrayReplyIsIgnored)
{
    restest::responder r([](const restest::bytes& q, bool) {
        restest::bytes stray = restest::make_answer(q, 0, "192.0.2.66");
        // The low byte of the query ID changes, so the first reply no longer belongs to the query;
        // the two addresses tell which reply was taken.
        stray[1] ^= 0x01;
        return std::vector<restest::reply>{{stray}, {restest::make_answer(q, 0, "192.0.2.1")}};
    });
    ASSERT_EQ(send(r, query("a.example")), LOOKUP_OK);
    EXPECT_EQ(restest::answer_addr(ans, anslen), "192.0.2.1");
    EXPECT_EQ(r.udp_queries(), 1);
}

TEST_F(Send, TruncatedReplyIsAskedAgainOverTcp)
{
    restest::responder r([](const restest::bytes& q, bool tcp) {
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
    // Still the one TCP query of the first send, so the second send stayed on UDP.
    EXPECT_EQ(r.tcp_queries(), 1);
}

TEST_F(Send, SilenceAndMismatches)
{
    restest::responder silent([](const restest::bytes&, bool) { return std::vector<restest::reply>{}; });
    EXPECT_EQ(send(silent, query("a.example")), LOOKUP_NO_RESPONSE);
    EXPECT_EQ(silent.udp_queries(), 2);   // one datagram per try
    restest::responder wrong([](const restest::bytes& q, bool) {
        restest::bytes a = restest::make_answer(q, 0);
        a[0] ^= 0x80;
        return std::vector<restest::reply>{{a}};
    });
    // Replies that arrive but never match end as a timeout, unlike plain silence above.
    EXPECT_EQ(send(wrong, query("a.example")), LOOKUP_TIMED_OUT);
    // Over TCP a refused connection is no response.
    resolver.options |= RES_OPT_USEVC;
    server_port = 1;   // nothing listens on port 1 of the loopback
    // Each query() temporary lives until the call has returned, so the data pointer stays valid.
    EXPECT_EQ(SendRequest(silent.addr().sin_addr, query("a.example").data(), int(query("a.example").size()), ans,
                          sizeof ans, &anslen),
              LOOKUP_NO_RESPONSE);
}

TEST_F(Send, LongTcpAnswerIsCut)
{
    restest::responder r([](const restest::bytes& q, bool) {
        restest::bytes a = restest::make_answer(q, 0);
        a.resize(1500, 0);   // trailing bytes beyond the records
        return std::vector<restest::reply>{{a}};
    });
    resolver.options |= RES_OPT_USEVC | RES_OPT_DEBUG;
    ASSERT_EQ(send(r, query("a.example")), LOOKUP_OK);
    EXPECT_EQ(anslen, PELLOR_PACKET_SIZE);
    EXPECT_TRUE(ans[2] & 0x02);   // TC set on the cut answer
    EXPECT_EQ(output().rfind("response truncated\n", 0), 0u);
}

} // namespace
