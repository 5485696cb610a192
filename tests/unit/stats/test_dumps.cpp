// The database dump (zone table, zone data of every type, cached records
// with their tags, negative entries, hints) and the statistics report.
#include <arpa/inet.h>
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "compat/paths.h"
#include "dumps.h"
#include "load_test_support.h"
#include "nameser.h"
#include "resolver/print.h"
#include "resolver/wire.h"

namespace {

// Fills the server's global tables, either by loading master file text or by linking records by
// hand, then writes them out as text and compares that with what is expected. The fixture fixes
// the global clock tt, from which the remaining TTLs are worked out, so the output does not change
// from run to run. Zone data is also loaded back from its own dump and compared record by record.
// The last tests go through the real file paths, with both a good and a missing directory.
const char* const KEY_B64 =
    "AQPBAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/";
const char* const SIG_B64 =
    "WgAHDhUcIyoxOD9GTVRbYmlwd36FjJOaoaivtr3Ey9LZ4Ofu9fwDChEYHyYtNDtCSVBXXmVsc3qBiI+WnaSrsg==";

// A zone with a record of every type the loader reads.
std::string every_type_zone()
{
    // The leading std::string makes the joins with SIG_B64 work, as plain literals and pointers
    // cannot be added. Records without a TTL take the SOA's minimum, 300, and relative names are
    // completed with the origin. The "&" in the UINFO text stands for the owner's name, so it is
    // dumped as "user uinfo".
    return std::string("$ORIGIN example.test.\n") +
           "@ 3600 IN SOA ns1 hostmaster ( 2024010101 7200 1800 1209600 300 )\n"
           "  IN NS ns1\n"
           "ns1 IN A 127.0.0.1\n"
           "ns2 600 IN A 127.0.0.9\n"
           "v6 AAAA 2001:db8::1\n"
           "alias CNAME www\n"
           "mx MX 10 mail\n"
           "txt TXT \"hello \\\"world\\\"\" two \"back\\\\slash\"\n"
           "hinfo HINFO \"PC \\\"386\\\"\" \"OS\"\n"
           "srv SRV 1 2 53 ns1\n"
           "mb MB mail\n"
           "mg MG mail\n"
           "mr MR mail\n"
           "minfo MINFO rmail emailbox\n"
           "rp RP admin.example.test. txt\n"
           "afsdb AFSDB 1 afs\n"
           "rt RT 2 relay\n"
           "px PX 3 map822 mapx400\n"
           "isdn ISDN \"150862028003217\" \"42\"\n"
           "x25 X25 \"311061700956\"\n"
           "wks WKS 127.0.0.1 tcp smtp domain 80\n"
           "nsap NSAP 0x47.0005.80.005a00\n"
           "loc LOC 42 21 54 N 71 06 18 W -24m 30m\n"
           "naptr NAPTR 100 10 \"\" \"E2U+sip\" \"!^.*$!sip:info@example.test!\" .\n"
           "sig 3600 SIG A 1 3600 20991231235959 20000101000000 2642 example.test. ( " +
           SIG_B64 +
           " )\n"
           "uinfo UINFO \"user &\"\n"
           "uid UID 1000\n"
           "gid GID 100\n"
           "ptr PTR host\n"
           "*.wild A 10.0.0.1\n"
           // Types read and dumped from the table of record types.
           "caa CAA 0 issue \"ca.example.net\"\n"
           "tlsa TLSA 3 1 1 0C72AC70B745AC19998811B131D662C9\n"
           "ds DS 60485 5 1 2BB183AF5F22588179A53B0A98631FAD1A292118\n"
           "key DNSKEY 256 3 8 AQIDBAUG\n"
           "rrsig RRSIG A 8 2 3600 20300101000000 20200101000000 12345 example.test. AQID\n"
           "nsec NSEC next A RRSIG NSEC TYPE1234\n"
           "nsec3 NSEC3 1 1 12 AABBCCDD 2vptu5timamqttgl4luu9kg21e0aor3s A\n"
           "svc SVCB 1 svc.example.net. alpn=h2,h3 port=8443\n"
           "https HTTPS 0 svc\n"
           "uri URI 10 1 \"https://www.example.test/\"\n"
           "unk TYPE65280 \\# 4 0a000001\n";
}

using record_key = std::tuple<std::string, int, int, uint32_t, std::vector<uint8_t>>;

// Every record of htp and below: full name, class, type, TTL, data.
void collect(const hash_table* htp, std::multiset<record_key>* out)
{
    // Goes through each bucket, each name chained in it, then the names below. A null table ends
    // the loop at once, which also stops the recursion at names with no children.
    for (int32_t b = 0; htp != nullptr && b < htp->size; b++)
        for (const namebuf* np = htp->buckets[b]; np != nullptr; np = np->next) {
            char name[DNS_NAME_TEXT_MAX];
            getname(np, name, sizeof name);
            // The data is copied into the set, so the result stays usable after the tables are set
            // up again.
            for (const datum* dp = np->data; dp != nullptr; dp = dp->d_next)
                out->insert({name, dp->d_class, dp->d_type, dp->d_ttl,
                             std::vector<uint8_t>(dp->d_data, dp->d_data + dp->d_size)});
            collect(np->children, out);
        }
}

// A zone's number selects that zone's records; the tests pass -1 for cached records and for hints.
std::string dump_text(const hash_table* htp, int zone)
{
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    EXPECT_EQ(db_dump(htp, f, zone, ""), 0);
    // The stream must be closed before buf and len are read, as only a flush or close brings them
    // up to date. The buffer then belongs to the caller and is released with free.
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

// A file that cannot be opened gives an empty string, so the caller's search for text fails rather
// than the helper.
std::string read_file_text(const std::string& path)
{
    std::string s;
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return s;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

// The result is in network byte order, as the zone and statistics fields hold addresses.
uint32_t ip(const char* s)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, s, &a), 1);
    return a.s_addr;
}

class Dump : public LoadTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, and the clock is set after it so that the fixed time is what
        // the test sees.
        LoadTest::SetUp();
        tt.tv_sec = 1700000000;
    }
    // Appends a record to the name's list in htp, as the tree holds it.
    datum* link(const char* name, int type, uint32_t ttl, std::vector<uint8_t> data, hash_table** htp = &main_table)
    {
        const char* fname = nullptr;
        // The last argument, 1, has the name created if it is not in the table yet.
        namebuf* np = nlookup(name, htp, &fname, 1);
        datum* dp = savedata(C_IN, type, ttl, data.data(), int(data.size()));
        dp->d_flags |= DB_F_ACTIVE;
        // The one reference counted here is that of the name's list, which is about to hold the
        // record.
        dp->d_rcnt = 1;
        // tail points at the link to fill, so an empty list needs no case of its own. Adding at
        // the end keeps the order of the calls, which the expected text relies on.
        datum** tail = &np->data;
        while (*tail != nullptr)
            tail = &(*tail)->d_next;
        *tail = dp;
        // The list keeps the record; the pointer is for setting its tags in place afterwards.
        return dp;
    }
    static std::vector<uint8_t> a(const char* text)
    {
        uint32_t v = ip(text);
        // The address is already in network order, so its four bytes in memory are the data of an
        // A record.
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
        return std::vector<uint8_t>(p, p + 4);
    }
};

TEST_F(Dump, ZoneDataLoadsBackAsTheSameRecords)
{
    int zone = add_zone("example.test", Z_PRIMARY);
    ASSERT_EQ(load_text(zone, every_type_zone()), 0) << log_text();
    std::string text = dump_text(main_table, zone);
    // Must be collected before SetUp runs again below, as the comparison needs the records of the
    // first load.
    std::multiset<record_key> before;
    collect(main_table, &before);

    // Names inside the data are written in full with a final dot, so they read back the same under
    // any $ORIGIN. The owner is given once and then left blank, as on the NS line. A TTL equal to
    // the minimum is left out, while the 600 of ns2 is printed. The type with no name of its own
    // is dumped as \# with its length and upper-case hex.
    for (const char* line : {
             "$ORIGIN test.\n",
             // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one record on two lines
             "example\t3600\tIN\tSOA\tns1.example.test. hostmaster.example.test. (\n"
             "\t\t2024010101 7200 1800 1209600 300 )\t;Cl=2\n",
             "\t\tIN\tNS\tns1.example.test.\t;Cl=2\n",
             "$ORIGIN example.test.\n",
             "ns1\t\tIN\tA\t127.0.0.1\t;Cl=2\n",  // the zone's minimum: no TTL
             "ns2\t600\tIN\tA\t127.0.0.9\t;Cl=2\n",
             "txt\t\tIN\tTXT\t\"hello \\\"world\\\"\" \"two\" \"back\\\\slash\"\t;Cl=2\n",
             "hinfo\t\tIN\tHINFO\t\"PC \\\"386\\\"\" \"OS\"\t;Cl=2\n",
             "isdn\t\tIN\tISDN\t\"150862028003217\" \"42\"\t;Cl=2\n",
             "x25\t\tIN\tX25\t \"311061700956\"\t;Cl=2\n",
             "srv\t\tIN\tSRV\t1 2 53 ns1.example.test.\t;Cl=2\n",
             "mx\t\tIN\tMX\t10 mail.example.test.\t;Cl=2\n",
             "px\t\tIN\tPX\t3 map822.example.test. mapx400.example.test.\t;Cl=2\n",
             "wks\t\tIN\tWKS\t127.0.0.1 tcp  smtp domain 80\t;Cl=2\n",
             "naptr\t\tIN\tNAPTR\t100 10 \"\" \"E2U+sip\" \"!^.*$!sip:info@example.test!\" .\t;Cl=2\n",
             "uid\t\tIN\tUID\t1000\t;Cl=2\n",
             "uinfo\t\tIN\tUINFO\t\"user uinfo\"\t;Cl=2\n",
             "$ORIGIN wild.example.test.\n*\t\tIN\tA\t10.0.0.1\t;Cl=2\n",
             "caa\t\tIN\tCAA\t0 issue \"ca.example.net\"\t;Cl=2\n",
             "svc\t\tIN\tSVCB\t1 svc.example.net. alpn=h2,h3 port=8443\t;Cl=2\n",
             "https\t\tIN\tHTTPS\t0 svc.example.test.\t;Cl=2\n",
             "unk\t\tIN\tTYPE65280\t\\# 4 0A000001\t;Cl=2\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n--- dump:\n"
                                                      << text;
    // Checked apart from the list, because the line has to be joined with SIG_B64 at run time.
    EXPECT_NE(text.find(std::string("sig\t3600\tIN\tSIG\tA 1 3600 20991231235959 20000101000000 2642 example.test. ") +
                        SIG_B64 + "\t;Cl=2\n"),
              std::string::npos)
        << text;

    // The dump, read as the zone's master file, gives the same records.
    SetUp();
    zone = add_zone("example.test", Z_PRIMARY);
    // The text is loaded as it stands, so the ";Cl=2" tags must be read as comments.
    ASSERT_EQ(load_text(zone, text, "dump.db"), 0) << log_text() << text;
    std::multiset<record_key> after;
    collect(main_table, &after);
    // As multisets, the two loads may differ in the order of records but not in how often each one
    // occurs.
    EXPECT_TRUE(before == after);
    // Only the length is compared, so the same lines in another order would pass.
    EXPECT_EQ(dump_text(main_table, zone).size(), text.size());
}

TEST_F(Dump, KeyRecord)
{
    // (The loader does not read the flags back in this hexadecimal form.)
    int zone = add_zone("example.test", Z_PRIMARY);
    ASSERT_EQ(load_text(zone,
                        "$ORIGIN example.test.\n@ IN SOA ns1 hm 1 7200 1800 1209600 300\n@ NS ns1\n"
                        "ns1 A 127.0.0.1\nkey KEY 256 3 1 " +
                            std::string(KEY_B64) + "\n"),
              0)
        << log_text();
    std::string text = dump_text(main_table, zone);
    // The flags 256 come out as 0x0100. This is why KEY is tested here and is not in the zone that
    // is loaded back from its dump.
    EXPECT_NE(text.find(std::string("key\t\tIN\tKEY\t0x0100   3   1 ") + KEY_B64 + "\t;Cl=2\n"), std::string::npos)
        << text;
}

TEST_F(Dump, CachedRecordsWithTheirTags)
{
    const uint32_t now = uint32_t(tt.tv_sec);
    // For cached records the TTL field holds the moment of expiry, not a duration: now + 100 is
    // printed as 100.
    datum* dp = link("a.cache.test", T_A, now + 100, a("10.1.1.1"));
    // These three fields give the tags on the expected line: Cr=answer, the address in brackets
    // and NT=12.
    dp->d_cred = DB_C_ANSWER;
    dp->d_source = ip("192.0.2.1");
    dp->d_resp_time = 12;
    dp = link("a.cache.test", T_A, now - 1, a("10.1.1.2"));  // expired: left out
    dp = link("a.cache.test", T_TXT, now + 7, str_form("t"));
    dp->d_cred = DB_C_ADDITIONAL;
    // An NXDOMAIN entry has no data; the type is only the one that was asked for.
    dp = link("nx.cache.test", T_A, now + 50, {});
    dp->d_rcode = DB_RCODE_NXDOMAIN;
    dp->d_source = ip("192.0.2.2");
    // The data of a NODATA entry here is an SOA, with two names and five 32-bit numbers from 1 to
    // 5, followed by the name of the zone it came from. The dump prints that name after the
    // closing bracket.
    std::vector<uint8_t> soa = cat({names_form({"ns.cache.test", "host.cache.test"}),
                                    bytes({0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5}),
                                    name_form("cache.test")});
    dp = link("nd.cache.test", T_MX, now + 60, soa);
    dp->d_rcode = RCODE_NODATA;
    dp->d_cred = DB_C_AUTH;
    // The negative entry before it is written as a comment, which a loader skips. The owner must
    // therefore be printed again on this line, and only the next one, with 80, may leave it blank.
    dp = link("nd.cache.test", T_A, now + 70, a("10.1.1.3"));  // a plain line after a commented one
    dp = link("nd.cache.test", T_A, now + 80, a("10.1.1.4"));
    // A type without a name, together with a credibility out of range, which is printed as ?6?
    // instead of a word.
    dp = link("odd.cache.test", 65280, now + 9, bytes({1, 2}));
    dp->d_cred = 6;  // not a credibility at all

    // One block per name (names come in the order of their table).
    std::string text = dump_text(main_table, -1);
    // Each block must appear whole but may stand anywhere after the $ORIGIN line, so the test does
    // not depend on how the names hash.
    const char* blocks[] = {
        "$ORIGIN cache.test.\n",
        "a\t100\tIN\tA\t10.1.1.1\t;NT=12 Cr=answer [192.0.2.1]\n"
        "\t7\tIN\tTXT\t\"t\"\t;Cr=addtnl\n",
        ";nx\t50\tIN\tA\tNXDOMAIN\t;-$\t;[192.0.2.2]\n",
        ";nd\t60\tIN\tMX\tns.cache.test. host.cache.test. (\n"
        ";\t\t1 2 3 4 5 );cache.test.;NODATA\t;-$\t;Cr=auth\n"
        "nd\t70\tIN\tA\t10.1.1.3\t;Cr=cache\n"
        "\t80\tIN\tA\t10.1.1.4\t;Cr=cache\n",
        "odd\t9\tIN\tTYPE65280\t\\# 2 0102\t;Cr=?6?\n",
    };
    // Adds up the lengths of the blocks. As each one is found in the text, an equal total leaves
    // no room for a further line.
    size_t total = 0;
    for (const char* b : blocks) {
        EXPECT_NE(text.find(b), std::string::npos) << b << "\n--- dump:\n"
                                                   << text;
        total += std::strlen(b);
    }
    // rfind from position 0 can match only at the start, so this tests how the text begins.
    EXPECT_EQ(text.rfind("$ORIGIN cache.test.\n", 0), 0u);
    EXPECT_EQ(text.size(), total) << text;  // and nothing else: not the expired record
}

TEST_F(Dump, HintsAndTheZoneTable)
{
    const uint32_t now = uint32_t(tt.tv_sec);
    // The empty name is the root, printed as "." under "$ORIGIN .". With 10 s left this hint is
    // printed with 3600, while the address record below keeps its 5000: a short remaining time is
    // raised for hints.
    datum* dp = link("", T_NS, now + 10, name_form("a.root-servers.net"), &hint_table);
    dp->d_flags |= DB_F_HINT;
    dp->d_cred = DB_C_ZONE;
    dp = link("a.root-servers.net", T_A, now + 5000, a("198.41.0.4"), &hint_table);
    dp->d_flags |= DB_F_HINT;
    dp->d_cred = DB_C_ZONE;
    EXPECT_EQ(dump_text(hint_table, -1),
              "$ORIGIN .\n"
              ".\t3600\tIN\tNS\ta.root-servers.net.\t;Cr=zone\n"
              "$ORIGIN root-servers.net.\n"
              "a\t5000\tIN\tA\t198.41.0.4\t;Cr=zone\n");

    // This zone gets no source, which is printed as Nil; the stub zone below has one and shows it.
    int z = add_zone("second.test", Z_SECONDARY);
    zones[z].z_addr[0] = ip("192.0.2.1");
    zones[z].z_addr[1] = ip("192.0.2.2");
    zones[z].z_addrcnt = 2;
    zones[z].z_serial = 9;
    zones[z].z_refresh = 3600;
    zones[z].z_xaddr = na_from_v4(ip("192.0.2.2"));
    // The two flags together are what is printed as state=0021.
    zones[z].z_flags = ZONE_AUTH | ZONE_QSERIAL;
    ASSERT_EQ(na_parse("2001:db8::1", &zones[z].z_addr6[0]), 0);
    ASSERT_EQ(na_parse("fd00::53", &zones[z].z_addr6[1]), 0);
    // IPv4 and IPv6 masters are kept in separate arrays, each with its own count. The root zone
    // has neither, and its entry has no address lines.
    zones[z].z_addr6cnt = 2;
    int r = add_zone("", Z_STUB);
    zones[r].z_source = savestr("root.bak");
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    dump_zone_table(f);
    std::fclose(f);
    // The whole text is compared, so a change to any field, tab or line of the table's layout
    // fails here.
    EXPECT_EQ(std::string(buf, len),
              ";; ++zone table++\n"
              "; second.test (type 2, class 1, source Nil)\n"
              ";\ttime=0, lastupdate=0, serial=9,\n"
              ";\trefresh=3600, retry=0, expire=0, minimum=0\n"
              ";\tftime=0, xaddr=[192.0.2.2], state=0021, pid=0\n"
              ";\tz_addr[2]: [192.0.2.1], [192.0.2.2]\n"
              ";\tz_addr6[2]: [2001:db8::1], [fd00::53]\n"
              "; . (type 4, class 1, source root.bak)\n"
              ";\ttime=0, lastupdate=0, serial=0,\n"
              ";\trefresh=0, retry=0, expire=0, minimum=0\n"
              ";\tftime=0, xaddr=[0.0.0.0], state=0000, pid=0\n"
              ";; --zone table--\n");
    std::free(buf);
}

TEST_F(Dump, DumpFileReplacedWhole)
{
    int zone = add_zone("example.test", Z_PRIMARY);
    ASSERT_EQ(load_text(zone, every_type_zone()), 0) << log_text();
    std::snprintf(path_dumpfile, sizeof path_dumpfile, "%s", path("ZONDUMP.DB").c_str());
    // An old dump is put in place first: the new text must replace it, not follow it.
    write_file("ZONDUMP.DB", "old dump\n");
    doadump();
    std::string text = read_file_text(path("ZONDUMP.DB"));
    // The new heading at position 0 shows that the old text is no longer at the front.
    EXPECT_EQ(text.rfind("; Dumped at ", 0), 0u) << text;
    EXPECT_NE(text.find(";; ++zone table++\n; example.test (type 1, class 1, source "), std::string::npos);
    EXPECT_NE(text.find("; --- Cache & Data ---\n$ORIGIN test.\nexample\t3600\tIN\tSOA"), std::string::npos);
    EXPECT_NE(text.find("\n; --- Hints ---\n"), std::string::npos);
    EXPECT_TRUE(log_has("dumping nameserver data"));
    EXPECT_TRUE(log_has("finished dumping nameserver data"));
    // nothing left beside it
    int files = 0;
    DIR* d = opendir(dir_.c_str());
    // Compares only the first 10 characters, the length of "ZONDUMP.DB", so a temporary file with
    // a longer name would be counted too.
    for (dirent* e; (e = readdir(d)) != nullptr;)
        if (std::strncmp(e->d_name, "ZONDUMP.DB", 10) == 0)
            files++;
    closedir(d);
    EXPECT_EQ(files, 1);

    // The directory "gone" is not there, so the dump cannot be written; doadump must return and
    // leave a message in the log.
    std::snprintf(path_dumpfile, sizeof path_dumpfile, "%s", path("gone/ZONDUMP.DB").c_str());
    doadump();
    EXPECT_TRUE(log_has("cannot write dump file \"" + path("gone/ZONDUMP.DB") + "\""));
}

TEST_F(Dump, StatisticsReport)
{
    // Against the report's time of 1700000000 these give 10000 s since boot and 1000 s since
    // reset.
    boot_time = 1699990000;
    reset_time = 1699999000;
    count_query_type(T_A);
    count_query_type(T_A);
    // A type without a name but within range is counted by its number, as "type 99"; 0 and 300
    // both go to the unknown types, making 2.
    count_query_type(99);
    count_query_type(0);
    count_query_type(300);
    count_query_type(T_ANY);
    // Each call counts for the address and for the global row, so the two answers sent, to
    // different servers, give 2 under SAns there.
    nameserIncr(ip("192.0.2.9"), nssSentAns);
    nameserIncr(ip("10.0.0.1"), nssRcvdNXD);
    nameserIncr(ip("10.0.0.1"), nssSendtoErr);
    net_addr v6;
    // Written in capitals with spare zeros, but reported in the short lower-case form. The report
    // lists the servers by address, with IPv6 last, not in the order they were first counted.
    ASSERT_EQ(na_parse("2001:DB8:0:0::53", &v6), 0);
    nameserIncr(v6, nssSentAns);
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    ns_stats_write(f, 1700000000);
    std::fclose(f);
    std::string text(buf, len);
    std::free(buf);
    char when[64];
    time_t t = 1700000000;
    // The date depends on the local time zone, so the expected heading is made with the same call.
    // ctime_r ends it with a newline, and the body starts right after.
    ctime_r(&t, when);
    std::string head = std::string("+++ Statistics Dump +++ (1700000000) ") + when;
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    std::string body = text.substr(head.size());
    // The rows have the columns of the legend, in the same groups of five. The text stops at the
    // opening bracket of the last line, so what follows it is not compared.
    std::string want =
        "10000\ttime since boot (secs)\n"
        "1000\ttime since reset (secs)\n"
        "2\tUnknown query types\n"
        "2\tA queries\n"
        "1\ttype 99 queries\n"
        "1\tANY queries\n"
        "++ Name Server Statistics ++\n"
        "(Legend)\n"
        "\tRR\tRNXD\tRFwdR\tRDupR\tRFail\n"
        "\tRFErr\tRErr\tRAXFR\tRLame\tROpts\n"
        "\tSSysQ\tSAns\tSFwdQ\tSDupQ\tSErr\n"
        "(Global)\n"
        "\t0 1 0 0 0  0 0 0 0 0  0 2 0 0 1\n"
        "[10.0.0.1]\n"
        "\t0 1 0 0 0  0 0 0 0 0  0 0 0 0 1\n"
        "[192.0.2.9]\n"
        "\t0 0 0 0 0  0 0 0 0 0  0 1 0 0 0\n"
        "[2001:db8::53]\n"
        "\t0 0 0 0 0  0 0 0 0 0  0 1 0 0 0\n"
        "-- Name Server Statistics --\n"
        "--- Statistics Dump --- (";
    EXPECT_EQ(body.substr(0, want.size()), want) << text;

    std::snprintf(path_statsfile, sizeof path_statsfile, "%s", path("ZONOD.STS").c_str());
    // Called twice because reports are added to the file, unlike the database dump, which replaces
    // it.
    ns_stats();
    ns_stats();
    std::string file = read_file_text(path("ZONOD.STS"));
    size_t first = file.find("+++ Statistics Dump +++");
    // Searching from first + 1 finds the second heading. If there was no first one, npos + 1 wraps
    // to 0 and this search fails as well.
    EXPECT_NE(file.find("+++ Statistics Dump +++", first + 1), std::string::npos);
    EXPECT_TRUE(log_has("done dumping nameserver stats"));
    std::snprintf(path_statsfile, sizeof path_statsfile, "%s", path("gone/ZONOD.STS").c_str());
    ns_stats();
    EXPECT_TRUE(log_has("cannot open stat file, \"" + path("gone/ZONOD.STS") + "\""));
}

}  // namespace
