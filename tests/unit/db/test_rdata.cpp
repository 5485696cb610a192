// Record data between wire RDATA and the internal form, for every type
// with a form of its own, with the malformed neighbours of each case.
#include <cstring>
#include <random>
#include <string>

#include "db_test_support.h"
#include "resolver/wire.h"

namespace {

using bytes = std::vector<uint8_t>;

// The left operand comes in by value, so the sum grows a copy. That lets the table in cases()
// chain pieces such as n16 + n16 without changing the shared constants.
bytes operator+(bytes a, const bytes& b)
{
    append(a, b);
    return a;
}

// Cuts the name at its dots and writes each label as a length byte and its characters, then a zero
// byte: "ns.x" gives 2 'n' 's' 1 'x' 0. An empty string skips the loop and leaves the lone zero of
// the root. Give names without a final dot, which would add a second zero byte.
bytes wire_name(const char* dotted)
{
    bytes v;
    std::string s(dotted);
    size_t pos = 0;
    while (!s.empty() && pos <= s.size()) {
        size_t dot = s.find('.', pos);
        if (dot == std::string::npos)
            dot = s.size();
        v.push_back(uint8_t(dot - pos));
        append(v, s.data() + pos, dot - pos);
        pos = dot + 1;
    }
    v.push_back(0);
    return v;
}

// A name in the internal form is its dotted text; the + 1 takes the closing NUL along, which
// separates it from the field that follows.
bytes text(const char* s)
{
    return bytes(s, s + strlen(s) + 1);
}

// One length byte, then the characters without a NUL. The length is cast to a byte, so the text
// must not exceed 255 characters.
bytes str(const char* s)
{
    bytes v{uint8_t(strlen(s))};
    append(v, s, strlen(s));
    return v;
}

struct form_case {
    const char* what;
    int type;
    bytes wire;
    bytes internal;
};

// The two byte columns differ where a type holds names: labels on the wire, NUL-ended text inside.
// Types without names, and the unknown type 4000, keep the same bytes in both. SIG has 18 fixed
// bytes (4 + 3 * 4 + 2) before the signer's name, and what follows that name is free-length data.
std::vector<form_case> cases()
{
    const bytes n16{0, 10}, u32{0, 0, 1, 0};
    return {
        {"A", T_A, {192, 0, 2, 1}, {192, 0, 2, 1}},
        {"NS", T_NS, wire_name("ns.example.com"), text("ns.example.com")},
        {"PTR root", T_PTR, wire_name(""), text("")},
        {"SOA", T_SOA, wire_name("ns.x") + wire_name("h.x") + bytes(20, 7),
         text("ns.x") + text("h.x") + bytes(20, 7)},
        {"RP", T_RP, wire_name("a.x") + wire_name("b.x"), text("a.x") + text("b.x")},
        {"MX", T_MX, n16 + wire_name("mx.x"), n16 + text("mx.x")},
        {"PX", T_PX, n16 + wire_name("a.x") + wire_name("b.x"), n16 + text("a.x") + text("b.x")},
        {"SRV", T_SRV, bytes{0, 1, 0, 2, 0, 53} + wire_name("t.x"),
         bytes{0, 1, 0, 2, 0, 53} + text("t.x")},
        {"NAPTR", T_NAPTR, n16 + n16 + str("U") + str("E2U+sip") + str("") + wire_name("r.x"),
         n16 + n16 + str("U") + str("E2U+sip") + str("") + text("r.x")},
        {"SIG", T_SIG, bytes{0, 1, 5, 2} + u32 + u32 + u32 + n16 + wire_name("s.x") + bytes{9, 9, 9},
         bytes{0, 1, 5, 2} + u32 + u32 + u32 + n16 + text("s.x") + bytes{9, 9, 9}},
        {"HINFO", T_HINFO, str("PC") + str("unix"), str("PC") + str("unix")},
        {"ISDN two", T_ISDN, str("150") + str("004"), str("150") + str("004")},
        {"TXT", T_TXT, str("a") + str("") + str("bc"), str("a") + str("") + str("bc")},
        {"X25", T_X25, str("311061700956"), str("311061700956")},
        {"UINFO", T_UINFO, text("info"), text("info")},
        {"UID", T_UID, u32, u32},
        {"WKS", T_WKS, bytes{192, 0, 2, 1, 6, 0x40, 0x01}, bytes{192, 0, 2, 1, 6, 0x40, 0x01}},
        {"AAAA", T_AAAA, bytes(16, 0xAB), bytes(16, 0xAB)},
        {"unknown", 4000, bytes{1, 2, 3}, bytes{1, 2, 3}},
        {"NULL empty", T_NULL, bytes{}, bytes{}},
    };
}

// Places rdata after a 12-byte header, as in a message.
bytes message(const bytes& rdata)
{
    return bytes(12, 0) + rdata;
}

TEST(Rdata, WireToInternalAndBack)
{
    for (const form_case& c : cases()) {
        SCOPED_TRACE(c.what);
        bytes msg = message(c.wire);
        uint8_t out[2048];
        int n = rdata_from_wire(msg.data(), msg.size(), 12, int(c.wire.size()), c.type, out,
                                sizeof out);
        // Stops the test on a mismatch, because n serves as the end of a range below and -1 would
        // make that range invalid.
        ASSERT_EQ(n, int(c.internal.size()));
        EXPECT_EQ(bytes(out, out + n), c.internal);
        EXPECT_EQ(rdata_check(c.type, out, n), 0);

        uint8_t wire[2048];
        // Without compression lists the names are written in full, so the result can be compared
        // byte for byte with the wire column.
        int w = rdata_to_wire(c.type, out, n, wire, sizeof wire, nullptr, nullptr);
        ASSERT_EQ(w, int(c.wire.size()));
        EXPECT_EQ(bytes(wire, wire + w), c.wire);
        // One byte short of room is refused.
        if (w > 0) {
            EXPECT_EQ(rdata_to_wire(c.type, out, n, wire, w - 1, nullptr, nullptr), -1);
        }
        // Output one byte too small is refused.
        if (n > 0) {
            EXPECT_EQ(rdata_from_wire(msg.data(), msg.size(), 12, int(c.wire.size()), c.type, out,
                                      n - 1),
                      -1);
        }
    }
}

TEST(Rdata, MalformedNeighboursAreRefused)
{
    for (const form_case& c : cases()) {
        SCOPED_TRACE(c.what);
        uint8_t out[2048];
        // Forms with a free-length field may accept a shorter or longer RDATA, so the cut and the
        // extra byte are not required to fail for them. UINFO "info" without its NUL, for one, is
        // still valid, and a byte added to the unknown type is just more data.
        const rdata_field* f = rdata_form(c.type);
        bool open_ended = false;
        for (const rdata_field* p = f; *p != RDF_END; p++)
            open_ended |= *p == RDF_REST || *p == RDF_TEXT || *p == RDF_STRS;
        if (!c.wire.empty()) {
            // One byte short (the RDATA length cuts the last field).
            bytes msg = message(c.wire);
            // The message keeps all its bytes and only the stated length shrinks, so a refusal
            // shows that the conversion stops at the RDATA length and not at the end of the
            // message.
            int n = rdata_from_wire(msg.data(), msg.size(), 12, int(c.wire.size()) - 1, c.type, out,
                                    sizeof out);
            if (!open_ended) {
                EXPECT_EQ(n, -1);
            }
            // An RDATA length past the end of the message.
            EXPECT_EQ(rdata_from_wire(msg.data(), msg.size(), 12, int(c.wire.size()) + 1, c.type,
                                      out, sizeof out),
                      -1);
        }
        if (!open_ended) {
            // Trailing garbage.
            bytes msg = message(c.wire + bytes{0x55});
            // Here the longer length does match the message, so the refusal can come only from the
            // byte left over after the last field.
            EXPECT_EQ(rdata_from_wire(msg.data(), msg.size(), 12, int(c.wire.size()) + 1, c.type,
                                      out, sizeof out),
                      -1);
            bytes bad = c.internal + bytes{0x55};
            EXPECT_EQ(rdata_check(c.type, bad.data(), int(bad.size())), -1);
        }
    }
    // A string whose length runs past the data.
    const uint8_t txt[] = {5, 'a', 'b'};
    EXPECT_EQ(rdata_check(T_TXT, txt, 3), -1);
    EXPECT_EQ(rdata_check(T_TXT, txt, 0), -1);  // TXT needs one string
    const uint8_t ns[] = {'a', 'b'};            // no NUL
    EXPECT_EQ(rdata_check(T_NS, ns, 2), -1);
    // A NUL byte inside a label cannot live in the text form.
    bytes nul_label = message(bytes{3, 'a', 0, 'b', 0});
    uint8_t out[64];
    // The five bytes are a label of length 3 (a, NUL, b), its length byte and the root. Taken as
    // text the name would end at the NUL and turn into plain "a".
    EXPECT_EQ(rdata_from_wire(nul_label.data(), nul_label.size(), 12, 5, T_NS, out, sizeof out), -1);
}

TEST(Rdata, CompressedNamesAreExpandedAndWrittenCompressed)
{
    // A message whose question name is example.com at offset 12; the MX
    // target points at it.
    bytes msg = bytes(12, 0) + wire_name("example.com") + bytes{0, 15, 0, 1};
    size_t rdoff = msg.size();
    // Preference 10, the label "mx" and a pointer to offset 12: seven bytes. Expanded it takes 2 +
    // 14 + 1 = 17, the preference, "mx.example.com" and its NUL.
    bytes rdata = bytes{0, 10, 2, 'm', 'x', 0xC0, 12};
    msg = msg + rdata;
    uint8_t out[256];
    int n = rdata_from_wire(msg.data(), msg.size(), rdoff, int(rdata.size()), T_MX, out, sizeof out);
    ASSERT_EQ(n, 2 + int(strlen("mx.example.com")) + 1);
    EXPECT_STREQ(reinterpret_cast<char*>(out + 2), "mx.example.com");

    // Writing into a message that already holds example.com compresses.
    uint8_t buf[512] = {};
    bytes q = wire_name("example.com");
    memcpy(buf + 12, q.data(), q.size());
    // The list follows dn_comp's layout: the start of the message, then the names already in it,
    // then a null. The spare slots up to last leave room for names added while writing.
    const uint8_t* dnptrs[8] = {buf, buf + 12, nullptr};
    const uint8_t** last = dnptrs + 8;
    uint8_t* at = buf + 12 + q.size();
    int w = rdata_to_wire(T_MX, out, n, at, int(sizeof buf - (at - buf)), dnptrs, last);
    ASSERT_EQ(w, 2 + 1 + 2 + 2);  // preference, "mx", pointer
    // Two preference bytes and the three bytes of the label "mx" put the pointer at offset 5; its
    // top two bits mark it as a pointer.
    EXPECT_EQ(at[5] & 0xC0, 0xC0);
    // SRV targets are never compressed.
    bytes srv = bytes{0, 1, 0, 2, 0, 3} + text("example.com");
    // The same list is passed again, so example.com could be compressed; the full 6 + 13 bytes
    // show that it was not.
    w = rdata_to_wire(T_SRV, srv.data(), int(srv.size()), at, 200, dnptrs, last);
    EXPECT_EQ(w, 6 + int(q.size()));
}

// A single string of 15 digits takes 16 bytes on the wire. The internal form has 17, the last
// being the zero length of the empty subaddress, so that it holds two strings like any other ISDN
// record.
TEST(Rdata, IsdnWithoutSubaddressGetsAnEmptyOne)
{
    bytes wire = str("150862028003217");
    bytes msg = message(wire);
    uint8_t out[64];
    int n = rdata_from_wire(msg.data(), msg.size(), 12, int(wire.size()), T_ISDN, out, sizeof out);
    ASSERT_EQ(n, int(wire.size()) + 1);
    EXPECT_EQ(out[n - 1], 0);
    EXPECT_EQ(rdata_check(T_ISDN, out, n), 0);
}

TEST(Rdata, UinfoWithoutNulIsTerminated)
{
    bytes wire{'h', 'i'};
    bytes msg = message(wire);
    uint8_t out[8];
    int n = rdata_from_wire(msg.data(), msg.size(), 12, 2, T_UINFO, out, sizeof out);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "hi");
}

}  // namespace

namespace {

// Random RDATA of every form: whatever the conversion accepts is a
// well-formed internal form that converts back within bounds.
TEST(Rdata, RandomInputKeepsTheFormSound)
{
    const int types[] = {T_A, T_NS, T_SOA, T_MINFO, T_MX, T_PX, T_SRV, T_NAPTR,
                         T_SIG, T_HINFO, T_ISDN, T_TXT, T_X25, T_UINFO, T_UID, T_WKS,
                         T_AAAA, T_NULL, 4000};
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    int accepted = 0;
    for (int iter = 0; iter < 20000; iter++) {
        int type = types[rng() % (sizeof types / sizeof types[0])];
        size_t len = 12 + rng() % 48;
        bytes msg(len);
        for (uint8_t& b : msg) {
            // Mostly small values, so that lengths and labels often fit.
            uint32_t r = rng();
            // The two low bits choose the case and the value comes from the bits above them: about
            // a quarter of the bytes are arbitrary, the others 0 to 7.
            b = uint8_t((r & 3) == 0 ? r >> 8 : (r >> 8) % 8);
        }
        size_t rdoff = 12;
        // Between 0 and len - 12, so the RDATA lies inside the message and a refusal is due to its
        // content.
        int rdlen = int(rng() % (len - rdoff + 1));
        uint8_t out[4096];
        int n = rdata_from_wire(msg.data(), msg.size(), rdoff, rdlen, type, out, sizeof out);
        if (n < 0)
            continue;
        accepted++;
        ASSERT_EQ(rdata_check(type, out, n), 0) << "type " << type;
        uint8_t wire[4096];
        int w = rdata_to_wire(type, out, n, wire, sizeof wire, nullptr, nullptr);
        ASSERT_GE(w, 0) << "type " << type;
        // Written again, it reads back to the same internal form.
        bytes again = message(bytes(wire, wire + w));
        uint8_t out2[4096];
        // The internal forms are compared, not the wire bytes: the random input may use
        // compression pointers or leave out the ISDN subaddress, and writing it back spells these
        // out.
        int n2 = rdata_from_wire(again.data(), again.size(), 12, w, type, out2, sizeof out2);
        ASSERT_EQ(n2, n) << "type " << type << " first " << testing::PrintToString(bytes(out, out + n))
                         << " second " << testing::PrintToString(bytes(out2, out2 + (n2 > 0 ? n2 : 0)))
                         << " wire " << testing::PrintToString(bytes(wire, wire + w));
        EXPECT_EQ(memcmp(out, out2, size_t(n)), 0) << "type " << type;
    }
    // Keeps the test from passing with nearly all input refused, in which case the checks above
    // would hardly run.
    EXPECT_GT(accepted, 1000);
}

}  // namespace
