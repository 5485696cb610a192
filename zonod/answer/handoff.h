// What answering and the request entry hand to the rooms above them.
//
// Who implements what:
//   resolve_forward_request  room resolve  recursion: send the query upstream
//   ns_resp                  room resolve  a message with QR set that came to
//                                          a server socket, from the request
//                                          entry (dropped: answers to our own
//                                          queries come to their own sockets,
//                                          where the other ns_resp, in
//                                          resolve/response.h, processes them)
//   resolve_glue_query       room resolve  background query for missing glue
//   startxfr                 room xfrout   OUTBOUND zone transfer: sending an
//                                          approved AXFR or IXFR to a
//                                          secondary (answering calls it; the
//                                          inbound one, startxfer, is room
//                                          maint's)
//
// Answering (this room) and the request entry (room net) call them; the
// rooms that define them use answer and net, so these are only declared
// here, and CMake puts those rooms after answer and net on every link line
// (CALLS_UP in zonod/CMakeLists.txt).
//
// All of them run on the main thread.
#pragma once

#include <cstdint>

struct namebuf;
struct stream_conn;
struct req_context;
struct tsig_key;
struct tsig_chain;

// Results of resolve_forward_request (and ns_forw): a type of their own, so that no
// other result code can be returned or tested for one of them.
enum class forw_result {
    FORW_OK = 0,        // forwarded; the answer comes later
    FORW_DUP = 1,       // the same query is pending; dropped
    FORW_NOSERVER = 2,  // no address for any server
    FORW_SERVFAIL = 3,  // the caller answers SERVFAIL
};
using enum forw_result;

// Forwards the request of rc (recursion wanted and allowed) to the servers
// of rc.nsp, np being their zone cut.  When rc.cname CNAMEs were followed,
// the forwarding code keeps a copy of the message built so far and its id
// and sends a fresh query for rc.dname, and completes the chain when the
// answer comes.  FORW_OK and FORW_DUP: the request now belongs to the
// forwarding code (nothing is sent now); FORW_NOSERVER and FORW_SERVFAIL:
// answering goes on as described for them in query answering.
forw_result resolve_forward_request(req_context& rc, namebuf* np);

// A message with QR set that the request entry received on a server socket
// (msglen bytes, at least a header).  The server's own queries are answered
// on their own upstream sockets (room query), so such a message answers
// nothing and is dropped.  Over TCP, qsp is the connection it came on, held
// by the caller: ns_resp resumes it.
void ns_resp(uint8_t* msg, int msglen, stream_conn* qsp);  // called by ns_req: dropped

// Starts a background query for the A records of a name listed for the
// additional section that the database does not hold (class cls).
void resolve_glue_query(const char* name, int cls);

// OUTBOUND transfer, called by answering for an approved AXFR or IXFR
// request.  Hands the zone transfer to a sending thread: the connection qsp,
// the zone top np, the message built so far (msglen bytes at msg: the
// request with the zone's SOA as answer), the class and the zone name.  0
// when the connection now belongs to the transfer (qsp and its buffer, msg
// included, are gone then); -1 when the transfer cannot be started (the
// request is then refused).  For an IXFR request ixfr_serial is the
// client's serial (the answer is then the differences from it when they
// are kept), else -1.  A signed request's key (null: unsigned) and MAC
// (macs): every message of the transfer is signed with it, the first over
// the request's MAC, each later one over the MAC before it.
int startxfr(stream_conn* qsp, namebuf* np, const uint8_t* msg, int msglen, int cls,
             const char* dname, int64_t ixfr_serial, const tsig_key* key,
             const tsig_chain& macs);  // OUTBOUND, called by answering

// The records of an IXFR answer over UDP for the zone origin (class cls)
// from the client's serial from, written uncompressed at out (room bytes):
// the zone's SOA, the differences from that serial, the SOA again.  The
// bytes written with the number of records in *count; 0 when the zone's
// journal has no differences from that serial, the client is current, or
// they do not fit.  Main thread.
int ixfr_udp_answer(const char* origin, int cls, uint32_t from, uint8_t* out, int room,
                    int* count);
