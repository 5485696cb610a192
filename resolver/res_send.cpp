// The sender: asks the configured servers in turn over UDP (or TCP), with
// the retransmission schedule, bad-server marking and the switch to TCP on
// a truncated answer.
#include "resolver/res.h"

#include "resolver/print.h"
#include "resolver/wire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// The send socket: process-wide, owned by this file.  Closed at exit.
struct send_socket {
    int fd = -1;
    bool vc = false;       // a TCP connection
    int family = AF_INET;  // of a datagram socket
    ~send_socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
send_socket send_sock;

bool debugging() { return (resolver.options & RES_OPT_DEBUG) != 0; }

void dprint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dprint(const char* format, ...)
{
    if (!debugging())
        return;
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
}

void dprint_msg(const uint8_t* msg, int len)
{
    if (debugging()) {
        query_print(msg, len, stdout);
        std::fflush(stdout);
    }
}

// "res_send: %s ([%s].%u): %s" with a server, else "res_send: %s: %s".
void error_line(const char* what, const net_sockaddr* addr, int err)
{
    if (!debugging())
        return;
    std::fflush(stdout);
    if (addr != nullptr) {
        char text[NA_ENDPOINT_TEXT_MAX];
        std::fprintf(stderr, "res_send: %s (%s): %s\n", what,
                     na_format_endpoint(na_sockaddr_endpoint(*addr), text, sizeof text), std::strerror(err));
    } else {
        std::fprintf(stderr, "res_send: %s: %s\n", what, std::strerror(err));
    }
}

using steady = std::chrono::steady_clock;

// Rounds down and keeps to the range poll takes. A deadline that is past or less than a
// millisecond away gives 0, a poll that does not block; a negative number would make poll wait for
// ever.
int ms_left(steady::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    return left <= 0 ? 0 : left > 0x7FFFFFFF ? 0x7FFFFFFF
                                             : int(left);
}

// Waits until fd is ready for events or the deadline passes.  1 ready,
// 0 timed out, -1 error (errno).  Interrupted waits go on.
int wait_fd(int fd, short events, steady::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        // The time left is worked out anew on each turn, so signals cannot stretch the wait. Poll
        // also reports POLLERR and POLLHUP as ready; the call that follows then brings out the
        // actual error.
        const int n = ::poll(&p, 1, ms_left(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : n;
    }
}

// How long a TCP connect or read may take: the whole datagram budget.
steady::duration tcp_wait()
{
    // With a retrans_time of 5 and a retry_count of 4 this is 20 seconds. The result is kept
    // between 1 second and an hour.
    long secs = long(resolver.retrans_time) * long(resolver.retry_count > 0 ? resolver.retry_count : 1);
    if (secs <= 0)
        secs = 1;
    if (secs > 3600)
        secs = 3600;
    return std::chrono::seconds(secs);
}

// Connects under a time limit by making the descriptor non-blocking, waiting until it is writable
// and then asking for the outcome. Returns 0 with the old flags restored, or -1 with errno set.
// After a failure the descriptor is still open and may still be non-blocking, so the caller has to
// close it, as ask_tcp does.
int connect_within(int fd, const net_sockaddr* addr, steady::time_point deadline)
{
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0)
        return -1;
    int r = ::connect(fd, &addr->sa, na_sockaddr_len(*addr));
    if (r < 0 && errno == EINPROGRESS) {
        const int w = wait_fd(fd, POLLOUT, deadline);
        if (w <= 0) {
            if (w == 0)
                errno = ETIMEDOUT;
            return -1;
        }
        // Writable says just that the attempt has ended; whether it worked is in SO_ERROR, which
        // is moved to errno for the caller.
        int soerr = 0;
        socklen_t len = sizeof soerr;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) < 0)
            return -1;
        if (soerr != 0) {
            errno = soerr;
            return -1;
        }
        r = 0;
    }
    if (r < 0)
        return -1;
    return fcntl(fd, F_SETFL, fl) < 0 ? -1 : 0;
}

// Writes all of the iovecs; 0 or -1 (errno).  No SIGPIPE on a closed peer.
int write_all(int fd, iovec* iov, int iovcnt, steady::time_point deadline)
{
    while (iovcnt > 0) {
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = size_t(iovcnt);
        // MSG_DONTWAIT makes a full send buffer show up as EAGAIN even on a blocking descriptor,
        // so the waiting happens in wait_fd, under the deadline.
        const ssize_t n = ::sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                const int w = wait_fd(fd, POLLOUT, deadline);
                if (w <= 0) {
                    if (w == 0)
                        errno = ETIMEDOUT;
                    return -1;
                }
                continue;
            }
            return -1;
        }
        size_t done = size_t(n);
        // Drops the iovecs that went out whole and moves the start of one sent in part, in the
        // caller's own array. After 10 bytes of a 2-byte prefix and a 40-byte message, the message
        // goes on from byte 8 with 32 left. An empty iovec is dropped as well, so it cannot keep
        // the loop going.
        while (iovcnt > 0 && done >= iov->iov_len) {
            done -= iov->iov_len;
            ++iov;
            --iovcnt;
        }
        if (iovcnt > 0) {
            iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + done;
            iov->iov_len -= done;
        }
    }
    return 0;
}

// Reads exactly n bytes.  Returns n, the bytes got before the peer closed
// (errno ECONNRESET), or -1 (errno; ETIMEDOUT past the deadline).
long read_exact(int fd, uint8_t* p, size_t n, steady::time_point deadline)
{
    size_t got = 0;
    while (got < n) {
        const int w = wait_fd(fd, POLLIN, deadline);
        if (w <= 0) {
            if (w == 0)
                errno = ETIMEDOUT;
            return -1;
        }
        const ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return -1;
        }
        if (r == 0) {
            // The peer closed the connection: the same as a reset for the
            // caller, which asks again once.
            errno = ECONNRESET;
            return long(got);
        }
        got += size_t(r);
    }
    return long(got);
}

enum class step {
    answer,
    next_server,
    same_server,
    fail
};

// Per-call state of res_send.
struct send_call {
    const uint8_t* buf;
    int buflen;
    uint8_t* ans;
    int anssiz;
    unsigned bad = 0;  // bit per server known bad for this call
    // Set once a UDP wait timed out or a datagram came in. Without TCP it picks the final errno in
    // res_send: ETIMEDOUT when set, ECONNREFUSED when not.
    bool got_somewhere = false;
    bool conn_reset = false;  // a TCP reset was already retried
    // Kept here because printing the error and closing the socket can both change errno.
    int terrno = ETIMEDOUT;   // last transport error
    int resplen = 0;
};

// Sends the query over TCP and reads messages until one carries the query's ID. One deadline
// covers connecting, writing and reading together. An open connection is used without checking
// which server it leads to: res_send leaves one open just for server 0, which the next call asks
// first.
step ask_tcp(send_call& c, int ns)
{
    const net_sockaddr* nsap = &resolver.servers[ns];
    const steady::time_point deadline = steady::now() + tcp_wait();
    if (send_sock.fd < 0 || !send_sock.vc) {
        send_close();
        const int fd = ::socket(nsap->sa.sa_family == AF_INET6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            c.terrno = errno;
            error_line("socket(vc)", nullptr, errno);
            return step::fail;
        }
        send_sock.fd = fd;
        send_sock.vc = true;
        if (connect_within(fd, nsap, deadline) < 0) {
            c.terrno = errno;
            error_line("connect/vc", nsap, errno);
            c.bad |= 1u << ns;
            send_close();
            return step::next_server;
        }
    }
    const int fd = send_sock.fd;
    uint8_t lenbuf[2];
    put_u16(uint16_t(c.buflen), lenbuf);
    // The length prefix and the query go out in one sendmsg, without copying the query into a
    // joint buffer.
    iovec iov[2] = {{lenbuf, 2}, {const_cast<uint8_t*>(c.buf), size_t(c.buflen)}};
    if (write_all(fd, iov, 2, deadline) < 0) {
        c.terrno = errno;
        error_line("write failed", nullptr, errno);
        c.bad |= 1u << ns;
        send_close();
        return step::next_server;
    }
    const uint16_t qid = get_u16(c.buf);
    for (;;) {
        if (read_exact(fd, lenbuf, 2, deadline) != 2) {
            c.terrno = errno;
            error_line("read failed", nullptr, errno);
            send_close();
            // A kept-open connection may have been reset by a restarted
            // server: ask it again, once per call.
            if (c.terrno == ECONNRESET && !c.conn_reset) {
                c.conn_reset = true;
                return step::same_server;
            }
            return step::next_server;
        }
        const int resplen = get_u16(lenbuf);
        int len = resplen;
        bool truncated = false;
        // An answer larger than the caller's buffer is cut to fit: with 5000 bytes announced and
        // room for 4096, 4096 are read into ans, the TC bit is set and the other 904 are read and
        // dropped.
        if (resplen > c.anssiz) {
            dprint(";; response truncated\n");
            truncated = true;
            len = c.anssiz;
        }
        // res_send makes sure that anssiz holds a header, so this fires on a short announced
        // length. Without it the ID check could read bytes that this message did not supply.
        if (len < DNS_HEADER_SIZE) {
            c.terrno = EMSGSIZE;
            error_line("undersized", nullptr, EMSGSIZE);
            send_close();
            return step::next_server;
        }
        if (read_exact(fd, c.ans, size_t(len), deadline) != len) {
            c.terrno = errno;
            error_line("read(vc)", nullptr, errno);
            send_close();
            return step::next_server;
        }
        // False when the surplus could not be read to its end, so that the next two bytes on the
        // stream would not be a length. The part in ans is still returned, but the connection has
        // to go.
        bool in_step = true;
        if (truncated) {
            hdr_set_tc(c.ans);
            // Read and drop the rest so the connection stays in step.
            uint8_t junk[DNS_PACKET_MAX];
            int rest = resplen - len;
            while (rest > 0) {
                const int n = rest < DNS_PACKET_MAX ? rest : DNS_PACKET_MAX;
                if (read_exact(fd, junk, size_t(n), deadline) != n) {
                    in_step = false;
                    break;
                }
                rest -= n;
            }
        }
        // On a kept-open connection the reply to an earlier query may still arrive. It is skipped
        // and the next message read, which needs the stream to be in step.
        if (get_u16(c.ans) != qid) {
            dprint(";; old answer (unexpected):\n");
            dprint_msg(c.ans, len);
            if (!in_step) {
                send_close();
                return step::next_server;
            }
            continue;
        }
        if (!in_step)
            send_close();
        c.resplen = len;
        return step::answer;
    }
}

// Sends one datagram and waits for a matching reply. The socket is not connected, so datagrams
// from other senders may arrive too, and the checks in the loop decide which one counts: ID,
// sender and question have to match, the last two unless an option turns the check off.
step ask_udp(send_call& c, int ns, int pass)
{
    const net_sockaddr* nsap = &resolver.servers[ns];
    const int family = nsap->sa.sa_family == AF_INET6 ? AF_INET6 : AF_INET;
    // The datagram socket is of the server's family: another family's
    // server needs a new one.
    if (send_sock.fd >= 0 && !send_sock.vc && send_sock.family != family)
        send_close();
    if (send_sock.fd < 0 || send_sock.vc) {
        if (send_sock.vc)
            send_close();
        const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            c.terrno = errno;
            error_line("socket(dg)", nullptr, errno);
            return step::fail;
        }
        send_sock.fd = fd;
        send_sock.vc = false;
        send_sock.family = family;
    }
    const int fd = send_sock.fd;
    const ssize_t sent = ::sendto(fd, c.buf, size_t(c.buflen), 0, &nsap->sa, na_sockaddr_len(*nsap));
    if (sent != c.buflen) {
        const int err = sent < 0 ? errno : EMSGSIZE;
        c.terrno = err;
        error_line("sendto", nsap, err);
        c.bad |= 1u << ns;
        send_close();
        return step::next_server;
    }
    // The first pass waits retrans_time for a server; later passes double it each time and divide
    // by the number of servers. With 5 seconds and 3 servers the waits are 5, then 10 / 3 = 3,
    // then 20 / 3 = 6. The shift is capped at 20 and the result kept between 1 second and a day.
    long timeout = long(resolver.retrans_time > 0 ? resolver.retrans_time : 0) << (pass < 20 ? pass : 20);
    if (pass > 0 && resolver.server_count > 0)
        timeout /= resolver.server_count;
    if (timeout <= 0)
        timeout = 1;
    if (timeout > 86400)
        timeout = 86400;
    const uint16_t qid = get_u16(c.buf);
    for (;;) {
        const steady::time_point deadline = steady::now() + std::chrono::seconds(timeout);
        const int w = wait_fd(fd, POLLIN, deadline);
        if (w < 0) {
            c.terrno = errno;
            error_line("select", nullptr, errno);
            send_close();
            return step::next_server;
        }
        if (w == 0) {
            dprint(";; timeout\n");
            c.got_somewhere = true;
            // The next try gets a fresh socket, so a late reply to this one is not delivered
            // there.
            send_close();
            return step::next_server;
        }
        net_sockaddr from{};
        socklen_t fromlen = sizeof from;
        const ssize_t n = ::recvfrom(fd, c.ans, size_t(c.anssiz), 0, &from.sa, &fromlen);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            c.terrno = errno;
            error_line("recvfrom", nullptr, errno);
            send_close();
            return step::next_server;
        }
        c.got_somewhere = true;
        const int resplen = int(n);
        if (resplen < DNS_HEADER_SIZE) {
            // Too short to hold an ID: no answer to anything.
            dprint(";; undersized: %d\n", resplen);
            continue;
        }
        if (get_u16(c.ans) != qid) {
            dprint(";; old answer:\n");
            dprint_msg(c.ans, resplen);
            continue;
        }
        if (!(resolver.options & RES_OPT_INSECURE1) && !is_our_server(&from)) {
            dprint(";; not our server:\n");
            dprint_msg(c.ans, resplen);
            continue;
        }
        if (!(resolver.options & RES_OPT_INSECURE2) &&
            queries_match(c.buf, c.buf + c.buflen, c.ans, c.ans + resplen) != 1) {
            dprint(";; wrong query name:\n");
            dprint_msg(c.ans, resplen);
            continue;
        }
        c.resplen = resplen;
        return step::answer;
    }
}

}  // namespace

// May be called with nothing open, so error paths need not check. Setting fd to -1 keeps a later
// call, or the destructor, from closing a descriptor number that has since been reused.
void send_close()
{
    if (send_sock.fd >= 0)
        ::close(send_sock.fd);
    send_sock.fd = -1;
    send_sock.vc = false;
}

int res_tcp_connect(int fd, const net_sockaddr* addr, int timeout_ms)
{
    return connect_within(fd, addr, steady::now() + std::chrono::milliseconds(timeout_ms));
}

int res_tcp_connect(int fd, const sockaddr_in* addr, int timeout_ms)
{
    const net_sockaddr a(*addr);
    return res_tcp_connect(fd, &a, timeout_ms);
}

// The timeout is turned into a fixed deadline. Unlike with poll itself, a negative value does not
// wait for ever: the deadline is already past, so the descriptor is looked at once.
int res_wait_fd(int fd, short events, int timeout_ms)
{
    return wait_fd(fd, events, steady::now() + std::chrono::milliseconds(timeout_ms));
}

int res_tcp_write_msg(int fd, const uint8_t* msg, int len, int timeout_ms)
{
    if (msg == nullptr || len < 0 || len > 0xFFFF) {
        errno = EINVAL;
        return -1;
    }
    uint8_t lenbuf[2];
    put_u16(uint16_t(len), lenbuf);
    iovec iov[2] = {{lenbuf, 2}, {const_cast<uint8_t*>(msg), size_t(len)}};
    return write_all(fd, iov, 2, steady::now() + std::chrono::milliseconds(timeout_ms));
}

// Returns the length of the accepted answer in ans, or -1 with errno set. After -1, ans may still
// hold a reply that was turned down.
int res_send(const uint8_t* buf, int buflen, uint8_t* ans, int anssiz)
{
    if (!(resolver.options & RES_OPT_INIT) && resolver_init() == -1)
        return -1;
    if (buf == nullptr || ans == nullptr || buflen < DNS_HEADER_SIZE || buflen > 0xFFFF ||
        anssiz < DNS_HEADER_SIZE) {
        errno = EINVAL;
        return -1;
    }
    dprint(";; res_send()\n");
    dprint_msg(buf, buflen);

    send_call c{buf, buflen, ans, anssiz};
    bool v_circuit = (resolver.options & RES_OPT_USEVC) || buflen > DNS_PACKET_MAX;
    int nscount = resolver.server_count;
    if (nscount < 1)
        nscount = 1;
    if (nscount > RES_MAXNS)
        nscount = RES_MAXNS;

    // A retry count of 0 still asks once.
    const int passes = resolver.retry_count > 0 ? resolver.retry_count : 1;
    for (int pass = 0; pass < passes; ++pass) {
        for (int ns = 0; ns < nscount; ++ns) {
            for (;;) {  // asks server ns until it says "next"
                if (c.bad & (1u << ns)) {
                    send_close();
                    break;
                }
                if (debugging()) {
                    char text[NA_TEXT_MAX];
                    std::printf(";; Querying server (# %d) address = %s\n", ns + 1,
                                na_format(na_sockaddr_addr(resolver.servers[ns]), text, sizeof text));
                }
                step s;
                if (v_circuit) {
                    // Each server is asked at most once over TCP.
                    pass = passes;
                    s = ask_tcp(c, ns);
                } else {
                    s = ask_udp(c, ns, pass);
                }
                if (s == step::fail) {
                    send_close();
                    errno = c.terrno;
                    return -1;
                }
                if (s == step::same_server)
                    continue;
                if (s == step::next_server)
                    break;

                // Both senders return an answer of at least DNS_HEADER_SIZE bytes, so the header
                // is there to be read.
                dns_header h;
                (void)header_get({c.ans, size_t(c.resplen)}, &h);
                // These codes say that the server could not or would not help, not that the name
                // is missing, so another server may do better. NXDOMAIN is not among them and goes
                // back to the caller as an answer.
                if (h.rcode == R_SERVFAIL || h.rcode == R_NOTIMP || h.rcode == R_REFUSED) {
                    dprint("server rejected query:\n");
                    dprint_msg(c.ans, c.resplen);
                    c.bad |= 1u << ns;
                    send_close();
                    break;
                }
                // The same server is asked again over TCP, and v_circuit stays set for the servers
                // after it. Under RES_OPT_IGNTC the cut answer is returned as it is.
                if (!v_circuit && !(resolver.options & RES_OPT_IGNTC) && h.tc) {
                    dprint(";; truncated answer\n");
                    v_circuit = true;
                    send_close();
                    continue;
                }
                dprint(";; got answer:\n");
                dprint_msg(c.ans, c.resplen);
                // With RES_OPT_STAYOPEN two kinds of socket are left for the next call: the UDP
                // socket, and the TCP connection to server 0 under RES_OPT_USEVC. The next call
                // starts with server 0 and would take another server's connection for its own.
                if ((v_circuit && (!(resolver.options & RES_OPT_USEVC) || ns != 0)) ||
                    !(resolver.options & RES_OPT_STAYOPEN))
                    send_close();
                return c.resplen;
            }
        }
    }
    send_close();
    if (v_circuit)
        errno = c.terrno;
    else
        errno = c.got_somewhere ? ETIMEDOUT : ECONNREFUSED;
    return -1;
}
