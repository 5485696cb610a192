// A trivial UDP responder for the serving benchmark (bench/serve_bench):
// it answers every query with its own question and NXDOMAIN, without any
// lookup, reading and writing in batches with recvmmsg/sendmmsg.  Its rate
// is the one-core limit of this machine's UDP path against which the name
// servers' rates are reported.
//
// Usage: echo_responder PORT [SECONDS [THREADS]]
//   Listens on 127.0.0.1:PORT; ends by itself after SECONDS (default 600),
//   or on SIGTERM/SIGINT.  Prints "ready" on stdout once bound.  With
//   THREADS (default 1) above 1, that many threads answer, each on its own
//   socket of one SO_REUSEPORT group with the receive buffer that the
//   server's sockets of such a group have: the limit of the UDP path (and of
//   the client) on that many cores.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int BATCH = 64;          // datagrams per recvmmsg/sendmmsg
constexpr size_t DGRAM_MAX = 512;  // classic DNS datagram size
constexpr size_t HEADER = 12;
constexpr int THREADS_MAX = 64;
constexpr int SHARED_RCVBUF = 1 << 20;  // as the server's sockets of a group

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

// One socket bound to 127.0.0.1:port (one of a SO_REUSEPORT group when
// shared), or -1.
int open_socket(long port, bool shared)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::perror("socket");
        return -1;
    }
    int on = 1;
    int rcv = SHARED_RCVBUF;
    if (shared && (setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
                   setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv) != 0)) {
        std::perror("setsockopt");
        close(fd);
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("bind");
        close(fd);
        return -1;
    }
    // Wake up once a second to notice the deadline and signals.
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Answers on fd until the deadline or a signal; the answers sent.
unsigned long serve(int fd, std::chrono::steady_clock::time_point deadline)
{
    std::vector<std::array<uint8_t, DGRAM_MAX>> bufs(BATCH);
    std::array<iovec, BATCH> iov{};
    std::array<sockaddr_in, BATCH> peers{};
    std::array<mmsghdr, BATCH> in{};
    std::array<mmsghdr, BATCH> out{};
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
            break;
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
    return answered;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: echo_responder PORT [SECONDS [THREADS]]\n");
        return 2;
    }
    long port = std::strtol(argv[1], nullptr, 10);
    long seconds = argc >= 3 ? std::strtol(argv[2], nullptr, 10) : 600;
    long threads = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 1;
    if (port <= 0 || port > 65535 || seconds <= 0 || threads < 1 || threads > THREADS_MAX) {
        std::fprintf(stderr, "echo_responder: bad port, time or thread count\n");
        return 2;
    }

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    std::vector<int> fds;
    for (long k = 0; k < threads; ++k) {
        int fd = open_socket(port, threads > 1);
        if (fd < 0)
            return 1;
        fds.push_back(fd);
    }
    std::printf("ready\n");
    std::fflush(stdout);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::atomic<unsigned long> answered{0};
    std::vector<std::thread> others;
    for (size_t k = 1; k < fds.size(); ++k)
        others.emplace_back([&, k] { answered += serve(fds[k], deadline); });
    answered += serve(fds[0], deadline);
    for (std::thread& t : others)
        t.join();
    for (int fd : fds)
        close(fd);
    std::fprintf(stderr, "echo_responder: %lu answers\n", answered.load());
    return 0;
}
