// The zone table: slot 0 is the cache, real zones from slot 1; slots never
// move, free slots are reused, and the array grows by 64 into a new array.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db.h"
#include "db_lock.h"
#include "resolver/wire.h"
#include "zone.h"

zoneinfo* zones;
int zone_count;
int zone_secondaries;

int zone_table_init()
{
    if (zones != nullptr)
        return 0;
    zoneinfo* table = static_cast<zoneinfo*>(calloc(ZONE_GROWTH, sizeof(zoneinfo)));
    char* origin = static_cast<char*>(calloc(1, 1));
    if (table == nullptr || origin == nullptr) {
        free(table);
        free(origin);
        return -1;
    }
    table[0].z_type = Z_CACHE;
    table[0].z_origin = origin;
    table[0].z_class = C_IN;
    zones = table;
    zone_count = 1;
    return 0;
}

int zone_new_slot()
{
    // DB_WRITE_SECTION: the slot, zone_count and possibly the array change.
    db_write_guard g;
    if (zones == nullptr && zone_table_init() != 0)
        return -1;
    for (int i = 1; i < zone_count; i++)
        if (zones[i].z_type == Z_NIL) {
            memset(static_cast<void*>(&zones[i]), 0, sizeof(zoneinfo));
            return i;
        }
    if (zone_count % ZONE_GROWTH == 0) {
        // A new array, so that a failed allocation leaves the table intact.
        // DB_WRITE_SECTION: readers of zone records must not hold pointers
        // into the old array.
        size_t n = size_t(zone_count) + ZONE_GROWTH;
        zoneinfo* table = static_cast<zoneinfo*>(calloc(n, sizeof(zoneinfo)));
        if (table == nullptr)
            return -1;
        memcpy(static_cast<void*>(table), zones, size_t(zone_count) * sizeof(zoneinfo));
        free(zones);
        zones = table;
    }
    int slot = zone_count++;
    memset(static_cast<void*>(&zones[slot]), 0, sizeof(zoneinfo));
    return slot;
}

void zone_free_slot(int zone)
{
    if (zones == nullptr || zone <= 0 || zone >= zone_count)
        return;
    // DB_WRITE_SECTION: the slot (with its change mark) is cleared.
    db_write_guard g;
    zoneinfo* zp = &zones[zone];
    free(zp->z_origin);
    free(zp->z_source);
    free_netlist(&zp->z_secure_list);
    memset(static_cast<void*>(zp), 0, sizeof(zoneinfo));
}

void zone_table_free()
{
    if (zones == nullptr)
        return;
    for (int i = 1; i < zone_count; i++)
        zone_free_slot(i);
    free(zones[0].z_origin);
    free(zones[0].z_source);
    free_netlist(&zones[0].z_secure_list);
    free(zones);
    zones = nullptr;
    zone_count = 0;
}

zoneinfo* zone_find(const char* origin, int type, int cls)
{
    if (zones == nullptr)
        return nullptr;
    for (int i = 1; i < zone_count; i++) {
        zoneinfo* zp = &zones[i];
        if (zp->z_type != Z_NIL && zp->z_type == type && zp->z_class == cls &&
            zp->z_origin != nullptr && db_strcasecmp(zp->z_origin, origin) == 0)
            return zp;
    }
    return nullptr;
}

void zone_set_refresh_time(zoneinfo* zp, time_t base)
{
    // 64-bit arithmetic: a refresh of 0xFFFFFFFF must not wrap to h = 0.
    uint64_t refresh = zp->z_refresh != 0 ? zp->z_refresh : 600;
    uint64_t h = (refresh + 1) / 2;
    uint64_t r = uint64_t(rand() & 0x7FFF);  // NOLINT(cert-msc30-c,cert-msc50-cpp): spreads timers, no secret
    zp->z_time = base + time_t(h + r % h);
}

void zone_set_retry_time(zoneinfo* zp, time_t base)
{
    zp->z_time = base + time_t(zp->z_retry);
}

const char* zone_type_text(unsigned type)
{
    switch (type) {
    case Z_PRIMARY:
        return "primary";
    case Z_SECONDARY:
        return "secondary";
    case Z_CACHE:
        return "cache";
    case Z_STUB:
        return "stub";
    default: {
        thread_local char buf[32];
        snprintf(buf, sizeof buf, "(%lu?)", (unsigned long)type);
        return buf;
    }
    }
}

bool zone_transferable(const zoneinfo* zp, time_t now)
{
    if (!(zp->z_flags & ZONE_AUTH))
        return false;
    switch (zp->z_type) {
    case Z_PRIMARY:
        return true;
    case Z_SECONDARY:
        return zp->z_lastupdate <= now && time_t(zp->z_expire) >= now - zp->z_lastupdate;
    default:
        return false;
    }
}
