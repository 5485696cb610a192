// The sockets the server's own upstream queries leave from.  Every query
// sent, a retransmission included, goes from a socket of its own, opened
// for it on a port drawn at random from 1024-65535 (never the server's own
// port), and closed when the next send of that query or its end releases
// it: a forged answer has to guess the port as well as the 16-bit id.  At
// most QSOCK_MAX sockets are open at once; when that many are, a new send
// shares an open one (its id still fresh).  The main loop waits on them
// through the watch table (watch.h) and hands their datagrams to the
// reader given with qsock_set_reader.  Main thread only.
#pragma once

#include "resolver/netaddr.h"
#include <netinet/in.h>

#include <cstdint>

inline constexpr int QSOCK_MAX = 256;             // open at once
inline constexpr int QSOCK_BIND_TRIES = 32;       // random ports tried before the system picks one
inline constexpr uint16_t QSOCK_PORT_LOW = 1024;  // lowest port drawn

// The function the main loop calls when a pool socket is readable (set
// once by the query table, before the first query).
void qsock_set_reader(void (*on_readable)(int fd));

// The port (network order) no socket is bound to besides the well-known
// ones: the server's own.
void qsock_avoid_port(uint16_t port);

// A socket for one send: a new one on a random port, or, with QSOCK_MAX
// open, a random one of those.  Returns its slot, held until qsock_release;
// -1 when no socket can be had (logged at most once per ten minutes).
int qsock_take(int family = AF_INET);

// The send that held slot is over; the socket is closed when nothing else
// holds it.
void qsock_release(int slot);

// Sends len bytes from the socket of slot to to.  0, or -1 with errno set.
int qsock_send(int slot, const uint8_t* msg, int len, const net_sockaddr* to);

// The slot whose socket is fd, or -1.
int qsock_slot_of(int fd);

// The socket of slot (-1 when the slot is not open), its generation (a
// number that changes each time the slot gets a new socket) and its local
// port (network order).
int qsock_fd(int slot);
uint32_t qsock_gen(int slot);
uint16_t qsock_port(int slot);

// Sockets open now.
int qsock_open_count();

// Closes every socket of the pool whatever holds it (tests and fuzz
// harnesses, between cases).
void qsock_close_all();

// When set, qsock_send hands the message to this function instead of the
// network and returns its result (tests and fuzz harnesses: nothing leaves
// the process).
extern int (*qsock_send_hook)(int slot, const uint8_t* msg, int len, const net_sockaddr* to);
