// Sending a zone transfer: startxfr takes an approved request off the main
// loop and starts the thread that sends the zone over the connection.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "compat/debug.h"
#include "compat/step_trace.h"
#include "compat/syslog.h"
#include "handoff.h"
#include "netinfo.h"
#include "ns_stream.h"
#include "settings.h"
#include "sockets.h"
#include "xfrout.h"

namespace {

// Transfers being sent; changed by startxfr and by the threads as they end.
std::atomic<int> running{0};

// Sends what the steps built, with the blocking socket, in writes no larger
// than the send buffer (a larger one waits for the peer to acknowledge all
// of the buffer first, which on loopback costs a delayed acknowledgement
// per write).  0, or -1 after logging "fwritemsg: %m" (the thread then
// ends).
int xfr_flush(xfr_sender* xp)
{
    size_t done = 0;
    while (done < xp->out.used) {
        size_t len = xp->out.used - done;
        if (len > size_t(XFR_SNDBUF))
            len = size_t(XFR_SNDBUF);
        ssize_t n = send(xp->fd, xp->out.buf + done, len, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            errno = ETIMEDOUT;  // the peer read nothing for XFR_SEND_WAIT seconds
        syslog(LOG_ERR, "fwritemsg: %m");
        return -1;
    }
    xp->out.used = 0;
    return 0;
}

// Ends the connection gracefully once everything is sent: FIN after the
// data, then waiting (bounded) for the receiver to close its side, so that
// bytes it sent and we never read cannot turn the close into a reset that
// would discard the end of the transfer.
void xfr_close(xfr_sender* xp)
{
    linger lg{1, XFR_LINGER};
    setsockopt(xp->fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ddt_printf_shared(1, "closing xfer socket = %d threadid = %ld\n", xp->fd, xp->tid);
    if (shutdown(xp->fd, SHUT_WR) == 0) {
        timeval tv{XFR_DRAIN_WAIT, 0};
        setsockopt(xp->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        uint8_t sink[4096];
        for (int i = 0; i < 256; i++) {
            ssize_t n = recv(xp->fd, sink, sizeof sink, 0);
            if (n > 0 || (n < 0 && errno == EINTR))
                continue;
            break;
        }
    }
}

// The transfer thread.
void* xfr_thread(void* arg)
{
    auto* xp = static_cast<xfr_sender*>(arg);
    xp->tid = long(syscall(SYS_gettid));
    xp->running.release();
    xp->go.acquire();
    ddt_printf_shared(5, "startxfr: child pid %lu\n", static_cast<unsigned long>(xp->tid));
    step_trace("xfr-out", xp->zname, 0);

    int fl = fcntl(xp->fd, F_GETFL);
    if (fl < 0 || fcntl(xp->fd, F_SETFL, fl & ~O_NONBLOCK) < 0) {
        syslog(LOG_INFO, "ioctlsocket(rfd, BLOCK): %m");
    } else {
        int size = XFR_SNDBUF;
        setsockopt(xp->fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        // A receiver that stops reading ends the transfer instead of keeping
        // its thread for ever.
        timeval tv{XFR_SEND_WAIT, 0};
        setsockopt(xp->fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        // Every write is a long run of messages: the end of one must not
        // wait for the peer's acknowledgement of the one before.
        int on = 1;
        setsockopt(xp->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        for (;;) {
            xfr_step r = doaxfr(xp);
            if (r == XFR_CHANGED) {
                syslog(LOG_NOTICE, "zone transfer of \"%s\" to %s stopped: the zone changed",
                       xp->zname, xp->peer);
                break;
            }
            if (r == XFR_NOMEM) {
                syslog(LOG_ERR, "zone transfer of \"%s\" to %s stopped: out of memory", xp->zname,
                       xp->peer);
                break;
            }
            if (xp->keyed && xfr_sign_out(xp, uint64_t(time(nullptr))) != 0)
                break;
            if (xfr_flush(xp) != 0)
                break;
            if (r == XFR_DONE) {
                xfr_close(xp);
                break;
            }
        }
    }
    step_trace("xfr-out-done", xp->zname, 0);
    xfr_release(xp);
    running.fetch_sub(1, std::memory_order_release);
    return nullptr;
}

}  // namespace

int startxfr(stream_conn* qsp, namebuf* np, const uint8_t* msg, int msglen, int cls,
             const char* dname, int64_t ixfr_serial, const tsig_key* key,
             const tsig_chain& macs)
{
    ddt_printf(5, "startxfr()\n");
    const char* zone = dname[0] != '\0' ? dname : ".";
    char peer[40];
    snprintf(peer, sizeof peer, "%s", sin_ntoa(&qsp->from));
    if (running.load(std::memory_order_acquire) >= XFR_OUT_MAX) {
        syslog(LOG_NOTICE, "startxfr(%s -> %s) refused: %d transfers running", zone, peer,
               XFR_OUT_MAX);
        return -1;
    }
    const bool packed = one_answer_nets == nullptr ||
                        netlist_match(na_sockaddr_addr(qsp->from), one_answer_nets) == nullptr;
    xfr_sender* xp = xfr_prepare(np, msg, msglen, cls, zone, peer, packed);
    if (xp == nullptr)
        return -1;
    if (key != nullptr) {
        xp->keyed = true;
        xp->key = *key;
        xp->macs = macs;
    }
    if (ixfr_serial >= 0)
        xfr_ixfr_prepare(xp, uint32_t(ixfr_serial));

    // From here on the connection is the transfer's: out of the main loop's
    // list, its socket closed by the thread (or below when none starts).
    xp->fd = stream_detach(qsp);
    if (xp->fd < 0) {
        xfr_release(xp);
        return -1;
    }

    // The thread takes no signal: they stay with the main thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        running.fetch_add(1, std::memory_order_acq_rel);
        pthread_t thread;
        err = pthread_create(&thread, &attr, xfr_thread, xp);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        pthread_attr_destroy(&attr);
        if (err != 0)
            running.fetch_sub(1, std::memory_order_acq_rel);
    }
    if (err != 0) {
        errno = err;
        syslog(LOG_NOTICE, "startxfr(%s -> %s) failing; CreateThread(): %m", zone, peer);
        xfr_release(xp);  // closes the connection
        return 0;
    }
    xp->running.acquire();
    long tid = xp->tid;
    syslog(LOG_DEBUG, "zone transfer of \"%s\" to %s (threadId %ld)", zone, peer, tid);
    ddt_printf(1, "ns_req: resuming thread/closing thread handle  = %ld id = %ld\n", tid, tid);
    xp->go.release();
    return 0;
}
