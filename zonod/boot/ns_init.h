// The boot file reader: which zones the server serves and from where,
// which servers it forwards to, which networks may fetch zones, and a few
// switches and limits (into the settings, room config); and the reload rule
// that puts a parent zone's data back when a child zone goes away.
//
// Threads: everything here is the main thread's.
#pragma once

#include <cstdio>

inline constexpr int BOOT_WORD_MAX = 1025;     // words up to 1024 characters
inline constexpr int BOOT_INCLUDE_DEPTH = 16;  // nesting of "include" lines

// Reads the boot file into the zone table and the settings; returns the
// number of completed loads (1 after the first).  A fatal error of the boot
// file (unreadable file, unknown limit, option, transport or severity, bad
// directory, no memory for the first zone table) ends the process with
// status 1 after its log line.
int ns_init(const char* bootfile);

// ns_init without ending the process: the number of completed loads, or -1
// after a fatal error has been logged (the caller decides; ns_init exits).
int ns_init_boot(const char* bootfile);

// Reads the boot file and the files it includes as ns_init would, judging
// each line without acting on it: no setting changes, no zone is read, no
// line is logged.  0, or -1 after a fatal error has been reported
// (report_config_error with its file and line).  The working directory is
// the same afterwards.
int ns_boot_check(const char* bootfile);

// ns_init_boot of a boot file read from an open stream (left open), named
// name in messages; the files it names are read as usual.  For callers
// whose text is not a file (the fuzz harness).
int ns_init_boot_stream(FILE* fp, const char* name);

// Reads only the "listen-on" lines of the boot file (with its "include" and
// "directory" lines) into listen_wanted (iflist.h), quietly, so that the
// sockets can be bound before the whole file is read; the working
// directory is the same afterwards.  0, or -1 after a fatal error of a
// "directory" line (logged and reported).  A missing boot file is left to
// ns_init.
int boot_listen_prescan(const char* bootfile);

// Reloads the data of the zone that encloses a removed or emptied zone
// (origin, type and class of the zone that went).
void do_reload(const char* origin, int type, int cls);

// Loads a secondary or stub zone from its backup file; when it is missing
// or does not load, asks for a transfer at once.
void zone_load_backup(int zone);

// Number of completed loads so far.
extern int ns_init_loads;

// The boot file of the last read, made absolute against the working
// directory of that moment (a "directory" line changes it), so that a
// reload reads the same file; "" before the first read.
const char* ns_boot_path();
