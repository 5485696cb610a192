// The server table: what the server has learnt of each other server it
// asks, by address and port (either family): a smoothed round-trip time
// and its variance, the retransmission time-out that follows from them,
// the time-outs in a row, and whether the server counts as down for now.
// The query table orders the addresses of a query by it, waits for each
// send as long as its time-out says, and passes over servers that are
// down until their time comes to be tried again.  Bounded: with
// SRV_TABLE_MAX entries the least recently used one gives way.  Main
// thread only.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <ctime>

#include "resolver/netaddr.h"

inline constexpr int SRV_TABLE_MAX = 4096;   // servers remembered at once
inline constexpr int SRV_RTO_INITIAL = 400;  // ms: time-out of a server never measured
inline constexpr int SRV_RTO_MIN = 50;       // ms
inline constexpr int SRV_RTO_MAX = 12000;    // ms: the back-off stops here
inline constexpr int SRV_DOWN_TIMEOUTS = 3;  // time-outs in a row that make a server down
inline constexpr int SRV_DOWN_SECS = 60;     // down this long, then tried again

// What is known of one server.
struct server_info {
    net_endpoint where;      // address and port (host order)
    int srtt_ms;             // smoothed round-trip time; -1 while never measured
    int rttvar_ms;           // its mean deviation
    int rto_ms;              // the time a send waits for its answer
    int timeouts;            // time-outs since the last answer
    int64_t judged_ms;       // when the last time-out counted (ms since the epoch)
    time_t down_until;       // down before this time (0: up)
    int lru_prev, lru_next;  // the table's use order (indexes; -1 at the ends)
};

// The entry of addr, or null when the server is not known.  Does not
// count as a use.
const server_info* srv_find(const net_sockaddr& addr);

// The retransmission time-out of addr in ms (SRV_RTO_INITIAL when unknown).
int srv_rto(const net_sockaddr& addr);

// An answer came from addr rtt_ms after the send: the estimates are brought
// up to date (RFC 6298), the time-outs forgotten, the server up.
void srv_answered(const net_sockaddr& addr, int rtt_ms);

// A send to addr at sent_ms went unanswered for its time-out (resolve_now_ms is the
// current time, both ms since the epoch): the time-out is doubled (at most
// SRV_RTO_MAX); after SRV_DOWN_TIMEOUTS in a row the server is down for
// SRV_DOWN_SECS.  Only a send made after the last time-out that counted
// counts: the queries in flight at one moment of silence (a busy server, a
// burst lost) are one time-out, not one each.
void srv_timed_out(const net_sockaddr& addr, int64_t sent_ms, int64_t resolve_now_ms);

// True when addr is down at now.
bool srv_down(const net_sockaddr& addr, time_t now);

// The rank of addr for ordering a query's addresses (lower first): its
// smoothed round-trip time, a small random one while never measured (so
// that every server gets its turn), far behind every up server while down.
int srv_rank(const net_sockaddr& addr, time_t now);

// Servers in the table; forgets them all (tests, reload).
int srv_count();
void srv_clear();
