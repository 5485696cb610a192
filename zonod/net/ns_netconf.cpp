// The server's interfaces: one UDP socket per local IPv4 address plus the
// any-address query socket, and the network list built from the
// interfaces' networks.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "compat/debug.h"
#include "compat/interfaces.h"
#include "compat/syslog.h"
#include "clock.h"
#include "db_lock.h"
#include "iflist.h"
#include "net.h"
#include "netinfo.h"
#include "nettab.h"
#include "ns_stream.h"
#include "panic.h"
#include "report.h"
#include "settings.h"
#include "sockets.h"
#include "workers.h"

namespace {

bool netloop_filled = false;
bool first_scan_done = false;
time_t last_gen = 0;

if_entry if_entries[IFCONF_BUFFER_SIZE / sizeof(if_entry)];

// A UDP socket bound to addr and the local port, non-blocking, with at
// least NS_UDP_RCVBUF of receive buffer; with shared, in a SO_REUSEPORT
// group.  -1 with errno set when it cannot be made or (*at_bind set) bound.
int udp_socket(uint32_t addr, bool shared, bool* at_bind)
{
    char ab[INET_ADDRSTRLEN];
    *at_bind = false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        syslog(LOG_NOTICE, "setsockopt(dqp->dq_dfd, reuseaddr): %m");
    if (shared && setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) < 0)
        syslog(LOG_NOTICE, "setsockopt(dqp->dq_dfd, reuseport): %m");
    int rcv = 0;
    socklen_t rl = sizeof rcv;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, &rl) == 0 && rcv < NS_UDP_RCVBUF) {
        rcv = NS_UDP_RCVBUF;
        (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0)
        syslog(LOG_NOTICE, "ioctlsocket(dqp->dq_dfd, nonblocking): %m");
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = addr;
    sin.sin_port = ns_local_port;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) < 0) {
        int err = errno;
        syslog(LOG_NOTICE, "bind(dfd=%d, [%s].%d): %m", fd, ipv4_text(addr, ab, sizeof ab),
               ntohs(ns_local_port));
        close_socket(fd);
        errno = err;
        *at_bind = true;
        return -1;
    }
    return fd;
}

// Opens, configures and binds the socket of an interface record, and those
// of the answering threads for it (an interface address, several threads);
// a failure to create or bind the first ends the server.
void open_dgram(qdatagram* dqp)
{
    char ab[INET_ADDRSTRLEN];
    for (int& w : dqp->dq_wfd.fd)
        w = -1;
    int threads = dqp->dq_addr != 0 ? ns_socket_threads() : 1;
    bool at_bind = false;
    int fd = udp_socket(dqp->dq_addr, threads > 1, &at_bind);
    if (fd < 0) {
        int err = errno;
        if (at_bind) {
            report_startup_failure("cannot bind UDP port %d on %s: %s", ntohs(ns_local_port),
                                   ipv4_text(dqp->dq_addr, ab, sizeof ab), std::strerror(err));
            syslog(LOG_ERR, "exiting");
        } else {
            syslog(LOG_ERR, "socket(SOCK_DGRAM): %m - exiting");
            report_startup_failure("cannot make a UDP socket: %s", std::strerror(err));
        }
        std::exit(1);
    }
    dqp->dq_dfd = fd;
    ddt_printf(1, "dqp->dq_addr %s d_dfd %d\n", ipv4_text(dqp->dq_addr, ab, sizeof ab), fd);
    if (readset_add(fd) != 0)
        ddt_printf(1, "read set full: fd %d not watched\n", fd);
    for (int k = 1; k < threads; k++) {
        dqp->dq_wfd[k] = udp_socket(dqp->dq_addr, true, &at_bind);
        if (dqp->dq_wfd[k] < 0)
            syslog(LOG_NOTICE, "answering thread %d gets no socket on [%s]: %m", k,
                   ipv4_text(dqp->dq_addr, ab, sizeof ab));
    }
    if (workers_running() > 0)
        workers_adopt(dqp->dq_addr, dqp->dq_wfd.data());
}

uint32_t parse_mask(const char* text16)
{
    char m[17];
    std::memcpy(m, text16, 16);
    m[16] = '\0';
    in_addr a{};
    if (inet_pton(AF_INET, m, &a) != 1)
        return 0xFFFFFFFFu;
    return a.s_addr;
}

} // namespace

void getnetconf()
{
    // The network list changes under the answering threads' reads.
    db_exclusive_guard exclusive;
    char ab[INET_ADDRSTRLEN];
    gettime();
    // The stamp of this scan: the time, made strictly newer than the last
    // scan's so two scans in one second still tell their interfaces apart.
    time_t gen = tt.tv_sec > last_gen ? tt.tv_sec : last_gen + 1;
    last_gen = gen;

    int n = get_interface_list(if_entries, static_cast<int>(sizeof if_entries / sizeof if_entries[0]));
    if (n < 0) {
        int err = errno;
        syslog(LOG_ERR, "get interface configuration: %m - exiting");
        report_startup_failure("cannot list the network interfaces: %s", std::strerror(err));
        std::exit(1);
    }
    for (int i = 0; i < n; i++) {
        const if_entry& e = if_entries[i];
        if (e.ifr_addr.sin_family != AF_INET || e.ifr_addr.sin_addr.s_addr == 0)
            continue;
        uint32_t addr = e.ifr_addr.sin_addr.s_addr;
        ddt_printf(1, "considering [%s]\n", ipv4_text(addr, ab, sizeof ab));
        char name[17];
        std::memcpy(name, e.ifr_name, 16);
        name[16] = '\0';
        if (qdatagram* old = find_interface(addr); old != nullptr) {
            ddt_printf(1, "dup interface address %s on %s\n", ipv4_text(addr, ab, sizeof ab), name);
            old->dq_gen = gen;
            continue;
        }
        auto* dqp = static_cast<qdatagram*>(std::calloc(1, sizeof(qdatagram)));
        if (dqp == nullptr) {
            syslog(LOG_ERR, "getnetconf: malloc: %m");
            std::exit(12);
        }
        dqp->dq_addr = addr;
        dqp->dq_gen = gen;
        dqp->next = datagramq;
        datagramq = dqp;
        open_dgram(dqp);
        ddt_printf(1, "listening [%s]\n", ipv4_text(addr, ab, sizeof ab));

        uint32_t mask = parse_mask(e.ifr_mask);
        if (addr == htonl(INADDR_LOOPBACK)) {
            if (!netloop_filled) {
                netloop.next = nullptr;
                netloop.my_addr = addr;
                netloop.mask = 0xFFFFFFFFu;
                netloop.addr = addr;
                netloop_filled = true;
                ddt_printf(1, "loopback address: x%lx\n", static_cast<unsigned long>(addr));
            }
            continue;
        }
        // An address that went away and came back keeps its one entry.
        if (nettab_has_interface(addr, mask))
            continue;
        netinfo* ni = netinfo_new(addr, mask);
        if (ni == nullptr)
            panic("malloc(netinfo)");
        nettab_insert_interface(ni);
    }

    // Interfaces this scan did not see.
    for (qdatagram** pp = &datagramq; *pp != nullptr;) {
        qdatagram* dqp = *pp;
        if (dqp->dq_addr == 0 || dqp->dq_gen == gen) {
            pp = &dqp->next;
            continue;
        }
        syslog(LOG_NOTICE, "interface [%s] missing; deleting", ipv4_text(dqp->dq_addr, ab, sizeof ab));
        {
            std::lock_guard<std::recursive_mutex> g(stream_lock);
            readset_remove(dqp->dq_dfd);
        }
        close_socket(dqp->dq_dfd);
        if (workers_running() > 0) {
            workers_drop(dqp->dq_addr);
        } else {
            for (int w : dqp->dq_wfd.fd)
                if (w >= 0)
                    close_socket(w);
        }
        *pp = dqp->next;
        std::free(dqp);
    }

    if (!first_scan_done) {
        first_scan_done = true;
        auto* dqp = static_cast<qdatagram*>(std::calloc(1, sizeof(qdatagram)));
        if (dqp == nullptr)
            panic("malloc(qdatagram)");
        dqp->dq_addr = 0;
        dqp->dq_gen = gen;
        dqp->next = datagramq;
        datagramq = dqp;
        open_dgram(dqp);
        query_socket = dqp->dq_dfd;
    }

    // The class network of every interface network that is subnetted.
    for (netinfo* ni = nettab; ni != nullptr; ni = ni->next) {
        uint32_t cm = classful_mask(ni->my_addr);
        if (ni->mask == cm)
            continue;
        uint32_t cnet = ni->my_addr & cm;
        bool known = false;
        for (netinfo* o = nettab; o != nullptr; o = o->next)
            if (o->mask == cm && o->addr == cnet) {
                known = true;
                break;
            }
        if (known)
            continue;
        netinfo* cn = netinfo_new(ni->my_addr, cm);
        if (cn == nullptr)
            panic("malloc(netinfo)");
        nettab_append(cn);
    }
}
