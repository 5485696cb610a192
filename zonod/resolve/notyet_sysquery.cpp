// NOT BUILT YET: the server's own queries.  Until they are, the address of
// a name server without glue is not asked for (the query that needed it
// goes on with the addresses it has, or gets no server), and nothing else
// asks.  Whoever builds system queries replaces this file with the real
// sysquery.
#include "compat/debug.h"
#include "pending_query.h"

pending_query* sysquery(const char* dname, int cls, int type, const uint32_t*, int, int)
{
    ddt_printf(3, "sysquery(%s, %d, %d): not built yet\n", dname, cls, type);
    return nullptr;
}
