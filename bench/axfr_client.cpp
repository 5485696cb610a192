// The receiving end of the transfer benchmark: asks 127.0.0.1:PORT for a
// zone transfer (AXFR, no EDNS) and reads it as fast as the stream comes,
// counting messages and records, until the second SOA record (or the end
// of the stream).  Prints one line:
//
//   messages=M records=R bytes=B seconds=S complete=0|1
//
// and exits 0 when the transfer was complete (it ended with the SOA), 1
// otherwise.  Every wait is bounded by the timeout (seconds, default 120).
//
//   axfr_client PORT ZONE [TIMEOUT]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Bytes the wire name at p occupies inside [p, end), or -1.
int skip_name(const uint8_t* p, const uint8_t* end)
{
    const uint8_t* s = p;
    while (p < end) {
        uint8_t n = *p;
        if (n == 0)
            return int(p + 1 - s);
        if ((n & 0xC0) == 0xC0)
            return p + 2 <= end ? int(p + 2 - s) : -1;
        if (n & 0xC0)
            return -1;
        p += 1 + n;
    }
    return -1;
}

std::vector<uint8_t> query(const char* zone)
{
    std::vector<uint8_t> q = {0x12, 0x34, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    std::string z = zone;
    size_t at = 0;
    while (at < z.size()) {
        size_t dot = z.find('.', at);
        if (dot == std::string::npos)
            dot = z.size();
        q.push_back(uint8_t(dot - at));
        q.insert(q.end(), z.begin() + long(at), z.begin() + long(dot));
        at = dot + 1;
    }
    q.insert(q.end(), {0, 0, 252, 0, 1});
    std::vector<uint8_t> framed = {uint8_t(q.size() >> 8), uint8_t(q.size())};
    framed.insert(framed.end(), q.begin(), q.end());
    return framed;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: axfr_client PORT ZONE [TIMEOUT]\n");
        return 2;
    }
    int port = std::atoi(argv[1]);
    int timeout = argc > 3 ? std::atoi(argv[3]) : 120;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{timeout, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(uint16_t(port));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto t0 = std::chrono::steady_clock::now();
    if (connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
        std::perror("connect");
        return 1;
    }
    std::vector<uint8_t> q = query(argv[2]);
    if (send(fd, q.data(), q.size(), 0) != ssize_t(q.size())) {
        std::perror("send");
        return 1;
    }

    std::vector<uint8_t> buf(1 << 20);
    size_t have = 0;  // bytes in buf
    size_t at = 0;    // start of the next message
    long messages = 0, records = 0, soas = 0;
    unsigned long long bytes = 0;
    bool complete = false;
    while (!complete) {
        if (at > 0) {
            std::memmove(buf.data(), buf.data() + at, have - at);
            have -= at;
            at = 0;
        }
        ssize_t n = recv(fd, buf.data() + have, buf.size() - have, 0);
        if (n <= 0)
            break;
        have += size_t(n);
        bytes += size_t(n);
        while (have - at >= 2) {
            size_t len = get16(buf.data() + at);
            if (have - at < 2 + len)
                break;
            const uint8_t* m = buf.data() + at + 2;
            const uint8_t* end = m + len;
            at += 2 + len;
            messages++;
            if (len < 12 || (m[3] & 0x0F) != 0) {
                std::fprintf(stderr, "bad message %ld (rcode %d)\n", messages, len < 12 ? -1 : m[3] & 0x0F);
                return 1;
            }
            const uint8_t* p = m + 12;
            for (int i = get16(m + 4); i > 0 && p < end; i--) {
                int k = skip_name(p, end);
                if (k < 0)
                    return 1;
                p += k + 4;
            }
            for (int i = get16(m + 6); i > 0 && p < end; i--) {
                int k = skip_name(p, end);
                if (k < 0 || p + k + 10 > end)
                    return 1;
                uint16_t type = get16(p + k);
                p += k + 10 + get16(p + k + 8);
                records++;
                if (type == 6 && ++soas == 2)
                    complete = true;
            }
        }
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(fd);
    std::printf("messages=%ld records=%ld bytes=%llu seconds=%.3f complete=%d\n", messages, records,
                bytes, secs, complete ? 1 : 0);
    return complete ? 0 : 1;
}
