// Log lines about what came from the network: names and texts in their
// presentation form, so that one message is always one line and no control
// character reaches the log, and a rate limit for lines that a remote packet
// triggers, so that no sender can grow the log without bound.
//
// Threads: the text converters touch only their arguments; syslog_remote and
// syslog_remote_flush may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// A buffer that holds the converted form of any name (255 wire octets, each
// at most four characters, with the dots and the NUL).
inline constexpr size_t LOG_NAME_MAX = 1100;

// The presentation form of a name in the programs' text form (labels joined
// by ".", a "." or backslash inside a label already escaped by a
// backslash): every octet outside 0x21..0x7E, and the double quote, becomes
// "\DDD" (three decimal digits, as in master files); everything else is
// copied.  The root (the empty text) gives ".", a null name "(null)".  A
// result that does not fit in size bytes is cut after a whole character or
// escape and ends in "...".  Returns buf.
const char* log_name(const char* name, char* buf, size_t size);

// The presentation form of len octets from the network (a character-string,
// a label, an unparsed field): printable ASCII stays, a backslash or double
// quote gets a backslash before it, every other octet becomes "\DDD".  Cut
// as log_name.  Returns buf.
const char* log_bytes(const void* data, size_t len, char* buf, size_t size);

// Lines of one message text written per interval, and the interval.
inline constexpr unsigned LOG_REMOTE_BURST = 5;
inline constexpr int LOG_REMOTE_INTERVAL = 1;  // seconds

// syslog() for a line that a remote packet triggered (a refused request, a
// malformed answer, a failed send to a client).  Lines are counted per
// message text (the format, compared by its characters): at most
// LOG_REMOTE_BURST of one text are written in an interval of
// LOG_REMOTE_INTERVAL seconds from the first of them;
// the rest are left out and counted, and once the interval is over one line
// "<format> (N like it were left out)" says how many (written before the
// next line of that text, or by syslog_remote_flush).  Lines that the NoLog
// flag drops are not counted.  The arguments must already be safe to log
// (log_name, log_bytes, addresses as dotted numbers).
void syslog_remote(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes the "like it were left out" lines of the intervals that are over.
// The server's loop calls it on every pass.
void syslog_remote_flush();

// True while some message text has left-out lines not yet reported: the
// caller then calls syslog_remote_flush within LOG_REMOTE_INTERVAL.
bool syslog_remote_pending();

// For tests: the clock of the rate limit in milliseconds (null: the
// monotonic clock), and forgetting every count.
void syslog_remote_set_clock(long long (*now)());
void syslog_remote_reset();
