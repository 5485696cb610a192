// The end of the process on a broken invariant or on exhausted memory, and
// the string copy.
#include "panic.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "compat/syslog.h"

void panic(const char* msg, int err)
{
    if (err != 0)
        syslog(LOG_CRIT, "%s: %s - ABORT", msg, strerror(err));
    else
        syslog(LOG_CRIT, "%s - ABORT", msg);
    exit(3);
}

char* savestr(const char* text)
{
    size_t n = strlen(text) + 1;
    char* p = static_cast<char*>(malloc(n));
    if (p == nullptr)
        panic("malloc(savestr)");
    memcpy(p, text, n);
    return p;
}

namespace {
void out_of_memory()
{
    panic("operator new: out of memory");
}
}  // namespace

void util_install_new_handler()
{
    std::set_new_handler(out_of_memory);
}

namespace {
// Every program that links this object (it holds panic, which every room
// calls) gets the handler before main().
[[maybe_unused]] const bool handler_installed = (util_install_new_handler(), true);
}  // namespace
