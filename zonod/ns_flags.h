// Process-wide request flags of the server.  Auxiliary threads (control,
// maintenance timer, transfer watchers) and the staleness test of the name
// database raise them; the main loop clears each at the top of its next pass
// and acts on it.  Defined in db_globals.cpp (library zonod_db); nobody else
// defines them.
#pragma once

#include <csignal>

// Each flag is 0 (nothing asked) or 1 (asked).  Written from any thread,
// read and cleared by the main thread only.
extern volatile sig_atomic_t need_stop;      // control "stop": end the process
extern volatile sig_atomic_t need_reload;    // control "reload": re-read boot file
extern volatile sig_atomic_t need_dump;      // control "dump database"
extern volatile sig_atomic_t need_stats;     // control "dump statistics"
extern volatile sig_atomic_t need_maint;     // zone maintenance due (timer, stale())
extern volatile sig_atomic_t need_loadxfer;  // a transfer finished; load backups
