// TCP to other servers after a truncated answer (see tcp_upstream.h).
#include "tcp_upstream.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "compat/debug.h"
#include "pending_query.h"
#include "qtable.h"
#include "resolver/wire.h"
#include "response.h"
#include "sockets.h"
#include "watch.h"

namespace {

enum class tcpq_state {
    connecting,
    writing,
    reading
};

// One slot of the fixed array. fd alone tells whether it is in use. qp is borrowed from the query
// table, so tcpq_abandon has to be called before the query goes away.
struct tcpq_conn {
    int fd = -1;  // -1: free
    pending_query* qp = nullptr;
    net_sockaddr to{};
    tcpq_state state = tcpq_state::connecting;
    std::vector<uint8_t> out;  // the length and the query
    size_t outpos = 0;
    std::vector<uint8_t> in;  // the length, then the answer
    size_t inpos = 0;
};

tcpq_conn conns[TCPQ_MAX];
// The number of slots with fd >= 0; tcpq_start and close_conn keep it in step.
int open_conns = 0;

// Free slots hold fd -1, so fd must be a real descriptor, or a free slot would match.
tcpq_conn* conn_of_fd(int fd)
{
    for (tcpq_conn& c : conns)
        if (c.fd == fd)
            return &c;
    return nullptr;
}

tcpq_conn* conn_of_query(const pending_query* qp)
{
    for (tcpq_conn& c : conns)
        if (c.fd >= 0 && c.qp == qp)
            return &c;
    return nullptr;
}

// Frees the slot; a second call does nothing. The watch is removed before the descriptor is
// closed, because the system may hand out the same number again at once.
void close_conn(tcpq_conn& c)
{
    if (c.fd < 0)
        return;
    watch_remove(c.fd);
    close_socket(c.fd);
    c.fd = -1;
    c.qp = nullptr;
    c.out.clear();
    c.in.clear();
    open_conns--;
}

// The connection failed: the query goes on at once with its next server.
void failed(tcpq_conn& c)
{
    // close_conn clears c.qp, so the query is remembered first. Its long TCP retry is then
    // replaced by one that is due immediately.
    pending_query* qp = c.qp;
    ddt_printf(1, "tcpq: connection to %s failed (%d)\n", sin_ntoa(&c.to), errno);
    close_conn(c);
    if (qp != nullptr) {
        unsched(qp);
        schedretry(qp, 0);
    }
}

// Writes what is left of the query; false on an error.
bool write_some(tcpq_conn& c)
{
    while (c.outpos < c.out.size()) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
        // SIGPIPE that could end the process.
        ssize_t n = send(c.fd, c.out.data() + c.outpos, c.out.size() - c.outpos, MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        // A short write is normal on a non-blocking socket; outpos lets the next writable event go
        // on from there.
        c.outpos += size_t(n);
    }
    c.state = tcpq_state::reading;
    // The buffer size marks the phase in read_some: two bytes first, for the length that precedes
    // a DNS message over TCP.
    c.in.assign(2, 0);
    c.inpos = 0;
    watch_set_events(c.fd, POLLIN);
    return true;
}

// Reads what has come; false on an error or an early end.  A complete
// answer is handed on (the connection is closed first).
bool read_some(tcpq_conn& c)
{
    for (;;) {
        if (c.inpos == c.in.size()) {
            if (c.in.size() == 2) {
                // The length is in network order: the bytes 0x01 0x2c give 300. Refusing anything
                // shorter than a DNS header also ensures that a two-byte buffer can only be the
                // length, never an answer.
                size_t len = size_t(c.in[0]) << 8 | c.in[1];
                if (len < DNS_HEADER_SIZE)
                    return false;
                c.in.assign(len, 0);
                c.inpos = 0;
                continue;
            }
            std::vector<uint8_t> answer;
            // Answer, query and address are taken out of the slot before close_conn clears it.
            // With the slot free, the handling of the answer can start another connection, and c
            // must not be touched after that call.
            answer.swap(c.in);
            pending_query* qp = c.qp;
            net_sockaddr from = c.to;
            close_conn(c);
            ns_resp_tcp(answer.data(), int(answer.size()), &from, qp);
            return true;
        }
        ssize_t n = recv(c.fd, c.in.data() + c.inpos, c.in.size() - c.inpos, 0);
        if (n == 0)
            return false;
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c.inpos += size_t(n);
    }
}

void on_event(int fd)
{
    tcpq_conn* c = conn_of_fd(fd);
    if (c == nullptr)
        return;
    bool ok = true;
    if (c->state == tcpq_state::connecting) {
        // A non-blocking connect reports its outcome through SO_ERROR once the socket is ready. On
        // success the same event goes on to write the query.
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            errno = err;
            ok = false;
        } else {
            c->state = tcpq_state::writing;
        }
    }
    if (ok && c->state == tcpq_state::writing)
        ok = write_some(*c);
    else if (ok && c->state == tcpq_state::reading)
        ok = read_some(*c);
    // read_some may have handed the answer on and freed the slot.
    if (!ok && c->fd == fd)
        failed(*c);
}

}  // namespace

// The slot is filled only after socket, watch and connect have succeeded, so an early return
// leaves it free and the query's schedule as it was.
bool tcpq_start(pending_query* qp, const net_sockaddr& to)
{
    if (open_conns >= TCPQ_MAX || conn_of_query(qp) != nullptr || qp->q_query == nullptr ||
        qp->q_msglen < DNS_HEADER_SIZE)
        return false;
    tcpq_conn* c = nullptr;
    for (tcpq_conn& x : conns)
        if (x.fd < 0) {
            c = &x;
            break;
        }
    if (c == nullptr)
        return false;
    int fd = socket(to.sa.sa_family == AF_INET6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (watch_add(fd, on_event) != 0) {
        close_socket(fd);
        return false;
    }
    int r = connect(fd, &to.sa, na_sockaddr_len(to));
    if (r != 0 && errno != EINPROGRESS) {
        watch_remove(fd);
        close_socket(fd);
        return false;
    }
    c->fd = fd;
    c->qp = qp;
    c->to = to;
    // connect may finish at once, in which case there is no pending result to ask for.
    c->state = r == 0 ? tcpq_state::writing : tcpq_state::connecting;
    c->out.assign(2 + size_t(qp->q_msglen), 0);
    // A query of 300 bytes gets the prefix 1, 44 (1 * 256 + 44).
    c->out[0] = uint8_t(qp->q_msglen >> 8);
    c->out[1] = uint8_t(qp->q_msglen);
    memcpy(c->out.data() + 2, qp->q_query, size_t(qp->q_msglen));
    // RD is set in the copy, so q_query keeps its bytes.
    hdr_set_rd(c->out.data() + 2, qp->q_forwarder != nullptr);
    c->outpos = 0;
    open_conns++;
    watch_set_events(fd, POLLOUT);
    // The retry left from UDP is dropped first; the new one doubles as the time limit of the
    // connection.
    unsched(qp);
    schedretry(qp, TCPQ_TIMEOUT_MS);
    ddt_printf(1, "tcpq: asking %s over TCP (nsid %d)\n", sin_ntoa(&to), ntohs(qp->q_nsid));
    return true;
}

bool tcpq_active(const pending_query* qp)
{
    return conn_of_query(qp) != nullptr;
}

void tcpq_abandon(pending_query* qp)
{
    if (open_conns == 0)
        return;
    tcpq_conn* c = conn_of_query(qp);
    if (c != nullptr)
        close_conn(*c);
}

int tcpq_count()
{
    return open_conns;
}
