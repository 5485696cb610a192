// Answering threads: with N of them (the boot file's "limit answer-threads",
// by default the CPUs the process may run on, at most NS_THREADS_MAX), the
// main thread answers on the interface sockets as before and N - 1 more
// threads answer beside it, each on a socket of its own per interface
// address, bound to the same address and port with SO_REUSEPORT so that the
// kernel spreads the clients over the sockets.  With N = 1 there are no
// such threads and nothing here runs.
//
// Each answering thread has its own receive buffers, send batch, statistics
// (stats/nameser.h, summed by the report) and prefetch hints; it answers a
// receive batch holding its gate (db/db_lock.h), through ns_answer_reader,
// which writes nothing shared.  What it cannot answer so (recursion and
// forwarding, a record that expired, a stale zone, query logging, an opcode
// other than QUERY, a response, and everything while tracing is on or
// while the main thread holds the gate) it hands, as the received bytes, to
// the main thread through a bounded queue of its own; the main thread
// answers it from its own socket of that address exactly as if it had
// received it itself.  A full queue drops the request (counted).  TCP stays
// with the main thread.
//
// Threads: the functions here are called by the main thread; the answering
// threads own their sockets once adopted (the main thread opens them, since
// binding the port may need the privileges it gives up, and asks the thread
// to close them).
#pragma once

#include <cstdint>

#include "resolver/netaddr.h"

// Requests waiting for the main thread, per answering thread: about what a
// socket's default receive buffer holds, so that under overload a request
// waits about as long as it would in the main thread's own socket.
inline constexpr int NS_HANDOFF_MAX = 256;

// The number of answering threads the process uses when the boot file does
// not say: ZONOD_ANSWER_THREADS from the environment when it is a number
// 1..NS_THREADS_MAX, otherwise the CPUs it may run on, at most
// NS_THREADS_MAX.
int ns_threads_default();

// Sockets opened per interface address by the interface scan: the boot
// file's "limit answer-threads" (read before the sockets are bound), else
// the default, until workers_start; then the threads that run (at least 1).
int ns_socket_threads();

// Starts the answering threads for n (1..NS_THREADS_MAX) threads in all,
// after the boot file was read: sockets the scan opened beyond n are
// closed, missing ones opened where the port can still be bound (a notice
// names those that cannot; the count then is what could be had).  The
// threads that run then (with the main thread).
int workers_start(int n);

// Ends every answering thread and waits for it (before the process ends).
void workers_stop();

// Answering threads running (besides the main thread).
int workers_running();

// Hands the sockets fds[1..n-1] (bound to ep) to the running threads, the
// k-th to thread k.  Main thread, from the interface scan.
void workers_adopt(const net_endpoint& ep, const int* fds);

// Asks every running thread to close its socket of ep (the address is no
// longer listened on).
void workers_drop(const net_endpoint& ep);

// Answers every request the threads handed over since the last call: from
// the main thread's own socket of the address it came to (dropped when
// that address is gone).  The main loop calls it on every pass.
void workers_drain();

// Requests the threads dropped because their queue to the main thread was
// full, since the start.
unsigned long workers_dropped();
