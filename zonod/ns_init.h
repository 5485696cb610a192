// The boot file reader: the server's configuration (zones and their files,
// forwarders, address lists, switches and limits), the name-syntax checks
// ("check-names"), the per-zone access lists from "secure_zone" records and
// the reload rule that puts a parent zone's data back when a child goes.
//
// Threads: everything here is the main thread's.  The settings are written
// only while the boot file is read (start-up and reload) and by the command
// line and control channel where noted; the query code reads them.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "zone.h"

// ---- settings ----------------------------------------------------------------
// Switches, 0 or 1 (forward_only counts: the option sets 1, each "slave" line
// adds 1).  On a reload forward_only is reset to 0 before the file is read;
// the others keep their values until a line sets them again.
extern int no_recursion;    // "options no-recursion" (also command line -r)
extern int no_fetch_glue;   // "options no-fetch-glue"
extern int query_log;       // "options query-log" (also -q and the control channel)
extern int forward_only;    // "options forward-only" = 1; "slave" += 1
extern int fake_iquery;     // "options fake-iquery"

// Limits.
extern int transfers_in_limit;      // agents running at once; default 10
extern int transfers_per_ns_limit;  // agents per master; default 2
extern int forward_only_retry;      // seconds; 60 / forwarders, at least 1; default 4

// Name checks: transports, severities and name contexts.
enum {
    primary_trans = 0,    // data from zone files of primary (and cache) zones
    secondary_trans = 1,  // data of secondary and stub zones
    response_trans = 2,   // data learned from responses
    num_trans = 3,
};
enum { severity_ignore = 0, severity_warn = 1, severity_fail = 2 };
enum { domain_ctx = 0, owner_ctx = 1, mailname_ctx = 2, hostname_ctx = 3 };

// Severity per transport; primary fail, secondary warn, response ignore
// until "check-names" says otherwise (set back to those at every read).
extern int check_names_severity[num_trans];

// One forwarder, in boot-file order.  Allocated by the "forwarders" line,
// freed on reload.
struct fwdinfo {
    fwdinfo* next;         // next forwarder, null at the end
    sockaddr_in fwdaddr;   // AF_INET, port ns_port (network order), address
};
extern fwdinfo* fwdtab;    // the forwarder list, empty = none

// Address lists (elements from netinfo_new; emptied on reload).
extern netinfo* xfrnets;   // "xfrnets" / "tcplist": who may fetch zones; empty = all
extern netinfo* boglist;   // "bogusns": servers never asked
// The sort list lives at the end of nettab (ns_main.h); these are the
// elements the boot file appended there, freed (and unlinked) on reload.
inline constexpr int SORTLIST_MAX = 256;   // sort-list elements kept
extern netinfo* sortlist_elems[SORTLIST_MAX];
extern int sortlist_count;

// Set by reload (zone maintenance) around its ns_init call: a read of the
// boot file that is not the first.
extern int reloading;

// ---- the boot file -------------------------------------------------------------
inline constexpr int BOOT_WORD_MAX = 1025;   // words up to 1024 characters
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

// Reads one boot file (included nonzero for an "include" line).  0, or -1
// on a fatal error (logged).
int read_boot_file(const char* path, int included);

// Reloads the data of the zone that encloses a removed or emptied zone
// (origin, type and class of the zone that went).
void do_reload(const char* origin, int type, int cls);

// Loads a secondary or stub zone from its backup file; when it is missing
// or does not load, asks for a transfer at once.
void zone_load_backup(int zone);

// 1 when name passes the check-names test for the transport and context
// (or when the transport's severity is ignore or warn), 0 when it fails
// with severity fail.  owner is the record's owner (for the message),
// source the sender's IPv4 address (network order) or 0.
int ns_nameok(const char* name, int cls, int transport, int context, const char* owner,
              uint32_t source);

// Context of an owner name: for A, WKS and MX "owner" (primary, secondary)
// or "host" (response); "domain" for every other type.
int ns_ownercontext(int type, int transport);

// hostname_ctx when owner lies in in-addr.arpa or ip6.int, else domain_ctx.
int ptr_context(const char* owner);

// Rebuilds z_secure_list of the zone from the TXT records at
// "secure_zone.<origin>"; returns the number of bad entries.
int build_secure_netlist(zoneinfo* zp);

// Frees the settings' lists and the boot file's part of nettab (tests,
// shutdown and the start of a reload).
void ns_init_free_lists();

// Number of completed loads so far.
extern int ns_init_loads;
