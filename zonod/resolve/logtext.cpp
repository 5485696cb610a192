// Names from the network in presentation form for the log, and the
// once-per-ten-minutes rule of repeated complaints.
#include "logtext.h"

#include "compat/log_safe.h"
#include "complain.h"

namespace {
char bufs[8][LOG_NAME_MAX];
unsigned next_buf = 0;
}  // namespace

const char* net_name(const char* name)
{
    char* out = bufs[next_buf++ % 8];
    return log_name(name, out, LOG_NAME_MAX);
}

bool log_once(uintptr_t key, const char* kind)
{
    return complained_recently(key, uintptr_t(kind)) == 0;
}
