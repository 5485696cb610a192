// The check mode (zonod95 -c): reads the boot file and every zone file it
// names exactly as a start would, and reports instead of serving.
//
// Every error of the configuration goes to standard error as
// "file:line: message" ("file: message" for a file as a whole); standard
// output gets one line per zone:
//   primary zone "example.test" (db.example): serial 7, 12 records
//   primary zone "bad.test" (db.bad): rejected
//   secondary zone "sec.test" (bak.sec): no copy yet, transferred at start
// A signed zone gets warnings too (check_signed_zone).  Nothing is bound
// and no file is written: the log stays shut (its lines
// would only repeat the report), the debug file is not opened, no PID
// file is written.
#pragma once

// Runs the check of bootfile; the exit status: 0 when there was no error,
// 1 otherwise.
int ns_check(const char* bootfile);

// Warns on standard error ("file: warning: ...", not counted as errors)
// about a signed zone (one with a DNSKEY at its apex): each RRset that
// should carry a signature and has none, each signature that expires
// within a week.  At most 20 lines per zone, then their count.
void check_signed_zone(int zone);
