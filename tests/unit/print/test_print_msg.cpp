// query_print: whole messages, the header and flag lines, and where the
// printout stops for truncated or malformed messages.
#include <gtest/gtest.h>

#include <string>

#include "print_test_util.h"
#include "resolver/print.h"

using namespace print_test;

namespace {

// Builds DNS messages byte by byte, prints them through query_print into a captured stream and
// compares the text. full_response() is the base for three tests: one pins its exact printout, one
// checks the form without a length against it, and one cuts it or changes single bytes. Handmade
// headers cover flag decoding and stopping points. The section counts in a header decide what the
// printer expects to find, so a count higher than the data present is what provokes a truncated
// ending.
const char* const full_head =
    ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 4660\n"
    ";; flags: qr aa rd ra; Ques: 1, Ans: 1, Auth: 1, Addit: 1\n";

// A response with one record in each section; names compressed against
// the question.
bytes full_response()
{
    // 0x85 sets QR (0x80), AA (0x04) and RD (0x01) around opcode 0, and 0x80 in the next byte is
    // RA, hence "qr aa rd ra". The id 0x1234 prints in decimal as 4660.
    bytes m = header(0x1234, 0x85, 0x80, 1, 1, 1, 1);
    // The header takes 12 bytes, so this name starts at offset 12, which is what the {0xc0, 12}
    // pointers below refer to. Anything inserted before it breaks them all.
    append(m, wire_name("example.org"));
    add16(m, 15);
    add16(m, 1);
    // answer: example.org MX 10 mail.example.org
    append(m, {0xc0, 12});
    add16(m, 15);
    add16(m, 1);
    add32(m, 300);
    // RDLENGTH 9 is the 2-byte preference plus 7 bytes of name: the label "mail" with its length
    // byte (5) and a pointer (2).
    add16(m, 9);
    add16(m, 10);
    // Must be taken after the preference and before the label. It comes to 43: 12 header, 17
    // question, 12 up to the end of RDLENGTH, 2 preference.
    const size_t mail = m.size();
    append(m, {4, 'm', 'a', 'i', 'l', 0xc0, 12});
    // authority: example.org NS ns1.example.org
    append(m, {0xc0, 12});
    add16(m, 2);
    add16(m, 1);
    add32(m, 300);
    add16(m, 6);
    append(m, {3, 'n', 's', '1', 0xc0, 12});
    // additional: mail.example.org A 192.0.2.25
    append(m, {0xc0, uint8_t(mail)});
    add16(m, 1);
    add16(m, 1);
    add32(m, 300);
    add16(m, 4);
    append(m, {192, 0, 2, 25});
    return m;
}

std::string print(const bytes& m)
{
    // The length passed is exactly the vector's size, so the end the printer sees is also the end
    // of the allocation.
    return capture([&](FILE* f) { query_print(m.data(), int(m.size()), f); });
}

TEST(PrintMsg, FullResponse)
{
    EXPECT_EQ(print(full_response()), std::string(full_head) +
                                          ";; QUESTIONS:\n"
                                          ";;\texample.org, type = MX, class = IN\n"
                                          "\n"
                                          ";; ANSWERS:\n"
                                          "example.org.\t300\tIN\tMX\t10 mail.example.org.\n"
                                          "\n"
                                          ";; AUTHORITY RECORDS:\n"
                                          "example.org.\t300\tIN\tNS\tns1.example.org.\n"
                                          "\n"
                                          ";; ADDITIONAL RECORDS:\n"
                                          "mail.example.org.\t300\tIN\tA\t192.0.2.25\n"
                                          "\n");
}

TEST(PrintMsg, HeaderLines)
{
    // In b2 the opcode sits in bits 3 to 6: 0xa7 is QR, opcode 4, AA, TC, RD, and 0x30 is opcode
    // 6, which has no name and prints as a number. In b3 the low four bits are the status: 0x43 is
    // the unused bit 0x40 plus status 3, and 0x3e is AD, CD and status 14, again printed as a
    // number.
    const struct {
        uint8_t b2, b3;
        const char* text;
    } rows[] = {
        {0x00, 0x00, ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 1\n;; flags:; Ques: 0, Ans: 0, Auth: 0, Addit: 0\n"},
        {0xa7, 0xff,
         ";; ->>HEADER<<- opcode: NOTIFY, status: NOCHANGE, id: 1\n"
         ";; flags: qr aa tc rd ra UNUSED-BIT-ON ad cd; Ques: 0, Ans: 0, Auth: 0, Addit: 0\n"},
        {0x48, 0x43, ";; ->>HEADER<<- opcode: UPDATEA, status: NXDOMAIN, id: 1\n;; flags: UNUSED-BIT-ON; Ques: 0, Ans: 0, Auth: 0, Addit: 0\n"},
        {0x30, 0x3e, ";; ->>HEADER<<- opcode: 6, status: 14, id: 1\n;; flags: ad cd; Ques: 0, Ans: 0, Auth: 0, Addit: 0\n"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(print(header(1, r.b2, r.b3, 0, 0, 0, 0)), r.text) << int(r.b2) << " " << int(r.b3);
}

TEST(PrintMsg, WhereItStops)
{
    // Ends in ";;\t" because that much is written before the question name is read, so it shows
    // even when the name is missing.
    const std::string q_head =
        ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 7\n"
        ";; flags: rd; Ques: 1, Ans: 0, Auth: 0, Addit: 0\n"
        ";; QUESTIONS:\n"
        ";;\t";
    bytes q = header(7, 0x01, 0, 1, 0, 0, 0);
    const bytes name = wire_name("example.org");
    bytes after_name = q;
    append(after_name, name);
    bytes inside_name = q;
    // Five of the 13 bytes: a length byte of 7 and only four letters. A label running past the end
    // counts as malformed, whereas a message ending between fields counts as truncated.
    inside_name.insert(inside_name.end(), name.begin(), name.begin() + 5);
    bytes after_type = after_name;
    add16(after_type, 1);
    bytes half_class = after_type;
    // One of the two class bytes; half a field gives the same output as none.
    half_class.push_back(0);

    EXPECT_EQ(print(q), q_head + "\n;; ...truncated\n");
    EXPECT_EQ(print(after_name), q_head + "example.org\n;; ...truncated\n");
    EXPECT_EQ(print(inside_name), q_head + "\n;; ...malformed\n");
    EXPECT_EQ(print(after_type), q_head + "example.org, type = A\n;; ...truncated\n");
    EXPECT_EQ(print(half_class), q_head + "example.org, type = A\n;; ...truncated\n");

    // Header cut short.
    bytes short_head = header(7, 0, 0, 0, 0, 0, 0);
    // One byte less than the 12-byte header, so not even the opcode line is printed.
    short_head.resize(11);
    EXPECT_EQ(print(short_head), "\n;; ...truncated\n");
    EXPECT_EQ(print(bytes{}), "\n;; ...truncated\n");

    // More answers counted than present.
    bytes m = header(9, 0x80, 0, 0, 2, 0, 0);
    // Present in full, so it is printed before the missing second answer ends the output.
    append(m, wire_rr("a", 1, 1, 5, {10, 0, 0, 1}));
    EXPECT_EQ(print(m),
              ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 9\n"
              ";; flags: qr; Ques: 0, Ans: 2, Auth: 0, Addit: 0\n"
              ";; ANSWERS:\n"
              "a.\t5\tIN\tA\t10.0.0.1\n"
              "\n;; ...truncated\n");

    // An A record of RDLENGTH 5 ends the printout as malformed.
    bytes bad = header(9, 0x80, 0, 0, 1, 1, 0);
    append(bad, wire_rr("a", 1, 1, 5, {10, 0, 0, 1, 9}));
    // A good record after the bad one: it must not appear, nor its section heading, since printing
    // does not resume after a malformed record.
    append(bad, wire_rr("b", 1, 1, 5, {10, 0, 0, 2}));
    EXPECT_EQ(print(bad),
              ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 9\n"
              ";; flags: qr; Ques: 0, Ans: 1, Auth: 1, Addit: 0\n"
              ";; ANSWERS:\n"
              "a.\t5\tIN\tA\n"
              ";; packet size error (found 0, dlen was 5)\n"
              "\n;; ...malformed\n");

    // An authority section that starts past the end.
    bytes no_auth = header(9, 0x80, 0, 0, 1, 1, 0);
    // The heading of the authority section is still expected, because it is written before the
    // first missing record is noticed.
    append(no_auth, wire_rr("a", 1, 1, 5, {10, 0, 0, 1}));
    EXPECT_EQ(print(no_auth),
              ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 9\n"
              ";; flags: qr; Ques: 0, Ans: 1, Auth: 1, Addit: 0\n"
              ";; ANSWERS:\n"
              "a.\t5\tIN\tA\t10.0.0.1\n"
              "\n"
              ";; AUTHORITY RECORDS:\n"
              "\n;; ...truncated\n");
}

TEST(PrintMsg, DefaultLengthForm)
{
    bytes m = full_response();
    const std::string exact = print(m);
    // The short form reads 512 bytes: the records after the counted ones
    // are not printed, so a zero-padded buffer prints the same.
    m.resize(DNS_PACKET_MAX, 0);
    EXPECT_EQ(capture([&](FILE* f) { query_print(m.data(), f); }), exact);
}

// Every cut and every single-byte change of a real response prints without
// reading outside the message (the sanitizer build checks the reads) and
// ends with a complete line.
TEST(PrintMsg, HostileVariants)
{
    const bytes base = full_response();
    for (size_t cut = 0; cut <= base.size(); cut++) {
        // Copied into a vector of its own instead of passing a smaller length, so that a read past
        // the cut leaves the allocation and can be detected.
        const bytes m(base.begin(), base.begin() + long(cut));
        const std::string out = print(m);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), '\n') << cut;
        // The header counts still promise all four entries, so each shorter cut must report a
        // stop. The loop also runs the uncut message, which has nothing to report.
        if (cut < base.size()) {
            EXPECT_NE(out.find(";; ..."), std::string::npos) << cut;
        }
    }
    for (size_t at = 0; at < base.size(); at++) {
        // As a label length these are the root, the longest plain label (63), a reserved type and
        // two pointer forms. No stop notice is demanded here, since a changed address byte, for
        // example, leaves a valid message.
        for (int v : {0x00, 0x3f, 0x40, 0xc0, 0xff}) {
            bytes m = base;
            m[at] = uint8_t(v);
            const std::string out = print(m);
            ASSERT_FALSE(out.empty());
            EXPECT_EQ(out.back(), '\n') << at << " " << v;
        }
    }
}

}  // namespace
