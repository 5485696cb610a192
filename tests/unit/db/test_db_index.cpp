// The exact-name index beside the tree: built by the first lookup, kept
// current by insertion, removal, table growth and the replacement of
// main_table, matching names ignoring case, growing its own table, and
// answering nlookup exactly as the tree does.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db_index.h"
#include "db_test_support.h"
#include "resolver/wire.h"

namespace {

class Index : public DbTest {
protected:
    void TearDown() override
    {
        db_index_use(true);
        DbTest::TearDown();
    }
    namebuf* insert(const char* name, hash_table** htpp = &main_table)
    {
        const char* fname;
        return nlookup(name, htpp, &fname, 1);
    }
    // The tree's own answer: the node and the offset of the found part (-1
    // for the placeholder).
    std::pair<namebuf*, long> tree_lookup(const char* name)
    {
        db_index_use(false);
        auto r = lookup(name);
        db_index_use(true);
        return r;
    }
    std::pair<namebuf*, long> lookup(const char* name)
    {
        const char* fname = nullptr;
        hash_table* htp = main_table;
        namebuf* np = nlookup(name, &htp, &fname, 0);
        size_t n = strlen(name);
        long off = (fname >= name && fname <= name + n) ? long(fname - name) : -1;
        return {np, off};
    }
};

TEST_F(Index, InsertionEntersEveryNodeOfTheMainTree)
{
    int z = add_zone("example.com", Z_PRIMARY);
    ASSERT_EQ(put("www.example.com", as_zone(make_a("192.0.2.1"), z), UPD_NODATA), 0);
    ASSERT_EQ(put("", as_cache(make_a("192.0.2.9"), DB_C_ANSWER), 0), 0);
    EXPECT_EQ(db_index_count(), 0u);  // built by the first lookup
    // The name, its empty ancestors, the root and the top-level label.
    for (const char* name : {"www.example.com", "example.com", "com", ""}) {
        SCOPED_TRACE(name);
        namebuf* np = db_index_find(name);
        ASSERT_NE(np, nullptr);
        char buf[DNS_NAME_TEXT_MAX];
        getname(np, buf, sizeof buf);
        EXPECT_STREQ(buf, name);
    }
    EXPECT_EQ(db_index_count(), 4u);
    EXPECT_EQ(db_index_find("ftp.example.com"), nullptr);
    EXPECT_EQ(db_index_find("example"), nullptr);
    EXPECT_EQ(db_index_verify(), 0);

    // Names made once the index is built go in as they are made.
    ASSERT_EQ(put("ftp.example.com", as_zone(make_a("192.0.2.2"), z), UPD_NODATA), 0);
    EXPECT_NE(db_index_find("ftp.example.com"), nullptr);
    EXPECT_EQ(db_index_count(), 5u);
    // Hints live in their own tree, which the index leaves alone.
    ASSERT_EQ(put("hint.example.com", make_a("192.0.2.3"), 0, hint_table), 0);
    EXPECT_EQ(db_index_find("hint.example.com"), nullptr);
    EXPECT_EQ(db_index_count(), 5u);
    EXPECT_EQ(db_index_verify(), 0);
}

TEST_F(Index, NamesMatchIgnoringCaseWithEscapesKept)
{
    namebuf* h = insert("h.example.com");
    namebuf* dot = insert("a\\.b.example.com");        // one label "a\.b"
    namebuf* bs = insert("c\\\\.example.com");         // label "c\\" (an escaped backslash)
    namebuf* eight = insert("\xC9t\xE9.example.com");  // bytes above 0x7F are not folded
    EXPECT_EQ(db_index_find("H.Example.COM"), h);
    EXPECT_EQ(db_index_find("A\\.B.EXAMPLE.com"), dot);
    EXPECT_EQ(db_index_find("C\\\\.example.COM"), bs);
    EXPECT_EQ(db_index_find("\xC9T\xE9.example.com"), eight);
    EXPECT_EQ(db_index_find("\xE9t\xE9.example.com"), nullptr);
    // "a\.b" is one label: "b.example.com" was never made.
    EXPECT_EQ(db_index_find("b.example.com"), nullptr);
    EXPECT_EQ(db_index_find("a.b.example.com"), nullptr);

    // The hash of a request's wire name is the hash of its text form.
    struct wire_case {
        std::vector<uint8_t> wire;
        const char* text;
    };
    const wire_case cases[] = {
        {{1, 'H', 7, 'E', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0}, "h.example.com"},
        {{3, 'a', '.', 'b', 3, 'c', 'o', 'm', 0}, "a\\.b.com"},
        {{2, 'c', '\\', 3, 'c', 'o', 'm', 0}, "c\\\\.com"},
        {{3, 'x', 0, 'y', 0}, "x\\000y"},
        {{0}, ""},
    };
    for (const wire_case& c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t h = 0;
        ASSERT_TRUE(db_wire_name_hash(c.wire.data(), c.wire.data() + c.wire.size(), &h));
        EXPECT_EQ(h, db_name_hash(c.text));
    }
    EXPECT_NE(db_name_hash("ab.c"), db_name_hash("a.bc"));
    const uint8_t compressed[] = {1, 'a', 0xC0, 12};
    uint64_t hw;
    EXPECT_FALSE(db_wire_name_hash(compressed, compressed + sizeof compressed, &hw));
    const uint8_t cut[] = {3, 'a', 'b'};
    EXPECT_FALSE(db_wire_name_hash(cut, cut + sizeof cut, &hw));
}

TEST_F(Index, RemovalByCleaningAndByFreeingTheTree)
{
    int z = add_zone("example.com", Z_PRIMARY);
    ASSERT_EQ(put("a.example.com", as_zone(make_a("192.0.2.1"), z), UPD_NODATA), 0);
    ASSERT_EQ(put("b.example.com", as_zone(make_a("192.0.2.2"), z), UPD_NODATA), 0);
    ASSERT_EQ(put("c.example.net", as_cache(make_a("192.0.2.3"), DB_C_ANSWER, 10), 0), 0);
    EXPECT_NE(db_index_find("c.example.net"), nullptr);
    EXPECT_EQ(db_index_count(), 7u);  // a, b, example.com, com, c, example.net, net

    // The cached name expires; the cleaning walk removes it and its empty
    // ancestors.
    tt.tv_sec += 11;
    clean_zone_data(main_table, 0, 0);
    EXPECT_EQ(db_index_find("c.example.net"), nullptr);
    EXPECT_EQ(db_index_find("net"), nullptr);
    EXPECT_NE(db_index_find("a.example.com"), nullptr);
    EXPECT_EQ(db_index_count(), 4u);
    EXPECT_EQ(db_index_verify(), 0);

    // The zone goes.
    clean_zone_data(main_table, z, 1);
    EXPECT_EQ(db_index_find("a.example.com"), nullptr);
    EXPECT_EQ(db_index_count(), 0u);
    EXPECT_EQ(db_index_verify(), 0);

    // Names come back into the same tree; freeing the tree drops them all.
    ASSERT_EQ(put("a.example.com", as_zone(make_a("192.0.2.1"), z), UPD_NODATA), 0);
    EXPECT_NE(db_index_find("a.example.com"), nullptr);
    db_free_tree(main_table);
    main_table = savehash(nullptr);
    EXPECT_EQ(db_index_count(), 0u);
    EXPECT_EQ(db_index_find("a.example.com"), nullptr);
    EXPECT_EQ(db_index_verify(), 0);
}

TEST_F(Index, GrowsAndFollowsTheGrowingTopTable)
{
    // Thousands of names under a few parents and many top-level labels:
    // the index's table grows many times, and so does main_table.
    std::vector<std::string> names;
    for (int i = 0; i < 6000; i++)
        names.push_back("n" + std::to_string(i) + ".p" + std::to_string(i % 7) + ".test");
    for (int i = 0; i < 300; i++)
        names.push_back("top" + std::to_string(i));
    hash_table* first = main_table;
    size_t bytes0 = 0;
    for (size_t i = 0; i < names.size(); i++) {
        ASSERT_NE(insert(names[i].c_str()), nullptr);
        if (i == 0) {
            ASSERT_NE(db_index_find(names[0].c_str()), nullptr);  // built now: the rest goes in one by one
            bytes0 = db_index_bytes();
        }
    }
    EXPECT_NE(main_table, first);
    EXPECT_GT(db_index_bytes(), bytes0);
    EXPECT_EQ(db_index_count(), names.size() + 7 + 1);  // p0..p6, test
    EXPECT_EQ(db_index_verify(), 0);
    for (const std::string& n : names) {
        namebuf* np = db_index_find(n.c_str());
        ASSERT_NE(np, nullptr) << n;
        EXPECT_EQ(lookup(n.c_str()).first, np);
    }

    // Half of them removed (through the cleaning walk, as the zone purge
    // does), the rest still found.
    int z = add_zone("test", Z_PRIMARY);
    for (size_t i = 0; i < names.size(); i += 2)
        ASSERT_EQ(put(names[i].c_str(), as_zone(make_a("192.0.2.1"), z), UPD_NODATA), 0);
    for (size_t i = 1; i < names.size(); i += 2)
        ASSERT_EQ(put(names[i].c_str(), as_cache(make_a("192.0.2.2"), DB_C_ANSWER, 10), 0), 0);
    tt.tv_sec += 11;
    clean_zone_data(main_table, 0, 0);
    EXPECT_EQ(db_index_verify(), 0);
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_EQ(db_index_find(names[i].c_str()) != nullptr, i % 2 == 0) << names[i];
}

TEST_F(Index, FollowsAReplacedMainTable)
{
    namebuf* a = insert("a.example");
    EXPECT_EQ(db_index_find("a.example"), a);
    hash_table* first = main_table;
    hash_table* second = savehash(nullptr);
    main_table = second;
    // The next lookup indexes the table now in place.
    EXPECT_EQ(db_index_find("a.example"), nullptr);
    EXPECT_EQ(lookup("a.example").first, nullptr);
    namebuf* b = insert("b.example");
    EXPECT_EQ(db_index_find("b.example"), b);
    EXPECT_EQ(db_index_count(), 2u);  // b.example, example
    main_table = first;
    namebuf* c = insert("c.example");         // the index describes the other table: left out
    EXPECT_EQ(lookup("a.example").first, a);  // and now built from this tree
    EXPECT_EQ(db_index_find("c.example"), c);
    EXPECT_EQ(db_index_count(), 3u);
    EXPECT_EQ(db_index_verify(), 0);
    db_free_tree(second);
    EXPECT_EQ(db_index_count(), 3u);
}

TEST_F(Index, LookupsAgreeWithTheTree)
{
    int z = add_zone("example.com", Z_PRIMARY);
    ASSERT_EQ(put("*.example.com", as_zone(make_a("192.0.2.1"), z), UPD_NODATA), 0);
    ASSERT_EQ(put("www.example.com", as_zone(make_a("192.0.2.2"), z), UPD_NODATA), 0);
    ASSERT_EQ(put("x.*.example.com", as_zone(make_a("192.0.2.3"), z), UPD_NODATA), 0);
    ASSERT_EQ(put("*.example.net", as_cache(make_a("192.0.2.4"), DB_C_ANSWER), 0), 0);
    ASSERT_EQ(put("a\\.b.example.org", as_cache(make_a("192.0.2.5"), DB_C_ANSWER), 0), 0);
    ASSERT_EQ(put("deep.a.b.c.example.org", as_cache(make_a("192.0.2.6"), DB_C_ANSWER), 0), 0);
    ASSERT_EQ(put("", as_cache(make_a("192.0.2.7"), DB_C_ANSWER), 0), 0);
    insert("*");
    std::string long_label(300, 'l');
    std::string long_name;
    for (int i = 0; i < 520; i++)
        long_name += "a.";
    long_name += "example.org";
    std::string many_labels;
    for (int i = 0; i < 200; i++)
        many_labels += "b.";
    many_labels += "c.example.org";
    insert(many_labels.c_str());
    const std::string queries[] = {
        "www.example.com",
        "WWW.EXAMPLE.COM",
        "ftp.example.com",
        "a.b.example.com",
        "x.y.example.com",
        "x.*.example.com",
        "y.x.*.example.com",
        "example.com",
        "com",
        "a.example.net",
        "example.net",
        "a\\.b.example.org",
        "A\\.B.example.org",
        "b.example.org",
        "c.example.org",
        "x.deep.a.b.c.example.org",
        "a.b.c.example.org",
        "",
        "nothing.here",
        "org",
        "other.tld",
        long_label + ".example.org",
        "x." + long_label + ".com",
        long_name,
        many_labels,
        "x." + many_labels,
        "trailing\\",
        "a..example.com",
        "example.com.",
    };
    for (const std::string& q : queries) {
        SCOPED_TRACE(q.substr(0, 60));
        auto want = tree_lookup(q.c_str());
        auto got = lookup(q.c_str());
        EXPECT_EQ(got.first, want.first);
        EXPECT_EQ(got.second, want.second);
    }

    // Random names over a small alphabet, inserted and looked up.
    std::mt19937 rng(5);
    const char* labels[] = {"a", "B", "c", "*", "dd", "e\\.f"};
    auto random_name = [&] {
        std::string n;
        int depth = 1 + int(rng() % 4);
        for (int i = 0; i < depth; i++)
            n += std::string(labels[rng() % 6]) + ".";
        return n + "example.com";
    };
    for (int i = 0; i < 200; i++) {
        std::string n = random_name();
        if (i % 2 == 0)
            (void)put(n.c_str(), as_zone(make_a("192.0.2.8"), z), UPD_NODATA);
    }
    for (int i = 0; i < 500; i++) {
        std::string q = random_name();
        SCOPED_TRACE(q);
        auto want = tree_lookup(q.c_str());
        auto got = lookup(q.c_str());
        EXPECT_EQ(got.first, want.first);
        EXPECT_EQ(got.second, want.second);
    }
    EXPECT_EQ(db_index_verify(), 0);
}

}  // namespace
