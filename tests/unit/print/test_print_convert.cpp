// Text converters: durations, dates, names of options, services and
// protocols, label counts, LOC, base64, NSAP and IPv6 texts.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "resolver/print.h"
#include "resolver/wire.h"

namespace {

// Turns bytes into hex text, so that a failed comparison of two encodings prints something
// readable.
std::string hex(const uint8_t* b, size_t n)
{
    std::string s;
    // Two digits and the NUL that snprintf writes.
    char tmp[3];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(tmp, sizeof tmp, "%02x", b[i]);
        s += tmp;
    }
    return s;
}

TEST(PrintDuration, Table)
{
    // Units that are zero are left out, except that zero itself prints as "0 secs", and a count of
    // one takes the singular. For example 93784 = 86400 + 2 * 3600 + 3 * 60 + 4, which names all
    // four units. The last row is the largest 32-bit value; days are the biggest unit, so their
    // count grows to 49710.
    const struct {
        uint32_t secs;
        const char* text;
    } rows[] = {
        {0, "0 secs"},
        {1, "1 sec"},
        {59, "59 secs"},
        {60, "1 min"},
        {3600, "1 hour"},
        {7260, "2 hours 1 min"},
        {86401, "1 day 1 sec"},
        {93784, "1 day 2 hours 3 mins 4 secs"},
        {172800, "2 days"},
        {4294967295u, "49710 days 6 hours 28 mins 15 secs"},
    };
    for (const auto& r : rows)
        EXPECT_STREQ(duration_text(r.secs), r.text) << r.secs;
}

TEST(PrintDate, ToTextAndBack)
{
    // The first row is the start of 1990, the earliest year that date_from_text accepts here:
    // BadTexts has it refuse the second before.
    const struct {
        int64_t secs;
        const char* text;
    } rows[] = {
        {631152000, "19900101000000"},
        {951782400, "20000229000000"},  // leap day
        {1600000000, "20200913122640"},
        {4102444799, "20991231235959"},
        {4294967295, "21060207062815"},  // largest 32-bit SIG time
    };
    for (const auto& r : rows) {
        EXPECT_STREQ(secs_to_date(r.secs), r.text);
        // Preset to a value that no row contains, so a result that was not written would show up.
        int64_t back = -1;
        ASSERT_EQ(date_from_text(r.text, &back), 0) << r.text;
        EXPECT_EQ(back, r.secs) << r.text;
    }
    // Kept out of the table because it works one way only: the text is printed, but a 1970 date
    // would not be read back.
    EXPECT_STREQ(secs_to_date(0), "19700101000000");
}

TEST(PrintDate, BadTexts)
{
    // In turn: a date before 1990, one digit too few, one too many, a letter, months 13 and 0,
    // days 0 and 32, hour 24, minute 60, second 60, empty text and a leading blank. Each field is
    // checked for its range, not carried into the next one.
    const char* bad[] = {"19891231235959", "2020091312264", "202009131226400", "2020091312264x",
                         "20201301000000", "20200001000000", "20200100000000", "20200132000000",
                         "20200101240000", "20200101006000", "20200101000060", "",
                         " 2020091312264"};
    for (const char* t : bad) {
        int64_t v = 7;
        EXPECT_EQ(date_from_text(t, &v), -1) << t;
        // The output must stay untouched when the text is refused.
        EXPECT_EQ(v, 7) << t;
    }
}

TEST(PrintNames, OptionsServicesProtocols)
{
    EXPECT_STREQ(option_name(0x1), "init");
    EXPECT_STREQ(option_name(0x4), "aaonly(unimpl)");
    EXPECT_STREQ(option_name(0x40), "recurs");
    EXPECT_STREQ(option_name(0x800), "insecure2");
    // A bit without a name is printed in hex between question marks.
    EXPECT_STREQ(option_name(0x2000), "?0x2000?");
    EXPECT_STREQ(option_name(0x80000000ul), "?0x80000000?");

    EXPECT_STREQ(service_name(25), "smtp");
    EXPECT_STREQ(service_name(77), "rje");
    EXPECT_STREQ(service_name(144), "NeWS");
    EXPECT_STREQ(service_name(170), "print-srv");
    // A number that is not in the table comes back as decimal text, not as null; protocol_name
    // does the same.
    EXPECT_STREQ(service_name(80), "80");
    EXPECT_STREQ(service_name(0), "0");

    EXPECT_STREQ(protocol_name(6), "tcp");
    EXPECT_STREQ(protocol_name(11), "nvp-II");
    EXPECT_STREQ(protocol_name(17), "udp");
    EXPECT_STREQ(protocol_name(4), "4");
    EXPECT_STREQ(protocol_name(255), "255");
}

TEST(PrintNames, LabelCount)
{
    // A leading "*" is not counted when labels follow it, so "*.a" is 1, but "*" alone counts as
    // 1. A final dot adds nothing, yet the root "." counts as 1 and only the empty text gives 0.
    const struct {
        const char* name;
        int count;
    } rows[] = {
        {"*.example.com.", 2},
        {"example.com", 2},
        {".", 1},
        {"", 0},
        {"a.b.c.", 3},
        {"*.a", 1},
        {"host", 1},
        {"*", 1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(label_count(r.name), r.count) << r.name;
}

// ---- LOC -----------------------------------------------------------------

TEST(PrintLoc, KnownEncoding)
{
    uint8_t b[16];
    ASSERT_EQ(loc_from_text("42 21 54 N 71 06 18 W -24m 30m", b), 16);
    EXPECT_EQ(b[0], 0);
    // Sizes are held in centimetres as a digit and a power of ten, one in each half of the byte:
    // 30m is 3000 cm, or 3 * 10^3, hence 0x33. The next two bytes are defaults, as the text stops
    // after the size: 10000m is 1 * 10^6 cm and 10m is 1 * 10^3 cm.
    EXPECT_EQ(b[1], 0x33);
    EXPECT_EQ(b[2], 0x16);
    EXPECT_EQ(b[3], 0x13);
    // Angles are thousandths of an arc second around 2^31, with north and east added, south and
    // west subtracted. Here 42 21 54 is 152514 seconds, so 152514000 is added.
    EXPECT_EQ(get_u32(b + 4), (1u << 31) + ((42u * 60 + 21) * 60 + 54) * 1000);
    EXPECT_EQ(get_u32(b + 8), (1u << 31) - ((71u * 60 + 6) * 60 + 18) * 1000);
    // Altitude is in centimetres above a base 100000m below zero: (100000 - 24) * 100 = 9997600.
    EXPECT_EQ(get_u32(b + 12), 9997600u);
    char text[LOC_TEXT_MAX];
    EXPECT_STREQ(loc_to_text(b, text, sizeof text),
                 "42 21 54.000 N 71 06 18.000 W -24.00m 30.00m 10000.00m 10.00m");
}

TEST(PrintLoc, RoundTrips)
{
    // Input text, and the canonical text it prints as.
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"42 21 54 N 71 06 18 W -24m 30m", "42 21 54.000 N 71 06 18.000 W -24.00m 30.00m 10000.00m 10.00m"},
        {"71 06 18 W 42 21 54 N -24m 30m", "42 21 54.000 N 71 06 18.000 W -24.00m 30.00m 10000.00m 10.00m"},
        {"0 N 0 E 0m", "0 00 00.000 N 0 00 00.000 E 0.00m 1.00m 10000.00m 10.00m"},
        {"0 0 0 n 0 0 0 e 0m 0m 0m 0m", "0 00 00.000 N 0 00 00.000 E 0.00m 0.00m 0.00m 0.00m"},
        {"33 51 35.9 S 151 12 40.125 E 41.5m 2.5m 20m 3m",
         "33 51 35.900 S 151 12 40.125 E 41.50m 2.00m 20.00m 3.00m"},
        {"52 22 N 4 53 E +2.05", "52 22 00.000 N 4 53 00.000 E 2.05m 1.00m 10000.00m 10.00m"},
        {"0 0 0.001 S 0 0 0.001 W -0.50m", "0 00 00.001 S 0 00 00.001 W -0.50m 1.00m 10000.00m 10.00m"},
        {"90 00 00.000 N 180 00 00.000 W 42849672.95m 90000000.00m 90000000.00m 90000000.00m",
         "90 00 00.000 N 180 00 00.000 W 42849672.95m 90000000.00m 90000000.00m 90000000.00m"},
        {"  1 2 3.4xyz s 5 6 7 w -100000m 1m 1m 1m",
         "1 02 03.400 S 5 06 07.000 W -100000.00m 1.00m 1.00m 1.00m"},
    };
    for (const auto& r : rows) {
        // The second buffer is filled from the printed text, not from the input; digits lost in
        // the first conversion, such as those of 2.5m, therefore cannot upset the comparison.
        uint8_t b[16], again[16];
        char text[LOC_TEXT_MAX];
        ASSERT_EQ(loc_from_text(r.in, b), 16) << r.in;
        EXPECT_STREQ(loc_to_text(b, text, sizeof text), r.out) << r.in;
        // The canonical text reads back to the same bytes.
        ASSERT_EQ(loc_from_text(text, again), 16) << text;
        EXPECT_EQ(hex(b, 16), hex(again, 16)) << text;
    }
}

TEST(PrintLoc, BadTexts)
{
    const char* bad[] = {
        "",                                    // nothing
        "42 21 54 N",                          // no longitude
        "42 21 54 N 71 06 18 N",               // two latitudes
        "42 21 54 E 71 06 18 W",               // two longitudes
        "42 21 54 X 71 06 18 W",               // unknown hemisphere
        "42 21 54 N 71 06 18 W -100000.01m",   // below the lowest altitude
        "42 21 54 N 71 06 18 W 42849672.96m",  // above the highest altitude
        "999999 N 0 E 0m",                     // latitude outside 32 bits
        "0 N 99999999999999999999999 W 0m",
    };
    for (const char* t : bad) {
        uint8_t b[16] = {0xAA};
        // Failure is reported as 0, where a good text gives the record length of 16.
        EXPECT_EQ(loc_from_text(t, b), 0) << t;
    }
}

TEST(PrintLoc, UnknownVersionAndSmallBuffer)
{
    // The first byte is the version, and only 0 is understood. Any other gives an error text in
    // place of a null pointer, so callers can print the result directly.
    uint8_t b[16] = {1};
    char text[LOC_TEXT_MAX];
    EXPECT_STREQ(loc_to_text(b, text, sizeof text), "; error: unknown LOC RR version");
    ASSERT_EQ(loc_from_text("42 21 54 N 71 06 18 W -24m 30m", b), 16);
    char small[10];
    // A buffer that is too small gets a shortened text: nine characters and the NUL.
    EXPECT_STREQ(loc_to_text(b, small, sizeof small), "42 21 54.");
}

// ---- base64 --------------------------------------------------------------

TEST(PrintBase64, KnownVectors)
{
    // The rows cover all three endings: one byte left over gives two "=", two bytes give one, and
    // a full group of three gives none.
    const struct {
        const char* raw;
        const char* text;
    } rows[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& r : rows) {
        char text[32];
        const size_t n = std::strlen(r.raw);
        // The returned length does not count the NUL.
        EXPECT_EQ(base64_encode(reinterpret_cast<const uint8_t*>(r.raw), n, text, sizeof text),
                  int(std::strlen(r.text)));
        EXPECT_STREQ(text, r.text);
        uint8_t back[32];
        ASSERT_EQ(base64_decode(r.text, back, sizeof back), int(n)) << r.text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), n), r.raw);
        // A null buffer asks only for the decoded length, so a caller can size its buffer first.
        EXPECT_EQ(base64_decode(r.text, nullptr, 0), int(n)) << r.text;
    }
}

TEST(PrintBase64, RoundTripsAllLengths)
{
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (size_t len = 0; len <= 70; len++) {
        std::vector<uint8_t> raw(len);
        for (auto& b : raw) {
            seed = seed * 1103515245 + 12345;
            // The middle bits are taken because the low bits of such a generator repeat after
            // short periods.
            b = uint8_t(seed >> 16);
        }
        char text[128];
        const int tl = base64_encode(raw.data(), raw.size(), text, sizeof text);
        // Each started group of three bytes gives four characters: 4 bytes make (4 + 2) / 3 = 2
        // groups, so 8 characters. The longest case, 70 bytes, needs 96 and fits the buffer.
        ASSERT_EQ(tl, int((len + 2) / 3 * 4));
        // White space anywhere is skipped.
        std::string spaced;
        for (int i = 0; i < tl; i++) {
            spaced += text[i];
            // Breaks come after characters 2, 7, 12 and so on; since 5 is not a multiple of 4,
            // they fall inside groups as well as between them.
            if (i % 5 == 2)
                spaced += (i % 2) ? " " : "\n\t";
        }
        // The spare byte keeps the vector from being empty at length 0, when data() may be null
        // and would ask for the length only.
        std::vector<uint8_t> back(len + 1);
        ASSERT_EQ(base64_decode(spaced.c_str(), back.data(), back.size()), int(len)) << spaced;
        back.resize(len);
        EXPECT_EQ(back, raw);
    }
}

TEST(PrintBase64, Limits)
{
    const uint8_t raw[] = {'f', 'o', 'o', 'b', 'a', 'r'};
    // Six bytes encode to eight characters, so nine is the smallest size that works.
    char text[9];
    EXPECT_EQ(base64_encode(raw, 6, text, 8), -1);  // no room for the NUL
    EXPECT_EQ(base64_encode(raw, 6, text, 9), 8);
    EXPECT_EQ(base64_encode(raw, 4, text, 8), -1);  // "Zm9vYg==" and NUL
    uint8_t out[6];
    // Decoding adds no NUL, so the buffer needs exactly as many bytes as the data has; one byte
    // less is an error, not a shortened result.
    EXPECT_EQ(base64_decode("Zm9vYmFy", out, 5), -1);
    EXPECT_EQ(base64_decode("Zm9vYmFy", out, 6), 6);
    EXPECT_EQ(base64_decode("Zm9vYg==", out, 1), -1);
}

TEST(PrintBase64, BadTexts)
{
    // The leftover-bits rule lets each byte string have just one valid text. "f" is 01100110,
    // which splits into 011001 (Z) and 10 padded with zeros to 100000 (g); "h" would be 100001,
    // with a stray bit set.
    const char* bad[] = {
        "Zg=",        // a group of two needs two "="
        "Z===",       // padding after one character
        "====",       // padding alone
        "Zm9v=",      // padding after a whole group
        "Zh==",       // leftover bits not zero
        "Zm9=",       // leftover bits not zero
        "Zm8=x",      // text after the padding
        "Zm8==",      // too much padding
        "Zg== Zg==",  // text after the padding
        "Zm9",        // ends inside a group
        "Z",
        "Zm9v*",  // outside the alphabet
        "Zm9v-_",
    };
    for (const char* t : bad) {
        uint8_t out[16];
        EXPECT_EQ(base64_decode(t, out, sizeof out), -1) << t;
        // The length-only call has to refuse the same texts, or a caller would size a buffer for
        // data that cannot be decoded.
        EXPECT_EQ(base64_decode(t, nullptr, 0), -1) << t;
    }
    uint8_t out[4];
    // White space is allowed even between the two padding characters.
    EXPECT_EQ(base64_decode("Zg= =\n", out, sizeof out), 1);
    EXPECT_EQ(base64_decode("", out, sizeof out), 0);
}

// ---- NSAP ----------------------------------------------------------------

TEST(PrintNsap, RoundTrips)
{
    // The printed form puts the first byte alone and the rest in pairs, whatever the grouping of
    // the input; an even number of bytes leaves a single byte at the end, as in "47.0005.80". On
    // input the "0x" is optional, and dots, "+" and "/" are skipped.
    const struct {
        const char* in;
        const char* out;
        int count;
    } rows[] = {
        {"47.0005.80", "47.0005.80", 4},
        {"47000580", "47.0005.80", 4},
        {"0x47.0005.80.005a00.0000.0001.e133.ffffff000161.00",
         "47.0005.8000.5A00.0000.0001.E133.FFFF.FF00.0161.00", 20},
        {"ab", "AB", 1},
        {"+ab/cd.", "AB.CD", 2},
        {"0X0102", "01.02", 2},
    };
    for (const auto& r : rows) {
        uint8_t b[64], again[64];
        const int n = nsap_from_text(r.in, b, sizeof b);
        ASSERT_EQ(n, r.count) << r.in;
        char text[NSAP_TEXT_MAX];
        EXPECT_STREQ(nsap_to_text(n, b, text), r.out) << r.in;
        // With a null buffer the function supplies the storage itself, and the text must be the
        // same.
        EXPECT_STREQ(nsap_to_text(n, b, nullptr), r.out) << r.in;
        ASSERT_EQ(nsap_from_text(text, again, sizeof again), n);
        EXPECT_EQ(hex(b, size_t(n)), hex(again, size_t(n)));
    }
}

TEST(PrintNsap, BadTextsAndLimits)
{
    // Digits must come in pairs, so "4" and "470" are refused. Blanks and dashes do not count as
    // separators, and a bare "0x" holds no bytes.
    const char* bad[] = {"", "4", "470", "47 00", "4g", "47-00", "0x", "\xc1\x80"};
    for (const char* t : bad) {
        uint8_t b[8];
        EXPECT_EQ(nsap_from_text(t, b, sizeof b), 0) << t;
    }
    uint8_t b[2];
    // A full buffer ends the reading without an error, so a return equal to the buffer size may
    // mean that more text followed.
    EXPECT_EQ(nsap_from_text("470005", b, 2), 2);  // the rest is not read
    std::vector<uint8_t> many(300, 0xab);
    const std::string t = nsap_to_text(int(many.size()), many.data(), nullptr);
    // 255 bytes make 510 digits. After the first byte come 254 more in 127 pairs, each with a dot
    // before it, for 637 characters in all.
    EXPECT_EQ(t.size(), size_t(255 * 2 + 127));  // cut at 255 bytes
    EXPECT_EQ(t.substr(0, 8), "AB.ABAB.");
    // The text must end in a digit, not in a dot left behind by the cut.
    EXPECT_EQ(t.back(), 'B');
}

// ---- addresses -------------------------------------------------------------

TEST(PrintAddr, Ipv6TextRoundTrips)
{
    // The longest run of zero groups becomes "::". "fe80::0001:0:0:0:2" stands for
    // fe80:0:0:1:0:0:0:2, so the "::" moves to the run of three. A dotted tail may always be read,
    // but is printed only after "::" or "::ffff:", so the last row ends in 102:304. Plain "::1"
    // keeps its hex form.
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"1080:0:0:0:8:800:200C:417A", "1080::8:800:200c:417a"},
        {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
        {"0:0:0:0:0:ffff:0102:0304", "::ffff:1.2.3.4"},
        {"::1.2.3.4", "::1.2.3.4"},
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // first of two equal runs
        {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},
        {"2001:DB8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"fe80::0001:0:0:0:2", "fe80:0:0:1::2"},
        {"1:0:0:2:3:4:1.2.3.4", "1::2:3:4:102:304"},
    };
    for (const auto& r : rows) {
        uint8_t b[16];
        ASSERT_EQ(ipv6_from_text(r.in, b), 1) << r.in;
        char text[ADDR_TEXT_MAX];
        ASSERT_NE(addr_to_text(AF_INET6, b, text, sizeof text), nullptr);
        EXPECT_STREQ(text, r.out) << r.in;
        uint8_t again[16];
        ASSERT_EQ(ipv6_from_text(text, again), 1) << text;
        EXPECT_EQ(hex(b, 16), hex(again, 16));
    }
}

TEST(PrintAddr, BadIpv6Texts)
{
    // A "::" must stand for at least one group, so it cannot join eight written ones. A dotted
    // tail takes the place of two groups, which makes the last text one group too long. Trailing
    // blanks are refused too.
    const char* bad[] = {"", ":1", "1:", "1:::2", "1::2::3",
                         "12345::", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", "::1.2.3",
                         "::1.2.3.256", "::1.2.3.4.5", "g::", "1::2:3:4:5:6:7:8", "1.2.3.4",
                         "::1 ", ":::", "1:2:3:4:5:6:7:1.2.3.4"};
    for (const char* t : bad) {
        uint8_t b[16];
        EXPECT_EQ(ipv6_from_text(t, b), 0) << t;
    }
}

TEST(PrintAddr, Ipv4AndBuffers)
{
    const uint8_t v4[4] = {192, 0, 2, 255};
    char text[ADDR_TEXT_MAX];
    EXPECT_STREQ(addr_to_text(AF_INET, v4, text, sizeof text), "192.0.2.255");
    // The text has 11 characters and needs 12 bytes with the NUL. Unlike loc_to_text, this
    // function returns null when the room is short and does not cut the text.
    EXPECT_EQ(addr_to_text(AF_INET, v4, text, 11), nullptr);
    EXPECT_STREQ(addr_to_text(AF_INET, v4, text, 12), "192.0.2.255");
    // An address family other than the two it knows also gives null.
    EXPECT_EQ(addr_to_text(AF_UNIX, v4, text, sizeof text), nullptr);
    uint8_t v6[16];
    ASSERT_EQ(ipv6_from_text("1080::8:800:200c:417a", v6), 1);
    // The same limit for IPv6: 21 characters, so 22 bytes is the least that works.
    EXPECT_EQ(addr_to_text(AF_INET6, v6, text, 21), nullptr);
    EXPECT_STREQ(addr_to_text(AF_INET6, v6, text, 22), "1080::8:800:200c:417a");
    // The longest possible text fits the standard buffer.
    std::memset(v6, 0xff, sizeof v6);
    EXPECT_STREQ(addr_to_text(AF_INET6, v6, text, sizeof text), "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
}

}  // namespace
