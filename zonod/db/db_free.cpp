// Release of records and names, and the cleaning walk over a tree.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "compat/debug.h"
#include "compat/syslog.h"
#include "db.h"
#include "db_alloc.h"
#include "db_index.h"
#include "db_lock.h"
#include "resolver/wire.h"

namespace {
// Text of the first name in a record's data, for traces; "" when the type's
// data does not begin with a name.
const char* first_name_text(const datum* dp)
{
    const rdata_field* f = rdata_form(dp->d_type);
    // The search for a zero byte keeps the returned text inside d_data: data without a terminator
    // gives "".
    if (dp->d_rcode == 0 && f[0] == RDF_NAME && dp->d_size > 0 &&
        memchr(dp->d_data, '\0', dp->d_size) != nullptr)
        return reinterpret_cast<const char*>(dp->d_data);
    return "";
}
}  // namespace

void db_free(datum* dp)
{
    if (dp == nullptr)
        return;
    if (dp->d_rcnt != 0)
        panic("db_free: d_rcnt != 0");
    if (dp->d_flags & DB_F_ACTIVE)
        panic("db_free: DB_F_ACTIVE set");
    if (dp->d_next != nullptr)
        panic("db_free: d_next != 0");
    // A stale pointer to a freed record shows itself at once.
    size_t size = offsetof(datum, d_data) + dp->d_size;
    // size had to be worked out before this fill, which overwrites d_size as well.
    memset(static_cast<void*>(dp), 0x5E, size);
    db_block_free(dp, size);
}

datum* rm_datum(datum* dp, namebuf* np, datum* pdp)
{
    // DB_WRITE_SECTION: unlinks a record from the tree.
    db_write_guard g;
    db_zone_changed(dp->d_zone);
    datum* ndp = dp->d_next;
    if (pdp == nullptr)
        np->data = ndp;
    else
        pdp->d_next = ndp;
    if (!(dp->d_flags & DB_F_ACTIVE))
        panic("rm_datum: DB_F_ACTIVE not set");
    dp->d_next = nullptr;
    dp->d_flags &= ~DB_F_ACTIVE;
    if (dp->d_zone == 0 && !(dp->d_flags & DB_F_HINT) && db_cache_count > 0)
        db_cache_count--;
    if (dp->d_rcnt == 0)
        panic("rm_datum: d_rcnt == 0");
    if (--dp->d_rcnt == 0) {
        db_free(dp);
    } else if (ddt_on(1)) {
        if (dp->d_type == T_A && dp->d_size == 4)
            ddt_printf(1, "rm_datum: %u.%u.%u.%u rcnt = %u\n", dp->d_data[0], dp->d_data[1],
                       dp->d_data[2], dp->d_data[3], dp->d_rcnt);
        else if (dp->d_type == T_NS)
            ddt_printf(1, "rm_datum: %s rcnt = %u\n", first_name_text(dp), dp->d_rcnt);
        else
            ddt_printf(1, "rm_datum: type %d rcnt = %u\n", dp->d_type, dp->d_rcnt);
    }
    return ndp;
}

namebuf* rm_name(namebuf* np, namebuf** pp, namebuf* pnp)
{
    const char* what = np->data != nullptr ? "data" : np->children != nullptr ? "hash"
                                                                              : nullptr;
    if (what != nullptr) {
        syslog(LOG_ERR, "rm_name(%#lx(%s)): non-nil %s pointer\n", (unsigned long)np, np->label,
               what);
        panic("rm_name");
    }
    // DB_WRITE_SECTION: unlinks a name from its chain.
    db_write_guard g;
    namebuf* nnp = np->next;
    if (pnp != nullptr)
        pnp->next = nnp;
    else
        *pp = nnp;
    db_walk_name_removed(np, nnp);
    db_index_remove(np);
    db_block_free(np, offsetof(namebuf, label) + size_t(np->label_len) + 1);
    return nnp;
}

void free_nsp(datum** nsp)
{
    if (db_reader_mode) {
        // A reader took no holds (findns).
        for (; *nsp != nullptr; nsp++)
            *nsp = nullptr;
        return;
    }
    for (; *nsp != nullptr; nsp++) {
        datum* dp = *nsp;
        if (dp->d_rcnt == 0)
            panic("free_nsp: d_rcnt == 0");
        if (--dp->d_rcnt == 0) {
            ddt_printf(3, "free_nsp: %s rcnt %d delayed\n", first_name_text(dp), dp->d_rcnt);
            db_free(dp);
        } else {
            ddt_printf(3, "free_nsp: %s rcnt %d\n", first_name_text(dp), dp->d_rcnt);
        }
        *nsp = nullptr;
    }
}

void clean_zone_data(hash_table* htp, int zone, int all)
{
    // DB_WRITE_SECTION: removes records, names and tables.
    db_write_guard g;
    for (int32_t i = 0; i < htp->size; i++) {
        namebuf* pnp = nullptr;
        namebuf* np = htp->buckets[i];
        while (np != nullptr) {
            datum* pdp = nullptr;
            datum* dp = np->data;
            while (dp != nullptr) {
                // A nonzero all removes the zone's fresh records too; records of other zones stay
                // in either case.
                if (dp->d_zone == zone && (all || stale(dp))) {
                    dp = rm_datum(dp, np, pdp);
                } else {
                    pdp = dp;
                    dp = dp->d_next;
                }
            }
            if (np->children != nullptr) {
                // Children go first, so a name left empty by their removal can itself be removed
                // in this same pass.
                clean_zone_data(np->children, zone, all);
                if (np->children->count == 0) {
                    db_walk_table_freed(np->children);
                    db_free_hash(np->children);
                    np->children = nullptr;
                }
            }
            if (np->data == nullptr && np->children == nullptr) {
                // pnp stays as it is, since the name before np now precedes the returned one.
                np = rm_name(np, &htp->buckets[i], pnp);
                htp->count--;
            } else {
                pnp = np;
                np = np->next;
            }
        }
    }
}

namespace {

// How many cache links ago the record was last linked or handed out.
uint32_t age_of(datum* dp, uint32_t clock)
{
    return clock - std::atomic_ref<uint32_t>(dp->d_used).load(std::memory_order_relaxed);
}

// The use ages of the cache's live records below htp into out.
void collect_ages(const hash_table* htp, uint32_t clock, std::vector<uint32_t>& out)
{
    for (int32_t i = 0; i < htp->size; i++)
        for (const namebuf* np = htp->buckets[i]; np != nullptr; np = np->next) {
            for (datum* dp = np->data; dp != nullptr; dp = dp->d_next)
                if (dp->d_zone == 0 && !(dp->d_flags & DB_F_HINT))
                    out.push_back(age_of(dp, clock));
            if (np->children != nullptr)
                collect_ages(np->children, clock, out);
        }
}

// Expires the cache records below htp older than `cutoff`, and of those of
// age `cutoff` itself up to *at_cutoff; counts them in *n.
void expire_aged(hash_table* htp, uint32_t clock, uint32_t cutoff, uint32_t* at_cutoff,
                 uint32_t* n)
{
    const uint32_t gone = uint32_t(tt.tv_sec) - 1;
    for (int32_t i = 0; i < htp->size; i++)
        for (namebuf* np = htp->buckets[i]; np != nullptr; np = np->next) {
            for (datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
                if (dp->d_zone != 0 || (dp->d_flags & DB_F_HINT))
                    continue;
                const uint32_t age = age_of(dp, clock);
                if (age < cutoff)
                    continue;
                if (age == cutoff) {
                    if (*at_cutoff == 0)
                        continue;
                    (*at_cutoff)--;
                }
                dp->d_ttl = gone;
                (*n)++;
            }
            if (np->children != nullptr)
                expire_aged(np->children, clock, cutoff, at_cutoff, n);
        }
}

}  // namespace

void db_touch(datum* dp)
{
    if (dp->d_zone != 0 || (dp->d_flags & DB_F_HINT))
        return;
    // Answering threads touch records too (db_reader_mode): d_used is only
    // ever read and written atomically, and nothing else depends on it.
    const uint32_t now = db_use_clock.load(std::memory_order_relaxed);
    std::atomic_ref<uint32_t> used(dp->d_used);
    if (used.load(std::memory_order_relaxed) != now)
        used.store(now, std::memory_order_relaxed);
}

uint32_t db_cache_evict(uint32_t limit)
{
    if (limit == 0 || db_cache_count <= limit || main_table == nullptr)
        return 0;
    // The age at or above which the least recently used records lie.
    static std::vector<uint32_t> used;
    used.clear();
    const uint32_t clock = db_use_clock.load(std::memory_order_relaxed);
    collect_ages(main_table, clock, used);
    const uint32_t keep = limit - limit / 10;
    if (used.size() <= keep)
        return 0;
    size_t drop = used.size() - keep;
    std::nth_element(used.begin(), used.begin() + long(drop - 1), used.end(),
                     std::greater<uint32_t>());
    const uint32_t cutoff = used[drop - 1];
    uint32_t older = 0;
    for (uint32_t a : used)
        older += a > cutoff;
    uint32_t at_cutoff = uint32_t(drop) - older;
    uint32_t n = 0;
    {
        // DB_WRITE_SECTION: changes the expiry of linked records.
        db_write_guard g;
        expire_aged(main_table, clock, cutoff, &at_cutoff, &n);
    }
    clean_zone_data(main_table, 0, 0);
    used.clear();
    used.shrink_to_fit();
    return n;
}

void db_free_tree(hash_table* htp)
{
    if (htp == nullptr)
        return;
    // With the index dropped, its count is 0 and the db_index_remove call in each rm_name returns
    // early.
    db_write_guard g;
    // A whole top table goes: its index is dropped at once, not name by name.
    db_index_table_freed(htp);
    for (int32_t i = 0; i < htp->size; i++) {
        while (namebuf* np = htp->buckets[i]) {
            while (np->data != nullptr)
                rm_datum(np->data, np, nullptr);
            db_free_tree(np->children);
            // rm_name panics on a name that still has a children pointer, even to a freed table.
            np->children = nullptr;
            rm_name(np, &htp->buckets[i], nullptr);
        }
    }
    db_walk_table_freed(htp);
    db_free_hash(htp);
}
