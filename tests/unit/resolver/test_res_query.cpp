// Query building and the answer checks: res_mkquery, name_in_query,
// queries_match, is_our_server.
#include "res_test_util.h"

#include "resolver/wire.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace restest;
using bytes = std::vector<uint8_t>;

// Checks the exact bytes that res_mkquery writes and the functions that decide whether a reply
// belongs to a question and to a configured server. The fixture initialises the resolver from
// empty text, because the query ID and the RD flag come from its state. A wrapper handles the
// buffer and turns failure into an empty vector. The matching tests build sound messages with it
// and then damage copies at known offsets.
class ResQuery : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_env();
        ASSERT_EQ(init_from_text(""), 0);
    }
    void TearDown() override { resolver_reset(); }
};

// An empty result stands for failure and cannot be mistaken for a message, since even the shortest
// one has a 12-byte header.
bytes mkquery(int op, const char* name, int cls, int type, const uint8_t* data = nullptr, int datalen = 0,
              int buflen = 512)
{
    // The vector gets at least one byte so that data() is a usable pointer, while the length
    // passed on stays exactly what the caller gave.
    bytes b(size_t(buflen > 0 ? buflen : 1));
    const int n = res_mkquery(op, name, cls, type, data, datalen, nullptr, b.data(), buflen);
    if (n < 0)
        return {};
    b.resize(size_t(n));
    return b;
}

TEST_F(ResQuery, Query)
{
    // The counter is advanced before use, so 0x1233 puts 0x1234 into the first two bytes and
    // leaves the same value in next_id.
    resolver.next_id = 0x1233;
    const bytes q = mkquery(OP_QUERY, "www.Example", C_IN, T_MX);
    // Twelve header bytes with RD set and one question, then the labels with their length bytes
    // and the closing zero, then type 15 and class 1. The capital E is kept as written.
    const bytes want = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 3, 'w', 'w', 'w', 7, 'E', 'x', 'a', 'm',
                        'p', 'l', 'e', 0, 0, 15, 0, 1};
    EXPECT_EQ(q, want);
    EXPECT_EQ(resolver.next_id, 0x1234);
    // Without "recurs" RD is clear; the ID wraps at 16 bits.
    resolver.options &= ~RES_OPT_RECURSE;
    resolver.next_id = 0xFFFF;
    const bytes q2 = mkquery(OP_QUERY, "", C_IN, T_NS);
    // The root name is a single zero byte: 12 + 1 + 4 = 17.
    ASSERT_EQ(q2.size(), 17u);
    EXPECT_EQ(get_u16(q2.data()), 0);
    EXPECT_EQ(q2[2], 0x00);
}

TEST_F(ResQuery, Notify)
{
    const uint8_t zone[] = "example.com";
    // The data pointer is a name in text form, so its length is passed as 0; that the pointer is
    // not null is what adds the record.
    const bytes q = mkquery(OP_NOTIFY, "host.example.com", C_IN, T_SOA, zone, 0);
    dns_header h;
    ASSERT_TRUE(header_get(q, &h));
    EXPECT_EQ(h.opcode, OP_NOTIFY);
    EXPECT_EQ(h.qdcount, 1);
    EXPECT_EQ(h.arcount, 1);
    // The additional record's owner is a pointer into the question name.
    const size_t q_end = 12 + 18 + 4;
    ASSERT_EQ(q.size(), q_end + 2 + 10);
    // The question name starts at offset 12 and the host label takes 5 bytes, so example.com
    // begins at 17. The pointer to it is followed by the type, class, TTL and a data length of 0,
    // ten bytes in all.
    EXPECT_EQ(bytes(q.begin() + long(q_end), q.end()), (bytes{0xC0, 17, 0, 10, 0, 1, 0, 0, 0, 0, 0, 0}));
    // Without data NOTIFY is just the question.
    EXPECT_EQ(mkquery(OP_NOTIFY, "example.com", C_IN, T_SOA).size(), 12u + 13 + 4);
    // The additional record must fit with its fixed fields.
    EXPECT_TRUE(mkquery(OP_NOTIFY, "host.example.com", C_IN, T_SOA, zone, 0, int(q_end + 11)).empty());
    // The exact size is enough, while the line before shows that one byte less fails.
    EXPECT_EQ(mkquery(OP_NOTIFY, "host.example.com", C_IN, T_SOA, zone, 0, int(q_end + 12)).size(), q_end + 12);
}

// An inverse query has no question. The address travels as an answer record with the root name: 1
// byte of name, 10 fixed bytes and 4 of address make 15, so 27 bytes suffice and 26 do not.
TEST_F(ResQuery, Iquery)
{
    const uint8_t addr[4] = {192, 0, 2, 1};
    const bytes q = mkquery(OP_IQUERY, nullptr, C_IN, T_A, addr, 4);
    dns_header h;
    ASSERT_TRUE(header_get(q, &h));
    EXPECT_EQ(h.opcode, OP_IQUERY);
    EXPECT_EQ(h.qdcount, 0);
    EXPECT_EQ(h.ancount, 1);
    EXPECT_EQ(bytes(q.begin() + 12, q.end()), (bytes{0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4, 192, 0, 2, 1}));
    EXPECT_EQ(mkquery(OP_IQUERY, nullptr, C_IN, T_A, addr, 4, 12 + 15).size(), 27u);
    EXPECT_TRUE(mkquery(OP_IQUERY, nullptr, C_IN, T_A, addr, 4, 12 + 14).empty());
}

// Covers refused opcodes, buffers that are too small at different points, an empty label inside a
// name and a null buffer.
TEST_F(ResQuery, Failures)
{
    EXPECT_TRUE(mkquery(9, "a.example", C_IN, T_A).empty());  // UPDATEA
    EXPECT_TRUE(mkquery(OP_STATUS, "a.example", C_IN, T_A).empty());
    EXPECT_TRUE(mkquery(OP_QUERY, "a.example", C_IN, T_A, nullptr, 0, 11).empty());
    EXPECT_TRUE(mkquery(OP_QUERY, "", C_IN, T_A, nullptr, 0, 15).empty());
    EXPECT_EQ(mkquery(OP_QUERY, "", C_IN, T_A, nullptr, 0, 17).size(), 17u);
    // The name a.example takes 11 bytes, so the message needs 12 + 11 + 4 = 27, and this buffer is
    // one byte short.
    EXPECT_TRUE(mkquery(OP_QUERY, "a.example", C_IN, T_A, nullptr, 0, 12 + 4 + 10).empty());
    EXPECT_TRUE(mkquery(OP_QUERY, "a..example", C_IN, T_A).empty());
    EXPECT_EQ(res_mkquery(OP_QUERY, "a", C_IN, T_A, nullptr, 0, nullptr, nullptr, 512), -1);
}

// The two sides are not treated alike: a malformed first message is an error, -1, while a
// malformed second one merely fails to match, 0. Letter case in names is ignored.
TEST_F(ResQuery, QuestionsMatch)
{
    const bytes q = mkquery(OP_QUERY, "www.example.com", C_IN, T_A);
    const bytes upper = mkquery(OP_QUERY, "WWW.Example.COM", C_IN, T_A);
    const bytes other_type = mkquery(OP_QUERY, "www.example.com", C_IN, T_MX);
    const bytes other_class = mkquery(OP_QUERY, "www.example.com", C_CHAOS, T_A);
    const bytes other_name = mkquery(OP_QUERY, "ww.example.com", C_IN, T_A);
    bytes no_question = q;
    // Byte 5 is the low half of the question count, which drops from 1 to 0 while the question
    // itself stays in place.
    no_question[5] = 0;
    bytes bad_name = q;
    // Byte 12 is the length of the first label. With its top two bits 01, the value 0x40 is
    // neither a plain length nor a compression pointer.
    bad_name[12] = 0x40;
    bytes cut = q;
    // Removes the last byte of the class, so the question runs past the end.
    cut.resize(cut.size() - 1);
    const bytes header_only(q.begin(), q.begin() + 11);

    struct row {
        const char* what;
        const bytes* a;
        const bytes* b;
        int want;
    } rows[] = {
        {"same", &q, &q, 1},
        {"case differs", &q, &upper, 1},
        {"type differs", &q, &other_type, 0},
        {"class differs", &q, &other_class, 0},
        {"name differs", &q, &other_name, 0},
        {"count differs", &q, &no_question, 0},
        {"second malformed", &q, &bad_name, 0},
        {"second cut short", &q, &cut, 0},
        {"second shorter than a header", &q, &header_only, 0},
        {"first malformed", &bad_name, &q, -1},
        {"first cut short", &cut, &q, -1},
        {"first shorter than a header", &header_only, &q, -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(queries_match(r.a->data(), r.a->data() + r.a->size(), r.b->data(), r.b->data() + r.b->size()),
                  r.want);
    }
    EXPECT_EQ(name_in_query("www.EXAMPLE.com", T_A, C_IN, q.data(), q.data() + q.size()), 1);
    EXPECT_EQ(name_in_query("www.example.com", T_MX, C_IN, q.data(), q.data() + q.size()), 0);
    EXPECT_EQ(name_in_query("www.example.com", T_A, C_IN, cut.data(), cut.data() + cut.size()), -1);
    // With a count of 0 there is no question to compare, so the result is "not found" and not an
    // error.
    EXPECT_EQ(name_in_query("x", T_A, C_IN, no_question.data(), no_question.data() + no_question.size()), 0);
}

TEST_F(ResQuery, OurServer)
{
    auto sa = [](const char* a, int port) {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_port = htons(uint16_t(port));
        s.sin_addr = addr_of(a);
        return s;
    };
    resolver.servers[0] = sa("10.0.0.1", 53);
    resolver.servers[1] = sa("0.0.0.0", 5300);
    resolver.server_count = 1;
    net_sockaddr a = sa("10.0.0.1", 53);
    EXPECT_EQ(is_our_server(&a), 1);
    a = sa("10.0.0.1", 54);
    EXPECT_EQ(is_our_server(&a), 0);
    a = sa("10.0.0.2", 5300);
    EXPECT_EQ(is_our_server(&a), 0);  // second server not in use
    resolver.server_count = 2;
    EXPECT_EQ(is_our_server(&a), 1);  // 0.0.0.0 matches any address
    // IPv6 servers: the same address and port; 0.0.0.0 is no IPv6 address;
    // a mapped sender counts as its IPv4 address.
    auto sa6 = [](const char* text) {
        // The port defaults to 53; a different one needs the bracketed form.
        net_endpoint e;
        EXPECT_EQ(na_parse_endpoint(text, 53, &e), 0) << text;
        return na_sockaddr(e);
    };
    a = sa6("[2001:db8::53]:5300");
    EXPECT_EQ(is_our_server(&a), 0);
    resolver.servers[2] = sa6("2001:db8::53");
    resolver.server_count = 3;
    a = sa6("2001:db8::53");
    EXPECT_EQ(is_our_server(&a), 1);
    a = sa6("2001:db8::54");
    EXPECT_EQ(is_our_server(&a), 0);
    a = sa6("[::ffff:10.0.0.1]:53");
    EXPECT_EQ(is_our_server(&a), 1);
}

}  // namespace
