// The differences of an incremental transfer applied to the zone as it is
// loaded (see xfer_child.h), so that a secondary takes a change of a few
// records without reading its whole new copy again.
//
// The file holds the records of the transfer in the order they came (RFC
// 1995): the new SOA; then for each step the SOA it starts from, the
// records it deletes, the SOA it ends with, the records it adds; and the
// new SOA again.  Every step must start from the serial the zone is at,
// every record deleted must be in the zone, and the last step must end at
// the first SOA's serial; anything else stops at once, and the caller then
// loads the whole copy.
#include <cstdio>
#include <cstring>

#include "compat/debug.h"
#include "compat/syslog.h"
#include "db.h"
#include "db_lock.h"
#include "master_file.h"
#include "secure_zone.h"
#include "resolver/wire.h"
#include "xfer_child.h"
#include "zone.h"

namespace {

enum class phase {
    first,     // nothing read yet: the new SOA comes first
    step_soa,  // the SOA that starts a step, or the last SOA
    deleting,  // records of a step that go
    adding,    // records of a step that come
    ended,     // the last SOA was read: nothing may follow
};

struct apply_state {
    int zone;
    const zoneinfo* zp;
    int clev;  // labels of the zone's origin
    phase at = phase::first;
    uint32_t target = 0;  // serial of the first SOA: where the steps end
    uint32_t serial = 0;  // serial the zone is at now
    bool failed = false;
    char why[160] = "";
};

bool serial_newer(uint32_t a, uint32_t b)
{
    return int32_t(a - b) > 0;
}

// The serial of an SOA record in the internal form (two names, then the
// serial); false when the record is too short for one.
bool soa_serial(const datum* dp, uint32_t* serial)
{
    const uint8_t* p = dp->d_data;
    const uint8_t* end = p + dp->d_size;
    for (int names = 0; names < 2; names++) {
        const void* nul = std::memchr(p, '\0', size_t(end - p));
        if (nul == nullptr)
            return false;
        p = static_cast<const uint8_t*>(nul) + 1;
    }
    if (end - p < 4)
        return false;
    *serial = get_u32(p);
    return true;
}

int labels_of(const namebuf* np)
{
    int n = 0;
    for (const namebuf* p = np; p != nullptr && p->label_len > 0; p = p->parent)
        n++;
    return n;
}

// Removes np and then each enclosing node it leaves empty, while they lie
// below the zone's origin (the origin and above stay).
void prune(namebuf* np, int clev)
{
    while (np != nullptr && np->data == nullptr && np->children == nullptr &&
           labels_of(np) > clev) {
        namebuf* parent = np->parent;
        hash_table* htp = parent != nullptr ? parent->children : main_table;
        if (htp == nullptr || htp->size <= 0)
            return;
        namebuf** head = &htp->buckets[np->hash_value % uint32_t(htp->size)];
        namebuf* pnp = nullptr;
        namebuf* p = *head;
        while (p != nullptr && p != np) {
            pnp = p;
            p = p->next;
        }
        if (p == nullptr)
            return;  // not where its hash says: leave it
        rm_name(np, head, pnp);
        htp->count--;
        if (parent != nullptr && htp->count == 0) {
            db_walk_table_freed(htp);
            db_free_hash(htp);
            parent->children = nullptr;
        }
        np = parent;
    }
}

// Deletes the zone's record at owner that has pat's class, type and data.
bool delete_record(apply_state& st, const char* owner, const datum* pat)
{
    hash_table* htp = main_table;
    const char* fname = nullptr;
    namebuf* np = nlookup(owner, &htp, &fname, 0);
    if (np == nullptr || fname != owner)
        return false;
    datum* pdp = nullptr;
    for (datum* dp = np->data; dp != nullptr; pdp = dp, dp = dp->d_next) {
        if (dp->d_zone != st.zone || dp->d_class != pat->d_class || dp->d_type != pat->d_type ||
            dp->d_rcode != 0 || db_cmp(dp, pat) != 0)
            continue;
        rm_datum(dp, np, pdp);
        prune(np, st.clev);
        return true;
    }
    return false;
}

bool add_record(const char* owner, datum* dp)
{
    int r = db_update(owner, dp, dp, UPD_NODATA, main_table);
    if (r == 0)
        return true;
    db_free(dp);
    return r == DATAEXISTS;  // already there: the zone has it either way
}

int fail(apply_state& st, datum* dp, const char* owner, const char* why)
{
    if (!st.failed)
        std::snprintf(st.why, sizeof st.why, "%s at \"%s\"", why, owner[0] != '\0' ? owner : ".");
    st.failed = true;
    if (dp != nullptr)
        db_free(dp);
    return -1;
}

// One record of the file, in order (load_sink).
int take_record(void* arg, const char* owner, datum* dp)
{
    auto& st = *static_cast<apply_state*>(arg);
    if (st.failed)
        return fail(st, dp, owner, st.why);
    uint32_t serial = 0;
    const bool soa = dp->d_type == T_SOA;
    if (soa && !soa_serial(dp, &serial))
        return fail(st, dp, owner, "short SOA");
    switch (st.at) {
    case phase::first:
        if (!soa)
            return fail(st, dp, owner, "no SOA first");
        st.target = serial;
        st.at = phase::step_soa;
        db_free(dp);
        return 0;
    case phase::step_soa:
        if (!soa)
            return fail(st, dp, owner, "a whole zone, not differences");
        [[fallthrough]];
    case phase::adding:
        if (!soa) {
            if (!add_record(owner, dp))
                return fail(st, nullptr, owner, "record not added");
            return 0;
        }
        if (st.at == phase::adding && serial == st.target && st.serial == st.target) {
            st.at = phase::ended;
            db_free(dp);
            return 0;
        }
        // The SOA a step starts from is the zone's own, and it goes.
        if (serial != st.serial)
            return fail(st, dp, owner, "step from another serial");
        if (!delete_record(st, owner, dp))
            return fail(st, dp, owner, "SOA not in the zone");
        st.at = phase::deleting;
        db_free(dp);
        return 0;
    case phase::deleting:
        if (soa) {
            if (!serial_newer(serial, st.serial))
                return fail(st, dp, owner, "step to an older serial");
            st.serial = serial;
            st.at = phase::adding;
            if (!add_record(owner, dp))
                return fail(st, nullptr, owner, "SOA not added");
            return 0;
        }
        if (!delete_record(st, owner, dp))
            return fail(st, dp, owner, "deleted record not in the zone");
        db_free(dp);
        return 0;
    case phase::ended:
        break;
    }
    return fail(st, dp, owner, "records after the last SOA");
}

// Whether the zone's origin holds its SOA and an NS record.
bool origin_complete(int zone, const char* origin)
{
    hash_table* htp = main_table;
    const char* fname = nullptr;
    const namebuf* np = nlookup(origin, &htp, &fname, 0);
    if (np == nullptr || fname != origin)
        return false;
    bool soa = false, ns = false;
    for (const datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
        if (dp->d_zone != zone || dp->d_rcode != 0)
            continue;
        soa = soa || dp->d_type == T_SOA;
        ns = ns || dp->d_type == T_NS;
    }
    return soa && ns;
}

}  // namespace

bool xfer_apply_differences(int zone, const char* path, char* why, size_t whysiz)
{
    zoneinfo* zp = &zones[zone];
    const char* origin = zp->z_origin != nullptr ? zp->z_origin : "";
    apply_state st;
    st.zone = zone;
    st.zp = zp;
    st.clev = db_getclev(origin);
    st.serial = zp->z_serial;
    const uint32_t held = zp->z_serial;
    if (held == 0 || (zp->z_flags & ZONE_DB_BAD)) {
        std::snprintf(why, whysiz, "no loaded copy to apply them to");
        return false;
    }
    int errs = db_load_records(path, origin, zp, take_record, &st);
    zp = &zones[zone];
    const char* problem = nullptr;
    if (errs < 0)
        problem = "cannot be read";
    else if (st.failed)
        problem = st.why;
    else if (errs > 0)
        problem = "errors in the file";
    else if (st.at != phase::ended)
        problem = "no last SOA";
    else if (zp->z_serial != st.target)
        problem = "serial not reached";
    else if (!origin_complete(zone, origin))
        problem = "SOA or NS gone from the origin";
    if (problem != nullptr) {
        std::snprintf(why, whysiz, "%s", problem);
        return false;
    }
    ddt_printf(1, "xfer_apply_differences: zone %s from %lu to %lu\n", origin, (unsigned long)held,
               (unsigned long)st.target);
    // The access list follows the zone's secure_zone records, as after a load.
    build_secure_netlist(zp);
    return true;
}
