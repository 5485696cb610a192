// Answers from signed zones for requests with the DO bit: the RRSIG
// records beside every RRset written, the NSEC or NSEC3 records that prove
// a name or type absent (RFC 4035 §3.1.3, RFC 5155 §7.2), and the DS
// records or the proof of their absence at a delegation.  The server
// serves what the zone holds: it neither signs nor validates, and a zone
// without denial records gets its signatures only.
//
// Every function writes whole RRsets with their signatures at rc.cp or
// nothing: when one does not fit, the message is cut back to the last
// whole RRset and TC is set.  Called by the query steps (ns_query.cpp) only
// when rc.dnssec_ok is set.  Main thread (or the answering thread of the
// request).
#pragma once

struct req_context;
struct namebuf;

// Writes the RRSIGs of np covering type (of the zone that owns np's records
// of that type, class rc.qclass) with owner as their owner, into section
// sect (ANSECT or NSSECT), adding to its count.  False when they did not fit.
bool dnssec_add_sigs(req_context& rc, namebuf* np, const char* owner, int type, int sect);

// The proof of a negative answer of zone (apex node apex) for rc.dname,
// after its SOA was written to the authority section: the RRSIG of that
// SOA, then the NSEC or NSEC3 records of NXDOMAIN (rc.lastexact clear) or
// NODATA (a plain name, an empty non-terminal, or a wildcard without the
// type).
void dnssec_deny(req_context& rc, namebuf* apex, int zone);

// The proofs for the wildcard answers recorded in rc.wild: that the name
// asked does not exist itself.  After the authority NS records.
void dnssec_prove_wildcards(req_context& rc);

// After the NS records of a referral at cut from one of our zones: the DS
// RRset of cut with its RRSIGs, or the NSEC/NSEC3 proof that it has none.
void dnssec_delegation(req_context& rc, namebuf* cut);
