// The upstream query sockets: one per send, on random ports (see qsock.h).
#include "qsock.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "compat/debug.h"
#include "compat/syslog.h"
#include "complain.h"
#include "query_id.h"
#include "sockets.h"
#include "watch.h"

int (*qsock_send_hook)(int slot, const uint8_t* msg, int len, const net_sockaddr* to) = nullptr;

namespace {

struct qsock_slot {
    int fd = -1;           // -1: slot free
    uint16_t port = 0;     // local port, network order
    uint32_t gen = 0;      // bumped at every open
    int refs = 0;          // sends holding it now
    int family = AF_INET;  // of the open socket
};

qsock_slot slots[QSOCK_MAX];
int open_count = 0;
// The slot of each open socket, indexed by descriptor (-1: none).
std::vector<int16_t> slot_by_fd;
void (*reader)(int fd) = nullptr;
uint16_t avoid_port = 0;  // network order; 0: none

// Complaint tags (compared by identity).
const char socket_tag[] = "qsock socket";

uint16_t draw_port()
{
    for (;;) {
        uint32_t r = query_random32();
        uint16_t port = htons(uint16_t(QSOCK_PORT_LOW + r % (65536u - QSOCK_PORT_LOW)));
        if (port != avoid_port)
            return port;
    }
}

// Opens a socket for slot s on a random port; false when none can be had.
bool open_slot(qsock_slot& s, int index, int family)
{
    int fd = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (!complained_recently(uintptr_t(socket_tag), 0))
            syslog(LOG_ERR, "qsock: socket(SOCK_DGRAM): %m");
        return false;
    }
    if (family == AF_INET6) {
        int on = 1;
        (void)setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    net_endpoint any;
    any.addr = na_from_v4(0);
    any.addr.family = uint8_t(family);  // 0.0.0.0 or ::
    net_sockaddr sin = na_sockaddr(any);
    bool bound = false;
    for (int i = 0; i < QSOCK_BIND_TRIES && !bound; i++) {
        sin.sin.sin_port = draw_port();  // the same place in both families
        bound = bind(fd, &sin.sa, na_sockaddr_len(sin)) == 0;
    }
    if (!bound) {
        // Every port drawn was taken: the system's own choice of a free one.
        sin.sin.sin_port = 0;
        if (bind(fd, &sin.sa, na_sockaddr_len(sin)) != 0) {
            if (!complained_recently(uintptr_t(socket_tag), 1))
                syslog(LOG_ERR, "qsock: bind: %m");
            close_socket(fd);
            return false;
        }
    }
    // The port is the one drawn, unless the system chose it (one system
    // call less per send in the common case).
    socklen_t len = sizeof sin;
    if (!bound && getsockname(fd, &sin.sa, &len) != 0) {
        close_socket(fd);
        return false;
    }
    if (watch_add(fd, reader) != 0) {
        if (!complained_recently(uintptr_t(socket_tag), 2))
            syslog(LOG_ERR, "qsock: no room to watch socket %d", fd);
        close_socket(fd);
        return false;
    }
    if (size_t(fd) >= slot_by_fd.size())
        slot_by_fd.resize(size_t(fd) + 64, -1);
    slot_by_fd[size_t(fd)] = int16_t(index);
    s.fd = fd;
    s.port = sin.sin.sin_port;
    s.family = family;
    s.gen++;
    s.refs = 0;
    open_count++;
    ddt_printf(3, "qsock: socket %d on port %u\n", fd, unsigned(ntohs(s.port)));
    return true;
}

void close_slot(qsock_slot& s)
{
    if (s.fd < 0)
        return;
    ddt_printf(3, "qsock: closing socket %d (port %u)\n", s.fd, unsigned(ntohs(s.port)));
    watch_remove(s.fd);
    slot_by_fd[size_t(s.fd)] = -1;
    close_socket(s.fd);
    s.fd = -1;
    s.refs = 0;
    open_count--;
}

bool slot_ok(int slot)
{
    return slot >= 0 && slot < QSOCK_MAX && slots[slot].fd >= 0;
}

// A random open slot of the family, or -1.
int random_open_slot(int family)
{
    int n = 0;
    for (const qsock_slot& s : slots)
        n += s.fd >= 0 && s.family == family;
    if (n == 0)
        return -1;
    int k = int(query_random32() % uint32_t(n));
    for (int i = 0; i < QSOCK_MAX; i++)
        if (slots[i].fd >= 0 && slots[i].family == family && k-- == 0)
            return i;
    return -1;
}

}  // namespace

void qsock_set_reader(void (*on_readable)(int fd))
{
    reader = on_readable;
    for (const qsock_slot& s : slots)
        if (s.fd >= 0)
            watch_add(s.fd, reader);
}

void qsock_avoid_port(uint16_t port)
{
    avoid_port = port;
}

int qsock_take(int family)
{
    int i = -1;
    if (open_count < QSOCK_MAX) {
        // A free slot, searched from a random place so that slot numbers
        // say nothing either.
        int start = int(query_random32() % uint32_t(QSOCK_MAX));
        for (int k = 0; k < QSOCK_MAX; k++) {
            int j = (start + k) % QSOCK_MAX;
            if (slots[j].fd < 0) {
                if (open_slot(slots[j], j, family))
                    i = j;
                break;
            }
        }
    }
    if (i < 0)
        i = random_open_slot(family);
    if (i < 0)
        return -1;
    slots[i].refs++;
    return i;
}

void qsock_release(int slot)
{
    if (!slot_ok(slot))
        return;
    qsock_slot& s = slots[slot];
    if (s.refs > 0)
        s.refs--;
    if (s.refs == 0)
        close_slot(s);
}

int qsock_send(int slot, const uint8_t* msg, int len, const net_sockaddr* to)
{
    if (qsock_send_hook != nullptr)
        return qsock_send_hook(slot, msg, len, to);
    if (!slot_ok(slot)) {
        errno = EBADF;
        return -1;
    }
    ssize_t r = sendto(slots[slot].fd, msg, size_t(len), MSG_NOSIGNAL, &to->sa, na_sockaddr_len(*to));
    return r < 0 ? -1 : 0;
}

int qsock_slot_of(int fd)
{
    if (fd < 0 || size_t(fd) >= slot_by_fd.size())
        return -1;
    return slot_by_fd[size_t(fd)];
}

int qsock_fd(int slot)
{
    return slot >= 0 && slot < QSOCK_MAX ? slots[slot].fd : -1;
}

uint32_t qsock_gen(int slot)
{
    return slot >= 0 && slot < QSOCK_MAX ? slots[slot].gen : 0;
}

uint16_t qsock_port(int slot)
{
    return slot_ok(slot) ? slots[slot].port : 0;
}

int qsock_open_count()
{
    return open_count;
}

void qsock_close_all()
{
    for (qsock_slot& s : slots)
        close_slot(s);
}
