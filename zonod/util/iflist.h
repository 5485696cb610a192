// The server's interface list: one UDP socket per local IPv4 address plus
// the any-address socket from which the server sends its own queries.
// Created and changed by the interface scan (getnetconf, room net); read by
// the main loop, by the boot file reader (is an address one of ours) and by
// the query code (query_socket).  Main thread only.
#pragma once

#include <ctime>
#include <cstdint>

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

// One UDP socket bound to a local interface address (or to 0.0.0.0 for the
// query socket).  On the list datagramq, newest first.

struct qdatagram {
    int dq_dfd;          // the UDP socket (the main thread's)
    time_t dq_gen;       // time of the interface scan that last saw the address
    qdatagram* next;     // next on datagramq
    uint32_t dq_addr;    // interface address, network order; 0 = any-address
    thread_fds dq_wfd;   // the sockets of the answering threads on the same
                         // address (SO_REUSEPORT), each owned by its thread
                         // once adopted
};

extern qdatagram* datagramq;  // interface sockets, newest first
extern int query_socket;      // UDP socket on 0.0.0.0:local port; -1 before the first scan

// The interface socket whose address (network order) is addr, or null.
qdatagram* find_interface(uint32_t addr);
