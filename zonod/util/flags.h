// Process-wide request flags of the server and the wake-up of the main
// loop.  Auxiliary threads (control, maintenance timer, transfer watchers),
// signal handlers and the staleness test of the name database raise a flag
// and wake the loop; the main loop clears each flag at the top of its next
// pass (exchange) and acts on it.  A flag raised while the action runs is
// seen on the next pass.
#pragma once

#include <netinet/in.h>

#include <atomic>

// Each flag is false (nothing asked) or true (asked).  Lock-free, so that
// signal handlers may raise them.
extern std::atomic<bool> need_stop;      // control "stop": end the process
extern std::atomic<bool> need_reload;    // control "reload": re-read boot file
extern std::atomic<bool> need_dump;      // control "dump database"
extern std::atomic<bool> need_stats;     // control "dump statistics"
extern std::atomic<bool> need_maint;     // zone maintenance due (timer, stale())
extern std::atomic<bool> need_loadxfer;  // a transfer finished; load backups

static_assert(std::atomic<bool>::is_always_lock_free, "request flags must be lock-free");

// Opens the wake-up pipe (non-blocking, close-on-exec); on failure logs
// "pipe: %m" at LOG_NOTICE and wake-ups through it are not possible.
void wakeup_open();

// Makes the main loop's wait return at once (from any thread or a signal
// handler): writes one byte to the wake-up pipe.  The loop also treats a
// one-byte zero datagram to wakeup_addr as a wake-up (the external form).
void ns_wakeup();

// The read end of the wake-up pipe for the loop's wait, or -1.
int wakeup_fd();

// Reads everything waiting in the pipe (after the wait returned).
void wakeup_drain();

// 127.0.0.1 at the local port: where the external wake-up goes.  Set at
// start-up once the port is known.
extern sockaddr_in wakeup_addr;
