// NOT BUILT YET: zone maintenance (the timers of secondary and stub zones,
// SOA checks, starting the transfer agent and loading what it fetched, and
// the purge of a zone's part of the tree before it is loaded again).  Until
// it is built, each entry only says that it is missing.  Whoever builds
// maintenance replaces this file with the real functions.
#include "boot_handoff.h"
#include "compat/debug.h"
#include "compat/syslog.h"
#include "maint.h"

void ns_maint()
{
    syslog(LOG_DEBUG, "ns_maint: zone maintenance not built yet");
}

void loadxfer()
{
    syslog(LOG_DEBUG, "loadxfer: loading of transferred zones not built yet");
}

void sched_maint()
{
    ddt_printf(3, "maintenance scheduling not built yet\n");
}

void purge_zone(const char* origin, hash_table*, int cls)
{
    ddt_printf(3, "purge_zone(%s,%d) not built yet\n", origin, cls);
}
