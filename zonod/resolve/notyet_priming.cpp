// NOT BUILT YET: priming of the root name servers.  Until it is, the hints
// are used as they are, and no priming answer comes to be judged.  Whoever
// builds root priming replaces this file with the real prime_cache,
// check_root and check_ns.
#include "compat/syslog.h"
#include "handoff.h"
#include "priming.h"

void prime_cache()
{
    syslog(LOG_DEBUG, "prime_cache: root priming not built yet");
}

int check_root()
{
    return 1;
}

int check_ns()
{
    return 1;
}
