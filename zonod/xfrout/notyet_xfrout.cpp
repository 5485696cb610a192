// NOT BUILT YET: the outbound zone transfer.  Until it is, an approved
// transfer request is refused.  Whoever builds outbound transfers replaces
// this file with the real startxfr.
#include "compat/debug.h"
#include "handoff.h"

int startxfr(stream_conn*, namebuf*, const uint8_t*, int, int, const char* dname)
{
    ddt_printf(1, "req: zone transfer of \"%s\" not available: refused\n", dname);
    return -1;
}
