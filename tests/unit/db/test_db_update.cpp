// The update rules: duplicates, credibility, zone depth, authority over
// our zones, negative entries, CNAME conflicts, TTL correction, hint
// copies and deletion.
#include <arpa/inet.h>

#include <cstring>

#include "db_test_support.h"
#include "resolver/wire.h"

namespace {

// Builds the stored form of an SOA: two names as text, then five 32-bit numbers with the high byte
// first, so 3600 becomes the bytes 0, 0, 14, 16.
std::vector<uint8_t> soa_form(const char* mname)
{
    auto v = names_form({mname, "hostmaster.example"});
    const uint32_t nums[5] = {1, 3600, 600, 86400, 300};
    for (uint32_t n : nums)
        for (int s = 24; s >= 0; s -= 8)
            v.push_back(uint8_t(n >> s));
    return v;
}

// One length byte precedes the text, so "x" becomes 1, 'x'. The length has to fit that byte, which
// limits the text to 255 characters.
std::vector<uint8_t> txt_form(const char* text)
{
    std::vector<uint8_t> v{uint8_t(strlen(text))};
    append(v, text, strlen(text));
    return v;
}

// A negative entry has no data; a nonzero d_rcode tells it from a positive record and says whether
// the name or just the type is missing. Being cached, it gets a lifetime and a credibility like
// other learned data.
datum* negative(int type, int rcode, unsigned cred)
{
    datum* dp = as_cache(savedata(C_IN, type, 0, nullptr, 0), cred);
    dp->d_rcode = unsigned(rcode);
    return dp;
}

// Drives db_update from both sides: load_zone makes a name the top of one of our zones, put offers
// a record, and delete_set clears a set again. The tests compare the result code with what records
// then finds in the tree, since a refusal has to leave the old data in place. Order matters,
// because the outcome depends on what was stored first.
class Update : public DbTest {
protected:
    // Loads the SOA of a zone as the zone loader would.
    int load_zone(const char* origin, uint8_t type = Z_PRIMARY)
    {
        // The slot number from add_zone ties later records to this zone through as_zone. Storing
        // the SOA is a separate step, and some tests delay it to register a zone before its data
        // arrives.
        int z = add_zone(origin, type);
        EXPECT_EQ(put(origin, as_zone(make_rec(T_SOA, soa_form("ns.example")), z), UPD_NODATA), 0);
        return z;
    }
    // Deletes the set of name and type (a pattern without data).
    int delete_set(const char* name, int type)
    {
        datum* pattern = savedata(C_IN, type, 0, nullptr, 0);
        pattern->d_cred = DB_C_AUTH;  // removes cached data up to this credibility
        int r = db_update(name, pattern, nullptr, UPD_DELETE, main_table);
        db_free(pattern);
        return r;
    }
};

TEST_F(Update, DuplicateZoneRecordIsStoredOnce)
{
    int z = load_zone("example.com");
    EXPECT_EQ(put("h.example.com", as_zone(make_a("192.0.2.1"), z), UPD_NODATA), 0);
    EXPECT_EQ(put("h.example.com", as_zone(make_a("192.0.2.1"), z), UPD_NODATA), DATAEXISTS);
    EXPECT_EQ(put("H.EXAMPLE.COM", as_zone(make_a("192.0.2.2"), z), UPD_NODATA), 0);
    EXPECT_EQ(records("h.example.com", T_A).size(), 2u);
    // Names inside data compare ignoring case.
    EXPECT_EQ(put("example.com", as_zone(make_rec(T_NS, names_form({"ns.example.com"})), z),
                  UPD_NODATA),
              0);
    EXPECT_EQ(put("example.com", as_zone(make_rec(T_NS, names_form({"NS.Example.COM"})), z),
                  UPD_NODATA),
              DATAEXISTS);
}

TEST_F(Update, CachedDuplicateRefreshesItsLifetime)
{
    EXPECT_EQ(put("h.example.net", as_cache(make_a("192.0.2.1"), DB_C_ANSWER, 100), UPD_NODATA), 0);
    EXPECT_EQ(put("h.example.net", as_cache(make_a("192.0.2.1"), DB_C_ANSWER, 500), UPD_NODATA),
              DATAEXISTS);
    auto v = records("h.example.net", T_A);
    ASSERT_EQ(v.size(), 1u);
    // The second offer is refused as a duplicate, yet its later expiry is taken over, so 100
    // becomes 500. The record is changed in place, which is why the pointer in v stays usable for
    // the checks below.
    EXPECT_EQ(v[0]->d_ttl, uint32_t(tt.tv_sec) + 500);
    // A shorter lifetime never shortens it; a huge one is clamped.
    EXPECT_EQ(put("h.example.net", as_cache(make_a("192.0.2.1"), DB_C_ANSWER, 50), UPD_NODATA),
              DATAEXISTS);
    EXPECT_EQ(v[0]->d_ttl, uint32_t(tt.tv_sec) + 500);
    EXPECT_EQ(put("h.example.net", as_cache(make_a("192.0.2.1"), DB_C_ANSWER, 9000000),
                  UPD_NODATA),
              DATAEXISTS);
    EXPECT_EQ(v[0]->d_ttl, uint32_t(tt.tv_sec) + MAX_CACHE_TTL);
}

struct cred_case {
    unsigned existing, incoming;
    int result;
    unsigned left;  // credibility of the record left in place
};

TEST_F(Update, CredibilityOrder)
{
    // More credible data replaces the old record and less credible data is refused. Neither case
    // may leave both in the set, which the size of 1 below checks.
    const cred_case cases[] = {
        {DB_C_ANSWER, DB_C_AUTH, 0, DB_C_AUTH},
        {DB_C_ADDITIONAL, DB_C_ANSWER, 0, DB_C_ANSWER},
        {DB_C_CACHE, DB_C_ADDITIONAL, 0, DB_C_ADDITIONAL},
        {DB_C_ANSWER, DB_C_ADDITIONAL, NOTAUTHORIZED, DB_C_ANSWER},
        {DB_C_AUTH, DB_C_ANSWER, NOTAUTHORIZED, DB_C_AUTH},
    };
    for (const cred_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.existing << " then " << c.incoming);
        ASSERT_EQ(put("h.example.net", as_cache(make_a("192.0.2.1"), c.existing), UPD_NODATA), 0);
        // The address differs from the stored one, so the duplicate rule does not come into play
        // and credibility alone decides.
        EXPECT_EQ(put("h.example.net", as_cache(make_a("192.0.2.9"), c.incoming),
                      UPD_NODATA | UPD_NOTAUTH),
                  c.result);
        auto v = records("h.example.net", T_A);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0]->d_cred, c.left);
        EXPECT_EQ(delete_set("h.example.net", T_A), 0);
    }
}

TEST_F(Update, ZoneDataClearsCachedDataOfItsNames)
{
    ASSERT_EQ(put("www.example.com", as_cache(make_a("192.0.2.1"), DB_C_ANSWER), 0), 0);
    ASSERT_EQ(put("www.example.com", as_cache(make_rec(T_TXT, txt_form("x")), DB_C_AUTH), 0), 0);
    datum* hs = as_cache(make_a("192.0.2.5"), DB_C_ANSWER);
    hs->d_class = C_HS;
    ASSERT_EQ(put("www.example.com", hs, 0), 0);
    int z = load_zone("example.com");
    EXPECT_EQ(put("www.example.com", as_zone(make_rec(T_MX, [] {
                                                 std::vector<uint8_t> v{0, 10};
                                                 auto n = names_form({"mx.example.com"});
                                                 append(v, n);
                                                 return v;
                                             }()),
                                             z),
                  UPD_NODATA),
              0);
    // Storing the zone's MX record clears cached data of other types at that name too, and the TXT
    // entry goes despite its DB_C_AUTH credibility.
    EXPECT_TRUE(records("www.example.com", T_TXT).empty());
    auto a = records("www.example.com", T_A);
    ASSERT_EQ(a.size(), 1u);  // only the record of another class stays
    EXPECT_EQ(a[0]->d_class, C_HS);
    EXPECT_EQ(records("www.example.com", T_MX).size(), 1u);
}

// Glue and other parent data for names of a child zone.
struct zone_rec {
    const char* name;
    int type;
    const char* data;  // address for A, name otherwise
};

// Gives the text in zone_rec the stored form its type needs, then marks the record as belonging to
// the given zone. A type other than A and TXT is taken to hold one name.
datum* zone_record(const zone_rec& r, int zone)
{
    datum* dp = r.type == T_A ? make_a(r.data) : make_rec(r.type, r.type == T_TXT ? txt_form(r.data) : names_form({r.data}));
    return as_zone(dp, zone);
}

// The NS and A entries are the same in both tables and just the TXT differs, so the tests show
// that the zone of a record decides, not its contents.
const zone_rec parent_recs[] = {
    {"sub.example.com", T_NS, "ns.sub.example.com"},
    {"ns.sub.example.com", T_A, "192.0.2.53"},
    {"x.sub.example.com", T_TXT, "parent"},
};
const zone_rec child_recs[] = {
    {"sub.example.com", T_NS, "ns.sub.example.com"},
    {"ns.sub.example.com", T_A, "192.0.2.53"},
    {"x.sub.example.com", T_TXT, "child"},
};

TEST_F(Update, DeeperZoneWinsWhenChildLoadsFirst)
{
    // The parent zone is registered without its SOA, so that the child's data is in the tree
    // before any of the parent's.
    int p = add_zone("example.com", Z_PRIMARY);
    int c = load_zone("sub.example.com");
    for (const zone_rec& r : child_recs)
        ASSERT_EQ(put(r.name, zone_record(r, c), UPD_NODATA), 0) << r.name;
    ASSERT_EQ(put("example.com", as_zone(make_rec(T_SOA, soa_form("ns.example")), p), UPD_NODATA), 0);
    captured_log.clear();
    // sub.example.com has three labels and example.com two, so the child's data ranks higher. Even
    // parent records equal to the child's return NOTAUTHORIZED, not DATAEXISTS.
    for (const zone_rec& r : parent_recs)
        EXPECT_EQ(put(r.name, zone_record(r, p), UPD_NODATA), NOTAUTHORIZED) << r.name;
    EXPECT_TRUE(captured_log.empty());  // refused with a trace only
    for (const zone_rec& r : child_recs) {
        auto v = records(r.name, r.type);
        ASSERT_EQ(v.size(), 1u) << r.name;
        EXPECT_EQ(v[0]->d_zone, c);
    }
}

TEST_F(Update, DeeperZoneWinsWhenParentLoadsFirst)
{
    int p = load_zone("example.com");
    for (const zone_rec& r : parent_recs)
        ASSERT_EQ(put(r.name, zone_record(r, p), UPD_NODATA), 0) << r.name;
    int c = add_zone("sub.example.com", Z_PRIMARY);
    captured_log.clear();
    ASSERT_EQ(put("sub.example.com", as_zone(make_rec(T_SOA, soa_form("ns.example")), c),
                  UPD_NODATA),
              0);
    for (const zone_rec& r : child_recs)
        ASSERT_EQ(put(r.name, zone_record(r, c), UPD_NODATA), 0) << r.name;
    for (const zone_rec& r : child_recs) {
        auto v = records(r.name, r.type);
        // A size of 1 shows that the parent's record is gone and not merely joined by the child's,
        // even where the two have the same data.
        ASSERT_EQ(v.size(), 1u) << r.name;
        EXPECT_EQ(v[0]->d_zone, c) << r.name;
    }
    // A parent's TXT record does not belong below the cut, so its removal is logged. NS and A
    // records are normal there as delegation and glue, and they go without a message.
    EXPECT_TRUE(log_has(LOG_INFO,
                        "domain x.sub.example.com TXT record in zone example.com "
                        "should be in zone sub.example.com, deleted"));
    // Not for glue types.
    for (const log_line& l : captured_log) {
        EXPECT_EQ(l.text.find(" NS record"), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find(" A record"), std::string::npos) << l.text;
    }
    // Later parent data for the child's names is refused.
    EXPECT_EQ(put("x.sub.example.com", zone_record({"x.sub.example.com", T_TXT, "late"}, p),
                  UPD_NODATA),
              NOTAUTHORIZED);
}

TEST_F(Update, LearnedDataStaysOutOfOurZonesButNotStubZones)
{
    int ours = load_zone("example.com");
    load_zone("stub.example", Z_STUB);
    const int learned = UPD_NODATA | UPD_NOTAUTH;
    EXPECT_EQ(put("example.com", as_cache(make_rec(T_NS, names_form({"evil.example.net"})), DB_C_AUTH), learned), NOTAUTHORIZED);
    EXPECT_EQ(put("deep.in.example.com", as_cache(make_a("192.0.2.66"), DB_C_ANSWER), learned),
              NOTAUTHORIZED);
    // The stub zone has its SOA in the tree too, but its type lets learned data in.
    EXPECT_EQ(put("child.stub.example", as_cache(make_rec(T_NS, names_form({"ns.stub.example"})), DB_C_AUTH), learned), 0);
    EXPECT_EQ(records("child.stub.example", T_NS).size(), 1u);
    // Below a delegation of our zone (an NS without SOA) learned data is fine.
    ASSERT_EQ(put("del.example.com", as_zone(make_rec(T_NS, names_form({"ns.del.example.net"})), ours),
                  UPD_NODATA),
              0);
    // The walk up from h.del.example.com meets del.example.com before example.com. Zone data with
    // an NS but no SOA marks a cut there, so the name counts as outside our zones and find_my_zone
    // returns 0.
    EXPECT_EQ(put("h.del.example.com", as_cache(make_a("192.0.2.67"), DB_C_ANSWER), learned), 0);
    EXPECT_EQ(find_my_zone(node("h.del.example.com"), C_IN), 0);
    EXPECT_EQ(find_my_zone(node("example.com"), C_IN), ours);
    EXPECT_EQ(find_my_zone(node("example.com"), C_HS), 0);
}

TEST_F(Update, NameErrorVersusData)
{
    // A cached name error never hides authoritative data.
    ASSERT_EQ(put("h.example.net", as_cache(make_a("192.0.2.1"), DB_C_AUTH), UPD_NODATA), 0);
    // A name error speaks for the whole name, so it conflicts with the A record although it is
    // stored under type MX. The A record has the higher credibility and wins.
    EXPECT_EQ(put("h.example.net", negative(T_MX, DB_RCODE_NXDOMAIN, DB_C_ANSWER),
                  UPD_NODATA | UPD_NOTAUTH | UPD_NOHINTS),
              DATAEXISTS);
    EXPECT_EQ(records("h.example.net", T_A).size(), 1u);
    // But it replaces less credible data.
    ASSERT_EQ(put("g.example.net", as_cache(make_a("192.0.2.1"), DB_C_ANSWER), UPD_NODATA), 0);
    EXPECT_EQ(put("g.example.net", negative(T_MX, DB_RCODE_NXDOMAIN, DB_C_ANSWER),
                  UPD_NODATA | UPD_NOTAUTH | UPD_NOHINTS),
              0);
    // Here the A record has the same credibility as the name error, which is not enough to keep
    // it, even though the two types differ.
    EXPECT_TRUE(records("g.example.net", T_A).empty());
    ASSERT_EQ(records("g.example.net", T_MX).size(), 1u);
    // A positive answer removes the cached name error.
    EXPECT_EQ(put("g.example.net", as_cache(make_a("192.0.2.2"), DB_C_ANSWER),
                  UPD_NODATA | UPD_NOTAUTH),
              0);
    // The reverse also crosses types: an A record disproves the name error kept under MX.
    EXPECT_TRUE(records("g.example.net", T_MX).empty());
    EXPECT_EQ(records("g.example.net", T_A).size(), 1u);
    // A no-data entry and positive data of the same type replace each other.
    EXPECT_EQ(put("g.example.net", negative(T_TXT, RCODE_NODATA, DB_C_ANSWER),
                  UPD_NOTAUTH | UPD_NOHINTS),
              0);
    EXPECT_EQ(put("g.example.net", as_cache(make_rec(T_TXT, txt_form("t")), DB_C_ANSWER),
                  UPD_NODATA | UPD_NOTAUTH),
              0);
    auto txt = records("g.example.net", T_TXT);
    ASSERT_EQ(txt.size(), 1u);
    // RCODE_NODATA denies one type only, so this exchange stays within TXT. The zero code shows
    // that the positive record is the one left.
    EXPECT_EQ(txt[0]->d_rcode, 0u);
}

TEST_F(Update, CnameAndOtherDataIsReportedAndStored)
{
    int z = load_zone("example.com");
    ASSERT_EQ(put("c.example.com", as_zone(make_rec(T_CNAME, names_form({"h.example.com"})), z),
                  UPD_NODATA),
              0);
    captured_log.clear();
    EXPECT_EQ(put("c.example.com", as_zone(make_a("192.0.2.1"), z), UPD_NODATA), 0);
    // The conflict is reported but not resolved: both records stay, and the caller gets 0.
    EXPECT_TRUE(log_has(LOG_INFO, "c.example.com has CNAME and other data (invalid)"));
    EXPECT_EQ(records("c.example.com", T_CNAME).size(), 1u);
    EXPECT_EQ(records("c.example.com", T_A).size(), 1u);
    // Not reported for a SIG beside the CNAME, nor for cached data.
    captured_log.clear();
    EXPECT_EQ(put("c.example.com", as_zone(make_rec(T_SIG, std::vector<uint8_t>(19, 1)), z),
                  UPD_NODATA),
              0);
    EXPECT_EQ(put("c2.example.net", as_cache(make_rec(T_CNAME, names_form({"x.example.net"})), DB_C_ANSWER), 0), 0);
    EXPECT_EQ(put("c2.example.net", as_cache(make_a("192.0.2.1"), DB_C_ANSWER), 0), 0);
    EXPECT_FALSE(log_has(LOG_INFO, "CNAME and other data"));
}

TEST_F(Update, DifferingTtlsInPrimaryZoneAreCorrected)
{
    int z = load_zone("example.com");
    ASSERT_EQ(put("h.example.com", as_zone(make_a("192.0.2.1", 3600), z), UPD_NODATA), 0);
    captured_log.clear();
    ASSERT_EQ(put("h.example.com", as_zone(make_a("192.0.2.2", 600), z), UPD_NODATA), 0);
    auto v = records("h.example.com", T_A);
    ASSERT_EQ(v.size(), 2u);
    // The records of a set must share one TTL, so the 600 that came with the new record is also
    // written to the one that had 3600.
    EXPECT_EQ(v[0]->d_ttl, 600u);
    EXPECT_EQ(v[1]->d_ttl, 600u);
    EXPECT_TRUE(log_has(LOG_WARNING, "h.example.com IN A differing ttls: corrected"));

    // In a secondary zone the TTLs stay as given.
    int s = add_zone("example.org", Z_SECONDARY);
    ASSERT_EQ(put("example.org", as_zone(make_rec(T_SOA, soa_form("ns.example")), s), UPD_NODATA), 0);
    ASSERT_EQ(put("h.example.org", as_zone(make_a("192.0.2.1", 3600), s), UPD_NODATA), 0);
    ASSERT_EQ(put("h.example.org", as_zone(make_a("192.0.2.2", 600), s), UPD_NODATA), 0);
    v = records("h.example.org", T_A);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0]->d_ttl, 3600u);
}

TEST_F(Update, SoaReplacesSoa)
{
    int z = load_zone("example.com");
    auto other = soa_form("ns2.example");
    EXPECT_EQ(put("example.com", as_zone(make_rec(T_SOA, other), z), UPD_NODATA), 0);
    auto v = records("example.com", T_SOA);
    // A zone has just one SOA, so a different one replaces the old record instead of joining it as
    // a second.
    ASSERT_EQ(v.size(), 1u);
    EXPECT_STREQ(reinterpret_cast<char*>(v[0]->d_data), "ns2.example");
}

TEST_F(Update, PrimingRefreshesHints)
{
    // The cache file's hints.
    datum* hns = savedata(C_IN, T_NS, 0, names_form({"a.root.test"}).data(), 12);
    // The size 12 above is the 11 characters of the name plus its final null byte. Hints carry
    // this flag and live in hint_table, apart from the cached data in main_table.
    hns->d_flags = DB_F_HINT;
    ASSERT_EQ(put("", hns, UPD_NODATA | UPD_NOHINTS, hint_table), 0);
    datum* ha = make_a("192.0.2.10", 0);
    ha->d_flags = DB_F_HINT;
    ASSERT_EQ(put("a.root.test", ha, UPD_NODATA | UPD_NOHINTS, hint_table), 0);

    // The priming answer: the known server and a new one, with addresses,
    // each carrying its source as the response path records it.
    db_sender_addr = htonl(0xC000020Au);
    const uint32_t source = db_sender_addr;
    auto learnt = [source](datum* dp, unsigned cred) {
        as_cache(dp, cred, 7200)->d_source = source;
        return dp;
    };
    const int prime = UPD_NODATA | UPD_NOTAUTH | UPD_PRIMING;
    // The NS records must come first: an address is copied to the hint tree only if its name is
    // already a root server there. b.root.test gets that status from the second NS record.
    EXPECT_EQ(put("", learnt(make_rec(T_NS, names_form({"a.root.test"})), DB_C_ANSWER), prime), 0);
    EXPECT_EQ(put("", learnt(make_rec(T_NS, names_form({"b.root.test"})), DB_C_ANSWER), prime), 0);
    EXPECT_EQ(put("a.root.test", learnt(make_a("192.0.2.10"), DB_C_ADDITIONAL), prime), 0);
    EXPECT_EQ(put("b.root.test", learnt(make_a("192.0.2.11"), DB_C_ADDITIONAL), prime), 0);
    // Not a root server: no copy.
    EXPECT_EQ(put("c.other.test", learnt(make_a("192.0.2.12"), DB_C_ADDITIONAL), prime), 0);

    EXPECT_EQ(records("", T_NS).size(), 2u);  // cached in the main tree
    EXPECT_EQ(records("", T_NS, hint_table).size(), 2u);
    auto a = records("a.root.test", T_A, hint_table);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0]->d_ttl, uint32_t(tt.tv_sec) + 7200);  // the hint's lifetime refreshed
    auto b = records("b.root.test", T_A, hint_table);
    ASSERT_EQ(b.size(), 1u);
    // The copy is a record of its own, with just the hint and linked flags and no source, so later
    // changes to the cached one do not reach it.
    EXPECT_EQ(b[0]->d_flags, DB_F_HINT | DB_F_ACTIVE);
    EXPECT_EQ(b[0]->d_source, 0u);
    EXPECT_EQ(node("c.other.test", hint_table), nullptr);
    EXPECT_EQ(is_root_server_name("B.ROOT.TEST", hint_table), 1);
    EXPECT_EQ(is_root_server_name("c.other.test", hint_table), 0);
    // Cached records keep their source; the hint copies above have none.
    auto cached = records("b.root.test", T_A);
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0]->d_source, source);
}

TEST_F(Update, DeleteAndMustExist)
{
    // A missing name and a missing type give different codes: this name was never stored, while
    // h.example.net below exists without an MX record.
    EXPECT_EQ(delete_set("none.example.net", T_A), NOSUCHNAME);
    ASSERT_EQ(put("h.example.net", as_cache(make_a("192.0.2.1"), DB_C_ANSWER), 0), 0);
    ASSERT_EQ(put("h.example.net", as_cache(make_a("192.0.2.2"), DB_C_ANSWER), 0), 0);
    EXPECT_EQ(delete_set("h.example.net", T_MX), NOSUCHDATA);
    // Deleting one record by its data.
    datum* one = make_a("192.0.2.2");
    // A pattern with data picks the one equal record. Its credibility is set to that of the stored
    // record so that the deletion may reach it.
    one->d_cred = DB_C_ANSWER;
    EXPECT_EQ(db_update("h.example.net", one, nullptr, UPD_DELETE, main_table), 0);
    db_free(one);
    auto v = records("h.example.net", T_A);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]->d_data[3], 1);
    datum* pattern = savedata(C_IN, T_MX, 0, nullptr, 0);
    // With no new record given, UPD_MUSTEXIST serves as a mere test for the set.
    EXPECT_EQ(db_update("h.example.net", pattern, nullptr, UPD_MUSTEXIST, main_table), NOSUCHDATA);
    db_free(pattern);
    EXPECT_EQ(delete_set("h.example.net", T_A), 0);
    EXPECT_TRUE(records("h.example.net", T_A).empty());
    EXPECT_EQ(delete_set("h.example.net", T_A), NOSUCHDATA);  // the empty name stays
}

TEST_F(Update, DeleteNeverActsOnAWildcardStandIn)
{
    int z = load_zone("example.com");
    ASSERT_EQ(put("*.example.com", as_zone(make_a("192.0.2.1"), z), UPD_NODATA), 0);
    // A lookup of a.example.com would end at the wildcard node, since zone data there matches
    // names below example.com. Deletion must not accept that node, or removing one absent name
    // would destroy the wildcard for the others.
    EXPECT_EQ(delete_set("a.example.com", T_A), NOSUCHNAME);
    EXPECT_EQ(records("*.example.com", T_A).size(), 1u);
}

TEST(DbCmp, Table)
{
    struct cmp_case {
        int type;
        std::vector<uint8_t> a, b;
        int expected;
    };
    auto mx = [](int pref, const char* n) {
        std::vector<uint8_t> v{0, uint8_t(pref)};
        auto f = names_form({n});
        append(v, f);
        return v;
    };
    // Names inside data compare ignoring case, and so do the HINFO strings, but TXT text and the
    // NAPTR flag string must agree byte for byte. The RP cases show that both names count: a.x is
    // equal in the second of them, so its 1 comes from b.y against b.z.
    const cmp_case cases[] = {
        {T_A, {1, 2, 3, 4}, {1, 2, 3, 4}, 0},
        {T_A, {1, 2, 3, 4}, {1, 2, 3, 5}, 1},
        {T_NS, names_form({"NS.x"}), names_form({"ns.X"}), 0},
        {T_MX, mx(10, "Mx.x"), mx(10, "mX.x"), 0},
        {T_MX, mx(10, "mx.x"), mx(20, "mx.x"), 1},
        {T_HINFO, {3, 'P', 'C', 'x', 1, 'u'}, {3, 'p', 'c', 'X', 1, 'U'}, 0},
        {T_TXT, {2, 'a', 'b'}, {2, 'A', 'b'}, 1},  // text exactly
        {T_RP, names_form({"a.x", "B.x"}), names_form({"A.x", "b.x"}), 0},
        {T_RP, names_form({"a.x", "b.y"}), names_form({"a.x", "b.z"}), 1},
        {T_NAPTR, {0, 1, 0, 1, 1, 'U', 0, 0, 'x', 0}, {0, 1, 0, 1, 1, 'u', 0, 0, 'x', 0}, 1},
        {99, {1, 2}, {1, 2}, 0},  // a type without a form: all bytes
        {99, {1, 2}, {1, 3}, 1},
    };
    for (const cmp_case& c : cases) {
        datum* a = make_rec(c.type, c.a);
        datum* b = make_rec(c.type, c.b);
        EXPECT_EQ(db_cmp(a, b), c.expected) << "type " << c.type;
        db_free(a);
        db_free(b);
    }
    // Class, size and negative entries.
    datum* a = make_a("192.0.2.1");
    datum* b = make_a("192.0.2.1");
    b->d_class = C_HS;
    EXPECT_EQ(db_cmp(a, b), 1);
    b->d_class = C_IN;
    b->d_rcode = 3;
    // A negative entry differs from a positive one even though class, type and data bytes agree.
    EXPECT_EQ(db_cmp(a, b), 1);
    a->d_rcode = 6;
    // Once both are negative they count as equal, even with the different codes 6 and 3.
    EXPECT_EQ(db_cmp(a, b), 0);
    db_free(a);
    db_free(b);
}

}  // namespace
