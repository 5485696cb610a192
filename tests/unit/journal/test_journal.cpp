// Differences between versions of a zone: records taken out of messages
// uncompressed, set differences applied back, the journal's file form with
// its malformed neighbours, and a zone's history across versions, restarts
// and its bound.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journal.h"
#include "log_capture.h"
#include "resolver/rr_wire.h"
#include "resolver/wire.h"
#include "wire_records.h"

namespace {

// ---- records out of messages ------------------------------------------------------

TEST(WireRr, CompressedNamesComeOutWhole)
{
    // A message: header, then an MX record whose owner and exchange point
    // back at names before them.
    std::string m(DNS_HEADER_SIZE, '\0');
    // The header takes 12 bytes, so this name starts at offset 12, the target of both pointers
    // below. It is also the owner of the first record.
    m += wname("z.test");  // at 12
    // RDLENGTH counts the compressed form: 2 bytes of preference, 3 for the label "mx" with its
    // length byte and 2 for the pointer, 7 in all.
    m += u16(T_MX) + u16(C_IN) + u32(60) + u16(2 + 3 + 2);
    m += u16(10) + "\x02mx" + std::string{char(0xC0), char(12)};
    // Owner www + pointer to z.test, type A.
    m += "\x03www" + std::string{char(0xC0), char(12)} + u16(T_A) + u16(C_IN) + u32(5) + u16(4) +
         std::string{1, 2, 3, 4};
    const std::span<const uint8_t> msg(reinterpret_cast<const uint8_t*>(m.data()), m.size());
    wire_record out;
    // The cursor starts behind the header but spans the whole message, because compression
    // pointers count from the message's first byte.
    msg_cursor c(msg, DNS_HEADER_SIZE);
    ASSERT_TRUE(wire_rr_take(c, out));
    // The expanded exchange takes 11 bytes instead of 5, so RDATA grows from 7 to 13 bytes and the
    // record taken out must carry the new length.
    EXPECT_EQ(out, rr("z.test", T_MX, 60, u16(10) + wname("mx.z.test")));
    ASSERT_TRUE(wire_rr_take(c, out));
    EXPECT_EQ(out, rr("www.z.test", T_A, 5, std::string{1, 2, 3, 4}));
    EXPECT_TRUE(wire_rr_valid({reinterpret_cast<const uint8_t*>(out.data()), out.size()}));
    EXPECT_EQ(c.remaining(), 0u);
    // Taking from an exhausted cursor is an error, not a quiet end; a caller that loops has to
    // look at the remaining bytes first.
    EXPECT_FALSE(wire_rr_take(c, out));
    EXPECT_TRUE(c.err());
}

TEST(WireRr, MalformedRecordsAreRefused)
{
    // The rows cut this record from its end. Its last 14 bytes are type, class, TTL, RDLENGTH and
    // the 4-byte address (2 + 2 + 4 + 2 + 4); its last 6 are RDLENGTH and address. The bytes stand
    // without a header, so a pointer to offset 0 in front of them refers to itself.
    const wire_record good = a("www.z.test", 1);
    struct row {
        const char* what;
        std::string bytes;
    } rows[] = {
        {"one byte short", good.substr(0, good.size() - 1)},
        {"pointer to itself", std::string{char(0xC0), 0} + good.substr(good.size() - 14)},
        {"pointer forward", std::string{char(0xC0), 4} + good.substr(good.size() - 14)},
        {"RDLENGTH past the end", good.substr(0, good.size() - 6) + u16(200) + "abcd"},
        {"MX without its name", rr("z.test", T_MX, 1, u16(10))},
        // The exchange's name runs past RDLENGTH into the next bytes.
        {"name past its RDATA", wname("z.test") + u16(T_MX) + u16(C_IN) + u32(1) + u16(3) + u16(10) + "\x02mx" +
                                    std::string(1, '\0')},
        {"MX with bytes after its name", rr("z.test", T_MX, 1, u16(10) + wname("mx") + "x")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        wire_record out;
        msg_cursor c({reinterpret_cast<const uint8_t*>(r.bytes.data()), r.bytes.size()});
        EXPECT_FALSE(wire_rr_take(c, out));
        EXPECT_TRUE(c.err());
    }
    // Trailing bytes after a record are not part of it.
    EXPECT_FALSE(wire_rr_valid({reinterpret_cast<const uint8_t*>((good + "x").data()), good.size() + 1}));
}

// ---- sets and differences -----------------------------------------------------------

TEST(RrSet, DifferenceAppliedToTheOldSetGivesTheNew)
{
    // A changed record counts once on each side, and so does a changed TTL: the old form is
    // deleted and the new one added.
    struct row {
        const char* what;
        std::vector<wire_record> old_set, new_set;
        size_t dels, adds;
    } rows[] = {
        {"one record changed", {a("www.z.test", 1), a("ns.z.test", 9)}, {a("www.z.test", 2), a("ns.z.test", 9)}, 1, 1},
        {"a TTL changed", {a("www.z.test", 1, 300)}, {a("www.z.test", 1, 60)}, 1, 1},
        {"owner case only: the same record", {a("WWW.z.test", 1)}, {a("www.Z.test", 1)}, 0, 0},
        {"records added to an empty set", {}, {a("a.z.test", 1), a("b.z.test", 2)}, 0, 2},
        {"everything deleted", {a("a.z.test", 1), a("b.z.test", 2)}, {}, 2, 0},
    };
    for (row& r : rows) {
        SCOPED_TRACE(r.what);
        // Both sides are sorted before they are compared, so the order in which a row lists its
        // records does not matter.
        std::vector<wire_record> old_set = sorted(r.old_set), new_set = sorted(r.new_set);
        std::vector<wire_record> del, add;
        rr_set_diff(old_set, new_set, del, add);
        EXPECT_EQ(del.size(), r.dels);
        EXPECT_EQ(add.size(), r.adds);
        ASSERT_EQ(rr_set_apply(old_set, del, add), 0);
        ASSERT_EQ(old_set.size(), new_set.size());
        // Compared with the TTL included, but not byte by byte: in the row that differs in case no
        // difference is applied, so the old set keeps its WWW spelling. The hashes below must
        // agree for it too, so they cannot depend on case.
        for (size_t i = 0; i < old_set.size(); i++)
            EXPECT_EQ(wire_rr_compare(old_set[i], new_set[i], true), 0);
        EXPECT_EQ(rr_set_hash(old_set), rr_set_hash(new_set));
    }
}

TEST(RrSet, DeletingAMissingRecordLeavesTheSet)
{
    std::vector<wire_record> set = sorted({a("www.z.test", 1), a("ns.z.test", 9)});
    const std::vector<wire_record> before = set;
    // The first deletion would succeed and the second finds no such address. The set must come
    // back unchanged, so a caller never sees a difference applied halfway, and the addition is
    // dropped as well.
    EXPECT_EQ(rr_set_apply(set, {a("ns.z.test", 9), a("www.z.test", 7)}, {a("new.z.test", 1)}), -1);
    EXPECT_EQ(set, before);
    // Deleting by another TTL is deleting the record.
    EXPECT_EQ(rr_set_apply(set, {a("www.z.test", 1, 5)}, {}), 0);
    EXPECT_EQ(set, std::vector<wire_record>{a("ns.z.test", 9)});
}

TEST(RrSet, SortKeepsOneOfRecordsEqualWithoutTtl)
{
    // The two www records differ in TTL alone and count as one, which leaves two of the three.
    std::vector<wire_record> set = sorted({a("www.z.test", 1, 60), a("www.z.test", 1, 30), a("x.z.test", 1)});
    EXPECT_EQ(set.size(), 2u);
    // Both sets have two records and differ in one address byte, so the hash has to reflect
    // contents and not just the count.
    EXPECT_NE(rr_set_hash(set), rr_set_hash(sorted({a("www.z.test", 2), a("x.z.test", 1)})));
}

TEST(RrSet, SortOrdersByTheWholeComparison)
{
    // Owners alike in their first eight bytes, in both cases, and longer
    // and shorter than eight bytes.
    std::vector<wire_record> set;
    // Several owners share the eight characters "hostname", so a comparison that stopped there
    // would leave hostname9, hostname10 and HOSTNAME1 in no reliable order.
    const char* owners[] = {"hostname9.z.test", "HOSTNAME1.z.test", "hostname10.z.test", "a.z.test",
                            "Hostname1.z.test", "z.test", "hostnamf.z.test", "b.z.test"};
    // The round becomes part of the address, so the same owner in another round is a different
    // record. That makes 24 records, of which each round loses one to the owner spelled in two
    // cases.
    for (int round = 0; round < 3; round++)
        for (const char* o : owners)
            set.push_back(a(o, uint8_t(round), 300 - round));
    rr_set_sort(set);
    // Strictly less, with TTLs ignored, proves two things at once: the order is right and no equal
    // neighbours are left.
    for (size_t i = 1; i < set.size(); i++)
        EXPECT_LT(wire_rr_compare(set[i - 1], set[i], false), 0) << i;
    EXPECT_EQ(set.size(), 3u * 7u);  // HOSTNAME1 and Hostname1 are one owner
}

// ---- the journal's file form --------------------------------------------------------

zone_diff diff(uint32_t from, uint32_t to, std::vector<wire_record> del, std::vector<wire_record> add)
{
    // The two SOA records carry the serials and are held apart from the deleted and added lists,
    // so those lists contain ordinary records only.
    return zone_diff{soa(from), soa(to), std::move(del), std::move(add)};
}

// A chain from serial 1 to 2 and from 2 to 5. Serials may jump; what counts is that each
// difference starts where the one before it ended. The hashes are arbitrary marks, and the bound
// of 1 << 20 bytes is far too large to drop anything. The tests for malformed files spoil copies
// of this journal.
zone_journal two_differences()
{
    zone_journal j;
    j.origin = wname("z.test");
    j.cls = C_IN;
    journal_append(j, diff(1, 2, {a("www.z.test", 1)}, {a("www.z.test", 2)}), 0x1111, 1 << 20);
    journal_append(j, diff(2, 5, {}, {a("new.z.test", 3)}), 0x2222, 1 << 20);
    return j;
}

int decode(const std::string& bytes, zone_journal& out, const char** why)
{
    return journal_decode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, out, why);
}

TEST(JournalFile, ReadsBackWhatWasWritten)
{
    const zone_journal j = two_differences();
    EXPECT_EQ(j.serial, 5u);
    std::string bytes;
    journal_encode(j, bytes);
    zone_journal back;
    // Starts as an empty string so that the failure message below can print it even if no reason
    // was set.
    const char* why = "";
    ASSERT_EQ(decode(bytes, back, &why), 0) << why;
    EXPECT_EQ(back.origin, j.origin);
    EXPECT_EQ(back.serial, 5u);
    // The journal keeps the hash of its last version only, so the mark given with the second
    // difference is the one that returns.
    EXPECT_EQ(back.hash, uint64_t(0x2222));
    ASSERT_EQ(back.diffs.size(), 2u);
    // The byte count must survive reading back, since the bound on the journal's size is measured
    // against it.
    EXPECT_EQ(back.bytes, j.bytes);
    EXPECT_EQ(back.diffs[0].add, j.diffs[0].add);
    EXPECT_EQ(back.diffs[1].new_soa, soa(5));
    // The search goes by the serial a difference starts from and returns its index. Serial 3 lies
    // inside the jump from 2 to 5, so no difference starts there and the answer is -1.
    EXPECT_EQ(journal_find(back, 2), 1);
    EXPECT_EQ(journal_find(back, 3), -1);
}

TEST(JournalFile, MalformedFilesAreRefused)
{
    std::string good;
    journal_encode(two_differences(), good);
    // The encoder writes a journal as it is given, without checking the chain. That lets the test
    // spoil one field in memory and leave the decoder to find it.
    zone_journal gap = two_differences();
    gap.diffs[1].old_soa = soa(3);  // 1->2, then 3->5
    std::string gapped;
    journal_encode(gap, gapped);
    zone_journal short_end = two_differences();
    // The last difference still ends at 5, so the journal claims a version that its own chain does
    // not reach.
    short_end.serial = 6;
    std::string wrong_end;
    journal_encode(short_end, wrong_end);
    zone_journal other = two_differences();
    other.diffs[0].new_soa = soa(2, "other.test");
    std::string other_zone;
    journal_encode(other, other_zone);
    std::string version = good;
    version[4] = 2;
    // The reason is compared word for word, which shows that the intended check refused the file
    // and not an earlier one. The two shortened files get different reasons depending on where the
    // cut falls.
    struct row {
        const char* what;
        std::string bytes;
        const char* why;
    } rows[] = {
        {"empty", "", "not a journal"},
        {"one byte short", good.substr(0, good.size() - 1), "truncated"},
        {"cut inside a record", good.substr(0, good.size() / 2), "bad record"},
        {"trailing garbage", good + "x", "bytes after the end"},
        {"another version", version, "unknown version"},
        {"differences with a gap", gapped, "differences out of order"},
        {"not ending at its serial", wrong_end, "differences do not end at its serial"},
        {"an SOA of another zone", other_zone, "bad record"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        zone_journal out;
        const char* why = "";
        EXPECT_EQ(decode(r.bytes, out, &why), -1);
        EXPECT_STREQ(why, r.why);
    }
}

TEST(JournalFile, TrimDropsTheOldestFirst)
{
    zone_journal j = two_differences();
    // The limit is exactly the size of the newer difference, and that one stays: the bound is
    // inclusive.
    const size_t last = zone_diff_bytes(j.diffs[1]);
    journal_trim(j, last);
    ASSERT_EQ(j.diffs.size(), 1u);
    EXPECT_EQ(zone_diff_from(j.diffs[0]), 2u);
    EXPECT_EQ(j.bytes, last);
    // Even an empty journal keeps its serial, the version from which the next difference will
    // start.
    journal_trim(j, 0);
    EXPECT_TRUE(j.diffs.empty());
    EXPECT_EQ(j.serial, 5u);
}

// ---- a zone's history -----------------------------------------------------------------

class History : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the directory's real name over the X characters, so this has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/journal-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/db.z.ixfr";
        captured_log.clear();
    }
    void TearDown() override
    {
        // Histories are kept per zone number outside the fixture, so zone 3 has to be forgotten or
        // the next test would inherit it. The file goes before the directory because rmdir removes
        // only empty ones.
        journal_forget(3);
        std::remove(path.c_str());
        rmdir(dir.c_str());
    }
    // Plays one load of zone 3. Records may be given in any order, since they are sorted here; gen
    // is the change mark of the load and takes a new value each time, even when the data stay the
    // same.
    void take(uint32_t serial, std::vector<wire_record> records, uint64_t gen, size_t limit = 1 << 20)
    {
        journal_take_version(3, "z.test", 1, path.c_str(), gen, soa(serial), sorted(std::move(records)),
                             limit);
    }
    std::string dir, path;
};

TEST_F(History, VersionsMakeDifferencesThatOutliveARestart)
{
    take(1, {a("www.z.test", 1), a("ns.z.test", 9)}, 10);
    take(2, {a("www.z.test", 2), a("ns.z.test", 9)}, 11);
    take(3, {a("www.z.test", 2), a("ns.z.test", 9), a("new.z.test", 4)}, 12);
    const zone_history* h = journal_history(3);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->journal.diffs.size(), 2u);
    EXPECT_EQ(h->journal.diffs[0].del, std::vector<wire_record>{a("www.z.test", 1)});
    EXPECT_EQ(h->journal.diffs[0].add, std::vector<wire_record>{a("www.z.test", 2)});
    EXPECT_TRUE(h->journal.diffs[1].del.empty());

    // A restart: the same version loaded again finds its journal on disk.
    journal_forget(3);
    // The records come in another order and with an unrelated change mark, so the journal on disk
    // has to be matched by serial and contents.
    take(3, {a("new.z.test", 4), a("www.z.test", 2), a("ns.z.test", 9)}, 40);
    // Fetched again, because the pointer from before belongs to the history that was just
    // forgotten.
    h = journal_history(3);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->journal.diffs.size(), 2u);
    EXPECT_EQ(journal_find(h->journal, 1), 0);
    EXPECT_TRUE(log_has(LOG_INFO, "2 differences from serial 1"));
}

TEST_F(History, JournalOfAnotherVersionIsDiscarded)
{
    take(1, {a("www.z.test", 1)}, 10);
    // Leaves a journal on disk that leads from serial 1 to 2; both rows then load a version it
    // does not describe.
    take(2, {a("www.z.test", 2)}, 11);
    struct row {
        const char* what;
        uint32_t serial;
        std::vector<wire_record> records;
        const char* log;
    } rows[] = {
        {"newer serial", 3, {a("www.z.test", 3)}, "leads to serial 2, the zone as loaded has serial 3"},
        {"same serial, other records", 2, {a("www.z.test", 9)}, "leads to serial 2 with other records"},
    };
    for (row& r : rows) {
        SCOPED_TRACE(r.what);
        // Forgetting drops the history in memory but not the file. The second row still expects a
        // journal leading to serial 2, so refusing it in the first row must leave the file in
        // place.
        journal_forget(3);
        captured_log.clear();
        take(r.serial, r.records, 50);
        // A refused journal still leaves the zone with a history, one without differences that
        // starts at the loaded version.
        ASSERT_NE(journal_history(3), nullptr);
        EXPECT_TRUE(journal_history(3)->journal.diffs.empty());
        EXPECT_TRUE(log_has(LOG_WARNING, r.log));
    }
}

TEST_F(History, SerialThatGoesBackEmptiesTheJournal)
{
    take(5, {a("www.z.test", 1)}, 10);
    take(6, {a("www.z.test", 2)}, 11);
    // A step back from 6 to 4 cannot extend the chain, so the difference from 5 to 6 is dropped
    // and the history starts over at 4.
    take(4, {a("www.z.test", 3)}, 12);
    EXPECT_TRUE(journal_history(3)->journal.diffs.empty());
    EXPECT_TRUE(log_has(LOG_WARNING, "went from serial 6 to 4"));
    // The same data loaded again (a new change mark) changes nothing.
    take(4, {a("www.z.test", 3)}, 13);
    // Only the step from 4 to 7 may be in the journal afterwards; a second difference would mean
    // that the reload of serial 4 had been recorded as a change.
    take(7, {a("www.z.test", 4)}, 14);
    EXPECT_EQ(journal_history(3)->journal.diffs.size(), 1u);
}

TEST_F(History, BoundDropsTheOldestDifferences)
{
    take(1, {a("www.z.test", 1)}, 10);
    take(2, {a("www.z.test", 2)}, 11);
    // Measures one difference to use as the next bound. The step from 2 to 3 takes the same space,
    // since just the serials and one address byte differ, so the bound has room for one of the
    // two.
    const size_t one = journal_history(3)->journal.bytes;
    take(3, {a("www.z.test", 3)}, 12, one);
    ASSERT_EQ(journal_history(3)->journal.diffs.size(), 1u);
    // With the oldest difference gone, the one from serial 2 moves to index 0, and serial 1 can no
    // longer be served.
    EXPECT_EQ(journal_find(journal_history(3)->journal, 2), 0);
    EXPECT_EQ(journal_find(journal_history(3)->journal, 1), -1);
}

}  // namespace
