// A trivial UDP responder for the serving benchmark (bench/serve_bench):
// it answers every query with its own question and NXDOMAIN, without any
// lookup, reading and writing in batches with recvmmsg/sendmmsg.  Its rate
// is the one-core limit of this machine's UDP path against which the name
// servers' rates are reported.
//
// Usage: echo_responder PORT [SECONDS]
//   Listens on 127.0.0.1:PORT; ends by itself after SECONDS (default 600),
//   or on SIGTERM/SIGINT.  Prints "ready" on stdout once bound.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int BATCH = 64;          // datagrams per recvmmsg/sendmmsg
constexpr size_t DGRAM_MAX = 512;  // classic DNS datagram size
constexpr size_t HEADER = 12;

volatile std::sig_atomic_t stop_requested = 0;

void on_signal(int) { stop_requested = 1; }

// Length of header plus question, or 0 when the question is malformed.
size_t question_end(const uint8_t* msg, size_t len)
{
    size_t p = HEADER;
    while (p < len) {
        uint8_t n = msg[p];
        if (n == 0) {
            p += 1;
            break;
        }
        if ((n & 0xC0) == 0xC0) {
            p += 2;
            break;
        }
        if ((n & 0xC0) != 0)
            return 0;
        p += 1 + n;
    }
    p += 4;  // type and class
    return p <= len ? p : 0;
}

// Turns the query in place into its NXDOMAIN answer; the answer length, or
// 0 to send nothing.
size_t make_answer(uint8_t* msg, size_t len)
{
    if (len < HEADER || (msg[2] & 0x80) != 0)
        return 0;
    size_t end = question_end(msg, len);
    bool one_question = msg[4] == 0 && msg[5] == 1;
    msg[2] = uint8_t((msg[2] & 0x79) | 0x80 | 0x04);  // QR, keep opcode and RD, set AA
    msg[3] = 0x03;                                    // NXDOMAIN
    std::memset(msg + 6, 0, 6);                       // no answer, authority, additional
    if (end == 0 || !one_question) {
        msg[3] = 0x01;  // FORMERR, bare header
        std::memset(msg + 4, 0, 2);
        return HEADER;
    }
    return end;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: echo_responder PORT [SECONDS]\n");
        return 2;
    }
    long port = std::strtol(argv[1], nullptr, 10);
    long seconds = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 600;
    if (port <= 0 || port > 65535 || seconds <= 0) {
        std::fprintf(stderr, "echo_responder: bad port or time\n");
        return 2;
    }

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::perror("socket");
        return 1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("bind");
        return 1;
    }
    // Wake up once a second to notice the deadline and signals.
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    static std::array<std::array<uint8_t, DGRAM_MAX>, BATCH> bufs;
    std::array<iovec, BATCH> iov{};
    std::array<sockaddr_in, BATCH> peers{};
    std::array<mmsghdr, BATCH> in{};
    std::array<mmsghdr, BATCH> out{};

    std::printf("ready\n");
    std::fflush(stdout);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    unsigned long answered = 0;
    while (stop_requested == 0 && std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < BATCH; ++i) {
            iov[i] = {bufs[i].data(), DGRAM_MAX};
            in[i] = {};
            in[i].msg_hdr.msg_iov = &iov[i];
            in[i].msg_hdr.msg_iovlen = 1;
            in[i].msg_hdr.msg_name = &peers[i];
            in[i].msg_hdr.msg_namelen = sizeof peers[i];
        }
        // Block for the first datagram, then take what is queued.
        int n = recvmmsg(fd, in.data(), BATCH, MSG_WAITFORONE, nullptr);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            std::perror("recvmmsg");
            return 1;
        }
        int m = 0;
        for (int i = 0; i < n; ++i) {
            size_t len = make_answer(bufs[i].data(), in[i].msg_len);
            if (len == 0)
                continue;
            iov[i].iov_len = len;
            out[m] = {};
            out[m].msg_hdr.msg_iov = &iov[i];
            out[m].msg_hdr.msg_iovlen = 1;
            out[m].msg_hdr.msg_name = &peers[i];
            out[m].msg_hdr.msg_namelen = in[i].msg_hdr.msg_namelen;
            ++m;
        }
        int sent = 0;
        while (sent < m) {
            int k = sendmmsg(fd, out.data() + sent, unsigned(m - sent), 0);
            if (k < 0) {
                if (errno == EINTR)
                    continue;
                break;  // a full send buffer drops the rest, as a server would
            }
            sent += k;
        }
        answered += unsigned(sent);
    }
    close(fd);
    std::fprintf(stderr, "echo_responder: %lu answers\n", answered);
    return 0;
}
