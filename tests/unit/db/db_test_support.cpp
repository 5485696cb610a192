// Record builders and fixture of the database tests.
#include "db_test_support.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "resolver/wire.h"

void append(std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    a.reserve(a.size() + b.size());
    for (uint8_t c : b)
        a.push_back(c);
}

void append(std::vector<uint8_t>& a, const char* p, size_t n)
{
    a.reserve(a.size() + n);
    for (size_t i = 0; i < n; i++)
        a.push_back(uint8_t(p[i]));
}

datum* make_a(const char* dotted, uint32_t ttl)
{
    in_addr a{};
    // A bad address only records a failure here; the function goes on and still returns a record.
    EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1);
    return savedata(C_IN, T_A, ttl, reinterpret_cast<const uint8_t*>(&a), 4);
}

datum* make_rec(int type, const std::vector<uint8_t>& data, uint32_t ttl)
{
    return savedata(C_IN, type, ttl, data.data(), int(data.size()));
}

datum* as_zone(datum* dp, int zone)
{
    dp->d_zone = int16_t(zone);
    dp->d_cred = DB_C_ZONE;
    // The level counts the labels of the origin, 2 for "example.com", so the zone slot must be
    // filled before this call.
    dp->d_clev = unsigned(db_getclev(zones[zone].z_origin));
    return dp;
}

datum* as_cache(datum* dp, unsigned cred, uint32_t ttl)
{
    dp->d_zone = 0;
    dp->d_cred = cred;
    dp->d_clev = 0;
    // Cached records hold an absolute expiry time, replacing the builder's ttl: at 1000000000 a
    // ttl of 10 stores 1000000010.
    dp->d_ttl = uint32_t(tt.tv_sec) + ttl;
    return dp;
}

void DbTest::SetUp()
{
    ASSERT_EQ(db_tables_new(), 0);
    tt.tv_sec = 1000000000;
    tt.tv_usec = 0;
    db_sender_addr = 0;
    db_sender_port = 0;
    need_maint = false;
    captured_log.clear();
}

void DbTest::TearDown()
{
    db_tables_reset();
}

int DbTest::add_zone(const char* origin, uint8_t type)
{
    return zone_slot(origin, type, C_IN);
}

int DbTest::put(const char* name, datum* dp, int flags, hash_table* htp)
{
    // main_table is read at each call because growth can replace it.
    int r = db_update(name, dp, dp, flags, htp != nullptr ? htp : main_table);
    // A refused record still belongs to the caller, so dp must not be used after a nonzero result.
    if (r != 0)
        db_free(dp);
    return r;
}

namebuf* DbTest::node(const char* name, hash_table* htp)
{
    return exact_node(name, htp);
}

std::vector<datum*> DbTest::records(const char* name, int type, hash_table* htp)
{
    return records_at(name, type, htp);
}
