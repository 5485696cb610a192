// The debug file: opening it, closing it when tracing was turned off, and
// printing whole messages into it.
#pragma once

#include <cstdint>
#include <mutex>

// Held while the debug file is opened or closed, and by any thread other
// than the main thread while it writes to the file, so that the main loop
// never closes the file under another thread's write.
extern std::mutex ddt_lock;

// Opens the debug file (path_debug) when it is not open: truncated, line
// buffered.  Failure: LOG_NOTICE "can't open debug file %s: %m" and debug
// falls to 0; returns -1.  Callers on other threads than the main thread
// hold ddt_lock.
int ns_debug_open();

// When the debug file is open and the debug level is 0: writes "Debug
// turned OFF\n" and closes it (under ddt_lock).  The main loop calls it at
// the top of every pass.
void ns_debug_close_if_off();

// Prints a message into the debug file when the debug level is 10 or more.
void trace_message(const uint8_t* msg, int len);
