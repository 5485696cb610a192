// The record writer (make_rr), record selection (wanted) and the
// name-server search (findns), driven directly.
#include <arpa/inet.h>

#include <cstring>

#include "query_support.h"

namespace {

// Wire RDATA back to the internal form through the database's own decoder:
// every stored type must survive make_rr and the decoder unchanged.
struct form_case {
    const char* what;
    int type;
    // RDATA in the internal form that savedata takes and rdata_from_wire hands back: names as
    // NUL-terminated text, numbers in network order. The test compares it byte for byte, so it
    // must be exactly what the decoder produces.
    std::vector<uint8_t> data;
};

// Builds a DNS character string: one length byte, then the characters without a NUL, so str("PC")
// is 2, 'P', 'C'. The length has to fit in one byte, so s may have at most 255 characters.
std::vector<uint8_t> str(const char* s)
{
    size_t n = strlen(s);
    std::vector<uint8_t> v(n + 1);
    v[0] = uint8_t(n);
    if (n != 0)
        memcpy(v.data() + 1, s, n);
    return v;
}

// Gives a brace list the vector type, so that raw bytes can stand beside u16_be, str and
// names_form in a cat call.
std::vector<uint8_t> bytes(std::initializer_list<uint8_t> b) { return b; }

// Joins the database set-up of QueryTest with one form_case per run, which the test body reads
// through GetParam.
class Forms : public QueryTest, public ::testing::WithParamInterface<form_case> {};

// Writes the same record twice, one after the other, into a single message. Each copy is then
// taken apart by hand and its RDATA decoded again, so the first round covers names written for the
// first time and the second covers names that can point back.
TEST_P(Forms, SurviveTheWriterAndTheDecoder)
{
    const form_case& c = GetParam();
    int z = add_zone("example.com");
    uint8_t msg[1024] = {};
    comp_table ct;
    // Compression pointers count from the start of the message, so the table is tied to msg and
    // not to the place where the first record goes.
    comp_reset(&ct, msg);
    // A first record puts the common names into the compression table, so
    // that the second one is written with pointers.
    uint8_t* cp = msg + DNS_HEADER_SIZE;
    for (int round = 0; round < 2; round++) {
        datum* dp = savedata(C_IN, c.type, 120, c.data.data(), int(c.data.size()));
        // A record with a zone number has its TTL written as stored. With zone 0 the 120 would be
        // taken as a moment of expiry long past, and the TTL check below would see 0.
        dp->d_zone = int16_t(z);
        int n = make_rr("owner.example.com", dp, cp, int(msg + sizeof msg - cp), nullptr, &ct);
        ASSERT_GT(n, 0) << c.what;
        char owner[DNS_NAME_TEXT_MAX];
        // on is the space the owner takes in the message, not the length of its text: 19 bytes
        // when owner.example.com is written whole, 2 when it is a pointer. The fixed fields
        // therefore have to be found relative to it: type at 0, class at 2, TTL at 4 and data
        // length at 8.
        int on = dn_expand(msg, msg + sizeof msg, cp, owner, sizeof owner);
        ASSERT_GT(on, 0);
        EXPECT_STREQ(owner, "owner.example.com");
        EXPECT_EQ(get_u16(cp + on), c.type);
        EXPECT_EQ(get_u16(cp + on + 2), C_IN);
        EXPECT_EQ(get_u32(cp + on + 4), 120u);
        int rdlen = get_u16(cp + on + 8);
        // The length field is filled in after compression, so it must cover exactly what is left
        // of the n bytes make_rr reported.
        EXPECT_EQ(on + DNS_RR_FIXED + rdlen, n) << c.what;
        uint8_t back[1024];
        // The decoder gets the whole message from its start, with the end and the data given as
        // offsets, because a pointer in the second record leads back into the first.
        int bn = rdata_from_wire(msg, size_t((cp - msg) + n), size_t((cp - msg) + on + DNS_RR_FIXED),
                                 rdlen, c.type, back, sizeof back);
        ASSERT_EQ(bn, int(c.data.size())) << c.what << " round " << round;
        EXPECT_EQ(std::vector<uint8_t>(back, back + bn), c.data) << c.what;
        // Keeps the first record in place, so that the second has something to point to.
        cp += n;
        dp->d_zone = 0;
        db_free(dp);
    }
}

// The cases cover types with no name, one name or two names, names behind numbers or strings, and
// a type number the code has no layout for. Test names are built from the index because gtest does
// not accept the spaces in labels such as "two words"; the label itself shows up in the failure
// messages.
INSTANTIATE_TEST_SUITE_P(
    Table, Forms,
    ::testing::Values(
        form_case{"A", T_A, {192, 0, 2, 1}},
        form_case{"NS", T_NS, names_form({"ns1.example.com"})},
        form_case{"CNAME", T_CNAME, names_form({"www.example.com"})},
        form_case{"PTR", T_PTR, names_form({"host.example.com"})},
        form_case{"MB", T_MB, names_form({"mb.example.com"})},
        form_case{"MG", T_MG, names_form({"mg.example.com"})},
        form_case{"MR", T_MR, names_form({"mr.example.com"})},
        form_case{"SOA", T_SOA, soa_form("ns1.example.com", "hostmaster.example.com", 2024, 300)},
        form_case{"MINFO", T_MINFO, names_form({"a.example.com", "b.example.com"})},
        form_case{"RP", T_RP, names_form({"me.example.com", "txt.example.com"})},
        form_case{"MX", T_MX, cat({u16_be(10), names_form({"mx.example.com"})})},
        form_case{"AFSDB", T_AFSDB, cat({u16_be(1), names_form({"afs.example.com"})})},
        form_case{"RT", T_RT, cat({u16_be(2), names_form({"rt.example.com"})})},
        form_case{"PX", T_PX, cat({u16_be(3), names_form({"map.example.com", "x400.example.com"})})},
        form_case{"SRV", T_SRV,
                  cat({u16_be(1), u16_be(2), u16_be(5060), names_form({"sip.example.com"})})},
        form_case{"NAPTR", T_NAPTR,
                  cat({u16_be(100), u16_be(10), str("u"), str("E2U+sip"), str("!^.*$!sip:x@y!"),
                       names_form({""})})},
        form_case{"NAPTR replacement", T_NAPTR,
                  cat({u16_be(1), u16_be(2), str(""), str(""), str(""),
                       names_form({"next.example.com"})})},
        form_case{"SIG", T_SIG,
                  cat({u16_be(T_A), bytes({1, 3}), bytes({0, 0, 0, 60}), bytes({0x7f, 0, 0, 0}),
                       bytes({0, 0, 0, 1}), u16_be(77), names_form({"example.com"}),
                       bytes({9, 8, 7, 6, 5})})},
        form_case{"HINFO", T_HINFO, cat({str("PC"), str("DOS")})},
        form_case{"TXT", T_TXT, cat({str("one"), str("two words")})},
        form_case{"X25", T_X25, str("311061700956")},
        form_case{"AAAA", T_AAAA, bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
        form_case{"WKS", T_WKS, bytes({192, 0, 2, 1, 6, 0x40, 0x01})},
        form_case{"unknown type", 4242, bytes({1, 2, 3})}),
    [](const ::testing::TestParamInfo<form_case>& i) { return "case" + std::to_string(i.index); });

TEST_F(QueryTest, MakeRrTtlRules)
{
    int z = add_zone("example.com");
    // A value no other row uses, so 555 in the output can only have come from the zone.
    zones[z].z_minimum = 555;
    uint8_t msg[512];
    struct {
        const char* what;
        int zone;
        uint32_t ttl;
        unsigned flags;
        uint32_t want;
    } rows[] = {
        {"zone ttl", z, 42, 0, 42},
        {"zone minimum", z, USE_ZONE_MINIMUM, 0, 555},
        {"cache remaining", 0, uint32_t(tt.tv_sec) + 99, 0, 99},
        {"cache expired", 0, uint32_t(tt.tv_sec) - 5, 0, 0},
        {"hint", 0, 12345, DB_F_HINT, 0},
    };
    for (const auto& r : rows) {
        datum* dp = savedata(C_IN, T_A, r.ttl, a_form("192.0.2.1").data(), 4);
        dp->d_zone = int16_t(r.zone);
        dp->d_flags = r.flags;
        int n = make_rr("a.example.com", dp, msg, sizeof msg, nullptr, nullptr);
        ASSERT_GT(n, 0);
        // Counted from the end, so the length of the owner does not matter: 4 bytes of address, 2
        // of data length and 4 of TTL put the TTL at n - 10.
        EXPECT_EQ(get_u32(msg + n - 4 - 6), r.want) << r.what;
        db_free(dp);
    }
}

TEST_F(QueryTest, MakeRrThatDoesNotFitLeavesNoTrace)
{
    uint8_t msg[64] = {};
    comp_table ct;
    comp_reset(&ct, msg);
    // The length is 2 bytes of preference plus 15 for the 14 characters of mx.example.com and its
    // NUL.
    datum* dp = savedata(C_IN, T_MX, 60, cat({u16_be(1), names_form({"mx.example.com"})}).data(),
                         2 + 15);
    // A failed attempt must take back the names it entered in the table. Otherwise a later record
    // could point to bytes that never became part of the message.
    int mark = comp_mark(&ct);
    addinfo_list add;
    // The record needs 35 bytes: 18 for the owner, 10 fixed, 2 of preference, and 5 for the label
    // mx plus a pointer to example.com. Trying every smaller room makes the writer run out at each
    // possible place, inside the owner, the fixed fields and the data.
    for (int room = 0; room < 35; room++) {
        EXPECT_EQ(make_rr("mail.example.com", dp, msg + DNS_HEADER_SIZE, room, &add, &ct), -1)
            << room;
        EXPECT_EQ(comp_mark(&ct), mark);
    }
    // All the failed attempts shared this list, so an entry left behind by any one of them would
    // show here.
    EXPECT_EQ(add.count, 0);
    // An exact fit has to succeed, which pins the limit from the other side.
    EXPECT_EQ(make_rr("mail.example.com", dp, msg + DNS_HEADER_SIZE, 35, &add, &ct), 35);
    EXPECT_GT(comp_mark(&ct), mark);
    ASSERT_EQ(add.count, 1);
    // The entry asks for the addresses of the mail host and keeps the owner of the MX record that
    // led to it.
    EXPECT_STREQ(add.entries[0].a_dname, "mx.example.com");
    EXPECT_STREQ(add.entries[0].a_rname, "mail.example.com");
    db_free(dp);
}

TEST_F(QueryTest, NegativeEntryIsWrittenAsItsSoa)
{
    // A negative entry carries the SOA data followed by the name that owns the SOA. That last name
    // becomes the owner of the written record, in place of the query.other.net passed to make_rr.
    std::vector<uint8_t> proof = cat({soa_form("ns.other.net", "h.other.net", 9, 60),
                                      names_form({"other.net"})});
    datum* dp = savedata(C_IN, T_MX, uint32_t(tt.tv_sec) + 30, proof.data(), int(proof.size()));
    dp->d_rcode = RCODE_NODATA;
    uint8_t msg[512] = {};
    // The datum is stored as MX, but d_rcode makes the writer send it as an SOA. The room of 500
    // is the 512-byte buffer less the 12-byte header.
    int n = make_rr("query.other.net", dp, msg + DNS_HEADER_SIZE, 500, nullptr, nullptr);
    ASSERT_GT(n, 0);
    dns_header h;
    // Counting the record in the authority section makes parse_answer return it in a.ns.
    h.nscount = 1;
    header_put(h, msg);
    answer a = parse_answer(msg, DNS_HEADER_SIZE + n);
    ASSERT_TRUE(a.parsed);
    EXPECT_EQ(a.ns[0].text(), "other.net SOA ns.other.net h.other.net 9");
    EXPECT_EQ(a.ns[0].ttl, 30u);
    db_free(dp);

    // A negative entry with no SOA data cannot be written, and make_rr ends the process with
    // status 3. EXPECT_EXIT runs the block in a child process, so the test program itself goes on.
    EXPECT_EXIT(
        {
            datum* bad = savedata(C_IN, T_A, 0, nullptr, 0);
            bad->d_rcode = R_NXDOMAIN;
            (void)make_rr("x", bad, msg, sizeof msg, nullptr, nullptr);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST_F(QueryTest, WantedRules)
{
    int z = add_zone("example.com");
    // Zone 0 stands for cached data, and a nonzero rcode makes the record a negative entry.
    auto rec = [&](int type, std::vector<uint8_t> data, int zone = 0, int rcode = 0) {
        datum* dp = savedata(C_IN, type, 0, data.data(), int(data.size()));
        dp->d_zone = int16_t(zone);
        dp->d_rcode = unsigned(rcode);
        return dp;
    };
    // Lays out the fixed 18 bytes of a SIG: the covered type, then 6 bytes up to the expiry time
    // at offset 8, then the signing time and key tag, with the signer's name after them. Only the
    // covered type and the expiry vary, as these are what the rows turn on.
    auto sig = [&](int covered, uint32_t expires) {
        std::vector<uint8_t> d = cat({u16_be(uint16_t(covered)), bytes({1, 2, 0, 0, 0, 0})});
        uint8_t e[4];
        put_u32(expires, e);
        d.insert(d.end(), e, e + 4);
        d.insert(d.end(), {0, 0, 0, 0, 0, 1});
        return rec(T_SIG, cat({d, names_form({"example.com"})}));
    };
    datum* a = rec(T_A, a_form("192.0.2.1"));
    datum* nodata_cname = rec(T_CNAME, {}, 0, RCODE_NODATA);
    datum* cname = rec(T_CNAME, names_form({"x.example.com"}));
    datum* live = sig(T_A, uint32_t(tt.tv_sec) + 100);
    datum* dead = sig(T_A, uint32_t(tt.tv_sec) - 1);
    datum* soa_auth = rec(T_SOA, soa_form("a", "b", 1, 1), z);
    // Same data as soa_auth and a different zone number, so the two AXFR rows can differ only
    // because of d_zone.
    datum* soa_cache = rec(T_SOA, soa_form("a", "b", 1, 1), 0);
    datum* mb = rec(T_MB, names_form({"m.example.com"}));

    // A CNAME answers a query for another type, but not when it is a negative entry. A SIG answers
    // for its own type and for the type it covers; once expired it answers for nothing, not even
    // for T_ANY.
    struct {
        const char* what;
        datum* dp;
        int cls, type, want;
    } rows[] = {
        {"same type", a, C_IN, T_A, 1},
        {"other class", a, C_CHAOS, T_A, 0},
        {"class any", a, C_ANY, T_A, 1},
        {"type any", a, C_IN, T_ANY, 1},
        {"other type", a, C_IN, T_MX, 0},
        {"cname for a", cname, C_IN, T_A, 1},
        {"nodata cname for any", nodata_cname, C_IN, T_ANY, 0},
        {"nodata cname for a", nodata_cname, C_IN, T_A, 0},
        {"live sig for covered", live, C_IN, T_A, 1},
        {"live sig for sig", live, C_IN, T_SIG, 1},
        {"live sig for other", live, C_IN, T_MX, 0},
        {"dead sig for covered", dead, C_IN, T_A, 0},
        {"dead sig for sig", dead, C_IN, T_SIG, 0},
        {"dead sig for any", dead, C_IN, T_ANY, 0},
        {"axfr: soa of our zone", soa_auth, C_IN, T_AXFR, 1},
        {"axfr: cached soa", soa_cache, C_IN, T_AXFR, 0},
        {"mailb", mb, C_IN, T_MAILB, 1},
        {"mailb not a", a, C_IN, T_MAILB, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(wanted(r.dp, r.cls, r.type), r.want) << r.what;
    // Several rows share one datum, so they are freed here, once each, after the whole table has
    // run.
    for (datum* dp : {a, nodata_cname, cname, live, dead, soa_auth, soa_cache, mb}) {
        dp->d_zone = 0;
        db_free(dp);
    }
}

TEST_F(QueryTest, FindnsTablesAndPriming)
{
    crr("", T_NS, names_form({"cached.root.test"}));
    add_hint("", T_NS, names_form({"a.root.test"}));
    datum* nsp[NSMAX];
    int count = 0;

    // With no starting node the search uses the root's servers. Both the cache and the hints have
    // some, with different names, so the name found tells which table was used.
    namebuf* np = nullptr;
    ASSERT_EQ(findns(&np, C_IN, nsp, &count, 0), FINDNS_SERVERS);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(nsp[0]->d_data), "cached.root.test");
    // One reference belongs to the database and one to the list, so the record cannot vanish while
    // a caller still uses nsp. Each successful findns therefore needs its free_nsp.
    EXPECT_EQ(nsp[0]->d_rcnt, 2u);  // held by the list
    free_nsp(nsp);
    EXPECT_EQ(prime_needed, 0);

    // While priming is under way, the root servers in the cache are passed over and the hints are
    // used.
    priming = 1;
    np = nullptr;
    ASSERT_EQ(findns(&np, C_IN, nsp, &count, 0), FINDNS_SERVERS);
    EXPECT_STREQ(reinterpret_cast<const char*>(nsp[0]->d_data), "a.root.test");
    free_nsp(nsp);
    EXPECT_EQ(prime_needed, 0);  // priming: no new priming asked for
}

TEST_F(QueryTest, FindnsSkipsAStaleDelegation)
{
    crr("net", T_NS, names_form({"ns.net"}), 100);
    crr("old.net", T_NS, names_form({"ns.old.net"}), 100);
    // Expire the old delegation without purging it.
    hash_table* htp = main_table;
    const char* fname;
    namebuf* old = nlookup("old.net", &htp, &fname, 0);
    ASSERT_NE(old, nullptr);
    // For cached data d_ttl is an absolute time, so one second before now is enough to make the
    // set expired.
    old->data->d_ttl = uint32_t(tt.tv_sec) - 1;

    datum* nsp[NSMAX];
    int count = 0;
    // np goes in as the node to start from and comes back as the node whose servers were found.
    // The search starts at old.net, finds its only set expired and moves up to net.
    namebuf* np = old;
    ASSERT_EQ(findns(&np, C_IN, nsp, &count, 0), FINDNS_SERVERS);
    EXPECT_STREQ(np->label, "net");
    // Only the data goes; the node is still there to be read through old.
    EXPECT_EQ(old->data, nullptr);  // the expired set was removed
    free_nsp(nsp);
}

}  // namespace

// Names inside record data are compressed only for the types of the
// original record set (NS, CNAME, SOA, MB, MG, MR, PTR, MINFO, MX); every
// other type, known or not, goes out with its names whole.
TEST_F(QueryTest, MakeRrCompressesOnlyTheOriginalTypes)
{
    // Stands for the signature bytes after the signer's name in the RRSIG and SIG rows.
    const std::vector<uint8_t> b = {1, 2, 3};
    const std::vector<uint8_t> key = {1, 0, 3, 8, 0xAA};
    struct row {
        const char* what;
        int type;
        std::vector<uint8_t> data;  // internal form naming host.example.com
        // Whether the first name in the data is expected to be a pointer.
        bool compressed;
    } rows[] = {
        {"NS", T_NS, names_form({"host.example.com"}), true},
        {"CNAME", T_CNAME, names_form({"host.example.com"}), true},
        {"PTR", T_PTR, names_form({"host.example.com"}), true},
        {"MB", T_MB, names_form({"host.example.com"}), true},
        {"MG", T_MG, names_form({"host.example.com"}), true},
        {"MR", T_MR, names_form({"host.example.com"}), true},
        {"MINFO", T_MINFO, names_form({"host.example.com", "host.example.com"}), true},
        {"MX", T_MX, cat({u16_be(10), names_form({"host.example.com"})}), true},
        {"SOA", T_SOA, soa_form("host.example.com", "host.example.com", 1, 300), true},
        {"RP", T_RP, names_form({"host.example.com", "host.example.com"}), false},
        {"AFSDB", T_AFSDB, cat({u16_be(1), names_form({"host.example.com"})}), false},
        {"RT", T_RT, cat({u16_be(1), names_form({"host.example.com"})}), false},
        {"PX", T_PX, cat({u16_be(1), names_form({"host.example.com", "host.example.com"})}), false},
        {"SRV", T_SRV, cat({u16_be(0), u16_be(5), u16_be(389), names_form({"host.example.com"})}), false},
        {"NAPTR", T_NAPTR, cat({u16_be(1), u16_be(2), str(""), str(""), str(""), names_form({"host.example.com"})}),
         false},
        {"KX", T_KX, cat({u16_be(10), names_form({"host.example.com"})}), false},
        {"DNAME", T_DNAME, names_form({"host.example.com"}), false},
        {"NSEC", T_NSEC, cat({names_form({"host.example.com"}), bytes({0, 1, 0x40})}), false},
        {"RRSIG", T_RRSIG,
         cat({u16_be(T_A), bytes({8, 3, 0, 0, 0, 60, 0x7f, 0, 0, 0, 0, 0, 0, 1}), u16_be(7),
              names_form({"host.example.com"}), b}),
         false},
        {"SIG", T_SIG,
         cat({u16_be(T_A), bytes({1, 3, 0, 0, 0, 60, 0x7f, 0, 0, 0, 0, 0, 0, 1}), u16_be(7),
              names_form({"host.example.com"}), b}),
         false},
        {"SVCB", T_SVCB, cat({u16_be(1), names_form({"host.example.com"})}), false},
        {"HTTPS", T_HTTPS, cat({u16_be(1), names_form({"host.example.com"})}), false},
        // Opaque: a name-shaped RDATA is bytes like any other.
        {"unknown type", 65280, cat({bytes({4, 'h', 'o', 's', 't', 0xC0, 12})}), false},
        {"DNSKEY (no name)", T_DNSKEY, key, false},
    };
    int z = add_zone("example.com");
    for (const row& r : rows) {
        // Each row gets its own message and table, so no name from an earlier row can be pointed
        // to.
        uint8_t msg[1024] = {};
        comp_table ct;
        comp_reset(&ct, msg);
        uint8_t* cp = msg + DNS_HEADER_SIZE;
        // The owner puts host.example.com into the compression table.
        datum* first = savedata(C_IN, T_A, 60, a_form("192.0.2.1").data(), 4);
        first->d_zone = int16_t(z);
        // This owner lands right after the header, at offset 12. The names in the rows equal it in
        // full, so a compressed one is nothing but a pointer and shows in its first byte; if just
        // the ending matched, a normal label would come first.
        int n = make_rr("host.example.com", first, cp, int(msg + sizeof msg - cp), nullptr, &ct);
        ASSERT_GT(n, 0);
        cp += n;
        first->d_zone = 0;
        db_free(first);
        datum* dp = savedata(C_IN, r.type, 60, r.data.data(), int(r.data.size()));
        dp->d_zone = int16_t(z);
        // cp is not moved past this record, so it still marks its start for the offsets below.
        n = make_rr("host.example.com", dp, cp, int(msg + sizeof msg - cp), nullptr, &ct);
        ASSERT_GT(n, 0) << r.what;
        // The owner is a pointer (2 bytes); a pointer inside the data shows
        // as a label byte with both top bits set where a name starts.
        const uint8_t* rd = cp + 2 + DNS_RR_FIXED;
        const int rdlen = get_u16(cp + 2 + 8);
        bool pointer = false;
        // Where the first name of each layout starts.
        size_t at = r.type == T_MX || r.type == T_AFSDB || r.type == T_RT || r.type == T_PX ||
                            r.type == T_KX || r.type == T_SVCB || r.type == T_HTTPS
                        ? 2
                    : r.type == T_SRV                      ? 6
                    : r.type == T_NAPTR                    ? 7
                    : r.type == T_RRSIG || r.type == T_SIG ? 18
                                                           : 0;
        // A label is at most 63 bytes long, so its length byte has the two top bits clear and
        // cannot be mistaken for a pointer. The offset skips the numbers before the name, such as
        // SRV's three 16-bit fields (6 bytes) or the fixed 18 bytes of a signature. The two types
        // left out have no name to look at, so pointer stays false.
        if (r.type != T_DNSKEY && r.type != 65280)
            pointer = (rd[at] & 0xC0) == 0xC0;
        EXPECT_EQ(pointer, r.compressed) << r.what;
        if (r.type == 65280) {
            // The data ends in 0xC0, 12, which looks like a pointer to the owner. Equal length and
            // equal bytes show that the writer neither expanded nor rewrote it.
            ASSERT_EQ(rdlen, int(r.data.size()));
            EXPECT_EQ(std::vector<uint8_t>(rd, rd + rdlen), r.data) << "opaque data goes out as stored";
        }
        dp->d_zone = 0;
        db_free(dp);
    }
}
