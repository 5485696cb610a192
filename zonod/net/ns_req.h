// The request entry: every DNS message the main loop receives, over UDP or
// TCP, is handed to ns_req.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "net.h"
#include "resolver/netaddr.h"

struct stream_conn;

// Handles one received message.
//   msg     the message; rewritten in place into the answer
//   msglen  its length (at least 12)
//   buflen  bytes the buffer at msg holds (512 for UDP, the connection's
//           buffer size for TCP)
//   qsp     the TCP connection it came on (held with stream_hold by the
//           caller; the answer path calls stream_resume), or null for UDP
//   from    the sender
//   dfd     the UDP socket it came in on (answers go out from it), or -1
void ns_req(uint8_t* msg, int msglen, int buflen, stream_conn* qsp, const net_sockaddr* from,
            int dfd);

// Batched UDP answers.  Between ns_req_batch_begin(dfd) and
// ns_req_batch_flush(), the answers ns_req builds for requests that came in
// on dfd are queued instead of being sent one by one, and the flush sends
// them together (sendmmsg), in the order they were built, each from dfd to
// its own sender, counting "SAns" and "SErr" and logging failures as a
// single send would.  The answer buffers must stay untouched until the
// flush; the main loop calls the flush after each socket's receive batch.
// Without an open batch (or for another socket, or TCP) ns_req sends at once.
void ns_req_batch_begin(int dfd);
void ns_req_batch_flush();

// A batch of UDP answers of one socket fd, sent together (sendmmsg) in the
// order they were added, each counted ("SAns", "SErr") in the calling
// thread's statistics and a failure logged as a single send's would be.
// The buffers of the answers must stay untouched until the batch is sent.
// Each answering thread has its own; the main thread's is the one above.
struct udp_answer_batch {
    struct entry {
        const uint8_t* msg;
        int len;
        net_sockaddr to;
    };
    entry q[NS_UDP_BURST];
    int n = 0;
    int fd = -1;
};
// Adds an answer (sending what waits first when the batch is full).
void net_udp_batch_add(udp_answer_batch& b, const uint8_t* msg, int len, const net_sockaddr& to);
// Sends what waits; the batch is empty afterwards.
void net_udp_batch_send(udp_answer_batch& b);
