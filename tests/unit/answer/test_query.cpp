// The answer builder (ns_answer) against a small database: answers,
// negative answers, CNAME chains, wildcards, referrals, the additional
// section, truncation, the version query, the fake inverse query, the
// malformed and unsupported requests, zone transfer vetting and the
// per-zone access lists.  Also one round trip through ns_req over UDP.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "compat/syslog.h"
#include "flags.h"
#include "nameser.h"
#include "net.h"
#include "ns_req.h"
#include "resolver/edns.h"
#include "settings.h"
#include "query_support.h"

namespace {

// Works on its own copy and lets two sections be compared in any order, which is needed because
// address records rotate between answers. Duplicates are kept, so a record given twice still makes
// the comparison fail.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// The text form of an SOA ends with the serial, here 7; the timers after it do not appear and so
// are not compared.
const char* const SOA_TEXT = "example.com SOA ns1.example.com hostmaster.example.com 7";
const std::vector<std::string> APEX_NS = {"example.com NS ns1.example.com",
                                          "example.com NS ns2.example.com"};
const std::vector<std::string> NS_GLUE = {"ns1.example.com A 192.0.2.1",
                                          "ns2.example.com A 192.0.2.2"};

// One row of the table: the question, the header bits expected, and the full contents of the three
// record sections. An empty list means that the section must be empty, not that it goes unchecked.
struct answer_case {
    const char* what;
    const char* name;
    int type;
    bool rd;
    int rcode;
    bool aa;
    std::vector<std::string> an, ns, ar;
};

class Answers : public QueryTest, public ::testing::WithParamInterface<answer_case> {};

// Runs for each row of the table below. The zone is loaded anew in the row's own fixture, so the
// rotation left by one row does not reach another.
TEST_P(Answers, FromTheExampleZone)
{
    const answer_case& c = GetParam();
    load_example();
    answer a = ask(c.name, c.type, c.rd);
    ASSERT_TRUE(a.parsed) << c.what;
    EXPECT_EQ(a.h.id, 0x1234);
    EXPECT_EQ(a.h.qr, 1);
    EXPECT_EQ(a.h.rcode, c.rcode) << c.what;
    EXPECT_EQ(a.h.aa, c.aa) << c.what;
    EXPECT_EQ(a.h.tc, 0) << c.what;
    // Recursion is offered whether or not the row asked for it: RA tells what the server can do,
    // while RD is the client's wish.
    EXPECT_EQ(a.h.ra, 1) << c.what;
    ASSERT_EQ(a.qd.size(), 1u);
    EXPECT_EQ(a.qd[0].name, c.name);
    EXPECT_EQ(sorted(a.texts(a.an)), sorted(c.an)) << c.what;
    EXPECT_EQ(sorted(a.texts(a.ns)), sorted(c.ns)) << c.what;
    EXPECT_EQ(sorted(a.texts(a.ar)), sorted(c.ar)) << c.what;
}

// Joins two record lists. The first is taken by value, so the shared constants passed in stay as
// they are.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> WWW = {"www.example.com A 192.0.2.10", "www.example.com A 192.0.2.11",
                                      "www.example.com A 192.0.2.12"};

// Answers from the zone's own data have AA set; the referral to sub.example.com has it clear and
// an empty answer section. A wildcard match is given under the name that was asked. The tests are
// called case0, case1 and so on, since gtest takes only letters, digits and underscores in such
// names and the row texts contain spaces; the texts appear in the failure messages instead.
INSTANTIATE_TEST_SUITE_P(
    Table, Answers,
    ::testing::Values(
        answer_case{"exact", "www.example.com", T_A, false, R_NOERROR, true, WWW, APEX_NS, NS_GLUE},
        answer_case{"case-insensitive", "WWW.Example.COM", T_A, false, R_NOERROR, true, {"WWW.Example.COM A 192.0.2.10", "WWW.Example.COM A 192.0.2.11", "WWW.Example.COM A 192.0.2.12"}, APEX_NS, NS_GLUE},
        answer_case{"nxdomain", "nothere.example.com", T_A, true, R_NXDOMAIN, true, {}, {SOA_TEXT}, {}},
        answer_case{"nodata", "www.example.com", T_TXT, true, R_NOERROR, true, {}, {SOA_TEXT}, {}},
        answer_case{"mx with additional", "mail.example.com", T_MX, false, R_NOERROR, true, {"mail.example.com MX 10 mx.example.com"}, APEX_NS, plus({"mx.example.com A 192.0.2.20"}, NS_GLUE)},
        answer_case{"wildcard", "a.b.wild.example.com", T_A, false, R_NOERROR, true, {"a.b.wild.example.com A 192.0.2.30"}, APEX_NS, NS_GLUE},
        answer_case{"cname followed", "alias.example.com", T_A, false, R_NOERROR, true,
                    plus({"alias.example.com CNAME www.example.com"}, WWW), APEX_NS, NS_GLUE},
        answer_case{"cname asked", "alias.example.com", T_CNAME, false, R_NOERROR, true, {"alias.example.com CNAME www.example.com"}, APEX_NS, NS_GLUE},
        answer_case{"ns at apex: no repeat in authority", "example.com", T_NS, false, R_NOERROR, true, APEX_NS, {}, NS_GLUE},
        answer_case{"referral inside our zone", "host.sub.example.com", T_A, false, R_NOERROR, false, {}, {"sub.example.com NS ns.sub.example.com"}, {"ns.sub.example.com A 192.0.2.40"}}),
    [](const ::testing::TestParamInfo<answer_case>& i) { return "case" + std::to_string(i.index); });

TEST_F(QueryTest, DelegationWithRecursionIsForwarded)
{
    load_example();
    // The result is ignored on purpose: with RD set there is no answer yet, only a query sent on,
    // which the action Return stands for.
    ask("host.sub.example.com", T_A, true);
    EXPECT_EQ(last_action, req_action::Return);
    // One query to the delegated server, with RD clear, an id of its own
    // and the client's question.
    ASSERT_EQ(sent_queries.size(), 1u);
    // A reference into sent_queries, so no further query may be asked while it is in use.
    const sent_query& q = sent_queries[0];
    EXPECT_EQ(q.to.sin_addr.s_addr, htonl(0xC0000228));  // 192.0.2.40
    // Compared without conversion: ns_port is kept in network byte order, like sin_port.
    EXPECT_EQ(q.to.sin_port, ns_port);
    // Queries and answers share one message format, so the answer parser reads the forwarded query
    // too.
    answer a = parse_answer(q.msg.data(), int(q.msg.size()));
    ASSERT_TRUE(a.parsed);
    EXPECT_EQ(a.h.qr, 0);
    EXPECT_EQ(a.h.rd, 0);
    ASSERT_EQ(a.qd.size(), 1u);
    EXPECT_EQ(a.qd[0].name, "host.sub.example.com");
    EXPECT_EQ(a.an.size() + a.ns.size(), 0u);
    // Nothing more than our OPT record: the payload we offer, and a client
    // cookie.
    ASSERT_EQ(a.ar.size(), 1u);
    EXPECT_EQ(a.ar[0].type, T_OPT);
    // In an OPT record the class field holds the UDP payload size, not a class.
    EXPECT_EQ(a.ar[0].cls, config_edns_payload());
    edns_info e;
    ASSERT_EQ(edns_find(q.msg, &e), edns_scan::ok);
    // Just the client half: this server has not yet given us a cookie of its own to send back.
    EXPECT_EQ(e.cookie_len, COOKIE_CLIENT_LEN);
}

TEST_F(QueryTest, AnyAtTheApexListsEverySetAndTheServers)
{
    load_example();
    answer a = ask("example.com", T_ANY);
    ASSERT_TRUE(a.parsed);
    EXPECT_TRUE(a.h.aa);
    // The two NS records are expected in the answer and once more in the authority section. That
    // differs from a query for type NS at the apex, where the authority section stays empty.
    EXPECT_EQ(sorted(a.texts(a.an)), sorted(plus({SOA_TEXT}, APEX_NS)));
    EXPECT_EQ(sorted(a.texts(a.ns)), sorted(APEX_NS));
}

TEST_F(QueryTest, CnameChainOfEightIsFollowedNineIsServfail)
{
    int z = add_zone("chain.test");
    zrr(z, "chain.test", T_SOA, soa_form("ns.chain.test", "h.chain.test", 1, 60));
    char from[32], to[32];
    // Builds a0 to a1 up to a7 to a8, eight links; the address is at a8. The b names below have
    // one link more, b0 to b9, and so go just past the limit.
    for (int i = 0; i < 8; i++) {
        snprintf(from, sizeof from, "a%d.chain.test", i);
        snprintf(to, sizeof to, "a%d.chain.test", i + 1);
        zrr(z, from, T_CNAME, names_form({to}));
    }
    zrr(z, "a8.chain.test", T_A, a_form("192.0.2.8"));
    for (int i = 0; i < 9; i++) {
        snprintf(from, sizeof from, "b%d.chain.test", i);
        snprintf(to, sizeof to, "b%d.chain.test", i + 1);
        zrr(z, from, T_CNAME, names_form({to}));
    }
    zrr(z, "b9.chain.test", T_A, a_form("192.0.2.9"));

    answer a = ask("a0.chain.test", T_A);
    ASSERT_TRUE(a.parsed);
    EXPECT_EQ(a.h.rcode, R_NOERROR);
    // Eight CNAMEs and the address at the end of the chain, in the order in which they were
    // followed.
    ASSERT_EQ(a.an.size(), 9u);
    EXPECT_EQ(a.an[7].text(), "a7.chain.test CNAME a8.chain.test");
    EXPECT_EQ(a.an[8].text(), "a8.chain.test A 192.0.2.8");

    answer b = ask("b0.chain.test", T_A);
    ASSERT_TRUE(b.parsed);
    EXPECT_EQ(b.h.rcode, R_SERVFAIL);
    // The chain as far as it was followed stays in the answer although the code is SERVFAIL: nine
    // CNAMEs, but not the address at b9.
    ASSERT_EQ(b.an.size(), 9u);
    for (const rr_row& r : b.an)
        EXPECT_EQ(r.type, T_CNAME);
    EXPECT_EQ(b.an[8].text(), "b8.chain.test CNAME b9.chain.test");
}

TEST_F(QueryTest, CnameLoopEndsInServfail)
{
    int z = add_zone("loop.test");
    zrr(z, "loop.test", T_SOA, soa_form("ns.loop.test", "h.loop.test", 1, 60));
    // The name points to itself. The count of links ends the loop, so the same record is in the
    // answer once for each step, MAXCNAMES + 1 times in all.
    zrr(z, "x.loop.test", T_CNAME, names_form({"x.loop.test"}));
    answer a = ask("x.loop.test", T_A);
    ASSERT_TRUE(a.parsed);
    EXPECT_EQ(a.h.rcode, R_SERVFAIL);
    EXPECT_EQ(a.an.size(), size_t(MAXCNAMES + 1));
}

TEST_F(QueryTest, AddressRecordsRotateButPointersDoNot)
{
    load_example();
    std::vector<std::string> firsts;
    // Four queries for three addresses: the first three answers must each start with a different
    // address, and the fourth must start as the first did, so the rotation moves by one and has a
    // period of three.
    for (int i = 0; i < 4; i++) {
        answer a = ask("www.example.com", T_A);
        ASSERT_EQ(a.an.size(), 3u);
        firsts.push_back(a.an[0].data);
    }
    EXPECT_NE(firsts[0], firsts[1]);
    EXPECT_NE(firsts[1], firsts[2]);
    EXPECT_NE(firsts[0], firsts[2]);
    EXPECT_EQ(firsts[0], firsts[3]);

    int z = add_zone("2.0.192.in-addr.arpa");
    zrr(z, "2.0.192.in-addr.arpa", T_SOA, soa_form("ns1.example.com", "h.example.com", 1, 60));
    zrr(z, "10.2.0.192.in-addr.arpa", T_PTR, names_form({"one.example.com"}));
    zrr(z, "10.2.0.192.in-addr.arpa", T_PTR, names_form({"two.example.com"}));
    // Pointer records keep the order in which they were added, however often they are asked for.
    for (int i = 0; i < 3; i++) {
        answer a = ask("10.2.0.192.in-addr.arpa", T_PTR);
        ASSERT_EQ(a.an.size(), 2u);
        EXPECT_EQ(a.an[0].data, "one.example.com");
    }
}

TEST_F(QueryTest, TruncatedOverUdpWholeOverTcp)
{
    int z = load_example();
    char addr[32];
    // Even with its owner name as a two-octet pointer an address record takes 16 octets, so 40 of
    // them need 640 and cannot fit in 512.
    for (int i = 1; i <= 40; i++) {
        snprintf(addr, sizeof addr, "198.51.100.%d", i);
        zrr(z, "many.example.com", T_A, a_form(addr));
    }
    answer u = ask(make_query("many.example.com", T_A), 512);
    ASSERT_TRUE(u.parsed);
    EXPECT_TRUE(u.h.tc);
    EXPECT_LE(u.len, 512);
    // The records that fit are still sent. The bounds are loose so that the test does not depend
    // on the exact number.
    EXPECT_GT(u.an.size(), 20u);
    EXPECT_LT(u.an.size(), 40u);
    // Once the answer section is cut short, nothing is added to the sections after it.
    EXPECT_TRUE(u.ns.empty());
    EXPECT_TRUE(u.ar.empty());

    // The same question with room for 8192 octets over TCP comes back whole, with the authority
    // section filled.
    answer t = ask(make_query("many.example.com", T_A), 8192, true);
    ASSERT_TRUE(t.parsed);
    EXPECT_FALSE(t.h.tc);
    EXPECT_EQ(t.an.size(), 40u);
    EXPECT_EQ(t.ns.size(), 2u);
}

TEST_F(QueryTest, AdditionalOverflowLeavesWholeTargetsOut)
{
    int z = load_example();
    char t[32], addr[32];
    // Six mail hosts with six addresses each make 36 records of at least 16 octets, 576 in all,
    // too many for 512. The last address octet is i * 10 + k, from 11 to 66, so no two hosts share
    // an address.
    for (int i = 1; i <= 6; i++) {
        snprintf(t, sizeof t, "t%d.example.com", i);
        // MX data is a 16-bit preference followed by the name of the host.
        zrr(z, "big.example.com", T_MX, cat({u16_be(uint16_t(i)), names_form({t})}));
        for (int k = 1; k <= 6; k++) {
            snprintf(addr, sizeof addr, "203.0.113.%d", i * 10 + k);
            zrr(z, t, T_A, a_form(addr));
        }
    }
    answer a = ask("big.example.com", T_MX);
    ASSERT_TRUE(a.parsed);  // ARCOUNT matches what is there
    // Additional records are a help and not part of the answer, so leaving some out does not set
    // TC.
    EXPECT_FALSE(a.h.tc);
    EXPECT_EQ(a.an.size(), 6u);
    int whole = 0, absent = 0;
    for (int i = 1; i <= 6; i++) {
        snprintf(t, sizeof t, "t%d.example.com", i);
        size_t n = size_t(std::count_if(a.ar.begin(), a.ar.end(),
                                        [&](const rr_row& r) { return r.name == t; }));
        // A client shown three of six addresses could take them for the full set; a host therefore
        // has all of its addresses here or none.
        EXPECT_TRUE(n == 0 || n == 6) << t << " has " << n;
        (n == 6 ? whole : absent)++;
    }
    // Both kinds must occur. If everything fitted, or nothing did, the check in the loop would
    // pass without testing the overflow.
    EXPECT_GT(whole, 0);
    EXPECT_GT(absent, 0);
}

TEST_F(QueryTest, AdditionalTargetThatIsACnameIsReported)
{
    int z = load_example();
    zrr(z, "bad.example.com", T_MX, cat({u16_be(5), names_form({"alias.example.com"})}));
    answer a = ask("bad.example.com", T_MX);
    ASSERT_TRUE(a.parsed);
    EXPECT_EQ(a.an.size(), 1u);
    EXPECT_TRUE(log_has(LOG_DEBUG, "\"bad.example.com IN MX\" points to a CNAME (www.example.com)"));
    // The alias must not appear as an owner in the additional section, neither with its CNAME nor
    // with addresses of its target.
    for (const rr_row& r : a.ar)
        EXPECT_NE(r.name, "alias.example.com");
}

TEST_F(QueryTest, VersionQueryInChaosOnly)
{
    load_example();
    answer a = ask(make_query("version.dovrel", T_TXT, C_CHAOS));
    ASSERT_TRUE(a.parsed);
    EXPECT_TRUE(a.h.aa);
    EXPECT_EQ(a.h.rcode, R_NOERROR);
    ASSERT_EQ(a.an.size(), 1u);
    // The owner comes back in the server's own spelling, in capitals, although the question was in
    // small letters. A TTL of 0 keeps the text from being cached.
    EXPECT_EQ(a.an[0].name, "VERSION.DOVREL");
    EXPECT_EQ(a.an[0].cls, C_CHAOS);
    EXPECT_EQ(a.an[0].ttl, 0u);
    EXPECT_EQ(a.an[0].data, ZONOD_VERSION_TEXT);

    // In class IN the name is looked up like any other: no such data here.
    answer b = ask(make_query("version.dovrel", T_TXT, C_IN));
    ASSERT_TRUE(b.parsed);
    EXPECT_TRUE(b.an.empty());
    EXPECT_NE(b.h.rcode, R_NOERROR);
}

TEST_F(QueryTest, CachedNegativeEntries)
{
    // A cache entry without data, stored with the code R_NXDOMAIN, stands for a name known not to
    // exist. No SOA is stored with it.
    crr("gone.other.net", T_A, {}, 600, DB_C_AUTH, R_NXDOMAIN);
    answer a = ask("gone.other.net", T_A);
    ASSERT_TRUE(a.parsed);
    EXPECT_EQ(a.h.rcode, R_NXDOMAIN);
    EXPECT_TRUE(a.h.aa);
    EXPECT_TRUE(a.an.empty());

    // No data, with the SOA that proved it: NOERROR and that SOA.
    std::vector<uint8_t> proof = cat({soa_form("ns.other.net", "h.other.net", 9, 60),
                                      names_form({"other.net"})});
    // RCODE_NODATA marks the entry inside the cache only; the client sees NOERROR with an empty
    // answer section.
    crr("nod.other.net", T_MX, proof, 600, DB_C_AUTH, RCODE_NODATA);
    answer b = ask("nod.other.net", T_MX);
    ASSERT_TRUE(b.parsed);
    EXPECT_EQ(b.h.rcode, R_NOERROR);
    EXPECT_TRUE(b.an.empty());
    EXPECT_EQ(b.texts(b.ns), std::vector<std::string>{"other.net SOA ns.other.net h.other.net 9"});
    // The SOA is given the lifetime of the cache entry, 600, and not the 60 in its own data.
    EXPECT_EQ(b.ns[0].ttl, 600u);
}

TEST_F(QueryTest, DataFromAdditionalSectionsLosesLifetimeWhenUsed)
{
    crr("other.net", T_NS, names_form({"ns.other.net"}));
    crr("add.other.net", T_A, a_form("198.51.100.7"), 1000, DB_C_ADDITIONAL);
    crr("ans.other.net", T_A, a_form("198.51.100.8"), 1000, DB_C_ANSWER);
    // Each use takes a twentieth off the stored lifetime: 1000 becomes 950, then 950 * 95 / 100 is
    // 902 with the fraction dropped. The two queries must stay in this order, since asking is what
    // changes the entry. Data that came from an answer section keeps its 1000.
    EXPECT_EQ(ask("add.other.net", T_A).an.at(0).ttl, 950u);
    EXPECT_EQ(ask("add.other.net", T_A).an.at(0).ttl, 902u);
    EXPECT_EQ(ask("ans.other.net", T_A).an.at(0).ttl, 1000u);
    EXPECT_EQ(ask("ans.other.net", T_A).an.at(0).ttl, 1000u);
}

TEST_F(QueryTest, ReferralFromTheCacheForRdClear)
{
    crr("other.net", T_NS, names_form({"ns.other.net"}), 3600);
    crr("ns.other.net", T_A, a_form("198.51.100.1"), 1800);
    // With RD clear the server sends nothing out and hands over the closest servers it has in the
    // cache. AA is clear because the data is not its own, and the records keep their cached
    // lifetimes.
    answer a = ask("www.other.net", T_A, false);
    ASSERT_TRUE(a.parsed);
    EXPECT_EQ(a.h.rcode, R_NOERROR);
    EXPECT_FALSE(a.h.aa);
    EXPECT_TRUE(a.an.empty());
    EXPECT_EQ(a.texts(a.ns), std::vector<std::string>{"other.net NS ns.other.net"});
    EXPECT_EQ(a.ns[0].ttl, 3600u);
    EXPECT_EQ(a.texts(a.ar), std::vector<std::string>{"ns.other.net A 198.51.100.1"});
    EXPECT_EQ(a.ar[0].ttl, 1800u);

    // With recursion wanted the query goes to the cached server, and the
    // answer comes later.
    ask("www.other.net", T_A, true);
    EXPECT_EQ(last_action, req_action::Return);
    ASSERT_EQ(sent_queries.size(), 1u);
    EXPECT_EQ(sent_queries[0].to.sin_addr.s_addr, htonl(0xC6336401));  // 198.51.100.1
    // With recursion off the referral is given even for RD.
    no_recursion = 1;
    answer c = ask("www.other.net", T_A, true);
    EXPECT_EQ(c.h.rcode, R_NOERROR);
    EXPECT_EQ(c.h.ra, 0);
    EXPECT_EQ(c.ns.size(), 1u);
}

TEST_F(QueryTest, RootHintsAndNoRoot)
{
    // Without any server known: SERVFAIL, logged once per class.
    EXPECT_EQ(ask("x.unknown", T_A).h.rcode, R_SERVFAIL);
    EXPECT_EQ(ask("y.unknown", T_A).h.rcode, R_SERVFAIL);
    // Counts over the log of both queries above: the second failure in the same class must not add
    // another line.
    int logged = int(std::count_if(captured_log.begin(), captured_log.end(), [](const log_line& l) {
        return l.text.find("No root nameservers for class IN") != std::string::npos;
    }));
    EXPECT_EQ(logged, 1);

    add_hint("", T_NS, names_form({"a.root.test"}));
    add_hint("a.root.test", T_A, a_form("198.51.100.53"));
    answer a = ask("x.unknown", T_A, false);
    ASSERT_TRUE(a.parsed);
    EXPECT_EQ(a.h.rcode, R_NOERROR);
    // The owner is the root, whose name is empty in text form, so the line begins with a blank.
    EXPECT_EQ(a.texts(a.ns), std::vector<std::string>{" NS a.root.test"});
    // Hints only tell where to start. Using them leaves a mark that the real list of root servers
    // should be fetched.
    EXPECT_EQ(prime_needed, 1);
}

TEST_F(QueryTest, ZoneNotLoadedIsServfail)
{
    // The last argument leaves the zone marked as not loaded, although two records of it are
    // present.
    int z = add_zone("unloaded.test", Z_PRIMARY, false);
    zrr(z, "unloaded.test", T_SOA, soa_form("ns.unloaded.test", "h.unloaded.test", 1, 60));
    zrr(z, "host.unloaded.test", T_A, a_form("192.0.2.77"));
    answer a = ask("nothere.unloaded.test", T_A);
    // In a loaded zone a missing name would give NXDOMAIN. Here the data may be incomplete, so its
    // absence proves nothing and the client is told to try elsewhere.
    EXPECT_EQ(a.h.rcode, R_SERVFAIL);
}

// Requests that are malformed or not supported, each as a change to a good
// query.
struct bad_case {
    const char* what;
    // A plain function pointer: the lambdas of the table must not capture anything, or they would
    // not convert to it.
    void (*edit)(std::vector<uint8_t>&);
    int rcode;
};

class BadRequests : public QueryTest, public ::testing::WithParamInterface<bad_case> {};

// Takes a query that would be answered, damages it in one way, and expects a header alone: the
// code is set and the id kept, but the question is not echoed and the four counts are 0.
TEST_P(BadRequests, BareHeaderWithCode)
{
    const bad_case& c = GetParam();
    load_example();
    std::vector<uint8_t> q = make_query("www.example.com", T_A);
    c.edit(q);
    answer a = ask(q);
    ASSERT_TRUE(a.parsed) << c.what;
    EXPECT_EQ(a.len, DNS_HEADER_SIZE) << c.what;
    EXPECT_EQ(a.h.rcode, c.rcode) << c.what;
    EXPECT_EQ(a.h.qr, 1);
    EXPECT_EQ(a.h.id, 0x1234);
    EXPECT_EQ(a.h.qdcount + a.h.ancount + a.h.nscount + a.h.arcount, 0) << c.what;
}

// The edits work on fixed places in the header: octet 2 holds the opcode, shifted left by 3, and
// octets 5, 7 and 11 are the low halves of the question, answer and additional counts. The
// question starts at octet 12. Opcodes that are known but not supported give NOTIMP, broken
// messages FORMERR.
INSTANTIATE_TEST_SUITE_P(
    Table, BadRequests,
    ::testing::Values(
        bad_case{"two questions", [](std::vector<uint8_t>& q) { q[5] = 2; }, R_FORMERR},
        bad_case{"no question", [](std::vector<uint8_t>& q) { q[5] = 0; }, R_FORMERR},
        bad_case{"an answer record", [](std::vector<uint8_t>& q) { q[7] = 1; }, R_FORMERR},
        bad_case{"two edns opt records",
                 [](std::vector<uint8_t>& q) {
                     // The count agrees with the two records appended, so the only thing wrong is
                     // that OPT occurs twice.
                     q[11] = 2;
                     const uint8_t opt[] = {0, 0, 41, 0x10, 0, 0, 0, 0, 0, 0, 0};
                     q.insert(q.end(), opt, opt + sizeof opt);
                     q.insert(q.end(), opt, opt + sizeof opt);
                 },
                 R_FORMERR},
        bad_case{"name cut short", [](std::vector<uint8_t>& q) { q.resize(18); }, R_FORMERR},
        bad_case{"type and class cut", [](std::vector<uint8_t>& q) { q.resize(q.size() - 3); },
                 R_FORMERR},
        bad_case{"question name is a pointer",
                 [](std::vector<uint8_t>& q) {
                     // Cuts the message down to its header and adds a question whose name is a
                     // pointer to octet 12, which is the pointer itself. Following it without a
                     // check would never end.
                     q.resize(12);
                     const uint8_t rest[] = {0xC0, 0x0C, 0, 1, 0, 1};
                     q.insert(q.end(), rest, rest + sizeof rest);
                 },
                 R_FORMERR},
        bad_case{"pointer inside the name",
                 [](std::vector<uint8_t>& q) {
                     // Here the pointer comes after a good label and leads to octet 2, inside the
                     // header, where no name can be.
                     q.resize(12);
                     const uint8_t rest[] = {3, 'w', 'w', 'w', 0xC0, 0x02, 0, 1, 0, 1};
                     q.insert(q.end(), rest, rest + sizeof rest);
                 },
                 R_FORMERR},
        // Three labels of 63 octets and one of 62: 256 octets with the root.
        bad_case{"name of 256 octets",
                 [](std::vector<uint8_t>& q) {
                     q.resize(12);
                     for (int len : {63, 63, 63, 62}) {
                         q.push_back(uint8_t(len));
                         q.insert(q.end(), size_t(len), len == 62 ? 'y' : 'x');
                     }
                     // The labels so far take 64 + 64 + 64 + 63 = 255 octets with their length
                     // octets. The zero for the root makes 256, one above the limit for a name;
                     // type and class follow.
                     q.insert(q.end(), {0, 0, 1, 0, 1});
                 },
                 R_FORMERR},
        bad_case{"name of 256 octets with a zero octet in a label",
                 [](std::vector<uint8_t>& q) {
                     q.resize(12);
                     for (int len : {63, 63, 63, 62}) {
                         q.push_back(uint8_t(len));
                         q.insert(q.end(), size_t(len), 'x');
                     }
                     // Octet 12 is the first label's length and 14 the second octet of its text. A
                     // length found by stopping at the first zero would come out far too small,
                     // and the name would pass.
                     q[14] = 0;
                     q.insert(q.end(), {0, 0, 1, 0, 1});
                 },
                 R_FORMERR},
        bad_case{"opcode status", [](std::vector<uint8_t>& q) { q[2] = uint8_t(OP_STATUS << 3); },
                 R_NOTIMP},
        bad_case{"opcode update", [](std::vector<uint8_t>& q) { q[2] = uint8_t(5 << 3); },
                 R_NOTIMP}),
    [](const ::testing::TestParamInfo<bad_case>& i) { return "case" + std::to_string(i.index); });

TEST_F(QueryTest, BytesAfterTheQuestionAreDropped)
{
    load_example();
    std::vector<uint8_t> q = make_query("mx.example.com", T_A);
    // The header announces no further records, so these octets belong to nothing. The query must
    // be answered as if they were absent.
    q.insert(q.end(), {0xde, 0xad, 0xbe, 0xef});
    answer a = ask(q);
    ASSERT_TRUE(a.parsed);
    EXPECT_EQ(a.texts(a.an), std::vector<std::string>{"mx.example.com A 192.0.2.20"});
}

TEST_F(QueryTest, ZeroByteInsideALabelIsPartOfTheName)
{
    load_example();
    auto labels = [](std::initializer_list<std::string> ls) {
        std::vector<uint8_t> q = make_query("", T_A);
        // Keeps the header of a query for the root, with its counts, and drops the question, which
        // is then put together label by label. That way a label may hold an octet the text form of
        // a name cannot carry.
        q.resize(DNS_HEADER_SIZE);
        for (const std::string& l : ls) {
            q.push_back(uint8_t(l.size()));
            q.insert(q.end(), l.begin(), l.end());
        }
        q.insert(q.end(), {0, 0, 1, 0, 1});
        return q;
    };
    // "www\000x" in example.com does not exist; it is not "www".
    answer a = ask(labels({std::string("www\0x", 5), "example", "com"}));
    ASSERT_TRUE(a.parsed);
    EXPECT_EQ(a.h.rcode, R_NXDOMAIN);
    EXPECT_TRUE(a.an.empty());
    EXPECT_EQ(a.texts(a.ns), std::vector<std::string>{SOA_TEXT});
    // A wildcard answers it under the asked name, zero byte and all.
    std::vector<uint8_t> wq = labels({std::string("a\0b", 3), "wild", "example", "com"});
    answer w = ask(wq);
    ASSERT_EQ(w.h.ancount, 1);
    EXPECT_EQ(w.h.rcode, R_NOERROR);
    std::vector<uint8_t> buf(512);
    // The raw octets are needed for the checks below. The query is copied since ns_answer writes
    // the answer into the buffer it is given.
    memcpy(buf.data(), wq.data(), wq.size());
    int anslen = 0;
    net_sockaddr sin{};
    sin.sin.sin_family = AF_INET;
    ASSERT_EQ(ns_answer(buf.data(), int(wq.size()), 512, nullptr, &sin, 3, &anslen),
              req_action::Finish);
    size_t qn = wq.size() - DNS_HEADER_SIZE - 4;  // the question name's bytes
    // The first answer record begins right behind the question. Its owner is expected written out
    // in full, zero octet included, and not as a pointer or cut at the zero.
    EXPECT_EQ(0, memcmp(buf.data() + wq.size(), wq.data() + DNS_HEADER_SIZE, qn));
    EXPECT_EQ(get_u16(buf.data() + wq.size() + qn), T_A);
    // "example.com\000x" is not example.com's name.
    answer b = ask(labels({"www", "example", std::string("com\0x", 5)}));
    EXPECT_TRUE(b.an.empty());
    // With the zero octet in its last label the name lies outside the zone, so the server must not
    // claim authority for it.
    EXPECT_FALSE(b.h.aa);
}

// Answers the queries as one receive batch (ns_answer_prefetch, then
// ns_answer for each in its own buffer); the answers' bytes.
std::vector<std::vector<uint8_t>> answer_batch(const std::vector<std::vector<uint8_t>>& qs,
                                               bool prefetch,
                                               const std::vector<uint8_t>* swap_first = nullptr)
{
    std::vector<std::vector<uint8_t>> bufs;
    std::vector<uint8_t*> msgs;
    std::vector<int> lens;
    for (const auto& q : qs) {
        // Each query gets 512 octets of its own, which leaves room for the answer that later
        // replaces it. The queries must not be longer than that.
        bufs.emplace_back(512);
        memcpy(bufs.back().data(), q.data(), q.size());
        lens.push_back(int(q.size()));
    }
    // Taken only when the list of buffers is complete. The pointers and bufs refer to the same
    // memory, so the answers can be read from bufs afterwards.
    for (auto& b : bufs)
        msgs.push_back(b.data());
    if (prefetch)
        ns_answer_prefetch(msgs.data(), lens.data(), int(qs.size()));
    // The length recorded for the first message is not updated, so the other message must be
    // exactly as long.
    if (swap_first != nullptr)  // the buffer changed after the prefetch
        memcpy(bufs[0].data(), swap_first->data(), swap_first->size());
    net_sockaddr sin{};
    sin.sin.sin_family = AF_INET;
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < qs.size(); i++) {
        int anslen = 0;
        // An outcome other than Finish leaves an empty entry, so that the position in the result
        // still matches the position of the query.
        if (ns_answer(msgs[i], lens[i], 512, nullptr, &sin, 3, &anslen) != req_action::Finish)
            anslen = 0;
        out.emplace_back(bufs[i].begin(), bufs[i].begin() + anslen);
    }
    return out;
}

TEST_F(QueryTest, PrefetchedBatchGetsTheSameAnswers)
{
    // A mix meant to lead the prefetch along different ways: the same name twice and in other
    // case, a missing name, a missing type, a wildcard, an alias, a delegation, a foreign name and
    // the root.
    std::vector<std::vector<uint8_t>> qs = {
        make_query("www.example.com", T_A),
        make_query("WWW.EXAMPLE.COM", T_A),
        make_query("nothere.example.com", T_A),
        make_query("www.example.com", T_MX),
        make_query("a.b.wild.example.com", T_A),
        make_query("alias.example.com", T_A),
        make_query("host.sub.example.com", T_A),
        make_query("example.com", T_NS),
        make_query("mail.example.com", T_MX),
        make_query("www.example.com", T_A),
        make_query("other.test", T_A),
        make_query("", T_NS),
    };
    qs.push_back(make_query("www.example.com", T_A, C_IN, false, OP_IQUERY));  // not prefetched
    std::vector<uint8_t> bad = make_query("www.example.com", T_A);
    bad[5] = 2;  // QDCOUNT 2
    qs.push_back(bad);

    // The same database state (rotation included) for each run.
    load_example();
    auto plain = answer_batch(qs, false);
    // Fresh tables before the second load. Rotation left over from the first run would change the
    // order of the addresses, and the comparison octet by octet would fail.
    ASSERT_EQ(db_tables_new(), 0);
    load_example();
    auto fetched = answer_batch(qs, true);
    ASSERT_EQ(plain.size(), fetched.size());
    for (size_t i = 0; i < qs.size(); i++) {
        // Without this, two queries that both went unanswered would compare as equal and pass.
        EXPECT_FALSE(plain[i].empty()) << i;
        EXPECT_EQ(plain[i], fetched[i]) << i;
    }

    // A buffer that holds another question of the same length and id by the
    // time it is answered is answered for that question.
    std::vector<uint8_t> first = make_query("ftp.example.com", T_A);
    std::vector<uint8_t> other = make_query("www.example.com", T_A);
    ASSERT_EQ(first.size(), other.size());
    auto swapped = answer_batch({first}, true, &other);
    answer a = parse_answer(swapped[0].data(), int(swapped[0].size()));
    ASSERT_TRUE(a.parsed);
    EXPECT_EQ(a.h.rcode, R_NOERROR);
    EXPECT_EQ(a.qd[0].name, "www.example.com");
    EXPECT_EQ(a.an.size(), 3u);
}

TEST_F(QueryTest, HeaderBitsOfTheRequest)
{
    load_example();
    std::vector<uint8_t> q = make_query("www.example.com", T_A, C_IN, true);
    q[2] |= 0x02 | 0x04;                // TC and AA sent in the request
    q[3] |= 0x80 | 0x20 | 0x10 | 0x05;  // RA, AD, CD and an RCODE
    answer a = ask(q);
    ASSERT_TRUE(a.parsed);
    EXPECT_FALSE(a.h.tc);  // not taken over: the answer is whole
    EXPECT_TRUE(a.h.aa);
    EXPECT_TRUE(a.h.rd);
    EXPECT_FALSE(a.h.ad);  // nothing here was validated
    EXPECT_TRUE(a.h.cd);
    EXPECT_EQ(a.h.rcode, R_NOERROR);
    EXPECT_EQ(a.ns.size(), 2u);
    EXPECT_EQ(a.ar.size(), 2u);

    // CD alone comes back as it was; AD alone is dropped; neither stays
    // clear.
    for (uint8_t bits : {uint8_t(0x10), uint8_t(0x20), uint8_t(0x00)}) {
        std::vector<uint8_t> r = make_query("www.example.com", T_A, C_IN, true);
        r[3] |= bits;
        answer b = ask(r);
        ASSERT_TRUE(b.parsed);
        EXPECT_FALSE(b.h.ad) << int(bits);
        EXPECT_EQ(b.h.cd, (bits & 0x10) != 0) << int(bits);
    }
}

TEST_F(QueryTest, ResponsesAndShortMessagesGetNoAnswer)
{
    load_example();
    std::vector<uint8_t> q = make_query("www.example.com", T_A);
    // Sets QR, which makes the message a response. Answering responses could set two servers
    // replying to each other without end.
    q[2] |= 0x80;
    ask(q);
    EXPECT_EQ(last_action, req_action::Return);
    // Eleven octets, one short of a header: there is no complete header to build an answer from.
    ask(std::vector<uint8_t>(q.begin(), q.begin() + 11));
    EXPECT_EQ(last_action, req_action::Return);
}

TEST_F(QueryTest, ZoneTransferVetting)
{
    load_example();
    std::vector<uint8_t> q = make_query("example.com", T_AXFR);

    // Over UDP a transfer is turned down whoever asks, with a log line of its own.
    answer u = ask(q, 512, false);
    EXPECT_EQ(u.h.rcode, R_REFUSED);
    EXPECT_TRUE(log_has(LOG_INFO, "rejected UDP AXFR from [192.0.2.200].5353 for \"example.com\""));

    xfrnets = netinfo_new(htonl(0x0A000000), htonl(0xFF000000));
    answer t = ask(q, 8192, true);
    EXPECT_EQ(t.h.rcode, R_REFUSED);
    EXPECT_TRUE(log_has(LOG_WARNING, "unapproved AXFR from [192.0.2.200].5353 for example.com"));
    // The level matters here: the words "approved AXFR" are also part of "unapproved AXFR", which
    // was logged just before as a warning.
    EXPECT_FALSE(log_has(LOG_NOTICE, "approved AXFR"));

    // From an allowed network: approved.  The test's connection is none of
    // the main loop's, so it cannot be handed to a transfer: the request is
    // refused after the approval.
    answer ok = ask(q, 8192, true, "10.9.8.7");
    EXPECT_TRUE(log_has(LOG_NOTICE, "approved AXFR from [10.9.8.7].5353 for \"example.com\""));
    EXPECT_EQ(ok.h.rcode, R_REFUSED);
    EXPECT_TRUE(ok.parsed);
    EXPECT_TRUE(ok.an.empty());

    // Not the top of a zone: no SOA to start with.
    answer n = ask(make_query("www.example.com", T_AXFR), 8192, true, "10.9.8.7");
    EXPECT_EQ(n.h.rcode, R_REFUSED);
    EXPECT_TRUE(n.an.empty());
}

TEST_F(QueryTest, PerZoneAccessList)
{
    load_example();
    int z = add_secure_zone();
    zones[z].z_secure_list = netinfo_new(htonl(0x0A000000), htonl(0xFF000000));

    answer in = ask(make_query("host.secure.test", T_A), 512, false, "10.1.2.3");
    EXPECT_EQ(in.h.rcode, R_NOERROR);
    EXPECT_EQ(in.an.size(), 1u);

    struct {
        const char* name;
        int type, cls;
    } refused[] = {
        {"host.secure.test", T_A, C_IN},
        {"host.secure.test", T_ANY, C_ANY},  // class ANY does not pass by the list
        {"nothere.secure.test", T_A, C_IN},  // nor does a negative answer
        {"host.secure.test", T_MX, C_IN},
    };
    for (const auto& r : refused) {
        // Several rows ask for the same name, so a line left by an earlier row would otherwise
        // satisfy the check for a later one.
        captured_log.clear();
        answer out = ask(make_query(r.name, r.type, r.cls), 512, false, "192.0.2.99");
        EXPECT_EQ(out.h.rcode, R_REFUSED) << r.name << " " << r.type;
        EXPECT_TRUE(out.an.empty());
        EXPECT_TRUE(log_has(LOG_NOTICE, std::string("Unauthorized request ") + r.name +
                                            " from [192.0.2.99].5353"));
    }
    // Other zones stay open, but their answers carry no addresses of the
    // closed zone in the additional section.
    zrr(1, "mail2.example.com", T_MX, cat({u16_be(1), names_form({"host.secure.test"})}));
    answer open = ask(make_query("mail2.example.com", T_MX), 512, false, "192.0.2.99");
    EXPECT_EQ(open.h.rcode, R_NOERROR);
    EXPECT_EQ(open.an.size(), 1u);
    // Only the addresses of the zone's own servers are left. The MX is answered, but the address
    // of host.secure.test must not slip out through a zone that is open.
    EXPECT_EQ(sorted(open.texts(open.ar)), sorted(NS_GLUE));
    answer inside = ask(make_query("mail2.example.com", T_MX), 512, false, "10.1.2.3");
    // The same query from inside gets that address as well. It is the zone's data for the host and
    // just happens to equal the outside sender used above.
    EXPECT_EQ(sorted(inside.texts(inside.ar)),
              sorted(plus({"host.secure.test A 192.0.2.99"}, NS_GLUE)));
}

// IPv6 senders meet the same lists: a zone's list and the transfer
// networks admit them by prefix, and the log names them in standard form.
TEST_F(QueryTest, IPv6SendersMeetTheAccessLists)
{
    load_example();
    int z = add_secure_zone();
    net_prefix p;
    // A prefix of 48 bits fixes the first three groups. 2001:db8:5:ffff::9 is therefore inside,
    // while 2001:db8:6::1 differs in the third group and is outside.
    ASSERT_EQ(na_parse_prefix("2001:db8:5::/48", &p), 0);
    // The list now holds an IPv6 prefix and nothing else, so an IPv4 sender does not match it and
    // is refused too.
    zones[z].z_secure_list = netinfo_new6(p);
    struct {
        const char* from;
        int rcode;
    } cases[] = {
        {"2001:db8:5::1", R_NOERROR},
        {"2001:db8:5:ffff::9", R_NOERROR},
        {"2001:db8:6::1", R_REFUSED},
        {"::1", R_REFUSED},
        {"192.0.2.99", R_REFUSED},
    };
    for (const auto& c : cases) {
        answer a = ask(make_query("host.secure.test", T_A), 512, false, c.from);
        EXPECT_EQ(a.h.rcode, c.rcode) << c.from;
        EXPECT_EQ(a.an.size(), c.rcode == R_NOERROR ? 1u : 0u) << c.from;
    }
    EXPECT_TRUE(log_has(LOG_NOTICE, "Unauthorized request host.secure.test from [2001:db8:6::1].5353"));
    // Everything else answers IPv6 senders as IPv4 ones.
    // (sorted: the records rotate from one answer to the next).
    answer v6 = ask(make_query("www.example.com", T_A), 512, false, "2001:db8:6::1");
    answer v4 = ask(make_query("www.example.com", T_A), 512, false, "192.0.2.1");
    EXPECT_EQ(v6.h.rcode, R_NOERROR);
    EXPECT_EQ(sorted(v6.texts(v6.an)), sorted(v4.texts(v4.an)));
    EXPECT_FALSE(v6.an.empty());

    xfrnets = netinfo_new6(p);
    ask(make_query("example.com", T_AXFR), 8192, true, "2001:db8:7::1");
    EXPECT_TRUE(log_has(LOG_WARNING, "unapproved AXFR from [2001:db8:7::1].5353 for example.com"));
    ask(make_query("example.com", T_AXFR), 8192, true, "2001:db8:5::7");
    EXPECT_TRUE(log_has(LOG_NOTICE, "approved AXFR from [2001:db8:5::7].5353 for \"example.com\""));
}

// Builds an inverse query, which has no question but one record in the answer section: the root as
// owner, then type, class, a TTL of 0, the length and the data. The length is taken from the data,
// so a row with odd data is still a well-formed record.
std::vector<uint8_t> make_iquery(int type, const std::vector<uint8_t>& rdata)
{
    std::vector<uint8_t> q(DNS_HEADER_SIZE);
    dns_header h;
    h.id = 0x4321;
    h.opcode = OP_IQUERY;
    h.ancount = 1;
    header_put(h, q.data());
    q.push_back(0);  // owner: the root
    std::vector<uint8_t> fixed = cat({u16_be(uint16_t(type)), u16_be(C_IN), {0, 0, 0, 0}, u16_be(uint16_t(rdata.size()))});
    q.insert(q.end(), fixed.begin(), fixed.end());
    q.insert(q.end(), rdata.begin(), rdata.end());
    return q;
}

TEST_F(QueryTest, FakeInverseQuery)
{
    std::vector<uint8_t> q = make_iquery(T_A, a_form("192.0.2.1"));
    EXPECT_EQ(ask(q).h.rcode, R_REFUSED);  // fake-iquery off

    fake_iquery = 1;
    answer a = ask(q);
    ASSERT_TRUE(a.parsed);
    EXPECT_EQ(a.h.rcode, R_NOERROR);
    ASSERT_EQ(a.qd.size(), 1u);
    // An inverse query has no name to echo, so the answer carries a question made up from the
    // address in brackets.
    EXPECT_EQ(a.qd[0].name, "[192.0.2.1]");
    EXPECT_EQ(a.qd[0].type, T_A);
    EXPECT_EQ(a.texts(a.an), std::vector<std::string>{" A 192.0.2.1"});

    // Only addresses can be asked this way. Another type is refused even though the message is
    // well formed.
    EXPECT_EQ(ask(make_iquery(T_MX, cat({u16_be(1), {0}}))).h.rcode, R_REFUSED);
    std::vector<uint8_t> extra = q;
    extra.push_back(0);
    // Here a stray octet behind the record is an error, unlike in an ordinary query, where what
    // follows the question is dropped.
    EXPECT_EQ(ask(extra).h.rcode, R_FORMERR);
    std::vector<uint8_t> counts = q;
    counts[5] = 1;  // QDCOUNT 1
    EXPECT_EQ(ask(counts).h.rcode, R_FORMERR);
    // An address record must hold four octets; three are malformed.
    EXPECT_EQ(ask(make_iquery(T_A, {1, 2, 3})).h.rcode, R_FORMERR);
    // An owner name of 256 octets.
    std::vector<uint8_t> longname = make_iquery(T_A, a_form("192.0.2.1"));
    // Takes out the single octet of the root name so that a long owner can go in its place. The
    // new name has 255 octets of labels and the closing zero, one octet over the limit.
    longname.erase(longname.begin() + DNS_HEADER_SIZE);  // the root owner
    std::vector<uint8_t> owner;
    for (int len : {63, 63, 63, 62}) {
        owner.push_back(uint8_t(len));
        owner.insert(owner.end(), size_t(len), 'z');
    }
    owner.push_back(0);
    longname.insert(longname.begin() + DNS_HEADER_SIZE, owner.begin(), owner.end());
    answer l = ask(longname);
    EXPECT_EQ(l.h.rcode, R_FORMERR);
    // The refusal is a bare header: no part of the overlong name comes back.
    EXPECT_EQ(l.len, DNS_HEADER_SIZE);
}

TEST_F(QueryTest, QueryLogLine)
{
    load_example();
    query_log = 1;
    ask("www.example.com", T_MX);
    // The root has an empty name, which would leave a gap between the slashes; the log shows it as
    // a dot.
    ask("", T_NS);
    EXPECT_TRUE(log_has(LOG_NOTICE, "XX /192.0.2.200/www.example.com/MX"));
    EXPECT_TRUE(log_has(LOG_NOTICE, "XX /192.0.2.200/./NS"));
}

TEST_F(QueryTest, NsReqAnswersOverUdp)
{
    load_example();
    int srv = socket(AF_INET, SOCK_DGRAM, 0);
    int cli = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(srv, 0);
    ASSERT_GE(cli, 0);
    net_sockaddr a{};
    a.sin.sin_family = AF_INET;
    a.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one. getsockname then puts it into a, which serves as
    // the sender's address, so the answer comes back to cli.
    ASSERT_EQ(bind(cli, &a.sa, sizeof a.sin), 0);
    socklen_t al = sizeof a.sin;
    ASSERT_EQ(getsockname(cli, &a.sa, &al), 0);

    std::vector<uint8_t> q = make_query("mx.example.com", T_A);
    uint8_t buf[512];
    memcpy(buf, q.data(), q.size());
    ns_req(buf, int(q.size()), sizeof buf, nullptr, &a, srv);

    // A limit of two seconds, so that a missing answer fails the test and does not hang it.
    timeval tv{2, 0};
    setsockopt(cli, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    uint8_t in[512];
    ssize_t n = recv(cli, in, sizeof in, 0);
    ASSERT_GT(n, 0);
    answer r = parse_answer(in, int(n));
    ASSERT_TRUE(r.parsed);
    EXPECT_EQ(r.texts(r.an), std::vector<std::string>{"mx.example.com A 192.0.2.20"});
    close(srv);
    close(cli);
}

// Answers built inside a batch wait for the flush, then go out from the
// socket the requests came in on, each to its own sender; an answer that
// cannot be sent is logged and counted, and the ones after it still go out.
TEST_F(QueryTest, NsReqBatchSendsEachAnswerToItsSenderAtTheFlush)
{
    load_example();
    int srv = socket(AF_INET, SOCK_DGRAM, 0);
    int cli[2] = {socket(AF_INET, SOCK_DGRAM, 0), socket(AF_INET, SOCK_DGRAM, 0)};
    ASSERT_GE(srv, 0);
    ASSERT_GE(cli[0], 0);
    ASSERT_GE(cli[1], 0);
    net_sockaddr to[3]{};
    for (int i = 0; i < 2; i++) {
        to[i].sin.sin_family = AF_INET;
        to[i].sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(cli[i], &to[i].sa, sizeof to[i].sin), 0);
        socklen_t al = sizeof to[i].sin;
        ASSERT_EQ(getsockname(cli[i], &to[i].sa, &al), 0);
    }
    // Port 0 cannot be sent to: the second answer fails.
    to[2].sin.sin_family = AF_INET;
    // An address apart from that of the two clients, so the failure is counted on an entry of its
    // own further down.
    to[2].sin.sin_addr.s_addr = htonl(0x7F000009);
    to[2].sin.sin_port = 0;
    // The failing one goes in the middle. The last request then shows that the answers after a
    // failure are still sent.
    const net_sockaddr* order[3] = {&to[0], &to[2], &to[1]};
    // One buffer for each request, and they live until after the flush, so a later request cannot
    // overwrite an answer that is waiting.
    uint8_t bufs[3][512];
    ns_req_batch_begin(srv);
    for (int i = 0; i < 3; i++) {
        std::vector<uint8_t> q =
            make_query("mx.example.com", T_A, C_IN, false, OP_QUERY, uint16_t(0x100 + i));
        memcpy(bufs[i], q.data(), q.size());
        ns_req(bufs[i], int(q.size()), sizeof bufs[i], nullptr, order[i], srv);
    }
    uint8_t in[512];
    // MSG_DONTWAIT returns at once when nothing has come, which is the result wanted here.
    for (int c : cli)
        EXPECT_LT(recv(c, in, sizeof in, MSG_DONTWAIT), 0) << "sent before the flush";
    ns_req_batch_flush();

    timeval tv{2, 0};
    // The ids follow the order of the requests: 0x100 went to the first client, 0x101 to the
    // address that fails and 0x102 to the second client.
    const uint16_t ids[2] = {0x100, 0x102};
    for (int i = 0; i < 2; i++) {
        setsockopt(cli[i], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ssize_t n = recv(cli[i], in, sizeof in, 0);
        ASSERT_GT(n, 0) << "client " << i;
        answer r = parse_answer(in, int(n));
        ASSERT_TRUE(r.parsed);
        EXPECT_EQ(r.h.id, ids[i]);
        EXPECT_EQ(r.texts(r.an), std::vector<std::string>{"mx.example.com A 192.0.2.20"});
        EXPECT_LT(recv(cli[i], in, sizeof in, MSG_DONTWAIT), 0) << "a second answer";
    }
    EXPECT_TRUE(log_has(LOG_INFO, "ns_req: sendto([127.0.0.9].0): "));
    nameser* bad = nameserFind(to[2].sin.sin_addr.s_addr, 0);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->stats[nssSendtoErr], 1u);
    // The failed answer is counted as sent and as a send error, so the two counters are not
    // exclusive.
    EXPECT_EQ(bad->stats[nssSentAns], 1u);
    // Both clients have the loopback address, so this one entry covers the two of them.
    nameser* good = nameserFind(to[0].sin.sin_addr.s_addr, 0);
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(good->stats[nssSendtoErr], 0u);
    close(srv);
    close(cli[0]);
    close(cli[1]);
}

TEST_F(QueryTest, NsReqOverTcpToAPeerThatIsGoneClosesTheConnection)
{
    load_example();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Closed before the request is handled, so writing the answer to the connection fails.
    close(sv[1]);
    // The connection takes over sv[0] and closes it when it is removed; the test must not close it
    // again.
    stream_conn* sp = sqadd(sv[0]);
    ASSERT_NE(sp, nullptr);
    sp->from.sin.sin_family = AF_INET;
    stream_hold(sp);
    std::vector<uint8_t> q = make_query("www.example.com", T_A);
    std::vector<uint8_t> buf(512);
    memcpy(buf.data(), q.data(), q.size());
    // The peer address is the connection's own, as the loop passes it: it
    // is gone with the connection.
    ns_req(buf.data(), int(q.size()), int(buf.size()), sp, &sp->from, -1);
    // Here sp is only a value to look up. The connection has been freed, so nothing may be read
    // through it any more.
    EXPECT_FALSE(stream_exists(sp));
    EXPECT_FALSE(net_readset_has(sv[0]));
}

TEST_F(QueryTest, NsReqAnswersOverTcpAndResumesTheConnection)
{
    load_example();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    stream_conn* sp = sqadd(sv[0]);
    ASSERT_NE(sp, nullptr);
    stream_hold(sp);
    std::vector<uint8_t> q = make_query("many.example.com", T_A);
    // The index of the example zone, the first one loaded. The records are added after the query
    // is built but before it is answered.
    int z = 1;
    char addr[32];
    for (int i = 1; i <= 40; i++) {
        snprintf(addr, sizeof addr, "198.51.100.%d", i);
        zrr(z, "many.example.com", T_A, a_form(addr));
    }
    std::vector<uint8_t> buf(8192);
    memcpy(buf.data(), q.data(), q.size());
    net_sockaddr peer{};
    peer.sin.sin_family = AF_INET;
    ns_req(buf.data(), int(q.size()), int(buf.size()), sp, &peer, -1);
    // The hold taken by stream_hold is released once the answer is written, and the socket is
    // watched again, so that the next request on the same connection can be read.
    EXPECT_EQ(sp->refcnt, 0);
    EXPECT_TRUE(net_readset_has(sv[0]));

    timeval tv{2, 0};
    setsockopt(sv[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    uint8_t len[2];
    // Over TCP a message is preceded by its length in two octets. MSG_WAITALL waits for the full
    // count, since a stream may deliver it in pieces.
    ASSERT_EQ(recv(sv[1], len, 2, MSG_WAITALL), 2);
    std::vector<uint8_t> in(get_u16(len));
    ASSERT_EQ(recv(sv[1], in.data(), in.size(), MSG_WAITALL), ssize_t(in.size()));
    answer r = parse_answer(in.data(), int(in.size()));
    ASSERT_TRUE(r.parsed);
    EXPECT_FALSE(r.h.tc);
    EXPECT_EQ(r.an.size(), 40u);
    sqrm(sp);  // closes sv[0]
    EXPECT_FALSE(net_readset_has(sv[0]));
    close(sv[1]);
}

}  // namespace

// NOTIFY of a secondary zone: who may send it, what the answer holds, and
// when the zone looks at its master.
TEST_F(QueryTest, NotifyOfASecondaryZone)
{
    struct row {
        const char* what;
        const char* zone;
        int qtype;
        const char* from;
        uint16_t flags;  // the zone's flags before
        int rcode;
        bool noted;  // ZONE_NOTIFIED set for the maintenance pass
        bool now;    // need_maint raised (not while a check runs)
    };
    // A notice is taken from the master or from the allow-notify network. While a transfer or
    // serial query runs it is noted but does not raise need_maint, as the zone is being looked at
    // already. A zone that is primary here or not held at all gives NOTAUTH, and a notice for
    // another type than SOA gives NOTIMP.
    const row rows[] = {
        {"from the master", "sec.test", T_SOA, "192.0.2.1", ZONE_AUTH, R_NOERROR, true, true},
        {"from an allow-notify net", "sec.test", T_SOA, "198.51.100.7", ZONE_AUTH, R_NOERROR, true,
         true},
        {"during a transfer", "sec.test", T_SOA, "192.0.2.1", ZONE_XFER_RUNNING, R_NOERROR, true,
         false},
        {"during a serial query", "sec.test", T_SOA, "192.0.2.1", ZONE_QSERIAL, R_NOERROR, true,
         false},
        {"from a stranger", "sec.test", T_SOA, "203.0.113.9", ZONE_AUTH, R_REFUSED, false, false},
        {"of a primary zone", "prim.test", T_SOA, "192.0.2.1", ZONE_AUTH, R_NOTAUTH, false, false},
        {"of no zone", "none.test", T_SOA, "192.0.2.1", ZONE_AUTH, R_NOTAUTH, false, false},
        {"not for SOA", "sec.test", T_A, "192.0.2.1", ZONE_AUTH, R_NOTIMP, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Called by hand because the rows share one test: without it the zones, flags and log of
        // the row before would still be there.
        SetUp();
        int sec = add_zone("sec.test", Z_SECONDARY);
        add_zone("prim.test", Z_PRIMARY);
        zones[sec].z_addr[0] = inet_addr("192.0.2.1");
        zones[sec].z_addrcnt = 1;
        zones[sec].z_flags = r.flags;
        // Well in the future, so a change made by the notice would show in the check at the end of
        // the loop.
        zones[sec].z_time = tt.tv_sec + 5000;
        notify_nets = netinfo_new(inet_addr("198.51.100.0"), inet_addr("255.255.255.0"));
        need_maint = false;
        answer a = ask(make_query(r.zone, r.qtype, C_IN, false, OP_NOTIFY, 0x4242), 512, false,
                       r.from);
        // Freed before the first ASSERT, which would leave the function on failure and with it a
        // list that later tests would see.
        free_netlist(&notify_nets);
        ASSERT_TRUE(a.parsed);
        EXPECT_EQ(a.h.id, 0x4242);
        EXPECT_EQ(a.h.opcode, OP_NOTIFY);
        EXPECT_EQ(a.h.rcode, r.rcode);
        // AA is set only on a notice that was accepted.
        EXPECT_EQ(a.h.aa, r.rcode == R_NOERROR);
        // The question comes back, nothing else.
        ASSERT_EQ(a.qd.size(), 1u);
        EXPECT_EQ(a.qd[0].name, r.zone);
        EXPECT_EQ(a.an.size() + a.ns.size() + a.ar.size(), 0u);
        EXPECT_EQ((zones[sec].z_flags & ZONE_NOTIFIED) != 0, r.noted);
        EXPECT_EQ(bool(need_maint), r.now);
        EXPECT_EQ(zones[sec].z_time, tt.tv_sec + 5000);  // the refresh time stays
    }
    need_maint = false;
}
