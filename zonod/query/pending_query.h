// The record of one outstanding upstream query (the query table of room
// resolve holds them), and what the rooms that start and end such queries
// hand each other:
//
//   sysquery        room resolve   a query the server makes on its own behalf
//   qpurge          room resolve   the end of every pending query (reload)
//   qserial_answer  room maint     the result of a zone serial query
//
// Rooms below resolve and maint (maint itself for sysquery and qpurge,
// resolve for qserial_answer) reach them through this header; CMake links
// the defining rooms after room query (CALLS_UP in zonod/CMakeLists.txt).
// Main thread only.
#pragma once

#include <netinet/in.h>
#include <sys/time.h>

#include <cstdint>
#include <ctime>

#include "resolver/netaddr.h"
#include "resolver/edns.h"

struct datum;
struct fwdinfo;
struct stream_conn;

// ---- limits --------------------------------------------------------------------
inline constexpr int MAX_NS_ADDRS = 16;       // server slots of a query; also q_triedns
inline constexpr int MAX_TRIES = 3;           // sends to one address
inline constexpr int RETRY_BASE = 4;          // seconds (a forwarder's answer)
inline constexpr int WAIT_RETRY = 2;          // seconds a QF_WAITING query waits before it looks again
inline constexpr int QUERY_LIFETIME = 90;     // seconds until a query is abandoned
inline constexpr int QUERY_TABLE_MAX = 4096;  // pending queries at once

// q_kind bits
inline constexpr uint8_t QF_SYSTEM = 0x01;   // made by the server itself
inline constexpr uint8_t QF_PRIMING = 0x02;  // root priming
inline constexpr uint8_t QF_ZSERIAL = 0x04;  // zone serial query (zone maintenance)
inline constexpr uint8_t QF_WAITING = 0x08;  // waits for the address of a name server

// One candidate address of a query.
struct server_slot {
    net_sockaddr addr;  // the address (IPv4 or IPv6), port of other servers
    datum* ns;          // the NS record that led here (one reference held), or null
    datum* nsdata;      // the address record (one reference held), or null
    timeval stime;      // last send to this address; zero when not sent
    int rank;           // order among the query's slots (srv_rank, servers.h), lower first
    int nretry;         // sends to this address so far
    uint8_t plain;      // 1 when the last send to it carried no OPT record
};

// One outstanding upstream query.  Created by qnew, on query_list from then
// on and on retry_list while scheduled; ended through qremove (or qfree when
// it was never scheduled).
struct pending_query {
    uint16_t q_id;                        // the client's id (network order), restored in the reply
    uint16_t q_nsid;                      // the id used upstream (network order); unique among
                                          // pending queries; answers are matched on it
    net_sockaddr q_client;                // where the reply goes (IPv4 or IPv6)
    uint8_t* q_query;                     // the message as sent upstream (malloc, owned)
    uint8_t* q_origquery;                 // the client's own message while a CNAME chain is
                                          // followed (malloc, owned), or null
    int q_msglen;                         // bytes of q_query
    int q_origlen;                        // bytes of q_origquery; 0 when there is none
    int q_sock;                           // datagram socket the client's query came on
    fwdinfo* q_forwarder;                 // forwarder now in use (an entry of fwdtab), or null
    uint8_t q_fwd_plain;                  // 1 when the last send to a forwarder carried no OPT record
    uint8_t q_cookie_resent;              // 1 once sent again after a BADCOOKIE answer
    int64_t q_time;                       // ms since the epoch of the next retry; 0 when not scheduled
    time_t q_deadline;                    // abandoned after this time
    pending_query* q_next;                // next on retry_list
    pending_query* q_link;                // next on query_list
    datum* q_triedns[MAX_NS_ADDRS];       // NS records that answered (compared by identity)
    server_slot q_servers[MAX_NS_ADDRS];  // candidates, in the order they are tried
    uint8_t q_naddr;                      // slots filled
    uint8_t q_curaddr;                    // slot last sent to
    uint8_t q_ntriedns;                   // entries in q_triedns
    uint8_t q_kind;                       // QF_*
    uint8_t q_addrasked;                  // name servers whose address the last pellor asked for
    int16_t q_cname;                      // CNAME restarts so far
    int16_t q_nreferrals;                 // referrals followed so far
    stream_conn* q_tcpstream;             // the client's TCP connection, or null
    edns_info q_cedns;                    // the OPT record of the client's query (present
                                          // false: none); its reply gets one of ours
    int q_serialzone;                     // zone whose serial is asked (QF_ZSERIAL)
    char* q_zonename;                     // zone cut whose servers are asked; "" = root (owned)
    char* q_qname;                        // question name (owned)
    uint16_t q_qclass;                    // question class (any of 0-65535)
    uint16_t q_qtype;                     // question type (any of 0-65535)
    // QNAME minimisation (qmin.h): while q_query asks a name above q_qname,
    // the message of the whole question waits in q_fullquery.
    uint8_t* q_fullquery;  // the whole question's message (malloc, owned), or null
    int q_fulllen;         // bytes of q_fullquery
    char* q_minname;       // the name q_query asks instead of q_qname (owned), or null
    uint8_t q_minsent;     // minimised queries sent for q_qname so far
    uint8_t q_minoff;      // 1: the whole name from now on (a server failed a minimised one)
    // Kept by the query table beside the fields above.
    int q_usock;                // pool slot of the upstream socket (qsock.h), -1 none
    pending_query* q_linkprev;  // previous on query_list, null for the head
};

// ---- handed between rooms -------------------------------------------------------------
// Starts a query of the server's own for (dname, cls, type) with opcode op:
// to the naddrs addresses of addrs (either family) when given (a zone's
// masters), else to the servers the cache knows for the name.  Returns the
// new pending query (QF_SYSTEM set), or null when none was sent (logged as
// the reason requires).  Room resolve.
pending_query* sysquery(const char* dname, int cls, int type, const net_addr* addrs, int naddrs,
                        int op);

// Ends every pending query (a serial query reports serial 0 first) and
// clears the priming state; a TCP client of a query ended this way is
// disconnected.  Zone maintenance calls it when the database is reloaded.
// Room resolve.
void qpurge();

// The result of a zone serial query qp (QF_ZSERIAL, q_serialzone): the
// serial of the answer and the master it came from (either family), or 0
// and no address when the query failed or timed out.  Room maint.
void qserial_answer(pending_query* qp, uint32_t serial, const net_addr& from);
