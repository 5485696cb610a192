// The server's current time.
#include "clock.h"

#include "compat/syslog.h"

// Caches the time per thread, so readers between refreshes agree.
thread_local constinit struct timeval tt {
};

void gettime()
{
    if (gettimeofday(&tt, nullptr) != 0)
        syslog(LOG_ERR, "gettimeofday: %m");
}
