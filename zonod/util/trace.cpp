// The debug file and message traces.
#include "trace.h"

#include <cerrno>
#include <cstdio>

#include "compat/debug.h"
#include "compat/own_file.h"
#include "compat/paths.h"
#include "compat/syslog.h"
#include "resolver/print.h"

namespace {
// Static because setvbuf() keeps using this memory until the stream is closed, long after
// ns_debug_open() has returned.
char ddt_buffer[1024];  // line buffer of the debug file
}

int ns_debug_open()
{
    if (ddt != nullptr)
        return 0;
    FILE* f = own_file_fopen(path_debug, "w");
    if (f == nullptr) {
        // Kept because syslog() may change errno; the caller gets the open's own error back with
        // the -1.
        int err = errno;
        syslog(LOG_NOTICE, "can't open debug file %s: %s", path_debug, own_file_strerror(err));
        debug = 0;
        errno = err;
        return -1;
    }
    std::setvbuf(f, ddt_buffer, _IOLBF, sizeof ddt_buffer);
    ddt = f;
    return 0;
}

void trace_message(const uint8_t* msg, int len)
{
    if (ddt_on(10))
        query_print(msg, len, ddt);
}
