// reload: the full re-read of the boot file on request (need_reload).
#include <cstdio>

#include "boot_handoff.h"
#include "clock.h"
#include "compat/debug.h"
#include "compat/syslog.h"
#include "dumps.h"
#include "file_ptr.h"
#include "flags.h"
#include "maint.h"
#include "maint_handoff.h"
#include "net.h"
#include "ns_init.h"
#include "notify_out.h"
#include "ns_stream.h"
#include "settings.h"

void reload()
{
    ddt_printf(3, "reload()\n");
    syslog(LOG_NOTICE, "reloading nameserver\n");

    // A boot file that cannot be opened now (moved, or a permission
    // changed) would end the server in ns_init; the running server keeps
    // what it has instead.  Errors inside the file end it as at start-up:
    // the settings it had are gone by then.
    const char* bootfile = ns_boot_path();
    {
        file_ptr probe(std::fopen(bootfile, "r"));
        if (!probe) {
            syslog(LOG_ERR, "reload: %s: %m; nothing reloaded", bootfile);
            return;
        }
    }

    qpurge();
    sqflush(nullptr);
    getnetconf();

    reloading = 1;
    ns_init(bootfile);
    gettime();
    set_reset_time();
    reloading = 0;

    notify_changed_zones();
    if (!need_maint)
        sched_maint();
    ddt_printf(1, "Ready to answer queries.\n");
    syslog(LOG_NOTICE, "Ready to answer queries.\n");
}
