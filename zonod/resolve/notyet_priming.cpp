// NOT BUILT YET: priming of the root name servers.  Until it is, the hints
// are used as they are.  Whoever builds root priming replaces this file
// with the real prime_cache.
#include "compat/syslog.h"
#include "handoff.h"

void prime_cache()
{
    syslog(LOG_DEBUG, "prime_cache: root priming not built yet");
}
