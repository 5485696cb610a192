// db_load: record syntax of every type, owner and origin rules, includes,
// errors and warnings, end-of-zone checks, cache files.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <string>

#include "load_test_support.h"
#include "master_file.h"
#include "report.h"
#include "settings.h"
#include "resolver/print.h"
#include "resolver/wire.h"

namespace {

const char* const KEY_B64 =
    "AQPBAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/";
const char* const SIG_B64 =
    "WgAHDhUcIyoxOD9GTVRbYmlwd36FjJOaoaivtr3Ey9LZ4Ofu9fwDChEYHyYtNDtCSVBXXmVsc3qBiI+WnaSrsg==";

// What the loader reports while it is installed: every error with its
// place, and the records each zone's load stored (a rejected zone's go
// again, so its parse shows only here).
struct report_capture {
    // The hooks are lambdas without captures, turned into plain function pointers, so they can
    // reach only static data. All captures therefore share these two members, and each new one
    // clears them.
    static inline std::vector<std::string> errors;
    // -1 means that no load has reported a count yet, which a load of zero records could not be
    // confused with.
    static inline int records = -1;
    report_capture()
    {
        errors.clear();
        records = -1;
        // Static, so that the address handed over stays valid after the constructor has returned.
        static const report_hooks hooks = {
            [](const char* file, int line, const char* text, bool) {
                errors.push_back(std::string(file) + ":" + std::to_string(line) + ": " + text);
            },
            [](int, int, int n) { records = n; }};
        report_set_hooks(&hooks);
        // A made-up place for errors that belong to no line of a zone file; such an error shows up
        // as BOOT:9.
        report_set_place("BOOT", 9);
    }
    // This removes whatever hooks are installed, so two captures must not overlap: the end of the
    // first would silence the second.
    ~report_capture() { report_set_hooks(nullptr); }
};

// SOA, NS and an address: a zone that passes the end-of-zone checks.
const std::string HEAD = "@ IN SOA ns1 hm 1 7200 1800 1209600 300\n@ NS ns1\nns1 A 127.0.0.1\n";

// High byte first, as the stored form has it: 2642 gives 10, 82, since 10 * 256 + 82 = 2642.
std::vector<uint8_t> u16(unsigned v)
{
    return bytes({int(v >> 8), int(v & 0xFF)});
}
std::vector<uint8_t> u32(uint32_t v)
{
    return bytes({int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)});
}
std::vector<uint8_t> b64(const char* text)
{
    uint8_t buf[512];
    // A failed decode fails the test through the EXPECT below and yields an empty vector, because
    // a count below zero must not be used as the end of the range.
    int n = base64_decode(text, buf, sizeof buf);
    EXPECT_GT(n, 0);
    return std::vector<uint8_t>(buf, buf + (n > 0 ? n : 0));
}

class LoadMaster : public ZoneLoadTest {
protected:
    // Expects exactly one record. With none it returns an empty vector instead of reading r[0], so
    // a loop over many names reports the failure and goes on to the next.
    std::vector<uint8_t> one(const char* name, int type)
    {
        auto r = records(name, type);
        EXPECT_EQ(r.size(), 1u) << name << " type " << type;
        return r.empty() ? std::vector<uint8_t>{} : data_of(r[0]);
    }
};

TEST_F(LoadMaster, EveryRecordTypeInItsStoredForm)
{
    // Each owner below has one record of its type, so that one() can fetch it; only the zone top
    // has two NS. Lines that begin with a blank keep the owner before them, and parentheses carry
    // a record over line ends.
    std::string text = std::string("$ORIGIN example.test.\n") +
                       "@ 3600 IN SOA ns1 hostmaster ( 2024010101 ; serial\n"
                       "        7200 1800 1209600 300 )\n"
                       "  IN NS ns1\n"
                       "  IN NS ns2.example.test.\n"
                       "ns1 IN A 127.0.0.1\n"
                       "ns2 A 127.0.0.2\n"
                       "v6 AAAA ::1\n"
                       "alias CNAME www\n"
                       "mx MX 10 mail\n"
                       "txt TXT \"hello world\" two\n"
                       "hinfo HINFO \"PC\" \"OS\"\n"
                       "srv SRV 1 2 53 ns1\n"
                       "mb MB mail\n"
                       "mg MG mail\n"
                       "mr MR mail\n"
                       "minfo MINFO rmail emailbox\n"
                       "rp RP admin.example.test. txt\n"
                       "afsdb AFSDB 1 afs\n"
                       "rt RT 2 relay\n"
                       "px PX 3 map822 mapx400\n"
                       "isdn ISDN \"150862028003217\"\n"
                       "x25 X25 \"311061700956\"\n"
                       "wks WKS 127.0.0.1 tcp smtp domain 80 (\n"
                       "   http )\n"
                       "nsap NSAP 0x47.0005.80.005a00\n"
                       "loc LOC 42 21 54 N 71 06 18 W -24m 30m\n"
                       "naptr NAPTR 100 10 \"u\" \"E2U+sip\" \"!^.*$!sip:info@example.test!\" .\n"
                       "key KEY 256 3 1 " +
                       KEY_B64 +
                       "\n"
                       "hexkey KEY 0x0100 3 1 " +
                       KEY_B64 +
                       "\n"
                       "sig 3600 SIG A 1 3600 20991231235959 20000101000000 2642 example.test. (\n"
                       "   " +
                       SIG_B64 +
                       " )\n"
                       "uinfo UINFO \"user &\"\n"
                       "uid UID 1000\n"
                       "gid GID 100\n"
                       "ptr PTR host\n";
    // An ASSERT, because a rejected zone keeps no records: the rows would all fail and the [0]
    // lookups further down would read an empty vector.
    ASSERT_EQ(load(text), 0) << log_text();
    EXPECT_TRUE(log_has("primary zone \"example.test\" loaded (serial 2024010101)"));

    // The data is compared byte for byte, so a row also fixes the order of the fields, the byte
    // order of numbers and the completion of relative names with the origin.
    struct expect {
        const char* name;
        int type;
        std::vector<uint8_t> data;
    };
    // In a WKS bitmap port p is bit 0x80 >> (p % 8) of byte p / 8: 25 gives 0x40 in byte 3, 53
    // gives 0x04 in byte 6, 80 gives 0x80 in byte 10, where the map ends. An ISDN without a second
    // string stores an empty one. The SIG dates become seconds since 1970, expiry first. The & of
    // UINFO is replaced by the owner's first label, so "user &" at uinfo is stored as "user
    // uinfo".
    const expect rows[] = {
        {"example.test", T_SOA,
         cat({name_form("ns1.example.test"), name_form("hostmaster.example.test"), u32(2024010101),
              u32(7200), u32(1800), u32(1209600), u32(300)})},
        {"ns1.example.test", T_A, bytes({127, 0, 0, 1})},
        {"v6.example.test", T_AAAA, bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
        {"alias.example.test", T_CNAME, name_form("www.example.test")},
        {"mx.example.test", T_MX, cat({u16(10), name_form("mail.example.test")})},
        {"txt.example.test", T_TXT, cat({str_form("hello world"), str_form("two")})},
        {"hinfo.example.test", T_HINFO, cat({str_form("PC"), str_form("OS")})},
        {"srv.example.test", T_SRV, cat({u16(1), u16(2), u16(53), name_form("ns1.example.test")})},
        {"mb.example.test", T_MB, name_form("mail.example.test")},
        {"mg.example.test", T_MG, name_form("mail.example.test")},
        {"mr.example.test", T_MR, name_form("mail.example.test")},
        {"minfo.example.test", T_MINFO,
         cat({name_form("rmail.example.test"), name_form("emailbox.example.test")})},
        {"rp.example.test", T_RP, cat({name_form("admin.example.test"), name_form("txt.example.test")})},
        {"afsdb.example.test", T_AFSDB, cat({u16(1), name_form("afs.example.test")})},
        {"rt.example.test", T_RT, cat({u16(2), name_form("relay.example.test")})},
        {"px.example.test", T_PX,
         cat({u16(3), name_form("map822.example.test"), name_form("mapx400.example.test")})},
        {"isdn.example.test", T_ISDN, cat({str_form("150862028003217"), str_form("")})},
        {"x25.example.test", T_X25, str_form("311061700956")},
        // smtp 25, domain 53, 80 and http 80: bits in bytes 3, 6 and 10.
        {"wks.example.test", T_WKS,
         bytes({127, 0, 0, 1, 6, 0, 0, 0, 0x40, 0, 0, 0x04, 0, 0, 0, 0x80})},
        {"nsap.example.test", T_NSAP, bytes({0x47, 0x00, 0x05, 0x80, 0x00, 0x5a, 0x00})},
        {"naptr.example.test", T_NAPTR,
         cat({u16(100), u16(10), str_form("u"), str_form("E2U+sip"),
              str_form("!^.*$!sip:info@example.test!"), name_form("")})},
        {"key.example.test", T_KEY, cat({u16(256), bytes({3, 1}), b64(KEY_B64)})},
        {"hexkey.example.test", T_KEY, cat({u16(256), bytes({3, 1}), b64(KEY_B64)})},
        {"sig.example.test", T_SIG,
         cat({u16(T_A), bytes({1, 3}), u32(3600), u32(4102444799u), u32(946684800u), u16(2642),
              name_form("example.test"), b64(SIG_B64)})},
        {"uinfo.example.test", T_UINFO, name_form("user uinfo")},
        {"uid.example.test", T_UID, u32(1000)},
        {"gid.example.test", T_GID, u32(100)},
        {"ptr.example.test", T_PTR, name_form("host.example.test")},
    };
    for (const expect& e : rows)
        EXPECT_EQ(one(e.name, e.type), e.data) << e.name;
    // Only the size of LOC is checked here, not the encoded position.
    EXPECT_EQ(one("loc.example.test", T_LOC).size(), 16u);
    EXPECT_EQ(records("example.test", T_NS).size(), 2u);

    // Every stored record carries the zone, its level and the TTL rule.
    datum* soa = records("example.test", T_SOA)[0];
    // add_zone returns the slot's index in zones, and that index is what a record carries.
    EXPECT_EQ(soa->d_zone, zone_);
    EXPECT_EQ(soa->d_cred, DB_C_ZONE);
    // The level is 2 for example.test, a name of two labels.
    EXPECT_EQ(soa->d_clev, 2u);
    EXPECT_EQ(soa->d_ttl, 3600u);
    // The line of ns1 has no TTL and no $TTL comes before it, so the record holds this marker
    // instead of a number of seconds.
    EXPECT_EQ(records("ns1.example.test", T_A)[0]->d_ttl, USE_ZONE_MINIMUM);
    const zoneinfo& z = zones[zone_];
    EXPECT_EQ(z.z_serial, 2024010101u);
    EXPECT_EQ(z.z_refresh, 7200u);
    EXPECT_EQ(z.z_retry, 1800u);
    EXPECT_EQ(z.z_expire, 1209600u);
    EXPECT_EQ(z.z_minimum, 300u);
    EXPECT_FALSE(z.z_flags & ZONE_DB_BAD);
    // Both times come from the modification time of the zone file, so they are compared with what
    // the file system reports and not with the clock.
    struct stat st {};
    ASSERT_EQ(stat(path("zone.db").c_str(), &st), 0);
    EXPECT_EQ(z.z_ftime, st.st_mtime);
    EXPECT_EQ(z.z_lastupdate, st.st_mtime);
}

struct error_case {
    const char* text;  // appended to HEAD (it starts at line 4)
    // What db_load must return. With 0 the row describes a warning or a good line: the text is
    // logged and the zone still loads.
    int errors;
    const char* logged;  // a text the log must hold
};

// Many rows sit on a limit or come in pairs. MX 65536 no longer fits in 16 bits while 65535 loads.
// KEY 2048 and 0x0800 are the same reserved bit, written both ways. 49152 is 0xC000, the flags for
// "no key": an error with key data and fine without. The SIG with TTL 7200 exceeds its original
// TTL of 3600, and 20991341 has a month 13. In the last row the second line starts with a blank,
// so cn2 is not taken as an owner.
const error_case error_cases[] = {
    {"mx MX 65536 mail\n", 1, "line 4: database format error (65536)"},
    {"mx MX 65535 mail\n", 0, "loaded (serial 1)"},
    {"nxt NXT a A\n", 1, "line 4: database format error (NXT)"},
    {"md MD host\n", 1, "database format error (MD)"},
    {"h HINFO one\n", 1, "line 4: expected 2 RDATA fields, only saw 1"},
    {"x MX\ny A 127.0.0.9\n", 1, "line 4: database format error ()"},
    {"bad 12a A 127.0.0.1\n", 1, "Line 4: bad TTL: 12a."},
    {"big 99999999999 A 127.0.0.1\n", 0, "line 4: number > 2147483647"},
    {"$FOO bar\n", 1, "line 4: Unknown $ option: $FOO"},
    {"x IN BOGUS 1\n", 1, "Line 4: Unknown type: BOGUS."},
    {"x ANY A 127.0.0.1\n", 1, "Unknown type: ANY."},
    {"a A 300.1.2.3\n", 1, "database format error (300.1.2.3)"},
    {"out.other. A 127.0.0.1\n", 0, "data \"out.other\" outside zone \"example.test\" (ignored)"},
    {"bad_name A 127.0.0.1\n", 1, "4: owner name error"},
    {"m MX 10 bad_host\n", 1, "database format error (bad name \"bad_host.example.test\")"},
    {"w WKS 127.0.0.1 tcp nosuch 2000\n", 0, "Unknown service 'nosuch'"},
    {"w WKS 127.0.0.1 tcp 2000\n", 0, "port no. (2000) too big"},
    {"w WKS 127.0.0.1 xtp smtp\n", 0, "unknown protocol: xtp."},
    {"w WKS 127.0.0.1 tcp ( smtp\n", 0, "missing close paren"},
    {"k KEY 2048 3 1 AQID\n", 1, "(Reserved flag bits are set)"},
    {"k KEY 49152 3 1 AQID\n", 1, "(No-key flags set but key fnd)"},
    {"k KEY 256 3 1\n", 1, "(Key type spec'd, but no key)"},
    {"k KEY 256 3 1 AQID\n", 1, "(Modulus too short)"},
    {"k KEY 0x0800 3 1 AQID\n", 1, "(Reserved flag bits are set)"},
    {"k KEY 0x 3 1 AQID\n", 1, "database format error (0x)"},
    {"k KEY 0x10000 3 1 AQID\n", 1, "database format error (0x10000)"},
    {"k KEY 0xC000 3 1\n", 0, "loaded (serial 1)"},
    {"s SIG A 1 3600 20000101000000 19990101000000 1 example.test. WgAH\n", 1,
     "(expiration time is in the past)"},
    {"s SIG A 1 3600 20991231235959 20980101000000 1 example.test. WgAH\n", 1,
     "(signature time is in the future)"},
    {"s 7200 SIG A 1 3600 20991231235959 20000101000000 1 example.test. WgAH\n", 1,
     "(TTL is greater than signed original TTL)"},
    {"s SIG A 1 3600 20991231235959 20000101000000 1 example.test.\n", 1,
     "(No key for RSA algorithm)"},
    {"s SIG A 1 3600 20991231235959 20000101000000 1 example.test. AAAA\n", 1,
     "(Signature starts with zeroes)"},
    {"s SIG A 253 3600 20991231235959 20000101000000 1 example.test. WgAH\n", 1,
     "(Signature supplied to expire-only algorithm)"},
    {"s SIG A 1 3600 20991341235959 20000101000000 1 example.test. WgAH\n", 1,
     "(Invalid expiration time)"},
    {"s SIG A 1 3600 20991231235959 20000101000000 65535 example.test. WgAH\n", 1,
     "(Invalid key footprint)"},
    {"s SIG\n", 1, "(SIG record doesn't specify type)"},
    {"s SIG BOGUS 1\n", 1, "(Unknown RR type in SIG record)"},
    {"cn CNAME a\n cn2 SOA\n", 1, "database format error (cn2)"},
};

TEST_F(LoadMaster, RecordErrorsAndWarnings)
{
    // The checks in the loop are EXPECTs, so one failing row does not hide the rows after it.
    for (const error_case& c : error_cases) {
        // This is the virtual SetUp of ZoneLoadTest, so zone_ is also made anew in the emptied
        // zone table.
        SetUp();  // a fresh database, zone table and log for each row
        EXPECT_EQ(load(HEAD + c.text), c.errors) << c.text << log_text();
        EXPECT_TRUE(log_has(c.logged)) << c.text << "\n"
                                       << log_text();
        // A single counted error rejects the whole zone, whichever record it came from; a warning
        // does not.
        if (c.errors > 0) {
            EXPECT_TRUE(log_has("rejected due to errors")) << c.text;
        }
        TearDown();
    }
    // The framework calls TearDown once more after the body, so the fixture is set up again for
    // it.
    SetUp();
}

TEST_F(LoadMaster, AFailingLineDoesNotSwallowTheNextOne)
{
    report_capture rc;
    EXPECT_EQ(load(HEAD + "x MX\ny A 127.0.0.9\nz MX 1 ( mail\n ) \nq A 127.0.0.8\n"), 1);
    // Comparing the whole list also shows that no follow-on error was reported for y, z or q.
    EXPECT_EQ(rc.errors, std::vector<std::string>{path("zone.db") + ":4: database format error ()"});
    EXPECT_EQ(rc.records, 3 + 3);                         // HEAD's, then y, z and q
    EXPECT_TRUE(records("y.example.test", T_A).empty());  // the zone was rejected
}

TEST_F(LoadMaster, DecimalSerials)
{
    // The part before the point is multiplied by 10000 and the part after it added as a whole
    // number: 1997 * 10000 + 701 = 19970701.
    EXPECT_EQ(load("@ SOA ns1 hm 1997.0701 7200 1800 1209600 300\n@ NS ns1\n"), 0) << log_text();
    EXPECT_EQ(zones[zone_].z_serial, 19970701u);
    EXPECT_TRUE(log_has("zone.db:1: decimal serial number interpreted as 19970701"));

    SetUp();
    // With nothing before the point 1 is taken, and the 5 counts as 5, not as 5000: 1 * 10000 + 5
    // = 10005.
    EXPECT_EQ(load("@ SOA ns1 hm .5 7200 1800 1209600 300\n@ NS ns1\n"), 0);
    EXPECT_EQ(zones[zone_].z_serial, 10005u);

    SetUp();
    // 10000 after the point would spill into the part before it, so it is refused. The exact
    // number of errors is left open.
    EXPECT_GE(load("@ SOA ns1 hm 1.10000 7200 1800 1209600 300\n@ NS ns1\n"), 1);
    EXPECT_TRUE(log_has("number after the decimal point exceeds 9999"));
}

TEST_F(LoadMaster, BadSoaTimersCountAndTakeDefaults)
{
    // The fields are serial, refresh, retry, expire and minimum, so x is the refresh and y the
    // expire. Each counts as one error and becomes 600, and reading goes on, so that 1800 still
    // lands in retry. The values stay in the zone slot although the zone is rejected.
    EXPECT_EQ(load("@ SOA ns1 hm ( 1 x 1800 y 300 )\n@ NS ns1\n"), 2) << log_text();
    EXPECT_EQ(zones[zone_].z_refresh, 600u);
    EXPECT_EQ(zones[zone_].z_retry, 1800u);
    EXPECT_EQ(zones[zone_].z_expire, 600u);
    EXPECT_TRUE(log_has("zone.db:1: expected a number"));
}

TEST_F(LoadMaster, SoaChecksAndTimerWarnings)
{
    // expire 3600: under 7 days and under refresh + 10 * retry; still loads.
    maint_interval = 900;
    // Expire 3600 is below 604800, which is 7 days, and below 1200 + 10 * 600 = 7200. These are
    // warnings only, so the result stays 0.
    EXPECT_EQ(load("@ SOA ns1 hm 1 1200 600 3600 300\n@ NS ns1\n"), 0);
    EXPECT_TRUE(log_has("WARNING SOA expire value is less then 7 days (3600)"));
    EXPECT_TRUE(log_has("WARNING SOA retry value is less then maintainance interval (600 < 900)"));
    EXPECT_TRUE(log_has("WARNING SOA expire value is less then refresh + 10 * retry (3600 < (1200 + 10 * 600))"));
    // Refresh 1200 is exactly 2 * 600, and the check asks for less than that, so this warning must
    // be absent.
    EXPECT_FALSE(log_has("refresh value is less than 2 * retry"));
    EXPECT_TRUE(log_has("loaded (serial 1)"));

    SetUp();
    // The one misplaced SOA counts twice: once at its own line for not being at the zone top, and
    // once at the end of the zone as a second SOA.
    EXPECT_EQ(load("@ SOA ns1 hm 1 7200 1800 1209600 300\n@ NS ns1\nsub SOA ns1 hm 2 7200 1800 1209600 300\n"),
              2);
    EXPECT_TRUE(log_has("line 3: SOA for \"sub.example.test\" not at zone top \"example.test\""));
    EXPECT_TRUE(log_has("Zone \"example.test\" (file " + path("zone.db") + "): multiple SOA RRs found"));

    SetUp();
    // The zone has class 1, the default of add_zone, so a CHAOS SOA does not fit. The count of 1
    // shows that no second error, such as a missing SOA, is added.
    EXPECT_EQ(load("@ CHAOS SOA ns1 hm 1 7200 1800 1209600 300\n@ IN NS ns1\n"), 1);
    EXPECT_TRUE(log_has("zone.db:1: SOA class not same as zone's"));
    maint_interval = 1;
}

TEST_F(LoadMaster, ZoneWithoutNsIsRejectedAndServesNothing)
{
    report_capture rc;
    // Both lines are valid by themselves; the error arises only in the check after the last line.
    EXPECT_EQ(load("@ SOA ns1 hm 7 7200 1800 1209600 300\nwww A 127.0.0.5\n"), 1);
    EXPECT_TRUE(log_has("Zone \"example.test\" (file " + path("zone.db") + "): no NS RRs found at zone top"));
    EXPECT_TRUE(log_has("primary zone \"example.test\" rejected due to errors (serial 7)"));
    // The error belongs to the line that named the zone (the current place).
    EXPECT_EQ(rc.errors, std::vector<std::string>{"BOOT:9: Zone \"example.test\" (file " +
                                                  path("zone.db") + "): no NS RRs found at zone top"});
    // The SOA and the A record were counted when they were read, before the zone was rejected.
    EXPECT_EQ(rc.records, 2);
    // Nothing of it stays to be answered.
    EXPECT_TRUE(records("www.example.test", T_A).empty());
    EXPECT_TRUE(records("example.test", T_SOA).empty());
    EXPECT_TRUE(zones[zone_].z_flags & ZONE_DB_BAD);
    // A good load of a plain file leaves its modification time here; a rejected one leaves 0.
    EXPECT_EQ(zones[zone_].z_ftime, 0);

    SetUp();
    // This zone has neither SOA nor NS, yet only one error is counted.
    EXPECT_EQ(load("www A 127.0.0.5\n"), 1);
    EXPECT_TRUE(log_has("no SOA RR found"));

    SetUp();
    // ns1 lies inside the zone and has no address here; that is not counted as an error.
    EXPECT_EQ(load("@ SOA ns1 hm 7 7200 1800 1209600 300\n@ NS ns1\n"), 0);
    SetUp();
    // The same NS written twice is not an error either.
    EXPECT_EQ(load("@ SOA ns1 hm 7 7200 1800 1209600 300\n@ NS ns1\n@ NS ns1\n"), 0);
}

TEST_F(LoadMaster, OwnerRules)
{
    ASSERT_EQ(load(HEAD + "www A 127.0.0.2\n"
                          "    A 127.0.0.3\n"
                          "\t   ; only a comment\n"
                          "    TXT \"same owner\"\n"
                          "@ TXT top\n"
                          "abs.example.test. A 127.0.0.4\n"
                          "esc\\.dot TXT escaped\n"
                          "$ORIGIN sub\n"
                          "x A 127.0.0.7\n"
                          "@ TXT sub\n"
                          "$ORIGIN example.test.\n"
                          "y A 127.0.0.8\n"),
              0)
        << log_text();
    EXPECT_EQ(records("www.example.test", T_A).size(), 2u);
    EXPECT_EQ(records("www.example.test", T_TXT).size(), 1u);
    EXPECT_EQ(records("example.test", T_TXT).size(), 1u);
    EXPECT_EQ(records("abs.example.test", T_A).size(), 1u);
    // The escaped dot does not split the label, and the backslash remains part of the stored name,
    // so the lookup has to contain it too.
    EXPECT_EQ(records("esc\\.dot.example.test", T_TXT).size(), 1u);
    EXPECT_EQ(records("x.sub.example.test", T_A).size(), 1u);
    EXPECT_EQ(records("sub.example.test", T_TXT).size(), 1u);
    EXPECT_EQ(records("y.example.test", T_A).size(), 1u);
}

TEST_F(LoadMaster, RootOwnerWithDot)
{
    // The origin of the root zone is the empty string, and "." as an owner is stored under that
    // same empty name.
    int root = add_zone("", Z_PRIMARY);
    ASSERT_EQ(load_text(root,
                        ". SOA ns1.test. hm.test. 1 7200 1800 1209600 300\n. NS ns1.test.\n"
                        "ns1.test. A 127.0.0.1\n"),
              0)
        << log_text();
    EXPECT_EQ(records("", T_NS).size(), 1u);
}

TEST_F(LoadMaster, IncludeWithRelativeOriginLeavesTheOuterOriginAlone)
{
    // The first line starts with a blank and so needs an owner from the including file. The
    // $ORIGIN has no final dot and builds on whatever origin the include was given.
    write_file("sub.db", "  TXT \"outer owner\"\nx A 127.0.0.4\n$ORIGIN deeper\ny A 127.0.0.5\n");
    // The first include runs under sub.example.test, the second, without an origin, under
    // example.test. The TXT goes to owner the first time and to after the second time, so each
    // gets one.
    std::string main = HEAD + "owner A 127.0.0.9\n$INCLUDE " + path("sub.db") +
                       " sub ; comment\nafter A 127.0.0.3\n$INCLUDE " + path("sub.db") + "\n";
    ASSERT_EQ(load(main), 0) << log_text();
    EXPECT_EQ(records("owner.example.test", T_TXT).size(), 1u);  // owner carried into the include
    EXPECT_EQ(records("x.sub.example.test", T_A).size(), 1u);
    EXPECT_EQ(records("y.deeper.sub.example.test", T_A).size(), 1u);
    // Neither "sub" nor the file's own "$ORIGIN deeper" may remain in force after the include has
    // ended.
    EXPECT_EQ(records("after.example.test", T_A).size(), 1u);
    EXPECT_EQ(records("x.example.test", T_A).size(), 1u);  // second include: outer origin
    EXPECT_TRUE(zones[zone_].z_flags & ZONE_INCLUDE);
    // A zone with an include keeps 0 here even after a good load, unlike a plain file, whose
    // modification time is stored.
    EXPECT_EQ(zones[zone_].z_ftime, 0);
}

TEST_F(LoadMaster, IncludeFailuresAreCountedAndCyclesEnd)
{
    // A file that includes itself (three times) and a two-file cycle.
    std::string self = path("zone.db");
    std::string inc = "$INCLUDE " + self + "\n";
    // Each of the three lines is skipped and counted by itself, and reading goes on after each
    // one.
    EXPECT_EQ(load(HEAD + inc + inc + inc), 3);
    EXPECT_TRUE(log_has(self + ": $INCLUDE of a file being read (cycle), skipped"));
    // The new scratch folder has another path, so self and inc are stale from here on and the
    // paths are built again.
    SetUp();
    {
        // The block ends this capture before the next one is made, since the destructor would
        // remove the hooks of a later one.
        report_capture rc;
        write_file("b.db", "b A 127.0.0.2\n$INCLUDE " + path("zone.db") + "\n");
        // zone.db includes b.db, which includes zone.db again. The cycle is noticed although
        // another file lies between, and the error is placed at the line in b.db that closes it.
        EXPECT_EQ(load(HEAD + "$INCLUDE " + path("b.db") + "\n"), 1);
        EXPECT_EQ(rc.records, 3 + 1);  // b's record was read
        EXPECT_EQ(rc.errors, std::vector<std::string>{path("b.db") + ":2: $INCLUDE " + path("zone.db") +
                                                      ": includes itself"});
    }

    // A chain of 12 different files stops at 10 levels.
    SetUp();
    report_capture rc;
    // Each file holds one record and then includes the next. zone.db is the first level and c1 to
    // c9 are levels 2 to 10, so c10 would be the eleventh and is refused. The files after it are
    // not reached.
    for (int i = 1; i <= 12; i++) {
        char name[16], next[16], text[256];
        snprintf(name, sizeof name, "c%d.db", i);
        snprintf(next, sizeof next, "c%d.db", i + 1);
        snprintf(text, sizeof text, "c%d A 127.0.0.1\n$INCLUDE %s\n", i, path(next).c_str());
        write_file(name, text);
    }
    EXPECT_EQ(load(HEAD + "$INCLUDE " + path("c1.db") + "\n"), 1);
    EXPECT_TRUE(log_has("$INCLUDE nested more than 10 deep"));
    EXPECT_EQ(rc.records, 3 + 9);  // c1 to c9
    EXPECT_EQ(rc.errors, std::vector<std::string>{path("c9.db") + ":2: $INCLUDE " + path("c10.db") +
                                                  ": nested more than 10 deep"});

    SetUp();
    // SetUp does not touch the capture, which is still installed, so the errors of the step before
    // are dropped by hand.
    rc.errors.clear();
    EXPECT_EQ(load(HEAD + "$INCLUDE " + path("missing.db") + "\n"), 1);
    EXPECT_TRUE(log_has(path("missing.db") + ": error code = "));
    EXPECT_EQ(rc.errors, std::vector<std::string>{path("zone.db") + ":4: $INCLUDE " + path("missing.db") +
                                                  ": No such file or directory"});

    SetUp();
    rc.errors.clear();
    // /dev/null exists, so the refusal rests on the kind of file and not on a failed open.
    EXPECT_EQ(load(HEAD + "$INCLUDE /dev/null\n"), 1);  // not a regular file
    EXPECT_EQ(rc.errors, std::vector<std::string>{path("zone.db") + ":4: $INCLUDE /dev/null: not a regular file"});
}

TEST_F(LoadMaster, TtlDirectiveGivesTheTtlOfRecordsWithoutOne)
{
    write_file("inc.db", "i1 A 127.0.0.21\n$TTL 77\ni2 A 127.0.0.22\n");
    ASSERT_EQ(load("before A 127.0.0.1\n"
                   "$TTL 600 ; a comment\n"
                   "@ SOA ns1 hm 1 7200 1800 1209600 300\n@ NS ns1\nns1 A 127.0.0.1\n"
                   "own 42 A 127.0.0.2\n"
                   "$ttl 3600\n"
                   "later IN A 127.0.0.3\n"
                   "$INCLUDE " +
                   path("inc.db") + "\n"
                                    "after A 127.0.0.4\n"
                                    "$TTL 4294967296\n"
                                    "big A 127.0.0.5\n"),
              0)
        << log_text();
    struct {
        const char* name;
        uint32_t ttl;
    } want[] = {
        {"before.example.test", USE_ZONE_MINIMUM},  // before any $TTL: as without one
        {"example.test", 600},                      // the SOA and NS too
        {"ns1.example.test", 600},
        {"own.example.test", 42},      // a TTL of its own wins
        {"later.example.test", 3600},  // the last $TTL counts
        {"i1.example.test", 3600},     // an included file starts with it
        {"i2.example.test", 77},
        {"after.example.test", 3600},       // the include's own $TTL stays there
        {"big.example.test", 2147483647u},  // cut, as a record's TTL
    };
    for (const auto& w : want) {
        // The zone top has no address, so its TTL is read from the SOA.
        auto r = records(w.name, std::strcmp(w.name, "example.test") == 0 ? T_SOA : T_A);
        ASSERT_EQ(r.size(), 1u) << w.name;
        EXPECT_EQ(r[0]->d_ttl, w.ttl) << w.name;
    }
    EXPECT_EQ(records("example.test", T_NS)[0]->d_ttl, 600u);
    EXPECT_TRUE(log_has("zone.db: line 11: number > 2147483647"));

    // A $TTL without a number, or with another word, is an error of its line.
    for (const char* bad : {"$TTL\n", "$TTL 1h\n", "$TTL -5\n"}) {
        SetUp();
        report_capture rc;
        EXPECT_EQ(load(HEAD + bad), 1) << bad;
        ASSERT_EQ(rc.errors.size(), 1u) << bad;
        // rfind with position 0 matches only at the start of the string, so this tests the
        // beginning of the message and leaves the word in the parentheses open.
        EXPECT_EQ(rc.errors[0].rfind(path("zone.db") + ":4: database format error (", 0), 0u)
            << rc.errors[0];
    }
}

TEST_F(LoadMaster, TxtWordsAreCutHintoWordsAreNot)
{
    std::string w300(300, 'x');
    // A TXT string has a single length byte and holds at most 255 characters, so 300 become two
    // strings of 255 and 45.
    ASSERT_EQ(load(HEAD + "t TXT " + w300 + "\n"), 0);
    EXPECT_EQ(one("t.example.test", T_TXT),
              cat({str_form(std::string(255, 'x')), str_form(std::string(45, 'x'))}));

    SetUp();  // a group carries the strings over the line end
    // The comment inside the group ends with its line but does not end the record. The u line
    // shows that the closing parenthesis does, so three is not added to the strings of t.
    ASSERT_EQ(load(HEAD + "t TXT ( \"one\" ; first\n   two )\nu TXT three\n"), 0);
    EXPECT_EQ(one("t.example.test", T_TXT), cat({str_form("one"), str_form("two")}));
    EXPECT_EQ(one("u.example.test", T_TXT), str_form("three"));

    SetUp();
    // HINFO has a fixed number of fields, so a word of 300 characters is an error here and is not
    // split as in TXT.
    EXPECT_EQ(load(HEAD + "h HINFO " + w300 + " os\n"), 1);
    EXPECT_TRUE(log_has("line 4: RDATA field 1 too long"));

    SetUp();  // 2040 bytes fit in 8 pieces (2048 bytes); 2041 do not
    // 8 * 255 = 2040 characters, and with a length byte for each piece 8 * 256 = 2048 bytes. One
    // character more needs a ninth piece.
    ASSERT_EQ(load(HEAD + "t TXT " + std::string(2040, 'y') + "\n"), 0);
    EXPECT_EQ(one("t.example.test", T_TXT).size(), 2048u);
    SetUp();
    EXPECT_EQ(load(HEAD + "t TXT " + std::string(2041, 'y') + "\n"), 1);
    EXPECT_TRUE(log_has("line 4: total RDATA too long"));
}

TEST_F(LoadMaster, CacheFileTtlsBecomeExpiriesClampedToSevenDays)
{
    std::string p = write_file("root.hints",
                               ". 3600000 NS a.root.test.\n"
                               "a.root.test. 3600000 A 127.0.0.1\n"
                               "b.root.test. 3600 A 127.0.0.2\n"
                               "c.root.test. A 127.0.0.3\n");
    // A fixed file time makes the expected expiries independent of when the test runs, since they
    // count from the modification time.
    utimbuf times{1600000000, 1600000000};
    ASSERT_EQ(utime(p.c_str(), &times), 0);
    // The cache goes into slot 0 with the empty origin, not into the zone the fixture made.
    ASSERT_EQ(db_load(p.c_str(), "", &zones[0], nullptr), 0) << log_text();
    auto a = records("a.root.test", T_A, hint_table);
    ASSERT_EQ(a.size(), 1u);
    // 3600000 seconds is more than 7 days, so 604800 is added instead; the 3600 of b is below the
    // limit and is added as it is.
    EXPECT_EQ(a[0]->d_ttl, 1600000000u + 604800u);
    EXPECT_EQ(a[0]->d_flags, DB_F_HINT | DB_F_ACTIVE);
    EXPECT_EQ(a[0]->d_zone, 0);
    EXPECT_EQ(records("b.root.test", T_A, hint_table)[0]->d_ttl, 1600000000u + 3600u);
    // Without a TTL there is nothing to add to the file time, so the marker is stored and not an
    // expiry.
    EXPECT_EQ(records("c.root.test", T_A, hint_table)[0]->d_ttl, USE_ZONE_MINIMUM);
    EXPECT_EQ(records("", T_NS, hint_table).size(), 1u);
    EXPECT_TRUE(records("a.root.test", T_A).empty());  // nothing in main_table
    EXPECT_TRUE(log_has("cache zone \"\" loaded (serial 0)"));
}

TEST_F(LoadMaster, SecondaryZonesOnlyWarnAboutNamesAndScheduleARefresh)
{
    // A second slot with the same origin as the fixture's primary zone; only this one is loaded.
    int sec = add_zone("example.test", Z_SECONDARY);
    // The same owner name costs a primary zone an error in error_cases; here it is logged and the
    // record is kept.
    ASSERT_EQ(load_text(sec, HEAD + "bad_name A 127.0.0.1\n"), 0) << log_text();
    EXPECT_TRUE(log_has("owner name \"bad_name.example.test\" IN (secondary) is invalid - proceeding anyway"));
    EXPECT_EQ(records("bad_name.example.test", T_A).size(), 1u);
    EXPECT_GT(zones[sec].z_time, 0);
    EXPECT_TRUE(log_has("secondary zone \"example.test\" loaded (serial 1)"));
}

TEST_F(LoadMaster, UnreadableFile)
{
    // db_load is called directly because load_text would create the file. -1 tells a file that
    // could not be read from a count of errors in one that was.
    EXPECT_EQ(db_load(path("nothing.db").c_str(), "example.test", &zones[zone_], nullptr), -1);
    // The line names the zone that went without its file.
    EXPECT_TRUE(log_has("zone \"example.test\" not loaded: " + path("nothing.db") +
                        ": error code = 2 (No such file or directory)"));
    // The failure line says "not loaded", so this search cannot match it by accident.
    EXPECT_FALSE(log_has("zone \"example.test\" loaded"));
}

TEST_F(LoadMaster, DuplicateRecordsAreStoredOnce)
{
    // The repeated line is dropped without being counted as an error, so the zone loads.
    ASSERT_EQ(load(HEAD + "a A 127.0.0.2\na A 127.0.0.2\n"), 0);
    EXPECT_EQ(records("a.example.test", T_A).size(), 1u);
}

}  // namespace
