// What the server says about its configuration and its start besides the
// log: the errors of the boot file and the zone files, and the failures
// that stop it at start-up.
//
// A normal start writes a failure that stops the server to standard error
// ("zonod95: <text>"), beside its log line.  The check mode (zonod95 -c)
// installs hooks that print every error of the configuration as
// "file:line: message" and count them.  Main thread only.
#pragma once

#include <cstddef>

struct report_hooks {
    // An error of a boot or zone file.  line 0: the file as a whole.
    void (*error)(const char* file, int line, const char* text, bool fatal);
    // The end of the load of a zone's own file: its records stored and the
    // errors counted (0: loaded).
    void (*zone_loaded)(int zone, int errors, int records);
    // A warning of a zone file (the zone loads all the same).
    void (*warning)(const char* file, int line, const char* text) = nullptr;
};

// Installs hooks (null: back to a normal start's behaviour).
void report_set_hooks(const report_hooks* hooks);

// Where the boot file reader is: the place an error without a place of its
// own belongs to (a zone file that cannot be opened, a zone without NS
// records: the boot file line that names the zone).
void report_set_place(const char* file, int line);

// Between report_mute(true) and report_mute(false) (they nest) nothing is
// reported: a zone loaded again because another one went (its errors were
// reported when it was first read).
void report_mute(bool on);

// True between report_mute(true) and its report_mute(false).
bool report_muted();

// An error of the configuration.  file null: the current place.  fatal:
// the server stops for it (written to stderr by a normal start as well).
void report_config_error(bool fatal, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The record the loader is reading (file null: none, after its file).  A
// warning without a place of its own belongs to it.  file must stay valid
// until the place is set again.
void report_set_record_place(const char* file, int line);

// A warning of a zone file: the zone loads all the same.  file null: the
// record place (nothing is reported without one).
void report_config_warning(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The end of a zone's load (called by the loader).
void report_zone_loaded(int zone, int errors, int records);

// A failure that ends the server: "zonod95: <text>" on standard error.
void report_startup_failure(const char* format, ...) __attribute__((format(printf, 1, 2)));
