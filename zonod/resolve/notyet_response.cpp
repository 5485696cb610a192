// NOT BUILT YET: response processing.  Until it is, the answers of other
// servers are read from the upstream sockets and dropped, and a response
// on a server socket is dropped too; a forwarded query then ends by its
// retries (SERVFAIL to the client).  Whoever builds response processing
// replaces this file with the real ns_resp and upstream reader.
#include <sys/socket.h>

#include "compat/debug.h"
#include "handoff.h"
#include "ns_stream.h"
#include "records.h"
#include "response.h"

void ns_resp(uint8_t* msg, int msglen, stream_conn* qsp)
{
    ddt_printf(1, "ns_resp: response id %d (%d bytes) dropped\n", msglen >= 2 ? hdr_id(msg) : 0,
               msglen);
    if (qsp != nullptr)
        stream_resume(qsp);
}

void upstream_readable(int fd)
{
    uint8_t buf[DNS_PACKET_MAX];
    for (int i = 0; i < 42 && recv(fd, buf, sizeof buf, MSG_DONTWAIT) >= 0; i++)
        ddt_printf(1, "ns_resp: upstream datagram dropped\n");
}
