// Forwarding a client's query to other servers: the duplicate test, the
// new pending query, the choice and order of the addresses to ask, and the
// first send.  Main thread only.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "handoff.h"
#include "pending_query.h"

struct datum;
struct namebuf;
struct stream_conn;

// Forwards the client's query msg (msglen bytes; its id, counts and RD are
// rewritten in place) from client fp (TCP connection qsp, or datagram
// socket dfd) for (dname, cls, type) to the servers of nsp (null-ended NS
// records of zone cut np; np may be null for the root).  The new query
// goes to *qpp when qpp is given.  Returns FORW_OK, FORW_DUP,
// FORW_NOSERVER or FORW_SERVFAIL (handoff.h).
forw_result ns_forw(datum* const* nsp, uint8_t* msg, int msglen, const net_sockaddr* fp, stream_conn* qsp,
                    int dfd, pending_query** qpp, const char* dname, int cls, int type, namebuf* np);

// Adds the usable addresses of the NS records of nsp to qp's slots and
// orders all slots with qcomp; starts address queries for servers without
// addresses (unless qp is a system query).  dname is the name complaints
// mention (may be null), tag the caller ("ns_forw", "ns_resp",
// "sysquery").  Returns the number of slots added, or -1 when the query
// must fail (nothing to ask, no forwarders).
int pellor(datum* const* nsp, pending_query* qp, const char* dname, const char* tag);

// True when qp has addresses and the server table has every one of them
// down: nothing is sent, the query fails at once.
bool resolve_all_down(const pending_query* qp);

// The full name of np into buf (DNS_NAME_TEXT_MAX bytes): "" for null.
void resolve_zone_cut_name(const namebuf* np, char* buf);
