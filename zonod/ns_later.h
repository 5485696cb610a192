// The points where answering hands work to machinery the server does not
// have yet: forwarding and recursion, background glue queries, sending an
// approved zone transfer, response sorting and response processing.  Each
// call does what the answering code must do when that step fails (see the
// comment of each); none of them pretends the feature exists.
#pragma once

#include <netinet/in.h>

#include <cstdint>

struct namebuf;
struct datum;
struct netinfo;
struct stream_conn;
struct req_context;

// Results of forwarding a client's query.
inline constexpr int FORW_OK = 0;        // forwarded; the answer comes later
inline constexpr int FORW_DUP = 1;       // the same query is pending; dropped
inline constexpr int FORW_NOSERVER = 2;  // no address for any server
inline constexpr int FORW_SERVFAIL = 3;  // the caller answers SERVFAIL

// Forwards the request of rc (recursion) to the servers of rc.nsp, node np
// being their zone cut (rc.cname CNAMEs were followed: the forwarding code
// then keeps a copy of the message built so far and its id, and sends a
// fresh query for rc.dname).  There is no query table yet: always
// FORW_SERVFAIL, so the client gets SERVFAIL (what it gets when forwarding
// fails).
int later_ns_forw(req_context& rc, namebuf* np);

// Background query for the A records of a name listed for the additional
// section that the database does not hold.  Not built: no query is sent
// (the answer simply carries no glue for that name).
void later_glue_query(const char* name, int cls);

// Hands an approved zone transfer to a sending thread.  Not built: returns
// -1 and the caller refuses the transfer (REFUSED).  0 would mean the
// connection now belongs to the transfer.
int later_startxfr(stream_conn* qsp, namebuf* np, const uint8_t* msg, int msglen, int cls,
                   const char* dname);

// Reorders the answer records for a client on a local network.  Not built:
// the answer keeps the database order.
void later_sort_response(uint8_t* ans, int ancount, const netinfo* net, uint8_t* eom);

// Processes a message with QR set (an answer to one of our queries).  No
// query is ever outstanding yet, so every response is dropped; over TCP the
// connection is resumed so that it is not left waiting.
void later_ns_resp(uint8_t* msg, int msglen, stream_conn* qsp);
