// Response processing (ns_resp): the answers of other servers to the
// server's own upstream queries, matched, checked, cached and finished
// (passed on to the client, answered from the cache, sent on to the servers
// of a referral, or failed).  Main thread only.
#pragma once

#include "resolver/netaddr.h"
#include <netinet/in.h>

#include <cstdint>

struct netinfo;
struct pending_query;

inline constexpr int MAXQUERIES = 20;      // referrals followed for one query
inline constexpr int GLUE_NAMES_MAX = 99;  // names whose addresses a response may bring

// Processes the response msg (msglen bytes, at least a header, QR set) that
// came from `from` on the upstream socket of pool slot usock (generation
// gen, qsock.h): an answer to one of the server's own queries.  It is
// taken only for the pending query with its id that was sent from that
// socket.  (The ns_resp of answer/handoff.h takes a response that came to a
// server socket instead, and drops it.)
void ns_resp(uint8_t* msg, int msglen, const net_sockaddr* from, int usock);  // called by resolve_upstream_readable

// Processes the answer msg (msglen bytes) that came over TCP from `from`
// to the query qp asked again there (tcp_upstream.h): taken when its id is
// the query's, then checked, cached and finished as one over UDP.
void ns_resp_tcp(uint8_t* msg, int msglen, const net_sockaddr* from, pending_query* qp);

// Resumes the query qp that waited for the address of a name server
// (QF_WAITING): it is resolved again from the cache and sent, answered,
// left waiting or failed.
void resolve_resume_waiting(pending_query* qp);

// The main loop's handler of a readable upstream socket: reads the waiting
// datagrams and hands the responses to ns_resp.
void resolve_upstream_readable(int fd);

// Stores the negative answer msg (NXDOMAIN or NODATA, msglen bytes, from
// the sender in db_sender_addr) in the cache, for the smaller of the TTL
// and the MINIMUM of the SOA record of its authority section (at most 600
// seconds).  True when it was stored; an answer without that SOA is not.
bool cache_n_resp(uint8_t* msg, int msglen);
