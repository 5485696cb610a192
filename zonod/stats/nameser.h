// Per-remote-server statistics records (nameser), the global counters and
// the per-query-type counters.  A record is created on first use.
//
// Threads: counters are bumped by the main thread; the transfer count xfers
// is changed under the transfer lock by the transfer-wait threads.  Records
// are only created by the main thread.
#pragma once

#include <cstdint>

// Counter indexes, in legend order.
enum {
    nssRcvdR = 0,   // "RR"    a response was received from the server
    nssRcvdNXD,     // "RNXD"  a negative response from it was cached
    nssRcvdFwdR,    // "RFwdR" a response from it was passed on to a client
    nssRcvdDupR,    // "RDupR" a duplicate response from it was dropped
    nssRcvdFail,    // "RFail" it answered SERVFAIL
    nssRcvdFErr,    // "RFErr" it answered FORMERR
    nssRcvdErr,     // "RErr"  it answered with another error or opcode
    nssRcvdAXFR,    // "RAXFR" it asked for a zone transfer
    nssRcvdLDel,    // "RLame" it gave a lame delegation
    nssRcvdOpts,    // "ROpts" (not counted)
    nssSentSysQ,    // "SSysQ" a system query was sent to it
    nssSentAns,     // "SAns"  an answer was sent to it
    nssSentFwdQ,    // "SFwdQ" a query was forwarded to it
    nssSentDupQ,    // "SDupQ" a query was sent to it again
    nssSendtoErr,   // "SErr"  sending to it failed
    nssLast         // number of counters (15)
};

// The legend words, indexed as above.
extern const char* const nameser_legend[nssLast];

struct nameser {
    uint32_t addr;             // server address, network order (first member)
    uint32_t stats[nssLast];   // counters
    uint8_t xfers;             // transfers running from this server (master)
};

// Global counters, same indexes.
extern uint32_t globalStats[nssLast];

// Query-type counters: index 1..255 by type, 0 for types outside 1..255.
extern uint32_t typeStats[256];

// The record of addr (network order).  With insert nonzero a missing one is
// created zeroed; if that fails, logs "nameserFind: malloc failed; %m" at
// LOG_NOTICE (at most once per 600 seconds) and returns null.  The record
// is owned by this module and lives for the whole run.
nameser* nameserFind(uint32_t addr, int insert);

// Finds or creates addr's record and adds one to its counter idx and to the
// global counter idx; idx above 14 (or negative) is ignored.
void nameserIncr(uint32_t addr, int idx);

// Adds one to typeStats for type (index 0 when outside 1..255).
void count_query_type(int type);

// Number of records, and the record at position i (0-based) in increasing
// order of the address in host order; null past the end.
int nameser_count();
nameser* nameser_at(int i);

// Calls fn(record, arg) for every record in increasing order of the address
// in host order (the order of the statistics report).  fn must not create
// or remove records.
void nameser_walk(void (*fn)(const nameser* nsp, void* arg), void* arg);
