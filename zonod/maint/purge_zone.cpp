// purge_zone: before a zone is loaded again, what the tree holds of its
// class at and below its origin goes (cached data, the enclosing zone's
// delegation records at the cut), except inside the zones below it that
// have data of their own (an SOA of zone data).
#include "boot_handoff.h"
#include "compat/debug.h"
#include "db.h"
#include "db_lock.h"
#include "resolver/wire.h"

namespace {

// True when np is the top of a zone with data: it holds zone data of the
// class (not a negative entry) of type SOA.
bool bottom_of_zone(const namebuf* np, int cls)
{
    for (const datum* dp = np->data; dp != nullptr; dp = dp->d_next)
        if (dp->d_class == cls && dp->d_zone != 0 && dp->d_rcode == 0 && dp->d_type == T_SOA)
            return true;
    ddt_printf(3, "bottom_of_zone() == 0\n");
    return false;
}

// Removes every record of the class at np.
void remove_class(namebuf* np, int cls)
{
    datum* pdp = nullptr;
    for (datum* dp = np->data; dp != nullptr;) {
        if (dp->d_class == cls) {
            dp = rm_datum(dp, np, pdp);
        } else {
            pdp = dp;
            dp = dp->d_next;
        }
    }
}

// Frees np's child table once it holds no name.
void drop_empty_children(namebuf* np)
{
    if (np->children != nullptr && np->children->count == 0) {
        db_walk_table_freed(np->children);
        db_free_hash(np->children);
        np->children = nullptr;
    }
}

// Cleans a child table: every name outside the zones below loses its
// records of the class, and its children are cleaned in turn; names left
// with neither records nor children go.
void purge_children(hash_table* htp, int cls)
{
    for (int32_t i = 0; i < htp->size; i++) {
        namebuf* pnp = nullptr;
        namebuf* np = htp->buckets[i];
        while (np != nullptr) {
            if (!bottom_of_zone(np, cls)) {
                remove_class(np, cls);
                if (np->children != nullptr) {
                    purge_children(np->children, cls);
                    drop_empty_children(np);
                }
            }
            if (np->data == nullptr && np->children == nullptr) {
                np = rm_name(np, &htp->buckets[i], pnp);
                htp->count--;
            } else {
                pnp = np;
                np = np->next;
            }
        }
    }
}

}  // namespace

void purge_zone(const char* origin, hash_table* htp, int cls)
{
    ddt_printf(3, "purge_zone(%s,%d)\n", origin, cls);
    if (htp == nullptr)
        return;
    // DB_WRITE_SECTION: removes records, names and tables.
    db_write_guard g;
    hash_table* top = htp;
    const char* fname = nullptr;
    namebuf* np = nlookup(origin, &top, &fname, 0);
    if (np == nullptr || fname != origin || is_wildcard_label(np->label))
        return;

    remove_class(np, cls);
    if (np->children != nullptr) {
        purge_children(np->children, cls);
        drop_empty_children(np);
        if (np->children != nullptr)
            return;
    }
    if (np->data != nullptr)
        return;

    ddt_printf(3, "purge_zone: cleaning cache\n");
    hash_table* table = np->parent != nullptr ? np->parent->children : top;
    if (table == nullptr || table->size <= 0)
        return;
    namebuf** head = &table->buckets[np->hash_value % uint32_t(table->size)];
    namebuf* pnp = nullptr;
    for (namebuf* p = *head; p != nullptr; pnp = p, p = p->next) {
        if (p == np) {
            rm_name(np, head, pnp);
            table->count--;
            ddt_printf(3, "purge_zone: found our selves\n");
            return;
        }
    }
}
