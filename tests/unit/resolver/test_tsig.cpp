// TSIG: signing and checking a request, its answer and a stream of answer
// messages, and the ways a check fails.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <unistd.h>

#include "resolver/tsig.h"
#include "resolver/wire.h"

namespace {

// Passes DNS messages through the signer and the checker in memory, with fixed times in place of
// the clock. The helpers build a one-question message, make a key, and sign or verify through a
// tsig_chain. That chain is the state a side carries from the request to its answers, so client
// and server each keep one, and calls must follow the order of the messages. The later tests alter
// one input at a time, build error answers from a parsed tsig_head, and read keys from text.
constexpr uint64_t NOW = 1700000000;

// The header is zero but for the id and a question count of 1. For "z.test" the name takes 8
// bytes, so the message is 12 + 8 + 4 = 24 bytes.
std::vector<uint8_t> message(uint16_t id, const char* name, int type)
{
    std::vector<uint8_t> m(DNS_HEADER_SIZE, 0);
    put_u16(id, m.data());
    put_u16(1, m.data() + 4);
    uint8_t wire[DNS_NAME_WIRE_MAX];
    // With no compression lists the name is written in full, without pointers.
    int n = dn_comp(name, wire, sizeof wire, nullptr, nullptr);
    m.insert(m.end(), wire, wire + n);
    m.push_back(uint8_t(type >> 8));
    m.push_back(uint8_t(type));
    m.push_back(0);
    m.push_back(1);
    return m;
}

// Uses EXPECT because an ASSERT returns without a value and so needs a void function; a bad key is
// reported and the test goes on.
tsig_key key(const char* alg, const char* secret = "c2XdmvC6ZC1xJXDsDSP4AOL5jeQnWWh=")
{
    tsig_key k;
    EXPECT_EQ(tsig_key_make("Xfer.Key.", alg, secret, &k), 0) << alg;
    return k;
}

// Signs m (room for the record added) with k and the chain.
void sign(std::vector<uint8_t>& m, const tsig_key& k, tsig_chain& c, uint64_t now = NOW)
{
    // tsig_sign takes both the length of the message and the size of the buffer, and gives the
    // signed length in out. The last resize drops the spare room, so that the TSIG ends the
    // vector.
    size_t len = m.size();
    m.resize(len + 400);
    size_t out = 0;
    ASSERT_EQ(tsig_sign(m.data(), len, m.size(), k, c, now, &out), 0);
    m.resize(out);
}

// The message is taken by value because tsig_verify works in place: the caller's signed copy can
// be checked again.
int verify(std::vector<uint8_t> m, const tsig_key& k, tsig_chain& c, uint64_t now = NOW,
           bool must = false)
{
    size_t len = m.size();
    uint16_t err = 0;
    return tsig_verify(m.data(), &len, k, c, now, must, &err);
}

TEST(Tsig, RequestAnswerAndStreamForEachAlgorithm)
{
    // One name has capitals and a final dot: both spellings must find the algorithm.
    for (const char* alg : {"hmac-sha1", "HMAC-SHA256.", "hmac-sha512"}) {
        SCOPED_TRACE(alg);
        tsig_key k = key(alg);
        tsig_chain client, server;
        std::vector<uint8_t> q = message(0x1111, "z.test", T_AXFR);
        const std::vector<uint8_t> plain = q;
        sign(q, k, client);
        EXPECT_EQ(get_u16(q.data() + 10), 1);  // ARCOUNT counts the TSIG
        size_t len = q.size();
        // Starts at 1 so that the 0 expected below must have been written by the check.
        uint16_t err = 1;
        ASSERT_EQ(tsig_verify(q.data(), &len, k, server, NOW + 10, true, &err), 0);
        EXPECT_EQ(err, 0);
        // Checked, the request is as it was before it was signed.
        EXPECT_EQ(std::vector<uint8_t>(q.begin(), q.begin() + long(len)), plain);

        // The answer stream: signed, two unsigned, signed.
        std::vector<std::vector<uint8_t>> answers;
        for (int i = 0; i < 4; i++) {
            std::vector<uint8_t> a = message(0x1111, "z.test", T_AXFR);
            a[2] = 0x84;
            // Gives 0x00, 0x10, 0x20 and 0x30; the low four bits, the RCODE, stay 0.
            a[3] = uint8_t(i << 4);  // each message different
            // The next signature also covers the unsigned messages before it. The server must
            // therefore gather their bytes, or its MAC on the fourth message would not match the
            // one the client works out.
            if (i == 0 || i == 3)
                sign(a, k, server);
            else
                server.unsigned_data.insert(server.unsigned_data.end(), a.begin(), a.end());
            answers.push_back(a);
        }
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(verify(answers[i], k, client), 0) << i;
        // The signed fourth message sets the count back after two unsigned ones.
        EXPECT_EQ(client.unsigned_run, 0);
    }
}

TEST(Tsig, FailuresOfACheck)
{
    tsig_key k = key("hmac-sha256");
    std::vector<uint8_t> q = message(0x2222, "z.test", T_SOA);
    tsig_chain c;
    sign(q, k, c);
    struct row {
        const char* what;
        // A plain function pointer is enough, as the lambdas capture nothing and change only what
        // they are handed.
        void (*edit)(std::vector<uint8_t>&, tsig_key&, uint64_t&);
        int result;
    };
    // The question edit turns z (0x7A) into Z (0x5A): the same name to DNS, but other bytes, so
    // the MAC fails. For the short message, pop_back takes the last byte of the whole record,
    // which then no longer parses.
    const row rows[] = {
        {"as signed", [](std::vector<uint8_t>&, tsig_key&, uint64_t&) {}, 0},
        {"a byte of the question changed",
         [](std::vector<uint8_t>& m, tsig_key&, uint64_t&) { m[DNS_HEADER_SIZE + 1] ^= 0x20; },
         TSIG_E_BADSIG},
        {"another secret",
         [](std::vector<uint8_t>&, tsig_key& key, uint64_t&) { key.secret[0] ^= 1; },
         TSIG_E_BADSIG},
        {"another key name",
         [](std::vector<uint8_t>&, tsig_key& key, uint64_t&) { std::strcpy(key.name, "other.key"); },
         TSIG_E_BADKEY},
        {"another algorithm",
         [](std::vector<uint8_t>&, tsig_key& key, uint64_t&) { key.alg = tsig_alg::hmac_sha512; },
         TSIG_E_BADKEY},
        {"checked 301 s later", [](std::vector<uint8_t>&, tsig_key&, uint64_t& now) { now += 301; },
         TSIG_E_BADTIME},
        {"signed 301 s ahead", [](std::vector<uint8_t>&, tsig_key&, uint64_t& now) { now -= 301; },
         TSIG_E_BADTIME},
        {"the MAC cut short",
         [](std::vector<uint8_t>& m, tsig_key&, uint64_t&) { m.pop_back(); }, TSIG_E_FORMAT},
        {"no TSIG",
         [](std::vector<uint8_t>& m, tsig_key&, uint64_t&) {
             m = message(0x2222, "z.test", T_SOA);
         },
         TSIG_E_FORMAT},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Message, key and time are copied for each row, so one edit cannot reach the next.
        std::vector<uint8_t> m = q;
        tsig_key kk = k;
        uint64_t now = NOW;
        r.edit(m, kk, now);
        tsig_chain fresh;
        // The final true demands a TSIG; the row without one relies on it to fail.
        EXPECT_EQ(verify(m, kk, fresh, now, true), r.result);
    }
}

TEST(Tsig, StreamAllowsNinetyNineUnsignedInARow)
{
    tsig_key k = key("hmac-sha256");
    tsig_chain client, server;
    std::vector<uint8_t> q = message(7, "z.test", T_AXFR);
    sign(q, k, client);
    // The server's chain must take in the request's MAC first, since the signature on the first
    // answer covers it.
    ASSERT_EQ(verify(q, k, server), 0);
    std::vector<uint8_t> first = message(7, "z.test", T_AXFR);
    sign(first, k, server);
    // The first answer must be signed.
    tsig_chain c2 = client;
    // Run on a copy, so the refused message leaves the client's chain as it was for the signed
    // answer below.
    EXPECT_EQ(verify(message(7, "z.test", T_AXFR), k, c2), TSIG_E_FORMAT);
    ASSERT_EQ(verify(first, k, client), 0);
    std::vector<uint8_t> m = message(7, "z.test", T_AXFR);
    // Unsigned messages pass until the limit is reached, and the very next one is refused.
    // Repeating the same bytes is fine, as nothing is compared until a signature comes.
    for (int i = 0; i < TSIG_UNSIGNED_MAX; i++)
        ASSERT_EQ(verify(m, k, client), 0) << i;
    EXPECT_EQ(verify(m, k, client), TSIG_E_FORMAT);
}

TEST(Tsig, KeysAndFiles)
{
    tsig_key k;
    // An unsupported algorithm, a secret that is not base64 and an empty name all give the same
    // error.
    EXPECT_EQ(tsig_key_make("k", "hmac-md5", "c2VjcmV0", &k), TSIG_E_BADKEY);
    EXPECT_EQ(tsig_key_make("k", "hmac-sha256", "!!", &k), TSIG_E_BADKEY);
    EXPECT_EQ(tsig_key_make("", "hmac-sha256", "c2VjcmV0", &k), TSIG_E_BADKEY);
    // A writable array, because mkstemp replaces the X's in place.
    char path[] = "/tmp/tsig-key-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The comment and the blank line must be skipped to reach the key.
    const char text[] = "; a key\n\nTransfer.Key. HMAC-SHA512 c2VjcmV0\n";
    ASSERT_EQ(write(fd, text, sizeof text - 1), ssize_t(sizeof text - 1));
    close(fd);
    ASSERT_EQ(tsig_key_file(path, &k), 0);
    unlink(path);
    // The name is kept in lower case without its final dot, the form in which names are compared.
    EXPECT_STREQ(k.name, "transfer.key");
    EXPECT_EQ(k.alg, tsig_alg::hmac_sha512);
    EXPECT_EQ(k.secret_len, 6u);
    EXPECT_EQ(std::memcmp(k.secret, "secret", 6), 0);
    EXPECT_EQ(tsig_key_file("/nonexistent/key", &k), -1);
}

// What a server reads of a request before it knows the key, and the
// answers of a failed check as the client sees them.
TEST(Tsig, ServerErrorAnswers)
{
    const tsig_key k = key("hmac-sha256");
    std::vector<uint8_t> q = message(0x1111, "z.test", T_AXFR);
    tsig_chain client;
    // Signed 1000 s early, so the same request can later fail the server's time check.
    sign(q, k, client, NOW - 1000);
    tsig_head h;
    ASSERT_EQ(tsig_head_read(q.data(), q.size(), &h), 0);
    EXPECT_STREQ(h.key, "xfer.key");
    EXPECT_EQ(h.time_signed, NOW - 1000);
    EXPECT_EQ(h.orig_id, 0x1111);
    std::vector<uint8_t> plain = message(0x1111, "z.test", T_AXFR);
    // 1 means a readable message without a TSIG, as distinct from the error for a broken one.
    EXPECT_EQ(tsig_head_read(plain.data(), plain.size(), &h), 1);
    std::vector<uint8_t> cut = q;
    // After the MAC come the original id, the error and the other length, 2 bytes each. Going back
    // 6, then the 32 of SHA-256, then 2 reaches the high byte of the MAC's length: 0x0020 becomes
    // 0xFF20, or 65312.
    cut[cut.size() - 6 - 32 - 2] = 0xFF;  // the MAC's length runs past the end
    EXPECT_EQ(tsig_head_read(cut.data(), cut.size(), &h), TSIG_E_FORMAT);
    ASSERT_EQ(tsig_head_read(q.data(), q.size(), &h), 0);

    // BADKEY and BADSIG: an unsigned record with the error, which the
    // client reads as the peer's error.
    for (uint16_t error : {uint16_t(TSIG_BADKEY), uint16_t(TSIG_BADSIG)}) {
        SCOPED_TRACE(error);
        std::vector<uint8_t> a = message(0x1111, "z.test", T_AXFR);
        a[2] |= 0x80;
        size_t len = a.size();
        // tsig_error_room must be exact: the record fills the buffer to its last byte.
        a.resize(len + tsig_error_room(h));
        size_t out = 0;
        ASSERT_EQ(tsig_put_error(a.data(), len, a.size(), h, error, &out), 0);
        EXPECT_EQ(out, a.size());
        tsig_head got;
        ASSERT_EQ(tsig_head_read(a.data(), out, &got), 0);
        EXPECT_EQ(got.mac_len, 0u);
        EXPECT_EQ(got.error, error);
        EXPECT_EQ(got.time_signed, NOW - 1000);
        // Each error starts from the chain as it stood after the request.
        tsig_chain c = client;
        uint16_t peer = 0;
        EXPECT_EQ(tsig_verify(a.data(), &out, k, c, NOW, false, &peer), TSIG_E_PEER);
        EXPECT_EQ(peer, error);
        EXPECT_EQ(tsig_put_error(a.data(), len, out - 1, h, error, &out), TSIG_E_SPACE);
    }

    // BADTIME: the server's check keeps the request's MAC, and the answer
    // is signed with the request's time and ours in the other data.
    tsig_chain server;
    size_t qlen = q.size();
    uint16_t peer = 0;
    // The MAC is good and only the time is wrong, so the chain still gets the request's MAC, which
    // the signed error answer needs.
    ASSERT_EQ(tsig_verify(q.data(), &qlen, k, server, NOW, true, &peer), TSIG_E_BADTIME);
    EXPECT_EQ(server.mac_len, 32u);
    EXPECT_EQ(std::memcmp(server.mac, client.mac, 32), 0);
    std::vector<uint8_t> a = message(0x1111, "z.test", T_AXFR);
    size_t len = a.size();
    a.resize(len + tsig_room(k));
    size_t out = 0;
    // Carrying the request's own time lets a client with a wrong clock accept the answer, then
    // learn the server's time from the other data.
    ASSERT_EQ(tsig_sign_badtime(a.data(), len, a.size(), k, server, NOW - 1000, NOW, &out), 0);
    tsig_head got;
    ASSERT_EQ(tsig_head_read(a.data(), out, &got), 0);
    EXPECT_EQ(got.error, TSIG_BADTIME);
    EXPECT_EQ(got.time_signed, NOW - 1000);
    EXPECT_EQ(got.mac_len, 32u);
    // The other data ends the record: 6 bytes, a 48-bit time with the high byte first.
    const uint8_t* other = a.data() + out - 6;
    uint64_t ours = 0;
    for (int i = 0; i < 6; i++)
        ours = ours << 8 | other[i];
    EXPECT_EQ(ours, NOW);
}

// A key file of several lines: each master gets the line that names it,
// else the first line that names none.
TEST(Tsig, KeyLinesPickTheMastersKey)
{
    // The cast is only for fmemopen's signature; mode "r" does not write to the text.
    auto read = [](const char* text, tsig_key_line* lines, int max) {
        FILE* f = fmemopen(const_cast<char*>(text), strlen(text), "r");
        const int n = tsig_key_lines(f, lines, max);
        fclose(f);
        return n;
    };
    tsig_key_line lines[4];
    ASSERT_EQ(read("# keys\n"
                   "one hmac-sha256 b25l 192.0.2.1 2001:db8::1\n"
                   "any hmac-sha1 YW55\n"
                   "two hmac-sha512 dHdv\t192.0.2.2\n",
                   lines, 4),
              3);
    struct row {
        const char* master;
        const char* key;
    } rows[] = {{"192.0.2.1", "one"}, {"2001:db8::1", "one"}, {"192.0.2.2", "two"}, {"192.0.2.9", "any"}};
    for (const row& r : rows) {
        net_addr a;
        ASSERT_EQ(na_parse(r.master, &a), 0);
        const tsig_key* k = tsig_key_for(lines, 3, a);
        ASSERT_NE(k, nullptr) << r.master;
        EXPECT_STREQ(k->name, r.key) << r.master;
    }
    // Without a line for every master, a master no line names has none.
    net_addr other;
    ASSERT_EQ(na_parse("192.0.2.9", &other), 0);
    ASSERT_EQ(read("one hmac-sha256 b25l 192.0.2.1\n", lines, 4), 1);
    EXPECT_EQ(tsig_key_for(lines, 1, other), nullptr);
    // A bad line spoils the file: bad address, missing secret, too many lines.
    for (const char* bad : {"one hmac-sha256 b25l 192.0.2.300\n", "one hmac-sha256\n",
                            "a hmac-sha1 YQ==\nb hmac-sha1 Yg==\nc hmac-sha1 Yw==\n"}) {
        // Room for two lines makes the third text fail by its count alone; its lines are otherwise
        // well formed.
        EXPECT_EQ(read(bad, lines, 2), TSIG_E_BADKEY) << bad;
    }
}

}  // namespace
