// Reading the tree from another thread: walks that keep their place while
// the tree changes between their steps, the zone change marks, and the
// exclusion of the write guard while a walk is registered.
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db_lock.h"
#include "db_test_support.h"
#include "resolver/wire.h"

namespace {

class Walk : public DbTest {
protected:
    void TearDown() override
    {
        if (registered)
            db_walk_unregister(&w);
        DbTest::TearDown();
    }

    namebuf* insert(const std::string& name)
    {
        const char* fname;
        return nlookup(name.c_str(), &main_table, &fname, 1);
    }
    static std::string full(const namebuf* np)
    {
        char buf[DNS_NAME_TEXT_MAX];
        getname(np, buf, sizeof buf);
        return buf;
    }
    // The rest of the walk, descending everywhere, as full names.
    std::vector<std::string> rest()
    {
        std::vector<std::string> out;
        int level;
        while (namebuf* np = db_walk_next(&w, &level)) {
            out.push_back(full(np));
            db_walk_descend(&w, np);
        }
        return out;
    }
    void begin(namebuf* top)
    {
        db_walk_begin(&w, top->children);
        db_walk_register(&w);
        registered = true;
    }

    db_walk w{};
    bool registered = false;
};

TEST_F(Walk, VisitsEverySubtreeNodeOnceParentsFirst)
{
    namebuf* top = insert("z.test");
    std::set<std::string> want;
    for (int i = 0; i < 30; i++) {
        std::string a = "a" + std::to_string(i) + ".z.test";
        insert("x." + a);
        want.insert(a);
        want.insert("x." + a);
    }
    insert("other.test");
    begin(top);
    std::vector<std::string> got = rest();
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
    EXPECT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        if (got[i].rfind("x.", 0) == 0) {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(got[i - 1], got[i].substr(2)) << "a child comes right after its parent";
        }
    }
}

// One-letter labels hash to their letter & 0x1F: "a", "c", "e" and "g" all
// fall into bucket 1 of a 2-bucket table, one chain g, e, c, a (newest
// first), so the walk's next node is known.
TEST_F(Walk, SkipsNamesRemovedBetweenSteps)
{
    namebuf* top = insert("z.test");
    for (const char* l : {"a", "c", "e", "g"})
        insert(std::string(l) + ".z.test");
    ASSERT_EQ(top->children->size, 2);
    int z = add_zone("z.test", Z_PRIMARY);
    ASSERT_EQ(put("g.z.test", as_zone(make_a("192.0.2.1"), z), 0), 0);
    ASSERT_EQ(put("a.z.test", as_zone(make_a("192.0.2.2"), z), 0), 0);

    begin(top);
    int level;
    namebuf* first = db_walk_next(&w, &level);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(full(first), "g.z.test");
    EXPECT_EQ(level, 1);
    // The cleaning walk frees e and c, the walk's next node among them.
    clean_zone_data(main_table, 0, 0);
    EXPECT_EQ(top->children->count, 2);
    EXPECT_EQ(rest(), std::vector<std::string>{"a.z.test"});
}

TEST_F(Walk, TableEmptiedUnderTheWalkCountsAsWalked)
{
    namebuf* top = insert("z.test");
    int z = add_zone("z.test", Z_PRIMARY);
    ASSERT_EQ(put("keep.z.test", as_zone(make_a("192.0.2.1"), z), 0), 0);
    namebuf* mid = insert("mid.z.test");
    ASSERT_EQ(put("mid.z.test", as_zone(make_a("192.0.2.2"), z), 0), 0);
    for (const char* l : {"a", "c", "e"})
        insert(std::string(l) + ".mid.z.test");

    begin(top);
    int level;
    namebuf* np;
    bool keep_seen = false;
    while ((np = db_walk_next(&w, &level)) != nullptr && np != mid)
        keep_seen = true;
    ASSERT_EQ(np, mid);
    db_walk_descend(&w, mid);
    namebuf* inner = db_walk_next(&w, &level);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(level, 2);
    clean_zone_data(main_table, 0, 0);  // mid's children and their table go
    EXPECT_EQ(mid->children, nullptr);
    // The walk goes on after mid's children, with mid's siblings.
    EXPECT_EQ(rest(), keep_seen ? std::vector<std::string>{}
                                : std::vector<std::string>{"keep.z.test"});
}

TEST_F(Walk, GrownTableMarksTheWalkMoved)
{
    namebuf* top = insert("z.test");
    insert("a.z.test");
    insert("b.z.test");
    begin(top);
    int level;
    ASSERT_NE(db_walk_next(&w, &level), nullptr);
    EXPECT_FALSE(w.moved);
    for (int i = 0; i < 10; i++)
        insert("g" + std::to_string(i) + ".z.test");  // 2 buckets grow to 11
    EXPECT_TRUE(w.moved);
    EXPECT_EQ(db_walk_next(&w, &level), nullptr);
}

TEST_F(Walk, ZoneMarksChangeWithTheZonesRecordsOnly)
{
    int z = add_zone("z.test", Z_PRIMARY);
    int y = add_zone("y.test", Z_PRIMARY);
    ASSERT_EQ(put("a.z.test", as_zone(make_a("192.0.2.1"), z), 0), 0);
    uint64_t gz = db_zone_gen(z), gy = db_zone_gen(y);
    EXPECT_NE(gz, 0u);
    // Cached data and another zone's data leave the mark alone.
    ASSERT_EQ(put("c.example", as_cache(make_a("192.0.2.3"), DB_C_ANSWER), 0), 0);
    ASSERT_EQ(put("a.y.test", as_zone(make_a("192.0.2.4"), y), 0), 0);
    EXPECT_EQ(db_zone_gen(z), gz);
    EXPECT_NE(db_zone_gen(y), gy);
    // Adding and removing records of the zone renew it.
    ASSERT_EQ(put("b.z.test", as_zone(make_a("192.0.2.2"), z), 0), 0);
    uint64_t g2 = db_zone_gen(z);
    EXPECT_NE(g2, gz);
    clean_zone_data(main_table, z, 1);
    EXPECT_NE(db_zone_gen(z), g2);
    // A slot freed and taken again never shows an old mark.
    uint64_t last = db_zone_gen(z);
    zone_free_slot(z);
    int again = add_zone("z.test", Z_PRIMARY);
    ASSERT_EQ(again, z);
    ASSERT_EQ(put("a.z.test", as_zone(make_a("192.0.2.1"), again), 0), 0);
    EXPECT_GT(db_zone_gen(again), last);
}

// A reader holds the read lock for a while; the main thread's write guard
// must wait for it exactly when a walk is registered.
TEST_F(Walk, WriteGuardExcludesReadersOnlyWhileAWalkIsRegistered)
{
    for (bool with_walk : {false, true}) {
        if (with_walk) {
            db_walk_begin(&w, nullptr);
            db_walk_register(&w);
            registered = true;
        }
        EXPECT_EQ(db_walk_count(), with_walk ? 1 : 0);
        std::atomic<bool> inside{false}, left{false};
        std::thread reader([&] {
            db_read_guard g;
            inside = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            left = true;
        });
        while (!inside)
            std::this_thread::yield();
        bool reader_done;
        {
            db_write_guard g;
            db_write_guard nested;  // nests without locking again
            reader_done = left;
        }
        reader.join();
        EXPECT_EQ(reader_done, with_walk);
    }
    db_walk_unregister(&w);
    registered = false;
    EXPECT_EQ(db_walk_count(), 0);
}

// A walk registered inside a write section that began with none (an
// outbound transfer started while the main thread answers over TCP): its
// reading thread must not get in before the section ends, and the main
// thread may end a walk inside the section without waiting on itself.
TEST_F(Walk, WalkRegisteredInsideASectionKeepsItsReaderOutUntilTheEnd)
{
    std::atomic<bool> inside{false};
    std::thread reader;
    bool reader_was_in = true;
    {
        db_write_guard section;
        db_walk w2;
        db_walk_begin(&w2, nullptr);
        db_walk_register(&w2);
        db_walk_unregister(&w2);  // a transfer that failed to start
        db_walk_begin(&w, nullptr);
        db_walk_register(&w);
        registered = true;
        reader = std::thread([&] {
            db_read_guard g;
            inside = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reader_was_in = inside;
    }
    reader.join();
    EXPECT_FALSE(reader_was_in);
    EXPECT_TRUE(inside);
    EXPECT_EQ(db_walk_count(), 1);
}

}  // namespace
