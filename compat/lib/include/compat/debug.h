// Debug tracing: lines that go to the debug file when the debug level
// reaches the level stated for them.
#pragma once

#include <cstdio>
#include <mutex>

extern int debug;   // current debug level; 0 means tracing off
extern FILE* ddt;   // the debug file, or null

// Writes to ddt when ddt is open and debug >= level.
void ddt_printf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when a trace at this level would be written.
inline bool ddt_on(int level) { return ddt != nullptr && debug >= level; }

// Guards the debug file against being closed or replaced while a thread
// other than the one that owns it writes a trace: that owner holds it while
// it closes or replaces ddt (or changes debug) once such threads run, and
// the other threads trace only through ddt_printf_shared.
extern std::mutex ddt_lock;

// ddt_printf for a thread other than the one that owns the debug file:
// tests and writes under ddt_lock.
void ddt_printf_shared(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
