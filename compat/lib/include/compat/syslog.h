// The one logging call of every program, and the process-wide NoLog flag.
#pragma once

#include <cstdarg>
#include <atomic>
#include <cstddef>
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
extern std::atomic<uint8_t> no_log;  // the control thread changes it while others log

// Formats one log line and writes it.  The format is cut at its first
// newline and after 252 characters; "%m" becomes "error code = N (text)"
// with the platform's last error and its meaning.  A control octet that an argument brings into the
// message (a line feed, an escape) is written as "\DDD", so a message is
// always one line.  Never fails towards the caller.
void syslog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same with the arguments as a va_list.
void vsyslog(int priority, const char* format, va_list ap) __attribute__((format(printf, 2, 0)));

// Where syslog() writes.  LOG_SINK_FILE (the default; server and transfer
// agent): "zonod95.log" in the system directory, opened for appending on the
// first message, one line "<time text> <message>" per call.
// LOG_SINK_SYSTEM (lookup tool): the system log with the ident "DNS";
// priorities 0-3 go as errors, 4 as a warning, 5-7 as information.
// A program chooses once at start-up, before any other thread logs.
// LOG_SINK_NONE: nothing is written (the server's check mode, which writes
// no file).
inline constexpr int LOG_SINK_FILE = 0;
inline constexpr int LOG_SINK_SYSTEM = 1;
inline constexpr int LOG_SINK_NONE = 2;
void syslog_set_sink(int sink);

// With LOG_SINK_FILE: opens the log file now if it is not open.  0, or the
// errno of the failure (ELOOP, EMLINK, EINVAL: see own_file.h) with the
// file's path in path (pathsiz bytes).  For a start that must not go on
// without its log.
int syslog_open_file(char* path, size_t pathsiz);

// Closes the log file; the next message opens it again (the file's place
// is taken afresh from the system directory then).
void syslog_close();
