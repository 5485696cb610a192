// Records of the database: reference counting across removal, the release
// checks, expiry by zone type, the cache-lifetime clamp and the cleaning
// walk.
#include <cstring>

#include "db_alloc.h"
#include "db_test_support.h"
#include "resolver/wire.h"

namespace {

// Adds nothing to DbTest. The tests store records through put and db_update, fetch the linked
// datum pointers back with records or node, and check counts, flags and links on the raw
// structures. Expiry tests move the shared clock tt by hand, so the order of clock steps and log
// clears inside a test matters.
class Records : public DbTest {};

TEST_F(Records, HeldRecordOutlivesRemovalUntilFreeNsp)
{
    ASSERT_EQ(put("example.com", as_cache(make_rec(T_NS, names_form({"ns1.example.net"})), DB_C_AUTH), UPD_NODATA),
              0);
    ASSERT_EQ(put("example.com", as_cache(make_rec(T_NS, names_form({"ns2.example.net"})), DB_C_AUTH), UPD_NODATA),
              0);
    std::vector<datum*> ns = records("example.com", T_NS);
    ASSERT_EQ(ns.size(), 2u);
    datum* nsp[3] = {ns[0], ns[1], nullptr};
    // A linked record already carries one count for the tree, so this raises it from 1 to 2.
    // Removal gives back the tree's count, which leaves the 1 checked below, and free_nsp gives
    // back the last one.
    for (datum* dp : ns)
        dp->d_rcnt++;  // a query holds them

    // Remove the set through the update gate.
    datum* pattern = savedata(C_IN, T_NS, 0, nullptr, 0);
    // A pattern of size 0 stands for the whole set of its class and type. Its credibility sets how
    // far the deletion reaches into cached data, so DB_C_AUTH covers both records.
    pattern->d_cred = DB_C_AUTH;
    EXPECT_EQ(db_update("example.com", pattern, nullptr, UPD_DELETE, main_table), 0);
    db_free(pattern);
    EXPECT_TRUE(records("example.com", T_NS).empty());
    for (datum* dp : ns) {
        EXPECT_EQ(dp->d_rcnt, 1u);
        EXPECT_EQ(dp->d_flags & DB_F_ACTIVE, 0u);
        // The link must be cleared on removal, because db_free panics on a record whose d_next is
        // still set.
        EXPECT_EQ(dp->d_next, nullptr);
        EXPECT_STREQ(reinterpret_cast<char*>(dp->d_data), dp == ns[0] ? "ns1.example.net"
                                                                      : "ns2.example.net");
    }
    free_nsp(nsp);  // frees both (ASan would flag a leak or a double free)
    EXPECT_EQ(nsp[0], nullptr);
    EXPECT_EQ(nsp[1], nullptr);
}

TEST_F(Records, FreeNspKeepsRecordsStillInTree)
{
    ASSERT_EQ(put("h.example.com", as_cache(make_a("192.0.2.7"), DB_C_ANSWER), 0), 0);
    datum* dp = records("h.example.com", T_A).at(0);
    dp->d_rcnt++;
    datum* nsp[2] = {dp, nullptr};
    free_nsp(nsp);
    EXPECT_EQ(nsp[0], nullptr);
    ASSERT_EQ(records("h.example.com", T_A).size(), 1u);
    // The count is 1 in the tree, 2 while held and 1 again here, so free_nsp must not free a
    // record that is still linked.
    EXPECT_EQ(dp->d_rcnt, 1u);
    EXPECT_NE(dp->d_flags & DB_F_ACTIVE, 0u);
}

TEST_F(Records, RmDatumUnlinksHeadMiddleAndTail)
{
    for (const char* a : {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"})
        ASSERT_EQ(put("h.example.com", as_cache(make_a(a), DB_C_ANSWER), 0), 0);
    namebuf* np = node("h.example.com");
    datum* d1 = np->data;
    datum* d2 = d1->d_next;
    datum* d3 = d2->d_next;
    datum* d4 = d3->d_next;
    EXPECT_EQ(d2->d_data[3], 2);  // appended in order
    // The third argument is the record before the one removed and the return value is the one
    // after it, so a walk can go on without touching the removed record. The list goes from
    // 1,2,3,4 to 1,3,4.
    EXPECT_EQ(rm_datum(d2, np, d1), d3);
    EXPECT_EQ(d1->d_next, d3);
    // A null predecessor means the head of the list, so np->data has to move on to d3.
    EXPECT_EQ(rm_datum(d1, np, nullptr), d3);
    EXPECT_EQ(np->data, d3);
    EXPECT_EQ(rm_datum(d4, np, d3), nullptr);
    EXPECT_EQ(d3->d_next, nullptr);
    EXPECT_EQ(d3->d_data[3], 3);
}

TEST_F(Records, SavedataAndSavename)
{
    const uint8_t data[] = {1, 2, 3};
    datum* dp = savedata(C_HS, T_NULL, 77, data, 3);
    EXPECT_EQ(dp->d_class, C_HS);
    EXPECT_EQ(dp->d_type, T_NULL);
    EXPECT_EQ(dp->d_ttl, 77u);
    EXPECT_EQ(dp->d_size, 3);
    EXPECT_EQ(memcmp(dp->d_data, data, 3), 0);
    EXPECT_EQ(dp->d_next, nullptr);
    EXPECT_EQ(dp->d_source, 0u);
    EXPECT_EQ(dp->d_flags | dp->d_cred | dp->d_clev | dp->d_rcode, 0u);
    EXPECT_EQ(dp->d_zone, 0);
    EXPECT_EQ(dp->d_rcnt, 0u);
    EXPECT_EQ(dp->d_resp_time, 0);
    db_free(dp);
    namebuf* np = savename("Host", 4);
    EXPECT_STREQ(np->label, "Host");
    EXPECT_EQ(np->label_len, 4);
    EXPECT_EQ(np->hash_value, 0u);
    EXPECT_EQ(np->parent, nullptr);
    EXPECT_EQ(np->children, nullptr);
    EXPECT_EQ(np->data, nullptr);
    // The node is in no hash table, so a local pointer serves as the head of its chain. Removing
    // the only node returns null as the next one and empties the head.
    namebuf* head = np;
    EXPECT_EQ(rm_name(np, &head, nullptr), nullptr);
    EXPECT_EQ(head, nullptr);
    char* s = savestr("copy");
    EXPECT_STREQ(s, "copy");
    free(s);
}

// Outside the sanitizer build a freed record stays in the database's own
// region, so its overwritten bytes can be looked at (the first word then
// links the free block).
TEST_F(Records, FreedRecordIsOverwritten)
{
    if (db_blocks_are_malloc)
        GTEST_SKIP() << "records are malloc blocks in this build";
    std::vector<uint8_t> data(40, 0x11);
    datum* dp = make_rec(T_TXT, data);
    const volatile uint8_t* bytes = reinterpret_cast<const uint8_t*>(dp);
    db_free(dp);
    for (size_t i = sizeof(void*); i < offsetof(datum, d_data) + data.size(); i++)
        ASSERT_EQ(bytes[i], 0x5E) << "byte " << i;
}

using RecordsDeath = Records;

TEST_F(RecordsDeath, BrokenInvariantsPanicWithStatus3)
{
    // The threadsafe style runs each death statement in a newly started copy of the test program,
    // so state left by earlier statements does not carry over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            datum* dp = savedata(C_IN, T_A, 0, nullptr, 0);
            dp->d_rcnt = 1;
            db_free(dp);
        },
        ::testing::ExitedWithCode(3), "db_free: d_rcnt != 0 - ABORT");
    EXPECT_EXIT(
        {
            datum* dp = savedata(C_IN, T_A, 0, nullptr, 0);
            dp->d_flags = DB_F_ACTIVE;
            db_free(dp);
        },
        ::testing::ExitedWithCode(3), "db_free: DB_F_ACTIVE set - ABORT");
    EXPECT_EXIT(
        {
            datum* dp = savedata(C_IN, T_A, 0, nullptr, 0);
            dp->d_next = dp;
            db_free(dp);
        },
        ::testing::ExitedWithCode(3), "db_free: d_next != 0 - ABORT");
    // The record is hung on the node by hand, so it lacks the DB_F_ACTIVE flag that a normal
    // insert sets, and rm_datum refuses to unlink it.
    EXPECT_EXIT(
        {
            namebuf* np = savename("x", 1);
            datum* dp = savedata(C_IN, T_A, 0, nullptr, 0);
            np->data = dp;
            rm_datum(dp, np, nullptr);
        },
        ::testing::ExitedWithCode(3), "rm_datum: DB_F_ACTIVE not set - ABORT");
    // A name that still owns a child table may not be removed, or its subtree would be lost. The
    // pattern lets other text, line breaks included, stand between the two parts of the message.
    EXPECT_EXIT(
        {
            namebuf* np = savename("x", 1);
            np->children = savehash(nullptr);
            namebuf* head = np;
            rm_name(np, &head, nullptr);
        },
        ::testing::ExitedWithCode(3), "non-nil hash pointer(.|\n)*rm_name - ABORT");
    // A record that is already linked may not be passed in as new data, since its single d_next
    // cannot serve two places in the tree.
    EXPECT_EXIT(
        {
            ASSERT_EQ(put("h.example.com", make_a("192.0.2.1"), 0), 0);
            datum* linked = records("h.example.com", T_A).at(0);
            db_update("h.example.com", nullptr, linked, 0, main_table);
        },
        ::testing::ExitedWithCode(3), "db_update: DB_F_ACTIVE set - ABORT");
    EXPECT_EXIT(panic("some text", ENOMEM), ::testing::ExitedWithCode(3),
                "some text: Cannot allocate memory - ABORT");
    EXPECT_EXIT(
        {
            datum* dp = savedata(C_IN, T_A, 0, nullptr, 0);
            dp->d_zone = 5;  // no such slot
            stale(dp);
        },
        ::testing::ExitedWithCode(3), "stale: impossible condition - ABORT");
}

TEST_F(RecordsDeath, NewHandlerPanics)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            util_install_new_handler();
            std::get_new_handler()();
        },
        ::testing::ExitedWithCode(3), "operator new: out of memory - ABORT");
}

TEST_F(Records, CacheExpiryAtTheExactSecond)
{
    // as_cache turns a lifetime in seconds into an absolute expiry time, so 0 means the current
    // second. The record is stale only once the clock has passed that time.
    datum* dp = as_cache(make_a("192.0.2.1"), DB_C_ANSWER, 0);
    EXPECT_EQ(dp->d_ttl, uint32_t(tt.tv_sec));
    EXPECT_EQ(stale(dp), 0);  // expiry equals now: still good
    tt.tv_sec++;
    EXPECT_EQ(stale(dp), 1);
    dp->d_flags = DB_F_HINT;  // hints never expire
    EXPECT_EQ(stale(dp), 0);
    db_free(dp);
}

TEST_F(Records, StaleByZoneType)
{
    int p = add_zone("p.example", Z_PRIMARY);
    int s = add_zone("s.example", Z_SECONDARY);
    int st = add_zone("st.example", Z_STUB);
    for (int z : {s, st}) {
        // Both zones start exactly at the limit: last refreshed 100 seconds ago with an interval
        // of 100. One more second makes the age 101 and expires them.
        zones[z].z_expire = 100;
        zones[z].z_lastupdate = tt.tv_sec - 100;
        zones[z].z_flags = ZONE_AUTH;
    }
    datum* dp = make_a("192.0.2.1", 1);
    dp->d_zone = int16_t(p);
    EXPECT_EQ(stale(dp), 0);  // primary: never
    dp->d_zone = int16_t(s);
    EXPECT_EQ(stale(dp), 0);  // expire interval equals the age: not yet
    tt.tv_sec++;
    EXPECT_FALSE(need_maint);
    // The check does more than return a result: it takes away the zone's ZONE_AUTH flag, asks for
    // maintenance and logs a notice.
    EXPECT_EQ(stale(dp), 1);
    EXPECT_EQ(zones[s].z_flags & ZONE_AUTH, 0);
    EXPECT_TRUE(need_maint);
    EXPECT_TRUE(log_has(LOG_NOTICE, "secondary zone \"s.example\" expired"));
    captured_log.clear();
    EXPECT_EQ(stale(dp), 1);
    EXPECT_FALSE(log_has(LOG_NOTICE, "expired"));  // at most once per 600 s
    tt.tv_sec += 600;
    EXPECT_EQ(stale(dp), 1);
    EXPECT_TRUE(log_has(LOG_NOTICE, "secondary zone \"s.example\" expired"));

    // Stub: hints never expire, other data as in a secondary.
    dp->d_zone = int16_t(st);
    dp->d_flags = DB_F_HINT;
    // The stub zone was refreshed 701 seconds ago by now, well past its interval of 100, so the 0
    // comes from the hint flag alone.
    EXPECT_EQ(stale(dp), 0);
    dp->d_flags = 0;
    EXPECT_EQ(stale(dp), 1);

    // A last refresh in the future is a time warp.
    zones[s].z_lastupdate = tt.tv_sec + 10;
    zones[s].z_flags = ZONE_AUTH;
    dp->d_zone = int16_t(s);
    EXPECT_EQ(stale(dp), 1);
    EXPECT_TRUE(log_has(LOG_NOTICE, "secondary zone \"s.example\" time warp"));
    EXPECT_EQ(zones[s].z_flags & ZONE_AUTH, 0);
    db_free(dp);
}

TEST_F(Records, CacheLifetimeClamp)
{
    const uint32_t now = uint32_t(tt.tv_sec);
    struct {
        uint32_t ttl;
        unsigned flags;
        int zone;
        uint32_t expected;
    } cases[] = {
        {now + MAX_CACHE_TTL + 1, 0, 0, now + MAX_CACHE_TTL},
        {now + MAX_CACHE_TTL, 0, 0, now + MAX_CACHE_TTL},
        {now + 5, 0, 0, now + 5},
        {now - 5, 0, 0, now - 5},  // already expired: left alone
        {now + MAX_CACHE_TTL * 2, DB_F_HINT, 0, now + MAX_CACHE_TTL * 2},
        {MAX_CACHE_TTL * 9, 0, 1, MAX_CACHE_TTL * 9},  // zone data: a TTL
    };
    // Cached records hold an absolute expiry, so the limit is now plus MAX_CACHE_TTL. A zone
    // record holds a relative TTL, which would be misread as a point in time if the clamp touched
    // it.
    for (auto& c : cases) {
        datum* dp = make_a("192.0.2.1", c.ttl);
        dp->d_flags = c.flags;
        dp->d_zone = int16_t(c.zone);
        db_clamp_cache_ttl(dp);
        EXPECT_EQ(dp->d_ttl, c.expected);
        db_free(dp);
    }
}

TEST_F(Records, CleanZoneDataRemovesRecordsNamesAndTables)
{
    int z = add_zone("example.com", Z_PRIMARY);
    ASSERT_EQ(put("example.com", as_zone(make_rec(T_SOA, [] {
                                             auto v = names_form({"ns.example.com", "h.example.com"});
                                             v.resize(v.size() + 20, 0);
                                             return v;
                                         }()),
                                         z),
                  UPD_NODATA),
              0);
    ASSERT_EQ(put("a.b.example.com", as_zone(make_a("192.0.2.1"), z), UPD_NODATA), 0);
    ASSERT_EQ(put("old.example.org", as_cache(make_a("192.0.2.2"), DB_C_ANSWER, 10), 0), 0);
    ASSERT_EQ(put("new.example.org", as_cache(make_a("192.0.2.3"), DB_C_ANSWER, 100), 0), 0);

    // Purge of expired cache data.
    tt.tv_sec += 50;
    // After 50 seconds the record with a lifetime of 10 has expired and the one with 100 has not.
    // Zone 0 selects cached data, and the last argument 0 limits the removal to stale records.
    clean_zone_data(main_table, 0, 0);
    EXPECT_EQ(node("old.example.org"), nullptr);
    EXPECT_NE(node("new.example.org"), nullptr);
    EXPECT_NE(node("a.b.example.com"), nullptr);

    // Dropping the zone: its names and emptied tables go.
    clean_zone_data(main_table, z, 1);
    // With 1 as the last argument the records go although data of a primary zone never becomes
    // stale. Names left without data and children go with them, from b up to com.
    EXPECT_EQ(node("a.b.example.com"), nullptr);
    EXPECT_EQ(node("example.com"), nullptr);
    namebuf* com = node("com");
    EXPECT_EQ(com, nullptr);
    namebuf* org = node("example.org");
    ASSERT_NE(org, nullptr);
    EXPECT_EQ(org->children->count, 1);
    EXPECT_EQ(main_table->count, 1);  // only "org"
}

}  // namespace
