// Starting the server and the editor as detached processes: their own
// session, no terminal, standard files on /dev/null, run without a shell.
#include "corvik.h"
#include "corvik_clock.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef CORVIK_ZONOD_INSTALLED
#define CORVIK_ZONOD_INSTALLED "/usr/local/sbin/zonod95"
#endif

namespace {

constexpr const char* SERVER_PROGRAM = "zonod95";

// What the children report through the status pipe: the started
// process's id, or the errno of a step that failed.
enum report_kind : int {
    REPORT_PID = 1,
    REPORT_EXEC_ERROR = 2,
    REPORT_FORK_ERROR = 3
};
struct report {
    int r_kind;
    int r_value;
};

void send_report(int fd, int kind, int value)
{
    report r{kind, value};
    ssize_t n;
    do
        n = ::write(fd, &r, sizeof r);
    while (n < 0 && errno == EINTR);
}

// The detached process itself: after the second fork.  Never returns.
[[noreturn]] void become_detached(char* const argv[], const char* cwd, int status_fd)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; sig++)
        if (sig != SIGKILL && sig != SIGSTOP)
            std::signal(sig, SIG_DFL);

    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2)
            ::close(null);
    }
    // Nothing of this process's descriptors but the status pipe (closed by
    // exec) goes along.
    for (int fd = 3; fd < status_fd; fd++)
        ::close(fd);
    ::close_range(static_cast<unsigned>(status_fd) + 1, UINT_MAX, 0);
    if (cwd != nullptr && cwd[0] != '\0' && ::chdir(cwd) != 0)
        (void)!::chdir("/");

    send_report(status_fd, REPORT_PID, static_cast<int>(::getpid()));
    ::execv(argv[0], argv);
    send_report(status_fd, REPORT_EXEC_ERROR, errno);
    ::_exit(127);
}

// Runs argv (argv[0] a path) detached.  0 with *pid, or -1 with errno.
int spawn_detached(const std::vector<std::string>& args, const char* cwd, pid_t* pid)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0)
        return -1;
    // Above the standard descriptors, which the child points at /dev/null
    // (they may be closed here, and a pipe end would then be one of them).
    for (int& fd : pipefd) {
        if (fd > 2)
            continue;
        int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = high;
    }
    if (pipefd[0] < 0 || pipefd[1] < 0) {
        int e = errno;
        for (int fd : pipefd)
            if (fd >= 0)
                ::close(fd);
        errno = e;
        return -1;
    }
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0) {
        int e = errno;
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        errno = e;
        return -1;
    }
    if (child == 0) {
        ::close(pipefd[0]);
        ::setsid();
        // The session leader forks once more and ends, so the program can
        // never acquire a controlling terminal and is nobody's child here.
        pid_t grandchild = ::fork();
        if (grandchild < 0)
            send_report(pipefd[1], REPORT_FORK_ERROR, errno);
        if (grandchild == 0)
            become_detached(argv.data(), cwd, pipefd[1]);
        ::_exit(0);
    }
    ::close(pipefd[1]);
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int failure = 0;
    *pid = 0;
    report r;
    for (;;) {
        ssize_t n = ::read(pipefd[0], &r, sizeof r);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != static_cast<ssize_t>(sizeof r))
            break;  // end: the program was started (or the last report came)
        if (r.r_kind == REPORT_PID)
            *pid = static_cast<pid_t>(r.r_value);
        else
            failure = r.r_value;
    }
    ::close(pipefd[0]);
    if (failure == 0 && *pid == 0)
        failure = ECHILD;
    if (failure != 0) {
        errno = failure;
        return -1;
    }
    return 0;
}

// Waits until the started server reads its control slot, has ended, or
// the time is up.
void wait_until_ready(pid_t pid, int ms)
{
    char path[CORVIK_SLOT_PATH_MAX];
    std::snprintf(path, sizeof path, "\\\\.%s", CORVIK_SERVER_SLOT_SUFFIX);
    long deadline = corvik_now_ms() + ms;
    for (;;) {
        mailslot_target t;
        int saved = errno;
        bool ready = mailslot_open(path, &t) == MS_OK;
        bool ended = ::kill(pid, 0) != 0 && errno == ESRCH;
        errno = saved;
        if (ready || ended || corvik_now_ms() >= deadline)
            return;
        corvik_sleep_ms(50);
    }
}

// A command name without "/" is looked for on PATH, as a shell would; a
// name not found stays as it is (and then fails to start).
std::string find_program(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* env = std::getenv("PATH");
    std::string search = env != nullptr ? env : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = search.find(':', start);
        std::string dir = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            return name;
        start = end + 1;
    }
}

constexpr size_t STARTED_FILE_MAX = 65536;  // bytes of ZONOD.ARGS read at most

// Runs args (args[0] a path) and waits for its end (quiet: its output
// goes to /dev/null).  Its exit status, or -1 with errno when it could not
// run.
int run_and_wait(const std::vector<std::string>& args, bool quiet)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            if (quiet) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            if (null > 2)
                ::close(null);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        errno = ENOENT;
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string systemctl_program()
{
    const char* env = std::getenv("CORVIK_SYSTEMCTL");
    return find_program(env != nullptr && *env != '\0' ? env : "systemctl");
}

}  // namespace

bool corvik_read_started(const corvik_state* s, corvik_started* out)
{
    *out = corvik_started{};
    std::string path = std::string(s->windows_dir) + "ZONOD.ARGS";
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    std::string text;
    bool trusted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
                   (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && size_t(st.st_size) <= STARTED_FILE_MAX;
    if (trusted) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() <= STARTED_FILE_MAX)
            text.append(buf, size_t(n));
    }
    ::close(fd);
    if (!trusted)
        return false;
    std::deque<std::string> fields;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\0') {
            fields.emplace_back(text, start, i - start);
            start = i + 1;
        }
    }
    if (fields.size() < 3 || fields[0] != "ZONOD.ARGS 1")
        return false;
    out->under_systemd = fields[1] == "systemd";
    out->cwd = fields[2];
    out->args.assign(fields.begin() + 3, fields.end());
    return true;
}

bool corvik_under_systemd(corvik_state* s)
{
    corvik_started started;
    if (corvik_read_started(s, &started) && started.under_systemd)
        return true;
    // Without the service manager running there is no unit to ask about.
    struct stat st {};
    if (::stat("/run/systemd/system", &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    int saved = errno;
    bool active = run_and_wait({systemctl_program(), "is-active", "--quiet", CORVIK_UNIT}, true) == 0;
    errno = saved;
    return active;
}

int corvik_systemctl(corvik_state* s, const char* verb)
{
    corvik_show(s, "The Domain Name Service runs under systemd: systemctl %s %s", verb, CORVIK_UNIT);
    int rc = run_and_wait({systemctl_program(), verb, CORVIK_UNIT}, false);
    if (rc == 0)
        return 0;
    s->last_error = rc < 0 ? errno : rc;
    if (rc < 0)
        corvik_show(s, "systemctl could not be run: %s", std::strerror(errno));
    else
        corvik_show(s, "systemctl %s %s failed: exit status %d", verb, CORVIK_UNIT, rc);
    return -1;
}

void corvik_server_program(char* dst, size_t dstsiz)
{
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        char* slash = std::strrchr(self, '/');
        if (slash != nullptr) {
            *slash = '\0';
            std::snprintf(dst, dstsiz, "%s/%s", self, SERVER_PROGRAM);
            if (::access(dst, X_OK) == 0)
                return;
        }
    }
    std::snprintf(dst, dstsiz, "%s", CORVIK_ZONOD_INSTALLED);
}

int corvik_start_program(corvik_state* s)
{
    char program[PATH_MAX];
    if (s->server_program[0] != '\0')
        std::snprintf(program, sizeof program, "%s", s->server_program);
    else
        corvik_server_program(program, sizeof program);
    // The arguments and working directory of its last start, when they
    // can be trusted: a restart brings back the same server.
    std::vector<std::string> argv{program};
    const char* cwd = s->windows_dir;
    corvik_started started;
    if (corvik_read_started(s, &started)) {
        argv.insert(argv.end(), started.args.begin(), started.args.end());
        struct stat st {};
        if (!started.cwd.empty() && ::stat(started.cwd.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            cwd = started.cwd.c_str();
    }
    pid_t pid = 0;
    if (spawn_detached(argv, cwd, &pid) != 0) {
        s->last_error = errno;
        if (s->last_error == ENOENT)
            corvik_show(s, "Startup of zonod95.exe failed errorcode = 2 (FILE_NOT_FOUND)");
        else
            corvik_show(s, "Startup of zonod95.exe failed errorcode = %d", s->last_error);
        corvik_sleep_ms(s->waits.cw_failed_start);
        return -1;
    }
    wait_until_ready(pid, s->waits.cw_idle);
    return 0;
}

int corvik_edit_file(corvik_state* s, const char* file, bool is_log)
{
    if (!s->is_local || (is_log && s->is_nt)) {
        corvik_show(s, "Cannot edit %s on a remote machine\n(or on an NT machine)!", file);
        return -1;
    }
    std::string path = std::string(s->system_dir) + file;
    std::string command = std::string(s->editor) + " " + path;
    corvik_sleep_ms(s->waits.cw_editor);

    std::deque<std::string> words;
    corvik_split_words(s->editor, &words);
    pid_t pid = 0;
    int rc = -1;
    if (words.empty()) {
        errno = ENOENT;
    } else {
        std::vector<std::string> args(words.begin(), words.end());
        args.push_back(path);
        args[0] = find_program(args[0]);
        rc = spawn_detached(args, nullptr, &pid);
    }
    if (rc != 0) {
        s->last_error = errno;
        corvik_show(s, "Execution of Command Failed: %s", command.c_str());
        return -1;
    }
    return 0;
}
