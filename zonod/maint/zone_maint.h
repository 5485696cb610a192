// Zone maintenance inside room maint: the timers of secondary and stub
// zones, their serial queries, and the transfer agents that fetch them
// (INBOUND transfers, startxfer; the outbound ones that hand zones out are
// room xfrout's, startxfr in answer/handoff.h).
// (The main loop's entries are in maint.h.)
//
// Threads: all of this runs on the main thread, which alone reads and
// changes the zone table, the counts below and the per-master transfer
// counts.  Two kinds of helper thread exist: the maintenance timer thread
// (sched_maint.cpp), which only raises need_maint and wakes the loop, and
// one wait thread per running agent (xfer_wait.cpp), which only waits for
// its agent's end, records the status under the transfer lock, raises
// need_loadxfer and wakes the loop; loadxfer then acts on every finished
// agent (endxfer) before it loads the zones that came in.
#pragma once

#include "resolver/netaddr.h"
#include <sys/types.h>

#include <cstdint>
#include <ctime>

// ---- limits and intervals -------------------------------------------------------
inline constexpr int MAX_SERIAL_QUERIES = 4;    // serial queries out at once
inline constexpr time_t CACHE_INTERVAL = 3600;  // seconds between cache purges
// A wait thread gives up on its agent (and kills it) once the agent has run
// for the transfer time limit and as long again, at most XFER_WAIT_GRACE
// seconds more: the maintenance pass that falls due at the limit ends the
// agent first (abort_transfer); the wait is the backstop.
inline constexpr int XFER_WAIT_GRACE = 60;

// Exit codes of the transfer agent.
inline constexpr int XFER_UP_TO_DATE = 0;  // a master has the serial held
inline constexpr int XFER_SUCCESS = 1;     // new data in the backup file
inline constexpr int XFER_TIMEOUT = 2;     // no master reachable
inline constexpr int XFER_FAIL = 3;        // any other failure
inline constexpr int XFER_KILLED = 4;      // ended by the server (abort_transfer)
// The code endxfer takes for an agent its wait gave up on while it still
// ran (an unknown code: logged, then handled as XFER_FAIL).
inline constexpr int XFER_STILL_ACTIVE = 259;

// ---- state (main thread) ---------------------------------------------------------
extern int serial_queries_running;  // serial queries outstanding
extern int transfers_running;       // agents started and not yet ended
extern int transfers_deferred;      // zones with ZONE_NEED_XFER waiting for a slot
extern time_t cache_time;           // last cache purge; 0 before the first pass
extern time_t next_alarm;           // due time the maintenance timer is set for
extern bool alarm_pending;          // the timer is set and has not fired

// ---- maintenance of one zone (zone: slot number in zones[]) ------------------------
// Sends an SOA query for the zone to its masters (sysquery), unless
// MAX_SERIAL_QUERIES are out already (the zone stays due).
void qserial_query(int zone);

// Marks the zone as wanting a transfer and starts transfers if the limits
// allow.
void queue_transfer(int zone);

// Starts waiting transfers, in turn from where the last call stopped, while
// transfers_in_limit and transfers_per_ns_limit allow; then re-arms the
// maintenance timer unless a pass is due at once.
void tryxfer();

// INBOUND transfer: starts the transfer agent XFER that pulls the zone from
// its masters (its counts already taken by tryxfer, which calls it; the
// outbound one, startxfr, is room xfrout's).
void startxfer(int zone);  // INBOUND, called by tryxfer

// Ends the zone's running agent, which has run past its time limit; the
// zone retries after z_retry.  endxfer sees the end with XFER_KILLED.
void abort_transfer(int zone);

// Records that the zone is current (a master has its serial).
void mark_up_to_date(int zone);

// The number of transfers running from the zone's master (z_xaddr when
// set, else its first master) before adding delta; -1 when the zone has no
// master, the master's record cannot be had, or delta would take the count
// below 0 or above 255 (nothing changed then).
int master_transfer_count(int zone, int delta);

// The same for a master address (network order).
int maint_master_transfer_count_addr(const net_addr& master, int delta);
int maint_master_transfer_count_addr(uint32_t master, int delta);

// Debug print of one zone (debug on, slot with an origin).
void printzoneinfo(int zone);

// Starts a detached helper thread running fn(arg) with every signal blocked;
// 0, or the error number.
int maint_thread_start(void* (*fn)(void*), void* arg);

// ---- the agents -----------------------------------------------------------------
// Acts on every agent whose wait has ended (endxfer for each); the number
// handled.  loadxfer calls it first.
int xfer_collect();

// The earliest due time sched_maint would arm the timer for (tests).
time_t maint_next_due();

// For tests: the agent program to start instead of the one xfer_program()
// finds (null: back to the search).
void xfer_set_program(const char* path);

// For tests: waits (at most timeout_ms) until every started agent's wait
// has ended; true when none is left running.
bool xfer_wait_idle(int timeout_ms);
