// Starting transfers: the queue of zones that want one (ZONE_NEED_XFER),
// the limits in total and per master, and the start of the agent with the
// zone on its command line.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "boot_handoff.h"
#include "clock.h"
#include "compat/debug.h"
#include "compat/paths.h"
#include "compat/step_trace.h"
#include "compat/syslog.h"
#include "complain.h"
#include "db.h"
#include "flags.h"
#include "iflist.h"
#include "nameser.h"
#include "resolver/print.h"
#include "resolver/tsig.h"
#include "netinfo.h"
#include "settings.h"
#include "xfer_child.h"
#include "xfer_path.h"
#include "zone.h"
#include "zone_maint.h"

extern char** environ;

int transfers_deferred;

namespace {

// Where tryxfer goes on: the slot it looks at next, and the table and
// zone count it saw last (a new table or fewer zones start it afresh).
int xfer_pos;
const zoneinfo* xfer_table;
int xfer_count;

// Complaint key of a master that is this server itself.
const char k_self[] = "from self";

// The agent program of the tests, or empty.
char test_program[PATH_TEXT_MAX];

const char* origin_text(const zoneinfo* zp)
{
    return zp->z_origin != nullptr ? zp->z_origin : "";
}

// The master whose transfer count a transfer of zp takes.
net_addr count_master(const zoneinfo* zp)
{
    if (zp->z_xaddr.family != 0)
        return zp->z_xaddr;
    if (zp->z_addrcnt > 0)
        return na_from_v4(zp->z_addr[0]);
    return zp->z_addr6cnt > 0 ? zp->z_addr6[0] : net_addr{};
}

// The zone's transfer did not start: its master's count goes back, and
// the zone tries again after its retry interval.
void start_failed(int zone, const net_addr& master)
{
    maint_master_transfer_count_addr(master, -1);
    zoneinfo* zp = &zones[zone];
    zp->z_flags &= uint16_t(~ZONE_NEED_XFER);
    zone_set_retry_time(zp, tt.tv_sec);
}

// The words of the agent's command line.  The strings live in the record.
struct agent_line {
    static constexpr int MAX_MASTERS = 2 * ZONE_MAX_MASTERS;  // IPv4 and IPv6 ones
    static constexpr int MAX_WORDS = 24 + 3 * MAX_MASTERS;
    char* argv[MAX_WORDS + 1];
    int argc = 0;
    char serial[16], cls[16], port[16], level[16];
    char newcopy[PATH_TEXT_MAX + 8];
    char size[24];
    char keyfile[PATH_TEXT_MAX + 8];
    char masters[MAX_MASTERS][NA_TEXT_MAX];
    net_addr master_addrs[MAX_MASTERS];
    int nmasters = 0;

    void add(const char* w)
    {
        if (argc < MAX_WORDS)
            argv[argc++] = const_cast<char*>(w);
        argv[argc] = nullptr;
    }
};

void build_line(const zoneinfo* zp, agent_line& al)
{
    al.add("duvo95");
    al.add("-z");
    al.add(origin_text(zp));
    al.add("-f");
    al.add(zp->z_source);
    std::snprintf(al.serial, sizeof al.serial, "%lu", (unsigned long)zp->z_serial);
    al.add("-s");
    al.add(al.serial);
    std::snprintf(al.cls, sizeof al.cls, "%d", zp->z_class);
    al.add("-C");
    al.add(al.cls);
    if (zp->z_flags & ZONE_SYSLOGGED)
        al.add("-q");
    // The port as its two network-order bytes read as a host number: the
    // agent stores the value back unchanged.
    std::snprintf(al.port, sizeof al.port, "%u", unsigned(ns_port));
    al.add("-P");
    al.add(al.port);
    if (zp->z_type == Z_STUB)
        al.add("-S");
    // A temporary backup has no lasting place for the agent's copy beside it.
    if (zp->z_flags & ZONE_TMP_FILE)
        al.add("-A");
    if (xfer_size_limit > 0 && xfer_size_limit != XFER_SIZE_LIMIT_DEFAULT) {
        std::snprintf(al.size, sizeof al.size, "%d", xfer_size_limit);
        al.add("-m");
        al.add(al.size);
    }
    if (xfer_key_file(zp, al.keyfile, sizeof al.keyfile)) {
        al.add("-k");
        al.add(al.keyfile);
    }
    // The new copy replaces the backup only once the server has loaded it.
    if (xfer_new_copy_path(zp, al.newcopy, sizeof al.newcopy)) {
        al.add("-n");
        al.add(al.newcopy);
    }
    if (debug > 0) {
        std::snprintf(al.level, sizeof al.level, "%d", debug.load());
        al.add("-d");
        al.add(al.level);
        al.add("-l");
        al.add(path_xferddt);
        if (debug >= 6) {
            al.add("-t");
            al.add(path_xfertrace);
        }
    }
    // The masters go last; those the boot file lists under "noedns" are
    // named first with -E, so that the agent asks them without EDNS.
    auto master = [&](const net_addr& addr) {
        if (al.nmasters >= agent_line::MAX_MASTERS)
            return;
        na_format(addr, al.masters[al.nmasters], sizeof al.masters[0]);
        al.master_addrs[al.nmasters++] = addr;
    };
    auto finish = [&]() {
        for (int i = 0; i < al.nmasters; i++) {
            if (netlist_match(al.master_addrs[i], noedns_list) != nullptr) {
                al.add("-E");
                al.add(al.masters[i]);
            }
        }
        for (int i = 0; i < al.nmasters; i++)
            al.add(al.masters[i]);
    };
    if (zp->z_xaddr.family != 0) {
        master(zp->z_xaddr);
        finish();
        return;
    }
    for (int i = 0; i < zp->z_addrcnt && i < ZONE_MAX_MASTERS; i++) {
        uint32_t a = zp->z_addr[i];
        // An address of this server is itself only on its own port (with
        // -p OTHER/OWN another server may listen on it too).
        if (ns_port == ns_local_port && find_interface(a) != nullptr) {
            char text[16];
            if (!complained_recently(uintptr_t(text_hash(origin_text(zp))), uintptr_t(k_self)))
                syslog(LOG_NOTICE, "attempted to fetch zone %s from self (%s)", origin_text(zp),
                       util_ipv4_text(a, text, sizeof text));
            continue;
        }
        master(na_from_v4(a));
    }
    for (int i = 0; i < zp->z_addr6cnt && i < ZONE_MAX_MASTERS; i++) {
        const net_addr& a = zp->z_addr6[i];
        if (ns_port == ns_local_port && find_interface(a) != nullptr) {
            char text[NA_TEXT_MAX];
            if (!complained_recently(uintptr_t(text_hash(origin_text(zp))), uintptr_t(k_self)))
                syslog(LOG_NOTICE, "attempted to fetch zone %s from self (%s)", origin_text(zp),
                       na_format(a, text, sizeof text));
            continue;
        }
        master(a);
    }
    finish();
}

void trace_line(const agent_line& al)
{
    if (!ddt_on(1))
        return;
    char line[4096];
    size_t n = 0;
    line[0] = '\0';
    for (int i = 0; i < al.argc && n < sizeof line; i++) {
        int k = std::snprintf(line + n, sizeof line - n, "%s%s", i ? " " : "", al.argv[i]);
        if (k < 0)
            break;
        n += size_t(k);
    }
    ddt_printf(1, "startxfer() %s\n", line);
    for (int i = 0; i < al.argc; i++)
        ddt_printf(1, "\"%s\"\n", al.argv[i]);
}

// Starts the agent; its pid, or -1 (logged).
pid_t spawn_agent(char* const argv[])
{
    char program[PATH_TEXT_MAX];
    if (test_program[0] != '\0') {
        std::snprintf(program, sizeof program, "%s", test_program);
    } else if (xfer_program(program, sizeof program) != 0) {
        errno = ENOENT;
        syslog(LOG_ERR, "CreateProcess() for xfer: %m");
        syslog(LOG_ERR, "no transfer agent %s beside the server, installed or at %s",
               XFER_PROGRAM_NAME, program);
        return -1;
    }

    // The agent gets no descriptor of the server's: standard input and
    // output are /dev/null, standard error stays (usage errors reach the
    // server's error stream), everything above is closed.  Signals start
    // unblocked and with their default actions.
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    sigset_t none, dfl;
    sigemptyset(&none);
    sigemptyset(&dfl);
    for (int s : {SIGPIPE, SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&dfl, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &dfl);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int err = posix_spawn(&pid, program, &fa, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0) {
        errno = err;
        syslog(LOG_ERR, "CreateProcess() for xfer: %m");
        syslog(LOG_ERR, "cannot start the transfer agent %s", program);
        return -1;
    }
    return pid;
}

}  // namespace

bool xfer_key_file(const zoneinfo* zp, char* path, size_t size)
{
    const char* origin = origin_text(zp);
    if (config_zone_transfer_key(origin) == nullptr || zp->z_source == nullptr)
        return false;
    int n = std::snprintf(path, size, "%s.key", zp->z_source);
    if (n < 0 || size_t(n) >= size)
        return false;
    // Readable by the server's account alone; a link there is not followed.
    unlink(path);
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && fchmod(fd, 0600) == 0;
    // One line per transfer-key line of the zone, in boot-file order, with
    // the masters it is for: the agent picks each master's key.
    for (const transfer_key* t = transfer_keys; ok && t != nullptr; t = t->next) {
        if (strcasecmp(t->origin, origin) != 0 || t->key < 0 || t->key >= tsig_key_count)
            continue;
        const tsig_key* key = &tsig_keys[t->key];
        char secret[TSIG_SECRET_MAX * 2];
        char line[DNS_NAME_TEXT_MAX + sizeof secret + 32 + TRANSFER_KEY_MASTERS_MAX * NA_TEXT_MAX];
        int len = -1;
        if (base64_encode(key->secret, key->secret_len, secret, sizeof secret) >= 0)
            len = std::snprintf(line, sizeof line, "%s %s %s", key->name, tsig_alg_text(key->alg),
                                secret);
        for (int m = 0; len > 0 && m < t->nmasters; m++) {
            char a[NA_TEXT_MAX];
            len += std::snprintf(line + len, sizeof line - size_t(len), " %s",
                                 na_format(t->masters[m], a, sizeof a));
        }
        if (len > 0 && size_t(len) + 1 < sizeof line) {
            line[len++] = '\n';
            ok = write(fd, line, size_t(len)) == len;
        } else {
            ok = false;
        }
        explicit_bzero(line, sizeof line);
        explicit_bzero(secret, sizeof secret);
    }
    if (fd >= 0)
        close(fd);
    if (!ok) {
        syslog(LOG_ERR, "%s: cannot write the zone's transfer key: %m", path);
        unlink(path);
    }
    return ok;
}

bool xfer_new_copy_path(const zoneinfo* zp, char* buf, size_t size)
{
    if (zp->z_source == nullptr)
        return false;
    struct stat st {};
    if (stat(zp->z_source, &st) == 0 && S_ISFIFO(st.st_mode))
        return false;
    int n = std::snprintf(buf, size, "%s.new", zp->z_source);
    return n > 0 && size_t(n) < size;
}

void xfer_set_program(const char* path)
{
    std::snprintf(test_program, sizeof test_program, "%s", path != nullptr ? path : "");
}

void queue_transfer(int zone)
{
    zoneinfo* zp = &zones[zone];
    if (zp->z_flags & ZONE_NEED_XFER)
        return;
    zp->z_flags |= ZONE_NEED_XFER;
    transfers_deferred++;
    tryxfer();
}

int maint_master_transfer_count_addr(uint32_t master, int delta)
{
    return maint_master_transfer_count_addr(master == 0 ? net_addr{} : na_from_v4(master), delta);
}

int maint_master_transfer_count_addr(const net_addr& master, int delta)
{
    if (na_bits(master) == 0 || na_is_any(master))
        return -1;
    nameser* nsp = nameserFind(master, 1);
    if (nsp == nullptr)
        return -1;
    int count = nsp->xfers;
    if (count + delta < 0 || count + delta > 255)
        return -1;
    nsp->xfers = uint8_t(count + delta);
    return count;
}

int master_transfer_count(int zone, int delta)
{
    return maint_master_transfer_count_addr(count_master(&zones[zone]), delta);
}

void tryxfer()
{
    if (zones != xfer_table) {
        if (xfer_table != nullptr)
            syslog(LOG_INFO, "zones changed: %p != %p", static_cast<const void*>(xfer_table),
                   static_cast<const void*>(zones));
        xfer_table = zones;
        xfer_pos = 0;
    }
    if (zone_count < xfer_count) {
        syslog(LOG_INFO, "zones shrunk");
        xfer_pos = 0;
    }
    xfer_count = zone_count;
    if (zone_count <= 0)
        return;
    if (xfer_pos >= zone_count)
        xfer_pos = 0;

    // The count of waiting zones, taken afresh: a zone removed by a reload
    // while it waited took its flag with it.
    int waiting = 0;
    for (int i = 0; i < zone_count; i++)
        if (zones[i].z_flags & ZONE_NEED_XFER)
            waiting++;
    transfers_deferred = waiting;

    const int start = xfer_pos;
    const int stop = start == 0 ? zone_count - 1 : start - 1;
    ddt_printf(3, "tryxfer start zp=%p stopzp=%p def=%d running=%d\n",
               static_cast<const void*>(&zones[start]), static_cast<const void*>(&zones[stop]),
               transfers_deferred, transfers_running);
    for (;;) {
        if (transfers_deferred == 0 || transfers_running >= transfers_in_limit)
            break;
        if (zones[xfer_pos].z_flags & ZONE_NEED_XFER) {
            int count = master_transfer_count(xfer_pos, 0);
            if (count != -1 && count < transfers_per_ns_limit) {
                master_transfer_count(xfer_pos, 1);
                transfers_deferred--;
                startxfer(xfer_pos);
            }
        }
        if (xfer_pos == stop) {
            ddt_printf(3, "tryxfer stop mark\n");
            xfer_pos = start;
            break;
        }
        xfer_pos = xfer_pos + 1 < zone_count ? xfer_pos + 1 : 0;
    }
    ddt_printf(3, "tryxfer stop zp=%p\n", static_cast<const void*>(&zones[xfer_pos]));
    if (!need_maint)
        sched_maint();
}

void startxfer(int zone)
{
    zoneinfo* zp = &zones[zone];
    const net_addr master = count_master(zp);
    gettime();
    if (zp->z_source == nullptr) {
        syslog(LOG_ERR, "startxfer: zone \"%s\" has no backup file", origin_text(zp));
        start_failed(zone, master);
        return;
    }

    agent_line al;
    build_line(zp, al);
    trace_line(al);
    if (al.nmasters == 0) {
        // Every master is this server: as if none could be reached.
        if (!(zp->z_flags & ZONE_SYSLOGGED)) {
            zp->z_flags |= ZONE_SYSLOGGED;
            syslog(LOG_WARNING, "zoneref: Masters for secondary zone \"%s\" unreachable",
                   origin_text(zp));
        }
        start_failed(zone, master);
        return;
    }

    xfer_child_setup();
    step_trace("agent-start", zp->z_origin, zp->z_serial);
    pid_t pid = spawn_agent(al.argv);
    if (pid < 0) {
        start_failed(zone, master);
        return;
    }
    if (xfer_child_watch(pid, master) != 0) {
        start_failed(zone, master);
        return;
    }
    ddt_printf(1, "started xfer child %d\n", int(pid));
    zp = &zones[zone];
    zp->z_pid = pid;
    zp->z_flags = uint16_t((zp->z_flags & ~ZONE_NEED_XFER) | ZONE_XFER_RUNNING);
    transfers_running++;
    zp->z_time = tt.tv_sec + (xfer_time_limit > 0 ? xfer_time_limit : 1);
}
