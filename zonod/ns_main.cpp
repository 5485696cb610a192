// The server's process entry: start-up in its fixed order (paths, command
// line, PID file, listening socket, interface sockets, boot file), then the
// main loop that waits on every socket, acts on the request flags, reads
// datagrams and TCP requests and hands them to ns_req.
#include "ns_main.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compat/debug.h"
#include "compat/paths.h"
#include "compat/registry.h"
#include "compat/syslog.h"
#include "maint.h"
#include "ns_init.h"
#include "ns_req.h"
#include "settings.h"
#include "wks_lists.h"
#include "dumps.h"
#include "ns_seams.h"
#include "trace.h"
#include "resolver/res.h"
#include "resolver/wire.h"

#ifndef ZONOD_VERSION_TEXT
// Used only when the build does not define the version text itself; it appears in the start-up log
// line and in the debug trace.
#define ZONOD_VERSION_TEXT "zonod95"
#endif

int vs = -1;
fd_list ns_readset;

namespace {

// Grown on demand by pass_mark_ready and zeroed by ns_loop after each wait that reports something.
// A descriptor beyond its end counts as not ready.
std::vector<uint8_t> ready_bits;  // indexed by descriptor: readable in this pass
// The last id handed out. forward_id_next adds one before returning, so after a seed of 7 the
// first id is 8.
uint16_t forward_id = 0;
// Holds at most 9 characters and the terminator. An empty string means there was nothing to read,
// and restore_pid_file then writes nothing.
char pid_previous[10];            // the PID file's content before this start

// Datagram receive areas for one batch.
uint8_t udp_bufs[NS_UDP_BURST][NS_UDP_BUFSIZE];
// Slot i is the sender of the datagram in udp_bufs[i]; the two arrays must stay in step.
sockaddr_in udp_from[NS_UDP_BURST];

void usage()
{
    std::fputs(NS_USAGE, stderr);
}

// Runs in signal context, so it only raises a flag and wakes the loop; the stop itself happens in
// ns_loop. errno is saved because the signal may land between a failed call and the code that
// reads its errno.
void on_stop_signal(int)
{
    int saved = errno;
    need_stop = 1;
    ns_wakeup();
    errno = saved;
}

void on_reload_signal(int)
{
    int saved = errno;
    need_reload = 1;
    ns_wakeup();
    errno = saved;
}

void setup_signals()
{
    // Opened before any handler is installed, because both handlers call ns_wakeup.
    wakeup_open();
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_stop_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = on_reload_signal;
    sigaction(SIGHUP, &sa, nullptr);
    // With SIGPIPE ignored, writing to a connection whose peer has gone fails with EPIPE instead
    // of ending the process.
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
}

// Parses "port" or "port/localport" into network-order ports; -1 when a
// number is missing, not decimal or outside 1..65535.
int parse_ports(const char* text, uint16_t* port, uint16_t* local)
{
    // Parses one number and leaves *end at the first character after it. The leading digit is
    // checked by hand because strtol would also accept blanks and a sign; errno catches values too
    // large for a long.
    auto one = [](const char* s, const char** end) -> long {
        if (*s < '0' || *s > '9')
            return -1;
        char* e = nullptr;
        errno = 0;
        long v = std::strtol(s, &e, 10);
        if (errno != 0 || v < 1 || v > 65535)
            return -1;
        *end = e;
        return v;
    };
    const char* end = nullptr;
    long p = one(text, &end);
    if (p < 0)
        return -1;
    // Without a second number the local port equals the port: "53" gives 53 for both, "5300/53"
    // gives 5300 and 53. "53/" fails because no digit follows the slash, and "53x" fails on the
    // leftover text. The outputs are written only once the whole text has passed, so a failure
    // leaves both ports as they were.
    long lp = p;
    if (*end == '/') {
        lp = one(end + 1, &end);
        if (lp < 0)
            return -1;
    }
    if (*end != '\0')
        return -1;
    *port = htons(static_cast<uint16_t>(p));
    *local = htons(static_cast<uint16_t>(lp));
    return 0;
}

// Copies src with its terminator, or returns -1 and leaves dst untouched when it does not fit.
// Text is never cut short: 10 characters need a dstsiz of at least 11.
int copy_text(char* dst, size_t dstsiz, const char* src)
{
    size_t n = std::strlen(src);
    if (n >= dstsiz)
        return -1;
    std::memcpy(dst, src, n + 1);
    return 0;
}

void read_pid_file()
{
    pid_previous[0] = '\0';
    FILE* f = std::fopen(path_pidfile, "r");
    if (f == nullptr)
        return;
    if (std::fgets(pid_previous, sizeof pid_previous, f) == nullptr)
        pid_previous[0] = '\0';
    std::fclose(f);
}

void write_pid_text(const char* text)
{
    FILE* f = std::fopen(path_pidfile, "w");
    if (f == nullptr) {
        syslog(LOG_NOTICE, "can't write %s: %m", path_pidfile);
        return;
    }
    std::fputs(text, f);
    if (std::fclose(f) != 0)
        syslog(LOG_NOTICE, "can't write %s: %m", path_pidfile);
}

void write_pid_file()
{
    char text[24];
    std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
    write_pid_text(text);
}

// Puts back the PID file of the server that holds the port.
void restore_pid_file()
{
    // atol gives 0 for an empty or non-numeric text, so only content that starts with a nonzero
    // number is put back.
    if (std::atol(pid_previous) != 0)
        write_pid_text(pid_previous);
}

// The listening TCP socket on 0.0.0.0 and the local port; a port in use is
// tried NS_BIND_ATTEMPTS times NS_BIND_PAUSE seconds apart.  Failures end
// the server with status 1.
void open_listener()
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_ANY);
    sin.sin_port = ns_local_port;
    for (int attempt = 1;; attempt++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            syslog(LOG_ERR, "socket(SOCK_STREAM): %m");
            std::exit(1);
        }
        // SO_REUSEADDR lets a restarted server bind while connections of the previous run are
        // still in TIME_WAIT.
        int on = 1;
        int err = 0;
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
            syslog(LOG_NOTICE, "setsockopt(vs, reuseaddr): %m");
            err = errno;
            close_socket(fd);
            if (attempt < NS_BIND_ATTEMPTS)
                continue;
        } else if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0) {
            vs = fd;
            break;
        } else {
            err = errno;
            close_socket(fd);
            // Only a busy port is worth waiting for; other bind errors end the server at once.
            // With 6 attempts and 3 seconds between them, a port that stays busy costs five
            // pauses, 15 seconds, before the exit.
            if (err == EADDRINUSE && attempt < NS_BIND_ATTEMPTS) {
                sleep(NS_BIND_PAUSE);
                continue;
            }
        }
        if (err == EADDRINUSE) {
            syslog(LOG_NOTICE, "There may be a name server already running");
            syslog(LOG_ERR, "exiting");
        } else {
            // close_socket may have changed errno, so the saved value is put back for %m.
            errno = err;
            syslog(LOG_ERR, "bind(vs, [%s].%d): %m", inet_ntoa(sin.sin_addr), ntohs(ns_local_port));
        }
        restore_pid_file();
        std::exit(1);
    }
    if (listen(vs, NS_LISTEN_BACKLOG) < 0) {
        syslog(LOG_ERR, "listen(vs, 5): %m");
        std::exit(1);
    }
    // Non-blocking, so that a client that goes away between the wait and
    // the accept cannot stop the loop.
    int fl = fcntl(vs, F_GETFL);
    if (fl >= 0)
        (void)fcntl(vs, F_SETFL, fl | O_NONBLOCK);
}

void trace_network_list()
{
    if (ddt == nullptr)
        return;
    std::fprintf(ddt, "Network and sort list:\n");
    for (netinfo* ni = nettab; ni != nullptr; ni = ni->next) {
        in_addr a{};
        a.s_addr = ni->my_addr;
        std::fprintf(ddt, "addr x%lx mask x%lx", static_cast<unsigned long>(ni->addr),
                     static_cast<unsigned long>(ni->mask));
        std::fprintf(ddt, " my_addr x%lx", static_cast<unsigned long>(ni->my_addr));
        std::fprintf(ddt, " %s\n", inet_ntoa(a));
    }
}

// Each pass first acts on the request flags, then on a due retry, and only then waits. After the
// wait it serves datagrams, new connections and TCP requests, in that order. Every continue leads
// back to the flags, so a request raised meanwhile is seen before the next wait.
[[noreturn]] void ns_loop()
{
    write_pid_file();
    syslog(LOG_NOTICE, "Ready to answer queries.\n");
    prime_cache();
    std::vector<pollfd> pfds;
    // Room for a full read set plus the wake-up descriptor, so the vector never reallocates in the
    // loop.
    pfds.reserve(NS_READSET_MAX + 1);
    for (;;) {
        if (ddt != nullptr && debug == 0) {
            FILE* f = ddt;
            std::fprintf(f, "Debug turned OFF\n");
            // Cleared before the file is closed, so that no trace call finds a pointer to a closed
            // stream.
            ddt = nullptr;
            close_file(f);
        }
        // Checked ahead of the other requests: a pending reload or dump is not carried out once a
        // stop is asked for.
        if (need_stop) {
            need_stop = 0;
            syslog(LOG_NOTICE, "zonod95: service stopped");
            if (ddt != nullptr)
                std::fflush(ddt);
            std::exit(0);
        }
        // The flag is cleared before the work, here and below. A request that arrives while the
        // work runs sets it again and is handled in the next pass; clearing afterwards would lose
        // it.
        if (need_reload) {
            need_reload = 0;
            reload();
        }
        if (need_stats) {
            need_stats = 0;
            ns_stats();
        }
        if (need_loadxfer) {
            need_loadxfer = 0;
            loadxfer();
        }
        if (need_maint) {
            need_maint = 0;
            ns_maint();
        }
        if (need_dump) {
            need_dump = 0;
            doadump();
        }

        // -1 waits without limit, which is right when no retry is listed and accepting is not
        // paused.
        int timeout = -1;
        time_t when = 0;
        if (retry_list_first_time(&when)) {
            gettime();
            // A due entry is run at once and the pass starts over, so several due entries are
            // worked off one per pass with the flags checked in between.
            if (when <= tt.tv_sec) {
                retry_list_run_first();
                continue;
            }
            time_t secs = when - tt.tv_sec;
            // poll takes milliseconds in an int. A retry 5 seconds away gives 5000; anything
            // beyond 2147483 seconds is held at 2147483000 to avoid overflow, and the loop simply
            // works out the rest after that wait.
            timeout = secs > INT_MAX / 1000 ? INT_MAX / 1000 * 1000 : static_cast<int>(secs) * 1000;
        }
        bool paused = ns_accept_paused();
        // While accepting is paused the wait is capped at one second, so the pause is looked at
        // again even if no socket becomes readable.
        if (paused && (timeout < 0 || timeout > 1000))
            timeout = 1000;

        pfds.clear();
        {
            // The lock covers only the copying. Holding it during poll would block a transfer
            // thread that wants to close its connection.
            std::lock_guard<std::recursive_mutex> g(stream_lock);
            for (int i = 0; i < ns_readset.count; i++) {
                // A connection waiting on the listening socket would make poll return immediately,
                // again and again, while nothing accepts it.
                if (paused && ns_readset.fds[i] == vs)
                    continue;
                pfds.push_back({ns_readset.fds[i], POLLIN, 0});
            }
        }
        if (wakeup_fd() >= 0)
            pfds.push_back({wakeup_fd(), POLLIN, 0});

        int r = poll(pfds.data(), pfds.size(), timeout);
        gettime();
        if (r < 0) {
            // EINTR is the normal result of a signal, whose flag the next pass picks up. Other
            // errors are likely to repeat, so the long sleep keeps the loop from spinning and
            // flooding the log.
            if (errno != EINTR) {
                syslog(LOG_ERR, "select: %m");
                sleep(60);
            }
            continue;
        }
        if (r == 0)
            continue;
        // Drops what earlier passes marked, so that only sockets reported by this wait are read.
        std::fill(ready_bits.begin(), ready_bits.end(), 0);
        for (const pollfd& p : pfds) {
            if (p.fd == wakeup_fd()) {
                if (p.revents != 0)
                    wakeup_drain();
                continue;
            }
            // Errors and hang-ups count as readable too: the read that follows is what brings the
            // condition to light.
            if ((p.revents & (POLLIN | POLLERR | POLLHUP)) != 0)
                pass_mark_ready(p.fd);
        }
        ns_udp_pass();
        if (vs >= 0 && pass_ready(vs)) {
            // Starting over skips the TCP reads of this pass, but nothing is lost: poll reports a
            // socket again as long as it has unread data.
            if (ns_tcp_accept() != 0)
                continue;
        }
        ns_tcp_read_pass();
    }
}

} // namespace

// ---- read set ---------------------------------------------------------------

int readset_add(int fd)
{
    // readset_has takes the same lock again, which works because stream_lock is recursive.
    std::lock_guard<std::recursive_mutex> g(stream_lock);
    if (readset_has(fd))
        return 0;
    if (ns_readset.count >= NS_READSET_MAX)
        return -1;
    ns_readset.fds[ns_readset.count++] = fd;
    return 0;
}

void readset_remove(int fd)
{
    std::lock_guard<std::recursive_mutex> g(stream_lock);
    for (int i = 0; i < ns_readset.count; i++) {
        if (ns_readset.fds[i] != fd)
            continue;
        // Closes the gap and keeps the order: removing 7 from 4, 7, 9 moves one entry and leaves
        // 4, 9. For the last entry zero bytes are moved.
        std::memmove(&ns_readset.fds[i], &ns_readset.fds[i + 1],
                     sizeof(int) * static_cast<size_t>(ns_readset.count - i - 1));
        ns_readset.count--;
        return;
    }
}

bool readset_has(int fd)
{
    std::lock_guard<std::recursive_mutex> g(stream_lock);
    for (int i = 0; i < ns_readset.count; i++)
        if (ns_readset.fds[i] == fd)
            return true;
    return false;
}

bool pass_ready(int fd)
{
    return fd >= 0 && static_cast<size_t>(fd) < ready_bits.size() && ready_bits[static_cast<size_t>(fd)] != 0;
}

void pass_mark_ready(int fd)
{
    if (fd < 0)
        return;
    // Grows to exactly fd + 1 entries; the new ones start as not ready.
    if (static_cast<size_t>(fd) >= ready_bits.size())
        ready_bits.resize(static_cast<size_t>(fd) + 1, 0);
    ready_bits[static_cast<size_t>(fd)] = 1;
}

void pass_clear_ready(int fd)
{
    // pass_ready also does the bounds check, so a negative or unknown descriptor is ignored.
    if (pass_ready(fd))
        ready_bits[static_cast<size_t>(fd)] = 0;
}

// ---- small services ---------------------------------------------------------

uint16_t forward_id_next()
{
    forward_id = static_cast<uint16_t>(forward_id + 1);  // 0xFFFF wraps to 0
    return forward_id;
}

void forward_id_seed(uint16_t seed)
{
    forward_id = seed;
}

// ---- datagrams --------------------------------------------------------------

void ns_udp_pass()
{
    for (qdatagram* dqp = datagramq; dqp != nullptr; dqp = dqp->next) {
        int fd = dqp->dq_dfd;
        if (!pass_ready(fd))
            continue;
        // At most NS_UDP_BURST datagrams are taken per pass. Any left over make the next poll
        // return at once, so a busy socket cannot keep the others waiting.
        pass_clear_ready(fd);
        mmsghdr msgs[NS_UDP_BURST];
        iovec iovs[NS_UDP_BURST];
        // The headers are rebuilt for each socket because recvmmsg writes into them, including the
        // sender address length.
        std::memset(msgs, 0, sizeof msgs);
        for (int i = 0; i < NS_UDP_BURST; i++) {
            iovs[i] = {udp_bufs[i], NS_UDP_BUFSIZE};
            msgs[i].msg_hdr.msg_iov = &iovs[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_name = &udp_from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof udp_from[i];
        }
        // MSG_DONTWAIT makes the call return with what is there instead of waiting for a full
        // batch.
        int got = recvmmsg(fd, msgs, NS_UDP_BURST, MSG_DONTWAIT, nullptr);
        if (got < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                syslog(LOG_INFO, "recvfrom: %m");
            continue;
        }
        // The answers of this batch go out together after it (each buffer
        // holds its own answer until then).
        ns_req_batch_begin(fd);
        for (int i = 0; i < got; i++) {
            int len = static_cast<int>(msgs[i].msg_len);
            if (len > NS_UDP_BUFSIZE)
                len = NS_UDP_BUFSIZE;
            uint8_t* buf = udp_bufs[i];
            if (len == 0 || (len == 1 && buf[0] == 0))
                continue;  // a wake-up
            if (ddt_on(1)) {
                // ctime_r needs at least 26 bytes and ends its text with a newline, which is why
                // the trace format below has none.
                char now[32];
                time_t t = tt.tv_sec;
                if (ctime_r(&t, now) == nullptr)
                    std::strcpy(now, "?\n");
                ddt_printf(1, "\ndatagram from [%s].%d, fd %d, len %d; now %s",
                           inet_ntoa(udp_from[i].sin_addr), ntohs(udp_from[i].sin_port), fd, len,
                           now);
            }
            if (len < DNS_HEADER_SIZE)
                continue;  // too short for a header: dropped
            if (ddt_on(10))
                trace_message(buf, len);
            gettime();
            ns_req(buf, len, NS_UDP_BUFSIZE, nullptr, &udp_from[i], fd);
        }
        ns_req_batch_flush();
    }
}

// ---- command line and start-up ----------------------------------------------

int ns_parse_args(int argc, char** argv, char* bootfile, size_t bootsiz)
{
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (a[0] != '-') {
            if (copy_text(bootfile, bootsiz, a) != 0) {
                usage();
                return -1;
            }
            continue;
        }
        // Letters can share one word, and each that needs a value takes the next unused word. For
        // "-bp file 53", b takes "file" and moves i on, then p finds "53" at the new i + 1. A lone
        // "-" has no letters and is ignored.
        for (const char* p = a + 1; *p != '\0'; p++) {
            switch (*p) {
            case 'b':
                if (i + 1 >= argc || copy_text(bootfile, bootsiz, argv[i + 1]) != 0) {
                    usage();
                    return -1;
                }
                i++;
                break;
            case 'd': {
                // A following word that starts with a dash is taken as the next option, not as a
                // level.
                if (i + 1 < argc && argv[i + 1][0] == '-')
                    break;  // no level and no effect
                int level = 1;
                if (i + 1 < argc) {
                    level = std::atoi(argv[++i]);
                    // Text without a leading number gives 0 from atoi, so "-d x" and "-d 0" both
                    // mean level 1.
                    if (level <= 0)
                        level = 1;
                }
                debug = level;
                ns_debug_open();
                break;
            }
            case 'p':
                // Both ports are stored in network order, ready for a socket address.
                if (i + 1 >= argc || parse_ports(argv[i + 1], &ns_port, &ns_local_port) != 0) {
                    usage();
                    return -1;
                }
                i++;
                break;
            case 'q':
                query_log = 1;
                break;
            case 'r':
                no_recursion = 1;
                break;
            default:
                usage();
                return -1;
            }
        }
    }
    return 0;
}

int ns_main(int argc, char** argv)
{
    install_new_handler();
    setup_paths();
    setup_signals();
    // Defaults are set before the command line is parsed, so that -p can replace them.
    ns_port = htons(DNS_PORT);
    ns_local_port = htons(DNS_PORT);
    gettime();
    // Relies on the gettime call just above for the microseconds.
    std::srand(static_cast<unsigned>(getpid()) + static_cast<unsigned>(tt.tv_usec));

    char bootfile[PATH_TEXT_MAX];
    // A default path that does not fit leaves the name empty; the command line can still supply
    // one.
    if (copy_text(bootfile, sizeof bootfile, path_boot) != 0)
        bootfile[0] = '\0';
    if (ns_parse_args(argc, argv, bootfile, sizeof bootfile) != 0)
        return 1;

    // The debug file is open at this point only if -d took effect during parsing.
    if (ddt != nullptr) {
        std::fprintf(ddt, "Debug turned ON, Level %d\n", debug);
        std::fprintf(ddt, "Version = %s\n", ZONOD_VERSION_TEXT);
        std::fprintf(ddt, "bootfile = %s\n", bootfile);
    }

    // The old content must be read before write_pid_file truncates the file. If open_listener then
    // finds the port taken, it is the only copy from which the running server's PID can be
    // restored.
    read_pid_file();
    write_pid_file();

    syslog(LOG_NOTICE, "starting.  %s", ZONOD_VERSION_TEXT);
    no_log = static_cast<uint8_t>(read_no_log_parameter());
    if (no_log)
        syslog(LOG_WARNING, "NoLog Flag is Enabled/On during startup (No Informational messages will be logged!)\n");

    forward_id_seed(resolver_random_id());

    open_listener();
    readset_add(vs);
    getnetconf();
    gettime();
    load_service_lists();

    ns_init(bootfile);

    trace_network_list();
    set_boot_time();
    ddt_printf(1, "database initialized\n");

    // Filled in before the control thread starts, so no second thread can see it half set.
    wakeup_addr = {};
    wakeup_addr.sin_family = AF_INET;
    wakeup_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    wakeup_addr.sin_port = ns_local_port;
    if (start_control_thread() != 0) {
        syslog(LOG_ERR, "_beginthread: (corvik thread) %m");
        return 1;
    }
    ns_loop();
}
