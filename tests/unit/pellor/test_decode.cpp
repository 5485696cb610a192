// The reply decoder and the printers over hand-built messages: the limits
// of one decode, referrals, the record printer's forms and its size check,
// the host entry layout and the listing printer.
#include "pellor_test_util.h"

#include <cstring>

namespace {

using namespace pellortest;
using mb = msg_builder;

// Holds what the decoder and printers leave behind: parse() fills entry, print_record() sets end,
// and both write to the result_stream that EngineTest points at a temporary file. output() returns
// the text written since its last call, so text a step leaves unread turns up in the next
// comparison.
class Decode : public EngineTest {
protected:
    // All calls in a test share one entry, so a result has to be checked before the next parse.
    // With as_server set, a reply without the authoritative bit does not bring the
    // "Non-authoritative answer:" line.
    int parse(const bytes& m, int type, bool reverse = false, bool as_server = false)
    {
        return ParseAnswer(m.data(), int(m.size()), type, reverse, &entry, as_server);
    }
    std::string print_record(const bytes& m)
    {
        // The first answer record of a message with one question.
        const uint8_t* cp = SkipSections(m.data(), 1, m.data() + m.size());
        // An EXPECT, because the ASSERT macros return without a value and so do not compile in a
        // function that returns a string.
        EXPECT_NE(cp, nullptr);
        // The printer returns the position after the record, or null when the record's data does
        // not match its stated size.
        end = PrintRecord(cp, m.data(), m.data() + m.size(), result_stream);
        return output();
    }
    HostEntry entry;
    // Points into the message given to print_record(), so it may be compared only while that
    // message is alive.
    const uint8_t* end = nullptr;
};

// The entry takes the first 35 addresses in message order and the reply still counts as a success.
// Each address beyond that is skipped with a line of its own: 40 - 35 = 5 lines.
TEST_F(Decode, FortyAddressesKeepThirtyFive)
{
    mb b;
    // The short name keeps the message small. It takes 5 bytes on the wire, so each record has 5 +
    // 10 + 4 = 19 bytes and the whole message 12 + 9 + 40 * 19 = 781.
    b.question("m.x", T_A);
    for (int i = 1; i <= 40; ++i) {
        char addr[32];
        std::snprintf(addr, sizeof addr, "10.0.0.%d", i);
        b.a(mb::answer, "m.x", addr);
    }
    const bytes m = b.done();
    // Stops the test if the message outgrows the tool's packet size, since such a message would
    // say nothing about the address limit.
    ASSERT_LE(m.size(), size_t(PELLOR_PACKET_SIZE));
    EXPECT_EQ(parse(m, T_A), LOOKUP_OK);
    EXPECT_EQ(entry.addresses.size(), 35u);
    EXPECT_EQ(restest::addr_text(entry.addresses[34]), "10.0.0.35");
    EXPECT_EQ(entry.name, "m.x");
    std::string five;
    for (int i = 0; i < 5; ++i)
        five += "MAXADDRS exceeded: skipping address\n";
    EXPECT_EQ(output(), five);
}

TEST_F(Decode, AliasesAndAddresses)
{
    // The second argument clears the authoritative bit, and that is what brings the
    // "Non-authoritative answer:" line below.
    const bytes m = mb(1, false)
                        .question("www.example", T_A)
                        .name_rr(mb::answer, "www.example", T_CNAME, "web.example")
                        .a(mb::answer, "web.example", "192.0.2.1")
                        .a(mb::answer, "web.example", "192.0.2.2")
                        .done();
    EXPECT_EQ(parse(m, T_A), LOOKUP_OK);
    EXPECT_EQ(output(), "Non-authoritative answer:\n");
    // The target of the CNAME becomes the entry's name, and the name that was asked moves to the
    // aliases.
    EXPECT_EQ(entry.name, "web.example");
    EXPECT_EQ(entry.aliases, std::vector<std::string>{"www.example"});
    ASSERT_EQ(entry.addresses.size(), 2u);
    EXPECT_EQ(restest::addr_text(entry.addresses[1]), "192.0.2.2");
    // The output was read just above, so the next comparison sees the printer's text alone. Two
    // addresses give the plural label and share one line.
    PrintHostEntry(result_stream, "Name:", &entry);
    EXPECT_EQ(output(), "Name:    web.example\nAddresses:  192.0.2.1, 192.0.2.2\nAliases:  www.example\n\n");
    // A server lookup does not say so.
    EXPECT_EQ(parse(m, T_A, false, true), LOOKUP_OK);
    EXPECT_EQ(output(), "");
}

TEST_F(Decode, OnlyAliasesIsNoSuccess)
{
    // The builder sets the authoritative bit by default, so the LOOKUP_NONAUTH below comes from
    // the records and not from that bit: there is an alias but no address, and the authority
    // section names a server.
    const bytes m = mb()
                        .question("www.example", T_A)
                        .name_rr(mb::answer, "www.example", T_CNAME, "web.example")
                        .name_rr(mb::authority, "example", T_NS, "ns.example")
                        .done();
    EXPECT_EQ(parse(m, T_A), LOOKUP_NONAUTH);
    EXPECT_TRUE(entry.addresses.empty());
    ASSERT_EQ(entry.servers.size(), 1u);
    EXPECT_EQ(entry.servers[0].name, "ns.example");
}

// Three NS records name two servers. The entry keeps one item for each server, in the order they
// first appear, and collects the domains under it: ns1 gets a.example and b.example, ns2 gets
// a.example.
TEST_F(Decode, ReferralGroupsDomainsByServer)
{
    // The additional records come in another order than the NS records, so an address can reach
    // the right server only by its owner name, not by its position.
    const bytes m = mb(1, false)
                        .question("x.a.example", T_A)
                        .name_rr(mb::authority, "a.example", T_NS, "ns1.example")
                        .name_rr(mb::authority, "b.example", T_NS, "ns1.example")
                        .name_rr(mb::authority, "a.example", T_NS, "ns2.example")
                        .a(mb::additional, "ns2.example", "192.0.2.2")
                        .a(mb::additional, "ns1.example", "192.0.2.1")
                        .a(mb::additional, "ns1.example", "192.0.2.11")
                        .done();
    EXPECT_EQ(parse(m, T_A), LOOKUP_NONAUTH);
    ASSERT_EQ(entry.servers.size(), 2u);
    EXPECT_EQ(entry.servers[0].domains, (std::vector<std::string>{"a.example", "b.example"}));
    EXPECT_EQ(entry.servers[0].addresses.size(), 2u);
    EXPECT_EQ(entry.servers[1].domains, std::vector<std::string>{"a.example"});
    // Set by hand to give the printer a known name for its first line.
    entry.name = "x.a.example";
    // Throws away what the parse wrote, so that the comparison below covers the printer alone.
    output();
    PrintHostEntry(result_stream, "Name:", &entry);
    // The entry has no addresses of its own, so the servers are listed instead, each with a line
    // of addresses followed by a line of domains.
    EXPECT_EQ(output(),
              "Name:    x.a.example\nServed by:\n"
              "- ns1.example\n\t  192.0.2.1, 192.0.2.11\n\t  a.example, b.example\n"
              "- ns2.example\n\t  192.0.2.2\n\t  a.example\n\n\n");
}

TEST_F(Decode, ResultCodes)
{
    // An error code in the reply header is passed on unchanged as the result.
    EXPECT_EQ(parse(mb(1, true, R_NXDOMAIN).question("x", T_A).done(), T_A), R_NXDOMAIN);
    EXPECT_EQ(parse(mb(1, true, R_REFUSED).question("x", T_MX).done(), T_MX), R_REFUSED);
    // No error and no records either: this gets a code of its own, apart from the header's codes.
    EXPECT_EQ(parse(mb().question("x", T_MX).done(), T_MX), LOOKUP_NO_INFO);
    // A reverse lookup without a pointer has no information.
    const bytes soa_only = mb()
                               .question("4.3.2.1.in-addr.arpa", T_PTR)
                               .name_rr(mb::authority, "in-addr.arpa", T_NS, "ns.example")
                               .done();
    // The authority section names a server here too, but with reverse set the result is
    // LOOKUP_NO_INFO and not the LOOKUP_NONAUTH that OnlyAliasesIsNoSuccess gets.
    EXPECT_EQ(parse(soa_only, T_PTR, true), LOOKUP_NO_INFO);
    const bytes ptr = mb().question("4.3.2.1.in-addr.arpa", T_PTR)
                          .name_rr(mb::answer, "4.3.2.1.in-addr.arpa", T_PTR, "host.example")
                          .done();
    EXPECT_EQ(parse(ptr, T_PTR, true), LOOKUP_OK);
    EXPECT_EQ(entry.name, "host.example");
    // Cut short: the record runs past the end.
    bytes cut = mb().question("x", T_A).a(mb::answer, "x", "192.0.2.1").done();
    // The record still states 4 bytes of data but only 2 are left, so reading the address would
    // run past the end of the message.
    cut.resize(cut.size() - 2);
    EXPECT_EQ(parse(cut, T_A), LOOKUP_ERROR);
    // Five bytes cannot hold even the 12-byte header.
    EXPECT_EQ(parse(bytes(5, 0), T_A), LOOKUP_ERROR);
}

TEST_F(Decode, PrintedForms)
{
    // TXT data is a row of strings, each behind a length byte. The quotes and the backslash in
    // them must come out escaped.
    bytes txt;
    for (const char* s : {"say \"hi\"", "back\\slash"}) {
        txt.push_back(uint8_t(std::strlen(s)));
        txt.insert(txt.end(), s, s + std::strlen(s));
    }
    // A CPU string of length 2 followed by an OS string of length 0, which the printer reports as
    // missing.
    bytes hinfo = {2, 'P', 'C', 0};
    // The preference is two bytes, high byte first, so 0, 10 is 10. The exchanger's name follows
    // it.
    bytes mx = {0, 10};
    const bytes mxname = wire_name("mail.example");
    mx.insert(mx.end(), mxname.begin(), mxname.end());
    // Each case is one record and its exact text. Numbers are read high byte first: in the
    // seven-byte address record 0, 25 is port 25, and the uid 0, 0, 1, 0 is 256. The two-byte gid
    // is too short for a number and is reported by its length. The LOC data starts with version 1,
    // while the known version is 0. An empty owner prints as (root).
    const struct {
        int type;
        bytes rdata;
        const char* owner;
        const char* text;
    } cases[] = {
        {T_A, addr4("192.0.2.1"), "h.example", "h.example\tinternet address = 192.0.2.1\n"},
        {T_A, {192, 0, 2, 1, 6, 0, 25}, "h.example", "h.example\tinternet address = 192.0.2.1, protocol = 6, port = 25\n"},
        {T_TXT, txt, "t.example", "t.example\ttext = \"say \\\"hi\\\"\" \"back\\\\slash\"\n"},
        {T_HINFO, hinfo, "h.example", "h.example\tCPU = PC\n*** Warning *** OS-type missing\n"},
        {T_MX, mx, "", "(root)\tpreference = 10, mail exchanger = mail.example\n"},
        {T_NULL, {1, 2, 3}, "n.example", "n.example\tNULL (dlen 3)\n"},
        {T_UID, {0, 0, 1, 0}, "u.example", "u.example\tuid = 256\n"},
        {T_GID, {1, 2}, "g.example", "g.example\tgid of length 2?\n"},
        {T_LOC, bytes(16, 1), "l.example",
         "l.example\trecord type 29, interpreted as:\n"
         "l.example.\t3600\tIN\tLOC\t; error: unknown LOC RR version\n"},
        // more data than the type's fields: the size check fails
        {T_A, {192, 0, 2, 1, 9}, "h.example", "h.example\n*** Error: record size incorrect (0 != 5)\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The question asks for another name, so the owner in the text must come from the record
        // itself.
        const bytes m = mb().question("q.example", c.type).rr(mb::answer, c.owner, c.type, c.rdata).done();
        EXPECT_EQ(print_record(m), c.text);
        // The expected text also tells which result to expect: a case that prints the size error
        // must return null, the others must not.
        const bool bad = std::strstr(c.text, "incorrect") != nullptr;
        EXPECT_EQ(end == nullptr, bad);
        if (!bad) {
            // The message ends with this one record, so the position after it is the end of the
            // message.
            EXPECT_EQ(end, m.data() + m.size());
        }
    }
}

TEST_F(Decode, DebugFormsAndTheDump)
{
    // At this level a record also shows its type, class, data length and time to live, on indented
    // lines.
    ASSERT_EQ(ApplySetting("d2"), 0);
    const bytes m = mb(7).question("h.example", T_A).a(mb::answer, "h.example", "192.0.2.1").done();
    EXPECT_EQ(print_record(m),
              "h.example\n\ttype = A, class = IN, dlen = 4\n"
              "\tinternet address = 192.0.2.1\n\tttl = 3600 (1 hour)\n");
    // The dump names the flags the builder sets: qr gives "response", aa "auth. answer" and rd
    // "want recursion". The two empty sections appear in the counts but get no heading.
    PrintMessage(m.data(), m.data() + m.size(), false, result_stream);
    EXPECT_EQ(output(),
              "    HEADER:\n\topcode = QUERY, id = 7, rcode = NOERROR\n"
              "\theader flags:  response, auth. answer, want recursion\n"
              "\tquestions = 1,  answers = 1,  authority records = 0,  additional = 0\n\n"
              "    QUESTIONS:\n\th.example, type = A, class = IN\n"
              "    ANSWERS:\n    ->  h.example\n\ttype = A, class = IN, dlen = 4\n"
              "\tinternet address = 192.0.2.1\n\tttl = 3600 (1 hour)\n\n------------\n");
}

TEST_F(Decode, DumpLimitsAddresses)
{
    mb b;
    b.question("many.example", T_A);
    // The same address 40 times, so that one search string counts all the printed records below.
    for (int i = 1; i <= 40; ++i)
        b.a(mb::answer, "many.example", "10.0.0.1");
    // A different address, so this record does not add to the count.
    b.a(mb::additional, "last.example", "10.9.9.9");
    const bytes m = b.done();
    PrintMessage(m.data(), m.data() + m.size(), true, result_stream);
    const std::string out = output();
    EXPECT_NE(out.find("Limiting response to MAX Addrs = 35 \n"), std::string::npos);
    size_t n = 0;
    // Each search starts one character after the last match, otherwise it would find the same one
    // again without end.
    for (size_t p = out.find("internet address = 10.0.0.1"); p != std::string::npos;
         p = out.find("internet address = 10.0.0.1", p + 1))
        ++n;
    EXPECT_EQ(n, 35u);
    // the sections after the cut still print
    EXPECT_NE(out.find("    ADDITIONAL RECORDS:\n    ->  last.example\tinternet address = 10.9.9.9\n"),
              std::string::npos);
}

// The entry is filled by hand to test line breaks alone. The 11 addresses fall into lines of 4, 5
// and 2, the 8 aliases into lines of 2, 3 and 3. Continued lines start with a tab and two spaces,
// and no comma is left at the end of a broken line.
TEST_F(Decode, HostEntryLayout)
{
    HostEntry h;
    h.name = "big.example";
    for (int i = 1; i <= 11; ++i) {
        char a[32];
        std::snprintf(a, sizeof a, "10.0.0.%d", i);
        h.addresses.push_back(restest::net_addr_of(a));
    }
    for (int i = 0; i < 8; ++i)
        h.aliases.push_back("alias-number-" + std::to_string(i) + ".example");
    PrintHostEntry(result_stream, "Name:", &h);
    EXPECT_EQ(output(),
              "Name:    big.example\n"
              "Addresses:  10.0.0.1, 10.0.0.2, 10.0.0.3, 10.0.0.4\n"
              "\t  10.0.0.5, 10.0.0.6, 10.0.0.7, 10.0.0.8, 10.0.0.9\n"
              "\t  10.0.0.10, 10.0.0.11\n"
              "Aliases:  alias-number-0.example, alias-number-1.example\n"
              "\t  alias-number-2.example, alias-number-3.example, alias-number-4.example\n"
              "\t  alias-number-5.example, alias-number-6.example, alias-number-7.example\n\n");
}

TEST_F(Decode, ListedRecords)
{
    bytes soa = wire_name("ns.example.com");
    const bytes rname = wire_name("admin.example.com");
    soa.insert(soa.end(), rname.begin(), rname.end());
    // The five numbers that end the SOA data, four bytes each with the high byte first.
    for (uint8_t v : {1, 2, 3, 4, 5})
        soa.insert(soa.end(), {0, 0, 0, v});
    bytes mx = {0, 5};
    const bytes mxname = wire_name("mail.example.com");
    mx.insert(mx.end(), mxname.begin(), mxname.end());
    // One message with five record types, so each listing below must pick its own records out of
    // the mix.
    const bytes m = mb()
                        .question("example.com", T_AXFR)
                        .rr(mb::answer, "example.com", T_SOA, soa)
                        .a(mb::answer, "host1.example.com", "192.0.2.1")
                        .rr(mb::answer, "example.com", T_MX, mx)
                        .name_rr(mb::answer, "example.com", T_NS, "ns.example.com")
                        .name_rr(mb::answer, "alias.example.com", T_CNAME, "host1.example.com")
                        .done();
    // Reads the output on each call, so that every listing is compared by itself.
    auto list = [&](int type) {
        EXPECT_EQ(PrintListedRecord(m.data(), m.data() + m.size(), type, "example.com"), LOOKUP_OK);
        return output();
    };
    // Unwanted records are passed over, not the end of the message.
    EXPECT_EQ(list(T_A),
              " host1                          192.0.2.1\n"
              " example.com.                   server = ns.example.com                \n");
    // The domain itself prints in full with a final dot, while names below it lose the domain:
    // host1.example.com is listed as host1.
    EXPECT_EQ(list(T_MX), " example.com.                   5    mail.example.com\n");
    EXPECT_EQ(list(T_CNAME), " alias                          host1.example.com\n");
    // With all types wanted, a column with the type's name is added.
    EXPECT_EQ(list(T_ANY),
              " example.com.                   SOA   ns.example.com admin.example.com. (1 2 3 4 5)\n"
              " host1                          A     192.0.2.1\n"
              " example.com.                   MX    5    mail.example.com\n"
              " example.com.                   NS    ns.example.com                \n"
              " alias                          CNAME host1.example.com\n");
    // The debug setting keeps full owner names and, as the SOA line below shows, adds the time to
    // live and class.
    ASSERT_EQ(ApplySetting("debug"), 0);
    EXPECT_EQ(list(T_CNAME), " alias.example.com.             host1.example.com\n");
    EXPECT_EQ(PrintListedRecord(m.data(), m.data() + m.size(), T_ANY, "example.com"), LOOKUP_OK);
    char soa_head[80];
    std::snprintf(soa_head, sizeof soa_head, " %-30s\t3600 IN    SOA   ns.example.com ", "example.com.");
    // A reverse search limited to position 0 tests for a prefix, so the rest of this line and the
    // records after it are not compared.
    EXPECT_EQ(output().rfind(soa_head, 0), 0u);

    const bytes refused = mb(1, true, R_REFUSED).question("example.com", T_AXFR).done();
    // As in the decoder, an error code in the header is the result, ahead of any look at the
    // records.
    EXPECT_EQ(PrintListedRecord(refused.data(), refused.data() + refused.size(), T_A, "example.com"), R_REFUSED);
    const bytes empty = mb().question("example.com", T_AXFR).done();
    EXPECT_EQ(PrintListedRecord(empty.data(), empty.data() + empty.size(), T_A, "example.com"), LOOKUP_NO_INFO);
}

// These functions map codes to fixed texts, so the test runs without the fixture. ErrorText takes
// reply codes and lookup codes alike, and a number it does not know gets a text too.
TEST(Texts, ErrorsAndTypes)
{
    EXPECT_STREQ(ErrorText(0), "Success");
    EXPECT_STREQ(ErrorText(R_REFUSED), "Query refused");
    EXPECT_STREQ(ErrorText(LOOKUP_NONAUTH), "Non-authoritative answer");
    EXPECT_STREQ(ErrorText(LOOKUP_NO_RESPONSE), "No response from server");
    EXPECT_STREQ(ErrorText(9), "BAD ERROR VALUE");
    EXPECT_STREQ(TypeDescription(T_MX), "mail exchanger");
    EXPECT_STREQ(TypeDescription(T_ANY), "\"any\"");
}

}  // namespace
