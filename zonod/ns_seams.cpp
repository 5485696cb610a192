// Weak stand-ins for the work other parts of the server do (see
// ns_seams.h): each logs at debug level that it is not built yet and
// returns.  A real definition elsewhere replaces the stand-in at link time.
#include "ns_seams.h"

#include "compat/debug.h"
#include "compat/syslog.h"
#include "ns_main.h"

#define SEAM __attribute__((weak))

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
