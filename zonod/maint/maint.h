// Zone maintenance as the main loop drives it: reload of the boot file,
// the pass over the zones' timers, and the loading of transferred zones.
// (What the boot file reader hands to maintenance is declared in
// boot_handoff.h, room boot.)
#pragma once

// Re-reads the boot file and reconciles the zones (need_reload).
void reload();

// One maintenance pass over all zones (need_maint).
void ns_maint();

// Acts on the end of every transfer agent that finished (its exit code),
// then loads the zones whose transfer brought new data (need_loadxfer).
void loadxfer();
