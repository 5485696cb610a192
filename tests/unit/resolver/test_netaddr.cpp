// Addresses, prefixes and endpoints of both families: parse tables with
// their standard text, prefix membership, socket-address round trips.
#include "resolver/netaddr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <unordered_set>

namespace {

// The text is copied into the returned string, so nothing refers to the local buffer afterwards.
std::string text_of(const net_addr& a)
{
    char buf[NA_TEXT_MAX];
    return na_format(a, buf, sizeof buf);
}

// Parses text the test expects to be valid. The check is an EXPECT because an ASSERT cannot be
// used in a function that returns a value; a bad text is reported and the test goes on.
net_addr addr(const char* text)
{
    net_addr a;
    EXPECT_EQ(na_parse(text, &a), 0) << text;
    return a;
}

// Each accepted text is parsed, formatted, compared with its standard form and parsed again. Each
// rejected one must leave the output untouched.
TEST(NetAddr, ParseAndStandardText)
{
    struct Case {
        const char* in;
        int family;        // 0: rejected
        const char* text;  // standard form
    };
    // For the compression rows: 2001:0:0:1:0:0:0:1 has zero runs of two and three groups, so the
    // second becomes "::". In 2001:db8:0:0:1:0:0:1 both runs have two groups, and the first is
    // taken.
    const Case cases[] = {
        {"192.0.2.1", AF_INET, "192.0.2.1"},
        {"0.0.0.0", AF_INET, "0.0.0.0"},
        {"255.255.255.255", AF_INET, "255.255.255.255"},
        {"::1", AF_INET6, "::1"},
        {"::", AF_INET6, "::"},
        {"2001:DB8::1", AF_INET6, "2001:db8::1"},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", AF_INET6, "2001:db8::1"},
        // One zero group is not compressed; of two runs the longer, then the first.
        {"2001:db8:0:1:1:1:1:1", AF_INET6, "2001:db8:0:1:1:1:1:1"},
        {"2001:0:0:1:0:0:0:1", AF_INET6, "2001:0:0:1::1"},
        {"2001:db8:0:0:1:0:0:1", AF_INET6, "2001:db8::1:0:0:1"},
        {"fe80::", AF_INET6, "fe80::"},
        {"::ffff:192.0.2.1", AF_INET6, "::ffff:192.0.2.1"},
        // Rejected: the short and permissive IPv4 forms, bad IPv6 text, garbage.
        {"192.0.2", 0, nullptr},
        {"192.0.2.256", 0, nullptr},
        {"0x7f.0.0.1", 0, nullptr},
        {"192.0.2.1 ", 0, nullptr},
        {"192.0.2.1/24", 0, nullptr},
        {"1::2::3", 0, nullptr},
        {"1:2:3:4:5:6:7:8:9", 0, nullptr},
        {"12345::1", 0, nullptr},
        {"::1/128", 0, nullptr},
        {"[::1]", 0, nullptr},
        {"2001:db8::g", 0, nullptr},
        {":1", 0, nullptr},
        {"1:", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const Case& c : cases) {
        net_addr a;
        // A marker that a parser writing its output before it has checked the whole text would
        // overwrite.
        a.bytes[0] = 0xAA;  // must stay when rejected
        const int rc = na_parse(c.in, &a);
        if (c.family == 0) {
            EXPECT_EQ(rc, NA_ERR_SYNTAX) << c.in;
            EXPECT_EQ(a.family, 0) << c.in;
            EXPECT_EQ(a.bytes[0], 0xAA) << c.in;
            continue;
        }
        ASSERT_EQ(rc, 0) << c.in;
        EXPECT_EQ(a.family, c.family) << c.in;
        EXPECT_EQ(text_of(a), c.text) << c.in;
        // The standard text reads back as the same address.
        EXPECT_EQ(addr(text_of(a).c_str()), a) << c.in;
    }
    // A null text is a syntax error like any other, and with it a null output pointer is accepted.
    // An address without a family still formats, as "?".
    EXPECT_EQ(na_parse(nullptr, nullptr), NA_ERR_SYNTAX);
    EXPECT_EQ(text_of(net_addr{}), "?");
}

TEST(NetAddr, IPv4KeepsNetworkOrderAndZeroTail)
{
    const net_addr a = addr("192.0.2.1");
    // inet_addr gives network byte order, so equality here shows that na_v4 and na_from_v4 do no
    // byte swapping.
    EXPECT_EQ(na_v4(a), inet_addr("192.0.2.1"));
    EXPECT_EQ(na_from_v4(inet_addr("192.0.2.1")), a);
    // An IPv4 address uses the first 4 of the 16 bytes; the rest must be zero.
    for (int i = 4; i < 16; i++)
        EXPECT_EQ(a.bytes[i], 0);
    EXPECT_EQ(na_v4(addr("::1")), 0u);
    // The IPv4 address 0.0.0.1 and the IPv6 address ::1 differ as keys.
    EXPECT_NE(addr("0.0.0.1"), addr("::1"));
    EXPECT_LT(addr("255.255.255.255"), addr("::"));
    // Three insertions with one duplicate leave two keys, so equality keeps the families apart and
    // equal addresses meet in the set.
    std::unordered_set<net_addr, net_addr_hash> set{addr("0.0.0.1"), addr("::1"), addr("::1")};
    EXPECT_EQ(set.size(), 2u);
}

TEST(NetAddr, Classes)
{
    EXPECT_TRUE(na_is_loopback(addr("127.0.0.53")));
    EXPECT_TRUE(na_is_loopback(addr("::1")));
    EXPECT_FALSE(na_is_loopback(addr("::2")));
    EXPECT_FALSE(na_is_loopback(addr("128.0.0.1")));
    EXPECT_TRUE(na_is_any(addr("0.0.0.0")));
    EXPECT_TRUE(na_is_any(addr("::")));
    EXPECT_FALSE(na_is_any(addr("::1")));
    EXPECT_TRUE(na_is_link_local(addr("fe80::1")));
    // Link-local is fe80::/10. The first ten bits of febf still match those of fe80, while fec0 is
    // the first value past the range.
    EXPECT_TRUE(na_is_link_local(addr("febf::1")));
    EXPECT_FALSE(na_is_link_local(addr("fec0::1")));
    EXPECT_EQ(na_unmap(addr("::ffff:192.0.2.1")), addr("192.0.2.1"));
    EXPECT_EQ(na_unmap(addr("::192.0.2.1")), addr("::192.0.2.1"));
    EXPECT_EQ(na_unmap(addr("::1")), addr("::1"));
}

TEST(NetPrefix, ParseAndText)
{
    struct Case {
        const char* in;
        int rc;
        const char* text;
    };
    const Case cases[] = {
        {"2001:db8::/32", 0, "2001:db8::/32"},
        {"2001:db8:ffff::1/32", 0, "2001:db8::/32"},  // host bits cleared
        {"2001:db8::1", 0, "2001:db8::1/128"},
        {"::/0", 0, "::/0"},
        {"fe80::/10", 0, "fe80::/10"},
        {"fe80:ffff::/9", 0, "fe80::/9"},
        {"10.1.2.3/8", 0, "10.0.0.0/8"},
        {"192.0.2.255/25", 0, "192.0.2.128/25"},
        {"192.0.2.1", 0, "192.0.2.1/32"},
        {"0.0.0.0/0", 0, "0.0.0.0/0"},
        {"10.0.0.0/33", NA_ERR_PREFIX, nullptr},
        {"2001:db8::/129", NA_ERR_PREFIX, nullptr},
        {"2001:db8::/", NA_ERR_PREFIX, nullptr},
        {"2001:db8::/-1", NA_ERR_PREFIX, nullptr},
        {"2001:db8::/3x", NA_ERR_PREFIX, nullptr},
        {"2001:db8::/0032", NA_ERR_PREFIX, nullptr},
        {"10/8", NA_ERR_SYNTAX, nullptr},
        {"/8", NA_ERR_SYNTAX, nullptr},
        {"2001:db8::1::/64", NA_ERR_SYNTAX, nullptr},
    };
    for (const Case& c : cases) {
        net_prefix p;
        // The code is checked for every row, but p is read only after success.
        EXPECT_EQ(na_parse_prefix(c.in, &p), c.rc) << c.in;
        if (c.rc != 0)
            continue;
        char buf[NA_PREFIX_TEXT_MAX];
        EXPECT_STREQ(na_format_prefix(p, buf, sizeof buf), c.text) << c.in;
    }
}

TEST(NetPrefix, Membership)
{
    struct Case {
        const char* prefix;
        const char* address;
        bool member;
    };
    // The /33 and /25 rows test a length that ends inside a byte. Bit 33 is the top bit of the
    // third group, clear in 7fff and set in 8000; for /25 it is the top bit of the last byte, set
    // in 200 and clear in 127.
    const Case cases[] = {
        {"2001:db8::/32", "2001:db8::1", true},
        {"2001:db8::/32", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", true},
        {"2001:db8::/32", "2001:db9::", false},
        {"2001:db8::/33", "2001:db8:7fff::1", true},
        {"2001:db8::/33", "2001:db8:8000::1", false},
        {"2001:db8::1", "2001:db8::1", true},
        {"2001:db8::1", "2001:db8::2", false},
        {"::/0", "2001:db8::1", true},
        {"::/0", "192.0.2.1", false},  // never across families
        {"0.0.0.0/0", "::1", false},
        {"0.0.0.0/0", "192.0.2.1", true},
        {"192.0.2.128/25", "192.0.2.200", true},
        {"192.0.2.128/25", "192.0.2.127", false},
        {"10.0.0.0/8", "::ffff:10.0.0.1", false},  // mapped addresses are unmapped on reading
    };
    for (const Case& c : cases) {
        net_prefix p;
        ASSERT_EQ(na_parse_prefix(c.prefix, &p), 0) << c.prefix;
        EXPECT_EQ(na_prefix_match(p, addr(c.address)), c.member) << c.prefix << " " << c.address;
    }
    // 48 bits are exactly three groups, so abcd stays and the final 1 is cleared.
    EXPECT_EQ(na_prefix_of(addr("2001:db8:abcd::1"), 48), (net_prefix{addr("2001:db8:abcd::"), 48}));
    // A length beyond the family's width is cut to it, here 99 to 32.
    EXPECT_EQ(na_prefix_of(addr("10.9.8.7"), 99).len, 32);
    // A prefix without a family matches nothing, not even an address without one.
    EXPECT_FALSE(na_prefix_match(net_prefix{}, net_addr{}));
}

TEST(NetEndpoint, ParseAndText)
{
    struct Case {
        const char* in;
        int rc;
        const char* text;  // "[address].port"
    };
    // A text without a port takes the default passed in, 53 here. After a bare IPv6 address only
    // "@" can introduce a port, as a colon would read as part of the address; with brackets both
    // separators work. Brackets around an IPv4 address are refused. Port 0 and anything above
    // 65535 are port errors.
    const Case cases[] = {
        {"192.0.2.1", 0, "[192.0.2.1].53"},
        {"192.0.2.1:5353", 0, "[192.0.2.1].5353"},
        {"192.0.2.1@5353", 0, "[192.0.2.1].5353"},
        {"2001:db8::1", 0, "[2001:db8::1].53"},
        {"[2001:db8::1]", 0, "[2001:db8::1].53"},
        {"[2001:db8::1]:5353", 0, "[2001:db8::1].5353"},
        {"[2001:db8::1]@5353", 0, "[2001:db8::1].5353"},
        {"2001:db8::1@65535", 0, "[2001:db8::1].65535"},
        {"::1", 0, "[::1].53"},
        {"192.0.2.1:0", NA_ERR_PORT, nullptr},
        {"192.0.2.1:65536", NA_ERR_PORT, nullptr},
        {"192.0.2.1:", NA_ERR_PORT, nullptr},
        {"192.0.2.1:53x", NA_ERR_PORT, nullptr},
        {"[2001:db8::1]:", NA_ERR_PORT, nullptr},
        {"[192.0.2.1]:53", NA_ERR_SYNTAX, nullptr},
        {"[2001:db8::1", NA_ERR_SYNTAX, nullptr},
        {"[2001:db8::1]53", NA_ERR_SYNTAX, nullptr},
        {"2001:db8::1:53:", NA_ERR_SYNTAX, nullptr},
        {"host.example:53", NA_ERR_SYNTAX, nullptr},
        {"", NA_ERR_SYNTAX, nullptr},
    };
    for (const Case& c : cases) {
        net_endpoint e;
        EXPECT_EQ(na_parse_endpoint(c.in, 53, &e), c.rc) << c.in;
        if (c.rc != 0)
            continue;
        char buf[NA_ENDPOINT_TEXT_MAX];
        EXPECT_STREQ(na_format_endpoint(e, buf, sizeof buf), c.text) << c.in;
    }
    // "2001:db8::1:53" is an address (eight groups with "::"), not a port.
    net_endpoint e;
    ASSERT_EQ(na_parse_endpoint("2001:db8::1:53", 53, &e), 0);
    EXPECT_EQ(text_of(e.addr), "2001:db8::1:53");
    EXPECT_STRNE(na_strerror(NA_ERR_PORT), na_strerror(NA_ERR_SYNTAX));
}

// Goes from text to endpoint to socket address and back, then tries inputs that must be refused.
TEST(NetEndpoint, SockaddrRoundTrip)
{
    for (const char* text : {"[2001:db8::1]:853", "192.0.2.1:53", "[::1]:1"}) {
        net_endpoint e;
        ASSERT_EQ(na_parse_endpoint(text, 0, &e), 0) << text;
        sockaddr_storage ss;
        const socklen_t len = na_to_sockaddr(e, &ss);
        // A length of 0 means that no socket address could be made.
        ASSERT_GT(len, 0u) << text;
        EXPECT_EQ(ss.ss_family, e.addr.family) << text;
        net_endpoint back;
        ASSERT_EQ(na_from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len, &back), 0) << text;
        EXPECT_EQ(back, e) << text;
        // One byte short of the family's size is refused.
        EXPECT_EQ(na_from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len - 1, &back), NA_ERR_SYNTAX);
    }
    // A mapped peer address reads as IPv4; the port arrives in host order.
    sockaddr_in6 s6{};
    s6.sin6_family = AF_INET6;
    s6.sin6_port = htons(4242);
    // The peer address is written as IPv6, yet the endpoint must compare equal to the plain IPv4
    // address, so na_from_sockaddr unmaps it.
    ASSERT_EQ(inet_pton(AF_INET6, "::ffff:192.0.2.9", &s6.sin6_addr), 1);
    net_endpoint e;
    ASSERT_EQ(na_from_sockaddr(reinterpret_cast<sockaddr*>(&s6), sizeof s6, &e), 0);
    EXPECT_EQ(e.addr, addr("192.0.2.9"));
    EXPECT_EQ(e.port, 4242);
    sockaddr_storage ss;
    // An endpoint without a family has no socket address form.
    EXPECT_EQ(na_to_sockaddr(net_endpoint{}, &ss), 0u);
    sockaddr un{};
    un.sa_family = AF_UNIX;
    // The full size of the structure is passed, so that the foreign family is the reason for the
    // refusal.
    EXPECT_EQ(na_from_sockaddr(&un, sizeof un, &e), NA_ERR_SYNTAX);
}

TEST(NetAddr, ReverseNames)
{
    char buf[NA_REVERSE_NAME_MAX];
    // The four bytes appear in reverse order, each in decimal.
    EXPECT_STREQ(na_reverse_name(addr("192.0.2.1"), buf, sizeof buf), "1.2.0.192.in-addr.arpa");
    // All 32 hex digits are written, last first, including the leading zeros that the text form
    // drops: group 567 counts as 0567 and comes out as 7.6.5.0.
    EXPECT_STREQ(na_reverse_name(addr("2001:db8::567:89ab"), buf, sizeof buf),
                 "b.a.9.8.7.6.5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa");
    EXPECT_EQ(na_reverse_name(net_addr{}, buf, sizeof buf), nullptr);
    // An IPv6 reverse name needs 72 characters and a terminator. A buffer of 20 gives null rather
    // than a shortened name, which would stand for something else.
    EXPECT_EQ(na_reverse_name(addr("2001:db8::1"), buf, 20), nullptr);
}

}  // namespace
