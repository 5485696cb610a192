// OUTBOUND zone transfers (AXFR to secondaries; the inbound ones are room
// maint's startxfer and the agent XFER): startxfr (declared in handoff.h,
// called by answering) takes an
// approved request off the main loop and hands its connection to a thread
// of its own, which sends the zone's SOA answer, every record of the zone
// one per message, and the SOA answer again, then closes the connection.
//
// Threads.  startxfr runs on the main thread: it takes the zone's settings
// it needs (minimum TTLs, which zones' data may be used) and registers the
// walk.  The transfer thread reads the tree in steps (doaxfr) under the
// database's read lock (db_lock.h), each step ending after about
// XFR_STEP_BYTES of messages, and sends what a step built with the lock
// released, so a slow receiver never holds up the main thread's changes.
// The walk stops, and the connection is closed without the closing SOA, when
// the zone's records change between two steps (the receiver then has no
// complete copy, rather than a mixed one).
//
// The pieces are here for the unit tests: a job can be prepared, stepped
// and released on one thread without a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <semaphore>
#include <vector>

#include "db_lock.h"
#include "resolver/tsig.h"
#include "resolver/rr_wire.h"
#include "resolver/wire.h"

struct namebuf;
struct datum;

inline constexpr int XFR_OUT_MAX = 128;                      // transfers sent at once
inline constexpr size_t XFR_STEP_BYTES = 32768;              // bytes of messages built per step
inline constexpr int XFR_SNDBUF = 32768;                     // SO_SNDBUF of a transfer
inline constexpr int XFR_SEND_WAIT = 120;                    // seconds a send may make no progress
inline constexpr int XFR_LINGER = 120;                       // SO_LINGER on close, seconds
inline constexpr int XFR_DRAIN_WAIT = 5;                     // seconds to wait for the peer's close
inline constexpr int XFR_RR_MAX = 0xFFFF - DNS_HEADER_SIZE;  // longest record of a message
// A packed transfer fills each message with records up to this many bytes
// (a longer record still goes, alone in its message).
inline constexpr size_t XFR_PACK_MAX = 16384;

// The messages built and not yet sent, each with its 2-byte length.
struct xfr_out {
    uint8_t* buf = nullptr;
    size_t used = 0;
    size_t cap = 0;
};

// Results of doaxfr.
enum class xfr_step {
    XFR_MORE = 0,     // a step was built; more to come
    XFR_DONE = 1,     // the walk is over (the closing SOA is built too)
    XFR_CHANGED = 2,  // the zone changed under the walk: stop
    XFR_NOMEM = 3,    // the output could not grow: stop
};
using enum xfr_step;

// One outbound transfer, the job of its sending thread (allocated by
// startxfr, owned and freed by that thread).
struct xfr_sender {
    int fd = -1;                // the connection, blocking once the thread runs
    namebuf* top = nullptr;     // the zone's top node
    uint8_t* xfrbuf = nullptr;  // the SOA answer, sent first and last (malloc)
    int xfrlen = 0;
    int cls = 0;                         // class to send, or C_ANY
    bool root = false;                   // the root zone: the walk covers the top table
    int zone = 0;                        // slot of the zone (of its SOA at the top)
    uint64_t gen = 0;                    // the zone's change mark when the job was made
    uint16_t id = 0;                     // the request's id, on every message
    bool packed = false;                 // many records per message (else one each)
    size_t msg_off = SIZE_MAX;           // offset in out of the length of the message
                                         // being filled; SIZE_MAX none
    int msg_count = 0;                   // records in it
    char zname[DNS_NAME_TEXT_MAX] = {};  // the zone's name
    char peer[32] = {};                  // the client, as sin_ntoa writes it

    // Taken from the zone table on the main thread: for each slot, the
    // minimum TTL and whether its records may be sent (not an expired
    // secondary, not a free slot).
    int nzones = 0;
    uint32_t* zmin = nullptr;
    uint8_t* zok = nullptr;
    uint8_t* zstub = nullptr;

    db_walk walk{};
    bool registered = false;
    bool started = false;   // the top node has been sent
    bool finished = false;  // the closing SOA has been built
    // Owner names in wire form, built from the right end of owner: the name
    // of the node at level L starts at owner + off[L] (-1: too long).
    uint8_t owner[DNS_NAME_WIRE_MAX + 64] = {};
    int16_t off[DB_WALK_DEPTH + 1] = {};

    xfr_out out;
    // A signed request: its key (a copy, wiped on release) and the MACs
    // that link the messages; signed holds the messages of out once signed.
    bool keyed = false;
    tsig_key key;
    tsig_chain macs;
    xfr_out signed_out;
    long tid = 0;  // the thread's id, for the log
    // Start-up hand-shake: the thread gives its id and waits until startxfr
    // has logged it.
    std::binary_semaphore running{0};
    std::binary_semaphore go{0};
};

// Builds a job for the zone at top (main thread): the SOA answer copied from
// msg (msglen bytes) with QR and AA set, the class, the zone's name, the
// client text, and whether the records go many to a message (packed, up to
// XFR_PACK_MAX bytes each) or one each; registers the walk.  Null when the
// top holds no zone SOA the server may hand out, or memory is short
// (logged).
xfr_sender* xfr_prepare(namebuf* top, const uint8_t* msg, int msglen, int cls, const char* dname,
                       const char* peer, bool packed);

// Releases a job: unregisters its walk, closes its socket when open, frees
// it.  Any thread, outside a read guard.
void xfr_release(xfr_sender* xp);

// One step of the walk under the read lock: appends the messages of the
// next nodes to xp->out (the SOA answer first on the first step, and again
// after the last node) until at least XFR_STEP_BYTES are waiting or the
// zone is done.
xfr_step doaxfr(xfr_sender* xp);

// Appends one message (len bytes) to out with its 2-byte length.  0, or -1
// when out cannot grow.
int fwritemsg(xfr_out& out, const uint8_t* msg, int len);

// Writes record dp for the transfer into out: the owner in wire form (owner,
// olen bytes), the data with no compression.  A one-record job writes it
// as a message of its own (header with the request's id, QR and AA,
// ANCOUNT 1); a packed job adds it to the message being filled while that
// stays within XFR_PACK_MAX bytes, else starts the next one (xfr_end_msg
// closes it).  0 when written, 1 when the record does not encode (left
// out), -1 when out cannot grow.
int xfr_put_rr(xfr_sender* xp, const uint8_t* owner, int olen, const datum* dp);

// Writes a record already in uncompressed wire form into out as
// xfr_put_rr does.  0, or -1 when out cannot grow or it is too long.
int xfr_put_wire(xfr_sender* xp, const wire_record& rr);

// Closes the message being filled, if any: its length and ANCOUNT.
void xfr_end_msg(xfr_sender* xp);

// Frees out's buffer.
void xfr_out_free(xfr_out& out);

// Signs every message waiting in xp->out (a keyed job), in order, with the
// time now: the first of the transfer with all the variables over the
// request's MAC, each later one with the timers over the MAC before it
// (RFC 8945 §5.3.1).  0, or -1 when a message has no room left for its
// record or memory is short (logged).
int xfr_sign_out(xfr_sender* xp, uint64_t now);

// ---- incremental transfers (xfr_ixfr.cpp, main thread) --------------------------
// The records an AXFR of the zone in slot zone carries, uncompressed: its
// SOA into soa, the others sorted (rr_set_sort) into records.  False when
// the zone cannot be handed out now or memory is short.
bool xfr_zone_records(int zone, wire_record& soa, std::vector<wire_record>& records);

// The journal pass: every primary and current secondary zone whose records
// changed since the last pass gives its new version to its journal
// (journal.h); zones no longer served, or all with "limit ixfr-journal 0",
// are forgotten.  After start-up, a reload and the loading of transfers.
void xfr_journal_zones();

// Turns a prepared job into the answer to an IXFR from serial from (the
// client's): the SOA alone when the client is current; the differences
// from its serial to ours when the journal has them and they are smaller
// than the zone (the job is then built and finished); otherwise the job
// stays a whole-zone transfer.  Logs which.
void xfr_ixfr_prepare(xfr_sender* xp, uint32_t from);
