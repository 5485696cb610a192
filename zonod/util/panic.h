// The end of the process on a broken invariant or on exhausted memory, and
// the string copy whose failure ends it the same way.
#pragma once

// Logs "%s - ABORT" (or "%s: %s - ABORT" with strerror(err) when err is
// nonzero) at LOG_CRIT and ends the process with exit status 3.
[[noreturn]] void panic(const char* msg, int err = 0);

// New copy of text.  Out of memory: panic("malloc(savestr)").  Free with
// free().
char* savestr(const char* text);

// Installs a C++ new-handler that calls panic("operator new: out of
// memory"), so that no std::bad_alloc leaves the server's own code.  Done
// once before main() in every program that links this library (see
// panic.cpp); callable again (e.g. after another handler was set).
void util_install_new_handler();
