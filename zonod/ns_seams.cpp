// Weak stand-ins for the work other parts of the server do (see
// ns_seams.h): each logs at debug level that it is not built yet and
// returns.  A real definition elsewhere replaces the stand-in at link time.
#include "ns_seams.h"

#include "compat/debug.h"
#include "compat/syslog.h"
#include "ns_main.h"

#define SEAM __attribute__((weak))

SEAM int ns_init(const char* bootfile)
{
    syslog(LOG_DEBUG, "ns_init(%s): boot file reading not built yet", bootfile);
    return 0;
}

#if !__has_include("ns_init.h")
SEAM int no_recursion = 0;
SEAM int query_log = 0;
#endif

SEAM void reload()
{
    syslog(LOG_DEBUG, "reload: zone reloading not built yet");
}

SEAM void loadxfer()
{
    syslog(LOG_DEBUG, "loadxfer: loading of transferred zones not built yet");
}

SEAM void ns_maint()
{
    syslog(LOG_DEBUG, "ns_maint: zone maintenance not built yet");
}

SEAM void ns_stats()
{
    syslog(LOG_DEBUG, "ns_stats: statistics report not built yet");
}

SEAM void doadump()
{
    syslog(LOG_DEBUG, "doadump: database dump not built yet");
}

SEAM int retry_list_first_time(time_t*)
{
    return 0;  // no upstream queries exist yet
}

SEAM void retry_list_run_first()
{
}

SEAM void prime_cache()
{
    syslog(LOG_DEBUG, "prime_cache: root priming not built yet");
}

SEAM int start_control_thread()
{
    syslog(LOG_DEBUG, "start_control_thread: control channel not built yet");
    return 0;
}

SEAM void load_wks_lists()
{
    syslog(LOG_DEBUG, "load_wks_lists: service and protocol lists not built yet");
}

SEAM void set_boot_time()
{
}

SEAM void trace_message(const uint8_t*, int len)
{
    ddt_printf(10, "(message of %d bytes; printing not built yet)\n", len);
}
