// The logging module for the tests: lines are kept for the checks.
#include "log_capture.h"

#include <cstdarg>
#include <cstdio>

// Stands in for the logging module: each line is formatted, appended to one shared vector that
// log_has searches, and echoed to stderr. Lines stay until a test clears the vector, so earlier
// output can still match.
std::vector<log_line> captured_log;

std::atomic<uint8_t> no_log{0};
void syslog_set_sink(int) {}
void syslog_close() {}

void vsyslog(int priority, const char* format, va_list ap)
{
    // Text past 1023 bytes is cut.
    char buf[1024];
    vsnprintf(buf, sizeof buf, format, ap);
    captured_log.push_back({priority, buf});
    fprintf(stderr, "syslog(%d): %s\n", priority, buf);
}

void syslog(int priority, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsyslog(priority, format, ap);
    va_end(ap);
}

bool log_has(int priority, const std::string& text)
{
    for (const log_line& l : captured_log)
        if (l.priority == priority && l.text.find(text) != std::string::npos)
            return true;
    return false;
}
