// Names of the database: lookup with its found part and wildcard rule,
// table growth, the parent walk, full names and name containment.
#include <cstring>
#include <string>

#include "db_test_support.h"
#include "resolver/wire.h"

namespace {

class Names : public DbTest {
protected:
    namebuf* insert(const char* name, hash_table** htpp = &main_table)
    {
        const char* fname;
        namebuf* np = nlookup(name, htpp, &fname, 1);
        EXPECT_EQ(fname, name);
        return np;
    }
    // Looks name up without insert; returns the node and the offset of the
    // found part inside name (-1 when it points elsewhere).
    namebuf* find(const char* name, long* off, hash_table** htpp = &main_table)
    {
        const char* fname;
        namebuf* np = nlookup(name, htpp, &fname, 0);
        size_t n = strlen(name);
        *off = (fname >= name && fname <= name + n) ? long(fname - name) : -1;
        return np;
    }
};

TEST_F(Names, PartialLookupReturnsDeepestNodeAndSuffix)
{
    namebuf* com = insert("com");
    long off;
    EXPECT_EQ(find("h.example.com", &off), com);
    EXPECT_EQ(off, 10);  // "com"
    namebuf* ex = insert("example.com");
    EXPECT_EQ(find("h.example.com", &off), ex);
    EXPECT_EQ(off, 2);  // "example.com"
    EXPECT_EQ(find("h.example.org", &off), nullptr);
    EXPECT_EQ(off, -1);  // the placeholder: never a position in the name
    EXPECT_EQ(find("example.com", &off), ex);
    EXPECT_EQ(off, 0);
}

TEST_F(Names, WildcardMatchesOnlyAuthoritativeData)
{
    int z = add_zone("example.com", Z_PRIMARY);
    // Cached data under "*" is no wildcard.
    ASSERT_EQ(put("*.example.net", as_cache(make_a("192.0.2.1"), DB_C_ANSWER), 0), 0);
    namebuf* net = node("example.net");
    long off;
    EXPECT_EQ(find("a.b.example.net", &off), net);
    EXPECT_EQ(off, 4);

    // Zone data under "*": the whole name matches, however deep.
    ASSERT_EQ(put("*.example.com", as_zone(make_a("192.0.2.2"), z), UPD_NODATA), 0);
    namebuf* star = node("*.example.com");
    ASSERT_NE(star, nullptr);
    EXPECT_EQ(find("a.b.example.com", &off), star);
    EXPECT_EQ(off, 0);
    EXPECT_EQ(find("b.example.com", &off), star);
    EXPECT_EQ(off, 0);
    // An existing name is never shadowed by the wildcard.
    namebuf* www = insert("www.example.com");
    EXPECT_EQ(find("www.example.com", &off), www);
    EXPECT_EQ(off, 0);
    // Below an existing name without children the wildcard does not reach.
    EXPECT_EQ(find("x.www.example.com", &off), www);
    EXPECT_EQ(off, 2);
}

TEST_F(Names, CaseInsensitiveLookupKeepsFirstCase)
{
    namebuf* np = insert("h.example.com");
    long off;
    EXPECT_EQ(find("H.Example.COM", &off), np);
    EXPECT_EQ(off, 0);
    const char* again = "H.EXAMPLE.COM";
    const char* fname;
    EXPECT_EQ(nlookup(again, &main_table, &fname, 1), np);
    EXPECT_EQ(fname, again);
    char buf[DNS_NAME_TEXT_MAX];
    getname(np, buf, sizeof buf);
    EXPECT_STREQ(buf, "h.example.com");
}

TEST_F(Names, EscapedDotStaysInsideLabel)
{
    namebuf* np = insert("a\\.b.example.com");
    ASSERT_NE(np, nullptr);
    EXPECT_EQ(np->label_len, 4);
    EXPECT_EQ(std::string(np->label), "a\\.b");
    EXPECT_EQ(np->hash_value, db_label_hash("a\\.b", 4));
    char buf[DNS_NAME_TEXT_MAX];
    getname(np_parent(np), buf, sizeof buf);
    EXPECT_STREQ(buf, "example.com");
    long off;
    EXPECT_EQ(find("b.example.com", &off), np_parent(np));  // no label "b" was made
    EXPECT_EQ(off, 2);
    // An escaped backslash does not escape the dot after it.
    namebuf* two = insert("a\\\\.b.example.com");
    EXPECT_EQ(std::string(two->label), "a\\\\");
}

TEST_F(Names, LabelHashAndTextHash)
{
    EXPECT_EQ(db_label_hash("*", 1), 10u);
    EXPECT_EQ(db_label_hash("", 0), 0u);
    EXPECT_EQ(db_label_hash("WwW", 3), db_label_hash("www", 3));
    // rotate-left-3 then add (byte & 0x1F): 'a' & 0x1F = 1, 'b' = 2
    EXPECT_EQ(db_label_hash("ab", 2), (1u << 3) + 2u);
    // bytes of 0x80 and above are not folded
    EXPECT_EQ(db_label_hash("\xC1", 1), 0xC1u & 0x1F);
    EXPECT_EQ(text_hash("Ab"), (2u * 'a' + 'b') % 919);
    EXPECT_EQ(text_hash("ab"), text_hash("AB"));
    EXPECT_TRUE(is_wildcard_label("*"));
    EXPECT_FALSE(is_wildcard_label("**"));
    EXPECT_FALSE(is_wildcard_label(""));
}

TEST_F(Names, GrowthReplacesTopTableAndChildTables)
{
    hash_table* first = main_table;
    EXPECT_EQ(first->size, 2);
    char names[30][8];
    for (int i = 0; i < 4; i++) {
        snprintf(names[i], sizeof names[i], "n%d", i);
        insert(names[i]);
    }
    EXPECT_EQ(main_table, first);
    EXPECT_EQ(main_table->size, 2);
    snprintf(names[4], sizeof names[4], "n4");
    insert(names[4]);  // count 5 > 2 * 2
    EXPECT_NE(main_table, first);
    EXPECT_EQ(main_table->size, 11);
    EXPECT_EQ(main_table->count, 5);
    for (int i = 5; i < 22; i++) {
        snprintf(names[i], sizeof names[i], "n%d", i);
        insert(names[i]);
    }
    EXPECT_EQ(main_table->size, 11);
    snprintf(names[22], sizeof names[22], "n22");
    insert(names[22]);  // count 23 > 22
    EXPECT_EQ(main_table->size, 113);
    long off;
    for (int i = 0; i < 23; i++) {
        namebuf* np = find(names[i], &off);
        ASSERT_NE(np, nullptr) << names[i];
        EXPECT_EQ(off, 0);
        EXPECT_STREQ(np->label, names[i]);
    }

    // The same through a local copy of hint_table: the copy and the global
    // are both updated.
    hash_table* local = hint_table;
    for (int i = 0; i < 5; i++)
        insert(names[i], &local);
    EXPECT_EQ(local, hint_table);
    EXPECT_EQ(hint_table->size, 11);

    // A child table grows in place of the parent's pointer.
    namebuf* parent = insert("example.com");
    char kids[5][24];
    for (int i = 0; i < 5; i++) {
        snprintf(kids[i], sizeof kids[i], "k%d.example.com", i);
        insert(kids[i]);
    }
    ASSERT_NE(parent->children, nullptr);
    EXPECT_EQ(parent->children->size, 11);
    EXPECT_EQ(parent->children->count, 5);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(np_parent(find(kids[i], &off)), parent);
}

TEST_F(Names, GrowthSequence)
{
    const int32_t seq[] = {2, 11, 113, 337, 977, 2053, 4073, 8011, 16023, 32047};
    for (size_t i = 0; i + 1 < sizeof seq / sizeof seq[0]; i++)
        EXPECT_EQ(db_next_table_size(seq[i]), seq[i + 1]);
    EXPECT_EQ(db_next_table_size(5), 11);  // not in the list: 2 * size + 1
}

TEST_F(Names, ParentOfTopLevelNodeIsRootWhenRootExists)
{
    namebuf* com = insert("com");
    EXPECT_EQ(np_parent(com), nullptr);  // no root node yet
    namebuf* root = insert("");
    EXPECT_EQ(root->label_len, 0);
    EXPECT_EQ(np_parent(com), root);
    EXPECT_EQ(np_parent(root), nullptr);
    // In the hint tree the hint root is the parent.
    namebuf* hcom = insert("com", &hint_table);
    EXPECT_EQ(np_parent(hcom), nullptr);
    namebuf* hroot = insert("", &hint_table);
    EXPECT_EQ(np_parent(hcom), hroot);
    char buf[8];
    getname(root, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
}

TEST_F(Names, GetnameTooLong)
{
    namebuf* np = insert("abcdefgh.example.com");
    char buf[DNS_NAME_TEXT_MAX];
    getname(np, buf, 21);  // exactly fits "abcdefgh.example.com" + NUL
    EXPECT_STREQ(buf, "abcdefgh.example.com");
    captured_log.clear();
    getname(np, buf, 20);
    EXPECT_STREQ(buf, "Name_Too_Long");
    EXPECT_TRUE(log_has(LOG_INFO, "domain name too long: abcdefgh.example"));
    getname(np, buf, 6);
    EXPECT_STREQ(buf, "Name_");
}

struct in_domain_case {
    const char* name;
    const char* domain;
    int expected;
};

TEST(NameInDomain, Table)
{
    const in_domain_case cases[] = {
        {"example.com.", "COM", 1},
        {"example.com", "com.", 1},
        {"xexample.com", "example.com", 0},
        {"example.com", "example.com", 1},
        {"EXAMPLE.com", "example.COM", 1},
        {"a.example.com", "example.com", 1},
        {"anything.at.all", "", 1},
        {"", "", 1},
        {"x", ".", 1},
        {"com", "example.com", 0},
        {".com", "com", 0},                       // tail must be at least 2 bytes longer
        {"a\\.example.com", "example.com", 0},    // the dot before the tail is escaped
        {"a\\\\.example.com", "example.com", 1},  // escaped backslash, plain dot
        {"example.com\\.", "example.com", 0},     // escaped trailing dot is kept
        {"example.com\\\\.", "example.com\\\\", 1},
    };
    for (const in_domain_case& c : cases)
        EXPECT_EQ(name_in_domain(c.name, c.domain), c.expected)
            << "\"" << c.name << "\" in \"" << c.domain << "\"";
}

TEST(DbGetclev, Table)
{
    EXPECT_EQ(db_getclev(""), 0);
    EXPECT_EQ(db_getclev("com"), 1);
    EXPECT_EQ(db_getclev("example.com"), 2);
    EXPECT_EQ(db_getclev("sub.example.com"), 3);
    EXPECT_EQ(db_getclev("a\\.b.com"), 2);
}

TEST(Match, Table)
{
    datum* dp = savedata(C_IN, T_MX, 0, nullptr, 0);
    struct {
        int cls, type, expected;
    } cases[] = {
        {C_IN, T_MX, 1},
        {C_ANY, T_MX, 1},
        {C_IN, T_ANY, 1},
        {C_ANY, T_ANY, 1},
        {C_HS, T_MX, 0},
        {C_IN, T_A, 0},
        {C_HS, T_ANY, 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(match(dp, c.cls, c.type), c.expected) << c.cls << "/" << c.type;
    db_free(dp);
}

TEST_F(Names, OverlongNamesAndLabelsAreRefused)
{
    std::string label(256, 'a');
    std::string name = label + ".com";
    const char* fname;
    EXPECT_EQ(nlookup(name.c_str(), &main_table, &fname, 1), nullptr);
    insert("com");
    long off;
    EXPECT_NE(find(name.c_str(), &off), nullptr);  // com, a partial match
    EXPECT_EQ(off, 257);
    std::string huge(2000, 'a');
    EXPECT_EQ(nlookup(huge.c_str(), &main_table, &fname, 1), nullptr);
}

}  // namespace
