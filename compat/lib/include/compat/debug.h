// Debug tracing: lines that go to the debug file when the debug level
// reaches the level stated for them.
#pragma once

#include <cstdio>

extern int debug;   // current debug level; 0 means tracing off
extern FILE* ddt;   // the debug file, or null

// Writes to ddt when ddt is open and debug >= level.
void ddt_printf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when a trace at this level would be written.
inline bool ddt_on(int level) { return ddt != nullptr && debug >= level; }
