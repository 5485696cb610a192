// Lookup and naming in the name database: the label hash, nlookup with its
// found part and wildcard rule, the walk up to the parent, full names, name
// containment, and the expiry rules of records.
#include <cstring>

#include "compat/debug.h"
#include "compat/log_safe.h"
#include "compat/syslog.h"
#include "db.h"
#include "db_index.h"
#include "db_lock.h"
#include "resolver/wire.h"
#include "flags.h"
#include "zone.h"

hash_table* main_table;
hash_table* hint_table;

namespace {
// The found part before anything matched: an object of its own, so it can
// never equal a position inside a caller's name.
const char not_found_yet[] = "???";

// Longest name text nlookup accepts (a text name buffer without its NUL).
constexpr int max_name_text = DNS_NAME_TEXT_MAX - 1;

inline uint8_t fold(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') ? uint8_t(c + ('a' - 'A')) : c;
}

inline uint32_t hash_step(uint32_t h, uint8_t c)
{
    return ((h << 3) | (h >> 29)) + (fold(c) & 0x1F);
}

// Case-insensitive (A-Z) comparison of n bytes; true when equal.
inline bool label_equal(const char* a, const char* b, int n)
{
    for (int i = 0; i < n; i++)
        if (fold(uint8_t(a[i])) != fold(uint8_t(b[i])))
            return false;
    return true;
}

namebuf* find_in_bucket(const hash_table* htp, uint32_t hash, const char* label, int len)
{
    for (namebuf* np = htp->buckets[hash % uint32_t(htp->size)]; np != nullptr; np = np->next)
        if (np->hash_value == hash && np->label_len == len && label_equal(np->label, label, len))
            return np;
    return nullptr;
}

// An authoritative wildcard node of the table: label "*", with data whose
// first record belongs to a zone.  Cached wildcards never match.
namebuf* find_wildcard(const hash_table* htp)
{
    for (namebuf* np = htp->buckets[10 % uint32_t(htp->size)]; np != nullptr; np = np->next)
        if (np->label_len == 1 && np->label[0] == '*' && np->data != nullptr &&
            np->data->d_zone != 0)
            return np;
    return nullptr;
}

bool in_table(const hash_table* htp, const namebuf* np)
{
    if (htp == nullptr)
        return false;
    for (namebuf* p = htp->buckets[np->hash_value % uint32_t(htp->size)]; p != nullptr; p = p->next)
        if (p == np)
            return true;
    return false;
}

}  // namespace

uint32_t db_label_hash(const char* label, int len)
{
    uint32_t h = 0;
    for (int i = 0; i < len; i++)
        h = hash_step(h, uint8_t(label[i]));
    return h;
}

int db_strcasecmp(const char* a, const char* b)
{
    for (;; a++, b++) {
        uint8_t ca = fold(uint8_t(*a)), cb = fold(uint8_t(*b));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
}

namespace {
// nlookup through the tree, level by level.
namebuf* tree_lookup(const char* name, hash_table** htpp, const char** fname, int insert)
{
    *fname = not_found_yet;
    // With insert, whether the nodes created go into the index.
    bool follow = false;
    if (insert) {
        // DB_WRITE_SECTION: may build the index.
        db_write_guard g;
        follow = db_index_follow(*htpp);
    }

    // Split the name into labels, left to right.  A backslash escapes the
    // next byte, so an escaped dot stays inside its label; labels are
    // separated by exactly one dot, so each label ends one byte before the
    // next one starts.
    uint16_t start[max_name_text + 2];
    uint32_t hash[max_name_text + 1];
    int n = 0;
    {
        uint32_t h = 0;
        int i = 0;
        start[0] = 0;
        for (;; i++) {
            uint8_t c = uint8_t(name[i]);
            if (c == '\0')
                break;
            if (i >= max_name_text)
                return nullptr;  // longer than any name text
            if (c == '.') {
                hash[n++] = h;
                start[n] = uint16_t(i + 1);
                h = 0;
                continue;
            }
            h = hash_step(h, c);
            if (c == '\\' && name[i + 1] != '\0') {
                i++;
                if (i >= max_name_text)
                    return nullptr;
                h = hash_step(h, uint8_t(name[i]));
            }
        }
        hash[n++] = h;
        start[n] = uint16_t(i + 1);  // one past the implied separator
    }

    // Resolve from the last label (top level) down to the first.
    namebuf* np = nullptr;  // node of the level below (the parent)
    for (int lv = n - 1; lv >= 0; lv--) {
        const char* here = name + start[lv];  // this level's name
        const char* label = here;
        int len = start[lv + 1] - 1 - start[lv];
        hash_table** tablep;
        namebuf* parent = np;
        if (parent == nullptr) {
            tablep = htpp;
        } else {
            if (parent->children == nullptr) {
                if (!insert) {
                    // A wildcard matches any number of further labels.
                    if (parent->label_len == 1 && parent->label[0] == '*')
                        *fname = here;
                    return parent;
                }
                // DB_WRITE_SECTION: a new child table.
                db_write_guard g;
                parent->children = savehash(nullptr);
            }
            tablep = &parent->children;
        }
        hash_table* htp = *tablep;
        if (len > 255) {
            // No label of the tree is that long.
            if (insert)
                return nullptr;
            np = nullptr;
        } else {
            np = find_in_bucket(htp, hash[lv], label, len);
        }
        if (np != nullptr) {
            *fname = here;
            continue;
        }
        if (!insert) {
            np = find_wildcard(htp);
            if (np != nullptr) {
                *fname = here;
                continue;
            }
            return parent;
        }

        // DB_WRITE_SECTION: a new name, possibly a grown table.
        db_write_guard g;
        np = savename(label, len);
        np->parent = parent;
        np->hash_value = hash[lv];
        namebuf** head = &htp->buckets[hash[lv] % uint32_t(htp->size)];
        np->next = *head;
        *head = np;
        htp->count++;
        if (follow)
            db_index_insert(np);
        if (htp->count > 2 * htp->size) {
            hash_table* grown = savehash(htp);
            *tablep = grown;
            if (parent == nullptr) {
                if (main_table == htp)
                    main_table = grown;
                else if (hint_table == htp)
                    hint_table = grown;
            }
        }
        *fname = here;
    }
    return np;
}

}  // namespace

namebuf* nlookup(const char* name, hash_table** htpp, const char** fname, int insert)
{
    if (!insert) {
        // The exact-name index answers most lookups in one probe.
        namebuf* found;
        if (db_index_lookup(name, htpp, fname, &found))
            return found;
    }
    return tree_lookup(name, htpp, fname, insert);
}

namebuf* nlookup_hashed(const char* name, uint64_t hash, hash_table** htpp, const char** fname)
{
    namebuf* found;
    if (db_index_lookup_hashed(name, hash, htpp, fname, &found))
        return found;
    return tree_lookup(name, htpp, fname, 0);
}

namebuf* np_parent(const namebuf* np)
{
    if (np->parent != nullptr)
        return np->parent;
    if (np->label_len == 0)
        return nullptr;
    const hash_table* htp = nullptr;
    if (in_table(main_table, np))
        htp = main_table;
    else if (in_table(hint_table, np))
        htp = hint_table;
    if (htp == nullptr) {
        ddt_printf(1, "np_parent(0x%lx) couldn't namebuf\n", (unsigned long)np);
        return nullptr;
    }
    if (namebuf* root = db_table_root(htp))
        return root;
    ddt_printf(1, "np_parent(0x%lx) couldn't find root entry\n", (unsigned long)np);
    return nullptr;
}

namebuf* db_table_root(const hash_table* htp)
{
    if (htp == nullptr || htp->size <= 0)
        return nullptr;
    for (namebuf* np = htp->buckets[0]; np != nullptr; np = np->next)
        if (np->label_len == 0)
            return np;
    return nullptr;
}

int match(const datum* dp, int cls, int type)
{
    // Tested first: match runs for many records of every answer.
    if (ddt_on(5))
        ddt_printf(5, "match(0x%lx, %d, %d) %d, %d\n", (unsigned long)dp, cls, type, dp->d_class,
                   dp->d_type);
    if (cls != dp->d_class && cls != C_ANY)
        return 0;
    if (type != dp->d_type && type != T_ANY)
        return 0;
    return 1;
}

void getname(const namebuf* np, char* buf, int size)
{
    if (size <= 0)
        return;
    char* p = buf;
    int left = size;
    for (; np != nullptr; np = np->parent) {
        int len = np->label_len;
        if (len + 1 > left) {
            // A separator may have taken the last byte; the text so far then
            // ends before it.
            if (left == 0)
                p--;
            *p = '\0';
            char nb[LOG_NAME_MAX];
            syslog(LOG_INFO, "domain name too long: %s...\n", log_name(buf, nb, sizeof nb));
            strncpy(buf, "Name_Too_Long", size_t(size) - 1);
            buf[size - 1] = '\0';
            return;
        }
        memcpy(p, np->label, size_t(len));
        p += len;
        left -= len;
        if (np->parent != nullptr) {
            *p++ = '.';
            left--;
        }
    }
    *p = '\0';
}

int db_getclev(const char* origin)
{
    ddt_printf(12, "db_getclev of \"%s\"", origin);
    int lev = 0;
    if (origin[0] != '\0') {
        lev = 1;
        for (size_t i = 0; origin[i] != '\0'; i++) {
            if (origin[i] == '\\' && origin[i + 1] != '\0')
                i++;  // an escaped dot is inside a label
            else if (origin[i] == '.')
                lev++;
        }
    }
    ddt_printf(12, " = %d\n", lev);
    return lev;
}

int name_in_domain(const char* name, const char* domain)
{
    return text_in_domain(name, domain);
}

bool is_wildcard_label(const char* label)
{
    return label[0] == '*' && label[1] == '\0';
}

unsigned text_hash(const char* text)
{
    uint32_t h = 0;
    for (const char* p = text; *p != '\0'; p++)
        h = 2 * h + fold(uint8_t(*p));
    return h % 919;
}

namespace {
// Logs a stale-zone notice at most once per 600 seconds per zone and kind.
void stale_complaint(zoneinfo* zp, int kind, const char* format)
{
    time_t now = tt.tv_sec;
    time_t& last = zp->z_stale_logged[kind];
    if (last != 0 && now >= last && now - last < 600)
        return;
    last = now;
    syslog(LOG_NOTICE, format, zp->z_origin != nullptr ? zp->z_origin : "");
}

int stale_secondary(zoneinfo* zp)
{
    time_t now = tt.tv_sec;
    bool warp = zp->z_lastupdate > now;
    if (!warp && time_t(zp->z_expire) >= now - zp->z_lastupdate)
        return 0;
    // Stale: the flag, the complaint and the maintenance are the writer's.
    if (db_reader_bail())
        return 1;
    if (warp) {
        stale_complaint(zp, 1, "secondary zone \"%s\" time warp");
    } else if (time_t(zp->z_expire) < now - zp->z_lastupdate) {
        stale_complaint(zp, 0, "secondary zone \"%s\" expired");
    } else {
        return 0;
    }
    {
        // DB_WRITE_SECTION: the zone's flags, which answering threads read.
        db_write_guard g;
        zp->z_flags &= uint16_t(~ZONE_AUTH);
    }
    need_maint = true;
    return 1;
}
}  // namespace

int zone_expired(zoneinfo* zp)
{
    return zp->z_type == Z_SECONDARY ? stale_secondary(zp) : 0;
}

int stale(datum* dp)
{
    if (dp->d_zone == 0) {
        if (dp->d_flags & DB_F_HINT)
            return 0;
        if (ddt_on(3))
            ddt_printf(3, "stale: ttl %d %ld (x%lx)\n", int(dp->d_ttl),
                       long(time_t(dp->d_ttl) - tt.tv_sec), (unsigned long)dp->d_ttl);
        return time_t(dp->d_ttl) < tt.tv_sec ? 1 : 0;
    }
    if (zones == nullptr || dp->d_zone < 0 || dp->d_zone >= zone_count)
        panic("stale: impossible condition");
    zoneinfo* zp = &zones[dp->d_zone];
    switch (zp->z_type) {
    case Z_CACHE:
        if (dp->d_flags & DB_F_HINT)
            return 0;
        return time_t(dp->d_ttl) < tt.tv_sec ? 1 : 0;
    case Z_PRIMARY:
        return 0;
    case Z_STUB:
        if (dp->d_flags & DB_F_HINT)
            return 0;
        return stale_secondary(zp);
    case Z_SECONDARY:
        return stale_secondary(zp);
    default:
        panic("stale: impossible condition");
    }
}

void db_clamp_cache_ttl(datum* dp)
{
    if (dp->d_zone != 0 || (dp->d_flags & DB_F_HINT))
        return;
    time_t now = tt.tv_sec;
    if (time_t(dp->d_ttl) > now && time_t(dp->d_ttl) > now + time_t(MAX_CACHE_TTL))
        dp->d_ttl = uint32_t(now + time_t(MAX_CACHE_TTL));
}

const char* db_cred_text(unsigned cred)
{
    static const char* const words[] = {"cache", "addtnl", "answer", "auth", "zone"};
    return cred < 5 ? words[cred] : nullptr;
}
