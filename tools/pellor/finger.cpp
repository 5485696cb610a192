// finger: asks the host of the last successful address lookup about a user
// and copies its answer.
#include "internal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

using namespace pellor_detail;

namespace {

// Sends a one-line finger request over TCP to the first address of current_host and copies the
// reply to result_stream as it arrives. It relies on an earlier lookup having left current_host
// valid, and stops before connecting if none has. Failures on the way to a connection return
// LOOKUP_ERROR; once connected, the result is LOOKUP_OK even when the host sends nothing.
constexpr int FINGER_DEFAULT_PORT = 79;  // without any services file
constexpr int USER_MAX = 256;

}  // namespace

int FingerHost(const char* text)
{
    if (!current_host_valid || current_host.addresses.empty()) {
        std::fputs("Finger: no current host defined.\n", result_stream);
        return LOOKUP_ERROR;
    }
    char user[USER_MAX] = "";
    // The width 255 leaves room for the NUL in USER_MAX bytes. With no user given, the request is
    // just CR LF.
    if (std::sscanf(text, " finger %255s", user) != 1)
        user[0] = '\0';

    int port = service_port("finger", "tcp");
    if (port == 0) {
        std::fputs("Finger: unknown service\n", result_stream);
        return LOOKUP_ERROR;
    }
    if (port < 0)
        port = FINGER_DEFAULT_PORT;

    const net_sockaddr sin = na_sockaddr(net_endpoint{current_host.addresses[0], uint16_t(port)});
    socket_guard s(tcp_connect(sin));
    if (s.fd < 0) {
        std::fflush(stdout);
        error_print(errno == EMFILE || errno == ENFILE ? "finger: socket" : "finger: connect");
        return LOOKUP_ERROR;
    }
    std::fprintf(result_stream, "[%s]\n", current_host.name.c_str());
    const size_t ulen = std::strlen(user);
    const iovec iov[2] = {{user, ulen}, {const_cast<char*>("\r\n"), 2}};
    (void)tcp_gather_write(s.fd, iov, 2);

    uint8_t buf[PELLOR_FINGER_PIECE];
    int last = -1;
    for (;;) {
        const long n = tcp_read_some(s.fd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (long i = 0; i < n; ++i) {
            // For example, 0x8A becomes 0x0A, while 0x8D becomes a newline rather than the
            // carriage return 0x0D.
            int c = buf[i];
            // Bytes of an old line discipline with the high bit set.
            if (c == 0x88 || c == 0x89 || c == 0x8A || c == 0x8C)
                c -= 0x80;
            else if (c == 0x8D)
                c = '\n';
            std::fputc(c, result_stream);
            last = c;
        }
    }
    // The initial -1 makes an empty reply end its line too.
    if (last != '\n')
        std::fputc('\n', result_stream);
    std::fputc('\n', result_stream);
    return LOOKUP_OK;
}
