// Family-agnostic addresses: an IPv4 or IPv6 address (net_addr), an
// address with a port (net_endpoint) and an address prefix (net_prefix),
// with their strict text parsers and standard text forms, the socket
// address conversions and the membership test of a prefix.
//
// A net_addr is a plain value (no pointers, no padding beyond its fields):
// it compares with ==, orders with <=> (IPv4 before IPv6, then by bytes)
// and hashes with na_hash, so tables keyed by peer address (round-trip
// estimates, per-client statistics, per-server EDNS memory) can use it as
// their key for both families.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <compare>
#include <cstddef>
#include <cstdint>

// Longest address text with its NUL ("ffff:...:255.255.255.255").
inline constexpr size_t NA_TEXT_MAX = 46;
// Longest prefix text with its NUL (address, "/", three digits).
inline constexpr size_t NA_PREFIX_TEXT_MAX = NA_TEXT_MAX + 4;
// Longest endpoint text with its NUL ("[address]." and five digits).
inline constexpr size_t NA_ENDPOINT_TEXT_MAX = NA_TEXT_MAX + 8;
// Longest reverse-lookup name with its NUL (32 nibbles, "ip6.arpa").
inline constexpr size_t NA_REVERSE_NAME_MAX = 74;

// Results of the parsers: 0, or one of these.
inline constexpr int NA_ERR_SYNTAX = -1;  // not an address of either family
inline constexpr int NA_ERR_PREFIX = -2;  // prefix length missing or beyond the family's bits
inline constexpr int NA_ERR_PORT = -3;    // port not a number from 1 to 65535

// An IPv4 or IPv6 address.  family is AF_INET, AF_INET6, or 0 for none
// (the value-initialised state).  bytes holds the address in network
// order; an IPv4 address uses bytes[0..3] and keeps the rest zero, so
// equal addresses are equal byte for byte.
struct net_addr {
    uint8_t family = 0;
    uint8_t bytes[16]{};

    friend bool operator==(const net_addr&, const net_addr&) = default;
    friend auto operator<=>(const net_addr&, const net_addr&) = default;
};

// An address and a port (host order; 0 = none given).
struct net_endpoint {
    net_addr addr;
    uint16_t port = 0;

    friend bool operator==(const net_endpoint&, const net_endpoint&) = default;
    friend auto operator<=>(const net_endpoint&, const net_endpoint&) = default;
};

// The addresses whose first len bits equal those of addr.  The bits of
// addr past len are always zero.  len is at most 32 for IPv4, 128 for IPv6.
struct net_prefix {
    net_addr addr;
    uint8_t len = 0;

    friend bool operator==(const net_prefix&, const net_prefix&) = default;
};

// ---- building and reading -------------------------------------------------
// The address of a network-order IPv4 word.
net_addr na_from_v4(uint32_t addr);
// The address of 16 network-order IPv6 bytes, as it stands (no unmapping).
net_addr na_from_v6(const uint8_t bytes[16]);
bool na_is_v4(const net_addr& a);
bool na_is_v6(const net_addr& a);
// The network-order IPv4 word of an IPv4 address; 0 for any other.
uint32_t na_v4(const net_addr& a);
// The address bits of its family: 32, 128, or 0 for none.
int na_bits(const net_addr& a);
// True for 0.0.0.0 and :: (and for no address at all).
bool na_is_any(const net_addr& a);
// True for 127.0.0.0/8 and ::1.
bool na_is_loopback(const net_addr& a);
// True for fe80::/10 (usable only together with an interface).
bool na_is_link_local(const net_addr& a);
// The IPv4 address inside ::ffff:a.b.c.d; any other address unchanged.
net_addr na_unmap(const net_addr& a);
// A hash of family and bytes, for hash tables keyed by address.
size_t na_hash(const net_addr& a);
struct net_addr_hash {
    size_t operator()(const net_addr& a) const { return na_hash(a); }
};

// ---- text ------------------------------------------------------------------
// Parses an address: IPv4 as exactly four decimal parts of at most 255, or
// IPv6 text (hex groups, one "::", an optional dotted IPv4 tail).  The
// whole text must be the address.  0, or NA_ERR_SYNTAX (*out unchanged).
[[nodiscard]] int na_parse(const char* text, net_addr* out);
// Parses "address" (the host prefix, /32 or /128) or "address/len".  Bits
// of the address past len are cleared, so "2001:db8::1/32" is
// 2001:db8::/32.  0, NA_ERR_SYNTAX or NA_ERR_PREFIX (*out unchanged).
[[nodiscard]] int na_parse_prefix(const char* text, net_prefix* out);
// Parses an address with an optional port: "192.0.2.1", "192.0.2.1:53",
// "192.0.2.1@53", "2001:db8::1", "[2001:db8::1]", "[2001:db8::1]:53",
// "2001:db8::1@53".  Without a port, out->port is default_port.  0,
// NA_ERR_SYNTAX or NA_ERR_PORT (*out unchanged).
[[nodiscard]] int na_parse_endpoint(const char* text, uint16_t default_port, net_endpoint* out);
// A short text for a parser result ("bad address", ...).
const char* na_strerror(int code);

// The standard text of an address into buf (NA_TEXT_MAX bytes suffice):
// dotted IPv4, or IPv6 in its canonical compressed lower-case form (the
// longest run of two or more zero groups as "::", IPv4-mapped addresses
// with a dotted tail).  "?" for no address.  Returns buf.
const char* na_format(const net_addr& a, char* buf, size_t size);
// "address/len" into buf (NA_PREFIX_TEXT_MAX bytes suffice).  Returns buf.
const char* na_format_prefix(const net_prefix& p, char* buf, size_t size);
// "[address].port" into buf (NA_ENDPOINT_TEXT_MAX bytes suffice), the
// form of the server's logs.  Returns buf.
const char* na_format_endpoint(const net_endpoint& e, char* buf, size_t size);
// The reverse-lookup name of an address, without a final dot:
// "4.3.2.1.in-addr.arpa" or 32 nibbles and "ip6.arpa" (buf of
// NA_REVERSE_NAME_MAX bytes suffices).  Returns buf, or null for no address.
const char* na_reverse_name(const net_addr& a, char* buf, size_t size);

// ---- prefixes ----------------------------------------------------------------
// True when a is of the prefix's family and its first len bits equal the
// prefix's.  An IPv4-mapped IPv6 address is not an IPv4 address here: the
// server unmaps peer addresses when it reads them (na_from_sockaddr).
bool na_prefix_match(const net_prefix& p, const net_addr& a);
// The prefix of the first len bits of a (len cut to the family's bits).
net_prefix na_prefix_of(const net_addr& a, int len);

// ---- socket addresses --------------------------------------------------------
// A socket address of either family as the socket calls take and fill it
// (sa.sa_family tells which member holds it).  Zeroed it has family 0.
union net_sockaddr {
    sockaddr sa;
    sockaddr_in sin;
    sockaddr_in6 sin6;

    net_sockaddr() = default;
    // From a socket address of one family (the rest zeroed).
    net_sockaddr(const sockaddr_in& s) : sin6{} { sin = s; }  // NOLINT: implicit on purpose
    net_sockaddr(const sockaddr_in6& s) : sin6(s) {}          // NOLINT: implicit on purpose
};
// The socket address of e (zeroed, family 0, for an endpoint without an
// address).
net_sockaddr na_sockaddr(const net_endpoint& e);
// The length of s for the socket calls: that of its family's member; 0 for
// family 0.
socklen_t na_sockaddr_len(const net_sockaddr& s);
// The endpoint of s (IPv4-mapped addresses unmapped); no address for
// another family.
net_endpoint na_sockaddr_endpoint(const net_sockaddr& s);
// The address of s (see na_sockaddr_endpoint).
net_addr na_sockaddr_addr(const net_sockaddr& s);
// True when both hold the same family, address and port.
bool na_sockaddr_equal(const net_sockaddr& a, const net_sockaddr& b);

// Fills *ss with the socket address of e (sockaddr_in or sockaddr_in6, port
// in network order) and returns its length; 0 for an endpoint without an
// address.
socklen_t na_to_sockaddr(const net_endpoint& e, sockaddr_storage* ss);
// Reads an AF_INET or AF_INET6 socket address of len bytes; an IPv4-mapped
// IPv6 address becomes its IPv4 address.  0, or NA_ERR_SYNTAX for another
// family or a length too short (*out unchanged).
[[nodiscard]] int na_from_sockaddr(const sockaddr* sa, socklen_t len, net_endpoint* out);
