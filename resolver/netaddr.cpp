// Family-agnostic addresses, prefixes and endpoints: parsing, text,
// prefix membership and socket-address conversion.
#include "resolver/netaddr.h"

#include "resolver/print.h"
#include "resolver/res.h"

#include <cstdio>
#include <cstring>

namespace {

// Longest text the parsers copy to split it (an endpoint or prefix text is
// never longer than this when it is valid).
constexpr size_t TEXT_LIMIT = 64;

// Copies [text, text + n) into buf (TEXT_LIMIT bytes) with a NUL; false when
// it does not fit.
bool copy_part(const char* text, size_t n, char* buf)
{
    // At most 63 characters fit, since the last of the 64 bytes is for the NUL; longer text is
    // refused, not cut.
    if (n >= TEXT_LIMIT)
        return false;
    std::memcpy(buf, text, n);
    buf[n] = '\0';
    return true;
}

// A decimal number of 1 to max digits, the whole text; -1 otherwise.
long whole_number(const char* text, int max_digits)
{
    long v = 0;
    int digits = 0;
    for (const char* p = text; *p != '\0'; p++) {
        // A sign, a space or an empty string is refused. Leading zeros count as digits, so with a
        // limit of 5 "00053" gives 53 and "000053" gives -1. The small limits callers pass (3 and
        // 5) also keep v from overflowing.
        if (*p < '0' || *p > '9' || ++digits > max_digits)
            return -1;
        v = v * 10 + (*p - '0');
    }
    return digits == 0 ? -1 : v;
}

// Port 0 is refused along with anything above 65535, and *port is written only on success.
int parse_port(const char* text, uint16_t* port)
{
    const long v = whole_number(text, 5);
    if (v < 1 || v > 65535)
        return NA_ERR_PORT;
    *port = uint16_t(v);
    return 0;
}

void clear_host_bits(net_addr* a, int len)
{
    const int bits = na_bits(*a);
    for (int i = len; i < bits; i++)
        a->bytes[i / 8] = uint8_t(a->bytes[i / 8] & ~(0x80u >> (i % 8)));
}

}  // namespace

net_addr na_from_v4(uint32_t addr)
{
    net_addr a;
    a.family = AF_INET;
    // addr is in network byte order, so its bytes are copied as they lie in memory, without htonl.
    // The array's other bytes stay as net_addr's construction leaves them, and na_is_any reads
    // those too.
    std::memcpy(a.bytes, &addr, 4);
    return a;
}

net_addr na_from_v6(const uint8_t bytes[16])
{
    net_addr a;
    a.family = AF_INET6;
    std::memcpy(a.bytes, bytes, 16);
    return a;
}

bool na_is_v4(const net_addr& a) { return a.family == AF_INET; }
bool na_is_v6(const net_addr& a) { return a.family == AF_INET6; }

uint32_t na_v4(const net_addr& a)
{
    uint32_t w = 0;
    if (a.family == AF_INET)
        std::memcpy(&w, a.bytes, 4);
    return w;
}

int na_bits(const net_addr& a)
{
    if (a.family == AF_INET)
        return 32;
    if (a.family == AF_INET6)
        return 128;
    return 0;
}

// Tests the whole byte array without looking at the family, so an address of no family with zero
// bytes also passes.
bool na_is_any(const net_addr& a)
{
    for (uint8_t b : a.bytes)
        if (b != 0)
            return false;
    return true;
}

bool na_is_loopback(const net_addr& a)
{
    if (a.family == AF_INET)
        return a.bytes[0] == 127;
    if (a.family != AF_INET6)
        return false;
    for (int i = 0; i < 15; i++)
        if (a.bytes[i] != 0)
            return false;
    return a.bytes[15] == 1;
}

bool na_is_link_local(const net_addr& a)
{
    // This is fe80::/10: the mask 0xc0 keeps the two top bits of the second byte, so fe80 to febf
    // match. IPv4 addresses give false here.
    return a.family == AF_INET6 && a.bytes[0] == 0xfe && (a.bytes[1] & 0xc0) == 0x80;
}

net_addr na_unmap(const net_addr& a)
{
    static constexpr uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (a.family != AF_INET6 || std::memcmp(a.bytes, mapped, 12) != 0)
        return a;
    uint32_t w;
    std::memcpy(&w, a.bytes + 12, 4);
    return na_from_v4(w);
}

size_t na_hash(const net_addr& a)
{
    // FNV-1a over the family and the address bytes of that family.
    uint64_t h = 1469598103934665603ull;
    // Mixing in the family first sets the starting state apart for the two families; only the 4 or
    // 16 bytes in use follow.
    h = (h ^ a.family) * 1099511628211ull;
    const int n = na_bits(a) / 8;
    for (int i = 0; i < n; i++)
        h = (h ^ a.bytes[i]) * 1099511628211ull;
    // Folds the high half into the low one, so the high bits still count where size_t has 32 bits
    // or a table uses only the low bits.
    return size_t(h ^ (h >> 32));
}

int na_parse(const char* text, net_addr* out)
{
    if (text == nullptr || out == nullptr)
        return NA_ERR_SYNTAX;
    uint8_t b[16];
    // A colon can't occur in IPv4 text, so its presence alone picks the parser. *out is written
    // only when parsing succeeds.
    if (std::strchr(text, ':') == nullptr) {
        if (text_to_addr(AF_INET, text, b) != 1)
            return NA_ERR_SYNTAX;
        uint32_t w;
        std::memcpy(&w, b, 4);
        *out = na_from_v4(w);
        return 0;
    }
    if (ipv6_from_text(text, b) != 1)
        return NA_ERR_SYNTAX;
    *out = na_from_v6(b);
    return 0;
}

int na_parse_prefix(const char* text, net_prefix* out)
{
    if (text == nullptr || out == nullptr)
        return NA_ERR_SYNTAX;
    const char* slash = std::strchr(text, '/');
    char buf[TEXT_LIMIT];
    if (!copy_part(text, slash != nullptr ? size_t(slash - text) : std::strlen(text), buf))
        return NA_ERR_SYNTAX;
    net_prefix p;
    if (na_parse(buf, &p.addr) != 0)
        return NA_ERR_SYNTAX;
    const int bits = na_bits(p.addr);
    long len = bits;
    if (slash != nullptr) {
        len = whole_number(slash + 1, 3);
        if (len < 0 || len > bits)
            return NA_ERR_PREFIX;
    }
    p.len = uint8_t(len);
    clear_host_bits(&p.addr, p.len);
    *out = p;
    return 0;
}

int na_parse_endpoint(const char* text, uint16_t default_port, net_endpoint* out)
{
    if (text == nullptr || out == nullptr)
        return NA_ERR_SYNTAX;
    char buf[TEXT_LIMIT];
    const char* port_text = nullptr;
    if (text[0] == '[') {
        const char* close = std::strchr(text, ']');
        if (close == nullptr || !copy_part(text + 1, size_t(close - text - 1), buf))
            return NA_ERR_SYNTAX;
        if (close[1] == ':' || close[1] == '@')
            port_text = close + 2;
        else if (close[1] != '\0')
            return NA_ERR_SYNTAX;
        // Brackets hold an IPv6 address only.
        if (std::strchr(buf, ':') == nullptr)
            return NA_ERR_SYNTAX;
    } else {
        // An '@' takes precedence over colons, so "::1@53" splits into address and port, while
        // "::1" alone has no port and gets default_port.
        const char* at = std::strchr(text, '@');
        const char* colon = std::strchr(text, ':');
        const char* sep = at;
        // One colon is an IPv4 address and port; more are IPv6 text.
        if (sep == nullptr && colon != nullptr && std::strchr(colon + 1, ':') == nullptr)
            sep = colon;
        if (!copy_part(text, sep != nullptr ? size_t(sep - text) : std::strlen(text), buf))
            return NA_ERR_SYNTAX;
        if (sep != nullptr)
            port_text = sep + 1;
    }
    net_endpoint e;
    if (na_parse(buf, &e.addr) != 0)
        return NA_ERR_SYNTAX;
    e.port = default_port;
    if (port_text != nullptr && parse_port(port_text, &e.port) != 0)
        return NA_ERR_PORT;
    *out = e;
    return 0;
}

const char* na_strerror(int code)
{
    switch (code) {
    case 0:
        return "no error";
    case NA_ERR_SYNTAX:
        return "bad address";
    case NA_ERR_PREFIX:
        return "bad prefix length";
    case NA_ERR_PORT:
        return "bad port";
    default:
        return "unknown error";
    }
}

const char* na_format(const net_addr& a, char* buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return buf;
    const int af = a.family == AF_INET ? AF_INET : a.family == AF_INET6 ? AF_INET6
                                                                        : 0;
    // An unknown family or a buffer too small for the text gives "?", so callers can print the
    // result without checking it.
    if (af == 0 || addr_to_text(af, a.bytes, buf, size) == nullptr)
        std::snprintf(buf, size, "?");
    return buf;
}

const char* na_format_prefix(const net_prefix& p, char* buf, size_t size)
{
    char a[NA_TEXT_MAX];
    std::snprintf(buf, size, "%s/%u", na_format(p.addr, a, sizeof a), unsigned(p.len));
    return buf;
}

const char* na_format_endpoint(const net_endpoint& e, char* buf, size_t size)
{
    char a[NA_TEXT_MAX];
    // The port follows a dot here, a form na_parse_endpoint refuses because it wants ':' or '@'
    // after the bracket.
    std::snprintf(buf, size, "[%s].%u", na_format(e.addr, a, sizeof a), unsigned(e.port));
    return buf;
}

const char* na_reverse_name(const net_addr& a, char* buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return nullptr;
    int n = -1;
    if (a.family == AF_INET) {
        n = std::snprintf(buf, size, "%u.%u.%u.%u.in-addr.arpa", a.bytes[3], a.bytes[2], a.bytes[1],
                          a.bytes[0]);
    } else if (a.family == AF_INET6) {
        static constexpr char hex[] = "0123456789abcdef";
        char tmp[NA_REVERSE_NAME_MAX];
        size_t o = 0;
        // Works from the last byte to the first, low nibble before high, so a byte 0x2f is written
        // "f.2.". The loop fills 64 characters, and the 9 bytes copied after it include the NUL.
        for (int i = 15; i >= 0; i--) {
            tmp[o++] = hex[a.bytes[i] & 0xf];
            tmp[o++] = '.';
            tmp[o++] = hex[a.bytes[i] >> 4];
            tmp[o++] = '.';
        }
        std::memcpy(tmp + o, "ip6.arpa", 9);
        n = std::snprintf(buf, size, "%s", tmp);
    }
    // n is still -1 for an address of neither family. A name that was cut short is also reported
    // as null, although buf then holds part of it.
    if (n < 0 || size_t(n) >= size)
        return nullptr;
    return buf;
}

bool na_prefix_match(const net_prefix& p, const net_addr& a)
{
    // Families must agree, so an IPv4-mapped IPv6 address doesn't match an IPv4 prefix unless
    // na_unmap is applied first.
    if (p.addr.family != a.family || p.addr.family == 0)
        return false;
    const int whole = p.len / 8;
    if (std::memcmp(p.addr.bytes, a.bytes, size_t(whole)) != 0)
        return false;
    const int rest = p.len % 8;
    // Returning here also keeps a full-length prefix from reading bytes[whole], which for /128
    // would be index 16, past the address.
    if (rest == 0)
        return true;
    const uint8_t mask = uint8_t(0xff00u >> rest);
    return (a.bytes[whole] & mask) == p.addr.bytes[whole];
}

net_prefix na_prefix_of(const net_addr& a, int len)
{
    net_prefix p;
    p.addr = a;
    const int bits = na_bits(a);
    // Out-of-range lengths are clamped: 40 becomes 32 for IPv4, and a negative one becomes 0.
    p.len = uint8_t(len < 0 ? 0 : len > bits ? bits
                                             : len);
    clear_host_bits(&p.addr, p.len);
    return p;
}

socklen_t na_to_sockaddr(const net_endpoint& e, sockaddr_storage* ss)
{
    // Clearing the whole storage leaves the fields not set below, such as the IPv6 flow label and
    // scope id, at zero.
    std::memset(ss, 0, sizeof *ss);
    if (e.addr.family == AF_INET) {
        auto* sin = reinterpret_cast<sockaddr_in*>(ss);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(e.port);
        std::memcpy(&sin->sin_addr, e.addr.bytes, 4);
        return sizeof(sockaddr_in);
    }
    if (e.addr.family == AF_INET6) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(e.port);
        std::memcpy(&sin6->sin6_addr, e.addr.bytes, 16);
        return sizeof(sockaddr_in6);
    }
    // A length of 0 tells the caller that the endpoint has no usable family.
    return 0;
}

int na_from_sockaddr(const sockaddr* sa, socklen_t len, net_endpoint* out)
{
    if (sa == nullptr || out == nullptr || len < socklen_t(sizeof(sa_family_t)))
        return NA_ERR_SYNTAX;
    net_endpoint e;
    if (sa->sa_family == AF_INET && len >= socklen_t(sizeof(sockaddr_in))) {
        sockaddr_in sin;
        // Copying into a local structure avoids any demand on the alignment of sa; the length was
        // checked before the read.
        std::memcpy(&sin, sa, sizeof sin);
        e.addr = na_from_v4(sin.sin_addr.s_addr);
        e.port = ntohs(sin.sin_port);
    } else if (sa->sa_family == AF_INET6 && len >= socklen_t(sizeof(sockaddr_in6))) {
        sockaddr_in6 sin6;
        std::memcpy(&sin6, sa, sizeof sin6);
        // IPv4 peers seen through an IPv6 socket come out as plain IPv4. Converting such an
        // endpoint back therefore gives a sockaddr_in, and the scope id isn't carried over.
        e.addr = na_unmap(na_from_v6(sin6.sin6_addr.s6_addr));
        e.port = ntohs(sin6.sin6_port);
    } else {
        return NA_ERR_SYNTAX;
    }
    *out = e;
    return 0;
}

net_sockaddr na_sockaddr(const net_endpoint& e)
{
    net_sockaddr s;
    std::memset(&s, 0, sizeof s);
    if (e.addr.family == AF_INET) {
        s.sin.sin_family = AF_INET;
        s.sin.sin_port = htons(e.port);
        std::memcpy(&s.sin.sin_addr, e.addr.bytes, 4);
    } else if (e.addr.family == AF_INET6) {
        s.sin6.sin6_family = AF_INET6;
        s.sin6.sin6_port = htons(e.port);
        std::memcpy(&s.sin6.sin6_addr, e.addr.bytes, 16);
    }
    return s;
}

socklen_t na_sockaddr_len(const net_sockaddr& s)
{
    if (s.sa.sa_family == AF_INET)
        return sizeof s.sin;
    if (s.sa.sa_family == AF_INET6)
        return sizeof s.sin6;
    return 0;
}

net_endpoint na_sockaddr_endpoint(const net_sockaddr& s)
{
    // When the family is neither, na_sockaddr_len gives 0, the conversion fails, and e is returned
    // as constructed.
    net_endpoint e;
    (void)na_from_sockaddr(&s.sa, na_sockaddr_len(s), &e);
    return e;
}

net_addr na_sockaddr_addr(const net_sockaddr& s)
{
    return na_sockaddr_endpoint(s).addr;
}

bool na_sockaddr_equal(const net_sockaddr& a, const net_sockaddr& b)
{
    // Comparing endpoints rather than raw bytes ignores padding, flow label and scope id, and
    // makes a mapped IPv6 address equal to its IPv4 form on the same port.
    return na_sockaddr_endpoint(a) == na_sockaddr_endpoint(b);
}
