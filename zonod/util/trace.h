// The debug file: opening it, and printing whole messages into it.
#pragma once

#include <cstdint>

// Opens the debug file (path_debug) when it is not open: truncated, line
// buffered.  Failure: LOG_NOTICE "can't open debug file %s: %m" and debug
// falls to 0; returns -1.  The main loop closes the file at the top of the
// pass after debug went to 0.
int ns_debug_open();

// Prints a message into the debug file when the debug level is 10 or more.
void trace_message(const uint8_t* msg, int len);
