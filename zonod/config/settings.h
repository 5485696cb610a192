// The server's settings: the switches, limits, ports and lists that the
// boot file (room boot), the command line and the control channel set and
// that answering, loading and the other rooms read.
//
// Threads: written by the main thread, only while the boot file is read
// (start-up and reload, which hold every answering thread off) and by the
// command line, and by the control channel where noted; read by the main
// thread and the answering threads.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "netinfo.h"
#include "resolver/netaddr.h"
#include "resolver/tsig.h"

// ---- switches ----------------------------------------------------------------
// 0 or 1 (forward_only counts: the option sets 1, each "slave" line adds 1).
// On a reload forward_only and no_qname_minimisation are reset to 0 before
// the file is read; the others keep their values until a line sets them
// again.  Atomic: the control
// thread turns query_log over while the answering threads read them all.
extern std::atomic<int> no_recursion;   // "options no-recursion" (also command line -r)
extern std::atomic<int> no_fetch_glue;  // "options no-fetch-glue"
extern std::atomic<int> query_log;      // "options query-log" (also -q and the control channel)
extern std::atomic<int> forward_only;   // "options forward-only" = 1; "slave" += 1
extern std::atomic<int> fake_iquery;    // "options fake-iquery"
// "options no-qname-minimisation": the server's own queries ask the servers
// of a zone cut for the whole name at once, not one label below the cut.
extern std::atomic<int> no_qname_minimisation;

// ---- limits ------------------------------------------------------------------
extern int transfers_in_limit;      // agents running at once; default 10
extern int transfers_per_ns_limit;  // agents per master; default 2
extern int forward_only_retry;      // seconds; 60 / forwarders, at least 1; default 4
// What one remote party can make the server hold ("limit NAME N" lines).
extern int stats_address_limit;  // "stats-addresses": remote addresses whose
                                 // statistics are kept (the least recently
                                 // seen go first); default 10000
extern int tcp_queue_limit;      // "tcp-queue": bytes of answers waiting for
                                 // one TCP connection before it is closed;
                                 // default 256 KiB
extern int tcp_write_timeout;    // "tcp-write-timeout": seconds a connection
                                 // with answers waiting may take none of
                                 // them before it is closed; default 10
// Zone maintenance ("limit NAME N" lines).
extern int maint_interval;   // "maint-interval": shortest delay, in
                             // seconds, between two maintenance
                             // alarms; default 1, so that each zone is
                             // looked at when its SOA timers say (at
                             // least 1 is used)
extern int xfer_time_limit;  // "transfer-time": seconds a transfer
                             // agent may run before it is ended;
                             // default 7200 (at least 1 is used)
inline constexpr int XFER_SIZE_LIMIT_DEFAULT = 1 << 30;
extern int xfer_size_limit;  // "transfer-size": bytes one transfer from a
                             // master may bring before the agent stops
                             // it (the old copy stays); default 1 GiB
inline constexpr int IXFR_JOURNAL_DEFAULT = 16 << 20;
extern int ixfr_journal_limit;  // "ixfr-journal": bytes of differences kept per
                                // zone for incremental transfers (the oldest
                                // go first); 0 keeps none; default 16 MiB
// Answering ("limit answer-threads N"): the threads that answer UDP
// queries, the main thread included; 0 (the default) means the CPUs the
// process may run on, at most 16.  Read at start-up; a reload that changes
// it takes effect at the next start.
extern int answer_threads;

extern int cache_records_limit;  // "limit cache-records": records the cache
                                 // holds at most (zone data and hints aside);
                                 // the least recently used give way; default
                                 // 500000 (about 50 MB), 0 for no bound

// ---- EDNS ----------------------------------------------------------------------
extern int edns_udp_size;            // "limit edns-udp-size": the UDP payload this
                                     // server offers and accepts, in bytes, kept
                                     // within 512..4096; default 1232
extern std::atomic<int> no_cookies;  // "options no-cookies": answers carry no
                                     // server cookie, queries no client cookie
// The secret of the server cookies ("cookie-secret HEX", 16 bytes): a random
// one at start-up unless the boot file names one.  A cookie made under a
// secret that was replaced is answered with a new one.
inline constexpr int COOKIE_SECRET_LEN = 16;
extern uint8_t cookie_secret[COOKIE_SECRET_LEN];
// The payload to use, edns_udp_size kept within its bounds.
int config_edns_payload();

// ---- ports -------------------------------------------------------------------
// Both in network order; set to 53 at start-up unless the command line
// (-p) says otherwise.
extern uint16_t ns_port;        // port of other servers
extern uint16_t ns_local_port;  // port this server listens on

// ---- lists -------------------------------------------------------------------
// One forwarder, in boot-file order.  Allocated by the "forwarders" line,
// freed on reload.
struct fwdinfo {
    fwdinfo* next;         // next forwarder, null at the end
    net_sockaddr fwdaddr;  // IPv4 or IPv6 address, port ns_port
};
extern fwdinfo* fwdtab;  // the forwarder list, empty = none

// Address lists (elements from netinfo_new; emptied on reload).
extern netinfo* xfrnets;          // "xfrnets" / "tcplist": who may fetch zones; empty = all
extern netinfo* boglist;          // "bogusns": servers never asked
extern netinfo* one_answer_nets;  // "xfr-one-answer": receivers sent one record per
                                  // transfer message instead of packed messages
extern netinfo* notify_nets;      // "allow-notify": senders whose NOTIFY a secondary
                                  // zone takes besides its masters; empty = none

// One "also-notify ORIGIN ADDRESS[@PORT]..." target: a server told of every
// new serial of the zone ORIGIN besides the hosts of its NS records.  Made by
// the boot file reader (malloc), freed on reload.
inline constexpr int ALSO_NOTIFY_MAX = 1024;  // targets kept, all zones together
struct also_notify {
    also_notify* next;
    char* origin;         // zone name, no trailing dot, "" the root (malloc)
    net_endpoint target;  // address and port (0: the port of other servers)
};
extern also_notify* also_notify_list;

// TSIG keys ("key NAME ALGORITHM BASE64SECRET" lines; the secret is never
// logged) and the key each secondary or stub zone's agent signs its
// queries with ("transfer-key ORIGIN NAME").  Emptied on reload.
inline constexpr int TSIG_KEYS_MAX = 64;
extern tsig_key tsig_keys[TSIG_KEYS_MAX];
extern int tsig_key_count;
inline constexpr int TRANSFER_KEY_MASTERS_MAX = 16;
struct transfer_key {
    transfer_key* next;
    char* origin;  // zone name, no trailing dot (malloc)
    int key;       // index in tsig_keys
    net_addr masters[TRANSFER_KEY_MASTERS_MAX];  // the masters it is for;
    int nmasters;                                // none: every other master
};
extern transfer_key* transfer_keys;
// The (first) key of the zone's transfers, or null.
const tsig_key* config_zone_transfer_key(const char* origin);

// The keys a zone requires ("require-key ORIGIN KEY..."): its transfers
// (AXFR, IXFR) go out, and NOTIFY for it is taken, only for a request
// signed with one of them.  And the key the NOTIFY sent for a zone is
// signed with ("notify-key ORIGIN KEY", kept as a transfer_key without
// masters).  Both emptied on reload.
inline constexpr int ZONE_KEYS_MAX = 8;
struct zone_keys {
    zone_keys* next;
    char* origin;             // zone name, no trailing dot (malloc)
    int keys[ZONE_KEYS_MAX];  // indexes in tsig_keys
    int count;
};
extern zone_keys* required_keys;
extern transfer_key* notify_keys;
// The keys the zone requires, or null when it requires none.
const zone_keys* zone_required_keys(const char* origin);
// The key its NOTIFY messages are signed with, or null.
const tsig_key* zone_notify_key(const char* origin);
// "notify no|explicit|yes": whom a new serial is announced to.
inline constexpr int NOTIFY_NO = 0;        // nobody
inline constexpr int NOTIFY_EXPLICIT = 1;  // the also-notify targets (the default)
inline constexpr int NOTIFY_YES = 2;       // those and the hosts of the zone's NS records
extern int notify_mode;
extern int also_notify_count;
extern netinfo* noedns_list;  // "noedns": servers asked without EDNS

// The sort list lives at the end of nettab (nettab.h); these are the
// elements the boot file appended there, freed (and unlinked) on reload.
inline constexpr int SORTLIST_MAX = 256;  // sort-list elements kept
extern netinfo* sortlist_elems[SORTLIST_MAX];
extern int sortlist_count;

// Set by reload (zone maintenance) around its read of the boot file: a read
// that is not the first.
extern int reloading;

// Frees the forwarders, the transfer, notify and bogus-server lists, the
// also-notify targets and the sort
// list (unlinked from nettab): the start of a reload, tests, shutdown.
void settings_free_lists();
