// The server's listening addresses: per address one UDP socket and one
// listening TCP socket, plus the any-address UDP socket from which the
// server sends its own queries.  The addresses are the ones the boot
// file's "listen-on" lines name or, without such lines, every local IPv4
// and IPv6 address.  Created and changed by the interface scan (getnetconf,
// room net); read by the main loop, by the boot file reader (is an address
// one of ours) and by the query code (query_socket).  Main thread only
// (the answering threads have their own sockets, dq_wfd).
#pragma once

#include <ctime>
#include <cstdint>
#include <vector>

#include "resolver/netaddr.h"

// Most answering threads (net/workers.h), the main thread included.
inline constexpr int NS_THREADS_MAX = 16;

// The sockets of answering threads 1..N-1 on one address; -1 none.
struct thread_fds {
    int fd[NS_THREADS_MAX];
    thread_fds()
    {
        for (int& f : fd)
            f = -1;
    }
    int& operator[](int k) { return fd[k]; }
    const int* data() const { return fd; }
};

// One listening address: its UDP socket and its listening TCP socket (or,
// for the query socket, a UDP socket on the any-address).  On the list
// datagramq, newest first; the list is the table of listening addresses.
struct qdatagram {
    int dq_dfd;         // the UDP socket
    time_t dq_gen;      // time of the interface scan that last saw the address
    qdatagram* next;    // next on datagramq
    net_addr dq_addr;   // the address; no family (all zero) for the query socket
    uint16_t dq_port;   // the port bound, host order (0 for the query socket)
    int dq_tfd;         // the listening TCP socket; -1 for the query socket
    thread_fds dq_wfd;  // the UDP sockets of the answering threads on the
                        // same address and port (SO_REUSEPORT), each owned
                        // by its thread once adopted
};

extern qdatagram* datagramq;  // listening addresses, newest first
extern int query_socket;      // UDP socket on 0.0.0.0; -1 before the first scan

// The addresses of the boot file's "listen-on" lines in their order (port
// in host order, the local port when the line gave none); empty: every
// local address.  Written by the boot file reader, read by the scan.
extern std::vector<net_endpoint> listen_wanted;

// The listening address that is addr (any port), or null.
qdatagram* find_interface(const net_addr& addr);
// The same for a network-order IPv4 address; 0 finds the query socket.
qdatagram* find_interface(uint32_t addr);
