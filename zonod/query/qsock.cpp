// The pool of upstream query sockets on random ports (see qsock.h).
#include "qsock.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "compat/debug.h"
#include "compat/syslog.h"
#include "complain.h"
#include "query_id.h"
#include "sockets.h"
#include "watch.h"

int (*qsock_send_hook)(int slot, const uint8_t* msg, int len, const sockaddr_in* to) = nullptr;

namespace {

struct qsock_slot {
    int fd = -1;          // -1: slot free
    uint16_t port = 0;    // local port, network order
    uint32_t gen = 0;     // bumped at every open
    int uses = 0;         // queries given this socket
    int refs = 0;         // queries holding it now
    bool retiring = false;
};

qsock_slot slots[QSOCK_MAX];
void (*reader)(int fd) = nullptr;

// Complaint tags (compared by identity).
const char socket_tag[] = "qsock socket";

// Opens a socket for slot s on a random port; false when none can be had.
bool open_slot(qsock_slot& s)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (!complained_recently(uintptr_t(socket_tag), 0))
            syslog(LOG_ERR, "qsock: socket(SOCK_DGRAM): %m");
        return false;
    }
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_ANY);
    bool bound = false;
    for (int i = 0; i < QSOCK_BIND_TRIES && !bound; i++) {
        uint32_t r = query_random32();
        uint16_t port = uint16_t(QSOCK_PORT_LOW + r % (65536u - QSOCK_PORT_LOW));
        sin.sin_port = htons(port);
        bound = bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
    }
    if (!bound) {
        // Every port drawn was taken: the system's own choice of a free one.
        sin.sin_port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
            if (!complained_recently(uintptr_t(socket_tag), 1))
                syslog(LOG_ERR, "qsock: bind: %m");
            close_socket(fd);
            return false;
        }
    }
    socklen_t len = sizeof sin;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
        close_socket(fd);
        return false;
    }
    if (watch_add(fd, reader) != 0) {
        if (!complained_recently(uintptr_t(socket_tag), 2))
            syslog(LOG_ERR, "qsock: no room to watch socket %d", fd);
        close_socket(fd);
        return false;
    }
    s.fd = fd;
    s.port = sin.sin_port;
    s.gen++;
    s.uses = 0;
    s.refs = 0;
    s.retiring = false;
    ddt_printf(3, "qsock: socket %d on port %u\n", fd, unsigned(ntohs(s.port)));
    return true;
}

void close_slot(qsock_slot& s)
{
    if (s.fd < 0)
        return;
    ddt_printf(3, "qsock: closing socket %d (port %u)\n", s.fd, unsigned(ntohs(s.port)));
    watch_remove(s.fd);
    close_socket(s.fd);
    s.fd = -1;
    s.refs = 0;
    s.retiring = false;
}

int active_count()
{
    int n = 0;
    for (const qsock_slot& s : slots)
        if (s.fd >= 0 && !s.retiring)
            n++;
    return n;
}

// Opens sockets in free slots until QSOCK_ACTIVE are active (or no slot or
// socket is left).
void top_up()
{
    int need = QSOCK_ACTIVE - active_count();
    for (qsock_slot& s : slots) {
        if (need <= 0)
            return;
        if (s.fd < 0) {
            if (!open_slot(s))
                return;
            need--;
        }
    }
}

bool slot_ok(int slot)
{
    return slot >= 0 && slot < QSOCK_MAX && slots[slot].fd >= 0;
}

}  // namespace

void qsock_set_reader(void (*on_readable)(int fd))
{
    reader = on_readable;
    for (const qsock_slot& s : slots)
        if (s.fd >= 0)
            watch_add(s.fd, reader);
}

int qsock_take()
{
    top_up();
    int active[QSOCK_MAX];
    int n = 0;
    for (int i = 0; i < QSOCK_MAX; i++)
        if (slots[i].fd >= 0 && !slots[i].retiring)
            active[n++] = i;
    if (n == 0)
        return -1;
    int i = active[query_random32() % uint32_t(n)];
    qsock_slot& s = slots[i];
    s.refs++;
    if (++s.uses >= QSOCK_USES) {
        // Retire it only when a replacement can be opened beside it, so
        // that a busy pool never runs out of sockets.
        s.retiring = true;
        int before = active_count();
        top_up();
        if (active_count() == before)
            s.retiring = false;
    }
    return i;
}

void qsock_release(int slot)
{
    if (!slot_ok(slot))
        return;
    qsock_slot& s = slots[slot];
    if (s.refs > 0)
        s.refs--;
    if (s.retiring && s.refs == 0)
        close_slot(s);
}

int qsock_send(int slot, const uint8_t* msg, int len, const sockaddr_in* to)
{
    if (qsock_send_hook != nullptr)
        return qsock_send_hook(slot, msg, len, to);
    if (!slot_ok(slot)) {
        errno = EBADF;
        return -1;
    }
    ssize_t r = sendto(slots[slot].fd, msg, size_t(len), MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(to), sizeof *to);
    return r < 0 ? -1 : 0;
}

int qsock_slot_of(int fd)
{
    if (fd < 0)
        return -1;
    for (int i = 0; i < QSOCK_MAX; i++)
        if (slots[i].fd == fd)
            return i;
    return -1;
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
    int n = 0;
    for (const qsock_slot& s : slots)
        if (s.fd >= 0)
            n++;
    return n;
}

void qsock_close_all()
{
    for (qsock_slot& s : slots)
        close_slot(s);
}
