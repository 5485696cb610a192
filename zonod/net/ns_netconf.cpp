// The server's listening addresses: per address one UDP socket and one
// listening TCP socket, so that answers leave from the address that was
// asked and another server on another address of the same port does not
// stop this one; the any-address query socket; and the network list built
// from the interfaces' networks.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compat/debug.h"
#include "compat/interfaces.h"
#include "compat/syslog.h"
#include "clock.h"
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
#include "db_lock.h"

namespace {

bool netloop_filled = false;
bool first_scan_done = false;
time_t last_gen = 0;

if_entry if_entries[IFCONF_BUFFER_SIZE / sizeof(if_entry)];
if_entry6 if_entries6[IFCONF_BUFFER_SIZE / sizeof(if_entry)];

// One address the scan wants to listen on.  listed: named by a "listen-on"
// line (a failure to bind it at start-up ends the server), else found on
// an interface (one that cannot be bound yet, as an IPv6 address still
// being checked for duplicates, is tried again at the next scan).
struct wanted_addr {
    net_endpoint ep;
    bool listed;
};

const char* text(const net_addr& a, char* buf, size_t size) { return na_format(a, buf, size); }

// Makes a socket of type for ep's family with the options every listening
// socket has: close-on-exec, non-blocking, SO_REUSEADDR and, for IPv6,
// IPV6_V6ONLY (an IPv6 socket never takes IPv4 traffic: that belongs to the
// IPv4 sockets).  -1 with errno set when no socket can be made.
int make_socket(const net_endpoint& ep, int type)
{
    const int family = ep.addr.family == AF_INET6 ? AF_INET6 : AF_INET;
    int fd = socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        syslog(LOG_NOTICE, type == SOCK_DGRAM ? "setsockopt(dqp->dq_dfd, reuseaddr): %m"
                                              : "setsockopt(vs, reuseaddr): %m");
    if (family == AF_INET6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) < 0)
        syslog(LOG_NOTICE, "setsockopt(%d, IPV6_V6ONLY): %m", fd);
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0)
        syslog(LOG_NOTICE, "ioctlsocket(dqp->dq_dfd, nonblocking): %m");
    return fd;
}

int bind_to(int fd, const net_endpoint& ep)
{
    const net_sockaddr sa = na_sockaddr(ep);
    return bind(fd, &sa.sa, na_sockaddr_len(sa));
}

// What open_udp and open_tcp return when no socket could be made at all
// (at start-up the server ends then; logged and reported).
constexpr int NO_SOCKET = -2;

// Opens the UDP socket of ep; with shared, one of a SO_REUSEPORT group
// (the answering threads' sockets of the address).  The socket, -1 with
// errno set when it cannot be bound (logged), or NO_SOCKET.
int open_udp(const net_endpoint& ep, bool startup, bool shared = false)
{
    char ab[NA_TEXT_MAX];
    int fd = make_socket(ep, SOCK_DGRAM);
    if (fd < 0) {
        const int err = errno;
        syslog(LOG_ERR, startup ? "socket(SOCK_DGRAM): %m - exiting" : "socket(SOCK_DGRAM): %m");
        if (startup)
            report_startup_failure("cannot make a UDP socket: %s", std::strerror(err));
        errno = err;
        return NO_SOCKET;
    }
    ddt_printf(1, "dqp->dq_addr %s d_dfd %d\n", text(ep.addr, ab, sizeof ab), fd);
    int on = 1;
    if (shared && setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) < 0)
        syslog(LOG_NOTICE, "setsockopt(dqp->dq_dfd, reuseport): %m");
    int rcv = 0;
    socklen_t rl = sizeof rcv;
    const int least = shared ? NS_UDP_SHARED_RCVBUF : NS_UDP_RCVBUF;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, &rl) == 0 && rcv < least) {
        rcv = least;
        (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    }
    if (bind_to(fd, ep) < 0) {
        int err = errno;
        syslog(LOG_NOTICE, "bind(dfd=%d, [%s].%d): %m", fd, text(ep.addr, ab, sizeof ab), ep.port);
        close_socket(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Opens and starts the listening TCP socket of ep.  At start-up a port in
// use is tried NS_BIND_ATTEMPTS times NS_BIND_PAUSE seconds apart (a server
// that is stopping may still hold it), and a final failure is reported on
// the terminal unless it is an interface address not usable yet (listed
// false and EADDRNOTAVAIL).  The socket, -1 with errno set, or NO_SOCKET
// when no socket could be made or set listening (logged and reported).
int open_tcp(const net_endpoint& ep, bool startup, bool listed)
{
    char ab[NA_TEXT_MAX];
    for (int attempt = 1;; attempt++) {
        int fd = make_socket(ep, SOCK_STREAM);
        if (fd < 0) {
            const int err = errno;
            syslog(LOG_ERR, "socket(SOCK_STREAM): %m");
            if (startup)
                report_startup_failure("cannot make the TCP socket: %s", std::strerror(err));
            errno = err;
            return NO_SOCKET;
        }
        if (bind_to(fd, ep) == 0) {
            if (listen(fd, NS_LISTEN_BACKLOG) < 0) {
                const int err = errno;
                syslog(LOG_ERR, "listen(vs, %d): %m", NS_LISTEN_BACKLOG);
                if (startup)
                    report_startup_failure("cannot listen on TCP port %d: %s", ep.port, std::strerror(err));
                close_socket(fd);
                errno = err;
                return NO_SOCKET;
            }
            return fd;
        }
        int err = errno;
        close_socket(fd);
        if (err == EADDRINUSE && startup && attempt < NS_BIND_ATTEMPTS) {
            if (attempt == 1)
                report_startup_failure("TCP port %d on %s is in use; trying again for %d seconds", ep.port,
                                       text(ep.addr, ab, sizeof ab), (NS_BIND_ATTEMPTS - 1) * NS_BIND_PAUSE);
            sleep(NS_BIND_PAUSE);
            continue;
        }
        if (err == EADDRINUSE) {
            syslog(LOG_NOTICE, "There may be a name server already running");
            if (startup)
                syslog(LOG_ERR, "exiting");
        } else {
            errno = err;
            syslog(LOG_ERR, "bind(vs, [%s].%d): %m", text(ep.addr, ab, sizeof ab), ep.port);
        }
        if (startup && (err != EADDRNOTAVAIL || listed))
            report_startup_failure("cannot bind TCP port %d on %s: %s%s", ep.port, text(ep.addr, ab, sizeof ab),
                                   std::strerror(err),
                                   err == EADDRINUSE ? " (is another name server running?)" : "");
        errno = err;
        return -1;
    }
}

void watch(int fd)
{
    if (net_readset_add(fd) != 0)
        ddt_printf(1, "read set full: fd %d not watched\n", fd);
}

void forget(int fd)
{
    if (fd < 0)
        return;
    net_readset_remove(fd);
    close_socket(fd);
}

qdatagram* new_entry(const net_endpoint& ep, time_t gen)
{
    auto* dqp = static_cast<qdatagram*>(std::calloc(1, sizeof(qdatagram)));
    if (dqp == nullptr) {
        syslog(LOG_ERR, "getnetconf: malloc: %m");
        std::exit(12);
    }
    dqp->dq_addr = ep.addr;
    dqp->dq_port = ep.port;
    dqp->dq_gen = gen;
    dqp->dq_dfd = -1;
    dqp->dq_tfd = -1;
    for (int& w : dqp->dq_wfd.fd)
        w = -1;
    return dqp;
}

qdatagram* find_endpoint(const net_endpoint& ep)
{
    for (qdatagram* dqp = datagramq; dqp != nullptr; dqp = dqp->next)
        if (dqp->dq_tfd >= 0 && dqp->dq_addr == ep.addr && dqp->dq_port == ep.port)
            return dqp;
    return nullptr;
}

// Reads exactly 16 bytes, which need not end in a zero byte, hence the copy with room for one. The
// result is in network byte order; text that is no IPv4 address gives the all-ones mask, a network
// of just one address.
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

// The network list entry of one IPv4 interface address.
void note_network(uint32_t addr, uint32_t mask)
{
    if (addr == htonl(INADDR_LOOPBACK)) {
        if (!netloop_filled) {
            netloop.next = nullptr;
            netloop.my_addr = addr;
            netloop.mask = 0xFFFFFFFFu;
            netloop.addr = addr;
            netloop_filled = true;
            ddt_printf(1, "loopback address: x%lx\n", static_cast<unsigned long>(addr));
        }
        return;
    }
    // An address that went away and came back keeps its one entry.
    if (nettab_has_interface(addr, mask))
        return;
    netinfo* ni = netinfo_new(addr, mask);
    if (ni == nullptr)
        panic("malloc(netinfo)");
    nettab_insert_interface(ni);
}

// The interfaces' addresses of both families, noting the IPv4 networks;
// these are the addresses listened on when no "listen-on" line names any.
// IPv6 link-local addresses are left out: they are usable only together
// with their interface, and no client reaches a name server by them.
// 0, or -1 when the interfaces cannot be listed (logged; reported at
// start-up).
int scan_interfaces(std::vector<wanted_addr>& found, bool startup)
{
    char ab[NA_TEXT_MAX];
    int n = get_interface_list(if_entries, static_cast<int>(sizeof if_entries / sizeof if_entries[0]));
    int n6 = n < 0 ? 0 : get_interface_list6(if_entries6, static_cast<int>(sizeof if_entries6 / sizeof if_entries6[0]));
    if (n < 0 || n6 < 0) {
        int err = errno;
        syslog(LOG_ERR, startup ? "get interface configuration: %m - exiting" : "get interface configuration: %m");
        if (startup)
            report_startup_failure("cannot list the network interfaces: %s", std::strerror(err));
        return -1;
    }
    const uint16_t port = ntohs(ns_local_port);
    for (int i = 0; i < n; i++) {
        const if_entry& e = if_entries[i];
        if (e.ifr_addr.sin_family != AF_INET || e.ifr_addr.sin_addr.s_addr == 0)
            continue;
        const uint32_t addr = e.ifr_addr.sin_addr.s_addr;
        ddt_printf(1, "considering [%s]\n", util_ipv4_text(addr, ab, sizeof ab));
        note_network(addr, parse_mask(e.ifr_mask));
        found.push_back({{na_from_v4(addr), port}, false});
    }
    for (int i = 0; i < n6; i++) {
        const net_addr a = na_from_v6(if_entries6[i].addr);
        if (na_is_any(a) || na_is_link_local(a))
            continue;
        ddt_printf(1, "considering [%s]\n", text(a, ab, sizeof ab));
        found.push_back({{a, port}, false});
        // Its network, for sorting answers to clients on it.
        const net_prefix p = na_prefix_of(a, if_entries6[i].prefix_len);
        if (!nettab_has_interface6(p)) {
            netinfo* ni = netinfo_new6(p);
            if (ni == nullptr)
                panic("malloc(netinfo)");
            nettab_insert_interface(ni);
        }
    }
    return 0;
}

// The any-address socket the server's own queries leave from, made once.
// It is bound to a port the system picks, so that it shares no port with
// the listening sockets nor with another server on this machine.  0, or
// -1 when it cannot be had (logged and reported).
int open_query_socket(time_t gen)
{
    const int fd = open_udp(net_endpoint{na_from_v4(0), 0}, true);
    if (fd < 0) {
        if (fd != NO_SOCKET)
            report_startup_failure("cannot bind the query socket: %s", std::strerror(errno));
        syslog(LOG_ERR, "exiting");
        return -1;
    }
    qdatagram* dqp = new_entry(net_endpoint{na_from_v4(0), 0}, gen);
    dqp->dq_addr = net_addr{};
    dqp->dq_dfd = fd;
    dqp->next = datagramq;
    datagramq = dqp;
    watch(dqp->dq_dfd);
    query_socket = dqp->dq_dfd;
    return 0;
}

// Opens the sockets of the addresses in want that have none yet and stamps
// the others with gen.  At start-up a failure to bind ends the scan with
// -1 (errno set, logged) unless the address came from an interface and is
// not yet usable there; later a failure is logged and the address tried
// again at the next scan.
int open_wanted(const std::vector<wanted_addr>& want, time_t gen, bool startup)
{
    char ab[NA_TEXT_MAX];
    std::vector<qdatagram*> opened;
    for (const wanted_addr& w : want) {
        if (qdatagram* old = find_endpoint(w.ep); old != nullptr) {
            if (old->dq_gen == gen)
                ddt_printf(1, "dup interface address %s\n", text(w.ep.addr, ab, sizeof ab));
            old->dq_gen = gen;
            continue;
        }
        qdatagram* dqp = new_entry(w.ep, gen);
        dqp->dq_tfd = open_tcp(w.ep, startup, w.listed);
        if (dqp->dq_tfd < 0) {
            const int err = errno;
            const bool made = dqp->dq_tfd != NO_SOCKET;
            std::free(dqp);
            if (!startup || (made && !w.listed && err == EADDRNOTAVAIL))
                continue;
            errno = err;
            return -1;
        }
        dqp->next = datagramq;
        datagramq = dqp;
        opened.push_back(dqp);
    }
    // The datagram sockets once every TCP socket is bound: a port another
    // server holds is reported by the TCP bind and its retries.
    for (qdatagram* dqp : opened) {
        const net_endpoint ep{dqp->dq_addr, dqp->dq_port};
        const int threads = ns_socket_threads();
        dqp->dq_dfd = open_udp(ep, startup, threads > 1);
        if (dqp->dq_dfd < 0) {
            const int err = errno;
            if (startup) {
                if (dqp->dq_dfd != NO_SOCKET)
                    report_startup_failure("cannot bind UDP port %d on %s: %s", ep.port,
                                           text(ep.addr, ab, sizeof ab), std::strerror(err));
                syslog(LOG_ERR, "exiting");
                return -1;
            }
            // Dropped again: the next scan tries it afresh.
            dqp->dq_gen = 0;
            continue;
        }
        watch(dqp->dq_dfd);
        watch(dqp->dq_tfd);
        // The answering threads' sockets beside it.
        for (int k = 1; k < threads; k++) {
            dqp->dq_wfd[k] = open_udp(ep, startup, true);
            if (dqp->dq_wfd[k] == NO_SOCKET && startup)
                return -1;
            if (dqp->dq_wfd[k] < 0)
                syslog(LOG_NOTICE, "answering thread %d gets no socket on [%s].%u: %m", k,
                       text(ep.addr, ab, sizeof ab), unsigned(ep.port));
        }
        if (workers_running() > 0)
            workers_adopt(ep, dqp->dq_wfd.data());
        ddt_printf(1, "listening [%s].%u\n", text(ep.addr, ab, sizeof ab), unsigned(ep.port));
        syslog(LOG_NOTICE, "listening on [%s] port %u (UDP and TCP)", text(ep.addr, ab, sizeof ab),
               unsigned(ep.port));
    }
    return 0;
}

// Closes the listening addresses this scan did not want.
void drop_unwanted(time_t gen)
{
    char ab[NA_TEXT_MAX];
    for (qdatagram** pp = &datagramq; *pp != nullptr;) {
        qdatagram* dqp = *pp;
        if (dqp->dq_tfd < 0 || dqp->dq_gen == gen) {
            pp = &dqp->next;
            continue;
        }
        if (dqp->dq_dfd >= 0)
            syslog(LOG_NOTICE, "interface [%s] missing; deleting", text(dqp->dq_addr, ab, sizeof ab));
        forget(dqp->dq_dfd);
        forget(dqp->dq_tfd);
        if (workers_running() > 0) {
            workers_drop(net_endpoint{dqp->dq_addr, dqp->dq_port});
        } else {
            for (int w : dqp->dq_wfd.fd)
                if (w >= 0)
                    close_socket(w);
        }
        *pp = dqp->next;
        std::free(dqp);
    }
}

// The class network of every interface network that is subnetted.
void add_class_networks()
{
    for (netinfo* ni = nettab; ni != nullptr; ni = ni->next) {
        if (ni->prefix6.addr.family != 0)
            continue;  // IPv6 networks have no class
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

int scan(bool startup)
{
    // The listening table and the network list change under the answering
    // threads' reads.
    db_exclusive_guard exclusive;
    gettime();
    // The stamp of this scan: the time, made strictly newer than the last
    // scan's so two scans in one second still tell their interfaces apart.
    time_t gen = tt.tv_sec > last_gen ? tt.tv_sec : last_gen + 1;
    last_gen = gen;

    std::vector<wanted_addr> want;
    if (scan_interfaces(want, startup) != 0)
        return -1;  // later scans keep the sockets they have
    if (!listen_wanted.empty()) {
        want.clear();
        for (const net_endpoint& ep : listen_wanted)
            want.push_back({ep, true});
    }
    if (open_wanted(want, gen, startup) != 0)
        return -1;
    drop_unwanted(gen);
    if (!first_scan_done) {
        first_scan_done = true;
        if (open_query_socket(gen) != 0)
            return -1;
    }
    add_class_networks();
    return 0;
}

}  // namespace

int net_open_listener()
{
    if (first_scan_done) {
        getnetconf();
        return 0;
    }
    return scan(true);
}

void getnetconf()
{
    (void)scan(!first_scan_done);
}

bool net_is_listening_tcp(int fd)
{
    if (fd < 0)
        return false;
    for (qdatagram* dqp = datagramq; dqp != nullptr; dqp = dqp->next)
        if (dqp->dq_tfd == fd)
            return true;
    return false;
}
