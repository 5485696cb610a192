// TCP connections of the server: the connection list, accepting, reading
// length-prefixed requests, and writing answers.
#include "ns_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "compat/debug.h"
#include "db_lock.h"
#include "compat/log_safe.h"
#include "compat/syslog.h"
#include "net.h"
#include "ns_framing.h"
#include "ns_req.h"
#include "resolver/wire.h"
#include "settings.h"
#include "sockets.h"

stream_conn* streamq = nullptr;

namespace {

// While set, a shortage of descriptors made accepting pointless: the
// listening socket is left out of the wait until this time (seconds).
time_t accept_pause_until = 0;

// Receives for the framing from a non-blocking socket.
struct sock_ctx {
    int fd;
    bool got_data;
};

long sock_reader(void* ctx, uint8_t* dst, size_t len)
{
    auto* c = static_cast<sock_ctx*>(ctx);
    for (;;) {
        ssize_t r = recv(c->fd, dst, len, MSG_DONTWAIT);
        if (r > 0) {
            c->got_data = true;
            return r;
        }
        if (r == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return FRAME_RD_WOULDBLOCK;
        return FRAME_RD_ERROR;
    }
}

long long now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int send_framed_once(int fd, const uint8_t* msg, int len);

// Sends the length prefix and the message in one gather write, continuing
// after partial writes; waits for a full send buffer at most
// NS_WRITE_WAIT_MS in all, so a peer that does not read cannot stop the
// loop for long.  0 or -1.  After a failure the stream is out of step (part
// of a message may have gone), so the connection is shut down: the loop
// then reads end of stream from it and closes it, and later answers to it
// fail at once instead of waiting again.
int send_framed(int fd, const uint8_t* msg, int len)
{
    if (send_framed_once(fd, msg, len) == 0)
        return 0;
    int err = errno;
    if (err != EINVAL)
        (void)shutdown(fd, SHUT_RDWR);
    errno = err;
    return -1;
}

int send_framed_once(int fd, const uint8_t* msg, int len)
{
    if (len < 0 || len > 0xFFFF || (msg == nullptr && len > 0)) {
        errno = EINVAL;
        return -1;
    }
    uint8_t lb[2];
    put_u16(static_cast<uint16_t>(len), lb);
    const size_t total = 2 + static_cast<size_t>(len);
    size_t sent = 0;
    const long long deadline = now_ms() + NS_WRITE_WAIT_MS;
    while (sent < total) {
        iovec iov[2];
        int iovcnt = 0;
        if (sent < 2) {
            iov[iovcnt++] = {lb + sent, 2 - sent};
            if (len > 0)
                iov[iovcnt++] = {const_cast<uint8_t*>(msg), static_cast<size_t>(len)};
        } else {
            iov[iovcnt++] = {const_cast<uint8_t*>(msg) + (sent - 2), total - sent};
        }
        msghdr mh{};
        mh.msg_iov = iov;
        mh.msg_iovlen = static_cast<size_t>(iovcnt);
        ssize_t r = sendmsg(fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            sent += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            long long left = deadline - now_ms();
            if (left <= 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)
                return -1;
            continue;
        }
        return -1;
    }
    return 0;
}

bool on_streamq(const stream_conn* sp)
{
    for (stream_conn* p = streamq; p != nullptr; p = p->next)
        if (p == sp)
            return true;
    return false;
}

uint8_t* out_data(stream_out* o)
{
    return reinterpret_cast<uint8_t*>(o + 1);
}

// Frees the answers waiting for sp's socket.
void drop_output(stream_conn* sp)
{
    for (stream_out* o = sp->out_head; o != nullptr;) {
        stream_out* next = o->next;
        std::free(o);
        o = next;
    }
    sp->out_head = sp->out_tail = nullptr;
    sp->out_off = 0;
    sp->out_bytes = 0;
}

// Writes waiting answers while the socket takes them.  1 when all are
// written, 0 when some still wait (the socket is full), -1 on a socket
// error.  *progress is set when any byte went.
int flush_output(stream_conn* sp, bool* progress)
{
    *progress = false;
    while (sp->out_head != nullptr) {
        iovec iov[16];
        int n = 0;
        size_t off = sp->out_off;
        for (stream_out* o = sp->out_head; o != nullptr && n < 16; o = o->next, off = 0)
            iov[n++] = {out_data(o) + off, o->len - off};
        msghdr mh{};
        mh.msg_iov = iov;
        mh.msg_iovlen = static_cast<size_t>(n);
        ssize_t r = sendmsg(sp->rfd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            return -1;
        }
        *progress = *progress || r > 0;
        size_t done = static_cast<size_t>(r);
        sp->out_bytes -= done;
        while (done > 0) {
            stream_out* o = sp->out_head;
            size_t left = o->len - sp->out_off;
            if (done < left) {
                sp->out_off += done;
                break;
            }
            done -= left;
            sp->out_head = o->next;
            if (sp->out_head == nullptr)
                sp->out_tail = nullptr;
            sp->out_off = 0;
            std::free(o);
        }
        if (r == 0)
            return 0;
    }
    return 1;
}

// The bytes a connection may have waiting: the setting, but never less than
// one largest answer.
size_t queue_limit()
{
    return tcp_queue_limit < NS_TCP_FRAME_MAX ? size_t(NS_TCP_FRAME_MAX) : size_t(tcp_queue_limit);
}

// When the read set is full, the connection that has gone longest without
// sending anything and is not being answered makes room for a new one (so
// that idle or half-open connections cannot keep new clients out); keep is
// never chosen.  Null when none qualifies.
stream_conn* least_active(const stream_conn* keep)
{
    stream_conn* best = nullptr;
    for (stream_conn* sp = streamq; sp != nullptr; sp = sp->next) {
        // Only a connection that is being read holds a slot of the read set.
        if (sp == keep || sp->refcnt != 0 || sp->out_bytes != 0 || sp->closing)
            continue;
        if (best == nullptr || sp->time <= best->time)
            best = sp;
    }
    return best;
}

}  // namespace

stream_conn* sqadd(int fd)
{
    auto* sp = static_cast<stream_conn*>(std::calloc(1, sizeof(stream_conn)));
    if (sp == nullptr) {
        syslog(LOG_ERR, "sqadd: calloc: %m");
        if (close_socket(fd) != 0)
            ddt_printf(1, "sqadd: failed closing socket %d \n", fd);
        return nullptr;
    }
    sp->rfd = fd;
    frame_init(sp);
    sp->time = tt.tv_sec;
    sp->next = streamq;
    streamq = sp;
    return sp;
}

void sqrm(stream_conn* sp)
{
    stream_conn** pp = &streamq;
    while (*pp != nullptr && *pp != sp)
        pp = &(*pp)->next;
    if (*pp == nullptr)
        return;  // already gone: never close a descriptor twice
    ddt_printf(2, "sqrm(%#lx, %d) rfcnt=%d\n", reinterpret_cast<unsigned long>(sp), sp->rfd,
               sp->refcnt);
    frame_free(sp);
    drop_output(sp);
    net_readset_remove(sp->rfd);
    close_socket(sp->rfd);
    *pp = sp->next;
    std::free(sp);
}

int stream_detach(stream_conn* sp)
{
    stream_conn** pp = &streamq;
    while (*pp != nullptr && *pp != sp)
        pp = &(*pp)->next;
    // A connection is read only while none of its answers wait, so a
    // request handed over never has output queued before it; should it
    // have, the connection stays with the loop (the request is refused).
    if (*pp == nullptr || sp->out_bytes != 0)
        return -1;
    int fd = sp->rfd;
    frame_free(sp);
    net_readset_remove(fd);
    *pp = sp->next;
    std::free(sp);
    return fd;
}

void sqflush(stream_conn* keep)
{
    stream_conn* next = nullptr;
    for (stream_conn* sp = streamq; sp != nullptr; sp = next) {
        next = sp->next;
        if (sp != keep)
            sqrm(sp);
    }
}

void stream_hold(stream_conn* sp)
{
    sp->refcnt++;
    net_readset_remove(sp->rfd);
}

void stream_resume(stream_conn* sp)
{
    if (!on_streamq(sp))
        return;
    sp->refcnt = 0;
    sp->time = tt.tv_sec;
    if (sp->out_bytes != 0 || sp->closing)
        return;  // reading resumes when the socket has taken the answers
    if (net_readset_add(sp->rfd) != 0)
        ddt_printf(1, "stream_resume: read set full, fd %d not resumed\n", sp->rfd);
}

bool stream_exists(const stream_conn* sp)
{
    return on_streamq(sp);
}

int stream_send(stream_conn* sp, const uint8_t* msg, int len)
{
    if (len < 0 || len > 0xFFFF || (msg == nullptr && len > 0)) {
        errno = EINVAL;
        return -1;
    }
    uint8_t lb[2];
    put_u16(static_cast<uint16_t>(len), lb);
    const size_t total = 2 + static_cast<size_t>(len);
    size_t sent = 0;
    if (sp->out_bytes == 0) {
        iovec iov[2] = {{lb, 2}, {const_cast<uint8_t*>(msg), static_cast<size_t>(len)}};
        msghdr mh{};
        mh.msg_iov = iov;
        mh.msg_iovlen = len > 0 ? 2 : 1;
        ssize_t r;
        do
            r = sendmsg(sp->rfd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
        while (r < 0 && errno == EINTR);
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            ddt_printf(1, "stream_send: fd %d: %d\n", sp->rfd, errno);
            sqrm(sp);
            return -1;
        }
        if (r > 0)
            sent = static_cast<size_t>(r);
        if (sent == total)
            return 0;
    }
    const size_t rest = total - sent;
    if (sp->out_bytes + rest > queue_limit()) {
        ddt_printf(1, "stream_send: fd %d has %lu bytes waiting: closed\n", sp->rfd,
                   static_cast<unsigned long>(sp->out_bytes));
        sqrm(sp);
        return -1;
    }
    auto* o = static_cast<stream_out*>(std::malloc(sizeof(stream_out) + rest));
    if (o == nullptr) {
        ddt_printf(1, "stream_send: no memory for fd %d\n", sp->rfd);
        sqrm(sp);
        return -1;
    }
    o->next = nullptr;
    o->len = rest;
    uint8_t* d = out_data(o);
    size_t k = 0;
    for (size_t i = sent; i < 2; i++)
        d[k++] = lb[i];
    const size_t from = sent > 2 ? sent - 2 : 0;
    if (static_cast<size_t>(len) > from)
        std::memcpy(d + k, msg + from, static_cast<size_t>(len) - from);
    if (sp->out_tail != nullptr)
        sp->out_tail->next = o;
    else
        sp->out_head = o;
    sp->out_tail = o;
    if (sp->out_bytes == 0)
        sp->out_since = tt.tv_sec;
    sp->out_bytes += rest;
    // No further request is read while answers wait for this client.
    net_readset_remove(sp->rfd);
    return 0;
}

size_t stream_queued(const stream_conn* sp)
{
    return sp->out_bytes;
}

void ns_tcp_want_write(std::vector<pollfd>& pfds, int* timeout)
{
    for (stream_conn* sp = streamq; sp != nullptr; sp = sp->next) {
        if (sp->out_bytes == 0)
            continue;
        pfds.push_back({sp->rfd, POLLOUT, 0});
        long long left = (static_cast<long long>(sp->out_since) + tcp_write_timeout - tt.tv_sec) * 1000;
        if (left < 0)
            left = 0;
        if (*timeout < 0 || left < *timeout)
            *timeout = static_cast<int>(left > 3600000 ? 3600000 : left);
    }
}

void ns_tcp_write_pass()
{
    stream_conn* next = nullptr;
    for (stream_conn* sp = streamq; sp != nullptr; sp = next) {
        next = sp->next;
        if (sp->out_bytes == 0)
            continue;
        if (net_pass_writable(sp->rfd)) {
            bool progress = false;
            int r = flush_output(sp, &progress);
            if (r < 0) {
                ddt_printf(1, "ns_tcp_write_pass: fd %d: %d\n", sp->rfd, errno);
                sqrm(sp);
                continue;
            }
            if (progress)
                sp->out_since = tt.tv_sec;
            if (r == 1) {
                if (sp->closing)
                    sqrm(sp);
                else if (sp->refcnt == 0 && net_readset_add(sp->rfd) != 0)
                    ddt_printf(1, "ns_tcp_write_pass: read set full, fd %d not resumed\n", sp->rfd);
                continue;
            }
        }
        if (tt.tv_sec - sp->out_since >= tcp_write_timeout) {
            ddt_printf(1, "ns_tcp_write_pass: fd %d took none of %lu bytes for %d s: closed\n",
                       sp->rfd, static_cast<unsigned long>(sp->out_bytes), tcp_write_timeout);
            sqrm(sp);
        }
    }
}

int writemsg(int fd, const uint8_t* msg, int len)
{
    if (send_framed(fd, msg, len) != 0) {
        ddt_printf(1, "write failed %d\n", errno);
        return -1;
    }
    return 0;
}

int writemsg_sock(int fd, const uint8_t* msg, int len)
{
    if (send_framed(fd, msg, len) != 0) {
        ddt_printf(1, "writemsg_sock failed: %d\n", errno);
        return -1;
    }
    return 0;
}

// Closes idle connections when descriptors run short: every one not being
// answered that has been idle NS_IDLE_CLOSE seconds or more, and the oldest
// one idle between 1 and NS_IDLE_CLOSE - 1 seconds.  Returns the count.
int stream_sweep_idle()
{
    int closed = 0;
    stream_conn* oldest = nullptr;
    {
        stream_conn* next = nullptr;
        for (stream_conn* sp = streamq; sp != nullptr; sp = next) {
            next = sp->next;
            if (sp->refcnt != 0)
                continue;
            time_t idle = tt.tv_sec - sp->time;
            if (idle >= NS_IDLE_CLOSE) {
                sqrm(sp);
                closed++;
            } else if (idle >= 1) {
                oldest = sp;
            }
        }
    }
    if (oldest != nullptr && stream_exists(oldest)) {
        sqrm(oldest);
        closed++;
    }
    return closed;
}

bool ns_accept_paused()
{
    return accept_pause_until != 0 && tt.tv_sec < accept_pause_until;
}

int ns_tcp_accept(int lfd)
{
    net_sockaddr from{};
    socklen_t fromlen = sizeof from;
    int fd = accept4(lfd, &from.sa, &fromlen, SOCK_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED)
            return 1;
        if ((err == EMFILE || err == ENFILE) && streamq != nullptr) {
            gettime();
            if (stream_sweep_idle() == 0)
                accept_pause_until = tt.tv_sec + 1;
            return 1;
        }
        syslog_remote(LOG_INFO, "accept: %m");
        if (err == EMFILE || err == ENFILE)
            accept_pause_until = tt.tv_sec + 1;
        return 1;
    }
    accept_pause_until = 0;
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) {
        syslog_remote(LOG_INFO, "ioctlsocket(rfd, NONBLOCK): %m");
        close_socket(fd);
        return 1;
    }
    int on = NS_TCP_SNDBUF;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &on, sizeof on) < 0) {
        syslog_remote(LOG_INFO, "setsockopt(rfd, SO_SNDBUF, %d): %m", NS_TCP_SNDBUF);
        close_socket(fd);
        return 1;
    }
    on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0) {
        syslog_remote(LOG_INFO, "setsockopt(rfd, KEEPALIVE): %m");
        close_socket(fd);
        return 1;
    }
    gettime();
    stream_conn* sp = sqadd(fd);
    if (sp == nullptr)
        return 1;
    sp->from = from;
    if (net_readset_add(fd) != 0) {
        // Every slot of the read set is taken: make room as for a shortage
        // of descriptors, else by closing the connection that has sent
        // nothing for the longest time, else refuse this one (it could never
        // be read).
        stream_sweep_idle();
        if (!stream_exists(sp))
            return 1;
        if (net_readset_add(fd) != 0) {
            stream_conn* old = least_active(sp);
            if (old != nullptr) {
                ddt_printf(1, "read set full: closing the least active connection, fd %d\n",
                           old->rfd);
                sqrm(old);
            }
        }
        if (net_readset_add(fd) != 0) {
            ddt_printf(1, "read set full: closing connection from %s\n", sin_ntoa(&from));
            sqrm(sp);
            return 1;
        }
    }
    net_pass_mark_ready(fd);
    if (debug > 0)
        syslog_remote(LOG_DEBUG, "IP/TCP connection from %s (fd %d)\n", sin_ntoa(&from), fd);
    return 0;
}

void ns_tcp_read_pass()
{
    {
        bool any = false;
        for (stream_conn* sp = streamq; sp != nullptr && !any; sp = sp->next)
            any = net_pass_ready(sp->rfd);
        if (!any)
            return;
    }
    // Answering over TCP may change the tree: the answering threads are
    // held off first.
    db_exclusive_guard exclusive;
restart:
    stream_conn* next = nullptr;
    for (stream_conn* sp = streamq; sp != nullptr; sp = next) {
        next = sp->next;
        if (!net_pass_ready(sp->rfd))
            continue;
        net_pass_clear_ready(sp->rfd);
        if (sp->refcnt != 0 || sp->out_bytes != 0 || sp->closing)
            continue;
        ddt_printf(5, "sp x%lx rfd %d size %d time %d next x%lx\n",
                   reinterpret_cast<unsigned long>(sp), sp->rfd, sp->size,
                   static_cast<int>(sp->time), reinterpret_cast<unsigned long>(sp->next));
        ddt_printf(5, "\tbufsize %d buf x%lx bufp x%lx refcnt %d\n", sp->bufsize,
                   reinterpret_cast<unsigned long>(sp->buf),
                   reinterpret_cast<unsigned long>(sp->bufp), sp->refcnt);
        sock_ctx ctx{sp->rfd, false};
        int n = 0;
        frame_result r = frame_read(sp, sock_reader, &ctx, &n);
        if (ctx.got_data)
            sp->time = tt.tv_sec;
        switch (r) {
        case FRAME_WAIT:
            break;
        case FRAME_CLOSE:
            sqrm(sp);
            break;
        case FRAME_BAD:
            if (n > 2) {
                uint8_t hdr[DNS_HEADER_SIZE];
                frame_error_header(sp->buf, n, no_recursion != 0, hdr);
                if (stream_send(sp, hdr, DNS_HEADER_SIZE) != 0) {
                    ddt_printf(1, "writemsg: failed so closing bad socket!\n");
                    break;  // closed
                }
            }
            // Closed once the error answer has gone out.
            if (sp->out_bytes == 0) {
                sqrm(sp);
            } else {
                sp->closing = true;
                net_readset_remove(sp->rfd);
            }
            break;
        case FRAME_MESSAGE:
            stream_hold(sp);
            gettime();
            ns_req(sp->buf, n, sp->bufsize, sp, &sp->from, -1);
            if (stream_exists(sp))
                frame_next(sp);
            // Answering may have closed other connections: start over from
            // the head when the saved successor is gone (connections already
            // handled are no longer marked ready).
            if (next != nullptr && !stream_exists(next))
                goto restart;
            break;
        default:
            break;
        }
    }
}
