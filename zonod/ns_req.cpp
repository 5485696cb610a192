// The request entry: builds the answer to a received message (ns_answer,
// ns_query.cpp) and sends it back the way the request came.
#include "ns_req.h"

#include <sys/socket.h>

#include "compat/debug.h"
#include "compat/syslog.h"
#include "nameser.h"
#include "ns_init.h"
#include "ns_later.h"
#include "ns_main.h"
#include "ns_query.h"
#include "ns_seams.h"
#include "resolver/wire.h"

namespace {

// The tag of a sendto complaint (its identity is the key).
const char sendto_tag[] = "sendto";

}  // namespace

// Reports and checks a received message, then splits on the QR bit: a response goes to
// later_ns_resp, a query to ns_answer, which builds the answer in msg itself. Only on
// req_action::Finish is that answer sent from here, over the TCP connection when qsp is set, else
// by datagram from dfd. Root priming, when flagged, runs last.
void ns_req(uint8_t* msg, int msglen, int buflen, stream_conn* qsp, const sockaddr_in* from,
            int dfd)
{
    ddt_printf(4, "ns_req(from=%s)\n", sin_ntoa(from));
    if (ddt_on(4))
        trace_message(msg, msglen);
    // A message shorter than a DNS header has no fields to read. The held TCP connection is still
    // resumed before it is dropped.
    if (msglen < DNS_HEADER_SIZE || buflen < msglen) {
        if (qsp != nullptr)
            stream_resume(qsp);
        return;
    }
    if (hdr_qr(msg)) {
        later_ns_resp(msg, msglen, qsp);
    } else {
        int anslen = 0;
        // With another result nothing is sent and the stream is not resumed here.
        if (ns_answer(msg, msglen, buflen, qsp, from, dfd, &anslen) == req_action::Finish) {
            ddt_printf(1, "ns_req: answer -> %s fd=%d id=%d size=%d %s\n", sin_ntoa(from),
                       qsp != nullptr ? qsp->rfd : dfd, hdr_id(msg), anslen,
                       req_client_network(from) != nullptr ? "Local" : "Remote");
            if (ddt_on(10))
                trace_message(msg, anslen);
            if (qsp != nullptr) {
                if (writemsg(qsp->rfd, msg, anslen) < 0)
                    ddt_printf(1, "ns_req: write to %s failed\n", sin_ntoa(from));
                stream_resume(qsp);
            } else {
                uint32_t addr = from != nullptr ? from->sin_addr.s_addr : 0;
                if (sendto(dfd, msg, size_t(anslen), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(from), sizeof *from) < 0) {
                    // Only the log line is suppressed for repeats; the error counter below counts
                    // each failure.
                    if (!later_complained_recently(addr, uintptr_t(sendto_tag)))
                        syslog(LOG_INFO, "ns_req: sendto(%s): %m", sin_ntoa(from));
                    nameserIncr(addr, nssSendtoErr);
                }
                nameserIncr(addr, nssSentAns);
            }
        }
    }
    if (prime_needed) {
        prime_cache();
        prime_needed = 0;
    }
}
