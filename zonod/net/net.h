// The server's sockets and one pass of its main loop: the listening
// addresses with their UDP and TCP sockets (the scan that makes them, see
// iflist.h), the master read set, and the wait that reads datagrams and TCP requests and hands each
// message to ns_req.  The loop around the passes, with the request flags,
// is the program's (room app).
//
// Threads: everything here belongs to the main thread.  The answering
// threads beside it are in workers.h.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <vector>

#include "resolver/netaddr.h"
#include "resolver/edns.h"

inline constexpr int NS_READSET_MAX = 512;               // sockets in the master read set
inline constexpr int NS_UDP_BURST = 42;                  // datagrams per socket per pass
inline constexpr int NS_UDP_BUFSIZE = EDNS_PAYLOAD_MAX;  // receive area of a datagram
                                                         // (and of its answer)
inline constexpr int NS_UDP_RCVBUF = 8192;               // least SO_RCVBUF of interface sockets
// SO_RCVBUF asked for each socket of an address when several threads answer
// on it (capped by net.core.rmem_max): the kernel spreads clients over the
// sockets by a hash of their addresses, so with few clients one socket gets
// more than its share; over a thousand queries wait there instead of being
// dropped while its thread catches up.
inline constexpr int NS_UDP_SHARED_RCVBUF = 1 << 20;
// Connections the system holds for the listening socket until the loop
// takes them: enough for a burst of clients (capped by net.core.somaxconn).
inline constexpr int NS_LISTEN_BACKLOG = SOMAXCONN;
inline constexpr int NS_BIND_ATTEMPTS = 6;  // binds of a TCP socket at start-up
inline constexpr int NS_BIND_PAUSE = 3;     // seconds between them

// The master read set: the sockets the loop waits on for reading.  At most
// NS_READSET_MAX entries; adding to a full set is skipped, removing shifts
// the later entries down.
struct fd_list {
    int fds[NS_READSET_MAX];
    int count;
};
extern fd_list ns_readset;
// Adds fd (no duplicates); 0, or -1 when the set is full.
int net_readset_add(int fd);
// Removes fd when present.
void net_readset_remove(int fd);
bool net_readset_has(int fd);

// The first interface scan: opens the UDP and the listening TCP socket of
// every listening address (the "listen-on" addresses, else every local
// IPv4 and IPv6 address; TCP first, then UDP) and the query socket.  A TCP
// port in use is tried NS_BIND_ATTEMPTS times NS_BIND_PAUSE seconds apart.
// 0, or -1 when the interfaces cannot be listed or a socket cannot be made
// or bound (logged, and reported on standard error: the caller ends with
// status 1).  Called again, the same as getnetconf.
int net_open_listener();

// Rescans the local interfaces and the "listen-on" addresses: opens the
// sockets of new addresses, closes those of addresses no longer wanted,
// fills the network list.  An address that cannot be bound now, or a
// socket that cannot be made, is logged and tried again at the next scan.
void getnetconf();

// True when fd is the listening TCP socket of a listening address.
bool net_is_listening_tcp(int fd);

// One pass of the main loop: waits at most timeout milliseconds (-1:
// without limit) for any socket of the read set or the wake-up pipe, and
// for the TCP connections with answers waiting to become writable, then
// reads the ready datagrams, accepts a connection, writes waiting answers
// (closing the connections that took none for tcp_write_timeout seconds)
// and reads the ready TCP connections, handing every complete message to
// ns_req.
void ns_serve_pass(int timeout);

// ---- pieces of a pass ------------------------------------------------------
// The sockets the current pass found readable.
bool net_pass_ready(int fd);
void net_pass_mark_ready(int fd);
void net_pass_clear_ready(int fd);
// Accepts one connection on the listening TCP socket lfd.  0 when the pass goes on; 1 when it should
// start over (accept failed).
int ns_tcp_accept(int lfd);
// Reads every ready connection and hands complete
// requests to ns_req.
void ns_tcp_read_pass();
// The sockets the current pass found writable (or failed).
bool net_pass_writable(int fd);
void net_pass_mark_writable(int fd);
// Adds a POLLOUT entry for every connection with answers waiting, and
// lowers *timeout (milliseconds, -1 none) to the moment the first of them
// reaches tcp_write_timeout.
void ns_tcp_want_write(std::vector<pollfd>& pfds, int* timeout);
// Writes what waits on every writable connection:
// reading resumes on a connection whose queue is empty, one marked closing
// is closed then, and one that took nothing for tcp_write_timeout seconds
// is closed with its answers dropped.
void ns_tcp_write_pass();
// Reads up to NS_UDP_BURST datagrams from each ready UDP socket of the
// listening addresses and the query socket.
void ns_udp_pass();
// One datagram of len bytes (at most NS_UDP_BUFSIZE, in a buffer of that
// size) from from on socket fd: a wake-up is ignored, the rest traced, one
// too short for a header dropped, every other handed to ns_req.
void ns_udp_datagram(uint8_t* buf, int len, const net_sockaddr* from, int fd);
// Points msgs[i] (with iovs[i]) at the i-th buffer of bufsize bytes at
// bufs and at froms[i] for the sender, for one recvmmsg of n datagrams.
void net_udp_batch_prepare(mmsghdr* msgs, iovec* iovs, int n, uint8_t* bufs, size_t bufsize,
                           net_sockaddr* froms);
// True while accepting is paused after a descriptor shortage nothing could
// relieve.
bool ns_accept_paused();
