// The agent's side of IXFR: the reader of the answer's records (the forms
// RFC 1995 gives and what may not come), the differences applied to the
// copy with the consistency checks, and the copy's file form.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wire_records.h"
#include "xfer.h"

namespace {

// Reads the records in turn (up to the first refused); the result of the
// last ixfr_take and why.
struct read_result {
    // The tests expect 0 while the answer may still go on, 1 once it is complete and -1 for a
    // refused record. An empty list leaves it at 0.
    int last = 0;
    // Stays null unless ixfr_take writes a reason, so the asserts that print it test it first.
    const char* why = nullptr;
};

// Sets the zone and class before the first record is read, since the reader judges the records
// against them. The loop stops on a negative result but not on 1, so records that follow a
// complete answer still reach ixfr_take; the row "records after the end" depends on that. The
// reader is the caller's and keeps what it gathered for ixfr_result.
read_result feed(ixfr_reader& r, const std::vector<wire_record>& records)
{
    r.origin = wname("z.test");
    r.cls = C_IN;
    read_result out;
    for (const wire_record& rec : records) {
        out.last = ixfr_take(r, rec, &out.why);
        if (out.last < 0)
            break;
    }
    return out;
}

// Builds a held copy with the SOA kept apart from the other records. These are sorted, so a test
// may list them in whatever order reads best.
xfer_copy copy_at(uint32_t serial, std::vector<wire_record> records)
{
    xfer_copy c;
    c.held = true;
    c.soa = soa(serial);
    c.records = sorted(std::move(records));
    return c;
}

TEST(IxfrReader, DifferencesAreAppliedToTheCopy)
{
    // The ns record is named in no difference and has to come through unchanged.
    const xfer_copy copy = copy_at(1, {a("www.z.test", 1), a("ns.z.test", 9)});
    ixfr_reader r;
    // 1 -> 2: www changes; 2 -> 3: new added (SOAs as they bound each part).
    const read_result rd = feed(r, {soa(3), soa(1), a("www.z.test", 1), soa(2), a("www.z.test", 2), soa(2),
                                    soa(3), a("new.z.test", 4), soa(3)});
    ASSERT_EQ(rd.last, 1) << (rd.why ? rd.why : "");
    EXPECT_FALSE(r.axfr);
    // Each difference is old SOA, deletions, new SOA, additions. The first is soa(1), www 1,
    // soa(2), www 2; the second is soa(2), no deletions, soa(3), new. The last soa(3) closes the
    // answer and starts no third difference.
    ASSERT_EQ(r.diffs.size(), 2u);
    std::vector<wire_record> records;
    wire_record top;
    const char* why = nullptr;
    ASSERT_EQ(ixfr_result(r, copy, records, top, &why), 0) << why;
    // The new SOA comes back in its own argument and is not among the records.
    EXPECT_EQ(top, soa(3));
    EXPECT_EQ(records, sorted({a("www.z.test", 2), a("ns.z.test", 9), a("new.z.test", 4)}));
}

TEST(IxfrReader, WholeZoneFormAndSoaAlone)
{
    ixfr_reader r;
    // A record other than an SOA in second place marks the whole-zone form; a difference would
    // have its old SOA there.
    const read_result rd = feed(r, {soa(5), a("ns.z.test", 9), a("www.z.test", 7), soa(5)});
    ASSERT_EQ(rd.last, 1);
    EXPECT_TRUE(r.axfr);
    std::vector<wire_record> records;
    wire_record top;
    const char* why = nullptr;
    // No copy is needed for the whole zone.
    ASSERT_EQ(ixfr_result(r, xfer_copy{}, records, top, &why), 0) << why;
    EXPECT_EQ(records, sorted({a("ns.z.test", 9), a("www.z.test", 7)}));

    ixfr_reader alone;
    // One SOA does not end the answer, so the result is 0 and not 1. ixfr_soa_alone recognises
    // this state, and ixfr_result has nothing to build a zone from and returns -1.
    EXPECT_EQ(feed(alone, {soa(5)}).last, 0);
    EXPECT_TRUE(ixfr_soa_alone(alone));
    EXPECT_EQ(ixfr_result(alone, xfer_copy{}, records, top, &why), -1);
}

TEST(IxfrReader, RecordsThatCannotComeThere)
{
    // Each row is refused at its last record. In "records after the end" the third record, soa(3),
    // completes the zone, and the fourth turns the result from 1 into -1.
    struct row {
        const char* what;
        std::vector<wire_record> records;
        const char* why;
    } rows[] = {
        {"no SOA first", {a("www.z.test", 1)}, "the answer does not start with the zone's SOA"},
        {"another zone's SOA first", {soa(3, "other.test")}, "the answer does not start with the zone's SOA"},
        {"whole zone closed by another serial", {soa(3), a("www.z.test", 1), soa(4)}, "the closing SOA is not the first"},
        {"its SOA twice", {soa(3), soa(3)}, "a zone of its SOA alone"},
        {"records after the end", {soa(3), a("www.z.test", 1), soa(3), a("x.z.test", 2)}, "records after the end"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new reader for each row, because the reader carries its state from record to record.
        ixfr_reader rd;
        const read_result res = feed(rd, r.records);
        EXPECT_EQ(res.last, -1);
        EXPECT_STREQ(res.why, r.why);
    }
}

// These answers are well formed, so the reader finishes with 1. The reader is not given the copy;
// the conflict shows when ixfr_result compares the two: the first row starts at serial 2 while the
// copy is at 1, the second deletes address 5 where the copy has address 1.
TEST(IxfrReader, InconsistentDifferencesAreRefused)
{
    const xfer_copy copy = copy_at(1, {a("www.z.test", 1)});
    struct row {
        const char* what;
        std::vector<wire_record> records;
        const char* why;
    } rows[] = {
        {"a difference from another serial", {soa(3), soa(2), soa(3), a("www.z.test", 2), soa(3)}, "a difference does not start at the serial reached"},
        {"a deleted record the copy lacks", {soa(2), soa(1), a("www.z.test", 5), soa(2), soa(2)}, "a deleted record is not in the copy"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ixfr_reader rd;
        const read_result res = feed(rd, r.records);
        ASSERT_EQ(res.last, 1) << (res.why ? res.why : "");
        std::vector<wire_record> records;
        wire_record top;
        const char* why = nullptr;
        EXPECT_EQ(ixfr_result(rd, copy, records, top, &why), -1);
        EXPECT_STREQ(why, r.why);
    }
}

TEST(IxfrReader, DifferencesAsAMasterFileInTheirOrder)
{
    ixfr_reader r;
    ASSERT_EQ(feed(r, {soa(2), soa(1), a("www.z.test", 1), soa(2), rr("z.test", T_MX, 60, u16(10) + wname("mx.z.test")),
                       soa(2)})
                  .last,
              1);
    // The text keeps the order of arrival, so soa2 appears three times: as the opening SOA,
    // between the deletion and the addition, and as the closing SOA.
    std::string text;
    ASSERT_TRUE(differences_text(r, text));
    const std::string soa1 = "z.test. 300 IN SOA ns.z.test. admin.z.test. 1 3600 600 86400 300\n";
    const std::string soa2 = "z.test. 300 IN SOA ns.z.test. admin.z.test. 2 3600 600 86400 300\n";
    EXPECT_EQ(text, "$ORIGIN z.test.\n" + soa2 + soa1 + "www.z.test. 300 IN A 192.0.2.1\n" + soa2 +
                        "z.test. 60 IN MX 10 mx.z.test.\n" + soa2);
    // The AXFR form has no differences to write.
    ixfr_reader whole;
    ASSERT_EQ(feed(whole, {soa(2), a("www.z.test", 1), soa(2)}).last, 1);
    EXPECT_FALSE(differences_text(whole, text));
}

TEST(CopyFile, ReadsBackAndRefusesOthers)
{
    const xfer_copy copy = copy_at(7, {a("www.z.test", 1), a("ns.z.test", 9)});
    std::string bytes;
    copy_encode(copy, C_IN, bytes);
    const std::string origin = wname("z.test");
    // Folds the return code and the reason into one string, empty for success, so that each
    // expectation is a single comparison.
    auto decode = [&](const std::string& b, const std::string& o, uint16_t cls, xfer_copy& out) {
        const char* why = "";
        const int r = copy_decode({reinterpret_cast<const uint8_t*>(b.data()), b.size()},
                                  {reinterpret_cast<const uint8_t*>(o.data()), o.size()}, cls, out, &why);
        return r == 0 ? std::string() : std::string(why);
    };
    xfer_copy back;
    EXPECT_EQ(decode(bytes, origin, C_IN, back), "");
    EXPECT_TRUE(back.held);
    EXPECT_EQ(back.soa, copy.soa);
    EXPECT_EQ(back.records, copy.records);
    // A missing byte and an extra one both give "truncated", so the length has to match exactly.
    // The last row replaces the first four bytes and keeps the length, which leaves the file's
    // opening mark as the one difference.
    struct row {
        const char* what;
        std::string bytes, origin;
        uint16_t cls;
        const char* why;
    } rows[] = {
        {"another zone", bytes, wname("other.test"), C_IN, "another zone's"},
        {"another class", bytes, origin, C_CHAOS, "another zone's"},
        {"one byte short", bytes.substr(0, bytes.size() - 1), origin, C_IN, "truncated"},
        {"trailing garbage", bytes + "x", origin, C_IN, "truncated"},
        {"not a copy", "ZJNL" + bytes.substr(4), origin, C_IN, "not a copy"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new copy for each row, so that held is still false after a refusal unless the decoder
        // set it.
        xfer_copy out;
        EXPECT_EQ(decode(r.bytes, r.origin, r.cls, out), r.why);
        EXPECT_FALSE(out.held);
    }
}

}  // namespace
