// rr_print: one row per RDATA layout (wire RDATA and the expected line),
// and the malformed neighbours of the layouts that read fields.
#include <gtest/gtest.h>

#include <string>

#include "print_test_util.h"
#include "resolver/print.h"

using namespace print_test;

namespace {

// Feeds single records to rr_print and checks both the printed line and the returned position. The
// two table tests share rr_case and print_one: the first expects a complete line ending in a
// newline, the second the partial line left when a record fails. The remaining tests call the
// functions directly, to cover compression pointers, positions outside the message and the exact
// buffer sizes of the name helpers.
struct rr_case {
    const char* what;
    unsigned type;
    unsigned cls;
    bytes rdata;
    std::string text;  // the line after "host.example.\t3600\t"
    int dlen = -1;     // RDLENGTH when it differs from the RDATA size
    bool ok = true;    // whether rr_print returns the record end
};

// Prints a message holding just the header and the record; returns the text
// and whether rr_print gave the position just past the record.
std::string print_one(const rr_case& c, bool* ok)
{
    // The header is needed although rr_print starts behind it, because compression offsets count
    // from the message start. The owner "host.example" takes 14 bytes and the fixed fields 10, so
    // RDATA begins at 12 + 14 + 10 = 36.
    bytes msg = header(1, 0x84, 0, 0, 1, 0, 0);
    append(msg, wire_rr("host.example", c.type, c.cls, 3600, c.rdata, c.dlen));
    const uint8_t* next = nullptr;
    const std::string out = capture([&](FILE* f) {
        // Arguments are the record's start, the message's start and the end of the message; the
        // record ends exactly at that end.
        next = rr_print(msg.data() + 12, msg.data(), msg.data() + msg.size(), f);
    });
    *ok = next == msg.data() + msg.size();
    // A position that is neither null nor the record's end is a failure for any row, so a row with
    // ok set to false effectively demands a null return.
    if (next != nullptr && !*ok)
        ADD_FAILURE() << c.what << ": returned a position inside the record";
    return out;
}

TEST(PrintRr, OneRowPerLayout)
{
    uint8_t loc[16];
    // The text gives a size of 30m but no precisions, so the encoded bytes carry the defaults, and
    // the LOC row below expects 10000.00m and 10.00m. The assertion stops the test if the 16 bytes
    // were not filled.
    ASSERT_EQ(loc_from_text("42 21 54 N 71 06 18 W -24m 30m", loc), 16);
    // The 18 bytes before the signer's name: covered type A, algorithm 5, labels 2, original TTL,
    // expiry, inception and key tag. Labels 2 and TTL 3600 agree with the owner "host.example" and
    // the record's TTL, so neither is printed; the later SIG row with 3 and 7200 shows both.
    // Expiry 1600000000 prints as 20200913122640.
    const bytes sig_fixed = cat({u16(1), B({5, 2}), u32(3600), u32(1600000000), u32(1500000000), u16(12345)});
    // Bits in the WKS map count from the high end of each byte: 0x05 in byte 2 gives ports 16 + 5
    // = 21 and 16 + 7 = 23, and 0x40 in byte 3 gives 25. The seven-byte A row is an address,
    // protocol 6 and port 25. Base64 breaks after 64 characters, so 60 zero bytes become 80
    // letters, on lines of 64 and 16. "WKS short" belongs here although it fails, because its text
    // ends with the newline this loop adds.
    const rr_case rows[] = {
        {"A", 1, 1, B({192, 0, 2, 1}), "IN\tA\t192.0.2.1"},
        {"A with port", 1, 1, B({192, 0, 2, 1, 6, 0, 25}), "IN\tA\t192.0.2.1\t; proto 6, port 25"},
        {"A in HS", 1, 4, B({10, 0, 0, 1}), "HS\tA\t10.0.0.1"},
        {"A in CHAOS skipped", 1, 3, B({1, 2, 3}), "CHAOS\tA"},
        {"A empty", 1, 1, B({}), "IN\tA"},
        {"NS", 2, 1, wire_name("ns1.example"), "IN\tNS\tns1.example."},
        {"CNAME", 5, 1, wire_name("target.example"), "IN\tCNAME\ttarget.example."},
        {"MB", 7, 1, wire_name("mb.example"), "IN\tMB\tmb.example."},
        {"MG", 8, 1, wire_name("mg.example"), "IN\tMG\tmg.example."},
        {"MR", 9, 1, wire_name("mr.example"), "IN\tMR\tmr.example."},
        {"PTR to root", 12, 1, wire_name(""), "IN\tPTR\t."},
        {"SOA", 6, 1,
         cat({wire_name("ns1.example"), wire_name("hostmaster.example"), u32(2024010101), u32(3600), u32(900),
              u32(604800), u32(86401)}),
         "IN\tSOA\tns1.example. hostmaster.example. (\n"
         "\t\t\t2024010101\t; serial\n"
         "\t\t\t3600\t; refresh (1 hour)\n"
         "\t\t\t900\t; retry (15 mins)\n"
         "\t\t\t604800\t; expire (7 days)\n"
         "\t\t\t86401 )\t; minimum (1 day 1 sec)"},
        // Ports 21 23 25 53 79 80: the line breaks before the first and the sixth.
        {"WKS", 11, 1, cat({B({192, 0, 2, 1, 6}), B({0, 0, 0x05, 0x40, 0, 0, 0x04, 0, 0, 0x01, 0x80})}),
         "IN\tWKS\t192.0.2.1 tcp ( \n\t\t\tftp telnet smtp domain finger \n\t\t\t80 )"},
        {"WKS empty bitmap", 11, 1, B({10, 0, 0, 1, 17}), "IN\tWKS\t10.0.0.1 udp ( )"},
        {"WKS short", 11, 1, B({10, 0, 0, 1}), "IN\tWKS\n;; packet size error (found 0, dlen was 4)",
         -1, false},
        {"HINFO", 13, 1, cat({str("PC"), str("DOS")}), "IN\tHINFO\t\"PC\"\t\"DOS\""},
        {"HINFO escapes", 13, 1, cat({str("a\"b\\c"), str("x\ny")}),
         "IN\tHINFO\t\"a\\\"b\\\\c\"\t\"x\\\ny\""},
        {"HINFO empty OS", 13, 1, cat({str("PC"), str("")}),
         "IN\tHINFO\t\"PC\"\"?\"\n;; *** Warning *** OS-type missing"},
        {"HINFO no OS", 13, 1, str("PC"), "IN\tHINFO\t\"PC\"\"?\"\n;; *** Warning *** OS-type missing"},
        {"ISDN one string", 20, 1, str("150862028003217"), "IN\tISDN\t\"150862028003217\""},
        {"ISDN two strings", 20, 1, cat({str("150862028003217"), str("004")}),
         "IN\tISDN\t\"150862028003217\"\t\"004\""},
        {"MINFO", 14, 1, cat({wire_name("admin.example"), wire_name("errors.example")}),
         "IN\tMINFO\tadmin.example. errors.example."},
        {"RP", 17, 1, cat({wire_name("louie.trantor.umd.edu"), wire_name("lam1.people.umd.edu")}),
         "IN\tRP\tlouie.trantor.umd.edu. lam1.people.umd.edu."},
        {"MX", 15, 1, cat({u16(10), wire_name("mail.example")}), "IN\tMX\t10 mail.example."},
        {"AFSDB", 18, 1, cat({u16(1), wire_name("afs.example")}), "IN\tAFSDB\t1 afs.example."},
        {"RT", 21, 1, cat({u16(65535), wire_name("relay.example")}), "IN\tRT\t65535 relay.example."},
        {"TXT", 16, 1, cat({str("hello world"), str("q\"uote"), str("")}),
         "IN\tTXT\t\"hello world\" \"q\\\"uote\" \"\""},
        {"X25", 19, 1, str("311061700956"), "IN\tX25\t\"311061700956\""},
        {"NSAP", 22, 1, B({0x47, 0x00, 0x05, 0x80}), "IN\tNSAP\t47.0005.80"},
        {"SIG", 24, 1, cat({sig_fixed, wire_name("example"), B({1, 2, 3})}),
         "IN\tSIG A\t5 (\n\t20200913122640 20170714024000 12345 example.\n\tAQID )"},
        {"SIG labels wrong, own TTL, long signature", 24, 1,
         cat({u16(15), B({1, 3}), u32(7200), u32(1600000000), u32(1500000000), u16(1), wire_name(""),
              bytes(60, 0)}),
         "IN\tSIG MX\t1\t; LABELS WRONG (3 should be 2)\n\t 7200 (\n\t20200913122640 20170714024000 1 .\n\t" +
             std::string(64, 'A') + "\n\t" + std::string(16, 'A') + " )"},
        {"SIG signature too long for its text", 24, 1,
         cat({sig_fixed, wire_name("example"), bytes(5109, 0xff)}),
         "IN\tSIG A\t5 (\n\t20200913122640 20170714024000 12345 example. )\t; BAD BASE64"},
        {"KEY", 25, 1, cat({u16(0x0100), B({3, 1}), B({1, 2, 3})}), "IN\tKEY\t0x0100 3 1 (\n\tAQID )"},
        {"KEY without key", 25, 1, cat({u16(0xc000), B({3, 1})}), "IN\tKEY\t0xc000 3 1 ( )"},
        {"PX", 26, 1, cat({u16(10), wire_name("map822.example"), wire_name("mapx400.example")}),
         "IN\tPX\t10 map822.example. mapx400.example."},
        {"AAAA", 28, 1, B({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), "IN\tAAAA\t2001:db8::1"},
        {"LOC", 29, 1, bytes(loc, loc + 16),
         "IN\tLOC\t42 21 54.000 N 71 06 18.000 W -24.00m 30.00m 10000.00m 10.00m"},
        {"LOC other version", 29, 1, B({1, 2, 3}), "IN\tLOC\t; error: unknown LOC RR version"},
        {"SRV", 33, 1, cat({u16(0), u16(5), u16(5060), wire_name("sip.example")}), "IN\tSRV\t0 5 5060 sip.example."},
        {"NAPTR", 35, 1, cat({u16(100), u16(10), str("u"), str("E2U+sip"), str("!^.*$!sip:info@example.com!"), wire_name("")}),
         "IN\tNAPTR\t100 10 \"u\" \"E2U+sip\" \"!^.*$!sip:info@example.com!\" ."},
        {"UINFO", 100, 1, S("some text"), "IN\tUINFO\tsome text"},
        {"UINFO stops at NUL", 100, 1, cat({S("abc"), B({0}), S("def")}), "IN\tUINFO\tabc"},
        {"UID", 101, 1, u32(1000), "IN\tUID\t1000"},
        {"GID", 102, 1, u32(4294967295u), "IN\tGID\t4294967295"},
        {"NULL in the generic form", 10, 1, B({1, 2, 3}), "IN\tNULL\t\\# 3 010203"},
        {"MD opaque, never decompressed", 3, 1, wire_name("md.example"), "IN\tMD\t\\# 12 026D64076578616D706C6500"},
        {"type 0", 0, 1, B({}), "IN\tTYPE0\t\\# 0"},
        {"unknown type", 65280, 1, B({10, 0, 0, 1}), "IN\tTYPE65280\t\\# 4 0A000001"},
        {"meta type", 250, 255, B({9}), "ANY\tTSIG\t\\# 1 09"},
        {"unknown class", 16, 77, str("t"), "CLASS77\tTXT\t\"t\""},
    };
    for (const auto& r : rows) {
        // Starts as the opposite of what nearly all rows expect, so that a result left unset would
        // show; the table below does the same with true.
        bool ok = false;
        const std::string out = print_one(r, &ok);
        // The owner, TTL and final newline are added here, so the rows hold only what varies with
        // class, type and RDATA.
        EXPECT_EQ(out, "host.example.\t3600\t" + r.text + "\n") << r.what;
        EXPECT_EQ(ok, r.ok) << r.what;
    }
}

// Records whose fields or names do not fit: rr_print fails, never reads
// past the message, and says so where the layout demands it.
TEST(PrintRr, MalformedNeighbours)
{
    // "MX name longer than RDATA" claims RDLENGTH 4 while the 16 bytes are all present, so it
    // fails at the record's limit although the message goes on. Lengths such as 9 or 40 instead
    // reach beyond the message. The pointer in "NS pointer loop" is 36, the offset of that RDATA
    // itself. Most rows stop after the type name, before the tab; the SOA row keeps its two names
    // because they are written before the numbers turn out to be missing.
    const rr_case rows[] = {
        {"A RDLENGTH 5", 1, 1, B({1, 2, 3, 4, 5}), "IN\tA\n;; packet size error (found 0, dlen was 5)\n", -1, false},
        {"MX name longer than RDATA", 15, 1, cat({u16(10), wire_name("mail.example")}),
         "IN\tMX", 4, false},
        {"MX RDATA longer than used", 15, 1, cat({u16(10), wire_name("mx"), B({0})}),
         "IN\tMX", -1, false},
        {"SOA missing numbers", 6, 1, cat({wire_name("a"), wire_name("b"), u32(1)}), "IN\tSOA\ta. b. (\n", -1,
         false},
        {"NS name past the end", 2, 1, B({5, 'a', 'b'}), "IN\tNS", -1, false},
        {"NS bad label type", 2, 1, B({0x40, 0}), "IN\tNS", -1, false},
        {"NS pointer loop", 2, 1, B({0xc0, 36}), "IN\tNS", -1, false},
        {"AAAA short", 28, 1, B({1, 2, 3}), "IN\tAAAA", -1, false},
        {"NSAP past the end", 22, 1, B({0x47}), "IN\tNSAP", 9, false},
        {"NULL past the end", 10, 1, B({1}), "IN\tNULL", 9, false},
        {"TXT past the end", 16, 1, str("abc"), "IN\tTXT", 40, false},
        {"NAPTR string past the end", 35, 1, cat({u16(1), u16(2), B({50, 'x'})}), "IN\tNAPTR", -1, false},
        {"SIG cut in the fixed part", 24, 1, cat({u16(1), B({5, 2})}), "IN\tSIG", -1, false},
        {"LOC cut", 29, 1, B({0, 1, 2}), "IN\tLOC", -1, false},
        {"TXT string cut at RDATA end", 16, 1, cat({B({10}), S("abc")}), "IN\tTXT", -1, false},
        {"UID short", 101, 1, u16(7), "IN\tUID", -1, false},
    };
    for (const auto& r : rows) {
        bool ok = true;
        const std::string out = print_one(r, &ok);
        // No newline is added: a failed record leaves its line open, and query_print's closing
        // notice begins with the newline that ends it. The A row carries its own, written with the
        // size error.
        const std::string expect = "host.example.\t3600\t" + r.text;
        EXPECT_EQ(out, expect) << r.what;
        EXPECT_FALSE(ok) << r.what;
    }
}

TEST(PrintRr, CompressedNamesAndBadPositions)
{
    // The owner and the MX target point back at the question name.
    bytes msg = header(1, 0x84, 0, 1, 1, 0, 0);
    append(msg, wire_name("example.org"));
    add16(msg, 15);
    add16(msg, 1);
    // Offset 29: 12 for the header, 13 for the name, 4 for type and class.
    const size_t rr = msg.size();
    append(msg, B({0xc0, 12}));
    add16(msg, 15);
    add16(msg, 1);
    add32(msg, 60);
    // RDLENGTH counts the compressed form: 2 for the preference, 5 for "mail" and 2 for the
    // pointer, not the length of the expanded name.
    add16(msg, 9);
    add16(msg, 5);
    append(msg, B({4, 'm', 'a', 'i', 'l', 0xc0, 12}));
    const uint8_t* end = msg.data() + msg.size();
    const uint8_t* next = nullptr;
    const std::string out =
        capture([&](FILE* f) { next = rr_print(msg.data() + rr, msg.data(), end, f); });
    EXPECT_EQ(out, "example.org.\t60\tIN\tMX\t5 mail.example.org.\n");
    // The position returned follows the pointer in RDATA, not the place it leads to; otherwise the
    // next record would be read from inside the question.
    EXPECT_EQ(next, end);

    // Positions outside the message, and a record cut in its fixed part.
    const std::string none = capture([&](FILE* f) {
        // A start equal to the end holds no record, so nothing is printed.
        EXPECT_EQ(rr_print(end, msg.data(), end, f), nullptr);
        // Six bytes cover the owner pointer, type and class but no TTL. The pointer's target at
        // offset 12 is still inside the shortened message.
        EXPECT_EQ(rr_print(msg.data() + rr, msg.data(), msg.data() + rr + 6, f), nullptr);
    });
    // All of this comes from the second call: the owner is written before the fixed fields are
    // checked, so a null return does not mean empty output.
    EXPECT_EQ(none, "example.org.");
}

TEST(PrintRr, NameHelpers)
{
    bytes msg = header(1, 0, 0, 0, 0, 0, 0);
    const size_t a = msg.size();
    append(msg, wire_name("www.example"));
    const size_t root = msg.size();
    msg.push_back(0);
    const size_t dotted = msg.size();
    // Length 2 covers 'a' and the dot, so this dot is data and must be told apart from a
    // separator.
    append(msg, B({2, 'a', '.', 0}));  // one label holding a "."
    const int len = int(msg.size());
    char buf[DNS_NAME_TEXT_MAX + 1];

    const uint8_t* p = fqname_text(msg.data() + a, msg.data(), len, buf, sizeof buf);
    // The result points just past the name's 13 wire bytes, which is where the root name was
    // placed.
    EXPECT_EQ(p, msg.data() + root);
    EXPECT_STREQ(buf, "www.example.");
    EXPECT_EQ(fqname_text(msg.data() + root, msg.data(), len, buf, sizeof buf), msg.data() + dotted);
    EXPECT_STREQ(buf, ".");
    // An escaped final dot still gets the name's own dot.
    EXPECT_NE(fqname_text(msg.data() + dotted, msg.data(), len, buf, sizeof buf), nullptr);
    // The text is a, a backslash and two dots. Looking only at the last character of the expanded
    // name would take the escaped dot for the final one.
    EXPECT_STREQ(buf, "a\\..");
    // No room for the trailing dot: none.
    EXPECT_EQ(fqname_text(msg.data() + a, msg.data(), len, buf, 12), nullptr);
    EXPECT_NE(fqname_text(msg.data() + a, msg.data(), len, buf, 13), nullptr);
    // The length bound stops the expansion.
    EXPECT_EQ(fqname_text(msg.data() + a, msg.data(), int(root) - 1, buf, sizeof buf), nullptr);

    const std::string out = capture([&](FILE* f) {
        // cname_print leaves out the final dot that fqname_print adds, but both need the root to
        // be visible, so it still prints as "." below.
        EXPECT_EQ(cname_print(msg.data() + a, msg.data(), len, f), msg.data() + root);
        std::fputc('|', f);
        EXPECT_EQ(cname_print(msg.data() + root, msg.data(), len, f), msg.data() + dotted);
        std::fputc('|', f);
        EXPECT_EQ(fqname_print(msg.data() + a, msg.data(), len, f), msg.data() + root);
        // The bound falls after two of the three letters of "www". The expected text ends with the
        // previous name, so a failed call must write nothing.
        EXPECT_EQ(cname_print(msg.data() + a, msg.data(), int(a) + 3, f), nullptr);
    });
    EXPECT_EQ(out, "www.example|.|www.example.");
}

}  // namespace
