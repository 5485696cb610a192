// The answering threads: their sockets, their loop, and the queues of
// requests they hand to the main thread.
#include "workers.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "answer.h"
#include "clock.h"
#include "compat/debug.h"
#include "compat/log_safe.h"
#include "compat/syslog.h"
#include "db_lock.h"
#include "flags.h"
#include "iflist.h"
#include "nameser.h"
#include "net.h"
#include "ns_req.h"
#include "netinfo.h"
#include "resolver/wire.h"
#include "settings.h"
#include "sockets.h"

namespace {

// One request on its way to the main thread: the bytes received, the
// sender and the interface address it came to.  Requests are mostly short:
// one of up to handoff_inline bytes is kept in the item, a longer one in an
// allocation of its own that the main thread frees.
constexpr int handoff_inline = DNS_PACKET_MAX;
struct handoff_item {
    net_endpoint local;  // the listening address it came to
    net_sockaddr from;
    int len;
    uint8_t* big;  // the bytes when longer than handoff_inline, else null
    uint8_t buf[handoff_inline];
};

struct worker_sock {
    int fd;
    net_endpoint local;
};

// One answering thread.  The main thread starts it, posts commands to it
// (cmd_lock) and reads its queue; everything below "the thread's own" is
// touched by the thread alone.
struct answer_worker {
    int index = 0;  // 1..N-1
    pthread_t thread{};
    db_gate gate;
    nameser_table* stats = nullptr;
    int ep = -1;    // its epoll set: its sockets and wake
    int wake = -1;  // eventfd: commands wait

    // Commands from the main thread, under cmd_lock.
    std::mutex cmd_lock;
    std::vector<worker_sock> adopt;
    std::vector<net_endpoint> drop;
    bool stop = false;

    // The queue to the main thread: one producer (the thread, tail) and one
    // consumer (the main thread, head).  idle: the main thread has taken
    // everything and may wait; the producer that finds it set wakes it.
    // Sequentially consistent: the consumer's "idle, then one more look at
    // the tail" and the producer's "tail, then take idle" cannot both miss
    // the other, so no request waits for a wake-up that never comes.
    handoff_item ring[NS_HANDOFF_MAX];
    std::atomic<uint32_t> head{0};
    std::atomic<uint32_t> tail{0};
    std::atomic<bool> idle{true};
    std::atomic<unsigned long> dropped{0};

    // The thread's own.
    std::vector<worker_sock> socks;
    uint8_t bufs[NS_UDP_BURST][NS_UDP_BUFSIZE];
    net_sockaddr from[NS_UDP_BURST];
    udp_answer_batch batch;
};

// The running threads (main thread only).
std::vector<answer_worker*> workers;
int socket_threads = 0;  // 0: not decided yet (ns_socket_threads)

// Hands one request to the main thread; false (counted) when its queue is
// full.
bool hand_off(answer_worker* w, const net_endpoint& local, const net_sockaddr& from,
              const uint8_t* msg, int len)
{
    uint32_t t = w->tail.load(std::memory_order_relaxed);
    uint32_t h = w->head.load();
    if (t - h >= uint32_t(NS_HANDOFF_MAX)) {
        w->dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    handoff_item& it = w->ring[t % NS_HANDOFF_MAX];
    it.local = local;
    it.from = from;
    it.len = std::min(len, NS_UDP_BUFSIZE);
    it.big = nullptr;
    if (it.len > handoff_inline) {
        it.big = static_cast<uint8_t*>(std::malloc(size_t(it.len)));
        if (it.big == nullptr) {
            w->dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
    }
    std::memcpy(it.big != nullptr ? it.big : it.buf, msg, size_t(it.len));
    w->tail.store(t + 1);
    if (w->idle.exchange(false))
        ns_wakeup();  // the main thread may be waiting
    return true;
}

// Takes the gate, giving a writer that holds it a moment to finish
// (a short change: a cached record stored); false when it keeps it.
bool take_gate(answer_worker* w)
{
    for (int i = 0; i < 8; i++) {
        if (db_gate_enter(&w->gate))
            return true;
        if (i < 4) {
            sched_yield();
        } else {
            timespec ts{0, 50000};
            nanosleep(&ts, nullptr);
        }
    }
    return false;
}

// The commands waiting; true when the thread is to end.
bool take_commands(answer_worker* w)
{
    uint64_t v;
    ssize_t r = read(w->wake, &v, sizeof v);
    (void)r;
    std::vector<worker_sock> adopt;
    std::vector<net_endpoint> drop;
    bool stop;
    {
        std::lock_guard<std::mutex> g(w->cmd_lock);
        adopt.swap(w->adopt);
        drop.swap(w->drop);
        stop = w->stop;
    }
    for (const net_endpoint& ep : drop) {
        for (size_t i = 0; i < w->socks.size(); i++) {
            if (!(w->socks[i].local == ep))
                continue;
            epoll_ctl(w->ep, EPOLL_CTL_DEL, w->socks[i].fd, nullptr);
            close_socket(w->socks[i].fd);
            w->socks.erase(w->socks.begin() + long(i));
            break;
        }
    }
    for (const worker_sock& s : adopt) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = s.fd;
        if (epoll_ctl(w->ep, EPOLL_CTL_ADD, s.fd, &ev) != 0) {
            syslog(LOG_NOTICE, "answering thread %d: epoll_ctl: %m", w->index);
            close_socket(s.fd);
            continue;
        }
        w->socks.push_back(s);
    }
    return stop;
}

// Reads one receive batch from s and answers it.
void serve_socket(answer_worker* w, const worker_sock& s)
{
    mmsghdr msgs[NS_UDP_BURST];
    iovec iovs[NS_UDP_BURST];
    net_udp_batch_prepare(msgs, iovs, NS_UDP_BURST, w->bufs[0], NS_UDP_BUFSIZE, w->from);
    int got = recvmmsg(s.fd, msgs, NS_UDP_BURST, MSG_DONTWAIT, nullptr);
    if (got <= 0) {
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            syslog_remote(LOG_INFO, "recvfrom: %m");
        return;
    }
    int lens[NS_UDP_BURST];
    uint8_t* bufs[NS_UDP_BURST];
    for (int i = 0; i < got; i++) {
        lens[i] = std::min(static_cast<int>(msgs[i].msg_len), NS_UDP_BUFSIZE);
        bufs[i] = w->bufs[i];
    }
    gettime();
    // While tracing, the main thread answers everything, so that the
    // traces are complete and in order.
    bool answering = debug.load(std::memory_order_relaxed) == 0 && take_gate(w);
    if (!answering) {
        for (int i = 0; i < got; i++) {
            if (lens[i] == 0 || (lens[i] == 1 && bufs[i][0] == 0)) {
                ns_wakeup();
                continue;
            }
            hand_off(w, s.local, w->from[i], bufs[i], lens[i]);
        }
        return;
    }
    ns_answer_prefetch(bufs, lens, got);
    w->batch.fd = s.fd;
    for (int i = 0; i < got; i++) {
        uint8_t* msg = bufs[i];
        int len = lens[i];
        if (len == 0 || (len == 1 && msg[0] == 0)) {
            ns_wakeup();  // the external wake-up is the main thread's
            continue;
        }
        if (len < DNS_HEADER_SIZE)
            continue;  // too short for a header: dropped
        if (hdr_qr(msg)) {
            hand_off(w, s.local, w->from[i], msg, len);
            continue;
        }
        int anslen = 0;
        bool bailed = false;
        req_action act =
            ns_answer_reader(msg, len, NS_UDP_BUFSIZE, &w->from[i], s.fd, &anslen, &bailed);
        if (bailed) {
            hand_off(w, s.local, w->from[i], msg, len);
            continue;
        }
        if (act == req_action::Finish)
            net_udp_batch_add(w->batch, msg, anslen, w->from[i]);
    }
    net_udp_batch_send(w->batch);
    db_gate_leave(&w->gate);
}

void* worker_main(void* arg)
{
    auto* w = static_cast<answer_worker*>(arg);
    ddt_muted = true;
    nameser_table_use(w->stats);
    gettime();
    epoll_event evs[16];
    for (;;) {
        int n = epoll_wait(w->ep, evs, 16, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            syslog(LOG_ERR, "answering thread %d: epoll_wait: %m", w->index);
            break;
        }
        bool stop = false;
        for (int i = 0; i < n; i++)
            if (evs[i].data.fd == w->wake)
                stop = take_commands(w);
        if (stop)
            break;
        for (int i = 0; i < n; i++) {
            int fd = evs[i].data.fd;
            if (fd == w->wake)
                continue;
            // A socket dropped by this very pass's commands is gone.
            for (const worker_sock& s : w->socks)
                if (s.fd == fd)
                    serve_socket(w, s);
        }
    }
    for (const worker_sock& s : w->socks)
        close_socket(s.fd);
    w->socks.clear();
    return nullptr;
}

void post(answer_worker* w, const worker_sock* adopt, const net_endpoint* drop, bool stop)
{
    {
        std::lock_guard<std::mutex> g(w->cmd_lock);
        if (adopt != nullptr)
            w->adopt.push_back(*adopt);
        if (drop != nullptr)
            w->drop.push_back(*drop);
        if (stop)
            w->stop = true;
    }
    uint64_t one = 1;
    ssize_t r = write(w->wake, &one, sizeof one);
    (void)r;
}

// The CPUs the process may run on.
int usable_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

}  // namespace

int ns_threads_default()
{
    if (const char* env = std::getenv("ZONOD_ANSWER_THREADS"); env != nullptr && *env != '\0') {
        char* end = nullptr;
        long v = std::strtol(env, &end, 10);
        if (*end == '\0' && v >= 1 && v <= NS_THREADS_MAX)
            return int(v);
    }
    return std::min(usable_cpus(), NS_THREADS_MAX);
}

int ns_socket_threads()
{
    if (socket_threads != 0)
        return socket_threads;
    // The boot file's number (read before the sockets are bound), else the
    // default.
    int n = answer_threads > 0 ? std::min(answer_threads, NS_THREADS_MAX) : ns_threads_default();
    // The threads take at most a quarter of the descriptors (each a socket
    // per address, its epoll set and its wake-up), and none under a small
    // limit.
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
        if (rl.rlim_cur < 256)
            n = 1;
        else
            n = int(std::min<long>(n, 1 + long(rl.rlim_cur / 4 / 3)));
    }
    socket_threads = n;
    return n;
}

int workers_running()
{
    return int(workers.size());
}

int workers_start(int n)
{
    if (n < 1)
        n = 1;
    if (n > NS_THREADS_MAX)
        n = NS_THREADS_MAX;
    // The sockets were opened by the interface scan, before the privileges
    // went: more threads than it opened sockets for cannot be had.
    int opened = ns_socket_threads();
    char ab[NA_TEXT_MAX];
    if (n > opened) {
        syslog(LOG_NOTICE, "%d answering threads asked for, %d have sockets", n, opened);
        n = opened;
    }
    for (qdatagram* dqp = datagramq; dqp != nullptr; dqp = dqp->next) {
        for (int k = n; k < NS_THREADS_MAX; k++) {
            if (dqp->dq_wfd[k] >= 0)
                close_socket(dqp->dq_wfd[k]);
            dqp->dq_wfd[k] = -1;
        }
    }
    socket_threads = n;

    for (int k = 1; k < n; k++) {
        auto* w = new answer_worker;
        w->index = k;
        w->ep = epoll_create1(EPOLL_CLOEXEC);
        w->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (w->ep < 0 || w->wake < 0) {
            syslog(LOG_ERR, "answering thread %d: %m", k);
            if (w->ep >= 0)
                close(w->ep);
            if (w->wake >= 0)
                close(w->wake);
            delete w;
            break;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = w->wake;
        epoll_ctl(w->ep, EPOLL_CTL_ADD, w->wake, &ev);
        for (qdatagram* dqp = datagramq; dqp != nullptr; dqp = dqp->next) {
            if (dqp->dq_tfd < 0 || dqp->dq_wfd[k] < 0)
                continue;
            ev.data.fd = dqp->dq_wfd[k];
            if (epoll_ctl(w->ep, EPOLL_CTL_ADD, dqp->dq_wfd[k], &ev) == 0)
                w->socks.push_back({dqp->dq_wfd[k], net_endpoint{dqp->dq_addr, dqp->dq_port}});
            else
                syslog(LOG_NOTICE, "answering thread %d: epoll_ctl [%s]: %m", k,
                       na_format(dqp->dq_addr, ab, sizeof ab));
        }
        w->stats = nameser_table_new();
        db_gate_register(&w->gate);
        // The thread takes no signal: they stay with the main thread.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        int err = pthread_create(&w->thread, nullptr, worker_main, w);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (err != 0) {
            errno = err;
            syslog(LOG_ERR, "answering thread %d: pthread_create: %m", k);
            db_gate_unregister(&w->gate);
            nameser_table_free(w->stats);
            for (const worker_sock& s : w->socks)
                close_socket(s.fd);
            close(w->ep);
            close(w->wake);
            delete w;
            break;
        }
        workers.push_back(w);
    }
    int running = 1 + int(workers.size());
    if (running > 1)
        syslog(LOG_NOTICE, "answering on %d threads", running);
    return running;
}

void workers_stop()
{
    for (answer_worker* w : workers)
        post(w, nullptr, nullptr, true);
    for (answer_worker* w : workers) {
        pthread_join(w->thread, nullptr);
        db_gate_unregister(&w->gate);
    }
    // The requests still queued go unanswered, as those in a socket would.
    for (answer_worker* w : workers) {
        for (uint32_t h = w->head.load(); h != w->tail.load(); h++)
            std::free(w->ring[h % NS_HANDOFF_MAX].big);
        nameser_table_free(w->stats);
        close(w->ep);
        close(w->wake);
        delete w;
    }
    workers.clear();
}

void workers_adopt(const net_endpoint& ep, const int* fds)
{
    for (answer_worker* w : workers) {
        int fd = fds[w->index];
        if (fd < 0)
            continue;
        worker_sock s{fd, ep};
        post(w, &s, nullptr, false);
    }
}

void workers_drop(const net_endpoint& ep)
{
    for (answer_worker* w : workers)
        post(w, nullptr, &ep, false);
}

void workers_drain()
{
    for (answer_worker* w : workers) {
        uint32_t h = w->head.load(std::memory_order_relaxed);
        for (;;) {
            if (h == w->tail.load()) {
                w->idle.store(true);
                if (h == w->tail.load())
                    break;
                w->idle.store(false);  // one came meanwhile: take it too
            }
            handoff_item& it = w->ring[h % NS_HANDOFF_MAX];
            // Answered in a buffer of the full size, the slot given back
            // first.
            static uint8_t buf[NS_UDP_BUFSIZE];
            const int len = it.len;
            const net_sockaddr from = it.from;
            const net_endpoint local = it.local;
            std::memcpy(buf, it.big != nullptr ? it.big : it.buf, size_t(len));
            std::free(it.big);
            w->head.store(++h);
            qdatagram* dqp = datagramq;
            while (dqp != nullptr && !(dqp->dq_tfd >= 0 && dqp->dq_addr == local.addr &&
                                       dqp->dq_port == local.port))
                dqp = dqp->next;
            if (dqp != nullptr && dqp->dq_dfd >= 0)
                ns_udp_datagram(buf, len, &from, dqp->dq_dfd);
        }
    }
}

unsigned long workers_dropped()
{
    unsigned long n = 0;
    for (answer_worker* w : workers)
        n += w->dropped.load(std::memory_order_relaxed);
    return n;
}
