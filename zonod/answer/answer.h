// Query answering: turns one received request into its answer from the
// database, in the request's own buffer and without any socket I/O.  The
// request entry (ns_req, room net) calls ns_answer and sends the result.
// What answering hands to other rooms is declared in handoff.h.
//
// Threads: ns_answer on the main thread; ns_answer_reader and
// ns_answer_prefetch on any answering thread (net/workers.h) as well.  The
// per-request state (the context, its compression table, the
// additional-names list, the NS array) lives for one request on the
// answering thread's stack; the prefetch hints are per thread.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "findns.h"
#include "resolver/netaddr.h"
#include "records.h"
#include "resolver/edns.h"
#include "resolver/tsig.h"
#include "resolver/wire.h"

struct stream_conn;  // a TCP connection (room net); answering only passes it on

// ---- limits ----------------------------------------------------------------
inline constexpr int MAXCNAMES = 8;  // a ninth CNAME in one chain: SERVFAIL
inline constexpr const char* VERSION_NAME = "VERSION.DOVREL";

// ---- results of the request handlers ----------------------------------------
enum class req_action {
    Finish,  // send the message as it now stands
    Refuse,  // send it with RCODE REFUSED
    Return,  // send nothing now (forwarded, handed over, or dropped)
};

// One answer synthesised from a wildcard: the name asked (the owner the
// answer records got) and the wildcard node that stood for it.
struct wild_step {
    char name[DNS_NAME_TEXT_MAX];
    namebuf* star;
};

// ---- the request context ---------------------------------------------------------
// Held by ns_answer for one request and passed through its steps (and to
// forwarding, handoff.h).
struct req_context {
    uint8_t* msg;                   // the request, rewritten in place into the answer
    int bufsize;                    // bytes the answer may take: for UDP 512, or with
                                    // EDNS the smaller of the client's payload and
                                    // ours; less the room of the OPT record
    uint8_t* cp;                    // write position
    int buflen;                     // bytes free after cp (bufsize - (cp - msg))
    int msglen;                     // request length (cut to header + question), then
                                    // the length of the answer built so far
    int reqlen;                     // the length received
    comp_table comp;                // this message's compression table
    comp_table* compp;              // &comp, or null when compression is off (AXFR)
    char dname[DNS_NAME_TEXT_MAX];  // the name being answered; moves along CNAMEs
    int qtype, qclass;              // of the question
    int foundname;                  // names found exactly
    int founddata;                  // 0/1
    int cname;                      // CNAMEs followed
    int count;                      // records added by the last step
    addinfo_list add;               // names for the additional section
    datum* nsp[NSMAX];              // held NS (or SOA) records from findns, null-ended
    stream_conn* qsp;               // TCP connection, or null for UDP
    net_sockaddr from;              // the sender (family 0: none)
    int dfd;                        // datagram socket, or -1
    edns_info edns;                 // the request's OPT record (taken out of msg)
    int opt_room;                   // bytes kept free at the end of the buffer for the
                                    // answer's OPT record (0 without EDNS)
    // Signed zones (dnssec.h): set when the request's OPT record has the DO
    // bit; then the answer carries the RRSIGs of its RRsets and the NSEC or
    // NSEC3 proofs of what does not exist.
    bool dnssec_ok;
    namebuf* lastnode;  // the node the last lookup of dname reached
    bool lastexact;     // it was dname itself (or a wildcard standing for it)
    int nwild;          // wildcard expansions of the answer, to be proved
    wild_step wild[MAXCNAMES + 1];
    int64_t ixfr_serial = -1;  // an IXFR request over TCP: the client's serial
    // TSIG (ns_tsig.cpp): the index in tsig_keys of the key the request was
    // signed with (-1: not signed), its TSIG's fields and MAC, the error its
    // answer reports instead of a signature (0, or TSIG_BADKEY when the key
    // is not one the zone takes), and the bytes kept free at the end of the
    // buffer for the answer's TSIG record.
    int tsig_key;
    tsig_head tsig_req;
    tsig_chain tsig_macs;
    int tsig_error;
    int tsig_room;
};

// ---- answering -----------------------------------------------------------------------
// Turns the request in msg (msglen bytes received, bufsize bytes of buffer)
// into its answer in place, from the database, without any socket I/O.
// qsp is the TCP connection (null for UDP), from the sender, dfd the
// datagram socket (-1 for TCP; only passed on).  Returns req_action::Finish
// with *anslen the answer length to send, or req_action::Return when
// nothing is to be sent (a response message, or a request handed on).
[[nodiscard]] req_action ns_answer(uint8_t* msg, int msglen, int bufsize, stream_conn* qsp,
                                   const net_sockaddr* from, int dfd, int* anslen);

// ns_answer for a UDP request without writing anything that other threads
// share (db_lock.h, db_reader_mode): what it can answer so is answered as
// ns_answer would; a request that needs the main thread (recursion, a
// record to purge, query logging, an opcode other than QUERY, ...) comes
// back untouched with *bailed set, to be answered there by ns_answer.  Any
// answering thread, holding its gate; or the main thread.
[[nodiscard]] req_action ns_answer_reader(uint8_t* msg, int msglen, int bufsize,
                                          const net_sockaddr* from, int dfd, int* anslen,
                                          bool* bailed);

// Starts the memory loads that answering the n requests at msgs[i]
// (lens[i] bytes each) will need: the exact-name index's lines of their
// question names, then the nodes, then their first records, each stage
// over the whole batch before the next, so that the cache misses of one
// request overlap the work on the others.  Call it on every receive batch
// before answering it, with the buffers untouched in between: it keeps the
// hash of each question for ns_answer of that very request, until the next
// call.  It does not change the requests.
void ns_answer_prefetch(uint8_t* const* msgs, const int* lens, int n);

// The handlers for opcode QUERY and IQUERY (rc prepared by ns_answer).
req_action query_request(req_context& rc);
req_action iquery_request(req_context& rc);
// The handler for opcode NOTIFY (ns_notify.cpp).
req_action notify_request(req_context& rc);

// ---- TSIG (ns_tsig.cpp) ----------------------------------------------------------------
// Results of tsig_take_request.
enum class tsig_take {
    none,      // the request carries no TSIG
    verified,  // it checked with a key of the server: rc.msglen shortened by
               // the record, rc.tsig_key, rc.tsig_req, rc.tsig_macs set
    answered,  // it did not: the error answer stands in rc.msg (rc.msglen
               // bytes) and the failure is logged
    bail,      // an answering thread leaves signed requests to the main thread
};
// Checks and takes off the TSIG record that ends the request in rc.msg
// (RFC 8945 §5.2): a key the server does not hold gets NOTAUTH with an
// unsigned BADKEY record, a MAC that does not check NOTAUTH with BADSIG,
// a time outside the fudge NOTAUTH with a signed BADTIME record carrying
// the server's time, a malformed record FORMERR.  rc.msglen, rc.bufsize
// (the whole buffer) and rc.from must be set.
tsig_take tsig_take_request(req_context& rc);

// Whether the request may have the transfers of the zone origin, or tell it
// of a change (what: "AXFR", "IXFR", "NOTIFY"): the zone requires no key
// ("require-key"), or the request was signed with one of its keys.
// Otherwise logs (rate-limited) the client and the reason, sets
// rc.tsig_error to TSIG_BADKEY for a signed request, and returns false:
// the caller answers NOTAUTH.
bool tsig_zone_allows(req_context& rc, const char* what, const char* origin);

// Ends the answer in rc.msg (len bytes in a buffer of cap) with its TSIG
// record: signed with the request's key, or the unsigned error record of
// rc.tsig_error.  The new length; len when the request was not signed, or
// when the record does not fit (logged).
int tsig_finish_answer(req_context& rc, int len, int cap);
