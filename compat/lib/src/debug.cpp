// Debug tracing to the debug file.
#include "compat/debug.h"

#include <cstdarg>

int debug = 0;
FILE* ddt = nullptr;

void ddt_printf(int level, const char* format, ...)
{
    if (!ddt_on(level))
        return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(ddt, format, ap);
    va_end(ap);
}
