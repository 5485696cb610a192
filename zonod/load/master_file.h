// The zone master-file loader.  Main thread only (it writes the database
// and the zone table).
#pragma once

#include <cstdio>

#include "zone.h"

struct datum;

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

// Receives each record db_load_records reads: its owner (internal text
// form, valid for the call) and the record as db_load would store it, now
// the receiver's (it links it with db_update or releases it with db_free).
// 0 goes on; nonzero counts an error of the record's line (the receiver
// logs why).
using load_sink = int (*)(void* arg, const char* owner, datum* dp);

// Reads the master file filename of zone zp (origin) as db_load reads a
// zone's own file, but hands every record to sink instead of storing it.
// None of the end-of-zone checks, log lines or zone settings of a load are
// made, except that each SOA read sets the zone's serial and timers as in a
// load.  $INCLUDE is refused (an error).  The number of errors, or -1 when
// the file cannot be opened.
int db_load_records(const char* filename, const char* origin, zoneinfo* zp, load_sink sink,
                    void* arg);

// db_load of a zone's own file from an open stream (left open), named name
// in messages; its time is the current time.  Includes are read from files
// as usual.  For callers whose text is not a file (the fuzz harness).
int db_load_stream(FILE* fp, const char* name, const char* origin, zoneinfo* zp);
