// Address lists: the element netinfo (server networks and sort list,
// transfer and bogus-server lists, per-zone access lists) with its
// membership test, the class-mask rule and IPv4 address text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resolver/netaddr.h"

// One element of an address list: an IPv4 network (addr, mask, my_addr;
// all in network order) or an IPv6 prefix (prefix6 with family AF_INET6;
// then addr 0 and mask all ones, so that a walk that reads only the IPv4
// fields matches no IPv4 address but 0.0.0.0 by it).  Elements are
// allocated with malloc (netinfo_new, netinfo_new6) and released with
// free_netlist (or free() one by one).
struct netinfo {
    netinfo* next;       // next element, null at the end
    uint32_t addr;       // the address AND mask
    uint32_t mask;       // the mask
    uint32_t my_addr;    // the address as written
    net_prefix prefix6;  // an IPv6 element's prefix; family 0 for IPv4 elements
};

// New element (malloc) for address my_addr and mask, with addr = my_addr &
// mask and next null; null when out of memory (the caller logs and skips,
// or panics).
netinfo* netinfo_new(uint32_t my_addr, uint32_t mask);
// New element (malloc) for an IPv6 prefix; null when out of memory.
netinfo* netinfo_new6(const net_prefix& prefix);

// The first element of list that addr (network order) matches, i.e.
// (addr & mask) == element addr; null when none.
netinfo* netlist_match(uint32_t addr, netinfo* list);
// The same for an address of either family: an IPv4 address is tested
// against the IPv4 elements, an IPv6 address against the IPv6 prefixes.
netinfo* netlist_match(const net_addr& addr, netinfo* list);

// Parses an IPv6 list element: "2001:db8::/32" or a bare IPv6 address (a
// single host, /128).  1 with *out set, 0 when text is not IPv6 (it may be
// an IPv4 form), -1 when it is IPv6 text with a bad prefix length.
int util_prefix6_from_text(const char* text, net_prefix* out);

// Appends an IPv6 element for prefix to the list at *head unless an
// element already holds its address; panics "malloc(netinfo)" when out of
// memory.  True when appended.
bool netlist_append6(netinfo** head, const net_prefix& prefix);

// Frees every element of *head and sets *head to null.
void free_netlist(netinfo** head);

// The class mask of addr, both in network order: 255.0.0.0 when the top
// bit is 0, 255.255.0.0 when the top two bits are 10, else 255.255.255.0.
uint32_t classful_mask(uint32_t addr);

// The permissive dotted form of configuration files (1 to 4 parts,
// decimal, octal or hex; see dotted_to_addr) into a network-order word.
// 1 when good, 0 otherwise (*addr unchanged).
int util_ipv4_from_text(const char* text, uint32_t* addr);

// Dotted text of a network-order address into buf (at least 16 bytes for a
// whole address); "?" when it cannot be written.  Returns buf.
const char* util_ipv4_text(uint32_t addr, char* buf, size_t size);
