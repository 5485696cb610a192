// The server's network list: the networks of its interfaces first, then
// the class networks of subnetted interfaces and the boot file's sort list,
// appended at the very end; and netloop, the loopback interface.  Read by
// answering (is a client local), the sort list and the boot file reader;
// filled by the interface scan and the boot file's "sortlist" lines.
// Main thread only.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "resolver/netaddr.h"

#include "netinfo.h"

extern netinfo* nettab;  // the list, elements from netinfo_new
extern netinfo netloop;  // 127.0.0.1 mask 255.255.255.255 once the scan saw it;
                         // all zero before

// Puts an interface network after the last interface network (ahead of the
// class networks and the sort list).
void nettab_insert_interface(netinfo* ni);

// Appends ni at the very end (class networks, sort list).
void nettab_append(netinfo* ni);

// True when an interface network with that address and mask is listed.
bool nettab_has_interface(uint32_t my_addr, uint32_t mask);
// The same for an IPv6 interface network.
bool nettab_has_interface6(const net_prefix& prefix);

// True when ni is one of the interface networks (the part of nettab before
// the class networks and the sort list).
bool nettab_is_interface_net(const netinfo* ni);

// The local network of a sender: netloop for 127.0.0.1 (once filled), else
// the first interface network that holds the address; null when none (or
// for a null sender).
const netinfo* client_network(const net_sockaddr* from);
// The same for a network-order IPv4 address.
const netinfo* client_network_v4(uint32_t addr);
