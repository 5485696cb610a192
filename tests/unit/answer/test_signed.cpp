// Answers from a small signed zone (an NSEC chain, signatures whose bytes
// name what they sign) for requests with and without the DO bit: the
// RRSIGs beside each RRset, the NSEC proofs of NXDOMAIN, NODATA, empty
// non-terminals and wildcards, delegations with and without DS, DS from
// the parent side, and truncation.
#include <algorithm>
#include <cstring>
#include <map>

#include "denial.h"
#include "query_support.h"
#include "resolver/edns.h"

namespace {

std::vector<uint8_t> wire_of(const char* name)
{
    std::vector<uint8_t> w(DNS_NAME_WIRE_MAX);
    int n = dn_comp(name, w.data(), int(w.size()), nullptr, nullptr);
    EXPECT_GT(n, 0) << name;
    w.resize(size_t(n));
    return w;
}

// The internal form of wire RDATA of type.
std::vector<uint8_t> internal(int type, const std::vector<uint8_t>& rdata)
{
    std::vector<uint8_t> out(rdata.size() + size_t(2) * DNS_NAME_TEXT_MAX);
    int n = rdata_from_wire(rdata.data(), rdata.size(), 0, int(rdata.size()), type, out.data(),
                            int(out.size()));
    EXPECT_GE(n, 0) << type;
    out.resize(size_t(std::max(n, 0)));
    return out;
}

// An RRSIG of type covered by signer "s.test" whose signature is the text
// sig (labels: of owner, not counting a leading "*").
std::vector<uint8_t> rrsig(int covered, int labels, const std::string& sig)
{
    std::vector<uint8_t> r = cat({u16_be(uint16_t(covered)), {13, uint8_t(labels)}, {0, 0, 0x0e, 0x10}, {0xff, 0xff, 0xff, 0xff}, {0, 0, 0, 1}, u16_be(4711), wire_of("s.test")});
    r.insert(r.end(), sig.begin(), sig.end());
    return internal(T_RRSIG, r);
}

// An NSEC to next with a bitmap of window 0 holding types.
std::vector<uint8_t> nsec(const char* next, std::initializer_list<int> types)
{
    std::vector<uint8_t> map(32, 0);
    int top = 0;
    for (int t : types) {
        map[size_t(t / 8)] |= uint8_t(0x80 >> (t % 8));
        top = std::max(top, t / 8 + 1);
    }
    std::vector<uint8_t> r = wire_of(next);
    r.push_back(0);
    r.push_back(uint8_t(top));
    r.insert(r.end(), map.begin(), map.begin() + top);
    return internal(T_NSEC, r);
}

std::string mnemonic(int type)
{
    static const std::map<int, std::string> m = {
        {T_A, "A"}, {T_NS, "NS"}, {T_SOA, "SOA"}, {T_TXT, "TXT"}, {T_DS, "DS"}, {T_RRSIG, "RRSIG"}, {T_NSEC, "NSEC"}, {T_DNSKEY, "DNSKEY"}, {T_MX, "MX"}};
    auto it = m.find(type);
    return it != m.end() ? it->second : std::to_string(type);
}

// The rows of a section, OPT left out, sorted.
std::vector<std::string> rows(const std::vector<rr_row>& sect)
{
    std::vector<std::string> v;
    for (const rr_row& r : sect)
        if (r.type != T_OPT)
            v.push_back(r.name + " " + mnemonic(r.type) + " " + r.data);
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<uint8_t> query_do(const char* name, int type, bool dnssec, int payload = 4096)
{
    std::vector<uint8_t> q = make_query(name, type);
    q.resize(q.size() + EDNS_OPT_FIXED);
    int n = edns_append(q.data(), int(q.size() - EDNS_OPT_FIXED), int(q.size()),
                        uint16_t(payload), dnssec ? EDNS_FLAG_DO : 0, nullptr, 0);
    EXPECT_GT(n, 0);
    q.resize(size_t(n));
    return q;
}

class Signed : public QueryTest {
protected:
    int z = 0;
    std::string sigtext = "";  // appended to every signature (to make them large)

    // Zone data with its signature.
    void signed_rr(const char* name, int type, const std::vector<uint8_t>& data, int labels)
    {
        zrr(z, name, type, data);
        bool first = true;
        for (datum* dp = node(name)->data; dp != nullptr; dp = dp->d_next)
            if (dp->d_type == T_RRSIG && get_u16(dp->d_data) == type)
                first = false;
        if (first)
            zrr(z, name, T_RRSIG, rrsig(type, labels, std::string(name) + "/" + mnemonic(type) + sigtext));
    }
    namebuf* node(const char* name)
    {
        hash_table* htp = main_table;
        const char* fname = nullptr;
        return nlookup(name, &htp, &fname, 0);
    }

    // s.test: an NSEC chain over s.test, a, d (an unsigned delegation), e
    // (signed, with DS), ns, *.w and x.y (y an empty non-terminal).
    void load()
    {
        z = add_zone("s.test");
        signed_rr("s.test", T_SOA, soa_form("ns.s.test", "h.s.test", 1, 300), 2);
        signed_rr("s.test", T_NS, names_form({"ns.s.test"}), 2);
        signed_rr("s.test", T_DNSKEY, {1, 0, 3, 13, 'k', 'e', 'y'}, 2);
        signed_rr("s.test", T_NSEC, nsec("a.s.test", {T_SOA, T_NS, T_DNSKEY, T_NSEC, T_RRSIG}), 2);
        signed_rr("a.s.test", T_A, a_form("192.0.2.1"), 3);
        signed_rr("a.s.test", T_NSEC, nsec("d.s.test", {T_A, T_NSEC, T_RRSIG}), 3);
        zrr(z, "d.s.test", T_NS, names_form({"ns.d.s.test"}));
        // glue with a signature (a careless signer): never served with it
        signed_rr("ns.d.s.test", T_A, a_form("192.0.2.53"), 4);
        signed_rr("d.s.test", T_NSEC, nsec("e.s.test", {T_NS, T_NSEC, T_RRSIG}), 3);
        zrr(z, "e.s.test", T_NS, names_form({"ns.elsewhere.test"}));
        signed_rr("e.s.test", T_DS, {0x30, 0x39, 13, 2, 0xde, 0xad}, 3);
        signed_rr("e.s.test", T_NSEC, nsec("ns.s.test", {T_NS, T_DS, T_NSEC, T_RRSIG}), 3);
        signed_rr("ns.s.test", T_A, a_form("192.0.2.2"), 3);
        signed_rr("ns.s.test", T_NSEC, nsec("*.w.s.test", {T_A, T_NSEC, T_RRSIG}), 3);
        signed_rr("*.w.s.test", T_TXT, {4, 'w', 'i', 'l', 'd'}, 3);
        signed_rr("*.w.s.test", T_NSEC, nsec("x.y.s.test", {T_TXT, T_NSEC, T_RRSIG}), 4);
        signed_rr("x.y.s.test", T_A, a_form("192.0.2.3"), 4);
        signed_rr("x.y.s.test", T_NSEC, nsec("s.test", {T_A, T_NSEC, T_RRSIG}), 4);
    }

    void TearDown() override
    {
        denial_index_reset();
        QueryTest::TearDown();
    }
};

const std::vector<std::string> SOA = {"s.test SOA ns.s.test h.s.test 1",
                                      "s.test RRSIG s.test/SOA"};
const std::vector<std::string> APEX_NS = {"s.test NS ns.s.test", "s.test RRSIG s.test/NS"};
const std::vector<std::string> NS_ADDR = {"ns.s.test A 192.0.2.2", "ns.s.test RRSIG ns.s.test/A"};

std::vector<std::string> nsec_of(const char* owner, const char* next)
{
    return {std::string(owner) + " NSEC " + next, std::string(owner) + " RRSIG " + owner + "/NSEC"};
}

std::vector<std::string> all(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> v;
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    std::sort(v.begin(), v.end());
    return v;
}

struct signed_case {
    const char* what;
    const char* name;
    int type;
    int rcode;
    bool aa;
    std::vector<std::string> an, ns, ar;
};

TEST_F(Signed, AnswersWithDoCarrySignaturesAndProofs)
{
    load();
    const std::vector<signed_case> cases = {
        {"positive", "a.s.test", T_A, R_NOERROR, true, {"a.s.test A 192.0.2.1", "a.s.test RRSIG a.s.test/A"}, all({APEX_NS}), all({NS_ADDR})},
        {"nxdomain: the name and the wildcard covered", "b.s.test", T_A, R_NXDOMAIN, true, {}, all({SOA, nsec_of("a.s.test", "d.s.test"), nsec_of("s.test", "a.s.test")}), {}},
        {"nxdomain below an existing name", "q.a.s.test", T_A, R_NXDOMAIN, true, {}, all({SOA, nsec_of("a.s.test", "d.s.test")}), {}},
        {"nodata", "a.s.test", T_TXT, R_NOERROR, true, {}, all({SOA, nsec_of("a.s.test", "d.s.test")}), {}},
        {"empty non-terminal", "y.s.test", T_A, R_NOERROR, true, {}, all({SOA, nsec_of("*.w.s.test", "x.y.s.test")}), {}},
        {"wildcard answer: the name itself covered", "foo.w.s.test", T_TXT, R_NOERROR, true, {"foo.w.s.test RRSIG *.w.s.test/TXT", "foo.w.s.test TXT wild"}, all({APEX_NS, nsec_of("*.w.s.test", "x.y.s.test")}), all({NS_ADDR})},
        {"wildcard without the type", "foo.w.s.test", T_A, R_NOERROR, true, {}, all({SOA, nsec_of("*.w.s.test", "x.y.s.test")}), {}},
        {"insecure delegation: NSEC without DS", "host.d.s.test", T_A, R_NOERROR, false, {}, all({{"d.s.test NS ns.d.s.test"}, nsec_of("d.s.test", "e.s.test")}), {"ns.d.s.test A 192.0.2.53"}},
        {"secure delegation: signed DS", "host.e.s.test", T_A, R_NOERROR, false, {}, all({{"e.s.test NS ns.elsewhere.test", "e.s.test DS 30390d02dead", "e.s.test RRSIG e.s.test/DS"}}), {}},
        {"DS from the parent side (and no NS records beside it)", "e.s.test", T_DS, R_NOERROR, true, {"e.s.test DS 30390d02dead", "e.s.test RRSIG e.s.test/DS"}, {}, {}},
        {"no DS at a delegation: the parent's NODATA", "d.s.test", T_DS, R_NOERROR, true, {}, all({SOA, nsec_of("d.s.test", "e.s.test")}), {}},
        {"a type asked for explicitly", "a.s.test", T_NSEC, R_NOERROR, true,
         nsec_of("a.s.test", "d.s.test"), all({APEX_NS}), all({NS_ADDR})},
    };
    for (const signed_case& c : cases) {
        answer a = ask(query_do(c.name, c.type, true), 4096, true);
        ASSERT_TRUE(a.parsed) << c.what;
        EXPECT_EQ(a.h.rcode, c.rcode) << c.what;
        EXPECT_EQ(a.h.aa, c.aa) << c.what;
        EXPECT_EQ(a.h.tc, 0) << c.what;
        EXPECT_EQ(rows(a.an), all({c.an})) << c.what;
        EXPECT_EQ(rows(a.ns), c.ns) << c.what;
        EXPECT_EQ(rows(a.ar), c.ar) << c.what;
    }
}

TEST_F(Signed, WithoutDoNothingIsAdded)
{
    load();
    for (bool edns : {false, true}) {
        answer pos = ask(edns ? query_do("a.s.test", T_A, false) : make_query("a.s.test", T_A),
                         4096, true);
        EXPECT_EQ(rows(pos.an), (std::vector<std::string>{"a.s.test A 192.0.2.1"}));
        EXPECT_EQ(rows(pos.ns), (std::vector<std::string>{"s.test NS ns.s.test"}));
        EXPECT_EQ(rows(pos.ar), (std::vector<std::string>{"ns.s.test A 192.0.2.2"}));
        answer neg = ask(edns ? query_do("b.s.test", T_A, false) : make_query("b.s.test", T_A),
                         4096, true);
        EXPECT_EQ(neg.h.rcode, R_NXDOMAIN);
        EXPECT_EQ(rows(neg.ns), (std::vector<std::string>{"s.test SOA ns.s.test h.s.test 1"}));
        answer ref = ask(edns ? query_do("host.e.s.test", T_A, false)
                              : make_query("host.e.s.test", T_A),
                         4096, true);
        EXPECT_EQ(rows(ref.ns), (std::vector<std::string>{"e.s.test NS ns.elsewhere.test"}));
    }
}

TEST_F(Signed, WhatDoesNotFitOverUdp)
{
    // Signatures of 150 bytes: a positive answer with its authority fits
    // 512 bytes once the additional section's name is left out; an
    // NXDOMAIN with three signatures does not fit and is cut to whole
    // RRsets with TC set.
    sigtext = std::string(150 - 12, '.');
    load();
    answer pos = ask(query_do("a.s.test", T_A, true, 512), 512);
    ASSERT_TRUE(pos.parsed);
    EXPECT_EQ(pos.h.tc, 0);
    EXPECT_EQ(pos.an.size(), 2u);
    EXPECT_EQ(pos.ns.size(), 2u);
    EXPECT_EQ(rows(pos.ar), std::vector<std::string>{});  // the name's A and RRSIG left out whole

    answer neg = ask(query_do("b.s.test", T_A, true, 512), 512);
    ASSERT_TRUE(neg.parsed);
    EXPECT_LE(neg.len, 512);
    EXPECT_EQ(neg.h.tc, 1);
    EXPECT_EQ(neg.h.rcode, R_NXDOMAIN);
    // whole RRsets only: every RRSIG beside the record it signs
    std::vector<std::string> r = rows(neg.ns);
    for (const std::string& row : r)
        if (row.find(" RRSIG ") == std::string::npos) {
            std::string owner = row.substr(0, row.find(' '));
            std::string type = row.substr(owner.size() + 1, row.find(' ', owner.size() + 1) - owner.size() - 1);
            bool sig = std::any_of(r.begin(), r.end(), [&](const std::string& s) {
                return s.rfind(owner + " RRSIG " + owner + "/" + type, 0) == 0;
            });
            EXPECT_TRUE(sig) << row;
        }

    // Over TCP the whole proof goes out.
    answer tcp = ask(query_do("b.s.test", T_A, true), 4096, true);
    EXPECT_EQ(tcp.h.tc, 0);
    EXPECT_EQ(tcp.ns.size(), 6u);
}

}  // namespace
