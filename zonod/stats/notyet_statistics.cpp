// NOT BUILT YET: the statistics report.  Until it is, asking for it only
// logs that it is missing.  Whoever builds the report replaces this file
// with the real ns_stats and set_boot_time.
#include "compat/syslog.h"
#include "dumps.h"

void ns_stats()
{
    syslog(LOG_DEBUG, "ns_stats: statistics report not built yet");
}

void set_boot_time()
{
}
