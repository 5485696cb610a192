// Debug tracing to the debug file.
#include "compat/debug.h"

#include <cstdarg>

// Writes trace messages to the stream in ddt when ddt_on accepts the level; the two printers
// differ in whether they take ddt_lock.
std::atomic<int> debug{0};
std::atomic<FILE*> ddt{nullptr};
thread_local constinit bool ddt_muted = false;
std::mutex ddt_lock;

void ddt_printf(int level, const char* format, ...)
{
    if (!ddt_on(level))
        return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(ddt, format, ap);
    va_end(ap);
}

void ddt_printf_shared(int level, const char* format, ...)
{
    // Held across test and write, so calls through here never overlap.
    std::lock_guard<std::mutex> g(ddt_lock);
    if (!ddt_on(level))
        return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(ddt, format, ap);
    va_end(ap);
}
