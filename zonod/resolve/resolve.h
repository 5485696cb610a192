// The query table as the main loop drives it: the retry schedule of the
// server's own upstream queries.  (The loop waits on the upstream sockets
// through the watch table, watch.h; what answering hands to this room is
// declared in handoff.h, room answer; what other rooms reach of it, in
// pending_query.h, room query.)
#pragma once

#include <cstdint>
#include <ctime>

// 1 and the first entry's retry time (ms since the epoch) in *when_ms
// when the retry schedule is not empty, else 0.
int retry_list_first_time(int64_t* when_ms);

// The time of tt in ms since the epoch.
int64_t resolve_now_ms();

// Retries the first entry of the retry schedule (its time has come).
void resolve_retry_list_run_first();
