// The OPT record: finding and checking it in a message, writing, appending
// and removing it, the agreed UDP size; and SipHash-2-4.
#include "resolver/edns.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "resolver/siphash.h"
#include "resolver/wire.h"

namespace {

using bytes = std::vector<uint8_t>;

// A query for "a." with the given section counts, then the records.
bytes message(int an, int ns, int ar, const bytes& records)
{
    // Twelve header bytes, then the question a./A/IN, 19 bytes in all. The counts are written as
    // given and not compared with the records, so a case can announce two records and supply one
    // that is cut.
    bytes m = {0x12, 0x34, 0, 0, 0, 1, 0, uint8_t(an), 0, uint8_t(ns), 0, uint8_t(ar),
               1, 'a', 0, 0, 1, 0, 1};
    m.insert(m.end(), records.begin(), records.end());
    return m;
}

// Writes the owner and ten fixed bytes: type, UDP size in the class field, TTL, and the length of
// the options. The default root owner makes that 11 bytes before the options. Nothing is checked,
// so broken options and a wrong owner can be built too.
bytes opt(uint16_t payload, uint32_t ttl, const bytes& options = {}, const bytes& owner = {0})
{
    bytes r = owner;
    uint8_t f[10];
    put_u16(T_OPT, f);
    put_u16(payload, f + 2);
    put_u32(ttl, f + 4);
    put_u16(uint16_t(options.size()), f + 8);
    r.insert(r.end(), f, f + 10);
    r.insert(r.end(), options.begin(), options.end());
    return r;
}

bytes cat(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const bytes a_rr = {1, 'a', 0, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 1};
// Option code 10, length 8, then the eight cookie bytes; tests that need only the value start at
// offset 4.
const bytes cookie8 = {0, 10, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};

// The fields after want are compared only when want is ok, so the other rows leave them at their
// defaults.
struct find_case {
    const char* what;
    bytes msg;
    edns_scan want;
    int payload = 0;
    int version = 0;
    int flags = 0;
    int cookie_len = 0;
    bool cookie_malformed = false;
};

TEST(EdnsFind, Table)
{
    // The OPT's TTL holds the extended rcode, the version and 16 flag bits, so 0x00018000 reads as
    // version 1 with flag 0x8000. A record that is cut short gives none, while a complete OPT with
    // broken options, a wrong owner or a wrong section gives formerr. A cookie of bad length is
    // milder: the scan stays ok, with cookie_len 0 and the malformed mark set.
    const std::vector<find_case> cases = {
        {"no OPT", message(0, 0, 0, {}), edns_scan::none, 0, 0, 0, 0, false},
        {"plain OPT", message(0, 0, 1, opt(1232, 0)), edns_scan::ok, 1232, 0, 0, 0, false},
        {"version 1 and DO", message(0, 0, 1, opt(4096, 0x0001'8000)), edns_scan::ok, 4096, 1,
         0x8000, 0, false},
        {"after another additional record", message(0, 0, 2, cat(a_rr, opt(512, 0))),
         edns_scan::ok, 512, 0, 0, 0, false},
        {"unknown option skipped, cookie read",
         message(0, 0, 1, opt(1232, 0, cat({0xfd, 0xe9, 0, 2, 9, 9}, cookie8))), edns_scan::ok,
         1232, 0, 0, 8, false},
        {"cookie of 9 bytes", message(0, 0, 1, opt(1232, 0, {0, 10, 0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9})),
         edns_scan::ok, 1232, 0, 0, 0, true},
        {"trailing byte after the OPT",
         [] { bytes m = message(0, 0, 1, opt(1232, 0)); m.push_back(0); return m; }(), edns_scan::ok,
         1232},
        {"two OPT", message(0, 0, 2, cat(opt(1232, 0), opt(1232, 0))), edns_scan::formerr},
        {"OPT in the answer", message(1, 0, 0, opt(1232, 0)), edns_scan::formerr},
        {"OPT in the authority", message(0, 1, 0, opt(1232, 0)), edns_scan::formerr},
        {"OPT owner not root", message(0, 0, 1, opt(1232, 0, {}, {1, 'x', 0})), edns_scan::formerr},
        {"option overruns", message(0, 0, 1, opt(1232, 0, {0, 10, 0, 20, 1, 2})), edns_scan::formerr},
        {"option header cut", message(0, 0, 1, opt(1232, 0, {0, 10, 0})), edns_scan::formerr},
        {"record cut before the OPT", message(0, 0, 2, bytes(a_rr.begin(), a_rr.end() - 1)),
         edns_scan::none},
        {"OPT cut short", [] { bytes m = message(0, 0, 1, opt(1232, 0)); m.pop_back(); return m; }(),
         edns_scan::none},
    };
    for (const find_case& c : cases) {
        edns_info e;
        edns_scan r = edns_find(c.msg, &e);
        EXPECT_EQ(r, c.want) << c.what;
        if (c.want != edns_scan::ok)
            continue;
        EXPECT_TRUE(e.present) << c.what;
        EXPECT_EQ(e.payload, c.payload) << c.what;
        EXPECT_EQ(e.version, c.version) << c.what;
        EXPECT_EQ(e.flags, c.flags) << c.what;
        EXPECT_EQ(e.cookie_len, c.cookie_len) << c.what;
        EXPECT_EQ(e.cookie_malformed, c.cookie_malformed) << c.what;
        EXPECT_EQ(e.opt_pos + e.opt_len <= c.msg.size(), true) << c.what;
        // In the ok rows the root owner takes one byte, so the low byte of the type is at offset 2
        // of the record.
        EXPECT_EQ(c.msg[e.opt_pos + 2], T_OPT) << c.what;
    }
}

TEST(EdnsWrite, AppendFindStripRoundTrip)
{
    bytes m = message(0, 0, 0, {});
    const size_t plain = m.size();
    // Appending works in place and needs spare room behind the message: here 11 fixed bytes and 12
    // of options.
    m.resize(plain + 64);
    uint8_t opts[32];
    // Four bytes of option header and eight of cookie make 12.
    int optlen = edns_put_option(opts, sizeof opts, EDNS_OPT_COOKIE, cookie8.data() + 4, 8);
    ASSERT_EQ(optlen, 12);
    int len = edns_append(m.data(), int(plain), int(m.size()), 1232, EDNS_FLAG_DO, opts, optlen);
    ASSERT_EQ(len, int(plain) + EDNS_OPT_FIXED + 12);
    edns_info e;
    ASSERT_EQ(edns_find(std::span<const uint8_t>(m.data(), size_t(len)), &e), edns_scan::ok);
    EXPECT_EQ(e.payload, 1232);
    EXPECT_EQ(e.flags, EDNS_FLAG_DO);
    EXPECT_EQ(e.version, 0);
    ASSERT_EQ(e.cookie_len, 8);
    EXPECT_EQ(memcmp(e.cookie, cookie8.data() + 4, 8), 0);
    // Stripping relies on the position and length that edns_find stored in e, so e must describe
    // this same message. The length returns to the plain one and the additional count, bytes 10
    // and 11, to zero.
    EXPECT_EQ(edns_strip(m.data(), len, e), int(plain));
    EXPECT_EQ(get_u16(m.data() + 10), 0);
    // no room: the message stays as it was
    EXPECT_EQ(edns_append(m.data(), int(plain), int(plain) + EDNS_OPT_FIXED - 1, 1232, 0, nullptr, 0), -1);
    // The buffer was one byte short. Had the count been raised before the room was checked, the
    // header would announce a record that is not there.
    EXPECT_EQ(get_u16(m.data() + 10), 0);
}

TEST(EdnsWrite, ExtendedRcode)
{
    uint8_t b[EDNS_OPT_FIXED];
    // R_BADVERS is 16, too large for the header's four rcode bits; its upper part, 1, travels in
    // the OPT.
    ASSERT_EQ(edns_put(b, sizeof b, 1232, R_BADVERS, 0, nullptr, 0), EDNS_OPT_FIXED);
    bytes m = message(0, 0, 1, bytes(b, b + sizeof b));
    edns_info e;
    ASSERT_EQ(edns_find(m, &e), edns_scan::ok);
    EXPECT_EQ(edns_rcode(m.data(), e), R_BADVERS);
    m[3] |= 0x03;  // low bits in the header
    // Both parts are joined: 1 << 4 from the OPT and 3 from the header give 19.
    EXPECT_EQ(edns_rcode(m.data(), e), R_BADVERS | 3);
}

TEST(EdnsLimit, Table)
{
    const struct {
        bool present;
        int payload, ours, want;
    } cases[] = {
        {false, 0, 1232, 512},
        {true, 0, 1232, 512},
        {true, 511, 1232, 512},
        {true, 512, 1232, 512},
        {true, 1232, 1232, 1232},
        {true, 4096, 1232, 1232},
        {true, 65535, 4096, 4096},
        {true, 1400, 4096, 1400},
    };
    // The result is the smaller of the two sizes but at least 512: 511 against 1232 gives 512,
    // 4096 gives 1232, and 1400 against 4096 gives 1400. Without an OPT it is 512.
    for (const auto& c : cases) {
        edns_info e;
        e.present = c.present;
        e.payload = uint16_t(c.payload);
        EXPECT_EQ(edns_udp_limit(e, c.ours), c.want) << c.payload << " " << c.ours;
    }
}

TEST(SipHash, ReferenceVector)
{
    // The vector of the algorithm's paper: key 00..0f, message 00..0e.
    uint8_t key[16], msg[15];
    for (int i = 0; i < 16; i++)
        key[i] = uint8_t(i);
    for (int i = 0; i < 15; i++)
        msg[i] = uint8_t(i);
    // Fifteen bytes make one whole 8-byte block and a tail of seven. The lengths 0 and 8 below
    // cover the empty tail, without and with a whole block before it.
    EXPECT_EQ(siphash24(key, msg, sizeof msg), 0xa129ca6149be45e5ull);
    EXPECT_EQ(siphash24(key, msg, 0), 0x726fdb47dd0e0e31ull);
    EXPECT_EQ(siphash24(key, msg, 8), 0x93f5f5799a932462ull);
}

}  // namespace
