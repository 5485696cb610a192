// NOT BUILT YET: the database dump.  Until it is, asking for it only logs
// that it is missing.  Whoever builds the dump replaces this file with the
// real doadump.
#include "compat/syslog.h"
#include "dumps.h"

void doadump()
{
    syslog(LOG_DEBUG, "doadump: database dump not built yet");
}
