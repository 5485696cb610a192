// The query table: every outstanding upstream query (pending_query.h), the
// list of them all and the retry schedule, the choice of upstream ids, the
// sends and retransmissions, and giving up.  Main thread only.
#pragma once

#include "resolver/netaddr.h"
#include <netinet/in.h>

#include <cstdint>
#include <ctime>

#include "edns_peer.h"
#include "pending_query.h"

// Every pending query, newest first, linked by q_link.
extern pending_query* query_list;
// The scheduled ones in order of q_time, linked by q_next.
extern pending_query* retry_list;
// Pending queries now (at most QUERY_TABLE_MAX).
extern int query_count;

// New zeroed record for (name, cls, type) with a copy of the name, at the
// head of query_list, with no upstream socket yet (q_usock -1: each send
// takes one).  Out of memory: panic ("qnew: calloc failed",
// "qnew: strdup failed").
pending_query* qnew(const char* name, int cls, int type);
// Releases a record: its buffers and names, its server references, its id,
// its socket; unlinks it from both lists.
void qfree(pending_query* qp);
// Ends a query: a serial query first reports serial 0 (qserial_answer),
// then unsched and qfree.
void qremove(pending_query* qp);
// The pending query whose upstream id is id (network order), or null.
pending_query* qfindid(uint16_t id);
// True when QUERY_TABLE_MAX queries are pending and none can give way.
// When the table is full the oldest query that is not a priming query
// gives way (SERVFAIL to its client), so that new queries keep being
// resolved; that is logged at most once per ten minutes, tag naming the
// caller.
bool qtable_full(const char* tag);

// Gives qp a fresh random upstream id that no other pending query holds,
// in q_nsid and in the id of q_query (when there is one).
void qid_assign(pending_query* qp);

// Schedules qp's next retry in ms milliseconds (retry_list, ahead of
// later entries with an equal time but behind the first entry).
void schedretry(pending_query* qp, long ms);
// Takes qp off the schedule (q_time 0).
void unsched(pending_query* qp);
// Milliseconds a send to slot q_curaddr waits for its answer: the
// retransmission time-out of that server (srv_rto, servers.h), but at least
// SRV_RTO_MIN times four to the power of the earlier unanswered sends of
// this query to it (nretry), within SRV_RTO_MAX.
long retrytime(const pending_query* qp);
// The retry of qp whose time has come: the send to its current server
// timed out (srv_timed_out); the next forwarder or address that is not
// down, or giving up (SERVFAIL to the client; a priming query is tried
// again in an hour).
void retry(pending_query* qp);
// Ends qp without an answer: SERVFAIL to its client, or, for a priming
// query, a new try in an hour.
void resolve_give_up(pending_query* qp);

// Orders two slots: by rank (the server table's) in bins of 128 ms, within
// a bin by the position of their networks in nettab, then by rank.
// Negative, zero or positive.
int qcomp(const server_slot* a, const server_slot* b);

// Drops the references qp's slots hold on their NS and address records;
// tag names the caller in traces.
void ns_release(pending_query* qp, const char* tag);

// Sends q_query of qp to to, from a new upstream socket (the one of its
// previous send released, q_usock) and with a new id (qid_assign), with our
// OPT record unless the server is asked without EDNS (edns_peer.h;
// after_timeout: a send to it before went unanswered; force_plain: without
// in any case).  0, or -1 after the failure was logged (at most once per ten
// minutes per address, the log line starting with who) and counted ("SErr").
int resolve_upstream_send(pending_query* qp, const net_sockaddr* to, const char* who,
                          bool after_timeout = false, bool force_plain = false);

// Whether the last send of qp to addr (network order) carried an OPT record.
peer_mode resolve_upstream_sent_mode(const pending_query* qp, const net_addr& addr);

// Where qp's next message goes: its forwarder, else slot q_curaddr.
const net_sockaddr* resolve_upstream_dest(const pending_query* qp);

// The reply to qp's client (a QF_SYSTEM query has none): over TCP written
// to its connection, which is resumed; else sent from q_sock.  An OPT
// record msg holds (an upstream answer passed on) is left out; one of ours
// is added when the client's query had one.  Over UDP a reply larger than
// resolve_client_reply_room allows goes out as its header and question with TC
// set.  0 when it was handed on, nonzero otherwise.
int send_msg(uint8_t* msg, int msglen, pending_query* qp);

// Between these two, replies to datagram clients (send_msg) wait and then
// go out together (sendmmsg, in the order they were made); the main loop
// calls them around its hand-over of the upstream sockets' datagrams
// (watch_set_pass_hooks, watch.h).  Elsewhere send_msg sends at once.
void reply_batch_begin();
void reply_batch_end();

// Bytes a reply to qp's client may take before its OPT record: over UDP
// 512, or with EDNS the smaller of the client's payload size and ours,
// less the room of the OPT record; over TCP the largest message.
int resolve_client_reply_room(const pending_query* qp);

// The message of qp's client (*len its bytes): its own while a CNAME chain
// is followed, else the whole question as sent upstream (q_fullquery while a
// minimised one is out); null for none.
uint8_t* client_message(const pending_query* qp, int* len);

// The forwarder whose address is addr (network order), or null.
fwdinfo* resolve_find_forwarder(const net_addr& addr);
