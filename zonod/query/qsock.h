// The sockets the server's own upstream queries leave from: a small pool
// of UDP sockets, each bound to a port drawn at random, so that a forged
// answer has to guess the port as well as the 16-bit id.  A query keeps
// its socket from its creation to its end (its answers are taken only on
// that socket).  A socket that has carried QSOCK_USES queries is retired:
// new queries no longer get it, a socket on a fresh random port takes its
// place, and it is closed when the last query using it ends.  At most
// QSOCK_MAX sockets are open at once.  The main loop waits on them through
// the watch table (watch.h) and hands their datagrams to the reader given
// with qsock_set_reader.  Main thread only.
#pragma once

#include <netinet/in.h>

#include <cstdint>

inline constexpr int QSOCK_ACTIVE = 8;      // sockets new queries are spread over
inline constexpr int QSOCK_MAX = 16;        // open at once, retiring ones included
inline constexpr int QSOCK_USES = 256;      // queries a socket carries before it retires
inline constexpr int QSOCK_BIND_TRIES = 32; // random ports tried before the system picks one
inline constexpr uint16_t QSOCK_PORT_LOW = 1024;  // lowest port drawn

// The function the main loop calls when a pool socket is readable (set
// once by the query table, before the first query).
void qsock_set_reader(void (*on_readable)(int fd));

// A socket for a new query: a random one of the active sockets (the pool is
// opened on first use and topped up as sockets retire).  Returns its slot,
// held for the query until qsock_release; -1 when no socket can be had
// (logged at most once per ten minutes).
int qsock_take();

// The query that held slot has ended; a retired socket whose last query
// this was is closed.
void qsock_release(int slot);

// Sends len bytes from the socket of slot to to.  0, or -1 with errno set.
int qsock_send(int slot, const uint8_t* msg, int len, const sockaddr_in* to);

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
extern int (*qsock_send_hook)(int slot, const uint8_t* msg, int len, const sockaddr_in* to);
