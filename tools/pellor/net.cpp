// Sockets and platform tables for the engine: TCP connections with bounded
// waits, the gathered write, the error print, the services and protocols
// files.
#include "internal.h"

#include "compat/paths.h"
#include "compat/services.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pellor_detail {

namespace {

constexpr int WRITE_WAIT_MS = 120000;  // longest wait for room to write

// The cap in tcp_wait keeps this at 3,600,000 at most, which fits an int.
int wait_ms() { return int(tcp_wait().count()); }

}  // namespace

void error_print(const char* text)
{
    // errno is saved before the flush, which may change it; the flush puts results already printed
    // ahead of the complaint.
    const int err = errno;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", text, std::strerror(err));
}

void socket_guard::reset()
{
    // fd is -1 when nothing is held, so a second reset closes nothing.
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

std::chrono::milliseconds tcp_wait()
{
    // A time or count of zero or less is taken as 1, and the product is formed in long long so
    // that large settings do not overflow before the cap. With retrans_time 5 and retry_count 4
    // the result is 20000 ms.
    long long secs = (long long)(resolver.retrans_time > 0 ? resolver.retrans_time : 1) *
                     (resolver.retry_count > 0 ? resolver.retry_count : 1);
    if (secs > 3600)
        secs = 3600;
    return std::chrono::milliseconds(secs * 1000);
}

// Returns a connected socket that the caller must close, or -1 with errno set. The socket stays
// non-blocking, so reads and writes on it have to wait through res_wait_fd.
int tcp_connect(const net_sockaddr& addr)
{
    const int fd = ::socket(addr.sa.sa_family == AF_INET6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) {
        // close may change errno, so the first error is kept across it.
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    int r = ::connect(fd, &addr.sa, na_sockaddr_len(addr));
    if (r < 0 && errno == EINPROGRESS) {
        const int w = res_wait_fd(fd, POLLOUT, wait_ms());
        int soerr = 0;
        socklen_t len = sizeof soerr;
        // Room to write tells that the attempt has ended, not that it succeeded; SO_ERROR holds
        // the outcome. A wait that runs out is turned into ETIMEDOUT.
        if (w <= 0) {
            soerr = w == 0 ? ETIMEDOUT : errno;
        } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) < 0) {
            soerr = errno;
        }
        if (soerr != 0) {
            ::close(fd);
            errno = soerr;
            return -1;
        }
        r = 0;
    }
    if (r < 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

long tcp_gather_write(int fd, const iovec* buffers, int count)
{
    long total = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t* p = static_cast<const uint8_t*>(buffers[i].iov_base);
        size_t left = buffers[i].iov_len;
        while (left > 0) {
            // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising
            // a signal that would end the program. After a partial send p and left move on, so the
            // loop resumes at the first unsent byte.
            const ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    if (res_wait_fd(fd, POLLOUT, WRITE_WAIT_MS) <= 0)
                        return -1;
                    continue;
                }
                return -1;
            }
            p += n;
            left -= size_t(n);
            total += n;
        }
    }
    return total;
}

// Returns as soon as some bytes are there, at most n of them; 0 means the peer has closed, -1 an
// error or a time-out.
long tcp_read_some(int fd, uint8_t* p, size_t n)
{
    for (;;) {
        const int w = res_wait_fd(fd, POLLIN, wait_ms());
        if (w <= 0) {
            if (w == 0)
                errno = ETIMEDOUT;
            return -1;
        }
        const ssize_t r = ::recv(fd, p, n, MSG_DONTWAIT);
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        return long(r);
    }
}

long tcp_read_exact(int fd, uint8_t* p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const long r = tcp_read_some(fd, p + got, n - got);
        if (r < 0)
            return -1;
        // The peer closed early: the short count is returned, so a caller must compare it with n.
        if (r == 0)
            break;
        got += size_t(r);
    }
    return long(got);
}

bool service_by_port(int port, const char* proto, char* out, size_t outsize)
{
    setup_service_paths();
    services_open(0);
    bool found = false;
    while (const svc_entry* e = services_next()) {
        if (int(ntohs(uint16_t(e->se_port))) == port && strcasecmp(e->se_proto, proto) == 0) {
            std::snprintf(out, outsize, "%s", e->se_name);
            found = true;
            break;
        }
    }
    services_close();
    return found;
}

// Gives -1 when the services file cannot be read and 0 when no entry fits, so the two cases can be
// told apart. Aliases are tried after the main name.
int service_port(const char* name, const char* proto)
{
    setup_service_paths();
    if (::access(path_services, R_OK) != 0)
        return -1;
    services_open(0);
    int port = 0;
    while (const svc_entry* e = services_next()) {
        if (strcasecmp(e->se_proto, proto) != 0)
            continue;
        bool match = strcasecmp(e->se_name, name) == 0;
        for (const char* const* a = e->se_aliases; !match && *a != nullptr; ++a)
            match = strcasecmp(*a, name) == 0;
        if (match) {
            port = int(ntohs(uint16_t(e->se_port)));
            break;
        }
    }
    services_close();
    return port;
}

bool protocol_by_number(int number, char* out, size_t outsize)
{
    setup_service_paths();
    protocols_open(0);
    bool found = false;
    while (const proto_entry* e = protocols_next()) {
        if (e->pe_number == number) {
            std::snprintf(out, outsize, "%s", e->pe_name);
            found = true;
            break;
        }
    }
    protocols_close();
    return found;
}

}  // namespace pellor_detail
