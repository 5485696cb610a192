// The request entry: every DNS message the main loop receives, over UDP or
// TCP, is handed to ns_req.
#pragma once

#include <netinet/in.h>

#include <cstdint>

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
void ns_req(uint8_t* msg, int msglen, int buflen, stream_conn* qsp, const sockaddr_in* from,
            int dfd);
