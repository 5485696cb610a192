// The one logging call of every program, and the process-wide NoLog flag.
#pragma once

#include <cstdint>

// Priorities, numbered as in syslog.  Project code never includes the C
// library's <syslog.h>; these constants and compat's syslog() replace it.
inline constexpr int LOG_EMERG = 0;
inline constexpr int LOG_ALERT = 1;
inline constexpr int LOG_CRIT = 2;
inline constexpr int LOG_ERR = 3;
inline constexpr int LOG_WARNING = 4;
inline constexpr int LOG_NOTICE = 5;
inline constexpr int LOG_INFO = 6;
inline constexpr int LOG_DEBUG = 7;

// While nonzero, LOG_INFO and LOG_DEBUG messages are dropped.  Set by the
// server from the registry at start-up and by the control channel.
extern volatile uint8_t no_log;

// Formats one log line and writes it.  The format is cut at its first
// newline and after 252 characters; "%m" becomes "error code = %u" with the
// platform's last error.  Never fails towards the caller.
void syslog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
