// Work the main loop and start-up hand to other parts of the server.  Until
// a part is built, ns_seams.cpp holds a weak stand-in for each function that
// logs at debug level that the work is not built yet and returns; the real
// definition (a strong symbol) replaces it at link time.  Whoever builds one
// of them deletes its stand-in from ns_seams.cpp.
#pragma once

#include <cstdint>
#include <ctime>

// The retry schedule of upstream queries: 1 and the first entry's retry
// time in *when when the schedule is not empty, else 0.
int retry_list_first_time(time_t* when);
// Calls retry on the first entry of the retry schedule.
void retry_list_run_first();
// Prime the root name servers (start of the main loop).
void prime_cache();
// Start the control thread: 0, or -1 when it cannot be started (the caller
// logs "_beginthread: (corvik thread) %m" and ends the server).
int start_control_thread();
