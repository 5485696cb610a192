// The server's process entry, its sockets and its main loop: the interface
// sockets, the listening TCP socket and its connections, the network list
// and the request flags' consumer.
//
// Threads: everything here belongs to the main thread, except the TCP
// connection list streamq and the master read set, which are guarded by
// stream_lock (re-entrant) because the outbound zone transfer threads close
// their connection with sqrm.
#pragma once

#include <netinet/in.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "db.h"
#include "flags.h"
#include "iflist.h"
#include "nettab.h"
#include "sockets.h"
#include "trace.h"
#include "zone.h"

#include "settings.h"

// ---- sizes -----------------------------------------------------------------
inline constexpr int NS_READSET_MAX = 512;         // sockets in the master read set
inline constexpr int NS_UDP_BURST = 42;            // datagrams per socket per pass
inline constexpr int NS_UDP_BUFSIZE = 512;         // receive area of a datagram
inline constexpr int NS_TCP_BUFSIZE = 8192;        // first message buffer of a connection
inline constexpr int NS_TCP_SCRATCH = 1024;        // scratch when no buffer can be had
inline constexpr int NS_TCP_SNDBUF = 16384;        // SO_SNDBUF of accepted sockets
inline constexpr int NS_UDP_RCVBUF = 8192;         // least SO_RCVBUF of interface sockets
inline constexpr int NS_LISTEN_BACKLOG = 5;
inline constexpr int NS_BIND_ATTEMPTS = 6;         // binds of the TCP socket
inline constexpr int NS_BIND_PAUSE = 3;            // seconds between them
inline constexpr int NS_IDLE_CLOSE = 900;          // seconds idle before the EMFILE sweep closes
inline constexpr int NS_WRITE_WAIT_MS = 5000;      // longest wait for a TCP answer to go out
inline constexpr const char* NS_USAGE =
    "Usage: zonod [-d #] [-q] [-r] [-p port[/localport]] [[-b] bootfile]\n";

// One accepted TCP connection, on streamq (newest first).  Created by sqadd,
// freed by sqrm.  Fields other than next/refcnt are the main thread's; the
// framing (ns_framing.h) keeps size, bufsize, buf, bufp and lenbuf.
struct stream_conn {
    int rfd;             // the connected socket
    int size;            // bytes of the current message still to read; -1
                         // while the 2-byte length prefix is being read
    int bufsize;         // bytes in buf; 0 when no message buffer could be had
                         // (buf then points at scratch)
    uint8_t* buf;        // message buffer (malloc), 8192 bytes at first, grown
                         // to a longer announced length; or scratch
    uint8_t* bufp;       // where the next received bytes go
    stream_conn* next;   // next on streamq
    sockaddr_in from;    // the peer
    time_t time;         // last activity (accept or data), seconds
    int refcnt;          // nonzero while a request from it is being answered;
                         // the socket is then out of the master read set
    uint8_t lenbuf[2];   // the big-endian length prefix being received
    int s_room;          // bytes buf can still take (framing bookkeeping)
    uint8_t scratch[NS_TCP_SCRATCH];  // used when no buffer could be had
};

// ---- globals (defined in ns_main.cpp / ns_netconf.cpp / ns_stream.cpp) -----
extern int vs;                      // listening TCP socket, 0.0.0.0:local port; -1 none
extern stream_conn* streamq;        // accepted TCP connections, newest first
extern std::recursive_mutex stream_lock;  // guards streamq and the master read set

// The master read set: the sockets the loop waits on for reading.  At most
// NS_READSET_MAX entries; adding to a full set is skipped, removing shifts
// the later entries down.  Guarded by stream_lock.
struct fd_list {
    int fds[NS_READSET_MAX];
    int count;
};
extern fd_list ns_readset;
// Adds fd (no duplicates); 0, or -1 when the set is full.
int readset_add(int fd);
// Removes fd when present.
void readset_remove(int fd);
bool readset_has(int fd);

// ---- process entry ---------------------------------------------------------
// The server: start-up, then the main loop, which never returns.  Returns
// only on a start-up failure, with the exit status (1).
int ns_main(int argc, char** argv);

// Parses the command line into the settings (ns_port, local port, debug,
// query logging, recursion, boot file into bootfile of bootsiz bytes).  0
// when good; -1 after printing the usage text to stderr.  Opens the debug
// file when -d takes effect.
int ns_parse_args(int argc, char** argv, char* bootfile, size_t bootsiz);

uint16_t forward_id_next();
// Seeds the counter (start-up, tests).
void forward_id_seed(uint16_t seed);

// ---- TCP connections (ns_stream.cpp) ---------------------------------------
// New connection record for the accepted socket fd, pushed on streamq (under
// stream_lock), with rfd = fd, size -1, bufp at lenbuf, time now.  Out of
// memory: LOG_ERR "sqadd: calloc: %m", the socket is closed and null returned.
stream_conn* sqadd(int fd);
// Frees buf, takes rfd out of the read set, closes it, unlinks and frees the
// record (under stream_lock).  Any thread.
void sqrm(stream_conn* sp);
// sqrm of every connection but keep (null: all).
void sqflush(stream_conn* keep);
// refcnt + 1 and rfd out of the read set: no further request is read from
// the connection while one is being answered.
void stream_hold(stream_conn* sp);
// refcnt 0, time now, rfd back in the read set.  Called when the answer to a
// TCP request has been written.
void stream_resume(stream_conn* sp);
// Whether sp is still on streamq.
bool stream_exists(const stream_conn* sp);
// Sends the 2-byte big-endian length and the message.  0 when all was
// written, else -1 (trace "write failed %d\n").  Waits at most
// NS_WRITE_WAIT_MS for a slow peer; never raises SIGPIPE.
int writemsg(int fd, const uint8_t* msg, int len);
// The same; trace "writemsg_sock failed: %d\n".
int writemsg_sock(int fd, const uint8_t* msg, int len);

// ---- interfaces and networks (ns_netconf.cpp) ------------------------------
// (Re)scans the local interfaces: opens a socket per new IPv4 address,
// closes those of vanished ones, fills the network list.  Ends the server
// on the failures the scan treats as fatal.
void getnetconf();

// ---- pieces of the main loop (ns_main.cpp, ns_stream.cpp) ------------------
// The sockets the current pass found readable.
bool pass_ready(int fd);
void pass_mark_ready(int fd);
void pass_clear_ready(int fd);
// Accepts one connection on vs.  0 when the pass goes on; 1 when it should
// start over (accept failed).
int ns_tcp_accept();
// Reads every ready connection (under stream_lock) and hands complete
// requests to ns_req.
void ns_tcp_read_pass();
// Reads up to NS_UDP_BURST datagrams from each ready interface socket.
void ns_udp_pass();
// The descriptor-shortage sweep over idle connections; returns the count
// closed.
int stream_sweep_idle();
// True while accepting is paused after a descriptor shortage nothing could
// relieve.
bool ns_accept_paused();
