// The zone table (slot 0 = the cache, real zones from slot 1; a zone's slot
// number is the d_zone of its records).  The access lists of the zones are
// address lists (netinfo.h).
//
// Threads: the main thread reads and changes the table (the transfer flags
// and times too: zone maintenance acts on the ends of its agents there) and
// replaces the array (zone_new_slot) only while it reads the boot file.
// Outbound transfer threads read zone records and, under the database's
// read lock, z_gen; so every change of the array, zone_count or z_gen runs
// inside a write guard (db_lock.h).
#pragma once

#include "resolver/netaddr.h"
#include <sys/types.h>

#include <cstdint>
#include <ctime>

#include "netinfo.h"

// ---- zones -----------------------------------------------------------------
// z_type values
inline constexpr uint8_t Z_NIL = 0;  // free slot
inline constexpr uint8_t Z_PRIMARY = 1;
inline constexpr uint8_t Z_SECONDARY = 2;
inline constexpr uint8_t Z_CACHE = 3;
inline constexpr uint8_t Z_STUB = 4;

// z_flags bits
inline constexpr uint16_t ZONE_AUTH = 0x0001;          // loaded; answered authoritatively
inline constexpr uint16_t ZONE_NEED_XFER = 0x0002;     // transfer wanted, waits for a slot
inline constexpr uint16_t ZONE_XFER_RUNNING = 0x0004;  // a transfer agent runs
inline constexpr uint16_t ZONE_NEED_RELOAD = 0x0008;   // transfer done; reload backup
inline constexpr uint16_t ZONE_SYSLOGGED = 0x0010;     // transfer failure already logged
inline constexpr uint16_t ZONE_QSERIAL = 0x0020;       // serial query outstanding
inline constexpr uint16_t ZONE_FOUND = 0x0040;         // seen in the current boot read
inline constexpr uint16_t ZONE_INCLUDE = 0x0080;       // zone file used include
inline constexpr uint16_t ZONE_DB_BAD = 0x0100;        // zone file had errors
inline constexpr uint16_t ZONE_TMP_FILE = 0x0200;      // backup is a temporary name
inline constexpr uint16_t ZONE_NOTIFIED = 0x0400;      // a NOTIFY came while a check or
                                                       // transfer ran: check again after it
inline constexpr uint16_t ZONE_ANNOUNCED = 0x0800;     // z_announced holds a serial sent out
// A check or transfer of the zone is under way.
inline constexpr uint16_t ZONE_BUSY = ZONE_QSERIAL | ZONE_NEED_XFER | ZONE_XFER_RUNNING |
                                      ZONE_NEED_RELOAD;

inline constexpr int ZONE_MAX_MASTERS = 16;  // size of z_addr; at most 15 used
inline constexpr int ZONE_GROWTH = 64;       // slots added each time the table grows

struct zoneinfo {
    char* z_origin;       // domain, no trailing dot, "" = root (owned, malloc)
    time_t z_time;        // next maintenance look, seconds since 1970; 0 none
    time_t z_lastupdate;  // last confirmed current (refresh or transfer)
    uint32_t z_refresh;   // SOA timers, seconds (set by the zone loader)
    uint32_t z_retry;
    uint32_t z_expire;
    uint32_t z_minimum;
    uint32_t z_serial;                   // SOA serial of the loaded data; 0 = none held
    char* z_source;                      // zone or backup file (owned, malloc), may be null
    time_t z_ftime;                      // modification time of z_source when loaded
    net_addr z_xaddr;                    // master that last had a newer serial; family 0 none
    uint32_t z_addr[ZONE_MAX_MASTERS];   // masters from the boot file (net order)
    uint8_t z_addrcnt;                   // used z_addr entries, at most 15
    net_addr z_addr6[ZONE_MAX_MASTERS];  // IPv6 masters from the boot file, in order
    uint8_t z_addr6cnt;                  // used z_addr6 entries, at most 15
    uint8_t z_type;                      // Z_*
    uint16_t z_flags;                    // ZONE_*
    pid_t z_pid;                         // running transfer agent; 0 none
    int z_class;                         // 1 IN, 3 CHAOS, 4 HS, or a number
    netinfo* z_secure_list;              // access list from secure_zone records (owned)
    time_t z_stale_logged[2];            // when stale() last logged "expired" [0] and
                                         // "time warp" [1]; repeats wait 600 seconds
    uint64_t z_gen;                      // change mark of the zone's records (db_lock.h);
                                         // renewed inside write sections only
    uint32_t z_announced;                // serial last announced by NOTIFY (with ZONE_ANNOUNCED)
};

// The table: zone_count slots in use or free (type Z_NIL), capacity the
// next multiple of ZONE_GROWTH.  Null until zone_table_init.  The array may
// be replaced by zone_new_slot: never keep a zoneinfo pointer across it.
extern zoneinfo* zones;
extern int zone_count;
// Secondary zones in the table, counted by the boot file reader at the end
// of each read (main thread): the answer path looks for an expired zone
// above a name only while there is one.
extern int zone_secondaries;

// Creates the table with room for 64 slots, zone_count 1 and slot 0 the
// cache zone (type Z_CACHE, origin "", class C_IN).  Does nothing when the
// table exists.  Returns 0, or -1 when out of memory.
int zone_table_init();

// Takes a slot for a new zone: the lowest free slot from 1 on, or a new one
// at the end (growing the array by 64 into a new array when zone_count is a
// multiple of 64).  The slot is zeroed; the caller fills it.  Returns the
// slot number, or -1 when the table cannot grow (the table is unchanged;
// the caller logs "no memory for more zones" and skips the zone).
int zone_new_slot();

// Frees what slot zone owns (origin, source, access list) and zeroes it,
// making it free (type Z_NIL).  The caller has already removed its data.
void zone_free_slot(int zone);

// Frees the whole table (tests and shutdown).
void zone_table_free();

// The zone of that type and class whose origin equals origin ignoring case,
// from slot 1 on (never the cache slot); null when none.
zoneinfo* zone_find(const char* origin, int type, int cls);

// z_time = base + h + (rand() % h), h = (R + 1) / 2, R = z_refresh or 600
// when it is 0.
void zone_set_refresh_time(zoneinfo* zp, time_t base);

// z_time = base + z_retry.
void zone_set_retry_time(zoneinfo* zp, time_t base);

// Whether a zone's data may be handed out by a transfer: a loaded primary,
// or a loaded secondary that has not expired (stub zones never are: they
// hold only the servers of their zone).  Reads the zone's times only.
bool zone_transferable(const zoneinfo* zp, time_t now);

// Display word of a zone type: "primary", "secondary", "cache", "stub";
// any other value "(%lu?)" in a per-thread buffer of this routine.
const char* zone_type_text(unsigned type);
