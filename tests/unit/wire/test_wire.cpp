// Message primitives: name expansion and compression, name checks, code
// tables, header fields and the message cursor.
#include "resolver/wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Checks the DNS message primitives mostly through tables of small hand-built messages and their
// expected results. Names go from wire form to text and back, with compression pointers, escapes
// and length limits tried on both sides of the boundary. Later tests cover name rules, code
// tables, the header bits and the cursor that reads a message in sequence. Return values count the
// octets used at the starting position, not the length of the expanded name, and -1 stands for
// failure.
bytes B(std::initializer_list<int> v)
{
    bytes b;
    for (int x : v)
        b.push_back(uint8_t(x));
    return b;
}

// Wire labels of the given lengths filled with 'x', then the root.
bytes labels(std::initializer_list<int> lens)
{
    bytes b;
    for (int n : lens) {
        b.push_back(uint8_t(n));
        b.insert(b.end(), size_t(n), 'x');
    }
    b.push_back(0);
    return b;
}

// Text counterpart of labels(): the same lengths joined by dots, without a final dot. Lengths 63,
// 63, 63, 61 give 253 characters here but 255 octets on the wire.
std::string text_labels(std::initializer_list<int> lens)
{
    std::string s;
    for (int n : lens) {
        if (!s.empty())
            s += '.';
        s += std::string(size_t(n), 'x');
    }
    return s;
}

struct expand_case {
    const char* what;
    bytes msg;
    size_t off;
    int want;          // dn_expand result
    std::string text;  // text when want >= 0
    int want_skip;     // name_skip result
};

TEST(DnExpand, Table)
{
    // Pointer rows start at off, behind the data they refer to. In "label then pointer" the name
    // at 3 is "b" plus a pointer to "a", so the text is "b.a" while only 4 octets are used.
    const std::vector<expand_case> cases = {
        {"root", B({0}), 0, 1, "", 1},
        {"two labels", B({3, 'f', 'o', 'o', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0}), 0, 13, "foo.example", 13},
        {"pointer only", B({1, 'a', 0, 0xC0, 0}), 3, 2, "a", 2},
        {"label then pointer", B({1, 'a', 0, 1, 'b', 0xC0, 0}), 3, 4, "b.a", 4},
        {"pointer to pointer", B({1, 'a', 0, 0xC0, 0, 0xC0, 3}), 5, 2, "a", 2},
        {"self pointer", B({0xC0, 0}), 0, -1, "", 2},
        {"chain back to start", B({1, 'a', 0xC0, 4, 1, 'b', 0xC0, 0}), 0, -1, "", 4},
        {"pointer beyond end", B({0xC0, 0x10}), 0, -1, "", 2},
        {"pointer to end of message", B({1, 'a', 0xC0, 4}), 0, -1, "", 4},
        {"pointer cut in half", B({1, 'a', 0xC0}), 0, -1, "", -1},
        {"label past end", B({5, 'a', 'b'}), 0, -1, "", -1},
        {"label without root", B({1, 'a'}), 0, -1, "", -1},
        {"label type 0x40", B({0x40, 'a', 0}), 0, -1, "", -1},
        {"label type 0x80", B({0x80, 'a', 0}), 0, -1, "", -1},
        {"label type 0xBF", B({0xBF, 'a', 0}), 0, -1, "", -1},
        {"escaped dot", B({3, 'a', '.', 'b', 0}), 0, 5, "a\\.b", 5},
        {"escaped backslash", B({3, 'a', '\\', 'b', 0}), 0, 5, "a\\\\b", 5},
        {"control and 8-bit bytes pass", B({2, 1, 0xFF, 0}), 0, 4, "\x01\xff", 4},
        // Text names end at their NUL: a zero byte inside a label cannot be
        // held and must not shorten the name to another one.
        {"zero byte inside a label", B({3, 'a', 0, 'b', 0}), 0, -1, "", 5},
        {"zero byte ends a label", B({2, 'a', 0, 1, 'b', 0}), 0, -1, "", 6},
        // A name's length counts its ending zero octet: 255 in all is the most.
        {"255 wire octets", labels({63, 63, 63, 61}), 0, 255, text_labels({63, 63, 63, 61}), 255},
        {"256 wire octets", labels({63, 63, 63, 62}), 0, -1, "", -1},
        {"257 wire octets", labels({63, 63, 63, 63}), 0, -1, "", -1},
        {"offset at end", B({0}), 1, -1, "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char out[DNS_NAME_TEXT_MAX];
        const uint8_t* m = c.msg.data();
        const uint8_t* eom = m + c.msg.size();
        const int n = dn_expand(m, eom, m + c.off, out, sizeof out);
        EXPECT_EQ(n, c.want);
        if (c.want >= 0) {
            EXPECT_EQ(std::string(out), c.text);
        }
        EXPECT_EQ(name_skip(m + c.off, eom), c.want_skip);
    }
}

TEST(DnExpand, NameMadeTooLongThroughAPointer)
{
    // 202 octets at the start; behind it a 59-octet label and a pointer to
    // it: 60 + 202 = 262 octets in all.
    bytes msg = labels({63, 63, 63, 8});
    // The first name takes 3 * 64 + 9 + 1 = 202 octets, so the second one begins at offset 202.
    const size_t second = msg.size();
    bytes tail = labels({59});
    // Drops the root octet so that the pointer, not a zero, ends this name.
    tail.pop_back();
    tail.insert(tail.end(), {0xC0, 0});
    msg.insert(msg.end(), tail.begin(), tail.end());
    char out[DNS_NAME_TEXT_MAX];
    const uint8_t* m = msg.data();
    EXPECT_EQ(dn_expand(m, m + msg.size(), m, out, sizeof out), 202);
    EXPECT_EQ(dn_expand(m, m + msg.size(), m + second, out, sizeof out), -1);
    // Stepping over it sees only its own octets, which are fine.
    EXPECT_EQ(name_skip(m + second, m + msg.size()), 62);

    // Labels of 255 octets before a pointer can never be a name.
    bytes pre = labels({63, 63, 63, 62});
    pre.pop_back();
    pre.insert(pre.end(), {0xC0, 0});
    // The labels take 3 * 64 + 63 = 255 octets, and whatever the pointer leads to needs at least
    // one more for its root.
    EXPECT_EQ(name_skip(pre.data(), pre.data() + pre.size()), -1);
}

TEST(DnExpand, OutputBufferLimit)
{
    const bytes abc = B({3, 'a', 'b', 'c', 0});
    const bytes adot = B({2, 'a', '.', 0});
    struct row {
        const bytes* msg;
        int dstsiz;
        int want;
    } rows[] = {
        {&abc, 4, 5},
        {&abc, 3, -1},
        {&adot, 4, 4},
        {&adot, 3, -1},
        {&abc, 1, -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.dstsiz);
        char out[8];
        std::memset(out, 'Z', sizeof out);
        const uint8_t* m = r.msg->data();
        EXPECT_EQ(dn_expand(m, m + r.msg->size(), m, out, r.dstsiz), r.want);
        // Nothing is ever written past the given size.
        for (size_t i = size_t(r.dstsiz); i < sizeof out; ++i)
            EXPECT_EQ(out[i], 'Z');
    }
}

struct comp_case {
    const char* text;
    int dstsiz;
    bytes want;  // empty: dn_comp fails
};

TEST(DnComp, WithoutTable)
{
    // A final dot changes nothing, an empty label is refused, and a lone backslash at the end is
    // dropped. "ab" needs a length octet, two letters and the root, so it fits in 4 bytes but not
    // in 3.
    const std::vector<comp_case> cases = {
        {"", 255, B({0})},
        {".", 255, B({0})},
        {"a.b", 255, B({1, 'a', 1, 'b', 0})},
        {"a.b.", 255, B({1, 'a', 1, 'b', 0})},
        {"a..b", 255, {}},
        {".a", 255, {}},
        {"a\\.b", 255, B({3, 'a', '.', 'b', 0})},
        {"a\\\\b", 255, B({3, 'a', '\\', 'b', 0})},
        {"ab\\", 255, B({2, 'a', 'b', 0})},
        {"ab", 4, B({2, 'a', 'b', 0})},
        {"ab", 3, {}},
        {"", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t out[300];
        const int n = dn_comp(c.text, out, c.dstsiz, nullptr, nullptr);
        // Even the root encodes to one byte, so an empty expectation cannot be mistaken for a
        // valid name.
        if (c.want.empty()) {
            EXPECT_EQ(n, -1);
        } else {
            ASSERT_EQ(n, int(c.want.size()));
            EXPECT_EQ(bytes(out, out + n), c.want);
        }
    }
}

TEST(DnComp, Limits)
{
    uint8_t out[600];
    const std::string l63 = std::string(63, 'x');
    // One length octet, 63 letters and the root make 65; a 64th letter exceeds what one label may
    // hold.
    EXPECT_EQ(dn_comp(l63.c_str(), out, sizeof out, nullptr, nullptr), 65);
    EXPECT_EQ(dn_comp((l63 + "x").c_str(), out, sizeof out, nullptr, nullptr), -1);
    // 254 bytes of labels and the root fit the 255-byte cap; one more does not,
    // whatever the buffer size.
    EXPECT_EQ(dn_comp(text_labels({63, 63, 63, 61}).c_str(), out, sizeof out, nullptr, nullptr), 255);
    EXPECT_EQ(dn_comp(text_labels({63, 63, 63, 62}).c_str(), out, sizeof out, nullptr, nullptr), -1);
    EXPECT_EQ(dn_comp(text_labels({63, 63, 63, 63, 63}).c_str(), out, sizeof out, nullptr, nullptr), -1);
}

TEST(DnComp, EscapesRoundTrip)
{
    const bytes wire = B({4, 'a', '.', '\\', 'b', 2, 'c', '.', 0});
    char text[DNS_NAME_TEXT_MAX];
    // The labels take 1 + 4 and 1 + 2 octets, and the root makes 9. Dots inside a label must come
    // back escaped, or the second pass would split them into extra labels.
    ASSERT_EQ(dn_expand(wire.data(), wire.data() + wire.size(), wire.data(), text, sizeof text), 9);
    EXPECT_STREQ(text, "a\\.\\\\b.c\\.");
    uint8_t out[64];
    ASSERT_EQ(dn_comp(text, out, sizeof out, nullptr, nullptr), 9);
    EXPECT_EQ(bytes(out, out + 9), wire);
}

// A message under construction with its 20-slot compression table.
struct builder {
    // Larger than 0x4000 so that a name can be placed beyond the reach of a 14-bit compression
    // pointer.
    uint8_t msg[0x5000] = {};
    const uint8_t* dnptrs[20] = {};
    size_t len = DNS_HEADER_SIZE;
    // Slot 0 holds the start of the message, from which pointer offsets are measured. The first
    // null after it ends the list of recorded names.
    builder() { dnptrs[0] = msg; }
    int add(const char* text)
    {
        const int n = dn_comp(text, msg + len, int(sizeof msg - len), dnptrs, dnptrs + 20);
        // A failed name does not move len, so the next one is written at the same place.
        if (n > 0)
            len += size_t(n);
        return n;
    }
    bytes at(size_t off, size_t n) const { return bytes(msg + off, msg + off + n); }
};

TEST(DnComp, CompressesIgnoringCase)
{
    builder b;
    ASSERT_EQ(b.add("foo.example"), 13);
    // The message body starts at 12. "foo" takes 4 octets, so "example" lies at 16, and both
    // suffixes are recorded for later names.
    EXPECT_EQ(b.dnptrs[1], b.msg + 12);
    EXPECT_EQ(b.dnptrs[2], b.msg + 16);
    EXPECT_EQ(b.dnptrs[3], nullptr);

    ASSERT_EQ(b.add("Foo.Example"), 2);
    EXPECT_EQ(b.at(25, 2), B({0xC0, 12}));
    // "www" is written out in 4 octets and the rest becomes a 2-octet pointer to 12, despite the
    // different case and the final dot.
    ASSERT_EQ(b.add("www.FOO.example."), 6);
    EXPECT_EQ(b.at(27, 6), B({3, 'w', 'w', 'w', 0xC0, 12}));
    ASSERT_EQ(b.add("EXAMPLE"), 2);
    EXPECT_EQ(b.at(33, 2), B({0xC0, 16}));

    // The reader sees the case of the first copy.
    char text[DNS_NAME_TEXT_MAX];
    EXPECT_EQ(dn_expand(b.msg, b.msg + b.len, b.msg + 27, text, sizeof text), 6);
    EXPECT_STREQ(text, "www.foo.example");
    // A label that only starts like a stored one is no match.
    ASSERT_EQ(b.add("fo.example"), 5);
    EXPECT_EQ(b.at(35, 5), B({2, 'f', 'o', 0xC0, 16}));
}

TEST(DnComp, FailureLeavesTableUnchanged)
{
    builder b;
    ASSERT_EQ(b.add("foo.example"), 13);
    const uint8_t* saved[20];
    std::memcpy(saved, b.dnptrs, sizeof saved);
    const size_t len = b.len;
    // Each fails after at least one label that would have been recorded.
    const std::string too_long = text_labels({63, 63, 63, 63}) + ".example";
    // The escaped dot does not end the label, so x, the dot and 70 letters form one label of 72
    // octets, over the limit of 63.
    const std::string long_label = "new.label.x\\." + std::string(70, 'q');
    for (const char* bad : {"new.label.a..b", too_long.c_str(), long_label.c_str()}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(b.add(bad), -1);
        // Had a label of the failed name stayed in the table, later names could point at bytes
        // that were never kept in the message.
        EXPECT_EQ(std::memcmp(saved, b.dnptrs, sizeof saved), 0);
        EXPECT_EQ(b.len, len);
    }
    // Too little room for even the pointer.
    EXPECT_EQ(dn_comp("foo.example", b.msg + b.len, 1, b.dnptrs, b.dnptrs + 20), -1);
    EXPECT_EQ(std::memcmp(saved, b.dnptrs, sizeof saved), 0);
}

TEST(DnComp, TableSlotsAndEnds)
{
    builder b;
    // With an end of only three slots, one name position is recorded and
    // the last slot stays the null end.
    ASSERT_EQ(dn_comp("a.b", b.msg + 12, 100, b.dnptrs, b.dnptrs + 3), 5);
    EXPECT_EQ(b.dnptrs[1], b.msg + 12);
    EXPECT_EQ(b.dnptrs[2], nullptr);
    // Without an end nothing is recorded, but compression still works.
    ASSERT_EQ(dn_comp("x.a.b", b.msg + 17, 100, b.dnptrs, nullptr), 4);
    EXPECT_EQ(b.dnptrs[2], nullptr);
    // The root is never recorded.
    builder r;
    ASSERT_EQ(dn_comp(".", r.msg + 12, 100, r.dnptrs, r.dnptrs + 20), 1);
    EXPECT_EQ(r.dnptrs[1], nullptr);
}

TEST(DnComp, NoPointerPastFourteenBits)
{
    builder b;
    // A pointer holds offsets up to 0x3FFF. At 0x4100 the repeated name cannot be pointed to, so
    // it is written in full again, 13 octets instead of 2.
    b.len = 0x4100;
    ASSERT_EQ(b.add("far.example"), 13);
    EXPECT_EQ(b.add("far.example"), 13);
}

TEST(NameFindPtr, StopsOnBadStoredNames)
{
    uint8_t msg[16] = {1, 'a', 0xC0, 0, 0x40, 0};
    const uint8_t* loop[] = {msg, nullptr};     // "a" then a pointer back to itself
    const uint8_t* bad[] = {msg + 4, nullptr};  // label type 01
    EXPECT_EQ(name_find_ptr("a.a.a", msg, loop, loop + 1), -1);
    EXPECT_EQ(name_find_ptr("a", msg, bad, bad + 1), -1);
}

TEST(NameChecks, Table)
{
    // From left to right the checks mostly loosen. An owner may also start with a "*" label. A
    // mailbox may have a freer first label, but what follows must be a host name:
    // "john\.smith.example.com" passes and "john.bad_host" does not. The domain check still
    // refuses spaces and 8-bit bytes.
    struct row {
        const char* name;
        int host, owner, mailbox, domain;
    } rows[] = {
        {"a-b.c", 1, 1, 1, 1},
        {"-a.b", 0, 0, 1, 1},
        {"a-.b", 0, 0, 1, 1},
        {"a_b", 0, 0, 0, 1},
        {"", 1, 1, 1, 1},
        {"*", 0, 1, 0, 1},
        {"*.a.b", 0, 1, 1, 1},
        {"a.*.b", 0, 0, 0, 1},
        {"a..b", 1, 1, 1, 1},
        {"john\\.smith.example.com", 0, 0, 1, 1},
        {"john\\.smith", 0, 0, 0, 1},
        {"john.bad_host", 0, 0, 0, 1},
        {"a b", 0, 0, 0, 0},
        {"caf\xc3\xa9", 0, 0, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(name_hostname_ok(r.name), r.host);
        EXPECT_EQ(name_owner_ok(r.name), r.owner);
        EXPECT_EQ(name_mailbox_ok(r.name), r.mailbox);
        EXPECT_EQ(name_domain_ok(r.name), r.domain);
    }
}

TEST(SymTables, Lookups)
{
    struct row {
        const sym_entry* table;
        const char* text;
        int code, ok;
    } rows[] = {
        {class_syms, "hesiod", 4, 1},
        {class_syms, "HS", 4, 1},
        {class_syms, "in", 1, 1},
        {class_syms, "chaos", 3, 1},
        {class_syms, "nope", 1, 0},
        {type_syms, "nope", 0, 0},
        {type_syms, "aaaa", 28, 1},
        {type_syms, "Ns", 2, 1},
        {type_syms, "NSAP_PTR", 23, 1},
        {type_syms, "any", 255, 1},
        {type_syms, "", 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        int ok = -1;
        EXPECT_EQ(sym_from_text(r.table, r.text, &ok), r.code);
        EXPECT_EQ(ok, r.ok);
    }
    int ok = -1;
    EXPECT_STREQ(sym_to_text(class_syms, 4, &ok), "HS");
    EXPECT_EQ(ok, 1);
    EXPECT_STREQ(sym_to_text(type_syms, 65280, &ok), "65280");
    EXPECT_EQ(ok, 0);
    EXPECT_STREQ(type_name(65280), "TYPE65280");
    EXPECT_STREQ(type_name(T_CAA), "CAA");
    EXPECT_STREQ(type_name(T_IXFR), "IXFR");
    EXPECT_STREQ(class_name(C_ANY), "ANY");
    // Each routine keeps its own buffer.
    const char* t = type_name(1234);
    const char* c = class_name(77);
    EXPECT_STREQ(t, "TYPE1234");
    EXPECT_STREQ(c, "CLASS77");
    EXPECT_STREQ(type_syms[0].description, "address");
    EXPECT_STREQ(opcode_names[2], "CQUERYM");
    EXPECT_STREQ(opcode_names[15], "ZONEREF");
    EXPECT_STREQ(rcode_names[3], "NXDOMAIN");
    EXPECT_STREQ(rcode_names[14], "14");
    EXPECT_STREQ(rcode_names[15], "NOCHANGE");
}

TEST(Header, FieldsRoundTrip)
{
    // 0xA7 is 1 0100 1 1 1 in bits: qr, opcode 4, aa, tc and rd. 0xF3 is 1 1 1 1 0011: ra, z, ad,
    // cd and rcode 3. The counts follow in network order.
    const uint8_t raw[12] = {0xAB, 0xCD, 0xA7, 0xF3, 0, 1, 0, 2, 0, 3, 0x12, 0x34};
    dns_header h;
    ASSERT_TRUE(header_get(raw, &h));
    EXPECT_EQ(h.id, 0xABCD);
    EXPECT_EQ(h.qr, 1);
    EXPECT_EQ(h.opcode, 4);
    EXPECT_EQ(h.aa, 1);
    EXPECT_EQ(h.tc, 1);
    EXPECT_EQ(h.rd, 1);
    EXPECT_EQ(h.ra, 1);
    EXPECT_EQ(h.z, 1);
    EXPECT_EQ(h.ad, 1);
    EXPECT_EQ(h.cd, 1);
    EXPECT_EQ(h.rcode, 3);
    EXPECT_EQ(h.qdcount, 1);
    EXPECT_EQ(h.ancount, 2);
    EXPECT_EQ(h.nscount, 3);
    EXPECT_EQ(h.arcount, 0x1234);
    uint8_t out[12];
    header_put(h, out);
    EXPECT_EQ(std::memcmp(out, raw, 12), 0);
    // One octet short of a full header must be refused.
    EXPECT_FALSE(header_get(std::span<const uint8_t>(raw, 11), &h));
}

// Each flag setter changes its own bit and nothing else of the header.
TEST(Header, SettersInPlace)
{
    struct flag {
        const char* name;
        void (*set)(uint8_t*, bool);
        bool (*get)(const uint8_t*);
        int byte;
        uint8_t bit;
    };
    const flag flags[] = {
        {"QR", hdr_set_qr, hdr_qr, 2, 0x80},
        {"AA", hdr_set_aa, hdr_aa, 2, 0x04},
        {"TC", hdr_set_tc, hdr_tc, 2, 0x02},
        {"RD", hdr_set_rd, hdr_rd, 2, 0x01},
        {"RA", hdr_set_ra, hdr_ra, 3, 0x80},
        {"AD", hdr_set_ad, hdr_ad, 3, 0x20},
        {"CD", hdr_set_cd, hdr_cd, 3, 0x10},
    };
    for (const flag& f : flags) {
        SCOPED_TRACE(f.name);
        uint8_t m[DNS_HEADER_SIZE] = {};
        f.set(m, true);
        uint8_t want[DNS_HEADER_SIZE] = {};
        want[f.byte] = f.bit;
        EXPECT_EQ(std::memcmp(m, want, sizeof m), 0);
        EXPECT_TRUE(f.get(m));
        std::memset(m, 0xFF, sizeof m);
        f.set(m, false);
        std::memset(want, 0xFF, sizeof want);
        want[f.byte] = uint8_t(~f.bit);
        EXPECT_EQ(std::memcmp(m, want, sizeof m), 0);
        EXPECT_FALSE(f.get(m));
    }

    uint8_t m[DNS_HEADER_SIZE];
    std::memset(m, 0xFF, sizeof m);
    hdr_set_opcode(m, OP_NOTIFY);
    hdr_set_rcode(m, R_NXDOMAIN);
    EXPECT_EQ(m[2], 0xA7);  // QR, AA, TC, RD kept
    EXPECT_EQ(m[3], 0xF3);  // RA, Z, AD, CD kept
    EXPECT_EQ(hdr_opcode(m), OP_NOTIFY);
    EXPECT_EQ(hdr_rcode(m), R_NXDOMAIN);
    hdr_set_id(m, 0x1234);
    hdr_zero_counts(m);
    hdr_set_count(m, ANSECT, 2);
    hdr_set_count(m, ARSECT, 0x0102);
    const uint8_t want[DNS_HEADER_SIZE] = {0x12, 0x34, 0xA7, 0xF3, 0, 0, 0, 2, 0, 0, 1, 2};
    EXPECT_EQ(std::memcmp(m, want, sizeof m), 0);
    EXPECT_EQ(hdr_id(m), 0x1234);
    EXPECT_EQ(hdr_count(m, ARSECT), 0x0102);
}

TEST(MsgCursor, StickyErrorAndBounds)
{
    const uint8_t raw[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    msg_cursor c(raw);
    EXPECT_EQ(c.u32(), 0x12345678u);
    EXPECT_EQ(c.u16(), 0);  // one byte left
    EXPECT_TRUE(c.err());
    EXPECT_EQ(c.pos(), 4u);  // stays put
    EXPECT_EQ(c.u8(), 0);    // sticky: even though a byte remains
    EXPECT_TRUE(c.bytes(1).empty());

    msg_cursor d(raw, 1);
    EXPECT_FALSE(d.skip(SIZE_MAX));  // no wrap-around
    msg_cursor e(raw, 1);
    EXPECT_TRUE(e.bytes(SIZE_MAX).empty());
    EXPECT_TRUE(e.err());
    msg_cursor f(raw, 6);
    EXPECT_TRUE(f.err());
    msg_cursor g(raw);
    EXPECT_TRUE(g.seek(5));
    EXPECT_EQ(g.remaining(), 0u);
    EXPECT_FALSE(g.err());
    EXPECT_EQ(g.u8(), 0);
    EXPECT_TRUE(g.err());
    msg_cursor h(raw);
    EXPECT_FALSE(h.seek(6));
    EXPECT_TRUE(h.err());
}

TEST(MsgCursor, Names)
{
    // Offset 0 holds "a", offset 3 "b" with a pointer back to it, offset 7 a 16-bit 5, and offset
    // 9 a length octet with no label behind it.
    const bytes m = B({1, 'a', 0, 1, 'b', 0xC0, 0, 0x00, 0x05, 1});
    msg_cursor c(m, 3);
    char text[DNS_NAME_TEXT_MAX];
    // The cursor advances by the 4 octets at its own position, not to where the pointer leads, so
    // the next read finds the number at offset 7.
    EXPECT_EQ(c.name(text, sizeof text), 4);
    EXPECT_STREQ(text, "b.a");
    EXPECT_EQ(c.u16(), 5);
    EXPECT_EQ(c.skip_name(), -1);  // "\x01" runs past the end
    EXPECT_TRUE(c.err());
    msg_cursor d(m);
    EXPECT_EQ(d.skip_name(), 3);
    EXPECT_EQ(d.skip_name(), 4);
    EXPECT_EQ(d.pos(), 7u);
    msg_cursor e(std::span<const uint8_t>{});
    EXPECT_EQ(e.name(text, sizeof text), -1);
    EXPECT_TRUE(e.err());
}

TEST(MsgCursor, RecordHeadsAndRdataSlices)
{
    // Owner "a", then A/IN/TTL 0x01020304/RDLENGTH 4 and four bytes, then a
    // CNAME whose RDATA is a pointer to "a", and a trailing byte.
    const bytes m = B({1, 'a', 0,                                   //
                       0, 1, 0, 1, 1, 2, 3, 4, 0, 4, 192, 0, 2, 7,  //
                       0xC0, 0, 0, 5, 0, 1, 0, 0, 0, 9, 0, 2, 0xC0, 0, 0xEE});
    msg_cursor c(m);
    ASSERT_EQ(c.skip_name(), 3);
    rr_head h;
    ASSERT_TRUE(c.rr_fixed(&h));
    EXPECT_EQ(h.type, T_A);
    EXPECT_EQ(h.cls, C_IN);
    EXPECT_EQ(h.ttl, 0x01020304u);
    EXPECT_EQ(h.rdlen, 4);
    msg_cursor rd = c.slice(h.rdlen);
    EXPECT_EQ(c.pos(), 17u);  // the outer cursor is past the RDATA
    EXPECT_EQ(rd.u32(), 0xC0000207u);
    EXPECT_EQ(rd.u8(), 0);  // the slice ends there though the message goes on
    EXPECT_TRUE(rd.err());
    EXPECT_FALSE(c.err());

    // A name in a slice may point before it; its own bytes must not run
    // past the slice, nor may a seek.
    ASSERT_EQ(c.skip_name(), 2);
    ASSERT_TRUE(c.rr_fixed(&h));
    EXPECT_EQ(h.type, T_CNAME);
    msg_cursor cn = c.slice(h.rdlen);
    char text[DNS_NAME_TEXT_MAX];
    EXPECT_EQ(cn.name(text, sizeof text), 2);
    EXPECT_STREQ(text, "a");
    EXPECT_EQ(cn.remaining(), 0u);
    EXPECT_EQ(msg_cursor(m, 29).slice(1).name(text, sizeof text), -1);
    EXPECT_EQ(msg_cursor(m, 29).slice(1).skip_name(), -1);
    EXPECT_FALSE(msg_cursor(m, 29).slice(1).seek(31));
    EXPECT_TRUE(msg_cursor(m, 29).slice(2).seek(31));

    // A slice or a record head past the message's end fails both cursors.
    msg_cursor tail(m, 30);
    EXPECT_TRUE(tail.slice(3).err());
    EXPECT_TRUE(tail.err());
    msg_cursor head(m, 25);
    EXPECT_FALSE(head.rr_fixed(&h));
    EXPECT_TRUE(head.err());
    EXPECT_EQ(h.rdlen, 0);
}

TEST(MsgCursor, NamesTheTextFormCannotCarryAreRefused)
{
    char text[DNS_NAME_TEXT_MAX];
    // A zero byte inside a label, a pointer to itself, a pointer past the end.
    for (const bytes& m : {B({3, 'a', 0, 'b', 0}), B({0xC0, 0}), B({0xC0, 9})}) {
        msg_cursor c(m);
        EXPECT_EQ(c.name(text, sizeof text), -1);
        EXPECT_TRUE(c.err());
    }
}

TEST(MsgCursor, WireAndFlatNames)
{
    // "a." at 0, "b" + pointer to it at 3, a name with a zero byte inside
    // its label at 7, then a pointer to itself at 11.
    const bytes m = B({1, 'a', 0, 1, 'b', 0xC0, 0, 2, 'x', 0, 0, 0xC0, 11});
    std::string out;
    msg_cursor c(m, 3);
    EXPECT_EQ(c.wire_name(out), 4);
    EXPECT_EQ(out, (std::string{1, 'b', 1, 'a', 0}));
    EXPECT_EQ(c.pos(), 7u);
    out.clear();
    EXPECT_EQ(c.wire_name(out), 4);  // wire form keeps any octet
    EXPECT_EQ(out, (std::string{2, 'x', 0, 0}));
    out.clear();
    EXPECT_EQ(c.wire_name(out), -1);  // pointer to itself
    EXPECT_TRUE(c.err());

    msg_cursor f(m);
    EXPECT_EQ(f.flat_name().size(), 3u);
    EXPECT_TRUE(f.flat_name().empty());  // "b" then a pointer
    EXPECT_TRUE(f.err());
    EXPECT_EQ(msg_cursor(m, 7).flat_name().size(), 4u);

    // Pointers forward, names past the end or the slice, and names longer
    // than 255 octets are refused by both reads.
    bytes longest;
    for (int i = 0; i < 4; i++) {
        longest.push_back(62);
        longest.insert(longest.end(), 62, 'x');
    }
    longest.push_back(0);  // 4 * 63 + 1 = 253 octets
    bytes too_long = longest;
    too_long.insert(too_long.begin(), {2, 'y', 'y'});  // 256
    const bytes fwd = B({0xC0, 2, 0});
    EXPECT_EQ(msg_cursor(longest).flat_name().size(), 253u);
    out.clear();
    EXPECT_EQ(msg_cursor(longest).wire_name(out), 253);
    for (const bytes& bad : {too_long, fwd, B({1, 'a'})}) {
        out.clear();
        msg_cursor w(bad);
        EXPECT_EQ(w.wire_name(out), -1);
        EXPECT_TRUE(w.err());
        EXPECT_TRUE(msg_cursor(bad).flat_name().empty());
    }
    out.clear();
    EXPECT_EQ(msg_cursor(m).slice(2).wire_name(out), -1);
    EXPECT_TRUE(msg_cursor(m).slice(2).flat_name().empty());
}

}  // namespace
