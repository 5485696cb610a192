// Debug tracing: lines that go to the debug file when the debug level
// reaches the level stated for them.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>

// Threads: the level and the file are atomic, since the control thread
// changes them while the others trace.  The file is opened (under ddt_lock)
// by the thread that raises the level from 0 and closed only by the one
// that owns it (the server's main thread, under ddt_lock).
extern std::atomic<int> debug;  // current debug level; 0 means tracing off
extern std::atomic<FILE*> ddt;  // the debug file, or null

// Set on a thread that never traces (the server's answering threads, which
// leave the traced requests to the main thread): ddt_on is false there.
extern thread_local constinit bool ddt_muted;

// Writes to ddt when ddt is open and debug >= level.
void ddt_printf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when a trace at this level would be written.
inline bool ddt_on(int level)
{
    return !ddt_muted && ddt.load(std::memory_order_acquire) != nullptr &&
           debug.load(std::memory_order_relaxed) >= level;
}

// Guards the debug file against being closed or replaced while a thread
// other than the one that owns it writes a trace: that owner holds it while
// it closes or replaces ddt (or changes debug) once such threads run, and
// the other threads trace only through ddt_printf_shared.
extern std::mutex ddt_lock;

// ddt_printf for a thread other than the one that owns the debug file:
// tests and writes under ddt_lock.
void ddt_printf_shared(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
