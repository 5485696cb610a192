// One pass of the server's main loop over its sockets, the listening TCP
// socket and the master read set; the datagrams of an interface socket.
#include "net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "clock.h"
#include "compat/debug.h"
#include "compat/log_safe.h"
#include "compat/syslog.h"
#include "flags.h"
#include "answer.h"
#include "iflist.h"
#include "ns_req.h"
#include "ns_stream.h"
#include "report.h"
#include "resolver/wire.h"
#include "settings.h"
#include "sockets.h"
#include "trace.h"
#include "watch.h"
#include "workers.h"
#include "db_lock.h"

fd_list ns_readset;

namespace {

std::vector<uint8_t> ready_bits;  // indexed by descriptor: readable in this pass
std::vector<uint8_t> write_bits;  // indexed by descriptor: writable in this pass

// Datagram receive areas for one batch.
uint8_t udp_bufs[NS_UDP_BURST][NS_UDP_BUFSIZE];
net_sockaddr udp_from[NS_UDP_BURST];

}  // namespace

// ---- read set ---------------------------------------------------------------

int net_readset_add(int fd)
{
    if (net_readset_has(fd))
        return 0;
    if (ns_readset.count >= NS_READSET_MAX)
        return -1;
    ns_readset.fds[ns_readset.count++] = fd;
    return 0;
}

void net_readset_remove(int fd)
{
    for (int i = 0; i < ns_readset.count; i++) {
        if (ns_readset.fds[i] != fd)
            continue;
        std::memmove(&ns_readset.fds[i], &ns_readset.fds[i + 1],
                     sizeof(int) * static_cast<size_t>(ns_readset.count - i - 1));
        ns_readset.count--;
        return;
    }
}

bool net_readset_has(int fd)
{
    for (int i = 0; i < ns_readset.count; i++)
        if (ns_readset.fds[i] == fd)
            return true;
    return false;
}

bool net_pass_ready(int fd)
{
    return fd >= 0 && static_cast<size_t>(fd) < ready_bits.size() && ready_bits[static_cast<size_t>(fd)] != 0;
}

void net_pass_mark_ready(int fd)
{
    if (fd < 0)
        return;
    if (static_cast<size_t>(fd) >= ready_bits.size())
        ready_bits.resize(static_cast<size_t>(fd) + 1, 0);
    ready_bits[static_cast<size_t>(fd)] = 1;
}

void net_pass_clear_ready(int fd)
{
    if (net_pass_ready(fd))
        ready_bits[static_cast<size_t>(fd)] = 0;
}

bool net_pass_writable(int fd)
{
    return fd >= 0 && static_cast<size_t>(fd) < write_bits.size() && write_bits[static_cast<size_t>(fd)] != 0;
}

void net_pass_mark_writable(int fd)
{
    if (fd < 0)
        return;
    if (static_cast<size_t>(fd) >= write_bits.size())
        write_bits.resize(static_cast<size_t>(fd) + 1, 0);
    write_bits[static_cast<size_t>(fd)] = 1;
}

// ---- one pass ---------------------------------------------------------------

void ns_serve_pass(int timeout)
{
    // Lines left out by the rate limit are counted once their interval is
    // over; the wait ends in time to write that count.
    syslog_remote_flush();
    // The answering threads' lines are counted too, without a wake-up: the
    // loop looks once an interval while they run.
    if ((syslog_remote_pending() || workers_running() > 0) &&
        (timeout < 0 || timeout > LOG_REMOTE_INTERVAL * 1000))
        timeout = LOG_REMOTE_INTERVAL * 1000;
    bool paused = ns_accept_paused();
    if (paused && (timeout < 0 || timeout > 1000))
        timeout = 1000;

    static std::vector<pollfd> pfds;
    pfds.clear();
    {
        for (int i = 0; i < ns_readset.count; i++) {
            if (paused && net_is_listening_tcp(ns_readset.fds[i]))
                continue;
            pfds.push_back({ns_readset.fds[i], POLLIN, 0});
        }
    }
    if (wakeup_fd() >= 0)
        pfds.push_back({wakeup_fd(), POLLIN, 0});
    // The sockets other rooms asked the loop to watch (upstream queries).
    const size_t watched_from = pfds.size();
    for (int i = 0; i < watch_count(); i++)
        pfds.push_back({watch_fd(i), watch_events(i), 0});
    const size_t readers = pfds.size();
    ns_tcp_want_write(pfds, &timeout);

    int r = poll(pfds.data(), pfds.size(), timeout);
    gettime();
    if (r < 0) {
        if (errno != EINTR) {
            syslog(LOG_ERR, "select: %m");
            sleep(60);
        }
        return;
    }
    std::fill(ready_bits.begin(), ready_bits.end(), 0);
    std::fill(write_bits.begin(), write_bits.end(), 0);
    if (r == 0) {
        if (pfds.size() > readers)
            ns_tcp_write_pass();  // the write timeouts
        return;
    }
    static std::vector<int> watched_ready;
    watched_ready.clear();
    for (size_t i = 0; i < pfds.size(); i++) {
        const pollfd& p = pfds[i];
        if (i >= readers) {
            if ((p.revents & (POLLOUT | POLLERR | POLLHUP)) != 0)
                net_pass_mark_writable(p.fd);
            continue;
        }
        if (i >= watched_from) {
            if (p.revents != 0)
                watched_ready.push_back(p.fd);
            continue;
        }
        if (p.fd == wakeup_fd()) {
            if (p.revents != 0)
                wakeup_drain();
            continue;
        }
        if ((p.revents & (POLLIN | POLLERR | POLLHUP)) != 0)
            net_pass_mark_ready(p.fd);
    }
    ns_udp_pass();
    workers_drain();
    if (!watched_ready.empty()) {
        // Answers to the server's own queries change the cache and the
        // zones' state under the answering threads' reads.
        db_exclusive_guard g;
        watch_pass_begin();
        for (int fd : watched_ready)
            watch_dispatch(fd);
        watch_pass_end();
    }
    if (pfds.size() > readers)
        ns_tcp_write_pass();
    for (qdatagram* dqp = datagramq; dqp != nullptr; dqp = dqp->next) {
        if (dqp->dq_tfd < 0 || !net_pass_ready(dqp->dq_tfd))
            continue;
        net_pass_clear_ready(dqp->dq_tfd);
        if (ns_tcp_accept(dqp->dq_tfd) != 0)
            return;
    }
    ns_tcp_read_pass();
}

// ---- datagrams --------------------------------------------------------------

void net_udp_batch_prepare(mmsghdr* msgs, iovec* iovs, int n, uint8_t* bufs, size_t bufsize,
                           net_sockaddr* froms)
{
    std::memset(msgs, 0, sizeof *msgs * size_t(n));
    for (int i = 0; i < n; i++) {
        iovs[i] = {bufs + size_t(i) * bufsize, bufsize};
        msgs[i].msg_hdr.msg_iov = &iovs[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &froms[i];
        msgs[i].msg_hdr.msg_namelen = sizeof froms[i];
    }
}

void ns_udp_pass()
{
    for (qdatagram* dqp = datagramq; dqp != nullptr; dqp = dqp->next) {
        int fd = dqp->dq_dfd;
        if (!net_pass_ready(fd))
            continue;
        net_pass_clear_ready(fd);
        mmsghdr msgs[NS_UDP_BURST];
        iovec iovs[NS_UDP_BURST];
        net_udp_batch_prepare(msgs, iovs, NS_UDP_BURST, udp_bufs[0], NS_UDP_BUFSIZE, udp_from);
        int got = recvmmsg(fd, msgs, NS_UDP_BURST, MSG_DONTWAIT, nullptr);
        if (got < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                syslog_remote(LOG_INFO, "recvfrom: %m");
            continue;
        }
        // The memory loads of the whole batch's lookups start before the
        // first request is answered.
        {
            uint8_t* bufs[NS_UDP_BURST];
            int lens[NS_UDP_BURST];
            for (int i = 0; i < got; i++) {
                bufs[i] = udp_bufs[i];
                lens[i] = std::min(static_cast<int>(msgs[i].msg_len), NS_UDP_BUFSIZE);
            }
            ns_answer_prefetch(bufs, lens, got);
        }
        // The answers of this batch go out together after it (each buffer
        // holds its own answer until then).
        ns_req_batch_begin(fd);
        for (int i = 0; i < got; i++) {
            int len = static_cast<int>(msgs[i].msg_len);
            if (len > NS_UDP_BUFSIZE)
                len = NS_UDP_BUFSIZE;
            ns_udp_datagram(udp_bufs[i], len, &udp_from[i], fd);
        }
        ns_req_batch_flush();
    }
}

void ns_udp_datagram(uint8_t* buf, int len, const net_sockaddr* from, int fd)
{
    if (len == 0 || (len == 1 && buf[0] == 0))
        return;  // a wake-up
    if (ddt_on(1)) {
        char now[32];
        time_t t = tt.tv_sec;
        if (ctime_r(&t, now) == nullptr)
            std::strcpy(now, "?\n");
        ddt_printf(1, "\ndatagram from %s, fd %d, len %d; now %s", sin_ntoa(from), fd, len, now);
    }
    if (len < DNS_HEADER_SIZE)
        return;  // too short for a header: dropped
    if (ddt_on(10))
        trace_message(buf, len);
    gettime();
    ns_req(buf, len, NS_UDP_BUFSIZE, nullptr, from, fd);
}
