// Queries asked again over TCP after a truncated answer over UDP: one
// non-blocking connection per query to the server that truncated, made,
// written and read in the main loop (watch.h), at most TCPQ_MAX at once.
// The query's own retry, scheduled TCPQ_TIMEOUT_MS ahead, ends a
// connection that takes longer; so does the end of the query.  The answer
// goes through the same checks and caching as one over UDP (ns_resp_tcp).
// Main thread only.
#pragma once

#include <netinet/in.h>

struct pending_query;

inline constexpr int TCPQ_MAX = 32;            // connections at once
inline constexpr int TCPQ_TIMEOUT_MS = 5000;   // a connection's whole life
inline constexpr int TCPQ_ANSWER_MAX = 65535;  // largest answer taken

// Asks q_query of qp again over TCP at to.  True when the connection was
// started (the query's retry is then TCPQ_TIMEOUT_MS away); false when
// TCPQ_MAX are open, qp has one already, or no socket could be had.
bool tcpq_start(pending_query* qp, const sockaddr_in& to);

// True while qp has a connection.
bool tcpq_active(const pending_query* qp);

// Closes qp's connection, if any (its time is up, or the query ended).
void tcpq_abandon(pending_query* qp);

// Connections open now.
int tcpq_count();
