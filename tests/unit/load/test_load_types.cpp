// The record types read from the fields of the table of record types: each
// line read, stored, and printed again from its wire form gives the
// standard presentation; malformed data is refused with its reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load_test_support.h"
#include "db.h"
#include "resolver/rrtype.h"
#include "resolver/wire.h"

namespace {

// Put in front of each tested line, this gives the zone the SOA and NS records it needs at its
// top. The origin completes relative names, so "ldap" is expected back as ldap.example.test.
const std::string HEAD =
    "$ORIGIN example.test.\n@ 3600 IN SOA ns1 hm 1 7200 1800 1209600 300\n@ NS ns1\n";

// Sends a record through both directions: load() reads the text, records() fetches what was
// stored, and shown() turns that into wire form and then into text. Problems on the way come back
// as a text in parentheses, so the caller's one comparison fails with the reason in its output.
class LoadTypes : public ZoneLoadTest {
protected:
    // The presentation text of the one record of type at name, printed from
    // the wire form of what the loader stored.
    std::string shown(const char* name, int type)
    {
        // Exactly one record must be there before r[0] is touched. A type stored under another
        // number shows up as "(0 records)".
        auto r = records(name, type);
        if (r.size() != 1)
            return "(" + std::to_string(r.size()) + " records)";
        const std::vector<uint8_t> data = data_of(r[0]);
        // Record data has a 16-bit length on the wire, at most 65535 octets, so 70000 leaves room
        // for the longest.
        std::vector<uint8_t> wire(70000);
        int n = rdata_to_wire(type, data.data(), int(data.size()), wire.data(), int(wire.size()),
                              nullptr, nullptr);
        if (n < 0)
            return "(no wire form)";
        // Four characters for each octet cover one printed as \DDD, and the 64 on top serve short
        // data: 4 octets get 80 characters, and empty data still get 64.
        std::vector<char> text(size_t(n) * 4 + 64);
        // The record data stand as a whole message of their own here, filling it from offset 0 to
        // n.
        if (rdata_text(type, wire.data(), size_t(n), 0, size_t(n), text.data(), text.size()) < 0)
            return "(no text)";
        return text.data();
    }
};

// One line to load and the text it must come back as; the two differ where the reader accepts more
// spellings than the printer writes.
struct shown_case {
    const char* line;  // after the owner "r"
    int type;
    const char* text;  // the standard presentation
};

// Input and output differ on purpose in many rows: hex changes to upper case, groups in
// parentheses are joined, relative names are completed, and the RRSIG time 1577836800 comes back
// as 20200101000000, the same second in UTC.
TEST_F(LoadTypes, ReadAndPrintedInTheStandardForm)
{
    // The generic rows can be checked by hand. In the CAA row 00 is the flags, 05 the tag length,
    // then come "issue" and "ca.net": 1 + 1 + 5 + 6 = 13 octets. The MX row has 2 octets of
    // preference, 5 for "mail", 5 for "test" and the root's 1, again 13. In the last row \035 is
    // "#", yet the escape keeps the word from being taken as the \# mark.
    const shown_case rows[] = {
        {"SRV 0 5 389 ldap", T_SRV, "0 5 389 ldap.example.test."},
        {"CAA 128 issue \"ca.example.net; account=1\"", T_CAA, "128 issue \"ca.example.net; account=1\""},
        {"CAA 0 iodef \"mailto:a@example.test\"", T_CAA, "0 iodef \"mailto:a@example.test\""},
        {"TLSA 3 1 1 ( 0c72ac70b745ac19 998811b131d662c9 )", T_TLSA, "3 1 1 0C72AC70B745AC19998811B131D662C9"},
        {"SMIMEA 3 0 0 AABB", T_SMIMEA, "3 0 0 AABB"},
        {"SSHFP 1 1 dd465c09cfa51fb45020cc83316fff21b9ec74ac", T_SSHFP,
         "1 1 DD465C09CFA51FB45020CC83316FFF21B9EC74AC"},
        {"DS 60485 5 1 2BB183AF5F22588179A53B0A98631FAD1A292118", T_DS,
         "60485 5 1 2BB183AF5F22588179A53B0A98631FAD1A292118"},
        {"CDS 0 0 0 00", T_CDS, "0 0 0 00"},
        {"DNSKEY 257 3 13 ( AQID BAUG )", T_DNSKEY, "257 3 13 AQIDBAUG"},
        {"CDNSKEY 0 3 0 AA==", T_CDNSKEY, "0 3 0 AA=="},
        {"RRSIG TXT 13 2 300 20300101000000 1577836800 7 example.test. AQID", T_RRSIG,
         "TXT 13 2 300 20300101000000 20200101000000 7 example.test. AQID"},
        {"RRSIG TYPE65280 8 3 300 20300101000000 20200101000000 1 example.test. AQID", T_RRSIG,
         "TYPE65280 8 3 300 20300101000000 20200101000000 1 example.test. AQID"},
        {"NSEC next A NS SOA RRSIG NSEC DNSKEY CAA TYPE65280", T_NSEC,
         "next.example.test. A NS SOA RRSIG NSEC DNSKEY CAA TYPE65280"},
        {"NSEC next", T_NSEC, "next.example.test."},
        {"NSEC3 1 1 12 aabbccdd 2VPTU5TIMAMQTTGL4LUU9KG21E0AOR3S A RRSIG", T_NSEC3,
         "1 1 12 AABBCCDD 2vptu5timamqttgl4luu9kg21e0aor3s A RRSIG"},
        {"NSEC3 1 0 0 - 2vptu5timamqttgl4luu9kg21e0aor3s", T_NSEC3, "1 0 0 - 2vptu5timamqttgl4luu9kg21e0aor3s"},
        {"NSEC3PARAM 1 0 0 -", T_NSEC3PARAM, "1 0 0 -"},
        {"OPENPGPKEY AQIDBA==", T_OPENPGPKEY, "AQIDBA=="},
        {"URI 10 1 \"ftp://ftp1.example.com/public\"", T_URI, "10 1 \"ftp://ftp1.example.com/public\""},
        {"SVCB 0 svc.example.net.", T_SVCB, "0 svc.example.net."},
        // Keys in any order are written in increasing order.
        {"SVCB 16 foo ( port=53 key667=hello alpn=h2,h3-19 mandatory=port,alpn )", T_SVCB,
         "16 foo.example.test. mandatory=alpn,port alpn=h2,h3-19 port=53 key667=hello"},
        {"HTTPS 1 . ipv6hint=2001:db8::1,2001:db8::53:1 ipv4hint=192.0.2.1 ech=AAEC", T_HTTPS,
         "1 . ipv4hint=192.0.2.1 ech=AAEC ipv6hint=2001:db8::1,2001:db8::53:1"},
        {"HTTPS 1 . alpn=h2 no-default-alpn", T_HTTPS, "1 . alpn=h2 no-default-alpn"},
        {"SVCB 1 . key7=\"/q{?dns} x\" alpn=\"h2,h3\"", T_SVCB, "1 . alpn=h2,h3 dohpath=/q{?dns}\\032x"},
        {"CSYNC 66 3 A NS AAAA", T_CSYNC, "66 3 A NS AAAA"},
        {"ZONEMD 2018031900 1 1 ( FEBE3D4CE2EC2FFA4BA99D46CD69D6D2 9711E55217057BEE"
         "7EB1A7B641A47BA7FED2DD5B97AE499FAFA4F22C6BD647DE )",
         T_ZONEMD,
         "2018031900 1 1 FEBE3D4CE2EC2FFA4BA99D46CD69D6D29711E55217057BEE7EB1A7B641A47BA7FED2DD5B97AE499FAFA4F22C6BD647DE"},
        {"DNAME target.example.net.", T_DNAME, "target.example.net."},
        {"KX 10 kx", T_KX, "10 kx.example.test."},
        {"AAAA 2001:db8::1", T_AAAA, "2001:db8::1"},
        {"UID 4294967295", T_UID, "4294967295"},
        // Bytes outside the printable range read as \DDD and print as \DDD.
        {"CAA 0 issue \"a\\009b\\\"\"", T_CAA, "0 issue \"a\\009b\\\"\""},
        {"KX 1 \\065b", T_KX, "1 Ab.example.test."},
        // The generic form, for a type of the table and for one it does not know.
        {"TYPE65280 \\# 4 0a000001", 65280, "\\# 4 0A000001"},
        {"TYPE65280 \\# 0", 65280, "\\# 0"},
        {"TYPE65280 \\# ( 2 c0 0c )", 65280, "\\# 2 C00C"},
        {"CAA \\# 13 0005697373756563612e6e6574", T_CAA, "0 issue \"ca.net\""},
        {"A \\# 4 0A000001", T_A, "10.0.0.1"},
        {"TYPE1 10.0.0.2", T_A, "10.0.0.2"},
        {"MX \\# 13 000a046d61696c047465737400", T_MX, "10 mail.test."},
        // The generic form after more blanks or an opening parenthesis, and
        // data that start with one without being generic.
        {"A \t \\# 4 0A000003", T_A, "10.0.0.3"},
        {"A ( \\# 4 0A000004 )", T_A, "10.0.0.4"},
        {"MX (\n   10 mail.test. )", T_MX, "10 mail.test."},
        {"TXT \\035x", T_TXT, "\"#x\""},
    };
    // Every row gets a fixture of its own, since all of them use the owner "r" and an earlier
    // row's records would be counted by shown().
    for (const shown_case& c : rows) {
        SetUp();
        // A row that does not load ends the test here, before its TearDown, which leaves that call
        // to the framework.
        ASSERT_EQ(load(HEAD + "r " + c.line + "\n"), 0) << c.line << log_text();
        EXPECT_EQ(shown("r.example.test", c.type), c.text) << c.line;
        TearDown();
    }
    // The framework calls TearDown once more after the body, so the fixture has to be set up again
    // to pair with it.
    SetUp();
}

// One malformed line and the part of the log that must explain it.
struct bad_case {
    const char* line;
    const char* why;  // what the format error names
};

TEST_F(LoadTypes, MalformedDataWithItsReason)
{
    // Most rows break one thing only. "ABC" is half an octet short, month 13 makes the RRSIG time
    // bad, W lies outside the base32hex digits 0 to V, and "\# 3 0a00" announces 3 octets but
    // brings 2. "\# 3 000961" has the right length, yet as a CAA it claims a tag of 9 octets with
    // a single one left. 65536 is one more than a 16-bit type can hold.
    const bad_case rows[] = {
        {"CAA 256 issue \"ca\"", "(CAA: number out of range)"},
        {"CAA 0 is-sue \"ca\"", "(CAA: bad tag)"},
        {"DNSKEY 256 3 8 AQI*", "(DNSKEY: bad base64)"},
        {"DNSKEY 256 3 8", "(DNSKEY: missing field)"},
        {"DS 1 8 2 ABC", "(DS: wrong hex length)"},
        {"DS 1 8 2 XY", "(DS: bad hex)"},
        {"TLSA 3 1 1", "(TLSA: missing field)"},
        {"SSHFP 1 1 AB zz", "(SSHFP: bad hex)"},
        {"NSEC next A BOGUS", "(NSEC: unknown type in bitmap)"},
        {"NSEC3 1 1 12 aabbccdd 2VPTU5TIMAMQTTGL4LUU9KG21E0AOR3W A", "(NSEC3: bad base32hex)"},
        {"RRSIG BOGUS 8 2 300 20300101000000 20200101000000 1 example.test. AQID", "(RRSIG: unknown type)"},
        {"RRSIG A 8 2 300 20301301000000 20200101000000 1 example.test. AQID", "(RRSIG: bad time)"},
        {"SVCB 1 . alpn=h2 alpn=h3", "(SVCB: duplicate SVCB key)"},
        {"SVCB 1 . port=99999", "(SVCB: bad SVCB value)"},
        {"SVCB 1 . nokey=1", "(SVCB: unknown SVCB key)"},
        {"SVCB 1 . mandatory=port", "(SVCB: mandatory SVCB key missing)"},
        {"HTTPS 1 . no-default-alpn", "(HTTPS: no-default-alpn without alpn)"},
        {"HTTPS 1 . ipv4hint=192.0.2.300", "(HTTPS: bad SVCB value)"},
        {"URI 10", "(URI: missing field)"},
        {"CSYNC 66 3 A extra-type", "(CSYNC: unknown type in bitmap)"},
        {"ZONEMD 1 1 1", "(ZONEMD: missing field)"},
        {"NSEC3PARAM 1 0 0 - extra", "(NSEC3PARAM: extra data at the end)"},
        {"TYPE65280 0a000001", "(TYPE65280: unknown type needs the generic form \\#)"},
        {"TYPE65280 \\# 3 0a00", "(TYPE65280: generic data length differs from its hex)"},
        {"TYPE65280 \\# 2 0a0", "(TYPE65280: bad hex in generic data)"},
        {"TYPE65280 \\# x", "(TYPE65280: bad generic data length)"},
        {"CAA \\# 3 000961", "(CAA: generic data does not have the type's layout)"},
        {"A \\# 3 0a0000", "(A: generic data does not have the type's layout)"},
        {"TYPE65536 \\# 0", "Unknown type: TYPE65536."},
        {"NULL 1", "(NULL)"},
    };
    for (const bad_case& c : rows) {
        SetUp();
        // EXPECT rather than ASSERT, so one wrong row does not hide the results of those after it.
        EXPECT_EQ(load(HEAD + "r " + c.line + "\n"), 1) << c.line << log_text();
        EXPECT_TRUE(log_has(c.why)) << c.line << "\n"
                                    << log_text();
        TearDown();
    }
    SetUp();
}

TEST_F(LoadTypes, TheOrdinaryRulesStillHold)
{
    // A CNAME beside a record of a newer type is still named as such; its
    // signature and NSEC record are not "other data".
    ASSERT_EQ(load(HEAD + "c CNAME www\nc CAA 0 issue \"ca\"\n"), 0) << log_text();
    // The conflict is reported in the log alone: the load above still has to return 0.
    EXPECT_TRUE(log_has("c.example.test has CNAME and other data (invalid)")) << log_text();
    // Besides emptying the zone, this has to clear the log, or the message expected above would
    // fail the EXPECT_FALSE below.
    SetUp();
    ASSERT_EQ(load(HEAD + "c CNAME www\nc NSEC d CNAME RRSIG NSEC\n"
                          "c RRSIG CNAME 8 3 300 20300101000000 20200101000000 1 example.test. AQID\n"),
              0);
    EXPECT_FALSE(log_has("CNAME and other data")) << log_text();
    // A class by number and a record of it in the generic form.
    SetUp();
    ASSERT_EQ(load(HEAD + "r 300 IN TYPE65280 \\# 1 ff\nr 300 TYPE1234 \\# 0\n"), 0) << log_text();
    // Data of one octet and data of none both count as a record; "\# 0" must not be dropped as if
    // nothing had been given.
    EXPECT_EQ(records("r.example.test", 65280).size(), 1u);
    EXPECT_EQ(records("r.example.test", 1234).size(), 1u);
}

}  // namespace
