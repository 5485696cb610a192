// Creation of names, records and hash tables of the name database.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "compat/debug.h"
#include "compat/syslog.h"
#include "db.h"
#include "db_alloc.h"
#include "db_index.h"
#include "db_lock.h"

namespace {
// Bucket counts a table passes through as it grows; past the last one a
// table grows to 2 * size + 1.
constexpr int32_t growth_sizes[] = {2, 11, 113, 337, 977, 2053, 4073, 8011};
constexpr int n_growth_sizes = int(sizeof growth_sizes / sizeof growth_sizes[0]);
}  // namespace

// Allocates the node and its label as one block, so a 3-byte label takes 4 bytes after the header,
// NUL included. The node comes back linked to nothing and with hash_value 0; savehash places nodes
// by that field, so it must be set before the node sits in a table.
namebuf* savename(const char* label, int len)
{
    // label_len is a uint8_t, so a longer label would be stored with a truncated length.
    if (len < 0 || len > 255)
        panic("savename: bad label length");
    void* mem = db_block_alloc(offsetof(namebuf, label) + size_t(len) + 1);
    if (mem == nullptr)
        panic("savename: malloc");
    namebuf* np = static_cast<namebuf*>(mem);
    np->next = nullptr;
    np->data = nullptr;
    np->parent = nullptr;
    np->children = nullptr;
    np->hash_value = 0;
    np->label_len = uint8_t(len);
    if (len > 0)
        memcpy(np->label, label, size_t(len));
    np->label[len] = '\0';
    return np;
}

// The record starts detached, with zone, credibility, level and flags all 0; a caller such as
// copy_hint fills these in before db_update links it.
datum* savedata(int cls, int type, uint32_t ttl, const uint8_t* data, int size)
{
    if (size < 0 || size > 0xFFFF)
        panic("savedata: bad data size");
    void* mem = db_block_alloc(offsetof(datum, d_data) + size_t(size));
    if (mem == nullptr)
        panic("savedata: malloc");
    datum* dp = static_cast<datum*>(mem);
    dp->d_next = nullptr;
    dp->d_source = 0;
    dp->d_ttl = ttl;
    dp->d_flags = 0;
    dp->d_cred = 0;
    dp->d_clev = 0;
    dp->d_rcode = 0;
    dp->d_zone = 0;
    dp->d_class = uint16_t(cls);
    dp->d_type = uint16_t(type);
    dp->d_size = uint16_t(size);
    dp->d_rcnt = 0;
    dp->d_resp_time = 0;
    if (size > 0)
        memcpy(dp->d_data, data, size_t(size));
    return dp;
}

// A listed size steps to its successor, 2 to 11 for example; 8011 or an unlisted size takes the
// formula, so 8011 gives 16023.
int32_t db_next_table_size(int32_t size)
{
    for (int i = 0; i < n_growth_sizes - 1; i++)
        if (growth_sizes[i] == size)
            return growth_sizes[i + 1];
    // The largest size let through is 1073741823, which gives exactly INT32_MAX.
    if (size > (INT32_MAX - 1) / 2)
        panic("savehash: table too large");
    return 2 * size + 1;
}

// With null this makes an empty table of 2 buckets. Otherwise the nodes move to a larger table and
// the old one is freed, so the caller must replace its pointer with the result.
hash_table* savehash(hash_table* oldhtp)
{
    int32_t newsize = oldhtp == nullptr ? growth_sizes[0] : db_next_table_size(oldhtp->size);
    ddt_printf(4, "savehash GROWING to %d\n", newsize);
    size_t bytes = offsetof(hash_table, buckets) + size_t(newsize) * sizeof(namebuf*);  // NOLINT(bugprone-sizeof-expression): an array of pointers
    void* mem = calloc(1, bytes);
    if (mem == nullptr) {
        syslog(LOG_ERR, "savehash: %m");
        exit(1);
    }
    hash_table* htp = static_cast<hash_table*>(mem);
    htp->size = newsize;
    htp->count = 0;
    if (oldhtp == nullptr)
        return htp;

    ddt_printf(4, "savehash(%#lx) cnt=%d, sz=%d, newsz=%d\n", (unsigned long)oldhtp,
               oldhtp->count, oldhtp->size, newsize);
    // DB_WRITE_SECTION: the old table disappears; a reader walking it must
    // not be inside it now.
    db_write_guard g;
    htp->count = oldhtp->count;
    for (int32_t i = 0; i < oldhtp->size; i++) {
        namebuf* np = oldhtp->buckets[i];
        while (np != nullptr) {
            namebuf* next = np->next;
            // The bucket depends on the table size: hash 25 moves from bucket 1 of 2 to bucket 3
            // of 11.
            namebuf** head = &htp->buckets[np->hash_value % uint32_t(newsize)];
            np->next = *head;
            *head = np;
            np = next;
        }
    }
    // Both calls take the old table's address, so they come before it is freed.
    db_walk_table_replaced(oldhtp);
    db_index_table_replaced(oldhtp, htp);
    db_free_hash(oldhtp);
    return htp;
}

void db_free_hash(hash_table* htp)
{
    db_index_table_freed(htp);
    // Tables come from calloc (callers that free() a table keep working).
    free(htp);
}
