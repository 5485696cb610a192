// Records of responses into cache records (rrextract), and their storage
// as whole RRsets (rrsetupdate).
#include <cstring>

#include "rrcache.h"
#include "resolve_support.h"

namespace {

// A message holding one record after a question; the record starts at
// rr_at.
struct one_rr {
    std::vector<uint8_t> m;
    size_t rr_at;
};

one_rr message_with(const char* owner, int type, uint32_t ttl, const std::vector<uint8_t>& rdata)
{
    msg_builder b(1, F_QR);
    b.question("q.test", T_A);
    size_t at = b.m.size();
    b.rr(ANSECT, owner, type, ttl, rdata);
    return {b.bytes(), at};
}

// rrextract on the record at offset at of message m; the cursor ends
// past the record, or failed.
int extract(const std::vector<uint8_t>& m, size_t at, datum** dp, char* name, char* target)
{
    msg_cursor c(m, at);
    const int n = rrextract(c, dp, name, DNS_NAME_TEXT_MAX, target);
    EXPECT_EQ(c.err(), n < 0);
    if (n >= 0) {
        EXPECT_EQ(c.pos(), at + size_t(n));
    }
    return n;
}

std::vector<uint8_t> cat2(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> be32(uint32_t v)
{
    std::vector<uint8_t> x(4);
    put_u32(v, x.data());
    return x;
}

struct bad_case {
    const char* what;
    int type;
    std::vector<uint8_t> rdata;
    int cut;  // bytes taken off the end of the message
};

class Malformed : public ResolveTest, public ::testing::WithParamInterface<bad_case> {};

TEST_P(Malformed, IsRefusedWithoutReadingOutside)
{
    const bad_case& c = GetParam();
    one_rr r = message_with("h.test", c.type, 3600, c.rdata);
    // The message is copied into a buffer of exactly its length, so that a
    // read past its end shows under the sanitizers.
    std::vector<uint8_t> m(r.m.begin(), r.m.end() - c.cut);
    datum* dp = nullptr;
    char name[DNS_NAME_TEXT_MAX], target[DNS_NAME_TEXT_MAX];
    EXPECT_EQ(extract(m, r.rr_at, &dp, name, target),
              -1)
        << c.what;
    EXPECT_EQ(dp, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Malformed,
    ::testing::Values(
        bad_case{"A of 5 bytes", T_A, {192, 0, 2, 1, 7}, 0},
        bad_case{"A of 3 bytes", T_A, {192, 0, 2}, 0},
        bad_case{"RDATA past the end", T_A, {192, 0, 2, 1}, 2},
        bad_case{"fixed fields past the end", T_A, {192, 0, 2, 1}, 8},
        bad_case{"owner only", T_A, {192, 0, 2, 1}, 14},
        bad_case{"NS name longer than its RDATA", T_NS, {3, 'a', 'b', 'c'}, 0},
        bad_case{"NS with bytes after its name", T_NS, {1, 'x', 0, 9, 9}, 0},
        bad_case{"NS name pointing past the end", T_NS, {0xC0, 0xFF}, 0},
        bad_case{"NS name pointing at itself", T_NS, {0xC0, 0x2A}, 0},
        bad_case{"MX without its name", T_MX, {0, 10}, 0},
        bad_case{"SOA without its numbers", T_SOA, {1, 'a', 0, 1, 'b', 0, 0, 0, 0, 1}, 0},
        bad_case{"TXT string longer than the RDATA", T_TXT, {9, 'a', 'b'}, 0},
        bad_case{"TXT empty", T_TXT, {}, 0},
        bad_case{"HINFO with one string", T_HINFO, {2, 'P', 'C'}, 0},
        bad_case{"SIG shorter than its fixed part", T_SIG, {0, 1, 5, 2, 0, 0}, 0},
        bad_case{"name with a zero byte", T_CNAME, {3, 'a', 0, 'b', 0}, 0}),
    [](const ::testing::TestParamInfo<bad_case>& i) { return "case" + std::to_string(i.index); });

TEST_F(ResolveTest, RrextractRecordsAndSkips)
{
    char name[DNS_NAME_TEXT_MAX], target[DNS_NAME_TEXT_MAX];
    datum* dp = nullptr;

    one_rr a = message_with("Host.Test", T_A, 300, a_data("192.0.2.9"));
    int n = extract(a.m, a.rr_at, &dp, name, target);
    EXPECT_EQ(n, int(a.m.size() - a.rr_at));
    ASSERT_NE(dp, nullptr);
    EXPECT_STREQ(name, "Host.Test");
    EXPECT_STREQ(target, "");
    EXPECT_EQ(dp->d_ttl, uint32_t(tt.tv_sec) + 300);
    EXPECT_EQ(dp->d_zone, 0);
    EXPECT_EQ(memcmp(dp->d_data, a_data("192.0.2.9").data(), 4), 0);
    db_free(dp);

    // NS and MX give their target; names inside become text.
    one_rr ns = message_with("z.test", T_NS, 300, msg_builder::name("NS1.z.test"));
    n = extract(ns.m, ns.rr_at, &dp, name, target);
    ASSERT_GT(n, 0);
    ASSERT_NE(dp, nullptr);
    EXPECT_STREQ(target, "NS1.z.test");
    EXPECT_STREQ(reinterpret_cast<const char*>(dp->d_data), "NS1.z.test");
    db_free(dp);
    one_rr mx = message_with("z.test", T_MX, 300, cat2({0, 5}, msg_builder::name("mail.z.test")));
    n = extract(mx.m, mx.rr_at, &dp, name, target);
    ASSERT_NE(dp, nullptr);
    EXPECT_STREQ(target, "mail.z.test");
    db_free(dp);

    // Message-only types are stepped over whole, without error.
    for (int type : {T_OPT, T_TSIG}) {
        one_rr u = message_with("z.test", type, 300, {1, 2, 3});
        n = extract(u.m, u.rr_at, &dp, name, target);
        EXPECT_EQ(n, int(u.m.size() - u.rr_at)) << type;
        EXPECT_EQ(dp, nullptr) << type;
    }
    // Opaque and unknown types are cached byte for byte; a known type whose
    // data lacks its layout (DNSKEY needs four bytes) is refused.
    for (int type : {T_NULL, T_NXT, 65280}) {
        one_rr u = message_with("z.test", type, 300, {1, 2, 3});
        n = extract(u.m, u.rr_at, &dp, name, target);
        EXPECT_EQ(n, int(u.m.size() - u.rr_at)) << type;
        ASSERT_NE(dp, nullptr) << type;
        EXPECT_EQ(dp->d_size, 3) << type;
        EXPECT_EQ(memcmp(dp->d_data, "\1\2\3", 3), 0) << type;
        db_free(dp);
    }
    one_rr key = message_with("z.test", T_DNSKEY, 300, {1, 2, 3});
    EXPECT_EQ(extract(key.m, key.rr_at, &dp, name, target),
              -1);
    EXPECT_EQ(dp, nullptr);

    // A lifetime beyond the cache's longest cannot wrap the expiry.
    one_rr big = message_with("z.test", T_A, 0xFFFFFFF0u, a_data("192.0.2.1"));
    extract(big.m, big.rr_at, &dp, name, nullptr);
    ASSERT_NE(dp, nullptr);
    EXPECT_EQ(dp->d_ttl, uint32_t(tt.tv_sec) + MAX_CACHE_TTL);
    db_free(dp);
}

TEST_F(ResolveTest, RrextractSignatures)
{
    const uint32_t now = uint32_t(tt.tv_sec);
    auto sig = [&](uint32_t orig_ttl, uint32_t expires, uint32_t inception) {
        std::vector<uint8_t> rd = {0, 1, 5, 2};  // covers A, algorithm, labels
        for (uint32_t v : {orig_ttl, expires, inception})
            rd = cat2(rd, be32(v));
        rd.push_back(0x12);
        rd.push_back(0x34);  // key tag
        rd = cat2(rd, msg_builder::name("signer.test"));
        rd = cat2(rd, {0xAA, 0xBB, 0xCC});
        return rd;
    };
    char name[DNS_NAME_TEXT_MAX];
    datum* dp = nullptr;
    struct sig_case {
        const char* what;
        uint32_t ttl, orig_ttl, expires, inception;
        bool kept;
        uint32_t lifetime;
    } cases[] = {
        {"TTL above the original: lowered", 7200, 3600, now + 86400, now - 60, true, 3600},
        {"expiring before the TTL: lowered", 3600, 3600, now + 100, now - 60, true, 100},
        {"inception in the future: skipped", 3600, 3600, now + 86400, now + 60, false, 0},
        {"expired: skipped", 3600, 3600, now, now - 600, false, 0},
    };
    for (const sig_case& c : cases) {
        one_rr r = message_with("a.test", T_SIG, c.ttl, sig(c.orig_ttl, c.expires, c.inception));
        int n = extract(r.m, r.rr_at, &dp, name, nullptr);
        EXPECT_EQ(n, int(r.m.size() - r.rr_at)) << c.what;
        EXPECT_EQ(dp != nullptr, c.kept) << c.what;
        if (dp != nullptr) {
            EXPECT_EQ(dp->d_ttl - now, c.lifetime) << c.what;
            // Inside: the 18 fixed bytes, the signer as text, the signature.
            EXPECT_EQ(dp->d_size, 18 + strlen("signer.test") + 1 + 3) << c.what;
            db_free(dp);
        }
    }
}

// Each set of the list as one response would bring it (credibility answer).
void store(const char* name, std::initializer_list<std::pair<const char*, uint32_t>> addrs)
{
    rrset_table table;
    for (const auto& [addr, ttl] : addrs) {
        datum* dp = savedata(C_IN, T_A, uint32_t(tt.tv_sec) + ttl, a_data(addr).data(), 4);
        dp->d_cred = DB_C_ANSWER;
        rrsetadd(table, name, dp);
    }
    rrsetupdate(table, UPD_NOTAUTH | UPD_NODATA | UPD_NOHINTS);
    rrset_table_free(table);
}

std::vector<std::pair<uint32_t, uint32_t>> cached(const char* name)
{
    std::vector<std::pair<uint32_t, uint32_t>> v;
    for (const datum* dp : records_at(name, T_A)) {
        uint32_t a;
        memcpy(&a, dp->d_data, 4);
        v.push_back({a, dp->d_ttl - uint32_t(tt.tv_sec)});
    }
    return v;
}

TEST_F(ResolveTest, RrsetsReplaceWholeOrNotAtAll)
{
    store("h.test", {{"192.0.2.1", 100}, {"192.0.2.2", 100}});
    EXPECT_EQ(cached("h.test"), (std::vector<std::pair<uint32_t, uint32_t>>{
                                    {ip("192.0.2.1"), 100}, {ip("192.0.2.2"), 100}}));
    // The same set again, later expiry: the cached set's expiry moves on,
    // nothing new is stored.
    store("h.test", {{"192.0.2.2", 300}, {"192.0.2.1", 300}});
    EXPECT_EQ(cached("h.test"), (std::vector<std::pair<uint32_t, uint32_t>>{
                                    {ip("192.0.2.1"), 300}, {ip("192.0.2.2"), 300}}));
    // A different set replaces the whole cached one.
    store("h.test", {{"192.0.2.3", 200}});
    EXPECT_EQ(cached("h.test"),
              (std::vector<std::pair<uint32_t, uint32_t>>{{ip("192.0.2.3"), 200}}));
    // A new set whose records differ in TTL, while a set is cached: nothing.
    store("h.test", {{"192.0.2.4", 200}, {"192.0.2.5", 100}});
    EXPECT_EQ(cached("h.test"),
              (std::vector<std::pair<uint32_t, uint32_t>>{{ip("192.0.2.3"), 200}}));
    // With nothing cached such a set is stored.
    store("k.test", {{"192.0.2.4", 200}, {"192.0.2.5", 100}});
    EXPECT_EQ(cached("k.test").size(), 2u);
}

TEST_F(ResolveTest, RrsetsNeverReplaceZoneData)
{
    // Zone data alone (no SOA above it): the rule of the RRset cache keeps
    // it, whatever the update rules would say.
    int z = add_zone("zone.test");
    datum* a = savedata(C_IN, T_A, 3600, a_data("192.0.2.50").data(), 4);
    a->d_zone = int16_t(z);
    a->d_cred = DB_C_ZONE;
    a->d_clev = 2;
    ASSERT_EQ(db_update("www.zone.test", a, a, UPD_NODATA, main_table), 0);

    datum* n = savedata(C_IN, T_A, uint32_t(tt.tv_sec) + 100, a_data("192.0.2.66").data(), 4);
    EXPECT_EQ(rrset_ttl_check("www.zone.test", {n}, false), 0);
    db_free(n);
    store("www.zone.test", {{"192.0.2.66", 100}});
    std::vector<datum*> v = records_at("www.zone.test", T_A);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(memcmp(v[0]->d_data, a_data("192.0.2.50").data(), 4), 0);
}

}  // namespace
