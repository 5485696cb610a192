// The per-zone access lists from "secure_zone" records.  Main thread.
#pragma once

#include "zone.h"

// Rebuilds z_secure_list of the zone from the TXT records at
// "secure_zone.<origin>"; returns the number of bad entries.  The loader
// calls it at the end of every file it reads.
int build_secure_netlist(zoneinfo* zp);
