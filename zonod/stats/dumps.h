// The files the control channel asks for: the statistics report
// (need_stats, ZONOD.STS) and the database dump (need_dump, ZONDUMP.DB);
// and the boot and reset times the report measures from.
//
// Threads: main thread.  The dump reads both trees and the zone table.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>

struct hash_table;

inline constexpr int DUMP_WRITE_ERROR = -6;  // db_dump: the file showed a write error

// When the boot file was first read, and when it was last (re)read.
extern time_t boot_time;
extern time_t reset_time;

// Records the boot time and the reset time as now (start-up).
void stats_set_boot_time();
// Records the reset time as now (after a reload).
void stats_set_reset_time();

// Appends the statistics report to the statistics file (path_statsfile):
// logs "dumping nameserver stats" and "done dumping nameserver stats", or
// "cannot open stat file, ..." when it cannot be opened.  0, or -1 with why
// (cut to whysiz) when the file could not be opened or written.
int ns_stats(char* why = nullptr, size_t whysiz = 0);

// Writes the report itself to f, taking now as the time of its start.
void ns_stats_write(FILE* f, time_t now);

// Writes the database dump (path_dumpfile): the zone table, every record of
// the main tree and of the hints.  The file is written beside the old one
// and renamed over it once complete; a failure leaves the old dump and is
// logged.  0 once the dump is in place, or -1 with why (cut to whysiz).
int doadump(char* why = nullptr, size_t whysiz = 0);

// Writes the dump to f: header lines, zone table, both trees.  0, or
// DUMP_WRITE_ERROR.
int dump_database(FILE* f);

// Writes the zone table part of the dump to f.
void dump_zone_table(FILE* f);

// Writes every record of htp and the tables below it that belongs to zone
// (any zone for -1) and is zone data, cached data not yet expired, or a
// hint, in master-file form with $ORIGIN lines (origin is the full name of
// the node that holds htp, "" for a top table).  0, or DUMP_WRITE_ERROR
// when f shows a write error.
int db_dump(const hash_table* htp, FILE* f, int zone, const char* origin);
