// The per-server EDNS memory: the mode of the next query after each kind
// of answer, the hold time, the noedns list, cookies, and the table's bound.
#include "edns_peer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "netinfo.h"
#include "resolver/wire.h"
#include "settings.h"

namespace {

sockaddr_in addr(uint32_t host)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(host);
    return a;
}

edns_info with_opt()
{
    edns_info e;
    e.present = true;
    e.payload = 1232;
    return e;
}

class EdnsPeer : public ::testing::Test {
protected:
    void SetUp() override { edns_peer_clear(); }
    void TearDown() override
    {
        edns_peer_clear();
        free_netlist(&noedns_list);
    }
};

TEST_F(EdnsPeer, AnswersDecideTheNextQuery)
{
    const time_t t = 1000000;
    const edns_info none;
    const struct {
        const char* what;
        peer_mode sent;
        bool opt;  // the answer had an OPT record
        int rcode;
        peer_verdict want;
        peer_mode next;          // mode of the next query (not after a timeout)
        peer_mode next_timeout;  // of the next query after a timeout
    } cases[] = {
        {"FORMERR to EDNS", peer_mode::edns, false, R_FORMERR, peer_verdict::resend_plain,
         peer_mode::plain, peer_mode::plain},
        {"NOTIMP to EDNS", peer_mode::edns, false, R_NOTIMP, peer_verdict::resend_plain,
         peer_mode::plain, peer_mode::plain},
        {"FORMERR with an OPT record", peer_mode::edns, true, R_FORMERR, peer_verdict::use,
         peer_mode::edns, peer_mode::edns},
        {"answer with an OPT record", peer_mode::edns, true, R_NOERROR, peer_verdict::use,
         peer_mode::edns, peer_mode::edns},
        {"answer to EDNS without OPT", peer_mode::edns, false, R_NOERROR, peer_verdict::use,
         peer_mode::edns, peer_mode::plain},
        {"answer to a plain retry", peer_mode::plain, false, R_NOERROR, peer_verdict::use,
         peer_mode::plain, peer_mode::plain},
    };
    uint32_t host = 0x0A000001;
    for (const auto& c : cases) {
        sockaddr_in a = addr(host++);
        EXPECT_EQ(edns_peer_mode(a, false, t), peer_mode::edns) << c.what;
        EXPECT_EQ(edns_peer_answer(a, c.sent, c.opt ? with_opt() : none, c.rcode, t), c.want)
            << c.what;
        EXPECT_EQ(edns_peer_mode(a, false, t + 1), c.next) << c.what;
        EXPECT_EQ(edns_peer_mode(a, true, t + 1), c.next_timeout) << c.what;
        // remembered for a while only
        EXPECT_EQ(edns_peer_mode(a, false, t + EDNS_PEER_HOLD + 1), peer_mode::edns) << c.what;
    }
}

TEST_F(EdnsPeer, NoednsListAndQueryForm)
{
    noedns_list = netinfo_new(htonl(0x0A000009), 0xFFFFFFFFu);
    EXPECT_EQ(edns_peer_mode(addr(0x0A000009), false, 1), peer_mode::plain);
    EXPECT_EQ(edns_peer_mode(addr(0x0A00000A), false, 1), peer_mode::edns);

    const uint8_t q[] = {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1};
    uint8_t out[128];
    EXPECT_EQ(edns_peer_form(addr(0x0A000009), peer_mode::plain, q, sizeof q, out, sizeof out),
              int(sizeof q));
    int len = edns_peer_form(addr(1), peer_mode::edns, q, sizeof q, out, sizeof out);
    ASSERT_GT(len, int(sizeof q));
    edns_info e;
    ASSERT_EQ(edns_find(std::span<const uint8_t>(out, size_t(len)), &e), edns_scan::ok);
    EXPECT_EQ(e.payload, config_edns_payload());
    ASSERT_EQ(e.cookie_len, COOKIE_CLIENT_LEN);
    // the server cookie it answers with goes along from then on; an answer
    // with another client cookie is not for us
    edns_info ans = with_opt();
    memcpy(ans.cookie, e.cookie, COOKIE_CLIENT_LEN);
    memset(ans.cookie + COOKIE_CLIENT_LEN, 0x5A, 16);
    ans.cookie_len = 24;
    EXPECT_EQ(edns_peer_answer(addr(1), peer_mode::edns, ans, R_NOERROR, 1), peer_verdict::use);
    len = edns_peer_form(addr(1), peer_mode::edns, q, sizeof q, out, sizeof out);
    ASSERT_EQ(edns_find(std::span<const uint8_t>(out, size_t(len)), &e), edns_scan::ok);
    ASSERT_EQ(e.cookie_len, 24);
    EXPECT_EQ(memcmp(e.cookie, ans.cookie, 24), 0);
    EXPECT_EQ(edns_peer_answer(addr(1), peer_mode::edns, ans, R_BADCOOKIE, 1),
              peer_verdict::resend_cookie);
    ans.cookie[0] ^= 1;
    EXPECT_EQ(edns_peer_answer(addr(1), peer_mode::edns, ans, R_NOERROR, 1), peer_verdict::drop);
    // a query too large for the buffer with its OPT record
    EXPECT_EQ(edns_peer_form(addr(1), peer_mode::edns, q, sizeof q, out, int(sizeof q) + 5), -1);
}

TEST_F(EdnsPeer, TableIsBounded)
{
    // Far more failed servers than the table holds: the first ones are
    // forgotten (asked with EDNS again), the last ones are still known.
    const int n = 4 * EDNS_PEER_SETS * EDNS_PEER_WAYS;
    const edns_info none;
    for (int i = 0; i < n; i++)
        EXPECT_EQ(edns_peer_answer(addr(0x0B000000u + uint32_t(i)), peer_mode::edns, none,
                                   R_FORMERR, 100 + i),
                  peer_verdict::resend_plain);
    int remembered = 0;
    for (int i = 0; i < n; i++)
        if (edns_peer_mode(addr(0x0B000000u + uint32_t(i)), false, 100 + n) == peer_mode::plain)
            remembered++;
    EXPECT_LE(remembered, EDNS_PEER_SETS * EDNS_PEER_WAYS);
    EXPECT_GT(remembered, EDNS_PEER_SETS * EDNS_PEER_WAYS / 2);
    EXPECT_EQ(edns_peer_mode(addr(0x0B000000u + uint32_t(n - 1)), false, 100 + n), peer_mode::plain);
}

}  // namespace
