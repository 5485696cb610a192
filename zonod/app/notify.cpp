// The readiness notice over NOTIFY_SOCKET (see notify.h).
#include "notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "compat/syslog.h"

namespace {

// Keeps one datagram socket connected to the service manager and sends state notices over it. The
// address is parsed once at start and kept, so a later send can reconnect after the socket was
// lost or could not be reached. A nonzero notify_len is what marks a manager as present.
int notify_fd = -1;
sockaddr_un notify_addr{};
socklen_t notify_len = 0;

int connect_notify()
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&notify_addr), notify_len) != 0) {
        // close may change errno, which notify_init logs through %m.
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

void notify_init()
{
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (path == nullptr || *path == '\0')
        return;
    size_t n = std::strlen(path);
    if ((path[0] != '/' && path[0] != '@') || n >= sizeof notify_addr.sun_path) {
        syslog(LOG_NOTICE, "NOTIFY_SOCKET \"%s\" ignored: not a socket path", path);
        unsetenv("NOTIFY_SOCKET");
        return;
    }
    notify_addr.sun_family = AF_UNIX;
    std::memcpy(notify_addr.sun_path, path, n);
    if (path[0] == '@')
        notify_addr.sun_path[0] = '\0';  // abstract name: no terminating NUL
    // A path counts its terminating NUL, an abstract name only its own bytes: "/run/x" adds 7 to
    // the offset, "@x" adds 2.
    notify_len = socklen_t(offsetof(sockaddr_un, sun_path) + n + (path[0] == '@' ? 0 : 1));
    unsetenv("NOTIFY_SOCKET");
    // A failure here leaves notify_len set, so notify_send tries to connect again.
    notify_fd = connect_notify();
    if (notify_fd < 0)
        syslog(LOG_NOTICE, "cannot reach the service manager's socket: %m");
}

bool notify_managed()
{
    return notify_len != 0;
}

void notify_send(const char* state)
{
    if (notify_len == 0)
        return;
    size_t n = std::strlen(state);
    for (int attempt = 0; attempt < 2; attempt++) {
        if (notify_fd < 0)
            notify_fd = connect_notify();
        if (notify_fd < 0)
            return;
        if (send(notify_fd, state, n, MSG_NOSIGNAL) == ssize_t(n))
            return;
        // The manager may have made its socket anew: one more try.
        close(notify_fd);
        notify_fd = -1;
    }
}
