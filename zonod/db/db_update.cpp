// The update rules of the name database: the one gate through which
// records enter a name's list (and through which cached sets are removed).
#include <cstring>

#include "compat/debug.h"
#include "compat/log_safe.h"
#include "compat/syslog.h"
#include "db.h"
#include "db_lock.h"
#include "report.h"
#include "resolver/wire.h"
#include "zone.h"

namespace {
// Folds ASCII letters only, whatever the locale, and leaves other bytes as they are.
inline uint8_t fold(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') ? uint8_t(c + ('a' - 'A')) : c;
}

bool bytes_equal_nocase(const uint8_t* a, const uint8_t* b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

// Compares two internal forms of the same type and size field by field:
// names and text ignoring case, character strings ignoring case when
// strings_nocase, everything else exactly.  0 when equal.
int cmp_fields(int type, const uint8_t* a, const uint8_t* b, size_t size, bool strings_nocase)
{
    // Only a is parsed. Each field of b is read at the same offset, which holds because the sizes
    // are equal and every earlier field has already compared equal in length.
    const uint8_t* end = a + size;
    const uint8_t* p = a;
    for (const rdata_field* f = rdata_form(type); *f != RDF_END; f++) {
        size_t off = size_t(p - a);
        switch (*f) {
        case RDF_NAME:
        case RDF_TEXT: {
            // The NUL is looked for in a alone. It is part of the n bytes compared, so a longer or
            // shorter name in b differs at that byte at the latest.
            const uint8_t* q = rdata_skip_text(p, end);
            // A form that ends early cannot be split into fields, so the two records count as
            // equal only when all their bytes are.
            if (q == nullptr)
                return memcmp(a, b, size) == 0 ? 0 : 1;
            size_t n = size_t(q - p);
            if (!bytes_equal_nocase(p, b + off, n))
                return 1;
            p = q;
            break;
        }
        case RDF_U8:
        case RDF_U16:
        case RDF_U32: {
            size_t n = rdata_number_size(*f);
            if (size_t(end - p) < n)
                return memcmp(a, b, size) == 0 ? 0 : 1;
            if (memcmp(p, b + off, n) != 0)
                return 1;
            p += n;
            break;
        }
        case RDF_STR: {
            if (p >= end || size_t(end - p) - 1 < p[0])
                return memcmp(a, b, size) == 0 ? 0 : 1;
            size_t n = size_t(1) + p[0];
            // The length byte is compared exactly before any folding. Folded, the lengths 65 and
            // 97 would look equal, being the codes of 'A' and 'a'.
            if (b[off] != p[0])
                return 1;
            if (strings_nocase ? !bytes_equal_nocase(p, b + off, n) : memcmp(p, b + off, n) != 0)
                return 1;
            p += n;
            break;
        }
        case RDF_STRS:
        case RDF_REST:
            if (memcmp(p, b + off, size_t(end - p)) != 0)
                return 1;
            p = end;
            break;
        case RDF_END:
            break;
        }
    }
    // Bytes past the fields (a malformed form) compare exactly.
    return memcmp(p, b + (p - a), size_t(end - p)) == 0 ? 0 : 1;
}

// Records whose type sits beside a CNAME legitimately: the signatures and
// denial records of the name itself.
bool cname_companion(int type)
{
    return type == T_SIG || type == T_KEY || type == T_NXT || type == T_RRSIG || type == T_NSEC;
}

// Glue types: the "should be in zone" messages are not logged for them.
bool glue_type(int type)
{
    return type == T_A || type == T_NS || type == T_AAAA;
}

// Gives an empty text rather than null for an unknown zone or one without an origin, so the result
// can go straight into a log line.
const char* zone_origin_text(int zone)
{
    if (zones == nullptr || zone < 0 || zone >= zone_count || zones[zone].z_origin == nullptr)
        return "";
    return zones[zone].z_origin;
}

// Null for a number outside the zone table. Zone 0 is inside it and gives the cache slot, so
// callers that mean real zones only test for 0 themselves.
zoneinfo* zone_of(int zone)
{
    if (zones == nullptr || zone < 0 || zone >= zone_count)
        return nullptr;
    return &zones[zone];
}

// The logging call for a line about newdp: a record of the cache came from
// a response, so its lines are limited like every remote-triggered line.
using log_call = void (*)(int, const char*, ...);
log_call log_for(const datum* newdp)
{
    return newdp->d_zone == 0 ? syslog_remote : syslog;
}

// Reports that newdp is refused because dp, already at the name, belongs to a deeper zone. The
// glue test looks at newdp, the record being dropped.
void log_ignored(const char* name, const datum* newdp, const datum* dp)
{
    if (glue_type(newdp->d_type))
        return;
    char nb[LOG_NAME_MAX], z1[LOG_NAME_MAX], z2[LOG_NAME_MAX];
    log_for(newdp)(LOG_INFO, "domain %s %s record in zone %s should be in zone %s, ignored",
                   log_name(name, nb, sizeof nb), type_name(newdp->d_type),
                   log_name(zone_origin_text(newdp->d_zone), z1, sizeof z1),
                   log_name(zone_origin_text(dp->d_zone), z2, sizeof z2));
}

// The counterpart of log_ignored: dp is the one that goes, so its type decides about the glue
// exception. The choice of logging call still follows newdp, which caused the line.
void log_deleted(const char* name, const datum* newdp, const datum* dp)
{
    if (glue_type(dp->d_type))
        return;
    char nb[LOG_NAME_MAX], z1[LOG_NAME_MAX], z2[LOG_NAME_MAX];
    log_for(newdp)(LOG_INFO, "domain %s %s record in zone %s should be in zone %s, deleted",
                   log_name(name, nb, sizeof nb), type_name(dp->d_type),
                   log_name(zone_origin_text(dp->d_zone), z1, sizeof z1),
                   log_name(zone_origin_text(newdp->d_zone), z2, sizeof z2));
}

// The TTL a zone record stands for: the zone's minimum for the marker.
// 0 when the marker's zone has no minimum yet.
uint32_t effective_ttl(const datum* dp)
{
    // A TTL other than the marker stands for itself, even when it is below the zone's minimum.
    if (dp->d_ttl != USE_ZONE_MINIMUM)
        return dp->d_ttl;
    const zoneinfo* zp = zone_of(dp->d_zone);
    return zp != nullptr ? zp->z_minimum : 0;
}

// False for two RRSIGs that cover different types: they belong to
// different RRsets as far as TTLs go (RFC 4034 §3), true otherwise.
bool same_signed_set(const datum* a, const datum* b)
{
    if (a->d_type != T_RRSIG || b->d_type != T_RRSIG || a->d_size < 2 || b->d_size < 2)
        return true;
    return get_u16(a->d_data) == get_u16(b->d_data);
}

// Whether a record of a zone is data the zone above a cut keeps at the top
// of the zone below (rr_parent_side).
bool parent_side(const datum* dp)
{
    return dp->d_cred == DB_C_ZONE && dp->d_zone > 0 && dp->d_rcode == 0 &&
           rr_parent_side(dp->d_type, dp->d_data, dp->d_size);
}

// Whether zone records a and b of two zones both stay at node name: the
// shallower zone's is parent-side data and the deeper zone has its top
// there (when we serve both sides of a cut).
bool both_sides_of_cut(const char* name, const datum* a, const datum* b)
{
    if (a->d_cred != DB_C_ZONE || b->d_cred != DB_C_ZONE || a->d_zone == b->d_zone ||
        a->d_clev == b->d_clev)
        return false;
    const datum* upper = a->d_clev < b->d_clev ? a : b;
    const datum* lower = upper == a ? b : a;
    return parent_side(upper) && int(lower->d_clev) == db_getclev(name);
}

// Two records of one set in a primary zone with differing TTLs both get
// the smaller one.
void correct_ttls(const char* name, datum* dp, datum* newdp)
{
    // Changes dp in place while it is in the tree, so it must run inside a write section. With
    // TTLs of 3600 and 300 both records end at 300.
    if (dp->d_ttl == newdp->d_ttl)
        return;
    uint32_t a = effective_ttl(dp), b = effective_ttl(newdp);
    // Nothing is changed when both stand for the same value, so a marker survives next to an
    // explicit TTL equal to the minimum. A marker whose zone minimum is still 0 cannot be compared
    // yet and is left alone too.
    if (a == b || (dp->d_ttl == USE_ZONE_MINIMUM && a == 0) ||
        (newdp->d_ttl == USE_ZONE_MINIMUM && b == 0))
        return;
    char nb[LOG_NAME_MAX];
    syslog(LOG_WARNING, "%s %s %s differing ttls: corrected", log_name(name, nb, sizeof nb),
           class_name(newdp->d_class), type_name(newdp->d_type));
    uint32_t low = a < b ? a : b;
    dp->d_ttl = low;
    newdp->d_ttl = low;
}

// True when np is exactly the node of name (not a wildcard standing in).
bool node_is_name(const namebuf* np, const char* name)
{
    // Rebuilds the full name from the node upwards. The node "*.example" found for "a.example"
    // gives a different text and so false.
    char buf[DNS_NAME_TEXT_MAX];
    getname(np, buf, sizeof buf);
    return db_strcasecmp(buf, name) == 0;
}

// Serves the debug output of db_update only; the update itself finds duplicates with db_cmp in its
// own loops.
bool has_identical(const namebuf* np, const datum* dp)
{
    for (const datum* e = np->data; e != nullptr; e = e->d_next)
        if (db_cmp(e, dp) == 0)
            return true;
    return false;
}

// Searches the table and, by recursion, every child table below it until a server name matches.
// The depth is bounded by the number of labels in a name, but the cost grows with the whole tree,
// which suits a small table such as the hints.
bool root_ns_in(const hash_table* htp, const char* name)
{
    for (int32_t i = 0; i < htp->size; i++) {
        for (const namebuf* np = htp->buckets[i]; np != nullptr; np = np->next) {
            for (const datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
                // A negative record carries no server name to compare.
                if (dp->d_type != T_NS || dp->d_rcode != 0)
                    continue;
                if (dp->d_class != C_IN && dp->d_class != C_HS && dp->d_class != C_ANY)
                    continue;
                // The comparison below stops only at a NUL, so one must lie within the record's
                // own bytes.
                if (dp->d_size == 0 || memchr(dp->d_data, '\0', dp->d_size) == nullptr)
                    continue;
                if (db_strcasecmp(reinterpret_cast<const char*>(dp->d_data), name) == 0)
                    return true;
            }
            if (np->children != nullptr && root_ns_in(np->children, name))
                return true;
        }
    }
    return false;
}

// A priming answer also refreshes the hints.
void copy_hint(const char* name, const datum* odp, int flags)
{
    ddt_printf(3, "db_update: hint '%s' %d\n", name, int(odp->d_ttl));
    // The hint table gets a record of its own, so the cached one and the hint can be changed and
    // freed independently.
    datum* dp = savedata(odp->d_class, odp->d_type, odp->d_ttl, odp->d_data, odp->d_size);
    dp->d_zone = 0;
    // With this flag stale() does not let the record expire and db_clamp_cache_ttl leaves its TTL
    // alone.
    dp->d_flags = DB_F_HINT;
    dp->d_cred = DB_C_CACHE;
    dp->d_clev = 0;
    // The same record serves as old and new: it names the set to work on and is then the one
    // added. UPD_NOHINTS stops the nested call from copying hints again. A result other than 0
    // means that dp was not linked, so it is still ours to free.
    if (db_update(name, dp, dp, flags | UPD_NOHINTS, hint_table) != 0) {
        ddt_printf(3, "db_update: hint %lx freed\n", (unsigned long)dp);
        db_free(dp);
    }
}
}  // namespace

int db_cmp(const datum* a, const datum* b)
{
    if (a->d_type != b->d_type || a->d_class != b->d_class || a->d_size != b->d_size)
        return 1;
    if (a->d_rcode != 0 && b->d_rcode != 0)
        return 0;
    if (a->d_rcode != 0 || b->d_rcode != 0)
        return 1;
    size_t size = a->d_size;
    const int type = a->d_type;
    // HINFO and ISDN strings compare ignoring case; NAPTR and SIG, whose
    // names stand inside data compared whole, byte for byte; every other
    // type with names (and UINFO's text) field by field, names ignoring
    // case; the rest byte for byte.
    if (type == T_HINFO || type == T_ISDN)
        return cmp_fields(type, a->d_data, b->d_data, size, true);
    if (type != T_NAPTR && type != T_SIG && rdata_has_names(type))
        return cmp_fields(type, a->d_data, b->d_data, size, false);
    return memcmp(a->d_data, b->d_data, size) == 0 ? 0 : 1;
}

// Climbs from np towards the root and stops at the first zone cut. An SOA there gives its zone
// number, NS records without an SOA mean a delegation and give 0. With an SOA at "example" and
// only NS at "b.example", the name "a.b.example" gives 0.
int find_my_zone(const namebuf* np, int cls)
{
    for (; np != nullptr; np = np_parent(np)) {
        bool ns = false;
        for (const datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
            if (dp->d_class != cls || dp->d_rcode != 0)
                continue;
            if (dp->d_type == T_SOA)
                return dp->d_zone;
            if (dp->d_type == T_NS)
                ns = true;
        }
        // Decided after the whole list has been seen, since an SOA may follow the NS records of
        // the same name.
        if (ns)
            return 0;
    }
    return 0;
}

// A null table gives 0, so this can be asked before hints are loaded.
int is_root_server_name(const char* name, const hash_table* htp)
{
    if (htp == nullptr)
        return 0;
    return root_ns_in(htp, name) ? 1 : 0;
}

int db_update(const char* name, datum* odp, datum* newdp, int flags, hash_table* htp)
{
    const bool to_hints = htp == hint_table;
    ddt_printf(3, "db_update(%s, 0x%lx, 0x%lx, 0%o, 0x%lx)%s\n", name, (unsigned long)odp,
               (unsigned long)newdp, unsigned(flags), (unsigned long)htp,
               (odp != nullptr && (odp->d_flags & DB_F_HINT)) ? " hint" : "");

    // DB_WRITE_SECTION: the whole update changes the tree (and may change the
    // records of the zones of both records, even when it refuses).
    db_write_guard g;
    if (newdp != nullptr)
        db_zone_changed(newdp->d_zone);
    if (odp != nullptr)
        db_zone_changed(odp->d_zone);
    hash_table* table = htp;
    const char* fname;
    namebuf* np = nlookup(name, &table, &fname, newdp != nullptr);
    if (np == nullptr || fname != name)
        return NOSUCHNAME;
    // Without insert a wildcard node may stand in for the name; an update
    // acts on the name itself only.
    if (newdp == nullptr && np->label_len == 1 && np->label[0] == '*' && !node_is_name(np, name))
        return NOSUCHNAME;

    // Authority: learned data never enters our zones (stub zones excepted),
    // and a parent zone's data never enters a child zone we load.
    if (newdp != nullptr) {
        int zn = find_my_zone(np, newdp->d_class);
        const zoneinfo* zp = zn != 0 ? zone_of(zn) : nullptr;
        if (zp != nullptr) {
            if ((flags & UPD_NOTAUTH) && zp->z_type != Z_STUB) {
                if (ddt_on(5) && !has_identical(np, newdp)) {
                    char a[16];
                    ddt_printf(5, "[%s].%d update? to auth zone \"%s\" (%s)",
                               util_ipv4_text(db_sender_addr, a, sizeof a),
                               int(((db_sender_port & 0xFF) << 8) | (db_sender_port >> 8)),
                               zone_origin_text(zn), name);
                }
                return NOTAUTHORIZED;
            }
            if (!(flags & UPD_NOTAUTH) && zp->z_origin != nullptr &&
                db_getclev(zp->z_origin) > int(newdp->d_clev) &&
                !(parent_side(newdp) && db_strcasecmp(zp->z_origin, name) == 0)) {
                ddt_printf(5, "attempted update child zone %s, %s\n", zone_origin_text(zn), name);
                return NOTAUTHORIZED;
            }
        }
    }

    // Answers to priming queries refresh the hints as well.
    if ((flags & UPD_PRIMING) && !(flags & UPD_NOHINTS) && odp != nullptr && !to_hints &&
        odp->d_zone == 0 && !(odp->d_flags & DB_F_HINT) &&
        (newdp == nullptr || newdp->d_rcode == 0) && odp->d_rcode == 0 &&
        ((odp->d_type == T_NS && name[0] == '\0') ||
         (odp->d_type == T_A && is_root_server_name(name, hint_table))))
        copy_hint(name, odp, flags);

    if (odp != nullptr) {
        bool found = false;
        datum* pdp = nullptr;
        datum* dp = np->data;
        while (dp != nullptr) {
            bool remove = false;
            if (!match(dp, odp->d_class, odp->d_type)) {
                if (((dp->d_type == T_CNAME && !cname_companion(odp->d_type)) ||
                     (odp->d_type == T_CNAME && !cname_companion(dp->d_type))) &&
                    dp->d_class == odp->d_class && dp->d_rcode == 0 && odp->d_rcode == 0 &&
                    odp->d_zone != 0) {
                    char nb[LOG_NAME_MAX];
                    syslog(LOG_INFO, "%s has CNAME and other data (invalid)\n",
                           log_name(name, nb, sizeof nb));
                    report_config_warning(nullptr, 0, "%s has CNAME and other data (invalid)", nb);
                } else if (newdp == nullptr || dp->d_class != newdp->d_class) {
                    // keep
                } else if (newdp->d_cred == DB_C_ZONE) {
                    if (dp->d_cred < DB_C_ZONE) {
                        remove = true;  // zone data clears cached data at its name
                    } else if (both_sides_of_cut(name, dp, newdp)) {
                        // keep
                    } else if (dp->d_clev > newdp->d_clev) {
                        log_ignored(name, newdp, dp);
                        return NOTAUTHORIZED;
                    } else if (dp->d_clev < newdp->d_clev) {
                        log_deleted(name, newdp, dp);
                        remove = true;
                    }
                } else if (newdp->d_rcode == DB_RCODE_NXDOMAIN) {
                    if (dp->d_cred >= DB_C_AUTH)
                        return DATAEXISTS;  // a cached name error hides no authoritative data
                    remove = true;
                } else if (dp->d_rcode == DB_RCODE_NXDOMAIN) {
                    remove = true;
                }
                if (remove) {
                    dp = rm_datum(dp, np, pdp);
                } else {
                    pdp = dp;
                    dp = dp->d_next;
                }
                continue;
            }

            ddt_printf(5, "db_update: flags = %#x, sizes = %d, %d (cmp %d)\n", unsigned(flags),
                       odp->d_size, dp->d_size, db_cmp(dp, odp));
            if (newdp != nullptr) {
                if (ddt_on(4)) {
                    char a[16];
                    ddt_printf(4, "credibility for %s is %d(%d) from [%s].%d, is %d(%d) in cache\n",
                               name[0] != '\0' ? name : ".", int(newdp->d_cred),
                               int(newdp->d_clev), util_ipv4_text(db_sender_addr, a, sizeof a),
                               int(((db_sender_port & 0xFF) << 8) | (db_sender_port >> 8)),
                               int(dp->d_cred), int(dp->d_clev));
                }
                if (dp->d_cred > newdp->d_cred)
                    return NOTAUTHORIZED;
                if (both_sides_of_cut(name, dp, newdp)) {
                    // The same type on both sides of a cut (NSEC, RRSIG):
                    // each zone keeps its own.
                    pdp = dp;
                    dp = dp->d_next;
                    continue;
                }
                if (dp->d_cred < newdp->d_cred) {
                    remove = true;
                } else if (dp->d_cred == DB_C_ZONE && newdp->d_cred == DB_C_ZONE &&
                           dp->d_clev > newdp->d_clev) {
                    log_ignored(name, newdp, dp);
                    return NOTAUTHORIZED;
                } else if (dp->d_cred == DB_C_ZONE && newdp->d_cred == DB_C_ZONE &&
                           dp->d_clev < newdp->d_clev) {
                    log_deleted(name, newdp, dp);
                    remove = true;
                } else if (dp->d_rcode != 0 || newdp->d_rcode != 0) {
                    if (dp->d_cred == DB_C_ZONE && newdp->d_cred == DB_C_ZONE)
                        return DATAEXISTS;
                    remove = true;
                } else if (dp->d_type == T_SOA) {
                    remove = true;  // a zone has one SOA; the new one replaces it
                } else if (dp->d_type == T_WKS && dp->d_size >= 5 && newdp->d_size >= 5 &&
                           memcmp(dp->d_data, newdp->d_data, 5) == 0) {
                    remove = true;
                } else if (!same_signed_set(dp, newdp)) {
                    // signatures of different RRsets: each has its set's TTL
                } else {
                    const zoneinfo* nz = newdp->d_zone != 0 ? zone_of(newdp->d_zone) : nullptr;
                    if (nz != nullptr && nz->z_type == Z_PRIMARY)
                        correct_ttls(name, dp, newdp);
                }
                if (remove) {
                    dp = rm_datum(dp, np, pdp);
                    continue;
                }
            }
            if ((flags & UPD_NODATA) && db_cmp(dp, odp) == 0) {
                if (dp->d_zone != 0)
                    return DATAEXISTS;
                if (odp->d_zone != 0) {
                    dp->d_zone = odp->d_zone;
                    dp->d_ttl = odp->d_ttl;
                    ddt_printf(4, "db_update: cache entry now in auth zone\n");
                    return DATAEXISTS;
                }
                db_clamp_cache_ttl(odp);
                if (odp->d_ttl > dp->d_ttl)
                    dp->d_ttl = odp->d_ttl;
                ddt_printf(3, "db_update: new ttl %ld +%ld\n", long(dp->d_ttl),
                           long(time_t(dp->d_ttl) - tt.tv_sec));
                return DATAEXISTS;
            }
            if ((odp->d_size > 0 && db_cmp(dp, odp) != 0) || dp->d_clev > odp->d_clev ||
                dp->d_cred > odp->d_cred) {
                pdp = dp;
                dp = dp->d_next;
                continue;
            }
            found = true;
            if (flags & UPD_DELETE) {
                dp = rm_datum(dp, np, pdp);
            } else {
                pdp = dp;
                dp = dp->d_next;
            }
        }
        if (!found && (flags & (UPD_DELETE | UPD_MUSTEXIST)))
            return NOSUCHDATA;
    }

    if (newdp == nullptr)
        return 0;

    db_clamp_cache_ttl(newdp);
    ddt_printf(3, "db_update: adding%s %lx\n", (newdp->d_flags & DB_F_HINT) ? " hint" : "",
               (unsigned long)newdp);
    datum** tail = &np->data;
    for (; *tail != nullptr; tail = &(*tail)->d_next)
        if ((flags & UPD_NODATA) && db_cmp(*tail, newdp) == 0)
            return DATAEXISTS;
    if (newdp->d_flags & DB_F_ACTIVE)
        panic("db_update: DB_F_ACTIVE set");
    newdp->d_rcnt = 1;
    newdp->d_flags |= DB_F_ACTIVE;
    if (newdp->d_zone == 0 && !(newdp->d_flags & DB_F_HINT)) {
        const uint32_t tick = db_use_clock.load(std::memory_order_relaxed) + 1;
        db_use_clock.store(tick, std::memory_order_relaxed);
        newdp->d_used = tick;
        db_cache_count++;
    }
    newdp->d_next = nullptr;
    *tail = newdp;
    return 0;
}
