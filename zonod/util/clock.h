// The server's current time: seconds since 1970 and microseconds, refreshed
// by gettime before each time-dependent step.  Everything else reads
// tt.tv_sec.
//
// Threads: each thread has its own tt (zero until its first gettime): the
// main thread refreshes it in its loop, an answering thread once per receive
// batch, a transfer thread before it looks at a zone's age.
#pragma once

#include <sys/time.h>

extern thread_local constinit struct timeval tt;

// Refreshes the calling thread's tt; "gettimeofday: %m" at LOG_ERR on
// failure.
void gettime();
