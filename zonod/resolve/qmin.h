// QNAME minimisation (RFC 9156, relaxed): while the server follows
// referrals, it asks the servers of a zone cut for the name one label below
// the cut (type A) instead of the whole question, and walks down label by
// label until the whole name is asked with its own type.  Names the cache
// already knows to exist are stepped over without a query; a server that
// answers a minimised name with NXDOMAIN, REFUSED, SERVFAIL or nothing
// usable gets the whole question instead, and so does every later server of
// that query.  "options no-qname-minimisation" turns it off.  Main thread
// only.
#pragma once

#include "pending_query.h"

inline constexpr int QMIN_MAX_QUERIES = 10;  // minimised queries for one name at most
inline constexpr int QMIN_ONE_LABEL = 4;     // the first of them add one label each

// The labels of a name in text form (escapes kept, no trailing dot; "" is
// the root, of 0 labels).
int name_labels(const char* name);
// The last n labels of name: a pointer into it (name itself when n is its
// number of labels or more, "" for 0).
const char* name_suffix(const char* name, int n);

// The number of labels of the next name to ask on the way to a name of
// `total` labels, when the name asked last (or the zone cut) has `have` and
// `sent` minimised queries went out already: one more for the first
// QMIN_ONE_LABEL, then as many as spread the rest over the queries left of
// QMIN_MAX_QUERIES.  total (or more) means the whole name.
int qmin_next_labels(int total, int have, int sent);

// Makes q_query of qp the message of its next send to the servers of zone
// cut `cut`: the next minimised name on the way to q_qname, or the whole
// question when minimising does not apply (forwarders, a class other than
// IN, turned off, given up for qp) or the next name would be q_qname.
// same_servers: those servers answered the last minimised name without a
// referral, so the walk goes on below that name.
void qmin_prepare(pending_query* qp, const char* cut, bool same_servers);

// q_query is the whole question again (no-op when it is).
void qmin_full(pending_query* qp);

// What q_query asks: q_minname and type A while minimised, else q_qname and
// q_qtype.
const char* qmin_asked_name(const pending_query* qp);
int qmin_asked_type(const pending_query* qp);
