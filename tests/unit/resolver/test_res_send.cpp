// The sender against in-test responders: ignored answers, failover and
// the retransmission schedule, TCP paths.
#include "res_test_util.h"
#include "responder.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using namespace restest;

// Drives the sender against scripted responders on local sockets. Each responder calls a function
// with the query bytes and a flag for TCP, and sends back the replies that the function returns.
// The fixture keeps the timeouts short and offers helpers to fill the server slots, build a query
// and send it. The tests look both at the answer the caller gets and at the responders' counters,
// because retries, failover and the choice of transport show only there.
class ResSend : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_env();
        ASSERT_EQ(init_from_text(""), 0);
        resolver.retrans_time = 1;
        resolver.retry_count = 2;
    }
    void TearDown() override { resolver_reset(); }

    // Fills the slots from 0 and sets the count to match, so defaults left in later slots are not
    // used. The list has to fit into the slots of the resolver.
    static void use_servers(std::initializer_list<sockaddr_in> list)
    {
        int i = 0;
        for (const sockaddr_in& s : list)
            resolver.servers[i++] = s;
        resolver.server_count = i;
    }
    // The vector is shrunk to the length of the message, because send passes its size on as the
    // query length. After a failure it is empty.
    bytes query(const char* name, int buflen = 512)
    {
        bytes q(static_cast<size_t>(buflen));
        const int n = res_mkquery(OP_QUERY, name, C_IN, T_A, nullptr, 0, nullptr, q.data(), buflen);
        EXPECT_GT(n, 0);
        q.resize(size_t(n > 0 ? n : 0));
        return q;
    }
    int send(const bytes& q, uint8_t* ans, int anssiz)
    {
        return res_send(q.data(), int(q.size()), ans, anssiz);
    }
};

// A wrong ID, a reply from another port and a reply for another question
// come first; each is dropped unless its insecure option is set.
std::vector<reply> tricky(const bytes& q, bool)
{
    bytes old_id = make_answer(q, 0, "1.1.1.1");
    // The ID plus one, cut to 16 bits, can never equal the ID asked with.
    put_u16(uint16_t(get_u16(q.data()) + 1), old_id.data());
    bytes other_q = make_answer(q, 0, "3.3.3.3");
    // Offset 12 holds the length of the first label, so 13 and 14 are its letters: ab.example
    // becomes Az.example. The case change alone would still match; the second letter makes it
    // another question.
    other_q[13] ^= 0x20;  // the first letter of the name, other case...
    other_q[14] = 'z';    // ...and a different second letter
    // The proper answer comes last and each reply carries its own address, so the address the
    // caller sees tells which one was accepted.
    return {{old_id}, {make_answer(q, 0, "2.2.2.2"), true}, {other_q}, {make_answer(q, 0, "4.4.4.4")}};
}

// With no extra option only the last reply gets through. RES_OPT_INSECURE1 lets in the one from
// the other port and RES_OPT_INSECURE2 the one for the other question; the reply with the wrong ID
// is dropped in all three rows.
TEST_F(ResSend, IgnoredAnswers)
{
    responder r(tricky);
    ASSERT_TRUE(r.ok());
    use_servers({r.addr()});
    struct row {
        uint32_t options;
        const char* want;
    } rows[] = {
        {0, "4.4.4.4"},
        {RES_OPT_INSECURE1, "2.2.2.2"},
        {RES_OPT_INSECURE2, "3.3.3.3"},
    };
    const uint32_t base = resolver.options;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.want);
        // Starting from the saved options keeps the bit of one row from staying on in the next.
        resolver.options = base | row.options;
        const bytes q = query("ab.example");
        uint8_t ans[512];
        const int n = send(q, ans, sizeof ans);
        ASSERT_GT(n, 0);
        EXPECT_EQ(get_u16(ans), get_u16(q.data()));
        EXPECT_EQ(answer_addr(ans, n), row.want);
    }
    // One query for each row: the dropped replies did not make the sender ask again.
    EXPECT_EQ(r.udp_queries(), 3);
}

TEST_F(ResSend, DebugOutput)
{
    responder r(tricky);
    ASSERT_TRUE(r.ok());
    use_servers({r.addr()});
    resolver.options |= RES_OPT_DEBUG;
    const bytes q = query("ab.example");
    uint8_t ans[512];
    // Capturing starts only after the query is built, so the text searched is the trace of sending
    // alone.
    testing::internal::CaptureStdout();
    const int n = send(q, ans, sizeof ans);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_GT(n, 0);
    // Looks for one line for each kind of reply that tricky sends. Only their presence is checked,
    // not their order.
    for (const char* line : {";; res_send()\n", ";; Querying server (# 1) address = 127.0.0.1\n", ";; old answer:\n",
                             ";; not our server:\n", ";; wrong query name:\n", ";; got answer:\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n---\n"
                                                     << out;
}

// The three servers are asked in slot order. The counters show that one pass was enough: the
// silent server is waited out, SERVFAIL is rejected and the third server answers.
TEST_F(ResSend, FailoverPastSilentAndRejectingServers)
{
    responder silent([](const bytes&, bool) { return std::vector<reply>{}; });
    responder servfail([](const bytes& q, bool) { return std::vector<reply>{{make_answer(q, R_SERVFAIL)}}; });
    responder good([](const bytes& q, bool) { return std::vector<reply>{{make_answer(q, 0, "5.5.5.5")}}; });
    ASSERT_TRUE(silent.ok() && servfail.ok() && good.ok());
    use_servers({silent.addr(), servfail.addr(), good.addr()});
    const bytes q = query("x.example");
    uint8_t ans[512];
    const int n = send(q, ans, sizeof ans);
    ASSERT_GT(n, 0);
    EXPECT_EQ(answer_addr(ans, n), "5.5.5.5");
    EXPECT_EQ(silent.udp_queries(), 1);
    EXPECT_EQ(servfail.udp_queries(), 1);
    EXPECT_EQ(good.udp_queries(), 1);
}

TEST_F(ResSend, RetransmissionScheduleAndBadServers)
{
    responder silent([](const bytes&, bool) { return std::vector<reply>{}; });
    responder refused([](const bytes& q, bool) { return std::vector<reply>{{make_answer(q, R_REFUSED)}}; });
    ASSERT_TRUE(silent.ok() && refused.ok());
    use_servers({silent.addr(), refused.addr()});
    resolver.retry_count = 3;
    const bytes q = query("x.example");
    uint8_t ans[512];
    errno = 0;
    EXPECT_EQ(send(q, ans, sizeof ans), -1);
    // The refusing server did reply, but a rejected answer is no result, so the call ends as a
    // timeout.
    EXPECT_EQ(errno, ETIMEDOUT);
    // The silent server is asked on every pass, the rejecting one once.
    EXPECT_EQ(silent.udp_queries(), 3);
    EXPECT_EQ(refused.udp_queries(), 1);
}

// When the query cannot even be sent to any server the error is ECONNREFUSED, in contrast to the
// timeout reported when a server stays silent.
TEST_F(ResSend, NoServerReachable)
{
    sockaddr_in bad{};
    bad.sin_family = AF_INET;
    bad.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bad.sin_port = 0;  // sendto refuses port 0
    use_servers({bad});
    const bytes q = query("x.example");
    uint8_t ans[512];
    errno = 0;
    EXPECT_EQ(send(q, ans, sizeof ans), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
}

TEST_F(ResSend, TruncatedDatagramGoesToTcp)
{
    // The address tells which transport the answer came over, and only the datagram version is
    // marked as truncated.
    responder r([](const bytes& q, bool tcp) {
        return std::vector<reply>{{make_answer(q, 0, tcp ? "6.6.6.6" : "7.7.7.7", !tcp)}};
    });
    ASSERT_TRUE(r.ok());
    use_servers({r.addr()});
    uint8_t ans[512];
    const int n = send(query("t.example"), ans, sizeof ans);
    ASSERT_GT(n, 0);
    EXPECT_EQ(answer_addr(ans, n), "6.6.6.6");
    EXPECT_EQ(r.udp_queries(), 1);
    EXPECT_EQ(r.tcp_queries(), 1);
    // With igntc the truncated datagram answer is taken as it is.
    resolver.options |= RES_OPT_IGNTC;
    const int m = send(query("t.example"), ans, sizeof ans);
    ASSERT_GT(m, 0);
    EXPECT_EQ(answer_addr(ans, m), "7.7.7.7");
    // Still the one TCP query from the first half, so the second call did not fall back to TCP.
    EXPECT_EQ(r.tcp_queries(), 1);
}

TEST_F(ResSend, LongQueryGoesOverTcp)
{
    responder r([](const bytes& q, bool) { return std::vector<reply>{{make_answer(q, 0, "8.8.4.4")}}; });
    ASSERT_TRUE(r.ok());
    use_servers({r.addr()});
    bytes q = query("long.example");
    // 600 bytes exceed the 512-byte limit for datagrams, so the query goes over TCP from the start
    // and the UDP counter stays at 0.
    q.resize(600, 0);  // trailing bytes after the question
    uint8_t ans[512];
    const int n = send(q, ans, sizeof ans);
    ASSERT_GT(n, 0);
    EXPECT_EQ(answer_addr(ans, n), "8.8.4.4");
    EXPECT_EQ(r.udp_queries(), 0);
    EXPECT_EQ(r.tcp_queries(), 1);
}

TEST_F(ResSend, TcpOldAnswerThenCutAnswerKeepsStep)
{
    // Over TCP: first an answer with another ID, then one too big for the
    // caller's buffer, padded with a long A record list.
    responder r([](const bytes& q, bool) {
        bytes old_id = make_answer(q, 0, "1.1.1.1");
        // Flipping bits always yields a different ID, whatever the query's ID is.
        put_u16(uint16_t(get_u16(q.data()) ^ 0x5555), old_id.data());
        bytes big = make_answer(q, 0, "9.9.9.9");
        // The 700 extra bytes make the answer larger than the caller's 300, whatever the size of
        // the proper part.
        big.resize(big.size() + 700, 0xAA);
        return std::vector<reply>{{old_id}, {big}};
    });
    ASSERT_TRUE(r.ok());
    use_servers({r.addr()});
    resolver.options |= RES_OPT_USEVC | RES_OPT_STAYOPEN;
    // The second round is the real test: if the part of the first answer that did not fit were
    // left unread on the open connection, it would be taken for the start of the next reply.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const bytes q = query("big.example");
        uint8_t ans[300];
        const int n = send(q, ans, sizeof ans);
        // The length returned is what was stored in the buffer, not what the server sent.
        ASSERT_EQ(n, 300);
        EXPECT_EQ(get_u16(ans), get_u16(q.data()));
        dns_header h;
        ASSERT_TRUE(header_get({ans, size_t(n)}, &h));
        EXPECT_EQ(h.tc, 1);
    }
    // The connection stayed open and in step for the second query.
    EXPECT_EQ(r.tcp_connections(), 1);
    EXPECT_EQ(r.tcp_queries(), 2);
}

TEST_F(ResSend, TcpConnectionClosedByServerIsAskedAgain)
{
    // The final argument makes the responder close each connection after one query.
    responder r([](const bytes& q, bool) { return std::vector<reply>{{make_answer(q, 0, "10.1.1.1")}}; }, 1);
    ASSERT_TRUE(r.ok());
    use_servers({r.addr()});
    resolver.options |= RES_OPT_USEVC | RES_OPT_STAYOPEN;
    uint8_t ans[512];
    ASSERT_GT(send(query("a.example"), ans, sizeof ans), 0);
    // The server has closed the kept connection; the next query finds out
    // on reading and asks the same server on a new connection.
    const int n = send(query("b.example"), ans, sizeof ans);
    ASSERT_GT(n, 0);
    EXPECT_EQ(answer_addr(ans, n), "10.1.1.1");
    // One connection for each query: the lost one was replaced, and the caller saw only the
    // answer.
    EXPECT_EQ(r.tcp_connections(), 2);
}

TEST_F(ResSend, TcpConnectRefused)
{
    // The address outlives the inner block, but the responder does not. Its port was in use a
    // moment ago and has no listener now, so connecting is refused.
    sockaddr_in a;
    {
        responder gone([](const bytes&, bool) { return std::vector<reply>{}; });
        ASSERT_TRUE(gone.ok());
        a = gone.addr();
    }
    use_servers({a});
    resolver.options |= RES_OPT_USEVC;
    uint8_t ans[512];
    errno = 0;
    EXPECT_EQ(send(query("a.example"), ans, sizeof ans), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
}

// A DNS header has 12 bytes, so a query or an answer buffer of 11 is refused, and so is a null
// query even with a plausible length.
TEST_F(ResSend, BadArguments)
{
    uint8_t ans[512];
    const bytes q = query("a.example");
    EXPECT_EQ(res_send(q.data(), 11, ans, sizeof ans), -1);
    EXPECT_EQ(res_send(q.data(), int(q.size()), ans, 11), -1);
    EXPECT_EQ(res_send(nullptr, 20, ans, sizeof ans), -1);
}

}  // namespace
