// The bound of the cache: the least recently used records give way, zone
// data and hints never, and the names left empty go with them.
#include <cstring>
#include <string>

#include "records.h"
#include "resolve_support.h"
#include "settings.h"

namespace {

// Hands out the A records of name as an answer does.
void hand_out(const char* name)
{
    hash_table* htp = main_table;
    const char* fname = nullptr;
    namebuf* np = nlookup(name, &htp, &fname, 0);
    ASSERT_NE(np, nullptr);
    uint8_t msg[512] = {};
    comp_table comp;
    comp_reset(&comp, msg);
    addinfo_list add;
    char dname[DNS_NAME_TEXT_MAX];
    snprintf(dname, sizeof dname, "%s", name);
    int room = int(sizeof msg) - DNS_HEADER_SIZE, count = 0;
    EXPECT_GT(finddata(np, C_IN, T_A, msg, msg + DNS_HEADER_SIZE, dname, &room, &count, &comp, add),
              0);
    EXPECT_EQ(count, 1);
}

bool exists(const char* name)
{
    hash_table* htp = main_table;
    const char* fname = nullptr;
    namebuf* np = nlookup(name, &htp, &fname, 0);
    return np != nullptr && fname == name;
}

TEST_F(ResolveTest, CacheBoundLeastRecentlyUsedFirstNeverZoneDataOrHints)
{
    // Zone data and a hint in the main tree.
    int z = add_zone("zone.test");
    datum* zd = savedata(C_IN, T_A, 3600, a_data("192.0.2.1").data(), 4);
    zd->d_zone = int16_t(z);
    zd->d_cred = DB_C_ZONE;
    ASSERT_EQ(db_update("www.zone.test", zd, zd, 0, main_table), 0);
    datum* hint = savedata(C_IN, T_A, 0, a_data("192.0.2.2").data(), 4);
    hint->d_flags = DB_F_HINT;
    ASSERT_EQ(db_update("hint.test", hint, hint, 0, main_table), 0);
    const uint32_t before = db_cache_count;

    // 1,000 cached names, one a second; the first 50 handed out again last.
    const time_t t0 = tt.tv_sec;
    std::vector<std::string> names;
    for (int i = 0; i < 1000; i++) {
        tt.tv_sec = t0 + i;
        names.push_back("n" + std::to_string(i) + ".cache.test");
        cache(names.back().c_str(), T_A, a_data("198.51.100.1"), 86400);
    }
    EXPECT_EQ(db_cache_count, before + 1000);
    tt.tv_sec = t0 + 2000;
    for (int i = 0; i < 50; i++)
        hand_out(names[size_t(i)].c_str());

    EXPECT_EQ(db_cache_evict(2000), 0u);  // within its bound: nothing
    uint32_t gone = db_cache_evict(500);
    EXPECT_EQ(db_cache_count, 450u);  // down to 9/10 of the bound
    EXPECT_EQ(gone, before + 1000 - 450);
    for (int i = 0; i < 50; i++)
        EXPECT_TRUE(exists(names[size_t(i)].c_str())) << names[size_t(i)];
    // The newest of the rest stay, the oldest went with their names.
    EXPECT_TRUE(exists(names[999].c_str()));
    EXPECT_FALSE(exists(names[50].c_str()));
    EXPECT_FALSE(exists(names[500].c_str()));
    EXPECT_EQ(records("www.zone.test", T_A).size(), 1u);
    EXPECT_EQ(records("hint.test", T_A).size(), 1u);
}

TEST_F(ResolveTest, CacheBoundKeepsTheOrderWithinOneSecond)
{
    // Records linked and handed out within the same second still go in the
    // order they were used: the newest stay, the oldest go.
    std::vector<std::string> names;
    for (int i = 0; i < 1000; i++) {
        names.push_back("s" + std::to_string(i) + ".cache.test");
        cache(names.back().c_str(), T_A, a_data("198.51.100.2"), 86400);
    }
    hand_out(names[0].c_str());
    const uint32_t total = db_cache_count;
    EXPECT_EQ(db_cache_evict(500), total - 450);
    EXPECT_TRUE(exists(names[0].c_str()));
    for (int i = 1000 - 449; i < 1000; i++)
        EXPECT_TRUE(exists(names[size_t(i)].c_str())) << names[size_t(i)];
    EXPECT_FALSE(exists(names[1].c_str()));
    EXPECT_FALSE(exists(names[1000 - 450].c_str()));
}

}  // namespace
