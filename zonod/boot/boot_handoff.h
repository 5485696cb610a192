// What the boot file reader hands to zone maintenance (room maint, which
// defines these).  Room boot only declares them: maint uses boot, so boot
// cannot include maint's headers.
#pragma once

struct hash_table;

// (Re)arms the maintenance timer for the earliest due zone.  Called at the
// end of a read of the boot file when no maintenance pass is due at once.
void sched_maint();

// Removes a zone's part of the tree (cached data below its origin in htp,
// class cls) before the zone is loaded again; the zone's own records are
// already gone through clean_zone_data.
void purge_zone(const char* origin, hash_table* htp, int cls);
