// The zone master-file loader.  Main thread only (it writes the database
// and the zone table).
#pragma once

#include <cstdio>

#include "zone.h"

inline constexpr int LOAD_MAXDATA = 2048;      // largest character-string RDATA
inline constexpr int LOAD_WORD_MAX = 2049;     // word buffer, NUL included
inline constexpr int LOAD_INCLUDE_DEPTH = 10;  // nesting of $INCLUDE

// Loads the master file filename for the zone zp with the given origin.
// def_owner is null for a zone's own file; for an $INCLUDE it is the owner
// current at the directive, and the call skips the end-of-zone checks and
// the summary line (the loader's own includes also add to the counts of the
// outer call).  Returns the number of errors, or -1 when the file cannot be
// opened (nothing changed).
int db_load(const char* filename, const char* origin, zoneinfo* zp, const char* def_owner);

// db_load of a zone's own file from an open stream (left open), named name
// in messages; its time is the current time.  Includes are read from files
// as usual.  For callers whose text is not a file (the fuzz harness).
int db_load_stream(FILE* fp, const char* name, const char* origin, zoneinfo* zp);
