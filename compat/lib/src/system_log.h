// Writer of the system-log variant of syslog(); kept apart so that the C
// library's <syslog.h>, whose macros clash with compat/syslog.h, is seen by
// one source file only.
#pragma once

// Event classes of the log class table.
inline constexpr int SYSLOG_CLASS_ERROR = 0;
inline constexpr int SYSLOG_CLASS_WARNING = 1;
inline constexpr int SYSLOG_CLASS_INFORMATION = 2;

// Reports one message to the system log under the ident "DNS".
void system_log_report(int log_class, const char* message);
