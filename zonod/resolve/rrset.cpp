// RRsets of a response into the cache: a new set replaces the cached one
// whole or not at all.
#include "compat/debug.h"
#include "db.h"
#include "db_lock.h"
#include "rrcache.h"
#include "resolver/wire.h"

namespace {

// The root's name is the empty string, which would be invisible in the debug output.
const char* dot(const char* name)
{
    return name[0] != '\0' ? name : ".";
}

// The exact node of name in main_table (not a wildcard standing in), or null.
namebuf* exact(const char* name)
{
    hash_table* htp = main_table;
    const char* fname = nullptr;
    namebuf* np = nlookup(name, &htp, &fname, 0);
    // The comparison of fname with name is one of pointers, not of text: the lookup must have
    // ended on the very string passed in.
    if (np == nullptr || fname != name || is_wildcard_label(np->label))
        return nullptr;
    return np;
}

bool same_set(const datum* dp, int cls, int type)
{
    // Credibility isn't compared, so cached records of differing credibility count as one set
    // here, although rrsetadd keeps them apart.
    return dp->d_class == cls && dp->d_type == type;
}

}  // namespace

void rrsetadd(rrset_table& table, const char* name, datum* dp)
{
    // Names match without regard to case, and the entry keeps the spelling that came first.
    // Records that differ in credibility alone get separate entries, which rrsetupdate then
    // handles in order of arrival.
    for (rrset_batch& e : table) {
        if (e.cls == dp->d_class && e.type == dp->d_type && e.cred == dp->d_cred &&
            db_strcasecmp(e.name.c_str(), name) == 0) {
            e.records.push_back(dp);
            return;
        }
    }
    rrset_batch e;
    e.name = name;
    e.type = dp->d_type;
    e.cls = dp->d_class;
    e.cred = dp->d_cred;
    e.records.push_back(dp);
    table.push_back(std::move(e));
}

int rrsetcmp(const char* name, const std::vector<datum*>& records)
{
    // The sets are compared in both directions. The first pass looks for each new record in the
    // cache, the second for each cached record among the new ones; without the second, a new {a}
    // would seem equal to a cached {a, b}.
    if (records.empty())
        return -1;
    namebuf* np = exact(name);
    if (np == nullptr) {
        ddt_printf(1, "rrsetcmp: name not in database\n");
        return -1;
    }
    int cls = records[0]->d_class, type = records[0]->d_type;
    int count = 0;
    for (const datum* ndp : records) {
        const datum* dp = np->data;
        for (; dp != nullptr; dp = dp->d_next) {
            // Counted before the comparison, so a matching record counts too. The count runs on
            // over all new records and may include a cached one twice; what matters is whether it
            // is zero. For new {a, b} and cached {a}, a is found, b is not, and the result is 1.
            if (same_set(dp, cls, type))
                count++;
            if (db_cmp(dp, ndp) == 0)
                break;
        }
        if (dp == nullptr) {
            ddt_printf(1, "rrsetcmp: %srecord%s in database\n", count == 0 ? "no " : "",
                       count == 0 ? "s" : " not");
            return count > 0 ? 1 : -1;
        }
    }
    for (const datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
        if (!same_set(dp, cls, type))
            continue;
        // A cached record with d_rcode set makes the sets differ, even if db_cmp finds it equal to
        // a new one.
        if (dp->d_rcode != 0)
            return 1;
        bool in_new = false;
        for (const datum* ndp : records)
            if (db_cmp(dp, ndp) == 0) {
                in_new = true;
                break;
            }
        if (!in_new) {
            ddt_printf(1, "rrsetcmp: record not in rrset\n");
            return 1;
        }
    }
    ddt_printf(1, "rrsetcmp: rrsets matched\n");
    return 0;
}

int rrset_ttl_check(const char* name, const std::vector<datum*>& records, bool update)
{
    if (records.empty())
        return 0;
    namebuf* np = exact(name);
    if (np == nullptr)
        return 1;
    int cls = records[0]->d_class, type = records[0]->d_type;
    bool any = false;
    uint32_t cached_ttl = 0;
    for (const datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
        if (!same_set(dp, cls, type))
            continue;
        // The first cached record of the set decides whether it is zone data and gives the expiry
        // that the others are held against.
        if (!any) {
            if (dp->d_zone != 0)
                return 0;  // zone data is never replaced from a response
            cached_ttl = dp->d_ttl;
            any = true;
        } else if (dp->d_ttl != cached_ttl) {
            // A cached set whose own expiries disagree may be replaced whatever the new ones are,
            // and it gets no refresh.
            return 1;
        }
    }
    if (!any)
        return 1;
    uint32_t t = records[0]->d_ttl;
    for (const datum* ndp : records)
        if (ndp->d_ttl != t)
            return 0;
    if (update) {
        // DB_WRITE_SECTION: refreshes cached records' expiry.
        db_write_guard g;
        for (datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
            if (!same_set(dp, cls, type))
                continue;
            // The cached records share one expiry at this point, so the first one decides for the
            // set. Lifetimes are only extended: a cached 500 with a new 400 stays, with a new 900
            // it becomes 900.
            if (dp->d_ttl > t)
                break;
            dp->d_ttl = t;
            db_clamp_cache_ttl(dp);
        }
    }
    return 1;
}

void flushrrset(const rrset_batch& entry)
{
    ddt_printf(1, "flushrrset(%s, %s, %s, %d)\n", dot(entry.name.c_str()), type_name(entry.type),
               class_name(entry.cls), int(entry.cred));
    // A pattern without data that carries the class, type and credibility to delete by. It is not
    // put into the database and is freed at the end.
    datum* dp = savedata(entry.cls, entry.type, 0, nullptr, 0);
    dp->d_zone = 0;
    dp->d_clev = 0;
    dp->d_cred = entry.cred;
    // Each deletion removes what it may; the second finds nothing left.
    for (int i = 0; i < 64; i++) {
        int r = db_update(entry.name.c_str(), dp, nullptr, UPD_DELETE, main_table);
        ddt_printf(1, "flushrrset: %d\n", r);
        if (r != 0)
            break;
    }
    db_free(dp);
}

void rrsetupdate(rrset_table& table, int flags)
{
    for (rrset_batch& e : table) {
        const char* name = e.name.c_str();
        ddt_printf(1, "rrsetupdate: %s\n", dot(name));
        // Three outcomes: -1 stores the records directly, 1 flushes the cached set and then stores
        // them, 0 keeps the cached set and at most extends its expiry. The lifetime check comes
        // before the flush, so a refused set leaves the cache untouched.
        int n = rrsetcmp(name, e.records);
        if (n != 0 && rrset_ttl_check(name, e.records, false)) {
            if (n == 1)
                flushrrset(e);
            for (datum* dp : e.records) {
                int r = db_update(name, dp, dp, flags, main_table);
                ddt_printf(1, "rrsetupdate: %s %d\n", dot(name), r);
                // A result of 0 means the database has taken the record; otherwise it still
                // belongs to the table and must be freed.
                if (r != 0)
                    db_free(dp);
            }
        } else {
            if (n == 0)
                rrset_ttl_check(name, e.records, true);
            for (datum* dp : e.records)
                db_free(dp);
        }
        // The pointers are now freed or owned by the database. Left in the list, they would be
        // freed again by rrset_table_free.
        e.records.clear();
    }
}

void rrset_table_free(rrset_table& table)
{
    for (rrset_batch& e : table) {
        for (datum* dp : e.records)
            db_free(dp);
        e.records.clear();
    }
    table.clear();
}
