// The system-log variant of the logging call: one report per message under
// the event source "DNS".  This file alone includes the C library's
// <syslog.h>; it must not include compat/syslog.h.
#include "system_log.h"

#include <mutex>
#include <syslog.h>

void system_log_report(int log_class, const char* message)
{
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("DNS", LOG_PID, LOG_USER); });
    int prio = LOG_INFO;
    if (log_class == SYSLOG_CLASS_ERROR)
        prio = LOG_ERR;
    else if (log_class == SYSLOG_CLASS_WARNING)
        prio = LOG_WARNING;
    ::syslog(prio, "%s", message);
}
