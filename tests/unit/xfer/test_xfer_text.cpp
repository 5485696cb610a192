// print_output: the backup file's text rules (origin and owner lines, TTLs
// equal to the minimum, the comment rules, the closing SOA and the restart),
// the data of every type, the escapes that keep a name or string inside its
// field, and the records refused.
#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "xfer_test_util.h"

using namespace print_test;
using namespace xfer_test;

namespace {

const std::string Z = "example.test";
// Its TTL of 300 equals its own minimum, the last number, so the TTL column stays blank for this
// record and for the others with 300.
const bytes SOA5 = wire_rr(Z, T_SOA, C_IN, 300, soa_rdata("ns1.example.test", "admin.example.test", 5, 300));

// Each name is split at its first label: the rest becomes the $ORIGIN, written when it changes,
// and the label starts the line, left blank when the owner repeats. So a.b.example.test gives
// origin b.example.test and owner a, and the record after it needs $ORIGIN example.test. again.
TEST(PrintOutput, WholeZoneText)
{
    transfer t(Z);
    // The order matters, as each line depends on the one before. After the commented MX, origin
    // and owner are written again for the A record, although neither has changed, because a reader
    // of the file skips the commented lines and must not rely on them.
    const std::vector<bytes> records = {
        SOA5,
        wire_rr(Z, T_NS, C_IN, 3600, wire_name("ns1.example.test")),
        wire_rr(Z, T_MX, C_IN, 300, cat({u16(10), wire_name("mail.example.test")})),
        wire_rr("www.example.test", T_A, C_IN, 300, B({127, 0, 0, 2})),
        wire_rr("www.example.test", T_A, C_IN, 60, B({127, 0, 0, 3})),
        wire_rr("longername.example.test", T_A, C_IN, 300, B({127, 0, 0, 4})),
        wire_rr("a.b.example.test", T_TXT, C_IN, 300, str("x")),
        // a delegation: the NS and its address records stay, the rest is
        // written commented out
        wire_rr("sub.example.test", T_NS, C_IN, 300, wire_name("ns.sub.example.test")),
        wire_rr("sub.example.test", T_MX, C_IN, 300, cat({u16(5), wire_name("mail.sub.example.test")})),
        wire_rr("sub.example.test", T_A, C_IN, 300, B({127, 0, 0, 9})),
        wire_rr("sub.example.test", T_AAAA, C_IN, 300, bytes(16, 0)),
        wire_rr("ns.sub.example.test", T_A, C_IN, 300, B({127, 0, 0, 10})),
        // outside the zone: commented, and the next record repeats origin
        // and owner
        wire_rr("ns.sub.example.test", T_TXT, C_IN, 300, str("ok")),
        wire_rr("stray.other.test", T_A, C_IN, 300, B({127, 0, 0, 11})),
        wire_rr("ns.sub.example.test", T_A, C_IN, 300, B({127, 0, 0, 12})),
        SOA5,
    };
    ASSERT_GT(t.feed(records), 0);
    // The closing SOA is counted but adds no text: the output ends with the A record before it.
    EXPECT_EQ(t.xs.soa_count, 2);
    // Owner and TTL are each followed by a tab, but longername, with ten characters, is already
    // past the first tab stop and gets one tab in place of two, which keeps IN in the same column.
    EXPECT_EQ(t.text(),
              "$ORIGIN test.\n"
              "example\t\tIN\tSOA\tns1.example.test. admin.example.test. (\n"
              "\t\t5 3600 600 86400 300 )\n"
              "\t3600\tIN\tNS\tns1.example.test.\n"
              "\t\tIN\tMX\t10 mail.example.test.\n"
              "$ORIGIN example.test.\n"
              "www\t\tIN\tA\t127.0.0.2\n"
              "\t60\tIN\tA\t127.0.0.3\n"
              "longername\tIN\tA\t127.0.0.4\n"
              "$ORIGIN b.example.test.\n"
              "a\t\tIN\tTXT\t\"x\"\n"
              "$ORIGIN example.test.\n"
              "sub\t\tIN\tNS\tns.sub.example.test.\n"
              "; Ignoring extra info about sub.example.test, invalid after NS delegation.\n"
              "; \t\tIN\tMX\t5 mail.sub.example.test.\n"
              "$ORIGIN example.test.\n"
              "sub\t\tIN\tA\t127.0.0.9\n"
              "\t\tIN\tAAAA\t::\n"
              "$ORIGIN sub.example.test.\n"
              "ns\t\tIN\tA\t127.0.0.10\n"
              "\t\tIN\tTXT\t\"ok\"\n"
              "; Ignoring info about stray.other.test, not in zone example.test.\n"
              "; $ORIGIN other.test.\n"
              "; stray\t\tIN\tA\t127.0.0.11\n"
              "$ORIGIN sub.example.test.\n"
              "ns\t\tIN\tA\t127.0.0.12\n");
}

TEST(PrintOutput, ClosingSoaWithOtherSerialStartsTheFileOver)
{
    transfer t(Z);
    // The transfer object keeps its state between calls to feed, so the closing SOA can arrive in
    // a later message, as in a long transfer.
    ASSERT_GT(t.feed({SOA5, wire_rr("old.example.test", T_A, C_IN, 300, B({1, 2, 3, 4}))}), 0);
    const bytes soa6 = wire_rr(Z, T_SOA, C_IN, 300, soa_rdata("ns1.example.test", "admin.example.test", 6, 300));
    // Serial 6 against the opening 5 means the zone changed during the transfer. That is no error:
    // feed succeeds, the count of SOAs returns to 0 and the text written so far is dropped.
    ASSERT_GT(t.feed({soa6}), 0);
    EXPECT_EQ(t.xs.soa_count, 0);
    EXPECT_EQ(t.text(), "");
    // The transfer taken again from its start.
    ASSERT_GT(t.feed({soa6, wire_rr("new.example.test", T_A, C_IN, 300, B({5, 6, 7, 8})), soa6}), 0);
    EXPECT_EQ(t.xs.soa_count, 2);
    const std::string text = t.text();
    // Neither the old record nor anything else from the first attempt may remain in the file.
    EXPECT_EQ(text.find("old"), std::string::npos) << text;
    EXPECT_NE(text.find("new\t\tIN\tA\t5.6.7.8\n"), std::string::npos) << text;
    // Searching backwards from position 0 can match at the very start alone, so this checks that
    // the text begins with the origin line.
    EXPECT_EQ(text.rfind("$ORIGIN test.\n", 0), 0u) << text;
}

TEST(PrintOutput, CompressedNamesAndTheRootZone)
{
    // Owner and data names given by pointers into the question.
    transfer t(Z);
    bytes m = axfr_message(Z, {});
    // Bytes 6 and 7 hold the answer count; it is set to 2 by hand for the two records appended
    // below.
    m[7] = 2;
    // A pointer to offset 12, just behind the fixed header, where the question's name starts; it
    // stands for example.test.
    append(m, B({0xC0, 12}));
    add16(m, T_SOA);
    add16(m, C_IN);
    add32(m, 300);
    // The first name is the label ns1 followed by a pointer, the second is a pointer alone. With
    // the five numbers that makes 6 + 2 + 20 = 28 bytes.
    const bytes rd = cat({B({3, 'n', 's', '1', 0xC0, 12}), B({0xC0, 12}), u32(7), u32(1), u32(2), u32(3), u32(300)});
    // The length counts the bytes as sent, with the names compressed, not as expanded.
    add16(m, unsigned(rd.size()));
    append(m, rd);
    append(m, B({3, 'w', 'w', 'w', 0xC0, 12}));
    add16(m, T_CNAME);
    add16(m, C_IN);
    add32(m, 300);
    add16(m, 2);
    append(m, B({0xC0, 12}));
    // On success the result is the position reached, here the end of the message, so following a
    // pointer back must not move the place where the next record is read.
    EXPECT_EQ(t.feed_message(m), int(m.size()));
    EXPECT_EQ(t.text(),
              "$ORIGIN test.\n"
              "example\t\tIN\tSOA\tns1.example.test. example.test. (\n"
              "\t\t7 1 2 3 300 )\n"
              "$ORIGIN example.test.\n"
              "www\t\tIN\tCNAME\texample.test.\n");

    // In the root zone the apex is written as a single dot. Neither it nor com has a parent name
    // to give as origin, so the first $ORIGIN line comes with x.com.
    transfer root("");
    ASSERT_GT(root.feed({wire_rr("", T_SOA, C_IN, 300, soa_rdata("a.root-servers.net", "nstld", 1, 300)),
                         wire_rr("", T_NS, C_IN, 300, wire_name("a.root-servers.net")),
                         wire_rr("com", T_NS, C_IN, 300, wire_name("")),
                         wire_rr("x.com", T_CNAME, C_IN, 300, wire_name(""))}),
              0);
    EXPECT_EQ(root.text(),
              ".\t\tIN\tSOA\ta.root-servers.net. nstld. (\n"
              "\t\t1 3600 600 86400 300 )\n"
              "\t\tIN\tNS\ta.root-servers.net.\n"
              "com\t\tIN\tNS\t.\n"
              "$ORIGIN com.\n"
              "x\t\tIN\tCNAME\t.\n");
}

// The data of every type, after the type mnemonic.
struct data_case {
    int type;
    // Data in wire form with its names uncompressed; wire_rr adds the owner and the fixed fields.
    bytes rdata;
    // What must stand between the tab after the type and the end of the line.
    std::string text;
};

TEST(PrintOutput, DataOfEveryType)
{
    // Flags 256, protocol 3, algorithm 5 and the key bytes, which are written in base 64: abc
    // becomes YWJj.
    const bytes key = cat({u16(256), B({3, 5}), S("abc")});
    // The two times are seconds since 1970 and are written as UTC dates, 1767225600 as
    // 20260101000000. The byte 3 after the algorithm is the label count, which does not appear in
    // the text.
    const bytes sig = cat({u16(T_A), B({5, 3}), u32(3600), u32(1767225600), u32(1764547200), u16(4711),
                           wire_name("example.test"), S("sig")});
    // WKS ports are bit numbers counted from the top bit of the first byte: in 40 00 00 40 (hex)
    // these are 1 and 24 + 1 = 25. In LOC the size byte 0x33 is 3 times 10^3 cm, or 30.00m, and
    // the altitude 9997600 less the base of 10000000 cm gives -24.00m. An empty first ISDN string
    // or HINFO field is written as "?", a missing second ISDN string as "".
    const data_case cases[] = {
        {T_A, B({192, 0, 2, 1}), "192.0.2.1"},
        {T_NS, wire_name("ns.example.test"), "ns.example.test."},
        {T_CNAME, wire_name("x.example.test"), "x.example.test."},
        {T_MB, wire_name("mb.example.test"), "mb.example.test."},
        {T_MG, wire_name("mg.example.test"), "mg.example.test."},
        {T_MR, wire_name("mr.example.test"), "mr.example.test."},
        {T_PTR, wire_name("p.example.test"), "p.example.test."},
        {T_MINFO, cat({wire_name("r.example.test"), wire_name("e.example.test")}), "r.example.test. e.example.test."},
        {T_RP, cat({wire_name("me.example.test"), wire_name("t.example.test")}), "me.example.test. t.example.test."},
        {T_MX, cat({u16(10), wire_name("mx.example.test")}), "10 mx.example.test."},
        {T_AFSDB, cat({u16(1), wire_name("afs.example.test")}), "1 afs.example.test."},
        {T_RT, cat({u16(2), wire_name("rt.example.test")}), "2 rt.example.test."},
        {T_PX, cat({u16(3), wire_name("a.example.test"), wire_name("b.example.test")}),
         "3 a.example.test. b.example.test."},
        {T_SRV, cat({u16(1), u16(2), u16(53), wire_name("t.example.test")}), "1 2 53 t.example.test."},
        {T_TXT, cat({str("a b"), str("q\"\\\n"), str("")}), "\"a b\" \"q\\\"\\\\\\\n\" \"\""},
        {T_X25, str("311061700956"), "\"311061700956\""},
        {T_HINFO, cat({str("PC"), str("")}), "\"PC\" \"?\""},
        {T_HINFO, cat({B({3, 'A', 0, 'B'}), str("OS")}), "\"A\" \"OS\""},
        {T_ISDN, str("150862028003217"), "\"150862028003217\" \"\""},
        {T_ISDN, cat({str(""), str("004")}), "\"?\" \"004\""},
        {T_NSAP, B({0x47, 0x00, 0x05, 0x80}), "47.0005.80"},
        {T_AAAA, B({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
        {T_LOC, B({0, 0x33, 0x16, 0x13, 0x89, 0x17, 0x2d, 0xd0, 0x70, 0xbe, 0x15, 0xf0, 0x00, 0x98, 0x8d, 0x20}),
         "42 21 54.000 N 71 06 18.000 W -24.00m 30.00m 10000.00m 10.00m"},
        {T_NAPTR, cat({u16(100), u16(10), str(""), str("E2U+sip"), str("!^.*$!sip:x@y!"), wire_name("")}),
         "100 10 \"\" \"E2U+sip\" \"!^.*$!sip:x@y!\" ."},
        {T_KEY, key, "256  3 5 YWJj"},
        {T_SIG, sig, "A 5 3600 20260101000000 20251201000000 4711 example.test. c2ln"},
        {T_UINFO, S("user\"x"), "\"user\\\"x\""},
        {T_UID, u32(501), "501"},
        {T_GID, u32(20), "20"},
        {T_WKS, B({10, 0, 0, 1, 6, 0x40, 0x00, 0x00, 0x40}), "10.0.0.1 6  1 25"},
        {T_CAA, cat({B({0}), str("issue"), S("ca.example")}), "0 issue \"ca.example\""},
        {65280, B({10, 0, 0, 1}), "\\# 4 0A000001"},
        {65280, B({0xc0, 12}), "\\# 2 C00C"},  // opaque: a pointer is two bytes like any
    };
    for (const data_case& c : cases) {
        // A new transfer for each case, so that the origin and the owner are written out every
        // time and the prefix below holds for all rows.
        transfer t(Z);
        ASSERT_GT(t.feed({SOA5}), 0);
        // Feeding adds to the text, so the record's own part is whatever follows this length.
        const std::string before = t.text();
        ASSERT_GT(t.feed({wire_rr("r.example.test", unsigned(c.type), C_IN, 300, c.rdata)}), 0)
            << type_name(c.type) << " rcode " << t.rcode();
        const std::string line = t.text().substr(before.size());
        // The TTL field is empty because 300 is the minimum in SOA5.
        const std::string prefix = "$ORIGIN example.test.\nr\t\tIN\t" + std::string(type_name(c.type)) + "\t";
        EXPECT_EQ(line, prefix + c.text + "\n") << type_name(c.type);
    }
}

TEST(PrintOutput, WksNamesFromTheServicesAndProtocolsFiles)
{
    char dir[] = "/tmp/xfer-wks-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The directory that wks_lists_load searches below the one named by windir; the names are in
    // capitals and must match exactly on a file system that tells case apart.
    const std::string etc = std::string(dir) + "/SYSTEM32/DRIVERS/ETC";
    ASSERT_EQ(std::system(("mkdir -p " + etc).c_str()), 0);
    FILE* f = std::fopen((etc + "/SERVICES").c_str(), "w");
    // smtp is listed for both tcp and udp, yet the output has it once, since the record's protocol
    // is tcp.
    std::fputs("ftp\t21/tcp\nsmtp\t25/tcp mail\nsmtp\t25/udp\n", f);
    std::fclose(f);
    f = std::fopen((etc + "/PROTOCOL").c_str(), "w");
    std::fputs("tcp\t6\tTCP\nudp\t17\tUDP\n", f);
    std::fclose(f);
    // Has to be set before the lists are loaded, as the loader finds its files through it.
    setenv("windir", dir, 1);
    // The lists are loaded before the transfer exists and are no part of it. DataOfEveryType
    // expects the bare numbers 6 and 25 and stands earlier in the file, so in the default order it
    // runs before these names are known.
    wks_lists_load();
    transfer t(Z);
    ASSERT_GT(t.feed({SOA5}), 0);
    const std::string before = t.text();
    // Protocol 6 is tcp. In the bitmap 0x04 in the third byte is bit 16 + 5 = 21 and 0x40 in the
    // fourth is bit 24 + 1 = 25, which gives ftp and smtp.
    ASSERT_GT(t.feed({wire_rr("h.example.test", T_WKS, C_IN, 300, B({10, 0, 0, 1, 6, 0, 0, 0x04, 0x40}))}), 0);
    EXPECT_EQ(t.text().substr(before.size()), "$ORIGIN example.test.\nh\t\tIN\tWKS\t10.0.0.1 tcp  ftp smtp\n");
    ASSERT_EQ(std::system((std::string("rm -rf ") + dir).c_str()), 0);
}

TEST(PrintOutput, NamesAndStringsStayInsideTheirFields)
{
    // Bytes that the master-file reader takes as syntax are escaped, and a
    // commented record never reaches the next line.
    transfer t(Z);
    ASSERT_GT(t.feed({SOA5}), 0);
    const size_t start = t.text().size();
    // One label of five bytes, with its length in front, put together by hand so that the special
    // characters go in as raw bytes. Each of them would mean something in a master file: a
    // directive, a field break, a comment or a continued line.
    bytes owner = {5, '$', 'I', ' ', ';', '('};
    append(owner, wire_name(Z));
    bytes rec = owner;
    add16(rec, T_TXT);
    add16(rec, C_IN);
    add32(rec, 300);
    // In a record that is written out, a line break inside the quotes becomes a backslash and the
    // break itself, so the string runs over two lines but remains one field.
    const bytes txt = str("a\nb");
    add16(rec, unsigned(txt.size()));
    append(rec, txt);
    // The line break is inside the owner's label. Written raw, it would end the comment and put
    // the rest of the name on a live line; it comes out as \010, its decimal value, instead.
    bytes stray = {4, 'x', '\n', '$', 'I'};
    append(stray, wire_name("other.test"));
    bytes rec2 = stray;
    add16(rec2, T_TXT);
    add16(rec2, C_IN);
    add32(rec2, 300);
    // The same risk in the data: after a raw line break, $INCLUDE would start a line of its own
    // and be read as a directive.
    const bytes txt2 = str("p\n$INCLUDE /etc/passwd");
    add16(rec2, unsigned(txt2.size()));
    append(rec2, txt2);
    ASSERT_GT(t.feed({rec, rec2}), 0);
    EXPECT_EQ(t.text().substr(start),
              "$ORIGIN example.test.\n"
              "\\$I\\ \\;\\(\t\tIN\tTXT\t\"a\\\nb\"\n"
              "; Ignoring info about x\\010$I.other.test, not in zone example.test.\n"
              "; $ORIGIN other.test.\n"
              "; x\\010$I\t\tIN\tTXT\t\"p\\010$INCLUDE /etc/passwd\"\n");
}

TEST(PrintOutput, StubKeepsOnlyWhatItAskedFor)
{
    transfer t(Z, 0, Z_STUB);
    // A stub zone asks for one type at a time. While it asks for the SOA, the NS record is passed
    // over: feed still succeeds, but nothing of it reaches the text.
    t.xs.stub_query_type = T_SOA;
    const bytes ns = wire_rr(Z, T_NS, C_IN, 300, wire_name("ns1.example.test"));
    ASSERT_GT(t.feed({SOA5, ns}), 0);
    EXPECT_EQ(t.xs.soa_count, 1);
    EXPECT_EQ(t.text().find("NS"), std::string::npos);
    // The same transfer goes on with the second query, and its earlier SOA stays counted.
    t.xs.stub_query_type = T_NS;
    ASSERT_GT(t.feed({ns, ns}), 0);
    // Each NS record read is counted, even when it repeats the one before.
    EXPECT_EQ(t.xs.ns_count, 2);
    EXPECT_NE(t.text().find("\tIN\tNS\tns1.example.test.\n"), std::string::npos);
}

// Records print_output refuses: the response code it sets and the log.
struct refused_case {
    const char* what;
    // The serial the zone already has. With 5 here and SOA5 arriving, the two are equal, and an
    // equal serial is not newer. The other rows pass 0, which lets serial 5 through.
    uint32_t held;
    std::vector<bytes> records;  // fed after nothing (first SOA included)
    // The code for the peer: R_NOTIMP for the type that may not appear in a zone, R_FORMERR for
    // the other rows.
    int rcode;
    const char* log;  // null: no log line expected
};

TEST(PrintOutput, RefusedRecords)
{
    // A label may hold a zero byte on the wire, since its length is given in front. In C text the
    // name would end there and turn into another name, so the record is refused.
    bytes nul_owner = {3, 'a', 0, 'b'};
    append(nul_owner, wire_name(Z));
    bytes nul_rec = nul_owner;
    add16(nul_rec, T_A);
    add16(nul_rec, C_IN);
    add32(nul_rec, 300);
    add16(nul_rec, 4);
    append(nul_rec, B({1, 2, 3, 4}));
    const bytes a = wire_rr("a.example.test", T_A, C_IN, 300, B({1, 2, 3, 4}));
    // The last argument of wire_rr, where given, replaces the true data length. "name past the
    // data" announces 2 bytes for a name of 5, and "data past the message" announces 4 where the
    // message ends after 2. In the CAA row the tag length is 9 but a single byte follows.
    const refused_case cases[] = {
        {"message-only type", 0, {SOA5, wire_rr("a.example.test", T_TSIG, C_IN, 300, B({1}))}, R_NOTIMP, "\"a.example.test IN TSIG\" - unknown type (250)"},
        {"CAA without its layout", 0, {SOA5, wire_rr("a.example.test", T_CAA, C_IN, 300, B({0, 9, 'a'}))}, R_FORMERR, nullptr},
        {"before the first SOA", 0, {a}, R_FORMERR, "got RR before first SOA in zone example.test"},
        {"after the second SOA", 0, {SOA5, SOA5, a}, R_FORMERR, "got RR after second SOA in zone example.test"},
        {"SOA of another zone", 0, {wire_rr("other.test", T_SOA, C_IN, 300, soa_rdata("a", "b", 5, 300))}, R_FORMERR, "wrong zone name in AXFR (wanted \"example.test\", got \"other.test\")"},
        {"serial not newer", 5, {SOA5}, R_FORMERR, "serial went backwards after transfer started"},
        {"SOA numbers cut", 0, {wire_rr(Z, T_SOA, C_IN, 300, cat({wire_name("a"), wire_name("b"), u32(1)}))}, R_FORMERR, nullptr},
        {"too much data", 0, {SOA5, wire_rr("a.example.test", T_TXT, C_IN, 300, [] {
                                  bytes b;
                                  // Nine strings of 250 characters, each with its length byte,
                                  // make 9 * 251 = 2259 bytes. Every string is valid; the total is
                                  // what gets the record refused.
                                  for (int i = 0; i < 9; i++)
                                      append(b, str(std::string(250, 'x')));
                                  return b;
                              }())},
         R_FORMERR,
         nullptr},
        {"A of five bytes", 0, {SOA5, wire_rr("a.example.test", T_A, C_IN, 300, B({1, 2, 3, 4, 5}))}, R_FORMERR, nullptr},
        {"UID of two bytes", 0, {SOA5, wire_rr("a.example.test", T_UID, C_IN, 300, B({1, 2}))}, R_FORMERR, nullptr},
        {"bytes after the name", 0, {SOA5, wire_rr("a.example.test", T_NS, C_IN, 300, cat({wire_name("x"), B({7})}))}, R_FORMERR, nullptr},
        {"name past the data", 0, {SOA5, wire_rr("a.example.test", T_NS, C_IN, 300, wire_name("xyz"), 2)}, R_FORMERR, nullptr},
        {"data past the message", 0, {SOA5, wire_rr("a.example.test", T_A, C_IN, 300, B({1, 2}), 4)}, R_FORMERR, nullptr},
        {"zero byte in a name", 0, {SOA5, nul_rec}, R_FORMERR, nullptr},
    };
    for (const refused_case& c : cases) {
        captured_log.clear();
        // Each row needs its own transfer, because the SOA count and the response code of a
        // refused one would carry over.
        transfer t(Z, c.held);
        EXPECT_EQ(t.feed(c.records), -1) << c.what;
        EXPECT_EQ(t.rcode(), c.rcode) << c.what;
        if (c.log != nullptr) {
            EXPECT_TRUE(log_has(LOG_WARNING, c.log)) << c.what;
        }
    }
}

TEST(Names, ZoneTestParentAndFirstLabel)
{
    // A match has to begin at a label boundary, so xexample.test is outside. An escaped dot is no
    // boundary: a\.example.test has the two labels a\.example and test, and so is not below
    // example.test. Case and a closing dot make no difference, and the empty domain, the root,
    // contains every name.
    const struct {
        const char* name;
        const char* domain;
        int in;
    } zone_cases[] = {
        {"www.example.test", "example.test", 1},
        {"EXAMPLE.TEST.", "example.test", 1},
        {"xexample.test", "example.test", 0},
        {"test", "example.test", 0},
        {"anything", "", 1},
        {"a\\.b.example.test", "example.test", 1},
        {"a\\.example.test", "example.test", 0},
        {"a.example\\.test", "example.test", 0},
    };
    for (const auto& c : zone_cases)
        EXPECT_EQ(text_in_domain(c.name, c.domain), c.in) << c.name << " in " << c.domain;

    const struct {
        const char* name;
        const char* parent;
        const char* label;
    } split_cases[] = {
        {"www.example.test", "example.test", "www"},
        {"a\\.b.c", "c", "a\\.b"},
        {"top", "", "top"},
        {"", "", ""},
        {"a\\\\.b", "b", "a\\\\"},
    };
    for (const auto& c : split_cases) {
        EXPECT_STREQ(name_parent(c.name), c.parent) << c.name;
        // name_first_label writes into the caller's buffer and is told its size, while name_parent
        // returns its result directly.
        char label[DNS_NAME_TEXT_MAX];
        name_first_label(c.name, label, sizeof label);
        EXPECT_STREQ(label, c.label) << c.name;
    }
}

}  // namespace
