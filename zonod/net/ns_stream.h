// The server's TCP connections: the connection records and their list,
// holding and resuming a connection while a request from it is answered,
// and writing length-prefixed messages to it.  Used by the main loop and by
// the rooms that answer over TCP later (forwarding, outbound transfer).
//
// Threads: the list streamq and the master read set are guarded by
// stream_lock (re-entrant), because the outbound zone transfer threads
// close their connection with sqrm; the other fields of a record are the
// main thread's.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <ctime>
#include <mutex>

inline constexpr int NS_TCP_BUFSIZE = 8192;        // first message buffer of a connection
inline constexpr int NS_TCP_SCRATCH = 1024;        // scratch when no buffer can be had
inline constexpr int NS_TCP_SNDBUF = 16384;        // SO_SNDBUF of accepted sockets
inline constexpr int NS_IDLE_CLOSE = 900;          // seconds idle before the EMFILE sweep closes
inline constexpr int NS_WRITE_WAIT_MS = 5000;      // longest wait for a TCP answer to go out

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

extern stream_conn* streamq;              // accepted TCP connections, newest first
extern std::recursive_mutex stream_lock;  // guards streamq and the master read set

// New connection record for the accepted socket fd, pushed on streamq (under
// stream_lock), with rfd = fd, size -1, bufp at lenbuf, time now.  Out of
// memory: LOG_ERR "sqadd: calloc: %m", the socket is closed and null returned.
stream_conn* sqadd(int fd);
// Frees buf, takes rfd out of the read set, closes it, unlinks and frees the
// record (under stream_lock).  Any thread.
void sqrm(stream_conn* sp);
// sqrm of every connection but keep (null: all).
void sqflush(stream_conn* keep);
// Hands the connection over to a thread that owns its socket from now on
// (the outbound zone transfer): takes the record off streamq and rfd out of
// the read set, frees the record and its buffer (sp is gone afterwards) and
// returns the socket, still open, for the new owner to close.  Nothing of
// the main loop (sqflush, the idle sweep) can close it after this.  -1 when
// sp is not on streamq.  Main thread.
int stream_detach(stream_conn* sp);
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
// The descriptor-shortage sweep over idle connections; returns the count
// closed.
int stream_sweep_idle();
