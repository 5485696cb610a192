// The server's process entry: start-up in its fixed order (paths, command
// line, PID file, listening socket, interface sockets, boot file), then the
// main loop that acts on the request flags, drives the retry schedule of
// upstream queries and runs the passes over the sockets (room net).
#include "ns_main.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "compat/debug.h"
#include "compat/paths.h"
#include "compat/registry.h"
#include "compat/syslog.h"
#include "ctl.h"
#include "dumps.h"
#include "flags.h"
#include "handoff.h"
#include "maint.h"
#include "net.h"
#include "nettab.h"
#include "ns_init.h"
#include "panic.h"
#include "resolve.h"
#include "resolver/res.h"
#include "resolver/wire.h"
#include "settings.h"
#include "sockets.h"
#include "trace.h"
#include "wks_lists.h"

#ifndef ZONOD_VERSION_TEXT
#define ZONOD_VERSION_TEXT "zonod95"
#endif

namespace {

char pid_previous[10];            // the PID file's content before this start

void usage()
{
    std::fputs(NS_USAGE, stderr);
}

void on_stop_signal(int)
{
    int saved = errno;
    need_stop = true;
    ns_wakeup();
    errno = saved;
}

void on_reload_signal(int)
{
    int saved = errno;
    need_reload = true;
    ns_wakeup();
    errno = saved;
}

void setup_signals()
{
    wakeup_open();
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_stop_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = on_reload_signal;
    sigaction(SIGHUP, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
}

// Parses "port" or "port/localport" into network-order ports; -1 when a
// number is missing, not decimal or outside 1..65535.
int parse_ports(const char* text, uint16_t* port, uint16_t* local)
{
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
    if (std::atol(pid_previous) != 0)
        write_pid_text(pid_previous);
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

[[noreturn]] void ns_loop()
{
    write_pid_file();
    syslog(LOG_NOTICE, "Ready to answer queries.\n");
    prime_cache();
    for (;;) {
        if (ddt != nullptr && debug == 0) {
            FILE* f = ddt;
            std::fprintf(f, "Debug turned OFF\n");
            ddt = nullptr;
            close_file(f);
        }
        if (need_stop.exchange(false)) {
            syslog(LOG_NOTICE, "zonod95: service stopped");
            if (ddt != nullptr)
                std::fflush(ddt);
            std::exit(0);
        }
        if (need_reload.exchange(false))
            reload();
        if (need_stats.exchange(false))
            ns_stats();
        if (need_loadxfer.exchange(false))
            loadxfer();
        if (need_maint.exchange(false))
            ns_maint();
        if (need_dump.exchange(false))
            doadump();

        int timeout = -1;
        time_t when = 0;
        if (retry_list_first_time(&when)) {
            gettime();
            if (when <= tt.tv_sec) {
                retry_list_run_first();
                continue;
            }
            time_t secs = when - tt.tv_sec;
            timeout = secs > INT_MAX / 1000 ? INT_MAX / 1000 * 1000 : static_cast<int>(secs) * 1000;
        }
        ns_serve_pass(timeout);
    }
}

} // namespace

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
                if (i + 1 < argc && argv[i + 1][0] == '-')
                    break;  // no level and no effect
                int level = 1;
                if (i + 1 < argc) {
                    level = std::atoi(argv[++i]);
                    if (level <= 0)
                        level = 1;
                }
                debug = level;
                ns_debug_open();
                break;
            }
            case 'p':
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
    ns_port = htons(DNS_PORT);
    ns_local_port = htons(DNS_PORT);
    gettime();
    std::srand(static_cast<unsigned>(getpid()) + static_cast<unsigned>(tt.tv_usec));

    char bootfile[PATH_TEXT_MAX];
    if (copy_text(bootfile, sizeof bootfile, path_boot) != 0)
        bootfile[0] = '\0';
    if (ns_parse_args(argc, argv, bootfile, sizeof bootfile) != 0)
        return 1;

    if (ddt != nullptr) {
        std::fprintf(ddt, "Debug turned ON, Level %d\n", debug);
        std::fprintf(ddt, "Version = %s\n", ZONOD_VERSION_TEXT);
        std::fprintf(ddt, "bootfile = %s\n", bootfile);
    }

    read_pid_file();
    write_pid_file();

    syslog(LOG_NOTICE, "starting.  %s", ZONOD_VERSION_TEXT);
    no_log = static_cast<uint8_t>(read_no_log_parameter());
    if (no_log)
        syslog(LOG_WARNING, "NoLog Flag is Enabled/On during startup (No Informational messages will be logged!)\n");

    if (open_listener() != 0) {
        restore_pid_file();
        return 1;
    }
    readset_add(vs);
    getnetconf();
    gettime();
    load_service_lists();

    ns_init(bootfile);

    trace_network_list();
    set_boot_time();
    ddt_printf(1, "database initialized\n");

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
