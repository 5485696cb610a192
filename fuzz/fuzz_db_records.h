// Builders of the small databases that the query harnesses answer from:
// record data in the internal form, primary zones of our own, and records
// stored in a zone, in the cache or among the root hints.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "db.h"
#include "resolver/wire.h"
#include "zone.h"

namespace fuzz_records {

// Internal form of a name list: each name NUL-terminated, back to back.
inline std::vector<uint8_t> names(std::initializer_list<const char*> list)
{
    std::vector<uint8_t> v;
    for (const char* n : list)
        v.insert(v.end(), n, n + strlen(n) + 1);
    return v;
}

// The four bytes of a dotted IPv4 address.
inline std::vector<uint8_t> addr(const char* dotted)
{
    std::vector<uint8_t> v(4);
    inet_pton(AF_INET, dotted, v.data());
    return v;
}

// A new authoritative primary zone slot of class IN for origin.
inline int new_zone(const char* origin)
{
    int z = zone_new_slot();
    zones[z].z_origin = savestr(origin);
    zones[z].z_type = Z_PRIMARY;
    zones[z].z_class = C_IN;
    zones[z].z_flags = ZONE_AUTH;
    zones[z].z_minimum = 300;
    return z;
}

// Stores one record at name: zone data of that zone when zone is not 0,
// else a cached answer expiring an hour after tt; a root hint when htp is
// hint_table (main_table when null).  rcode marks a negative entry.
inline void put(int zone, const char* name, int type, const std::vector<uint8_t>& data, int rcode = 0,
                hash_table* htp = nullptr)
{
    uint32_t ttl = zone != 0 ? 3600 : uint32_t(tt.tv_sec) + 3600;
    datum* dp = savedata(C_IN, type, ttl, data.data(), int(data.size()));
    dp->d_zone = int16_t(zone);
    dp->d_rcode = unsigned(rcode);
    if (zone != 0) {
        dp->d_cred = DB_C_ZONE;
        dp->d_clev = unsigned(db_getclev(zones[zone].z_origin));
    } else {
        dp->d_cred = DB_C_ANSWER;
    }
    if (htp == hint_table) {
        dp->d_flags = DB_F_HINT;
        dp->d_ttl = 0;
    }
    if (db_update(name, dp, dp, zone != 0 ? UPD_NODATA : UPD_NOHINTS,
                  htp != nullptr ? htp : main_table) != 0)
        db_free(dp);
}

}  // namespace fuzz_records
