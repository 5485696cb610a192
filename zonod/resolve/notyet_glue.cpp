// NOT BUILT YET: system queries for missing glue.  Until they are, the
// addresses of such a name are not fetched (the answer simply carries no
// glue for it).  Whoever builds system queries replaces this file with the
// real glue_query.
#include "compat/debug.h"
#include "handoff.h"

void glue_query(const char* name, int cls)
{
    ddt_printf(3, "req: no glue query for %s class %d\n", name, cls);
}
