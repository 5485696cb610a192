// The server's TCP connections: the connection records and their list,
// holding and resuming a connection while a request from it is answered,
// and writing length-prefixed messages to it.  Used by the main loop and by
// the rooms that answer over TCP later (forwarding, outbound transfer).
//
// Threads: the main thread's, all of it (the list streamq, the records and
// the master read set).  An outbound zone transfer takes its connection
// off the list on the main thread (stream_detach) before its sending
// thread starts; that thread owns only the socket.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "resolver/netaddr.h"
#include <ctime>

inline constexpr int NS_TCP_BUFSIZE = 8192;         // first message buffer of a connection
inline constexpr int NS_TCP_SCRATCH = 1024;         // scratch when no buffer can be had
inline constexpr int NS_TCP_SNDBUF = 16384;         // SO_SNDBUF of accepted sockets
inline constexpr int NS_IDLE_CLOSE = 900;           // seconds idle before the EMFILE sweep closes
inline constexpr int NS_WRITE_WAIT_MS = 5000;       // longest wait of writemsg for a slow peer
inline constexpr int NS_TCP_FRAME_MAX = 2 + 65535;  // a length prefix and the largest message

// One answer (or the unwritten rest of one) waiting for its connection's
// socket, with its length prefix; the bytes follow the record.
struct stream_out {
    stream_out* next;  // the next answer, null at the end
    size_t len;        // bytes that follow the record
};

// One accepted TCP connection, on streamq (newest first).  Created by sqadd,
// freed by sqrm.  Fields other than next/refcnt are the main thread's; the
// framing (ns_framing.h) keeps size, bufsize, buf, bufp and lenbuf.
struct stream_conn {
    int rfd;                          // the connected socket
    int size;                         // bytes of the current message still to read; -1
                                      // while the 2-byte length prefix is being read
    int bufsize;                      // bytes in buf; 0 when no message buffer could be had
                                      // (buf then points at scratch)
    uint8_t* buf;                     // message buffer (malloc), 8192 bytes at first, grown
                                      // to a longer announced length; or scratch
    uint8_t* bufp;                    // where the next received bytes go
    stream_conn* next;                // next on streamq
    net_sockaddr from;                // the peer
    time_t time;                      // last activity (accept or data), seconds
    int refcnt;                       // nonzero while a request from it is being answered;
                                      // the socket is then out of the master read set
    uint8_t lenbuf[2];                // the big-endian length prefix being received
    int s_room;                       // bytes buf can still take (framing bookkeeping)
    uint8_t scratch[NS_TCP_SCRATCH];  // used when no buffer could be had
    // Answers the socket has not taken yet (stream_send), oldest first.
    // While any wait, no further request is read from the connection.
    stream_out* out_head;
    stream_out* out_tail;
    size_t out_off;    // bytes of out_head already written
    size_t out_bytes;  // bytes waiting in all
    time_t out_since;  // when the socket last took some of them, or when
                       // the first began to wait (seconds)
    bool closing;      // closed once the waiting answers are written
};

extern stream_conn* streamq;  // accepted TCP connections, newest first

// New connection record for the accepted socket fd, pushed on streamq, with
// rfd = fd, size -1, bufp at lenbuf, time now.  Out of
// memory: LOG_ERR "sqadd: calloc: %m", the socket is closed and null returned.
stream_conn* sqadd(int fd);
// Frees buf, takes rfd out of the read set, closes it, unlinks and frees the
// record.
void sqrm(stream_conn* sp);
// sqrm of every connection but keep (null: all).
void sqflush(stream_conn* keep);
// Hands the connection over to a thread that owns its socket from now on
// (the outbound zone transfer): takes the record off streamq and rfd out of
// the read set, frees the record and its buffer (sp is gone afterwards) and
// returns the socket, still open, for the new owner to close.  Nothing of
// the main loop (sqflush, the idle sweep) can close it after this.  -1 when
// sp is not on streamq or has answers waiting to be written.  Main thread.
int stream_detach(stream_conn* sp);
// refcnt + 1 and rfd out of the read set: no further request is read from
// the connection while one is being answered.
void stream_hold(stream_conn* sp);
// refcnt 0, time now, rfd back in the read set (unless answers still wait
// for the socket: reading then resumes once they are written).  Called when
// the answer to a TCP request has been sent with stream_send.
void stream_resume(stream_conn* sp);
// Whether sp is still on streamq.
bool stream_exists(const stream_conn* sp);
// Sends an answer on a connection without ever waiting (main thread): the
// 2-byte big-endian length and the message go to the socket as far as it
// takes them, and the rest is copied to the connection's queue, which the
// loop writes when the socket can take more (ns_tcp_write_pass).  Returns 0
// when the answer was written or queued.  Returns -1 after closing the
// connection (sp is then gone) when the socket failed, when no memory could
// be had, or when the queue would pass tcp_queue_limit bytes (at least one
// largest answer); -1 without closing for a length outside 0..65535.
int stream_send(stream_conn* sp, const uint8_t* msg, int len);
// Bytes waiting for sp's socket.
size_t stream_queued(const stream_conn* sp);

// Sends the 2-byte big-endian length and the message on a socket that no
// loop writes to (the outbound transfer threads).  0 when all was written,
// else -1 (trace "write failed %d\n").  Waits at most NS_WRITE_WAIT_MS for a
// slow peer; never raises SIGPIPE.
int writemsg(int fd, const uint8_t* msg, int len);
// The same; trace "writemsg_sock failed: %d\n".
int writemsg_sock(int fd, const uint8_t* msg, int len);
// The descriptor-shortage sweep over idle connections; returns the count
// closed.
int stream_sweep_idle();
