// rdata_text: data without its type's layout falls back to the generic
// form, names inside are expanded against the message, and a buffer too
// small gives -1 without a byte written past it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print_test_util.h"
#include "resolver/rrtype.h"

using namespace print_test;

namespace {

// Turns RDATA into text with rdata_text and compares it with the expected presentation form.
// text_of wraps one piece of RDATA in a small message for the table test and supplies the
// full-length text for the buffer test. The compression test builds its own message, since a
// pointer needs an earlier name to refer to.
std::string text_of(int type, const bytes& rd)
{
    // The data after one byte of message before it.
    bytes msg = cat({B({0xFF}), rd});
    // Four characters per byte covers the longest escape, a backslash and three digits; the 64
    // more leave room for fixed parts such as the prefix of the generic form.
    std::vector<char> out(rd.size() * 4 + 64);
    int n = rdata_text(type, msg.data(), msg.size(), 1, rd.size(), out.data(), out.size());
    // The text is taken by the returned length, and a failure becomes a string no row expects, so
    // it shows up in the comparison.
    return n < 0 ? "(-1)" : std::string(out.data(), size_t(n));
}

TEST(RdataText, WithoutTheLayoutTheGenericForm)
{
    // SVCB keys must ascend, so key 3 before key 1 turns the whole record into hex, not just the
    // offending part. An NSEC window holds at most 32 bytes (256 types), so 33 is one too many.
    // Escapes are decimal: byte 27 gives \027 and a space gives \032.
    struct row {
        const char* what;
        int type;
        bytes rd;
        const char* text;
    } rows[] = {
        {"SVCB keys in order", T_SVCB, cat({u16(1), B({0}), u16(1), u16(3), B({2, 'h', '2'}), u16(3), u16(2), u16(443)}),
         "1 . alpn=h2 port=443"},
        {"SVCB keys out of order", T_SVCB, cat({u16(1), B({0}), u16(3), u16(2), u16(443), u16(1), u16(3), B({2, 'h', '2'})}),
         "\\# 16 0001000003000201BB00010003026832"},
        {"SVCB value cut", T_SVCB, cat({u16(1), B({0}), u16(3), u16(4), u16(443)}), "\\# 9 0001000003000401BB"},
        {"CAA tag not alphanumeric", T_CAA, cat({B({0, 2, 'a', '-'}), S("x")}), "\\# 5 0002612D78"},
        {"CAA empty tag", T_CAA, B({0, 0}), "\\# 2 0000"},
        {"NSEC windows descending", T_NSEC, cat({B({0}), B({1, 1, 0x40, 0, 1, 0x40})}), "\\# 7 00010140000140"},
        {"NSEC window of 33 bytes", T_NSEC, cat({B({0, 0, 33}), bytes(33, 1)}), "(generic)"},
        {"NSEC3 empty hash", T_NSEC3, B({1, 0, 0, 0, 0, 0}), "\\# 6 010000000000"},
        {"DNSKEY without key", T_DNSKEY, B({1, 0, 3, 8}), "\\# 4 01000308"},
        {"DS without digest", T_DS, B({0, 1, 8, 2}), "\\# 4 00010802"},
        {"A of 5 bytes", T_A, B({1, 2, 3, 4, 5}), "\\# 5 0102030405"},
        {"TXT with control bytes", T_TXT, cat({B({3, 'a', 27, '"'})}), "\"a\\027\\\"\""},
        {"NAPTR name with a space", T_NAPTR, cat({u16(1), u16(2), B({0, 0, 0}), B({3, 'a', ' ', 'b', 0})}),
         "1 2 \"\" \"\" \"\" a\\032b."},
        {"unknown type", 65280, B({}), "\\# 0"},
    };
    for (const row& r : rows) {
        std::string got = text_of(r.type, r.rd);
        // This marker stands for output too long to spell out; searching back from position 0
        // matches only at the start, so just the prefix is checked.
        if (std::string(r.text) == "(generic)")
            EXPECT_EQ(got.rfind("\\# ", 0), 0u) << r.what << ": " << got;
        else
            EXPECT_EQ(got, r.text) << r.what;
    }
}

TEST(RdataText, NamesExpandedAgainstTheMessage)
{
    // An SRV target pointing back at a name earlier in the message.
    bytes msg = wire_name("host.example");
    const size_t rdoff = msg.size();
    // The pointer {0xC0, 0} leads to offset 0, where host.example was placed; the fixed fields
    // before it take 6 bytes.
    append(msg, cat({u16(0), u16(5), u16(389), B({0xC0, 0})}));
    char out[128];
    ASSERT_GT(rdata_text(T_SRV, msg.data(), msg.size(), rdoff, msg.size() - rdoff, out, sizeof out), 0);
    EXPECT_STREQ(out, "0 5 389 host.example.");
    // Opaque data is never decompressed.
    ASSERT_GT(rdata_text(65280, msg.data(), msg.size(), rdoff, msg.size() - rdoff, out, sizeof out), 0);
    // The same 8 bytes under an unknown type: 389 is 0185 and the pointer stays as C000.
    EXPECT_STREQ(out, "\\# 8 000000050185C000");
}

TEST(RdataText, ABufferTooSmallGivesMinusOne)
{
    // Key 0 lists keys 1 and 3 as mandatory, yet key 3 is not in the record. The text form is
    // still expected, so this is not a reason to fall back to hex.
    const bytes rd = cat({u16(1), wire_name("svc.example"), u16(0), u16(4), u16(1), u16(3), u16(1), u16(3),
                          B({2, 'h', '2'}), u16(4), u16(4), B({192, 0, 2, 1})});
    const std::string full = text_of(T_SVCB, rd);
    ASSERT_EQ(full, "1 svc.example. mandatory=alpn,port alpn=h2 ipv4hint=192.0.2.1");
    // Includes the text's own length, 61, because the terminator needs one byte more.
    for (size_t size = 0; size <= full.size(); size++) {
        // Eight guard bytes follow the size that rdata_text is told about; a change to any of them
        // reveals an overrun.
        std::vector<char> out(size + 8, 'Z');
        int n = rdata_text(T_SVCB, rd.data(), rd.size(), 0, rd.size(), out.data(), size);
        EXPECT_EQ(n, -1) << size;
        for (size_t i = size; i < out.size(); i++)
            ASSERT_EQ(out[i], 'Z') << "written past the buffer at size " << size;
    }
}

}  // namespace
