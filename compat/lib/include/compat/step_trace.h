// Timestamps of the steps a zone change takes from a primary's reload to a
// secondary serving the new copy, for measuring where the time goes.
//
// When the environment variable ZONOD_STEP_TRACE names a file at the
// program's start, every step_trace call appends one line to it:
//
//     <seconds since 1970, 6 decimals> <pid> <step> <zone> <number>
//
// (the zone "." for the root, the number a serial or a count as the step
// says).  Without the variable nothing is written and a call costs one
// test.  The file is opened on the first call (append, create with mode
// 0600, no link followed); lines of different processes and threads
// sharing it stay whole (one write each).  A failure to open or write is
// ignored: the trace never changes what the program does.  It holds zone
// names and serials only, never a key or message contents.
#pragma once

#include <cstdint>

// Whether steps are traced (ZONOD_STEP_TRACE was set).
[[nodiscard]] bool step_trace_on();

// Appends one line for step (a word without blanks) of zone with number.
// Any thread.
void step_trace(const char* step, const char* zone, uint64_t number);
