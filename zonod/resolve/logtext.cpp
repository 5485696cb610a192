// Names from the network in presentation form for the log, the
// once-per-ten-minutes rule of repeated complaints, and where a record the
// complaints name was learnt.
#include "logtext.h"

#include "compat/log_safe.h"
#include "complain.h"
#include "db.h"
#include "netinfo.h"
#include "zone.h"

namespace {
char bufs[8][LOG_NAME_MAX];
unsigned next_buf = 0;
}  // namespace

const char* resolve_net_name(const char* name)
{
    char* out = bufs[next_buf++ % 8];
    return log_name(name, out, LOG_NAME_MAX);
}

bool resolve_log_once(uintptr_t key, const char* kind)
{
    return complained_recently(key, uintptr_t(kind)) == 0;
}

const char* resolve_learnt_from(const datum* dp, char* buf, size_t size)
{
    if (dp == nullptr)
        return nullptr;
    if (dp->d_source != 0)
        return util_ipv4_text(dp->d_source, buf, size);
    if (dp->d_zone > 0 && dp->d_zone < zone_count && zones[dp->d_zone].z_origin != nullptr)
        return zones[dp->d_zone].z_origin;
    return nullptr;
}
