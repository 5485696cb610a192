// The logging module for the tests: lines are kept for the checks.
#include "log_capture.h"

#include <cstdarg>
#include <cstdio>

std::vector<log_line> captured_log;

volatile uint8_t no_log = 0;
void syslog_set_sink(int) {}
void syslog_close() {}

void syslog(int priority, const char* format, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    captured_log.push_back({priority, buf});
    fprintf(stderr, "syslog(%d): %s\n", priority, buf);
}

bool log_has(int priority, const std::string& text)
{
    for (const log_line& l : captured_log)
        if (l.priority == priority && l.text.find(text) != std::string::npos)
            return true;
    return false;
}
