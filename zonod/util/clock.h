// The server's current time: seconds since 1970 and microseconds, refreshed
// by gettime before each time-dependent step (main thread).  Everything else
// reads tt.tv_sec.
#pragma once

#include <sys/time.h>

extern struct timeval tt;

// Refreshes tt; "gettimeofday: %m" at LOG_ERR on failure.
void gettime();
