// Address lists: the element netinfo (server networks and sort list,
// transfer and bogus-server lists, per-zone access lists) with its
// membership test, the class-mask rule and IPv4 address text.
#pragma once

#include <cstddef>
#include <cstdint>

// One element of an address list.  All addresses in network order.
// Elements are allocated with malloc (netinfo_new) and released with
// free_netlist (or free() one by one).
struct netinfo {
    netinfo* next;     // next element, null at the end
    uint32_t addr;     // the address AND mask
    uint32_t mask;     // the mask
    uint32_t my_addr;  // the address as written
};

// New element (malloc) for address my_addr and mask, with addr = my_addr &
// mask and next null; null when out of memory (the caller logs and skips,
// or panics).
netinfo* netinfo_new(uint32_t my_addr, uint32_t mask);

// The first element of list that addr (network order) matches, i.e.
// (addr & mask) == element addr; null when none.
netinfo* netlist_match(uint32_t addr, netinfo* list);

// Frees every element of *head and sets *head to null.
void free_netlist(netinfo** head);

// The class mask of addr, both in network order: 255.0.0.0 when the top
// bit is 0, 255.255.0.0 when the top two bits are 10, else 255.255.255.0.
uint32_t classful_mask(uint32_t addr);

// The permissive dotted form of configuration files (1 to 4 parts,
// decimal, octal or hex; see dotted_to_addr) into a network-order word.
// 1 when good, 0 otherwise (*addr unchanged).
int ipv4_from_text(const char* text, uint32_t* addr);

// Dotted text of a network-order address into buf (at least 16 bytes for a
// whole address); "?" when it cannot be written.  Returns buf.
const char* ipv4_text(uint32_t addr, char* buf, size_t size);
