// NOT BUILT YET: reload of the boot file on request.  Until it is, a
// reload request only logs that it is missing.  Whoever builds zone
// maintenance replaces this file with the real reload.
#include "compat/syslog.h"
#include "maint.h"

void reload()
{
    syslog(LOG_DEBUG, "reload: zone reloading not built yet");
}
