// The request entry: builds the answer to a received message (ns_answer,
// room answer) and sends it back the way the request came.
#include "ns_req.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "answer.h"
#include "compat/debug.h"
#include "compat/log_safe.h"
#include "compat/syslog.h"
#include "complain.h"
#include "handoff.h"
#include "nameser.h"
#include "net.h"
#include "nettab.h"
#include "ns_stream.h"
#include "resolver/wire.h"
#include "sockets.h"
#include "trace.h"

namespace {

// The tag of a sendto complaint (its identity is the key).
const char sendto_tag[] = "sendto";

// The main thread's batch: the answers waiting for ns_req_batch_flush, at
// most one receive batch (NS_UDP_BURST datagrams) of one socket.
udp_answer_batch main_batch;

// The bookkeeping of one answer sent (ok) or failed (errno set), in the
// calling thread's statistics.
void udp_sent(const net_sockaddr* to, bool ok)
{
    const net_addr addr = to != nullptr ? na_sockaddr_addr(*to) : net_addr{};
    if (!ok) {
        if (!complained_recently(na_hash(addr), uintptr_t(sendto_tag)))
            syslog_remote(LOG_INFO, "ns_req: sendto(%s): %m", sin_ntoa(to));
        nameserIncr(addr, nssSendtoErr);
    }
    nameserIncr(addr, nssSentAns);
}

void udp_send_now(int dfd, const uint8_t* msg, int len, const net_sockaddr* to)
{
    bool ok = sendto(dfd, msg, size_t(len), MSG_NOSIGNAL, &to->sa, na_sockaddr_len(*to)) >= 0;
    udp_sent(to, ok);
}

}  // namespace

void net_udp_batch_add(udp_answer_batch& b, const uint8_t* msg, int len, const net_sockaddr& to)
{
    if (b.n == NS_UDP_BURST)
        net_udp_batch_send(b);  // full: send what waits, keep batching
    b.q[b.n++] = {msg, len, to};
}

void net_udp_batch_send(udp_answer_batch& b)
{
    int fd = b.fd;
    int n = b.n;
    b.n = 0;
    if (n == 0)
        return;
    mmsghdr hdrs[NS_UDP_BURST];
    iovec iovs[NS_UDP_BURST];
    std::memset(hdrs, 0, sizeof hdrs);
    for (int i = 0; i < n; i++) {
        iovs[i].iov_base = const_cast<uint8_t*>(b.q[i].msg);
        iovs[i].iov_len = size_t(b.q[i].len);
        hdrs[i].msg_hdr.msg_iov = &iovs[i];
        hdrs[i].msg_hdr.msg_iovlen = 1;
        hdrs[i].msg_hdr.msg_name = &b.q[i].to;
        hdrs[i].msg_hdr.msg_namelen = na_sockaddr_len(b.q[i].to);
    }
    // sendmmsg stops at the first answer that cannot be sent and reports
    // the ones before it; that answer is then tried alone again, so that
    // its error is seen and handled as a single send's would be.
    int done = 0;
    while (done < n) {
        int r = sendmmsg(fd, &hdrs[done], unsigned(n - done), MSG_NOSIGNAL);
        if (r > 0) {
            for (int i = done; i < done + r; i++)
                udp_sent(&b.q[i].to, true);
            done += r;
            continue;
        }
        udp_sent(&b.q[done].to, false);
        done++;
    }
}

void ns_req_batch_begin(int dfd)
{
    ns_req_batch_flush();
    main_batch.fd = dfd;
}

void ns_req_batch_flush()
{
    net_udp_batch_send(main_batch);
    main_batch.fd = -1;
}

void ns_req(uint8_t* msg, int msglen, int buflen, stream_conn* qsp, const net_sockaddr* from,
            int dfd)
{
    // The traces are tested before their arguments are formatted: sin_ntoa
    // costs more than answering the query.
    if (ddt_on(4)) {
        ddt_printf(4, "ns_req(from=%s)\n", sin_ntoa(from));
        trace_message(msg, msglen);
    }
    if (msglen < DNS_HEADER_SIZE || buflen < msglen) {
        if (qsp != nullptr)
            stream_resume(qsp);
        return;
    }
    if (hdr_qr(msg)) {
        ns_resp(msg, msglen, qsp);
    } else {
        int anslen = 0;
        if (ns_answer(msg, msglen, buflen, qsp, from, dfd, &anslen) == req_action::Finish) {
            if (ddt_on(1))
                ddt_printf(1, "ns_req: answer -> %s fd=%d id=%d size=%d %s\n", sin_ntoa(from),
                           qsp != nullptr ? qsp->rfd : dfd, hdr_id(msg), anslen,
                           client_network(from) != nullptr ? "Local" : "Remote");
            if (ddt_on(10))
                trace_message(msg, anslen);
            if (qsp != nullptr) {
                // Written or queued without waiting.  A failure has mostly
                // closed the connection, freeing its buffers (msg, and from
                // when it is the connection's peer): stream_resume then
                // finds it gone.
                net_sockaddr peer = from != nullptr ? *from : net_sockaddr{};
                if (stream_send(qsp, msg, anslen) < 0)
                    ddt_printf(1, "ns_req: write to %s failed\n", sin_ntoa(&peer));
                stream_resume(qsp);
            } else if (dfd == main_batch.fd && main_batch.fd >= 0 && from != nullptr) {
                net_udp_batch_add(main_batch, msg, anslen, *from);
            } else {
                udp_send_now(dfd, msg, anslen, from);
            }
        }
    }
}
