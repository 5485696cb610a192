// Server cookies: the layout and hash against a published example, the
// checks of age, secret and address, and the option of an answer.
#include "cookie.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "resolver/wire.h"
#include "settings.h"

namespace {

// Turns hex digits into bytes, two at a time: "2464" gives 0x24 and 0x64. The loop needs both
// digits of a pair, so an odd last digit is dropped, and nothing here rejects a character that is
// no hex digit.
std::vector<uint8_t> hex(const char* s)
{
    std::vector<uint8_t> v;
    for (; s[0] != '\0' && s[1] != '\0'; s += 2) {
        char pair[3] = {s[0], s[1], '\0'};
        v.push_back(uint8_t(strtoul(pair, nullptr, 16)));
    }
    return v;
}

TEST(ServerCookie, PublishedExample)
{
    // Client 198.51.100.100 learning a new server cookie.
    std::vector<uint8_t> secret = hex("e5ea6cea8d6fb71577c602f03985c75a");
    std::vector<uint8_t> cc = hex("2464c4abcf10c957");
    uint8_t addr[4] = {198, 51, 100, 100};
    uint8_t sc[SERVER_COOKIE_LEN];
    // The time goes into the cookie as four octets, high octet first: 1559731985 is 0x5cf79f11,
    // which is found in the expected text after its first four octets. The last eight octets are
    // the hash.
    server_cookie_make(secret.data(), cc.data(), addr, 4, 1559731985, sc);
    EXPECT_EQ(std::vector<uint8_t>(sc, sc + sizeof sc), hex("010000005cf79f111f8130c3eee29480"));
}

TEST(ServerCookie, Validity)
{
    std::vector<uint8_t> secret = hex("009e604a6e419cd6a010ed980eea3d8a");
    // Differs from the other secret in its first octet alone.
    std::vector<uint8_t> other = hex("ff0102030405060708090a0b0c0d0e0f");
    std::vector<uint8_t> cc = hex("0102030405060708");
    uint8_t addr[4] = {127, 0, 0, 1}, addr2[4] = {127, 0, 0, 2};
    // Far enough from both ends of 32 bits that adding the lifetime or taking off the future
    // allowance does not wrap.
    const uint32_t made = 2000000000;
    uint8_t sc[SERVER_COOKIE_LEN];
    server_cookie_make(secret.data(), cc.data(), addr, 4, made, sc);
    // Rows after the first change one input of the fresh cookie. Both age limits are inclusive:
    // exactly COOKIE_LIFETIME old or COOKIE_FUTURE ahead still passes, and one second more fails.
    const struct {
        const char* what;
        const uint8_t* secret;
        const uint8_t* addr;
        uint32_t now;
        int len;
        bool want;
    } cases[] = {
        {"fresh", secret.data(), addr, made, SERVER_COOKIE_LEN, true},
        {"an hour old", secret.data(), addr, made + COOKIE_LIFETIME, SERVER_COOKIE_LEN, true},
        {"too old", secret.data(), addr, made + COOKIE_LIFETIME + 1, SERVER_COOKIE_LEN, false},
        {"from the near future", secret.data(), addr, made - COOKIE_FUTURE, SERVER_COOKIE_LEN, true},
        {"from the far future", secret.data(), addr, made - COOKIE_FUTURE - 1, SERVER_COOKIE_LEN,
         false},
        {"another secret", other.data(), addr, made, SERVER_COOKIE_LEN, false},
        {"another client", secret.data(), addr2, made, SERVER_COOKIE_LEN, false},
        {"wrong length", secret.data(), addr, made, SERVER_COOKIE_LEN - 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server_cookie_valid(c.secret, cc.data(), sc, c.len, c.addr, 4, c.now), c.want)
            << c.what;
    uint8_t bad[SERVER_COOKIE_LEN];
    memcpy(bad, sc, sizeof bad);
    // Octet 15 is the last of the hash, so a single wrong bit there must be enough to fail the
    // check.
    bad[15] ^= 1;
    EXPECT_FALSE(server_cookie_valid(secret.data(), cc.data(), bad, SERVER_COOKIE_LEN, addr, 4, made));
}

TEST(ServerCookie, AnswerOption)
{
    // The secret is a global read by the answer code. It has to stay the same through this test,
    // or the cookie sent back below would not be recognised.
    memcpy(cookie_secret, hex("00112233445566778899aabbccddeeff").data(), COOKIE_SECRET_LEN);
    net_sockaddr from{};
    from.sin.sin_family = AF_INET;
    from.sin.sin_addr.s_addr = htonl(0x7f000001);
    edns_info e;
    e.present = true;
    memcpy(e.cookie, hex("0102030405060708").data(), 8);
    e.cookie_len = 8;
    uint8_t opt[EDNS_OPTION_HEADER + COOKIE_MAX];
    const uint32_t t0 = 2000000000;
    // Four octets of option header, then 8 of client cookie and 16 of server cookie.
    ASSERT_EQ(cookie_answer_option(e, from, t0, opt), 4 + 24);
    EXPECT_EQ(get_u16(opt), EDNS_OPT_COOKIE);
    EXPECT_EQ(get_u16(opt + 2), 24);
    EXPECT_EQ(memcmp(opt + 4, e.cookie, 8), 0);
    // sent back: kept while young, renewed once older than COOKIE_RENEW
    memcpy(e.cookie + 8, opt + 12, SERVER_COOKIE_LEN);
    e.cookie_len = 24;
    uint8_t again[sizeof opt];
    ASSERT_EQ(cookie_answer_option(e, from, t0 + 10, again), 28);
    EXPECT_EQ(memcmp(again, opt, 28), 0);
    // The same cookie from another client (an IPv6 one) is not its own:
    // a new server cookie, which that client then keeps.
    net_endpoint v6;
    ASSERT_EQ(na_parse_endpoint("[2001:db8::7]:5353", 0, &v6), 0);
    const net_sockaddr from6 = na_sockaddr(v6);
    uint8_t other[sizeof opt];
    ASSERT_EQ(cookie_answer_option(e, from6, t0 + 10, other), 28);
    EXPECT_NE(memcmp(other + 12, opt + 12, SERVER_COOKIE_LEN), 0);
    // A copy, because e must keep the cookie of the IPv4 client for the renewal check further
    // down.
    edns_info e6 = e;
    memcpy(e6.cookie + 8, other + 12, SERVER_COOKIE_LEN);
    ASSERT_EQ(cookie_answer_option(e6, from6, t0 + 20, again), 28);
    EXPECT_EQ(memcmp(again, other, 28), 0);
    ASSERT_EQ(cookie_answer_option(e, from, t0 + COOKIE_RENEW + 1, again), 28);
    EXPECT_NE(memcmp(again, opt, 28), 0);
    // The time lies 4 (option header) + 8 (client cookie) + 4 octets into the option; a renewed
    // cookie carries the time of its renewal.
    EXPECT_EQ(get_u32(again + 12 + 4), t0 + COOKIE_RENEW + 1);
    // With cookies switched off no option is written and the length is 0. The switch is global, so
    // it is put back at once.
    no_cookies = 1;
    EXPECT_EQ(cookie_answer_option(e, from, t0, again), 0);
    no_cookies = 0;
}

}  // namespace
