// Per-remote-server statistics records (nameser), the global counters and
// the per-query-type counters.  A record is created on first use; at most
// stats_address_limit (settings.h) are kept, and a new address then takes
// the place of the least recently seen one (the eviction is counted).
//
// Threads: every answering thread (net/workers.h) counts in a table of its
// own (records and counters), which only it changes; the main thread's table
// is the one below (globalStats, typeStats).  The transfer count xfers (zone
// maintenance) is the main thread's.  The main thread reads the others'
// tables (nameser_sum, nameser_walk, nameser_evictions) while no answering
// thread answers (db_exclusive_guard).  A record is valid until
// the next nameserFind or nameserIncr of another address, so nobody keeps a
// nameser* beyond the current request; the one exception is a record whose
// xfers is nonzero, which is never evicted.
#pragma once

#include <cstdint>

#include "resolver/netaddr.h"

// Counter indexes, in legend order.
enum {
    nssRcvdR = 0,  // "RR"    a response was received from the server
    nssRcvdNXD,    // "RNXD"  a negative response from it was cached
    nssRcvdFwdR,   // "RFwdR" a response from it was passed on to a client
    nssRcvdDupR,   // "RDupR" a duplicate response from it was dropped
    nssRcvdFail,   // "RFail" it answered SERVFAIL
    nssRcvdFErr,   // "RFErr" it answered FORMERR
    nssRcvdErr,    // "RErr"  it answered with another error or opcode
    nssRcvdAXFR,   // "RAXFR" it asked for a zone transfer
    nssRcvdLDel,   // "RLame" it gave a lame delegation
    nssRcvdOpts,   // "ROpts" (not counted)
    nssSentSysQ,   // "SSysQ" a system query was sent to it
    nssSentAns,    // "SAns"  an answer was sent to it
    nssSentFwdQ,   // "SFwdQ" a query was forwarded to it
    nssSentDupQ,   // "SDupQ" a query was sent to it again
    nssSendtoErr,  // "SErr"  sending to it failed
    nssLast        // number of counters (15)
};

// The legend words, indexed as above.
extern const char* const nameser_legend[nssLast];

struct nameser {
    net_addr addr;            // the peer's address, IPv4 or IPv6 (first member)
    uint32_t stats[nssLast];  // counters
    uint8_t xfers;            // transfers running from this server (master)
};

// Global counters, same indexes: the main thread's.
extern uint32_t globalStats[nssLast];

// Query-type counters: index 1..255 by type, 0 for types outside 1..255;
// the main thread's.
extern uint32_t typeStats[256];

// The global and query-type counters of every table summed, as the
// statistics report shows them.
void nameser_sum(uint32_t* global /* [nssLast] */, uint32_t* types /* [256] */);

// ---- the answering threads' tables -----------------------------------------------
struct nameser_table;
// A new empty table, on the list that the report sums (main thread, before
// the thread that counts in it starts).
nameser_table* nameser_table_new();
// Makes the calling thread count in t (null: the main thread's table).
void nameser_table_use(nameser_table* t);
// Takes t off the list and frees it (main thread, after its thread ended;
// its counts are lost).
void nameser_table_free(nameser_table* t);

// The record of addr, which counts as seen now.  With
// insert nonzero a missing one is created zeroed, in place of the least
// recently seen record without running transfers once stats_address_limit
// records exist; if memory runs out, logs "nameserFind: malloc failed; %m"
// at LOG_NOTICE (at most once per 600 seconds) and returns null.  The
// record is owned by this module.
nameser* nameserFind(const net_addr& addr, int insert);
// The same for a network-order IPv4 address.
nameser* nameserFind(uint32_t addr, int insert);

// Finds or creates addr's record and adds one to its counter idx and to the
// global counter idx; idx above 14 (or negative) is ignored.
void nameserIncr(const net_addr& addr, int idx);
// The same for a network-order IPv4 address.
void nameserIncr(uint32_t addr, int idx);

// Adds one to typeStats for type (index 0 when outside 1..255).
void count_query_type(int type);

// Number of records held in the calling thread's table.
int nameser_count();

// Records that made room for a newer address since the start.
unsigned long nameser_evictions();

// Calls fn(record, arg) for every record in increasing order of the address
// (IPv4 addresses first, in host order, then IPv6: the order of the
// statistics report); an address counted in several tables comes once,
// with its counters summed.  fn must not create
// or remove records.
void nameser_walk(void (*fn)(const nameser* nsp, void* arg), void* arg);

// Frees every record of the calling thread's table (tests).
void nameser_clear();
