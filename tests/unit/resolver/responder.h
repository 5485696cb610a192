// A tiny DNS responder for the sender tests: one UDP socket and one TCP
// listener on the same loopback port, run by a thread, answering through a
// handler the test gives.  Counts what it receives.
#pragma once

#include "resolver/wire.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace restest {

using bytes = std::vector<uint8_t>;

// One datagram or TCP message that a handler wants sent back. An empty list of replies leaves the
// query unanswered, and a list of several sends them in order. On TCP from_other has no effect,
// because every reply goes back on the connection the query came from.
struct reply {
    bytes msg;
    bool from_other = false;  // UDP: send from another port
};

// The answer to query q: its question, QR set, the rcode and TC given, and
// (for NOERROR) one A record holding addr.
inline bytes make_answer(const bytes& q, int rcode, const char* addr = "192.0.2.1", bool tc = false)
{
    // The header starts as a copy of the query's, so fields not set below, such as the id, carry
    // over to the answer. A query too short for its header or question gives an empty vector.
    dns_header h;
    if (!header_get(q, &h))
        return {};
    const int qlen = q.size() > 12 ? name_skip(q.data() + 12, q.data() + q.size()) : -1;
    if (qlen < 0 || q.size() < size_t(12) + size_t(qlen) + 4)
        return {};
    // Only the header and the first question are kept: 12 bytes, the name, then 4 for type and
    // class. Anything after that in the query is dropped, which is why nscount and arcount become
    // 0. For q.test the name takes 8 bytes, so 24 are copied, and the A record's 16 make 40.
    bytes a(q.begin(), q.begin() + 12 + qlen + 4);
    h.qr = 1;
    h.rcode = uint8_t(rcode);
    h.tc = tc ? 1 : 0;
    h.qdcount = 1;
    h.ancount = rcode == 0 ? 1 : 0;
    h.nscount = h.arcount = 0;
    header_put(h, a.data());
    if (rcode == 0) {
        // The owner is a compression pointer to offset 12, the question's name; then come type A,
        // class IN, a TTL of 60 and an RDATA length of 4. A truncated answer (tc) still carries
        // this record.
        const uint8_t rr[] = {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
        a.insert(a.end(), rr, rr + sizeof rr);
        in_addr ia{};
        inet_pton(AF_INET, addr, &ia);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&ia);
        a.insert(a.end(), p, p + 4);
    }
    return a;
}

// The address of the first answer record when it is an A record, else "".
inline std::string answer_addr(const uint8_t* a, int len)
{
    dns_header h;
    if (len < 0 || !header_get({a, size_t(len)}, &h) || h.ancount == 0)
        return "";
    // The reads below run without checks in between; the single c.err() test afterwards decides
    // whether any of what they gave is used.
    msg_cursor c({a, size_t(len)}, DNS_HEADER_SIZE);
    for (int i = 0; i < h.qdcount; ++i) {
        c.skip_name();
        c.skip(DNS_QUESTION_FIXED);
    }
    c.skip_name();
    const int type = c.u16();
    // Steps over the class (2 bytes) and the TTL (4 bytes).
    c.skip(6);
    const int rdlen = c.u16();
    const auto rd = c.bytes(size_t(rdlen));
    if (c.err() || type != T_A || rd.size() != 4)
        return "";
    char buf[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, rd.data(), buf, sizeof buf);
    return buf;
}

// The constructor binds the sockets and then starts the thread. From there run() polls, on_udp()
// and on_tcp() read one query at a time and pass it to the handler, and the replies go out on the
// same thread. The handler therefore runs outside the test's own thread, and state it shares with
// the test needs its own synchronisation. Check ok() before using the port.
class responder {
public:
    using handler_fn = std::function<std::vector<reply>(const bytes& query, bool tcp)>;

    // close_tcp_after: close each TCP connection after answering so many
    // queries on it (0: keep it open).
    explicit responder(handler_fn h, int close_tcp_after = 0) : handler_(std::move(h)), close_after_(close_tcp_after)
    {
        udp_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        other_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Find a port free for both UDP and TCP.
        for (int tries = 0; tries < 50; ++tries) {
            // The kernel picks the UDP port, getsockname reads it back into a, and TCP then tries
            // the same number. The port must be zeroed on each try because a still holds the last
            // one. If TCP cannot have it, both sockets are closed and a fresh UDP socket is made,
            // since a bound one cannot be bound again.
            a.sin_port = 0;
            if (::bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                break;
            socklen_t len = sizeof a;
            getsockname(udp_, reinterpret_cast<sockaddr*>(&a), &len);
            tcp_ = ::socket(AF_INET, SOCK_STREAM, 0);
            int one = 1;
            setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (::bind(tcp_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(tcp_, 8) == 0)
                break;
            ::close(tcp_);
            tcp_ = -1;
            ::close(udp_);
            udp_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        }
        port_ = ntohs(a.sin_port);
        sockaddr_in o{};
        o.sin_family = AF_INET;
        o.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::bind(other_, reinterpret_cast<sockaddr*>(&o), sizeof o);  // answers from another port; a send would bind it anyway
        // Started last, when all the descriptors and the port are set, as the thread reads them
        // without a lock.
        thread_ = std::thread([this] { run(); });
    }
    ~responder()
    {
        // The thread sees the flag after its current round, or within the 20 ms poll timeout when
        // idle. The join must come before the closes, so that the thread never works on a closed
        // descriptor.
        stop_ = true;
        thread_.join();
        for (int fd : conns_)
            ::close(fd);
        ::close(udp_);
        ::close(other_);
        if (tcp_ >= 0)
            ::close(tcp_);
    }
    bool ok() const { return tcp_ >= 0; }
    uint16_t port() const { return port_; }
    sockaddr_in addr() const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    int udp_queries() const { return udp_count_; }
    int tcp_queries() const { return tcp_count_; }
    int tcp_connections() const { return tcp_conn_count_; }

private:
    void run()
    {
        while (!stop_) {
            // Entries 0 and 1 are the listeners, and entry i from 2 on belongs to conns_[i - 2]. A
            // connection accepted in this round is appended to conns_ but has no entry in p, so it
            // is first served in the next round.
            std::vector<pollfd> p = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
            for (int fd : conns_)
                p.push_back({fd, POLLIN, 0});
            if (::poll(p.data(), p.size(), 20) <= 0)
                continue;
            if (p[0].revents & POLLIN)
                on_udp();
            if (p[1].revents & POLLIN) {
                const int fd = ::accept(tcp_, nullptr, nullptr);
                if (fd >= 0) {
                    conns_.push_back(fd);
                    answered_.push_back(0);
                    ++tcp_conn_count_;
                }
            }
            for (size_t i = 2; i < p.size(); ++i)
                if (p[i].revents & (POLLIN | POLLHUP | POLLERR))
                    on_tcp(i - 2);
            // Closed connections are only marked -1 while p is being walked, since erasing them
            // there would shift the indices. Going from the back keeps the positions still to be
            // visited valid, and both vectors lose the same element.
            for (size_t i = conns_.size(); i-- > 0;) {
                if (conns_[i] < 0) {
                    conns_.erase(conns_.begin() + long(i));
                    answered_.erase(answered_.begin() + long(i));
                }
            }
        }
    }
    void on_udp()
    {
        uint8_t buf[65536];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n = ::recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n <= 0)
            return;
        // Counted before the handler runs, so a test that has its reply already finds the query in
        // the count.
        ++udp_count_;
        for (const reply& r : handler_(bytes(buf, buf + n), false))
            ::sendto(r.from_other ? other_ : udp_, r.msg.data(), r.msg.size(), 0,
                     reinterpret_cast<sockaddr*>(&from), fl);
    }
    // Reads exactly n bytes, as TCP may deliver a message in pieces. End of stream or an error
    // gives false, even after some bytes have arrived.
    static bool read_n(int fd, uint8_t* p, size_t n)
    {
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(fd, p + got, n - got);
            if (r <= 0)
                return false;
            got += size_t(r);
        }
        return true;
    }
    void on_tcp(size_t i)
    {
        const int fd = conns_[i];
        uint8_t lb[2];
        // A client that closes its end also shows up here: poll reports the descriptor and the
        // read of the two-byte length prefix fails.
        if (!read_n(fd, lb, 2)) {
            ::close(fd);
            conns_[i] = -1;
            return;
        }
        bytes q(get_u16(lb));
        if (!read_n(fd, q.data(), q.size())) {
            ::close(fd);
            conns_[i] = -1;
            return;
        }
        ++tcp_count_;
        for (const reply& r : handler_(q, true)) {
            uint8_t l[2];
            put_u16(uint16_t(r.msg.size()), l);
            // Prefix and message go out in one send. MSG_NOSIGNAL turns a connection closed by the
            // peer into an error return instead of a SIGPIPE that would end the test program.
            bytes out(l, l + 2);
            out.insert(out.end(), r.msg.begin(), r.msg.end());
            if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0)
                break;
        }
        // Counts queries, not replies, so one the handler left unanswered counts too. With
        // close_after_ 2 the connection closes after the second query.
        if (close_after_ > 0 && ++answered_[i] >= close_after_) {
            ::close(fd);
            conns_[i] = -1;
        }
    }

    handler_fn handler_;
    int close_after_ = 0;
    int udp_ = -1;
    int other_ = -1;
    int tcp_ = -1;
    uint16_t port_ = 0;
    std::vector<int> conns_;
    // Queries handled per connection, parallel to conns_; counted only when close_after_ is above
    // 0.
    std::vector<int> answered_;
    std::atomic<bool> stop_{false};
    std::atomic<int> udp_count_{0};
    std::atomic<int> tcp_count_{0};
    std::atomic<int> tcp_conn_count_{0};
    std::thread thread_;
};

}  // namespace restest
