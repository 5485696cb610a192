// The running transfer agents of room maint: one record and one wait
// thread per agent (xfer_wait.cpp).  Main thread, except where said.
#pragma once

#include "resolver/netaddr.h"
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct zoneinfo;

// Once before the first agent starts: children are reaped by their wait
// threads (so SIGCHLD must not be ignored), and the agents still running
// when the server ends are ended with it.
void xfer_child_setup();

// Records the agent pid, whose transfer counts for master (network order),
// and starts its wait thread.  0; or -1 when the thread cannot be started
// (logged; the agent has then been ended and reaped).
int xfer_child_watch(pid_t pid, const net_addr& master);

// With a transfer key for the zone: writes it for the agent (mode 0600) to
// the backup file's name with ".key" added, its name into path; false when
// the zone has none or it cannot be written (logged).  endxfer removes it.
bool xfer_key_file(const zoneinfo* zp, char* path, size_t size);

// Applies the differences of an incremental transfer that the agent left
// in path (beside the new copy: its name with ".ixfr" added) to the zone,
// as it is loaded, in place of loading the new copy.  True when they
// applied whole and the zone is at their new serial; false, with the reason
// in why (whysiz bytes), when they did not fit the loaded copy: the zone's
// data may then be half changed and the caller loads the whole copy.  Main
// thread, while no answering thread answers.
bool xfer_apply_differences(int zone, const char* path, char* why, size_t whysiz);

// Where the agent puts a transferred copy of the zone for the server to
// load: the backup file's name with ".new" added, into buf (size bytes).
// False when the zone has no backup file, the name does not fit, or the
// backup is a FIFO (its reader takes the data as the agent writes it).
bool xfer_new_copy_path(const zoneinfo* zp, char* buf, size_t size);
