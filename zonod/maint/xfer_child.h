// The running transfer agents of room maint: one record and one wait
// thread per agent (xfer_wait.cpp).  Main thread, except where said.
#pragma once

#include <sys/types.h>

#include <cstdint>

// Once before the first agent starts: children are reaped by their wait
// threads (so SIGCHLD must not be ignored), and the agents still running
// when the server ends are ended with it.
void xfer_child_setup();

// Records the agent pid, whose transfer counts for master (network order),
// and starts its wait thread.  0; or -1 when the thread cannot be started
// (logged; the agent has then been ended and reaped).
int xfer_child_watch(pid_t pid, uint32_t master);
