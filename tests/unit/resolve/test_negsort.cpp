// Negative caching (cache_n_resp) and the sorting of address answers.
#include <cstring>

#include "handoff.h"
#include "response.h"
#include "resolve_support.h"
#include "sortlist.h"

namespace {

// Builds DNS messages byte by byte and checks what the resolver makes of them. A table of negative
// responses goes through cache_n_resp, and the cache is then searched for the entry, its lifetime,
// credibility, source and stored SOA. The sorting tests build bare answer sections, let sort_rr
// reorder them in place against one network, and read the addresses back out in their new order.
// The builders and the readers must agree on the record layout, because the expected values are
// compared after that round trip.
std::vector<uint8_t> soa_rdata(uint32_t minimum)
{
    std::vector<uint8_t> rd = msg_builder::name("ns.z.test");
    std::vector<uint8_t> r = msg_builder::name("h.z.test");
    rd.insert(rd.end(), r.begin(), r.end());
    // Five 32-bit numbers follow the two names, MINIMUM last. They make the 20 bytes that the
    // parameterised test later steps over to reach the zone name.
    for (uint32_t v : {1u, 3600u, 600u, 86400u, minimum}) {
        uint8_t b[4];
        put_u32(v, b);
        rd.insert(rd.end(), b, b + 4);
    }
    return rd;
}

// One response and the cache entry expected from it. The expected lifetime is the lowest of
// auth_ttl, minimum and 600 seconds: 3600 with a minimum of 120 gives 120, and 86400 with 86400
// gives 600.
struct neg_case {
    const char* what;
    int rcode;
    bool aa;
    int auth_type;  // 0: no authority section
    uint32_t auth_ttl;
    uint32_t minimum;  // the SOA's MINIMUM field
    int cut;           // bytes taken off the end
    int entry_type;    // -1: nothing cached
    // Seconds from now, not the absolute time the entry holds.
    uint32_t lifetime;
    bool with_soa;
};

class NegativeCache : public ResolveTest, public ::testing::WithParamInterface<neg_case> {};

TEST_P(NegativeCache, LifetimeAndForm)
{
    const neg_case& c = GetParam();
    // The response code sits in the low four bits of the flags word, so it can be or-ed in as it
    // is.
    msg_builder b(7, uint16_t(F_QR | (c.aa ? F_AA : 0) | c.rcode));
    b.question("gone.z.test", T_MX);
    if (c.auth_type == T_SOA)
        b.rr(NSSECT, "z.test", T_SOA, c.auth_ttl, soa_rdata(c.minimum));
    else if (c.auth_type == T_NS)
        b.rr(NSSECT, "z.test", T_NS, c.auth_ttl, msg_builder::name("ns.z.test"));
    std::vector<uint8_t> m = b.bytes();
    // Shortening the message leaves its header counts as they were, so the header still announces
    // an authority record that is no longer whole.
    m.resize(m.size() - size_t(c.cut));
    // The sender reaches the cache through this global, which must be set before the call;
    // d_source is compared with it below. It is cleared straight after, ahead of the checks that
    // can leave the test early.
    db_sender_addr = ip("192.0.2.53");
    bool stored = cache_n_resp(m.data(), int(m.size()));
    db_sender_addr = 0;
    EXPECT_EQ(stored, c.entry_type >= 0) << c.what;

    std::vector<datum*> got;
    // Both types are searched because the entry's type depends on the response: NXDOMAIN is kept
    // under T_SOA, NODATA under the type asked for, here T_MX. Collecting both also shows up an
    // entry stored under the wrong one.
    for (int t : {T_MX, T_SOA})
        for (datum* dp : records("gone.z.test", t))
            got.push_back(dp);
    if (c.entry_type < 0) {
        EXPECT_TRUE(got.empty()) << c.what;
        return;
    }
    // Must be an ASSERT, since got[0] is read next.
    ASSERT_EQ(got.size(), 1u) << c.what;
    datum* dp = got[0];
    EXPECT_EQ(dp->d_type, c.entry_type) << c.what;
    EXPECT_EQ(dp->d_rcode, unsigned(c.rcode == R_NXDOMAIN ? 3 : RCODE_NODATA)) << c.what;
    // d_ttl is an absolute expiry time, so the current time is taken off to get the lifetime.
    EXPECT_EQ(dp->d_ttl - uint32_t(tt.tv_sec), c.lifetime) << c.what;
    EXPECT_EQ(dp->d_cred, c.aa ? DB_C_AUTH : DB_C_ANSWER) << c.what;
    EXPECT_EQ(dp->d_source, ip("192.0.2.53")) << c.what;
    if (c.with_soa) {
        // The SOA's names, its numbers, then the zone.
        ASSERT_GT(dp->d_size, 0) << c.what;
        // The stored SOA holds its names as zero-terminated text, not as wire-format labels, so
        // strlen plus one steps over each.
        const char* p = reinterpret_cast<const char*>(dp->d_data);
        EXPECT_STREQ(p, "ns.z.test");
        p += strlen(p) + 1;
        EXPECT_STREQ(p, "h.z.test");
        // Steps over the second name, its terminator and the five 32-bit numbers.
        p += strlen(p) + 1 + 20;
        EXPECT_STREQ(p, "z.test");
    } else {
        EXPECT_EQ(dp->d_size, 0) << c.what;
    }
}

// The cuts follow from the record's size. The SOA data is 11 + 10 + 20 = 41 bytes, so a cut of 5
// ends inside its numbers, while a cut of 46 removes all of it and 5 of the 10 fixed bytes before
// it.
INSTANTIATE_TEST_SUITE_P(
    Table, NegativeCache,
    ::testing::Values(
        neg_case{"NODATA without authority: not cached", R_NOERROR, true, 0, 0, 0, 0, -1, 0,
                 false},
        neg_case{"NXDOMAIN with an SOA of a day: capped at 600 s", R_NXDOMAIN, true, T_SOA, 86400,
                 86400, 0, T_SOA, 600, true},
        neg_case{"NXDOMAIN, SOA TTL 300 below its MINIMUM: 300 s", R_NXDOMAIN, true, T_SOA, 300,
                 86400, 0, T_SOA, 300, true},
        neg_case{"NXDOMAIN, MINIMUM 120 below the SOA TTL: 120 s", R_NXDOMAIN, true, T_SOA, 3600,
                 120, 0, T_SOA, 120, true},
        neg_case{"NODATA with an SOA: the asked type", R_NOERROR, true, T_SOA, 120, 86400, 0, T_MX,
                 120, true},
        neg_case{"NXDOMAIN with an NS as authority: not cached", R_NXDOMAIN, true, T_NS, 300, 0, 0,
                 -1, 0, false},
        neg_case{"not authoritative: answer credibility", R_NXDOMAIN, false, T_SOA, 200, 86400, 0,
                 T_SOA, 200, true},
        neg_case{"ends inside the authority record: nothing", R_NXDOMAIN, true, T_SOA, 300, 86400,
                 5, -1, 0, false},
        neg_case{"ends inside its fixed fields: nothing", R_NXDOMAIN, true, T_SOA, 300, 86400, 46,
                 -1, 0, false}),
    [](const ::testing::TestParamInfo<neg_case>& i) { return "case" + std::to_string(i.index); });

// An answer section of A records (class IN) for sorting.
std::vector<uint8_t> answers(std::initializer_list<const char*> addrs)
{
    msg_builder b(1, F_QR);
    b.question("h.test", T_A);
    // Marks where the header and question end, so that the returned bytes start at the first
    // answer record, which is where sort_rr expects its pointer.
    size_t at = b.m.size();
    for (const char* a : addrs)
        b.rr(ANSECT, "h.test", T_A, 60, a_data(a));
    return std::vector<uint8_t>(b.m.begin() + long(at), b.m.end());
}

std::vector<uint32_t> order_of(const std::vector<uint8_t>& rrs)
{
    std::vector<uint32_t> v;
    const uint8_t* eom = rrs.data() + rrs.size();
    for (const uint8_t* p = rrs.data(); p < eom;) {
        // After the name come type, class and TTL, 8 bytes in all, then the data length at offset
        // 8 and the data at offset 10. The walk relies on whole records.
        p += name_skip(p, eom);
        int rdlen = get_u16(p + 8);
        p += 10;
        uint32_t a;
        // The address stays in network byte order, and memcpy is used because a record can start
        // at any alignment.
        memcpy(&a, p, 4);
        v.push_back(a);
        p += rdlen;
    }
    return v;
}

TEST_F(ResolveTest, SortRrMovesTheNearAddressFirst)
{
    netinfo net{nullptr, ip("192.168.5.0"), ip("255.255.255.0"), ip("192.168.5.1"), {}};
    struct sort_case {
        const char* what;
        std::vector<uint8_t> rrs;
        // A result of 1 does not prove an exchange: it is also expected when the near address
        // already leads. 0 means that no address lies on the network.
        int result;
        std::vector<uint32_t> after;
    } cases[] = {
        {"exchanged", answers({"10.1.1.1", "192.168.5.7"}), 1, {ip("192.168.5.7"), ip("10.1.1.1")}},
        {"only the addresses move", answers({"10.1.1.1", "10.2.2.2", "192.168.5.9"}), 1, {ip("192.168.5.9"), ip("10.2.2.2"), ip("10.1.1.1")}},
        {"already first", answers({"192.168.5.7", "10.1.1.1"}), 1, {ip("192.168.5.7"), ip("10.1.1.1")}},
        {"none on the network", answers({"10.1.1.1", "10.2.2.2"}), 0, {ip("10.1.1.1"), ip("10.2.2.2")}},
    };
    // Not const, because sort_rr rewrites the records in place.
    for (sort_case& c : cases) {
        int n = int(order_of(c.rrs).size());
        EXPECT_EQ(sort_rr(c.rrs.data(), n, &net, c.rrs.data() + c.rrs.size()), c.result) << c.what;
        EXPECT_EQ(order_of(c.rrs), c.after) << c.what;
    }
    // Records cut short stop the walk and change nothing.
    std::vector<uint8_t> cut = answers({"10.1.1.1", "192.168.5.7"});
    // The vector itself stays whole; the next call merely passes an end two bytes early, inside
    // the last address. The copy shows that nothing was written.
    std::vector<uint8_t> before = cut;
    EXPECT_EQ(sort_rr(cut.data(), 2, &net, cut.data() + cut.size() - 2), 1);
    EXPECT_EQ(cut, before);
    EXPECT_EQ(sort_rr(cut.data(), 3, &net, cut.data() + cut.size()), 1);  // a count too high
    // One record: nothing to sort.
    std::vector<uint8_t> one = answers({"10.1.1.1"});
    sort_response(one.data(), 1, &net, one.data() + one.size());
    EXPECT_EQ(order_of(one), std::vector<uint32_t>{ip("10.1.1.1")});
}

// A and AAAA records mixed (class IN) for sorting: "a.b.c.d" or IPv6 text.
std::vector<uint8_t> mixed(std::initializer_list<const char*> addrs)
{
    msg_builder b(1, F_QR);
    b.question("h.test", T_ANY);
    size_t at = b.m.size();
    for (const char* a : addrs) {
        net_addr na;
        // EXPECT, since ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(na_parse(a, &na), 0) << a;
        if (na_is_v4(na))
            b.rr(ANSECT, "h.test", T_A, 60, a_data(a));
        else
            b.rr(ANSECT, "h.test", T_AAAA, 60, std::vector<uint8_t>(na.bytes, na.bytes + 16));
    }
    return std::vector<uint8_t>(b.m.begin() + long(at), b.m.end());
}

std::vector<std::string> texts_of(const std::vector<uint8_t>& rrs)
{
    std::vector<std::string> v;
    const uint8_t* eom = rrs.data() + rrs.size();
    for (const uint8_t* p = rrs.data(); p < eom;) {
        p += name_skip(p, eom);
        // The type is read before p moves on to the data, as it decides how the address bytes are
        // turned into text.
        const int type = get_u16(p), rdlen = get_u16(p + 8);
        p += 10;
        char buf[NA_TEXT_MAX];
        uint32_t w;
        std::memcpy(&w, p, 4);
        v.push_back(na_format(type == T_AAAA ? na_from_v6(p) : na_from_v4(w), buf, sizeof buf));
        p += rdlen;
    }
    return v;
}

// An IPv6 network moves an AAAA record of it before the other AAAA
// records, and leaves the A records alone; an IPv4 network the reverse.
TEST_F(ResolveTest, SortRrByIpv6Network)
{
    net_prefix p;
    ASSERT_EQ(na_parse_prefix("2001:db8:5::/48", &p), 0);
    // The test owns this network and frees it at the end. The loop uses EXPECT, so a failing case
    // still reaches the free.
    netinfo* net6 = netinfo_new6(p);
    ASSERT_NE(net6, nullptr);
    netinfo net4{nullptr, ip("192.168.5.0"), ip("255.255.255.0"), ip("192.168.5.1"), {}};
    struct sort_case {
        const char* what;
        // Each case names its own network, as the address family of the network decides which
        // records may move. With the IPv4 one, the two A records change places in positions three
        // and four while both AAAA records stay put.
        const netinfo* net;
        std::vector<uint8_t> rrs;
        int result;
        std::vector<std::string> after;
    } cases[] = {
        {"AAAA exchanged", net6, mixed({"2001:db8:9::1", "10.1.1.1", "2001:db8:5::7"}), 1, {"2001:db8:5::7", "10.1.1.1", "2001:db8:9::1"}},
        {"none on the network", net6, mixed({"2001:db8:9::1", "2001:db8:6::1"}), 0, {"2001:db8:9::1", "2001:db8:6::1"}},
        {"A records untouched by an IPv6 network", net6, mixed({"10.1.1.1", "192.168.5.7"}), 0, {"10.1.1.1", "192.168.5.7"}},
        {"AAAA untouched by an IPv4 network", &net4, mixed({"2001:db8:9::1", "2001:db8:5::7", "10.1.1.1", "192.168.5.7"}), 1, {"2001:db8:9::1", "2001:db8:5::7", "192.168.5.7", "10.1.1.1"}},
    };
    for (sort_case& c : cases) {
        int n = int(texts_of(c.rrs).size());
        EXPECT_EQ(sort_rr(c.rrs.data(), n, c.net, c.rrs.data() + c.rrs.size()), c.result) << c.what;
        EXPECT_EQ(texts_of(c.rrs), c.after) << c.what;
    }
    std::free(net6);
}

}  // namespace
