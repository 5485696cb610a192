// Zone maintenance as the main loop drives it: reload of the boot file,
// the pass over the zones' timers, and the loading of transferred zones.
// (What the boot file reader hands to maintenance is declared in
// boot_handoff.h, room boot.)
#pragma once

#include <cstddef>

// Re-reads the boot file and reconciles the zones (need_reload).  The
// whole boot file is judged first: when it has an error that would stop a
// start, the error is logged with its place and the server keeps what it
// has.  0, or -1 with why (a text for the control reply, cut to whysiz):
// the boot file was refused, or zones named in why were rejected.
int reload(char* why = nullptr, size_t whysiz = 0);

// One maintenance pass over all zones (need_maint).
void ns_maint();

// Acts on the end of every transfer agent that finished (its exit code),
// then loads the zones whose transfer brought new data (need_loadxfer).
void loadxfer();
