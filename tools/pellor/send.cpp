// One message exchange with one server: UDP with retransmissions and a
// switch to TCP for truncated answers, or TCP from the start.
#include "internal.h"

#include "resolver/edns.h"
#include "resolver/wire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace pellor_detail;

namespace {

using steady = std::chrono::steady_clock;

// A day in milliseconds is 86,400,000, which still fits the int that poll() takes as its timeout.
constexpr long MAX_WAIT_SECS = 86400;  // longest single UDP wait
constexpr int MAX_STRAY_REPLIES = 64;  // wrong-ID replies taken per try before giving it up

// Callers save errno before they come here, since printing may change it.
void debug_error(const char* text)
{
    if (debugging())
        error_print(text);
}

// The failure value covers each step from connecting to reading the body; the cause travels
// separately in *err.
enum class tcp_result {
    answer,
    failed
};

// One TCP exchange; on failure *err holds the socket error.
tcp_result tcp_try(const net_sockaddr& sin, const uint8_t* query, int qlen, uint8_t* answer, int anssize,
                   int* anslen, int* err)
{
    // The guard owns the socket, so the early returns below need no close of their own.
    socket_guard s(tcp_connect(sin));
    if (s.fd < 0) {
        *err = errno;
        debug_error(errno == EMFILE || errno == ENFILE ? "socket (vc) failed" : "connect failed");
        return tcp_result::failed;
    }
    // DNS over TCP puts a two-byte big-endian length before each message, in both directions.
    uint8_t lenbuf[2];
    put_u16(uint16_t(qlen), lenbuf);
    // Prefix and query go out in one gathered write, which avoids copying them into a joint
    // buffer. The cast is needed because iovec has no const form; writing does not change the
    // query.
    const iovec iov[2] = {{lenbuf, 2}, {const_cast<uint8_t*>(query), size_t(qlen)}};
    if (tcp_gather_write(s.fd, iov, 2) != long(qlen) + 2) {
        *err = errno;
        debug_error("write failed");
        return tcp_result::failed;
    }
    if (tcp_read_exact(s.fd, lenbuf, 2) != 2) {
        *err = errno;
        debug_error("read failed");
        return tcp_result::failed;
    }
    // The announced length is kept apart from the length stored. With 5000 announced and room for
    // 4096, len becomes 4096 and the remaining 904 bytes are drained further down.
    const int announced = get_u16(lenbuf);
    int len = announced;
    if (len > anssize) {
        if (debugging())
            std::fputs("response truncated\n", result_stream);
        len = anssize;
    }
    if (tcp_read_exact(s.fd, answer, size_t(len)) != len) {
        *err = errno;
        debug_error("read failed");
        return tcp_result::failed;
    }
    if (announced > len) {
        // Read and drop the rest so the message is whole on the wire.
        uint8_t junk[DNS_PACKET_MAX];
        // The surplus is read in pieces no larger than junk. A failure here just ends the
        // draining, because the part the caller gets is already in place.
        int rest = announced - len;
        while (rest > 0) {
            const int n = rest < DNS_PACKET_MAX ? rest : DNS_PACKET_MAX;
            if (tcp_read_exact(s.fd, junk, size_t(n)) != n)
                break;
            rest -= n;
        }
        // The TC bit is in the third header byte, so a shorter buffer cannot hold it. Setting it
        // tells the caller that the stored message was cut.
        if (len >= 3)
            hdr_set_tc(answer);
    }
    *anslen = len;
    return tcp_result::answer;
}

// One exchange of the query as it stands (UDP with retries and TCP on
// TC, or TCP).
int exchange(const net_addr& server, const uint8_t* query, int qlen, uint8_t* answer, int anssize, int* anslen)
{
    if (debugging2()) {
        std::fprintf(result_stream, "------------\nSendRequest(), len %d\n", qlen);
        PrintMessage(query, query + qlen, true, result_stream);
    }
    const net_sockaddr sin = na_sockaddr(net_endpoint{server, uint16_t(server_port)});

    // The allowance for the OPT record keeps a full-size query on UDP after SendRequest() has
    // added EDNS to it. A query one byte longer than the sum starts on TCP.
    bool use_vc = (resolver.options & RES_OPT_USEVC) || qlen > DNS_PACKET_MAX + EDNS_OPT_FIXED;
    bool heard = false;  // some datagram came back during this request
    int last_error = 0;
    bool got = false;
    const uint16_t qid = get_u16(query);

    // "retry=0" still asks once.
    const int try_count = resolver.retry_count > 0 ? resolver.retry_count : 1;
    // Each pass is one UDP try, or the single TCP attempt. A pass that fails uses continue or
    // falls out of the wait loop, and the next pass sends the query again from a new socket.
    for (int tries = 0; tries < try_count && !got; ++tries) {
        if (use_vc) {
            tries = try_count;  // one attempt over TCP
            if (tcp_try(sin, query, qlen, answer, anssize, anslen, &last_error) == tcp_result::answer)
                got = true;
            continue;
        }
        // A connected datagram socket takes replies from the server's
        // address and port only, and learns of a closed port at once.
        socket_guard s(::socket(sin.sa.sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (s.fd < 0) {
            last_error = errno;
            debug_error("socket (dg) failed");
            continue;
        }
        if (::connect(s.fd, &sin.sa, na_sockaddr_len(sin)) < 0 ||
            ::send(s.fd, query, size_t(qlen), 0) != qlen) {
            last_error = errno;
            debug_error("sendto");
            continue;
        }
        // The wait doubles with each try: a retrans_time of 4 gives 4, 8, then 16 seconds. The
        // shift count stops at 16, and the result is then held between one second and
        // MAX_WAIT_SECS, so a configured 0 still waits a second.
        long secs = long(resolver.retrans_time) << (tries < 16 ? tries : 16);
        if (secs < 1)
            secs = 1;
        if (secs > MAX_WAIT_SECS)
            secs = MAX_WAIT_SECS;
        bool retry_over_tcp = false;
        // Replies that do not belong to this query send the loop round again; the bound keeps a
        // stream of them from holding the try for ever.
        for (int stray = 0; stray <= MAX_STRAY_REPLIES; ++stray) {
            pollfd p{s.fd, POLLIN, 0};
            const steady::time_point deadline = steady::now() + std::chrono::seconds(secs);
            int w;
            for (;;) {
                // The time left is worked out again after each interrupted poll(), so a signal
                // does not restart the wait. Once the deadline has passed the timeout is 0,
                // because a negative one would block without limit.
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
                w = ::poll(&p, 1, left <= 0 ? 0 : int(left));
                if (w < 0 && errno == EINTR)
                    continue;
                break;
            }
            if (w < 0) {
                last_error = errno;
                debug_error("select");
                break;
            }
            if (w == 0) {
                if (debugging())
                    std::printf("timeout (%ld secs)\n", secs);
                break;
            }
            const ssize_t n = ::recv(s.fd, answer, size_t(anssize), 0);
            // A closed port shows up here as a receive error. The try ends without waiting out its
            // time, and heard stays as it was.
            if (n < 0) {
                last_error = errno;
                debug_error("recvfrom");
                break;
            }
            heard = true;
            // The size is tested first, so the ID is not read from a datagram shorter than a
            // header.
            if (n < DNS_HEADER_SIZE || get_u16(answer) != qid) {
                if (debugging2()) {
                    std::fputs("------------\nOld answer:\n", result_stream);
                    PrintMessage(answer, answer + n, true, result_stream);
                }
                continue;
            }
            // With RES_OPT_IGNTC set, a truncated answer is accepted as it came.
            if (hdr_tc(answer) && !(resolver.options & RES_OPT_IGNTC)) {
                if (debugging())
                    std::fputs("truncated answer\n", result_stream);
                retry_over_tcp = true;
                break;
            }
            *anslen = int(n);
            got = true;
            break;
        }
        if (retry_over_tcp) {
            use_vc = true;
            // The loop's own increment cancels this step, so even a truncated answer on the last
            // try still gets its TCP attempt.
            --tries;  // the same try, over TCP
        }
    }
    if (!got) {
        // After TCP, a refused connection counts as no response and other failures as an error.
        // After UDP alone, heard separates a server that sent something unusable from one that
        // stayed silent.
        if (use_vc)
            return last_error == ECONNREFUSED ? LOOKUP_NO_RESPONSE : LOOKUP_ERROR;
        return heard ? LOOKUP_TIMED_OUT : LOOKUP_NO_RESPONSE;
    }
    if (debugging()) {
        if (debugging2())
            std::fprintf(result_stream, "------------\nGot answer (%d bytes):\n", *anslen);
        else
            std::fputs("------------\nGot answer:\n", result_stream);
        PrintMessage(answer, answer + *anslen, true, result_stream);
    }
    return LOOKUP_OK;
}

}  // namespace

// Wraps exchange() with EDNS: adds the OPT record, falls back to the plain query if the server
// refuses it, and removes the OPT from the answer. The caller's query buffer is never changed.
int SendRequest(const net_addr& server, const uint8_t* query, int qlen, uint8_t* answer, int anssize, int* anslen)
{
    bool edns = edns_enabled;
    uint8_t withopt[PELLOR_PACKET_SIZE + EDNS_OPT_FIXED];
    // Two rounds are enough: the second sends the plain query, so the refusal test below cannot
    // hold again.
    for (int round = 0; round < 2; ++round) {
        const uint8_t* q = query;
        int len = qlen;
        // The size test keeps the copy inside withopt; a larger query goes out without EDNS.
        if (edns && qlen <= PELLOR_PACKET_SIZE) {
            std::memcpy(withopt, query, size_t(qlen));
            // The offered size must not exceed what the caller can store: a setting of 4096 with a
            // 1200-byte buffer offers 1200.
            const int offer = edns_bufsize < anssize ? edns_bufsize : anssize;
            len = edns_append(withopt, qlen, int(sizeof withopt), uint16_t(offer), 0, nullptr, 0);
            if (len > 0)
                q = withopt;
            else
                len = qlen;
        }
        const int r = exchange(server, q, len, answer, anssize, anslen);
        if (r != LOOKUP_OK)
            return r;
        edns_info e;
        const bool has_opt = edns_find(std::span<const uint8_t>(answer, size_t(*anslen)), &e) == edns_scan::ok;
        const int rcode = hdr_rcode(answer);
        // Comparing q with withopt tells whether an OPT really went out, as appending may have
        // failed. A reply that carries an OPT comes from a server that knows EDNS, so its error
        // code concerns the query itself and is passed on.
        if (q == withopt && !has_opt && (rcode == R_FORMERR || rcode == R_NOTIMP)) {
            if (debugging())
                std::fputs("EDNS refused: asking again without\n", result_stream);
            edns = false;
            continue;
        }
        // Stripping shortens the message, so *anslen must take the new length.
        if (has_opt)
            *anslen = edns_strip(answer, *anslen, e);
        return LOOKUP_OK;
    }
    return LOOKUP_OK;
}
