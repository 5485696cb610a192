// Helpers shared by the engine's files; not part of its interface.
#pragma once

#include "pellor.h"

#include "resolver/res.h"

#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <sys/uio.h>

namespace pellor_detail {

inline bool debugging() { return (resolver.options & RES_OPT_DEBUG) != 0; }
inline bool debugging2() { return (resolver.options & PELLOR_OPT_DEBUG2) != 0; }

// A name of an answer as the tool shows it: presentation form (bytes
// outside the printable range as \DDD) without the final dot; "" for the
// root.  buf of DNS_NAME_TEXT_MAX * 4 bytes always suffices.
void present_name(const char* name, char* buf, size_t bufsiz);
// A character string of an answer: bytes outside the printable range as
// \DDD, '"' and '\' with a backslash before them unless quotes_plain.
void print_escaped(FILE* out, std::span<const uint8_t> s, bool quotes_plain);

inline bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

inline const char* skip_space(const char* p)
{
    while (is_space(*p))
        ++p;
    return p;
}

// The first white-space-delimited word of p into out (outsize bytes,
// cut to fit); empty when there is none.
inline void first_word(const char* p, char* out, size_t outsize)
{
    p = skip_space(p);
    size_t n = 0;
    while (p[n] != '\0' && !is_space(p[n]))
        ++n;
    if (n >= outsize)
        n = outsize - 1;
    std::memcpy(out, p, n);
    out[n] = '\0';
}

// The platform's error print: text, ": ", the error's text, a newline, on
// standard error (errno is the error).
void error_print(const char* text);

// Name of the service at port (host order) for the protocol from the
// services file; false when the file has none.
bool service_by_port(int port, const char* proto, char* out, size_t outsize);
// Port (host order) of the named service for the protocol; 0 when the
// services file lacks it, -1 when there is no services file at all.
int service_port(const char* name, const char* proto);
// Name of the protocol number from the protocols file; false when none.
bool protocol_by_number(int number, char* out, size_t outsize);

// How long one TCP connect or receive may wait: the retransmission time
// times the retry count, at least one second.
std::chrono::milliseconds tcp_wait();

// A TCP connection to addr within tcp_wait().  The socket, or -1 (errno).
int tcp_connect(const net_sockaddr& addr);
// Writes the buffers in order, each wait for room at most 120 seconds.
// The bytes written, or -1.
long tcp_gather_write(int fd, const iovec* buffers, int count);
// Reads exactly n bytes, each wait at most tcp_wait().  n, fewer when the
// peer closed, or -1 (errno).
long tcp_read_exact(int fd, uint8_t* p, size_t n);
// One receive of at most n bytes within tcp_wait(): the count, 0 at the
// end of the stream, -1 on failure.
long tcp_read_some(int fd, uint8_t* p, size_t n);

// Closes a descriptor on scope exit.
struct socket_guard {
    int fd = -1;
    explicit socket_guard(int f) : fd(f) {}
    socket_guard(const socket_guard&) = delete;
    socket_guard& operator=(const socket_guard&) = delete;
    ~socket_guard() { reset(); }
    void reset();
};

}  // namespace pellor_detail
