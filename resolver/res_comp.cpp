// Answer checks of the sender (our server? our question?) and query IDs.
#include "resolver/res.h"

#include "resolver/wire.h"

#include <arpa/inet.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

bool names_equal(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        if (ascii_lower(uint8_t(*a)) != ascii_lower(uint8_t(*b)))
            return false;
        if (*a == '\0')
            return true;
    }
}

// The message as a span; empty when the ends are unusable.
std::span<const uint8_t> message(const uint8_t* buf, const uint8_t* eom)
{
    if (buf == nullptr || eom == nullptr || eom < buf)
        return {};
    return {buf, size_t(eom - buf)};
}

// Reads the next question at cur: its name into tname (DNS_NAME_TEXT_MAX
// bytes), type and class; false when it cannot be read.
bool next_question(msg_cursor& cur, char* tname, int* type, int* cls)
{
    if (cur.name(tname, DNS_NAME_TEXT_MAX) < 0)
        return false;
    *type = cur.u16();
    *cls = cur.u16();
    return !cur.err();
}

}  // namespace

int is_our_server(const net_sockaddr* addr)
{
    if (addr == nullptr)
        return 0;
    if (!(resolver.options & RES_OPT_INIT) && resolver_init() == -1)
        return 0;
    const net_endpoint from = na_sockaddr_endpoint(*addr);
    for (int i = 0; i < resolver.server_count && i < RES_MAXNS; ++i) {
        const net_endpoint s = na_sockaddr_endpoint(resolver.servers[i]);
        if (s.addr.family == from.addr.family && s.addr.family != 0 && s.port == from.port &&
            (na_is_any(s.addr) || s.addr == from.addr))
            return 1;
    }
    return 0;
}

int name_in_query(const char* name, int type, int cls, const uint8_t* buf, const uint8_t* eom)
{
    dns_header h;
    if (name == nullptr || !header_get(message(buf, eom), &h))
        return -1;
    msg_cursor cur(message(buf, eom), DNS_HEADER_SIZE);
    for (int q = 0; q < h.qdcount; ++q) {
        char tname[DNS_NAME_TEXT_MAX];
        int ttype = 0;
        int tclass = 0;
        if (!next_question(cur, tname, &ttype, &tclass))
            return -1;
        if (ttype == type && tclass == cls && names_equal(tname, name))
            return 1;
    }
    return 0;
}

int queries_match(const uint8_t* buf1, const uint8_t* eom1, const uint8_t* buf2, const uint8_t* eom2)
{
    dns_header h1;
    dns_header h2;
    if (!header_get(message(buf1, eom1), &h1))
        return -1;
    if (!header_get(message(buf2, eom2), &h2) || h1.qdcount != h2.qdcount)
        return 0;
    msg_cursor cur(message(buf1, eom1), DNS_HEADER_SIZE);
    for (int q = 0; q < h1.qdcount; ++q) {
        char tname[DNS_NAME_TEXT_MAX];
        int ttype = 0;
        int tclass = 0;
        if (!next_question(cur, tname, &ttype, &tclass))
            return -1;
        // A second message whose questions cannot be read holds none of ours.
        if (name_in_query(tname, ttype, tclass, buf2, eom2) != 1)
            return 0;
    }
    return 1;
}

uint16_t resolver_random_id()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return uint16_t((unsigned long)(now.tv_sec) ^ (unsigned long)(now.tv_usec) ^ (unsigned long)(getpid()));
}
