// Log capture of the unit tests that link test_log_capture: it defines every
// symbol of compat's logging module (syslog, vsyslog, no_log,
// syslog_set_sink, syslog_close), so the library's version is never linked
// and no log file is written.  Each line is kept with its priority and
// echoed to stderr, where death tests look for the panic text.
#pragma once

#include <string>
#include <vector>

#include "compat/syslog.h"

struct log_line {
    int priority;
    std::string text;
};

// Every syslog() call of the code under test, in order.
extern std::vector<log_line> captured_log;

// True when a captured line at priority contains text.
bool log_has(int priority, const std::string& text);
