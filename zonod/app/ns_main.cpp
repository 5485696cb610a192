// The server's process entry: start-up in its fixed order (paths, command
// line, listening socket, interface sockets, the switch to the -u user, PID
// file, boot file), then the main loop that acts on the request flags,
// drives the retry schedule of upstream queries and runs the passes over
// the sockets (room net).
#include "notify_out.h"
#include "xfrout.h"
#include "ns_main.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clock.h"
#include "compat/debug.h"
#include "compat/own_file.h"
#include "compat/paths.h"
#include "compat/registry.h"
#include "compat/syslog.h"
#include "check.h"
#include "ctl.h"
#include "dumps.h"
#include "flags.h"
#include "findns.h"
#include "handoff.h"
#include "maint.h"
#include "net.h"
#include "workers.h"
#include "db_lock.h"
#include "nettab.h"
#include "notify.h"
#include "priming.h"
#include "ns_init.h"
#include "panic.h"
#include "report.h"
#include "resolve.h"
#include "resolver/res.h"
#include "resolver/wire.h"
#include "run_user.h"
#include "settings.h"
#include "sockets.h"
#include "trace.h"
#include "wks_lists.h"

#ifndef ZONOD_VERSION_TEXT
#define ZONOD_VERSION_TEXT "zonod95"
#endif

const char* const NS_HELP =
    "Usage: zonod [-d #] [-q] [-r] [-p port[/localport]] [[-b] bootfile]\n"
    "       zonod95 [-u user] -c [[-b] bootfile]\n"
    "       zonod95 -h | --help | -V | --version\n"
    "The name server: serves the zones its boot file names, on every local address (or the listen-on ones).\n"
    "  -b FILE       the boot file (default <windir>/ZONOD.BOOT, else <windir>/ZONOD.INI)\n"
    "  -c            check the boot file and its zones as a start would, bind and write nothing\n"
    "  -d [LEVEL]    debug trace at LEVEL (default 1) into <system dir>/ZONOD.RUN\n"
    "  -p PORT[/LP]  port of other servers (default 53), and the port to listen on (LP, else PORT)\n"
    "  -q            log every query\n"
    "  -r            no recursion\n"
    "  -u USER       run as USER and its groups once the sockets are bound\n"
    "  -h, --help    this text\n"
    "  -V, --version the version\n";

namespace {

pid_t pid_written = 0;  // this process wrote the PID file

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
    struct sigaction sa {};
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

// Removes the PID file when it still names this process (at the end of
// the process, clean stop or not: the process it names is gone).
void remove_pid_file()
{
    if (pid_written == 0 || pid_written != getpid())
        return;
    char text[24] = "";
    FILE* f = std::fopen(path_pidfile, "r");
    if (f == nullptr)
        return;
    bool ours = std::fgets(text, sizeof text, f) != nullptr && std::atol(text) == long(pid_written);  // NOLINT(cert-err34-c): garbage is no match
    std::fclose(f);
    if (ours && unlink(path_pidfile) != 0)
        syslog(LOG_NOTICE, "can't remove %s: %m", path_pidfile);
}

// Writes the PID file: only once the sockets are bound, so that a second
// server that cannot have the port never touches the running one's file.
void write_pid_file()
{
    char text[24];
    std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
    FILE* f = own_file_fopen(path_pidfile, "w");
    if (f == nullptr) {
        syslog(LOG_NOTICE, "can't write %s: %s", path_pidfile, own_file_strerror(errno));
        return;
    }
    std::fputs(text, f);
    if (std::fclose(f) != 0) {
        syslog(LOG_NOTICE, "can't write %s: %m", path_pidfile);
        return;
    }
    if (pid_written == 0)
        std::atexit(remove_pid_file);
    pid_written = getpid();
}

// Records how this server was started, for a restart by the control
// applet: "<windir>/ZONOD.ARGS" beside the PID file, fields ending in a
// zero byte: "ZONOD.ARGS 1", "systemd" when a service manager started it
// (else empty), the working directory, then every argument after the
// program's name.  Written before the switch to the -u user, so that a
// file of root's is one the user could not have written.
void write_args_file(int argc, char** argv)
{
    char path[PATH_TEXT_MAX + 16];
    std::snprintf(path, sizeof path, "%s", path_pidfile);
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return;
    std::snprintf(slash + 1, sizeof path - size_t(slash + 1 - path), "ZONOD.ARGS");
    std::string text = "ZONOD.ARGS 1";
    text.push_back('\0');
    if (notify_managed())
        text += "systemd";
    text.push_back('\0');
    char cwd[PATH_TEXT_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr)
        text += cwd;
    text.push_back('\0');
    for (int i = 1; i < argc; i++) {
        text += argv[i];
        text.push_back('\0');
    }
    int fd = own_file_open(path, O_WRONLY | O_TRUNC);
    if (fd < 0) {
        syslog(LOG_NOTICE, "can't write %s: %s", path, own_file_strerror(errno));
        return;
    }
    bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (close(fd) != 0 || !written)
        syslog(LOG_NOTICE, "can't write %s: %m", path);
}

// With -u: makes the log and debug files, when they do not exist yet, as
// files of that user, so that the user (and the transfer agent, which
// appends to the log) can still write them after the switch.  A file that
// exists is left as it is; O_EXCL and O_NOFOLLOW keep this from touching
// anything but a new file.
void precreate_for_user(const run_user& u)
{
    if (geteuid() != 0)
        return;
    char log_path[PATH_TEXT_MAX + 16];
    std::snprintf(log_path, sizeof log_path, "%szonod95.log", path_sysdir);
    const char* paths[] = {log_path, debug > 0 ? path_debug : nullptr};
    for (const char* p : paths) {
        if (p == nullptr)
            continue;
        int fd = open(p, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, OWN_FILE_MODE);
        if (fd < 0)
            continue;
        if (fchown(fd, u.ru_uid, u.ru_gid) != 0)
            syslog(LOG_NOTICE, "can't give %s to %s: %m", p, u.ru_name);
        close(fd);
    }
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

// The secondaries of the zones whose serial changed are told (NOTIFY)
// only after the journal pass: an IXFR they ask for then finds the
// differences to the new serial instead of getting the whole zone.
void announce_changes()
{
    // The zone flags that say what was announced are read by the
    // answering threads.
    db_exclusive_guard g;
    notify_changed_zones();
}

[[noreturn]] void ns_loop()
{
    write_pid_file();
    syslog(LOG_NOTICE, "Ready to answer queries.\n");
    notify_send("READY=1");
    prime_cache();
    for (;;) {
        if (ddt != nullptr && debug == 0) {
            // Outbound transfer threads may be tracing (ddt_printf_shared).
            std::lock_guard<std::mutex> g(ddt_lock);
            FILE* f = ddt;
            std::fprintf(f, "Debug turned OFF\n");
            ddt = nullptr;
            close_file(f);
        }
        if (need_stop.exchange(false)) {
            syslog(LOG_NOTICE, "zonod95: service stopped");
            notify_send("STOPPING=1");
            workers_stop();
            if (ddt != nullptr)
                std::fflush(ddt);
            std::exit(0);  // the PID file goes at exit
        }
        // What changes the zones, the settings or the network list runs
        // while no answering thread answers.
        char why[CTL_REPLY_MAX];
        if (need_reload.exchange(false)) {
            uint64_t covered = ctl_action_begin(CTL_ACTION_RELOAD);
            notify_send("RELOADING=1");
            int rc;
            {
                db_exclusive_guard g;
                rc = reload(why, sizeof why);
            }
            // The journal pass walks the zones as a transfer does: outside
            // the exclusive section (its read steps would wait on it).
            xfr_journal_zones();
            announce_changes();
            notify_send("READY=1");
            ctl_action_done(CTL_ACTION_RELOAD, covered, rc == 0 ? nullptr : why);
        }
        if (need_stats.exchange(false)) {
            uint64_t covered = ctl_action_begin(CTL_ACTION_STATS);
            int rc = ns_stats(why, sizeof why);
            ctl_action_done(CTL_ACTION_STATS, covered, rc == 0 ? nullptr : why);
        }
        if (need_loadxfer.exchange(false)) {
            {
                db_exclusive_guard g;
                loadxfer();
            }
            xfr_journal_zones();
            announce_changes();
        }
        if (need_maint.exchange(false)) {
            db_exclusive_guard g;
            ns_maint();
        }
        if (need_dump.exchange(false)) {
            uint64_t covered = ctl_action_begin(CTL_ACTION_DUMP);
            int rc = doadump(why, sizeof why);
            ctl_action_done(CTL_ACTION_DUMP, covered, rc == 0 ? nullptr : why);
        }

        // A root priming that answering or the server's own queries asked for
        // (findns fell back to the hints): prime_cache clears the request.
        if (prime_needed)
            prime_cache();

        int timeout = -1;
        int64_t when = 0;
        if (retry_list_first_time(&when)) {
            gettime();
            int64_t now = resolve_now_ms();
            if (when <= now) {
                resolve_retry_list_run_first();
                continue;
            }
            int64_t ms = when - now;
            timeout = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
        }
        ns_serve_pass(timeout);
    }
}

}  // namespace

// ---- command line and start-up ----------------------------------------------

int ns_parse_args(int argc, char** argv, char* bootfile, size_t bootsiz, ns_cmdline* cl)
{
    ns_cmdline ignored;
    if (cl == nullptr)
        cl = &ignored;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0) {
            cl->help = true;
            continue;
        }
        if (std::strcmp(a, "--version") == 0) {
            cl->version = true;
            continue;
        }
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
                    level = std::atoi(argv[++i]);  // NOLINT(cert-err34-c): -d keeps its atoi reading
                    if (level <= 0)
                        level = 1;
                }
                debug = level;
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
            case 'c':
                cl->check = true;
                break;
            case 'h':
                cl->help = true;
                break;
            case 'V':
                cl->version = true;
                break;
            case 'u':
                if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                    usage();
                    return -1;
                }
                cl->user = argv[++i];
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
    util_install_new_handler();
    setup_paths();
    setup_signals();
    ns_port = htons(DNS_PORT);
    ns_local_port = htons(DNS_PORT);
    gettime();
    std::srand(static_cast<unsigned>(getpid()) + static_cast<unsigned>(tt.tv_usec));

    char bootfile[PATH_TEXT_MAX];
    if (copy_text(bootfile, sizeof bootfile, path_boot) != 0)
        bootfile[0] = '\0';
    ns_cmdline cl;
    if (ns_parse_args(argc, argv, bootfile, sizeof bootfile, &cl) != 0)
        return 1;
    if (cl.help) {
        std::fputs(NS_HELP, stdout);
        return 0;
    }
    if (cl.version) {
        std::printf("%s\n", ZONOD_VERSION_TEXT);
        return 0;
    }

    run_user user{};
    if (cl.user != nullptr && run_user_lookup(cl.user, &user) != 0) {
        if (errno != 0)
            report_startup_failure("cannot look up user %s: %s", cl.user, std::strerror(errno));
        else
            report_startup_failure("no user %s", cl.user);
        return 1;
    }
    if (cl.check) {
        // The check reads the files as the server would after its switch.
        if (cl.user != nullptr && run_user_switch(user) != 0) {
            report_startup_failure("cannot switch to user %s: %s", cl.user, std::strerror(errno));
            return 1;
        }
        return ns_check(bootfile);
    }

    // The system directory holds the log and everything else the server
    // writes; a server without its log would run mute.
    if (mkdir(path_sysdir, 0750) == 0) {
        // Made by root for a -u user: the user writes in it from now on.
        if (cl.user != nullptr && geteuid() == 0 && chown(path_sysdir, user.ru_uid, user.ru_gid) != 0) {
            report_startup_failure("cannot give %s to %s: %s", path_sysdir, user.ru_name, std::strerror(errno));
            return 1;
        }
    } else if (errno != EEXIST) {
        report_startup_failure("cannot make the system directory %s: %s", path_sysdir, std::strerror(errno));
        return 1;
    }
    if (cl.user != nullptr)
        precreate_for_user(user);
    char log_path[PATH_TEXT_MAX + 16];
    if (int err = syslog_open_file(log_path, sizeof log_path); err != 0) {
        report_startup_failure("cannot open the log file %s: %s", log_path, own_file_strerror(err));
        return 1;
    }
    if (debug > 0)
        ns_debug_open();
    notify_init();

    if (ddt != nullptr) {
        std::fprintf(ddt, "Debug turned ON, Level %d\n", debug.load());
        std::fprintf(ddt, "Version = %s\n", ZONOD_VERSION_TEXT);
        std::fprintf(ddt, "bootfile = %s\n", bootfile);
    }

    syslog(LOG_NOTICE, "starting.  %s", ZONOD_VERSION_TEXT);
    syslog(LOG_NOTICE, "process id %ld", static_cast<long>(getpid()));

    // The listening addresses the boot file names, before any socket is
    // bound; the rest of the file is read once the sockets are open.
    if (boot_listen_prescan(bootfile) != 0)
        return 1;
    if (net_open_listener() != 0)
        return 1;
    write_args_file(argc, argv);

    // Every socket is bound: the -u user from here on, before any zone is
    // read.
    if (cl.user != nullptr) {
        if (run_user_switch(user) != 0) {
            int err = errno;
            syslog(LOG_ERR, "can't switch to user %s: %m", cl.user);
            report_startup_failure("cannot switch to user %s: %s", cl.user, std::strerror(err));
            return 1;
        }
        syslog(LOG_NOTICE, "running as user %s (uid %lu, gid %lu)", user.ru_name,
               static_cast<unsigned long>(user.ru_uid), static_cast<unsigned long>(user.ru_gid));
    }
    // The registry file is made here when missing: as the user the server
    // now is, who may have to write it again.
    no_log = static_cast<uint8_t>(read_no_log_parameter());
    if (no_log)
        syslog(LOG_WARNING, "NoLog Flag is Enabled/On during startup (No Informational messages will be logged!)\n");
    write_pid_file();

    gettime();
    load_service_lists();

    ns_init(bootfile);
    xfr_journal_zones();
    notify_changed_zones();

    trace_network_list();
    stats_set_boot_time();
    ddt_printf(1, "database initialized\n");

    wakeup_addr = {};
    wakeup_addr.sin_family = AF_INET;
    wakeup_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    wakeup_addr.sin_port = ns_local_port;
    workers_start(answer_threads > 0 ? answer_threads : ns_threads_default());
    if (start_control_thread() != 0) {
        syslog(LOG_ERR, "_beginthread: (corvik thread) %m");
        return 1;
    }
    ns_loop();
}
