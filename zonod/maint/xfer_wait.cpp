// The running transfer agents: a wait thread per agent, the end of a
// transfer (endxfer) with the agent's exit code, the end of an agent that
// ran too long (abort_transfer), and the loading of what came in
// (loadxfer).
//
// A wait thread does no bookkeeping of its own: it waits for its agent to
// end (for a while beyond the transfer time limit, then it kills it; see
// XFER_WAIT_GRACE), reaps it, records the status under the transfer lock,
// raises need_loadxfer and wakes the main loop.  The main thread acts on
// the status in loadxfer, so the zone table, the counts and the per-master
// records stay the main thread's alone.
//
// Each agent is watched through a pidfd, so that a signal sent to it can
// never reach another process that took its pid after it was reaped.
// Where no pidfd can be had, the wait polls waitpid under the transfer
// lock and signals are only sent, under that lock, to an agent not yet
// reaped.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "boot_handoff.h"
#include "clock.h"
#include "compat/debug.h"
#include "compat/paths.h"
#include "compat/step_trace.h"
#include "compat/syslog.h"
#include "db.h"
#include "flags.h"
#include "master_file.h"
#include "maint.h"
#include "notify_out.h"
#include "ns_init.h"
#include "report.h"
#include "settings.h"
#include "xfer_child.h"
#include "zone.h"
#include "zone_maint.h"

int transfers_running;

namespace {

using steady = std::chrono::steady_clock;

// The pidfd calls, made directly (the C library's header of this release
// lacks C linkage); -1 with ENOSYS where the system has none.
int pidfd_open(pid_t pid, unsigned flags)
{
#ifdef SYS_pidfd_open
    return int(syscall(SYS_pidfd_open, pid, flags));
#else
    (void)pid;
    (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}

int pidfd_send_signal(int pidfd, int sig, siginfo_t* info, unsigned flags)
{
#ifdef SYS_pidfd_send_signal
    return int(syscall(SYS_pidfd_send_signal, pidfd, sig, info, flags));
#else
    (void)pidfd;
    (void)sig;
    (void)info;
    (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}

enum wait_outcome {
    WAIT_ENDED,     // the agent ended; status holds its wait status
    WAIT_TIMEDOUT,  // the wait gave up; the agent was killed and reaped
    WAIT_FAILED,    // the wait itself failed (wait_errno); killed and reaped
    WAIT_NOSTATUS,  // the agent ended but its status could not be had
};

// One running agent.  pid, pidfd, master, wait_ms and aborts belong to the
// main thread; done, reaped, outcome, status and wait_errno are written by
// the wait thread under the transfer lock (and read under it).
struct xfer_child {
    pid_t pid;
    int pidfd;          // -1 when none could be had
    net_addr master;    // whose transfer count the agent holds
    long long wait_ms;  // the wait's limit
    int aborts;         // abort_transfer calls so far
    bool done;          // the wait has ended (the thread touches nothing more)
    bool reaped;        // waitpid has taken the pid
    int outcome;        // wait_outcome
    int status;         // wait status of waitpid
    int wait_errno;
    xfer_child* next;
};

// The transfer lock and the list of agents.  Never freed: wait threads
// may still take the lock while exit runs the static destructors.
struct xfer_state {
    std::mutex lock;
    xfer_child* children = nullptr;
};

xfer_state& state()
{
    static xfer_state* s = new xfer_state;
    return *s;
}

// Sends sig to the child; false when it is gone already.
bool send_signal(xfer_child* c, int sig)
{
    if (c->pidfd >= 0)
        return pidfd_send_signal(c->pidfd, sig, nullptr, 0) == 0;
    std::lock_guard<std::mutex> g(state().lock);
    return !c->reaped && kill(c->pid, sig) == 0;
}

void finish(xfer_child* c, int outcome, int status, int err)
{
    {
        std::lock_guard<std::mutex> g(state().lock);
        c->reaped = true;
        c->outcome = outcome;
        c->status = status;
        c->wait_errno = err;
        c->done = true;
    }
    need_loadxfer = true;
    ns_wakeup();
}

// waitpid(pid) without WNOHANG, again after an interruption; 0 and the
// status, or the error number.
int reap(pid_t pid, int* status)
{
    for (;;) {
        if (waitpid(pid, status, 0) == pid)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

void wait_pidfd(xfer_child* c)
{
    const steady::time_point deadline = steady::now() + std::chrono::milliseconds(c->wait_ms);
    int outcome = WAIT_ENDED, err = 0;
    for (;;) {
        long long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - steady::now())
                             .count();
        if (left <= 0) {
            outcome = WAIT_TIMEDOUT;
            break;
        }
        pollfd p{c->pidfd, POLLIN, 0};
        int r = poll(&p, 1, left > 1000000 ? 1000000 : int(left));
        if (r > 0)
            break;
        if (r < 0 && errno != EINTR) {
            outcome = WAIT_FAILED;
            err = errno;
            break;
        }
    }
    if (outcome != WAIT_ENDED)
        pidfd_send_signal(c->pidfd, SIGKILL, nullptr, 0);
    int status = 0;
    int rerr = reap(c->pid, &status);
    if (rerr != 0 && outcome == WAIT_ENDED) {
        outcome = WAIT_NOSTATUS;
        err = rerr;
    }
    finish(c, outcome, status, err);
}

// Without a pidfd: waitpid polled under the transfer lock, so that the
// main thread never signals a pid that was reaped.
void wait_polling(xfer_child* c)
{
    const steady::time_point deadline = steady::now() + std::chrono::milliseconds(c->wait_ms);
    int outcome = WAIT_ENDED, err = 0;
    bool killed = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(state().lock);
            int status = 0;
            pid_t r = waitpid(c->pid, &status, WNOHANG);
            if (r == c->pid || (r < 0 && errno != EINTR)) {
                if (r < 0 && outcome == WAIT_ENDED) {
                    outcome = WAIT_NOSTATUS;
                    err = errno;
                }
                c->reaped = true;
                c->status = status;
                break;
            }
            if (!killed && steady::now() >= deadline) {
                kill(c->pid, SIGKILL);
                killed = true;
                outcome = WAIT_TIMEDOUT;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int status;
    {
        std::lock_guard<std::mutex> g(state().lock);
        status = c->status;
    }
    finish(c, outcome, status, err);
}

// The body of a wait thread: one agent, from its start to its end.
void* transfer_wait_thread(void* arg)
{
    auto* c = static_cast<xfer_child*>(arg);
    if (c->pidfd >= 0)
        wait_pidfd(c);
    else
        wait_polling(c);
    return nullptr;
}

// At exit: the agents still running end with the server (SIGTERM: each
// removes the file it was writing).
void end_agents()
{
    xfer_state& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    for (xfer_child* c = s.children; c != nullptr; c = c->next) {
        if (c->done || c->reaped)
            continue;
        if (c->pidfd >= 0)
            pidfd_send_signal(c->pidfd, SIGTERM, nullptr, 0);
        else
            kill(c->pid, SIGTERM);
    }
}

xfer_child* find_child(pid_t pid)
{
    std::lock_guard<std::mutex> g(state().lock);
    for (xfer_child* c = state().children; c != nullptr; c = c->next)
        if (c->pid == pid)
            return c;
    return nullptr;
}

// The first child whose wait has ended, taken off the list; null when none.
xfer_child* take_done()
{
    xfer_state& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    for (xfer_child** pp = &s.children; *pp != nullptr; pp = &(*pp)->next) {
        if ((*pp)->done) {
            xfer_child* c = *pp;
            *pp = c->next;
            c->next = nullptr;
            return c;
        }
    }
    return nullptr;
}

void free_child(xfer_child* c)
{
    if (c->pidfd >= 0)
        close(c->pidfd);
    std::free(c);
}

const char* origin_text(const zoneinfo* zp)
{
    return zp->z_origin != nullptr ? zp->z_origin : "";
}

// The agent's exit code as the server reads it.
int exit_code(const xfer_child* c)
{
    switch (c->outcome) {
    case WAIT_ENDED:
        if (WIFEXITED(c->status))
            return WEXITSTATUS(c->status);
        if (WIFSIGNALED(c->status))
            return c->aborts > 0 ? XFER_KILLED : 128 + WTERMSIG(c->status);
        return XFER_FAIL;
    case WAIT_TIMEDOUT:
        syslog(LOG_ERR, "WaitForSingleObject() on zonod-xfer process (%d) status timed out!",
               int(c->pid));
        ddt_printf(1, "WaitForSingleObject() on zonod-xfer process (%d) status timed out!\n",
                   int(c->pid));
        return XFER_STILL_ACTIVE;
    case WAIT_FAILED:
        errno = c->wait_errno;
        syslog(LOG_ERR, "WaitForSingleObject() on zonod-xfer process (%d) status failed: %m",
               int(c->pid));
        ddt_printf(1, "WaitForSingleObject() on zonod-xfer process (%d) status failed: %d\n",
                   int(c->pid), c->wait_errno);
        return XFER_STILL_ACTIVE;
    default:
        errno = c->wait_errno;
        syslog(LOG_ERR, "endxfer: cannot determine return code of the xfer (%d) process: %m",
               int(c->pid));
        ddt_printf(1, "endxfer: cannot determine return code of the xfer (%d) process: %d\n",
                   int(c->pid), c->wait_errno);
        return XFER_FAIL;
    }
}

// Acts on the end of one agent.
void endxfer(const xfer_child* c)
{
    gettime();
    const time_t now = tt.tv_sec;
    int code = exit_code(c);
    // The agent's slot and its master's count go back whatever became of
    // its zone (a reload may have removed it meanwhile).
    if (transfers_running > 0)
        transfers_running--;
    maint_master_transfer_count_addr(c->master, -1);

    int zone = -1;
    for (int i = 1; i < zone_count; i++) {
        if (zones[i].z_pid == c->pid && (zones[i].z_flags & ZONE_XFER_RUNNING)) {
            zone = i;
            break;
        }
    }
    if (zone < 0) {
        ddt_printf(1, "endxfer: child %d of no zone returned status=%d\n", int(c->pid), code);
        tryxfer();
        return;
    }
    zoneinfo* zp = &zones[zone];
    zp->z_pid = 0;
    zp->z_flags &= uint16_t(~ZONE_XFER_RUNNING);
    if (zp->z_source != nullptr) {
        // The key the agent signed with (xfer_key_file) goes with it.
        char keyfile[PATH_TEXT_MAX + 8];
        if (std::snprintf(keyfile, sizeof keyfile, "%s.key", zp->z_source) < int(sizeof keyfile) &&
            config_zone_transfer_key(origin_text(zp)) != nullptr)
            unlink(keyfile);
    }
    step_trace("agent-ended", zp->z_origin, uint64_t(code));
    ddt_printf(1, "\nendxfer: child %d zone %s returned status=%d \n", int(c->pid),
               origin_text(zp), code);

    switch (code) {
    case XFER_UP_TO_DATE:
        mark_up_to_date(zone);
        break;
    case XFER_SUCCESS:
        zp->z_flags = uint16_t((zp->z_flags | ZONE_NEED_RELOAD) & ~ZONE_SYSLOGGED);
        need_loadxfer = true;
        ddt_printf(1, "zonod-xfer for %s ended successfully (child = %d)\n", origin_text(zp),
                   int(c->pid));
        break;
    case XFER_TIMEOUT:
        if (!(zp->z_flags & ZONE_SYSLOGGED)) {
            zp->z_flags |= ZONE_SYSLOGGED;
            syslog(LOG_WARNING, "zoneref: Masters for secondary zone \"%s\" unreachable",
                   origin_text(zp));
        }
        ddt_printf(1, "Masters for secondary zone %s unreachable (xfer timed out) (child = %d)\n",
                   origin_text(zp), int(c->pid));
        zone_set_retry_time(zp, now);
        break;
    case XFER_KILLED:
        zone_set_retry_time(zp, now);
        break;
    default:
        if (code != XFER_FAIL && !(zp->z_flags & ZONE_SYSLOGGED)) {
            zp->z_flags |= ZONE_SYSLOGGED;
            syslog(LOG_NOTICE, "zonod-xfer for \"%s\" exited %d", origin_text(zp), code);
        }
        zp->z_flags |= ZONE_SYSLOGGED;
        ddt_printf(1, "(xfer for %s failed in endxfer) (child = %d)\n", origin_text(zp),
                   int(c->pid));
        syslog(LOG_WARNING, "(xfer for %s failed) (child = %d) - rescheduling!\n", origin_text(zp),
               int(c->pid));
        zone_set_retry_time(zp, now);
        break;
    }
    if (zp->z_flags & ZONE_NOTIFIED)
        need_maint = true;
    tryxfer();
}

// The first error the loader reports for a transferred copy (through the
// report hooks, installed only around that load).
char load_reason[256];

void note_load_error(const char*, int line, const char* text, bool)
{
    if (load_reason[0] != '\0')
        return;
    if (line > 0)
        std::snprintf(load_reason, sizeof load_reason, "line %d: %s", line, text);
    else
        std::snprintf(load_reason, sizeof load_reason, "%s", text);
}

const report_hooks load_hooks = {note_load_error, nullptr};

// Loads the file into the zone (its old data already removed); the number
// of errors, with the first one in load_reason.
int load_copy(int zone, const char* file)
{
    load_reason[0] = '\0';
    report_set_hooks(&load_hooks);
    int errs = db_load(file, origin_text(&zones[zone]), &zones[zone], nullptr);
    report_set_hooks(nullptr);
    return errs;
}

// The master a copy came from, as the agent wrote it in the file's head
// ("; from ADDRESS   at ..."), into out; "its masters" when not found.
void copy_source(const char* path, char* out, size_t size)
{
    std::snprintf(out, size, "its masters");
    FILE* f = std::fopen(path, "re");
    if (f == nullptr)
        return;
    char line[256];
    for (int i = 0; i < 8 && std::fgets(line, sizeof line, f) != nullptr; i++) {
        if (std::strncmp(line, "; from ", 7) != 0)
            continue;
        size_t n = std::strcspn(line + 7, " \t\n");
        if (n > 0 && n < size)
            std::snprintf(out, size, "%.*s", int(n), line + 7);
        break;
    }
    std::fclose(f);
}

// Replaces the backup file by the new copy, durably: 0, or -1 (logged).
int install_copy(const char* from, const char* backup)
{
    if (std::rename(from, backup) != 0) {
        syslog(LOG_ERR, "rename %s to %s: %m", from, backup);
        return -1;
    }
    char dir[PATH_TEXT_MAX + 8];
    std::snprintf(dir, sizeof dir, "%s", backup);
    char* slash = std::strrchr(dir, '/');
    if (slash == dir)
        slash[1] = '\0';
    else if (slash != nullptr)
        *slash = '\0';
    else
        std::snprintf(dir, sizeof dir, ".");
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        close(fd);
    }
    return 0;
}

// A new copy that is now the zone's data: it replaces the backup file.
void keep_copy(zoneinfo* zp, const char* staged, bool is_staged)
{
    zp->z_flags |= ZONE_AUTH;
    step_trace("loaded", zp->z_origin, zp->z_serial);
    if (is_staged && install_copy(staged, zp->z_source) == 0) {
        struct stat st {};
        if (stat(zp->z_source, &st) == 0 && !(zp->z_flags & ZONE_INCLUDE))
            zp->z_ftime = st.st_mtime;
    }
    if ((zp->z_flags & ZONE_TMP_FILE) && zp->z_source != nullptr)
        unlink(zp->z_source);
}

// The differences the agent left beside the new copy, applied to the zone
// as loaded; true when the zone took them (the copy then needs no load).
// The file goes either way.
bool apply_differences(int zone, const char* staged)
{
    char diffs[PATH_TEXT_MAX + 16];
    int n = std::snprintf(diffs, sizeof diffs, "%s.ixfr", staged);
    if (n < 0 || size_t(n) >= sizeof diffs || access(diffs, F_OK) != 0)
        return false;
    char why[160];
    bool applied = xfer_apply_differences(zone, diffs, why, sizeof why);
    unlink(diffs);
    zoneinfo* zp = &zones[zone];
    if (applied) {
        gettime();
        zp->z_lastupdate = tt.tv_sec;
        step_trace("applied", zp->z_origin, zp->z_serial);
        return true;
    }
    syslog(LOG_NOTICE, "differences for zone \"%s\" not applied (%s): the whole copy is loaded",
           origin_text(zp), why);
    return false;
}

// The transferred zone: its old data out, the new copy in.  The agent left
// the copy beside the backup file (xfer_new_copy_path): only a copy that
// loads without errors replaces the backup; a rejected one is removed, and
// the old copy is loaded and served again.
void load_transferred(int zone)
{
    zoneinfo* zp = &zones[zone];
    ddt_printf(1, "loadxfer() \"%s\"\n", origin_text(zp));
    step_trace("load", zp->z_origin, zp->z_serial);
    zp->z_flags &= uint16_t(~(ZONE_AUTH | ZONE_NEED_RELOAD));
    char staged[PATH_TEXT_MAX + 8];
    bool is_staged = xfer_new_copy_path(zp, staged, sizeof staged) && access(staged, F_OK) == 0;
    const char* file = is_staged ? staged : zp->z_source;
    if (is_staged && apply_differences(zone, staged)) {
        keep_copy(&zones[zone], staged, is_staged);
        return;
    }
    zp = &zones[zone];
    clean_zone_data(main_table, zone, 1);
    purge_zone(origin_text(zp), main_table, zp->z_class);
    if (load_copy(zone, file) == 0) {
        keep_copy(&zones[zone], staged, is_staged);
        return;
    }

    zp = &zones[zone];
    char from[64];
    copy_source(file, from, sizeof from);
    syslog(LOG_WARNING, "transferred copy of zone \"%s\" from %s rejected: %s", origin_text(zp),
           from, load_reason[0] != '\0' ? load_reason : "errors in the copy");
    if (is_staged) {
        unlink(staged);
        if (!(zp->z_flags & ZONE_TMP_FILE) && access(zp->z_source, R_OK) == 0) {
            purge_zone(origin_text(zp), main_table, zp->z_class);
            if (db_load(zp->z_source, origin_text(zp), zp, nullptr) == 0) {
                // The old copy is served as before, still ageing towards
                // its expiry; the master is asked again after the retry
                // interval.
                zp = &zones[zone];
                zp->z_flags |= ZONE_AUTH;
                syslog(LOG_NOTICE, "zone \"%s\" keeps its copy of serial %lu", origin_text(zp),
                       (unsigned long)zp->z_serial);
                zone_set_retry_time(zp, tt.tv_sec);
                return;
            }
        }
    }
    // No good copy is left: nothing of the zone is served, the enclosing
    // zone's delegation comes back, and the zone is fetched again at its
    // next retry whatever serial the rejected file named.
    zp = &zones[zone];
    char* origin = savestr(origin_text(zp));
    int type = zp->z_type, cls = zp->z_class;
    zp->z_serial = 0;
    do_reload(origin, type, cls);
    std::free(origin);
    zp = &zones[zone];
    zone_set_retry_time(zp, tt.tv_sec);
    if ((zp->z_flags & ZONE_TMP_FILE) && zp->z_source != nullptr)
        unlink(zp->z_source);
}

}  // namespace

void xfer_child_setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    struct sigaction sa {};
    if (sigaction(SIGCHLD, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) {
        sa.sa_handler = SIG_DFL;
        sigaction(SIGCHLD, &sa, nullptr);
    }
    std::atexit(end_agents);
}

int xfer_child_watch(pid_t pid, const net_addr& master)
{
    auto* c = static_cast<xfer_child*>(std::calloc(1, sizeof(xfer_child)));
    if (c == nullptr)
        panic("startxfer: calloc");
    c->pid = pid;
    c->pidfd = pidfd_open(pid, 0);
    c->master = master;
    long long limit = xfer_time_limit > 0 ? xfer_time_limit : 1;
    c->wait_ms = (limit + (limit < XFER_WAIT_GRACE ? limit : XFER_WAIT_GRACE)) * 1000;
    xfer_state& s = state();
    {
        std::lock_guard<std::mutex> g(s.lock);
        c->next = s.children;
        s.children = c;
    }
    int err = maint_thread_start(transfer_wait_thread, c);
    if (err == 0)
        return 0;

    // Unwatched, the agent would hold its transfer slot for ever.
    errno = err;
    syslog(LOG_ERR, "CreateThread() for xfer status: %m");
    if (c->pidfd >= 0)
        pidfd_send_signal(c->pidfd, SIGKILL, nullptr, 0);
    else
        kill(pid, SIGKILL);
    int status = 0;
    reap(pid, &status);
    {
        std::lock_guard<std::mutex> g(s.lock);
        for (xfer_child** pp = &s.children; *pp != nullptr; pp = &(*pp)->next) {
            if (*pp == c) {
                *pp = c->next;
                break;
            }
        }
    }
    free_child(c);
    return -1;
}

int xfer_collect()
{
    int n = 0;
    while (xfer_child* c = take_done()) {
        endxfer(c);
        free_child(c);
        n++;
    }
    return n;
}

void abort_transfer(int zone)
{
    zoneinfo* zp = &zones[zone];
    gettime();
    xfer_child* c = zp->z_pid != 0 ? find_child(zp->z_pid) : nullptr;
    if (c != nullptr) {
        // First asked to end (the agent removes its unfinished file), then
        // killed if it is still there at the next pass.
        send_signal(c, c->aborts == 0 ? SIGTERM : SIGKILL);
        c->aborts++;
    }
    syslog(LOG_WARNING, "zone transfer timeout for \"%s\"; pid %lu killed", origin_text(zp),
           (unsigned long)zp->z_pid);
    ddt_printf(1, "zone transfer timeout for \"%s\"; pid %lu killed\n", origin_text(zp),
               (unsigned long)zp->z_pid);
    zone_set_retry_time(zp, tt.tv_sec);
}

void loadxfer()
{
    xfer_collect();
    gettime();
    for (int i = 1; i < zone_count; i++) {
        if (zones[i].z_flags & ZONE_NEED_RELOAD) {
            load_transferred(i);
            if (zones[i].z_flags & ZONE_NOTIFIED)
                need_maint = true;
        }
    }
    // (The main loop announces the new serials once the journal has them.)
    if (!need_maint)
        sched_maint();
}

bool xfer_wait_idle(int timeout_ms)
{
    const steady::time_point deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        {
            xfer_state& s = state();
            std::lock_guard<std::mutex> g(s.lock);
            bool busy = false;
            for (xfer_child* c = s.children; c != nullptr; c = c->next)
                busy = busy || !c->done;
            if (!busy)
                return true;
        }
        if (steady::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
