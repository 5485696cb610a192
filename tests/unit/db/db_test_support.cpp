// Log capture and fixture of the database tests.
#include "db_test_support.h"

#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compat/syslog.h"
#include "resolver/wire.h"

std::vector<log_line> captured_log;

// Replaces the logging call for the tests: lines are kept for the checks
// and echoed to stderr, where death tests look for the panic text.
void syslog(int priority, const char* format, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    captured_log.push_back({priority, buf});
    fprintf(stderr, "syslog(%d): %s\n", priority, buf);
}

bool log_has(int priority, const std::string& text)
{
    for (const log_line& l : captured_log)
        if (l.priority == priority && l.text.find(text) != std::string::npos)
            return true;
    return false;
}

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

std::vector<uint8_t> names_form(std::initializer_list<const char*> names)
{
    std::vector<uint8_t> v;
    for (const char* n : names)
        append(v, n, strlen(n) + 1);
    return v;
}

datum* make_a(const char* dotted, uint32_t ttl)
{
    in_addr a{};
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
    dp->d_clev = unsigned(db_getclev(zones[zone].z_origin));
    return dp;
}

datum* as_cache(datum* dp, unsigned cred, uint32_t ttl)
{
    dp->d_zone = 0;
    dp->d_cred = cred;
    dp->d_clev = 0;
    dp->d_ttl = uint32_t(tt.tv_sec) + ttl;
    return dp;
}

namespace {
void free_tree(hash_table* htp)
{
    for (int32_t i = 0; i < htp->size; i++) {
        namebuf* np = htp->buckets[i];
        while (np != nullptr) {
            namebuf* next = np->next;
            while (np->data != nullptr)
                rm_datum(np->data, np, nullptr);
            if (np->children != nullptr)
                free_tree(np->children);
            np->children = nullptr;
            np->next = nullptr;
            rm_name(np, &htp->buckets[i], nullptr);
            np = next;
        }
        htp->buckets[i] = nullptr;
    }
    db_free_hash(htp);
}
}  // namespace

void db_reset_all()
{
    if (main_table != nullptr)
        free_tree(main_table);
    if (hint_table != nullptr)
        free_tree(hint_table);
    main_table = nullptr;
    hint_table = nullptr;
    zone_table_free();
}

void DbTest::SetUp()
{
    db_reset_all();
    main_table = savehash(nullptr);
    hint_table = savehash(nullptr);
    ASSERT_EQ(zone_table_init(), 0);
    tt.tv_sec = 1000000000;
    tt.tv_usec = 0;
    db_sender_addr = 0;
    db_sender_port = 0;
    need_maint = 0;
    captured_log.clear();
}

void DbTest::TearDown()
{
    db_reset_all();
}

int DbTest::add_zone(const char* origin, uint8_t type)
{
    int z = zone_new_slot();
    EXPECT_GT(z, 0);
    zones[z].z_origin = savestr(origin);
    zones[z].z_type = type;
    zones[z].z_class = C_IN;
    return z;
}

int DbTest::put(const char* name, datum* dp, int flags, hash_table* htp)
{
    int r = db_update(name, dp, dp, flags, htp != nullptr ? htp : main_table);
    if (r != 0)
        db_free(dp);
    return r;
}

namebuf* DbTest::node(const char* name, hash_table* htp)
{
    hash_table* t = htp != nullptr ? htp : main_table;
    const char* fname;
    namebuf* np = nlookup(name, &t, &fname, 0);
    return (np != nullptr && fname == name) ? np : nullptr;
}

std::vector<datum*> DbTest::records(const char* name, int type, hash_table* htp)
{
    std::vector<datum*> v;
    namebuf* np = node(name, htp);
    if (np != nullptr)
        for (datum* dp = np->data; dp != nullptr; dp = dp->d_next)
            if (dp->d_type == type)
                v.push_back(dp);
    return v;
}
