// Record selection (wanted), removal of expired cached sets (purge_stale,
// delete_all), the search for the closest known name servers (findns) and
// the writing of held NS records into an authority section.
#include <cstring>

#include "compat/debug.h"
#include "compat/syslog.h"
#include "db.h"
#include "db_lock.h"
#include "findns.h"
#include "records.h"
#include "zone.h"

// Finds the closest authoritative zone or name servers for a node and writes the servers found
// into a message. findns climbs from the node to the top of its tree through walk_up, which purges
// expired cached sets before gathering NS records, and turns to the hint tree when the main tree
// yields nothing. Outside reader mode, records returned in nsp carry a hold in d_rcnt that the
// caller gives back with free_nsp; add_ns_records only reads that list. Readers bail out before a
// purge, a priming request or the no-servers log, since those change shared state.
std::atomic<int> priming{0};
int prime_needed = 0;

namespace {

// "No root nameservers for class %s" is logged once per class per process.
uint8_t noroot_logged[255];

bool zone_is_auth(int zone)
{
    return zone > 0 && zone < zone_count && (zones[zone].z_flags & ZONE_AUTH) != 0;
}

enum class walk_result {
    found_auth,
    found_ns,
    not_ours_loaded,
    none
};

// The search from np up to the top of its tree.
walk_result walk_up(namebuf** npp, namebuf* np, int cls, datum** nsp, int* countp, int authonly)
{
    for (; np != nullptr; np = np_parent(np)) {
        // Tested first: the walk runs up to twice for every answer.
        if (ddt_on(5))
            ddt_printf(5, "findns: np %#lx '%s'\n", (unsigned long)(uintptr_t)np, np->label);
        // With authonly set, the SOA test is skipped, so a zone's top node yields its NS records
        // instead of FINDNS_AUTH.
        if (!authonly) {
            for (datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
                if (dp->d_type != T_SOA || !match(dp, cls, T_SOA) || dp->d_zone <= 0 ||
                    dp->d_zone >= zone_count || dp->d_rcode != 0)
                    continue;
                int zt = zones[dp->d_zone].z_type;
                if (zt != Z_PRIMARY && zt != Z_SECONDARY)
                    continue;
                if (ddt_on(3))
                    ddt_printf(3, "findns: SOA found\n");
                if (zones[dp->d_zone].z_flags & ZONE_AUTH) {
                    *npp = np;
                    // A reader holds its gate instead of a hold.
                    if (!db_reader_mode)
                        dp->d_rcnt++;
                    nsp[0] = dp;
                    nsp[1] = nullptr;
                    *countp = 1;
                    return walk_result::found_auth;
                }
                // Ends the whole search: findns returns FINDNS_NONE here without trying a parent
                // or the hints.
                return walk_result::not_ours_loaded;
            }
        }
        purge_stale(np);
        int n = 0;
        bool stale_ns = false;
        // Stopping at NSMAX - 1 keeps a slot for the closing null.
        for (datum* dp = np->data; dp != nullptr && n < NSMAX - 1; dp = dp->d_next) {
            if (dp->d_type != T_NS || !match(dp, cls, T_NS) || dp->d_rcode != 0)
                continue;
            // Needed even after the purge, because a reader leaves stale records in place. With
            // d_ttl 1000 the record still counts at second 1000 and is stale at 1001.
            if (dp->d_zone == 0 && !(dp->d_flags & DB_F_HINT) && dp->d_ttl < uint32_t(tt.tv_sec)) {
                ddt_printf(1, "findns: stale entry '%s'\n", np->label);
                stale_ns = true;
                break;
            }
            if (!db_reader_mode)
                dp->d_rcnt++;
            db_touch(dp);
            nsp[n++] = dp;
        }
        nsp[n] = nullptr;
        if (stale_ns) {
            // One expired record rejects the node's whole set: holds already taken are given back
            // and the walk moves to the parent.
            free_nsp(nsp);
            continue;
        }
        if (n > 0) {
            if (ddt_on(3))
                ddt_printf(3, "findns: %d NS's added for '%s'\n", n, np->label);
            *npp = np;
            *countp = n;
            return walk_result::found_ns;
        }
    }
    return walk_result::none;
}

}  // namespace

void findns_reset_noroot() { memset(noroot_logged, 0, sizeof noroot_logged); }

// Tells whether dp answers a query for cls and type. An exact type match succeeds even for a
// negative entry, as d_rcode is not tested there; T_SIG is held back for the expiry check below.
int wanted(const datum* dp, int cls, int type)
{
    if (ddt_on(3))
        ddt_printf(3, "wanted(%#lx, %d, %d) [%s %s]\n", (unsigned long)(uintptr_t)dp, cls, type,
                   class_name(dp->d_class), type_name(dp->d_type));
    if (dp->d_class != cls && cls != C_ANY)
        return 0;
    if (dp->d_type == type && type != T_SIG)
        return 1;
    if (type == T_ANY && dp->d_rcode == RCODE_NODATA)
        return 0;
    switch (dp->d_type) {
    case T_ANY:
        return 1;
    case T_CNAME:
        if (dp->d_rcode != RCODE_NODATA)
            return 1;
        break;
    case T_SIG: {
        // The covered type is read from bytes 0-1 and the expiry time from bytes 8-11, so 12 bytes
        // are the least that can be read.
        if (dp->d_size < 12 || dp->d_rcode != 0)
            return 0;
        int covered = get_u16(dp->d_data);
        int32_t expires = int32_t(get_u32(dp->d_data + 8));
        if ((type == T_ANY || type == T_SIG || type == covered) && int32_t(tt.tv_sec) < expires)
            return 1;
        return 0;
    }
    default:
        break;
    }
    switch (type) {
    case T_AXFR:
        // Only a zone the server holds a current copy of goes out: never
        // a stub zone, nor an expired secondary.
        return dp->d_type == T_SOA && zone_is_auth(dp->d_zone) &&
               zone_transferable(&zones[dp->d_zone], tt.tv_sec);
    case T_MAILB:
        return dp->d_type == T_MB || dp->d_type == T_MG || dp->d_type == T_MR ||
               dp->d_type == T_MINFO;
    case T_ANY:
        return 1;
    default:
        return 0;
    }
}

void delete_all(namebuf* np, int cls, int type)
{
    if (ddt_on(3))
        ddt_printf(3, "delete_all(%#lx:\"%s\" %s %s)\n", (unsigned long)(uintptr_t)np,
                   np->label, class_name(cls), type_name(type));
    datum* pdp = nullptr;
    datum* dp = np->data;
    while (dp != nullptr) {
        if (dp->d_zone == 0 && !(dp->d_flags & DB_F_HINT) && match(dp, cls, type)) {
            // pdp stays put, since the record before the removed one now precedes its successor.
            dp = rm_datum(dp, np, pdp);
            continue;
        }
        pdp = dp;
        dp = dp->d_next;
    }
}

// One stale record takes its whole cached class and type set with it. The scan restarts from
// np->data each round because delete_all may have removed any record it was standing on.
void purge_stale(namebuf* np)
{
    for (;;) {
        datum* dp = np->data;
        while (dp != nullptr && !(dp->d_zone == 0 && stale(dp)))
            dp = dp->d_next;
        if (dp == nullptr || db_reader_bail())
            return;
        delete_all(np, dp->d_class, dp->d_type);
    }
}

// On success *npp becomes the node where the records were found; on FINDNS_NONE it is unchanged.
// nsp needs room for NSMAX entries.
findns_result findns(namebuf** npp, int cls, datum** nsp, int* countp, int authonly)
{
    *countp = 0;
    nsp[0] = nullptr;
    namebuf* np = *npp;

    hash_table* htp = main_table;
    // While priming, a search from the root skips the main tree and reads the hints directly.
    if (priming && (np == nullptr || np->label_len == 0)) {
        htp = hint_table;
        np = nullptr;
    }
    for (;;) {
        if (htp == hint_table && cls == C_IN && !priming) {
            if (db_reader_bail())
                return FINDNS_NONE;
            prime_needed = 1;
        }
        if (np == nullptr)
            np = db_table_root(htp);
        if (np != nullptr) {
            switch (walk_up(npp, np, cls, nsp, countp, authonly)) {
            case walk_result::found_auth:
                return FINDNS_AUTH;
            case walk_result::found_ns:
                return FINDNS_SERVERS;
            case walk_result::not_ours_loaded:
                return FINDNS_NONE;
            case walk_result::none:
                break;
            }
        }
        if (htp == hint_table)
            break;
        // The main tree knows no servers: try the root hints.
        htp = hint_table;
        np = nullptr;
    }

    if (db_reader_bail())
        return FINDNS_NONE;
    const char* ctext = class_name(cls);
    ddt_printf(1, "findns: No root nameservers for class %s?\n", ctext);
    // The array has 255 entries, so classes 0 to 254 are logged and C_ANY (255) is not.
    if (cls >= 0 && cls < 255 && !noroot_logged[cls]) {
        noroot_logged[cls] = 1;
        syslog(LOG_INFO, "No root nameservers for class %s\n", ctext);
    }
    return FINDNS_NONE;
}

// Returns the bytes written, negated when a record did not fit. Two records of 40 bytes followed
// by one too large give -80 with *countp 2. If the first does not fit the result is 0, so only
// *cut tells this from an empty list.
int add_ns_records(namebuf* np, datum** nsp, uint8_t* cp, int room, int* countp,
                   comp_table* comp, addinfo_list& add, int* cut)
{
    char name[DNS_NAME_TEXT_MAX];
    *countp = 0;
    getname(np, name, sizeof name);
    int total = 0;
    for (; *nsp != nullptr; nsp++) {
        datum* dp = *nsp;
        if (dp->d_rcode != 0 || stale(dp))
            continue;
        int n = make_rr(name, dp, cp + total, room - total, &add, comp);
        if (n < 0) {
            if (cut != nullptr)
                *cut = 1;
            return -total;
        }
        total += n;
        ++*countp;
    }
    return total;
}
