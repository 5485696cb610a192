// Serial arithmetic, the SOA numbers of a record, the checks on the serial
// answer, and the unique file names beside the backup file.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "log_capture.h"
#include "xfer_test_util.h"

using namespace print_test;
using namespace xfer_test;

namespace {

const std::string Z = "example.test";

// The order is that of a - b taken modulo 2^32: a is newer for a difference from 1 to 0x7FFFFFFF.
// For 5 and 4294967290 the difference is 11, so 5 is newer; equal serials give 0 and are not newer
// in either direction.
TEST(Serial, SequenceArithmetic)
{
    const struct {
        uint32_t a, b;
        bool newer;
    } cases[] = {
        {2, 1, true},
        {1, 2, false},
        {7, 7, false},
        {5, 4294967290u, true},  // wrapped past zero
        {4294967290u, 5, false},
        {0x7FFFFFFFu, 0, true},   // the largest step forward
        {0x80000000u, 0, false},  // half the circle is not newer
        {0, 0xFFFFFFFFu, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serial_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// An SOA record from its type field on (the owner already passed).
bytes soa_fields(uint16_t type, uint16_t cls, const bytes& rdata, int dlen = -1)
{
    // Begins at the type because soa_zinfo is given a cursor that already stands behind the owner
    // name.
    bytes b;
    add16(b, type);
    add16(b, cls);
    add32(b, 300);
    // A dlen of zero or more replaces the true length, which lets a test announce more data than
    // it supplies.
    add16(b, dlen < 0 ? unsigned(rdata.size()) : unsigned(dlen));
    append(b, rdata);
    return b;
}

TEST(SoaZinfo, NumbersAndErrorTexts)
{
    zone_values zv;
    // The arguments of soa_rdata after the serial are minimum, refresh, retry and expire, so 300
    // comes first here although the minimum is the last number in the record.
    const bytes good = soa_fields(T_SOA, C_IN, soa_rdata("ns", "admin", 2024010101, 300, 7200, 900, 1209600));
    // Null means success; otherwise the return value is the error text itself.
    EXPECT_EQ(soa_zinfo(&zv, C_IN, msg_cursor(good)), nullptr);
    EXPECT_EQ(zv.z_serial, 2024010101u);
    EXPECT_EQ(zv.z_refresh, 7200u);
    EXPECT_EQ(zv.z_retry, 900u);
    EXPECT_EQ(zv.z_expire, 1209600u);
    EXPECT_EQ(zv.z_minimum, 300u);

    // A length byte of 0x40 has the top bits 01, which is neither a plain label (00) nor a pointer
    // (11).
    bytes bad_mname = soa_fields(T_SOA, C_IN, {0x40});
    // The leading 0 is a complete root name, so the first name passes and the second one fails at
    // 0x80.
    bytes bad_hname = soa_fields(T_SOA, C_IN, {0, 0x80});
    // Two root names, then four bytes where the five numbers need twenty.
    bytes short_numbers = soa_fields(T_SOA, C_IN, {0, 0, 0, 0, 0, 1});
    // The data takes 31 bytes (4 and 7 for the names, 20 for the numbers), but the length field
    // says 40.
    bytes long_dlen = soa_fields(T_SOA, C_IN, soa_rdata("ns", "admin", 1, 2), 40);
    const struct {
        bytes rec;
        int zclass;
        const char* err;
    } cases[] = {
        {{0, 6, 0, 1}, C_IN, "zinfo too short"},
        {soa_fields(T_NS, C_IN, {0}), C_IN, "zinfo wrong typ/cla/ttl"},
        {good, C_CHAOS, "zinfo wrong typ/cla/ttl"},
        {bad_mname, C_IN, "zinfo mname"},
        {bad_hname, C_IN, "zinfo hname"},
        {short_numbers, C_IN, "zinfo dlen"},
        {long_dlen, C_IN, "zinfo dlen"},
    };
    for (const auto& c : cases) {
        const char* err = soa_zinfo(&zv, c.zclass, msg_cursor(c.rec));
        // Asserted first, since the string comparison needs an error text to look at.
        ASSERT_NE(err, nullptr) << c.err;
        EXPECT_STREQ(err, c.err);
    }
}

// A serial answer: header flags, question and answer records.
bytes soa_answer(uint8_t b2, uint8_t rcode, unsigned qd, const std::vector<bytes>& answers, unsigned ns = 0,
                 const std::string& qname = Z, unsigned qtype = T_SOA)
{
    // The answer count follows the list, while ns sets the authority count without adding a
    // record. The answers are appended as raw bytes, so a test can pass a cut or broken one.
    bytes m = header(7, b2, rcode, qd, unsigned(answers.size()), ns, 0);
    // With qd at 2 the same question is written twice, so the message is well formed and the count
    // is what makes it a bad response.
    for (unsigned i = 0; i < qd; i++) {
        append(m, wire_name(qname));
        add16(m, qtype);
        add16(m, C_IN);
    }
    for (const bytes& r : answers)
        append(m, r);
    return m;
}

TEST(SoaAnswer, SerialOrTheReasonForRefusing)
{
    const bytes soa = wire_rr(Z, T_SOA, C_IN, 300, soa_rdata("ns1.example.test", "admin.example.test", 42, 300));
    const bytes ns = wire_rr(Z, T_NS, C_IN, 300, wire_name("ns1.example.test"));
    // 0x84 is the response bit 0x80 together with the authoritative bit 0x04.
    const uint8_t QR_AA = 0x84, QR = 0x80;
    // The rows cover the header, then the question, then the answers. In "answer cut" the last 8
    // bytes, two of the five numbers, are dropped while the record's length field still counts
    // them, hence "zinfo dlen".
    const struct {
        const char* what;
        bytes msg;
        const char* log;  // null: accepted with serial 42
    } cases[] = {
        {"good", soa_answer(QR_AA, 0, 1, {soa}), nullptr},
        {"other records are skipped", soa_answer(QR_AA, 0, 1, {ns, soa}), nullptr},
        {"no AA", soa_answer(QR, 0, 1, {soa}),
         "[127.0.0.1] not authoritative for example.test, SOA query got rcode 0, aa 0, ancount 1, aucount 0"},
        {"error code", soa_answer(QR_AA, R_SERVFAIL, 1, {}),
         "[127.0.0.1] no SOA found for example.test, SOA query got rcode 2, aa 1, ancount 0, aucount 0"},
        {"two questions", soa_answer(QR_AA, 0, 2, {soa}),
         "[127.0.0.1] bad response for example.test, SOA query got rcode 0, aa 1, ancount 1, aucount 0"},
        {"other question", soa_answer(QR_AA, 0, 1, {soa}, 0, "other.test"),
         "wrong query in resp from [127.0.0.1], zone example.test: [other.test IN SOA]"},
        {"question of another type", soa_answer(QR_AA, 0, 1, {soa}, 0, Z, T_A),
         "wrong query in resp from [127.0.0.1], zone example.test: [example.test IN A]"},
        {"SOA of another zone",
         soa_answer(QR_AA, 0, 1, {wire_rr("sub.example.test", T_SOA, C_IN, 300, soa_rdata("a", "b", 1, 1))}),
         "wrong answer in resp from [127.0.0.1], zone example.test: [sub.example.test IN SOA]"},
        {"no SOA among the answers", soa_answer(QR_AA, 0, 1, {ns}),
         "malformed SOA from [127.0.0.1], zone example.test: no SOA found"},
        {"answer cut", soa_answer(QR_AA, 0, 1, {bytes(soa.begin(), soa.end() - 8)}),
         "malformed SOA from [127.0.0.1], zone example.test: zinfo dlen"},
        {"answer name broken", soa_answer(QR_AA, 0, 1, {{0xC0, 0xFF}}),
         "malformed SOA from [127.0.0.1], zone example.test: aname error"},
        {"question name broken", [] {
             bytes m = header(7, 0x84, 0, 1, 1, 0, 0);
             // The length byte 0x3F announces a label of 63 bytes, but five follow, so the name
             // runs past the end of the message.
             append(m, {0x3F, 'a', 'b', 0, 0, 0});
             return m;
         }(),
         "malformed SOA from [127.0.0.1], zone example.test: qname error"},
        {"header only", header(7, 0x84, 0, 1, 1, 0, 0), "malformed SOA from [127.0.0.1], zone example.test: too short"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that a line logged by an earlier case cannot satisfy log_has.
        captured_log.clear();
        transfer t(Z);
        // Starts at 0, so 42 can come from nowhere but the answer.
        uint32_t serial = 0;
        const int r = soa_answer_check(t.xs, c.msg.data(), int(c.msg.size()), "127.0.0.1", &serial);
        if (c.log == nullptr) {
            EXPECT_EQ(r, 0) << c.what;
            EXPECT_EQ(serial, 42u) << c.what;
        } else {
            EXPECT_EQ(r, -1) << c.what;
            EXPECT_TRUE(log_has(LOG_WARNING, c.log)) << c.what << "; log: "
                                                     << (captured_log.empty() ? "" : captured_log.back().text);
        }
    }
}

TEST(UniqueFile, ProcessIdDigitsThenLetters)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/xfer-unique-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string stem = std::string(dir) + "/db.zone";
    char name[512];
    // 4711 is padded to six digits; when that name is taken, the first digit gives way to a, then
    // b, and so on.
    const char* expected[] = {".004711", ".a04711", ".b04711"};
    for (const char* tail : expected) {
        // The files are closed but not removed, so each round finds the earlier names in use and
        // has to move on to the next.
        const int fd = make_unique_file(stem.c_str(), 4711, name, sizeof name);
        ASSERT_GE(fd, 0) << tail;
        EXPECT_EQ(std::string(name), stem + tail);
        ::close(fd);
    }
    // A link in the way is never followed: the next name is taken.
    ASSERT_EQ(::symlink("/nonexistent/target", (stem + ".c04711").c_str()), 0);
    // The link's target does not exist, so an existence test that follows links would take the c
    // name for free. The expected result is the d name.
    const int fd = make_unique_file(stem.c_str(), 4711, name, sizeof name);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(std::string(name), stem + ".d04711");
    ::close(fd);
    ASSERT_EQ(std::system((std::string("rm -rf ") + dir).c_str()), 0);
}

}  // namespace
