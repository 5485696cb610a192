// reload: the full re-read of the boot file on request (need_reload).
#include <cstdio>
#include <cstring>

#include "boot_handoff.h"
#include "clock.h"
#include "compat/debug.h"
#include "compat/step_trace.h"
#include "compat/syslog.h"
#include "dumps.h"
#include "file_ptr.h"
#include "flags.h"
#include "maint.h"
#include "maint_handoff.h"
#include "net.h"
#include "iflist.h"
#include "ns_init.h"
#include "notify_out.h"
#include "ns_stream.h"
#include "report.h"
#include "settings.h"
#include "zone.h"

namespace {

constexpr size_t RELOAD_TEXT_MAX = 1200;

// What the reports of one reload said.  Main thread only.
struct reload_findings {
    char fatal[RELOAD_TEXT_MAX];     // the first fatal error, with its place; "" none
    char rejected[RELOAD_TEXT_MAX];  // the zones that did not load, blank-separated
    int rejected_count;
};
reload_findings found;

void on_error(const char* file, int line, const char* text, bool fatal)
{
    if (!fatal || found.fatal[0] != '\0')
        return;
    if (line > 0)
        std::snprintf(found.fatal, sizeof found.fatal, "%s:%d: %s", file, line, text);
    else if (*file != '\0')
        std::snprintf(found.fatal, sizeof found.fatal, "%s: %s", file, text);
    else
        std::snprintf(found.fatal, sizeof found.fatal, "%s", text);
}

void on_zone_loaded(int zone, int errors, int)
{
    if (errors == 0)
        return;
    const char* origin = zones[zone].z_origin != nullptr && zones[zone].z_origin[0] != '\0'
                             ? zones[zone].z_origin
                             : ".";
    size_t n = std::strlen(found.rejected);
    std::snprintf(found.rejected + n, sizeof found.rejected - n, "%s%s", n > 0 ? " " : "", origin);
    found.rejected_count++;
}

const report_hooks reload_hooks = {on_error, on_zone_loaded};

void set_why(char* why, size_t whysiz, const char* format, const char* text)
{
    if (why != nullptr && whysiz > 0)
        std::snprintf(why, whysiz, format, text);
}

}  // namespace

int reload(char* why, size_t whysiz)
{
    ddt_printf(3, "reload()\n");
    step_trace("reload", "", 0);
    syslog(LOG_NOTICE, "reloading nameserver\n");
    set_why(why, whysiz, "%s", "");
    found = reload_findings{};

    // The whole boot file is judged before anything changes: an error that
    // would stop a start (the file gone or unreadable, an unknown option or
    // limit, a directory that is not there) leaves the running server as
    // it was.
    const char* bootfile = ns_boot_path();
    report_set_hooks(&reload_hooks);
    int checked = ns_boot_check(bootfile);
    report_set_hooks(nullptr);
    if (checked != 0) {
        if (found.fatal[0] == '\0')
            std::snprintf(found.fatal, sizeof found.fatal, "%s: cannot be read", bootfile);
        syslog(LOG_ERR, "reload: %s; configuration kept, nothing reloaded", found.fatal);
        set_why(why, whysiz, "%s; nothing reloaded", found.fatal);
        return -1;
    }

    qpurge();
    sqflush(nullptr);
    getnetconf();

    reloading = 1;
    report_set_hooks(&reload_hooks);
    const std::vector<net_endpoint> listened = listen_wanted;
    int loads = ns_init_boot(bootfile);
    report_set_hooks(nullptr);
    // Changed "listen-on" lines take effect now.
    if (listen_wanted != listened)
        getnetconf();
    gettime();
    stats_set_reset_time();
    reloading = 0;

    step_trace("reload-done", "", 0);
    // (The main loop announces the new serials once the journal has them.)
    if (!need_maint)
        sched_maint();
    int rc = 0;
    if (loads < 0) {
        // The file changed between the check and the read: what was read
        // up to the error stays, as at a start.
        syslog(LOG_ERR, "reload: %s; boot file read only up to there", found.fatal);
        set_why(why, whysiz, "%s; boot file read only up to there", found.fatal);
        rc = -1;
    } else if (found.rejected_count > 0) {
        syslog(LOG_WARNING, "reload: %d zone%s rejected: %s", found.rejected_count,
               found.rejected_count > 1 ? "s" : "", found.rejected);
        set_why(why, whysiz, "zones rejected: %s", found.rejected);
        rc = -1;
    }
    ddt_printf(1, "Ready to answer queries.\n");
    syslog(LOG_NOTICE, "Ready to answer queries.\n");
    return rc;
}
