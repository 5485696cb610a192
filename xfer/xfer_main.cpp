// The agent program: command line, output and debug files, masters, the
// exchange, and the new backup file put in place of the old one.
#include "xfer.h"

#include "compat/debug.h"
#include "compat/getopt.h"
#include "compat/own_file.h"
#include "compat/paths.h"
#include "compat/step_trace.h"
#include "compat/syslog.h"
#include "resolver/res.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <netdb.h>
#include <csignal>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef XFER_VERSION_TEXT
// Runs one zone transfer as a process: it reads the command line, creates the output file under a
// unique name beside the backup file, gathers the masters' addresses, calls getzone and turns the
// result into the exit status. xfer_main drives all of this through one xfer_state, while the
// output path sits in a file-wide buffer that the signal handler can reach. The order at the end
// matters: the data are flushed and synced, the stream is closed, and only then does
// replace_backup touch the backup file. With debugging on, a failed run leaves its output file and
// debug log behind for study.
#define XFER_VERSION_TEXT "zonod-xfer"
#endif

namespace {

constexpr const char* OPTION_LETTERS = "AC:d:E:ik:l:m:n:s:t:z:f:p:P:qS";
constexpr const char* DEBUG_LOG_NAME = "XFER.DDT";

void usage(const char* prog, const char* error)
{
    std::fprintf(stderr, "Usage error: %s\n", error);
    std::fprintf(stderr, "Usage: %s\n", prog);
    std::fputs(
        "\t-z zone_to_transfer\n"
        "\t-f db_file\n"
        "\t-s serial_no\n"
        "\t[-d debug_level]\n"
        "\t[-l debug_log_file]\n"
        "\t[-t trace_file]\n"
        "\t[-p port]\n"
        "\t[-S]\n"
        "\t[-C class]\n"
        "\tservers...\n",
        stderr);
}

void help(const char* prog)
{
    std::printf(
        "Usage: %s -z zone -f backup_file [-s serial] [-C class] [-q] [-S] [-i | -A]\n"
        "       [-d level] [-l debug_log] [-t trace_file] [-p port | -P port_value] master...\n"
        "       %s --help | --version\n"
        "\n"
        "Asks the masters in turn for the zone's SOA serial over TCP; when one has a\n"
        "newer serial than -s (0: none held), transfers the zone from it and puts the\n"
        "new master file in place of the backup file.\n"
        "\n"
        "  -z zone         zone to transfer (trailing dots removed)\n"
        "  -f file         backup file to write\n"
        "  -s serial       serial held now (decimal); 0 always transfers\n"
        "  -C class        class: a number, or in, chaos, hs (default in)\n"
        "  -S              the zone is a stub zone (SOA and NS only)\n"
        "  -i              ask IXFR when the copy beside the backup file (file.wire)\n"
        "                  holds the serial of -s (the default)\n"
        "  -A              ask AXFR only\n"
        "  -k key_file     sign every query with the key of key_file (a line NAME\n"
        "                  ALGORITHM BASE64SECRET) and check every signed answer\n"
        "  -m bytes        stop a transfer that brings more (default 1073741824)\n"
        "  -n file         put the new copy here and leave the backup file as it is\n"
        "                  (the server loads it and only then replaces the backup)\n"
        "  -q              quiet: do not log failures already reported\n"
        "  -p port         master port (default 53)\n"
        "  -P value        master port as its network-order value read as a host number\n"
        "  -d level        debug level; traces go to the debug log\n"
        "  -l stem         debug log name stem (default <temp dir>/XFER.DDT)\n"
        "  -t file         print every received message into this file\n"
        "\n"
        "Exit status: 0 up to date, 1 new data written, 2 no master reachable,\n"
        "3 any other failure.\n",
        prog, prog);
}

// Closes every descriptor above standard error that the agent inherited;
// returns how many it closed.
int close_inherited()
{
    // Each entry here is named after one open descriptor; "." and ".." are dropped because strtol
    // finds no digits in them. If the directory cannot be opened, nothing is closed.
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr)
        return 0;
    // The listing itself uses a descriptor, which closedir releases; closing it in the loop as
    // well would close it twice.
    const int own = ::dirfd(d);
    // Numbers are gathered first and closed afterwards, because closing while reading would change
    // the directory being read. At most 256 are handled.
    int fds[256];
    int count = 0;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0' && fd > 2 && fd != own && count < 256)
            fds[count++] = int(fd);
    }
    ::closedir(d);
    for (int i = 0; i < count; i++)
        ::close(fds[i]);
    return count;
}

int class_from_text(const char* text)
{
    if (text[0] >= '0' && text[0] <= '9')
        return std::atoi(text);  // NOLINT(cert-err34-c): the option keeps its atoi reading
    if (strcasecmp(text, "in") == 0)
        return C_IN;
    if (strcasecmp(text, "chaos") == 0)
        return C_CHAOS;
    if (strcasecmp(text, "hs") == 0)
        return C_HS;
    return C_IN;
}

// The first IPv4 address of a host name, or false.
bool host_address(const char* name, in_addr* out)
{
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr)
        return false;
    *out = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return true;
}

// The output file while it is being written, for the signal handler.
char out_path[PATH_MAX];
// Tells the handler that out_path names a file of this process. It is set after the file exists
// and cleared after the rename.
volatile sig_atomic_t out_made = 0;

// SIGTERM and SIGINT (the server ending an agent that ran too long, or a
// user): the unfinished output file is removed, then the signal ends the
// process as it would have.
void on_terminate(int sig)
{
    // unlink, signal and raise may all be called from a signal handler. The signal is blocked
    // while its handler runs, so the raised one takes effect, with the default action, when the
    // handler returns.
    if (out_made)
        ::unlink(out_path);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void remove_file(const char* path)
{
    if (path != nullptr && path[0] != '\0')
        ::unlink(path);
}

// Writes the whole output file into the FIFO backup, for the reader at its
// other end.  0 or -1.
int copy_into_fifo(const char* from, const char* fifo)
{
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    // Opening a FIFO for writing waits until a reader has opened the other end.
    const int out = ::open(fifo, O_WRONLY | O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return -1;
    }
    static char chunk[65536];
    int result = 0;
    for (;;) {
        const ssize_t n = ::read(in, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            result = n < 0 ? -1 : 0;
            break;
        }
        // write may accept fewer bytes than offered, so the rest of the chunk is offered again
        // from where it stopped.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, chunk + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                result = -1;
                break;
            }
            done += w;
        }
        if (result != 0)
            break;
    }
    // The closes may change errno, and the caller reports the cause with perror and %m.
    const int saved = errno;
    ::close(in);
    ::close(out);
    errno = saved;
    return result;
}

// Puts the finished output file in place of the backup file.  Its data
// reached the disk before; one rename replaces the old file, so a crash
// leaves either the old file or the new one, never a part.  A FIFO gets
// the data written into it instead.  0 or -1.
int replace_backup(const char* from, const char* backup, bool fifo)
{
    if (fifo)
        return copy_into_fifo(from, backup);
    if (::rename(from, backup) != 0)
        return -1;
    char dir[PATH_MAX];
    // dirname may alter its argument, so it gets a copy of the path.
    std::snprintf(dir, sizeof dir, "%s", backup);
    // Syncing the directory makes the rename itself last through a crash. The new file is already
    // in place by then, so a failure here does not fail the call.
    const int dfd = ::open(::dirname(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

}  // namespace

namespace {

// Reads the key lines of the -k file: 1 or more, or 0 after logging why
// none is used.  The file must belong to this account and be readable by
// it alone: a key that others may read is no secret.
int read_key_file(const char* path, tsig_key_line* keys, int max)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_ERR, "TSIG key file %s: %m", path);
        return 0;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 0077) != 0) {
        syslog(LOG_ERR,
               "TSIG key file %s refused: others may read it (owner %u, mode %03o); "
               "it must be the server account's, mode 600",
               path, unsigned(st.st_uid), unsigned(st.st_mode & 0777));
        close(fd);
        return 0;
    }
    FILE* f = fdopen(fd, "r");
    if (f == nullptr) {
        syslog(LOG_ERR, "TSIG key file %s: %m", path);
        close(fd);
        return 0;
    }
    const int n = tsig_key_lines(f, keys, max);
    std::fclose(f);
    if (n <= 0) {
        syslog(LOG_ERR, "TSIG key file %s: no usable key (NAME ALGORITHM BASE64SECRET [MASTER...])",
               path);
        return 0;
    }
    return n;
}

}  // namespace

namespace {

// The command line, as read.
struct xfer_args {
    const char* prog = "XFER";
    const char* zone_arg = nullptr;
    const char* dbfile = nullptr;
    const char* tracefile = nullptr;
    const char* newcopy = nullptr;
    const char* keyfile = nullptr;
    char ddtstem[PATH_MAX] = "";
    int level = 0;
    uint16_t port = htons(DNS_PORT);
    bool fifo = false;  // the backup file is a FIFO
};

// --help or --version before the first word that is not an option: the
// text is printed and true returned.
bool help_or_version(int argc, char** argv, const char* prog)
{
    for (int i = 1; i < argc && argv[i][0] == '-'; i++) {
        if (std::strcmp(argv[i], "--help") == 0) {
            help(prog);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", XFER_VERSION_TEXT);
            return true;
        }
        if (std::strcmp(argv[i], "--") == 0)
            break;
    }
    return false;
}

// Reads the options into a and xs.  False after the usage text for one it
// does not know.
bool read_options(int argc, char** argv, xfer_args& a, xfer_state& xs)
{
    xfer_zone& zp = xs.zone;
    compat::getopt_reset();
    for (int c; (c = compat::getopt(argc, argv, OPTION_LETTERS)) != -1;) {
        switch (c) {
        case 'A':
            xs.ixfr = false;
            break;
        case 'i':
            xs.ixfr = true;
            break;
        case 'C':
            zp.z_class = class_from_text(compat::optarg);
            break;
        case 'd':
            a.level = std::atoi(compat::optarg);  // NOLINT(cert-err34-c): as -d of the server
            break;
        case 'E': {
            net_addr addr;
            if (na_parse(compat::optarg, &addr) == 0 && zp.z_noednscnt < XFER_NSMAX)
                zp.z_noedns[zp.z_noednscnt++] = addr;
            break;
        }
        case 'l':
            std::snprintf(a.ddtstem, sizeof a.ddtstem, "%s", compat::optarg);
            break;
        case 'k':
            a.keyfile = compat::optarg;
            break;
        case 'm':
            xs.size_limit = std::strtoull(compat::optarg, nullptr, 10);
            if (xs.size_limit == 0)
                xs.size_limit = XFER_SIZE_DEFAULT;
            break;
        case 'n':
            a.newcopy = compat::optarg;
            break;
        case 's':
            zp.z_serial = uint32_t(std::strtoul(compat::optarg, nullptr, 10));
            break;
        case 't':
            a.tracefile = compat::optarg;
            break;
        case 'z':
            a.zone_arg = compat::optarg;
            break;
        case 'f':
            a.dbfile = compat::optarg;
            break;
        case 'p':
            a.port = htons(uint16_t(std::atoi(compat::optarg)));  // NOLINT(cert-err34-c): as -p of the server
            break;
        case 'P':
            // The server passes the port's network-order form as a number.
            a.port = uint16_t(std::atoi(compat::optarg));  // NOLINT(cert-err34-c): as -p of the server
            break;
        case 'q':
            xs.quiet = true;
            break;
        case 'S':
            zp.z_type = Z_STUB;
            break;
        default:
            usage(a.prog, "unrecognized argument");
            return false;
        }
    }
    return true;
}

// The key file, the zone, the backup file and at least one master must be
// usable; the zone's name, file and port go into xs.  False after saying
// why not.
bool check_args(int argc, xfer_args& a, xfer_state& xs)
{
    static tsig_key_line keys[XFER_KEYS_MAX];
    xfer_zone& zp = xs.zone;
    if (a.keyfile != nullptr) {
        // The secret is never logged: only the file and the key's name.
        const int r = read_key_file(a.keyfile, keys, XFER_KEYS_MAX);
        if (r <= 0) {
            std::fprintf(stderr, "%s: no usable TSIG key in %s\n", a.prog, a.keyfile);
            return false;
        }
        xs.keys = keys;
        xs.nkeys = r;
    }
    if (a.zone_arg == nullptr) {
        usage(a.prog, "no domain");
        return false;
    }
    if (a.dbfile == nullptr) {
        usage(a.prog, "no dbfile");
        return false;
    }
    if (compat::optind >= argc) {
        usage(a.prog, "not enough arguments");
        return false;
    }
    std::snprintf(zp.z_origin, sizeof zp.z_origin, "%s", a.zone_arg);
    for (size_t n = std::strlen(zp.z_origin); n > 0 && zp.z_origin[n - 1] == '.'; n--)
        zp.z_origin[n - 1] = '\0';
    zp.z_arg = a.zone_arg;
    zp.z_source = a.dbfile;
    zp.z_port = a.port;
    return true;
}

// The backup file must be a regular file or a FIFO when it exists; one
// reached through a symbolic link is replaced where the link points, and
// the new file is made beside it (a.dbfile then names that place).
bool check_backup(xfer_args& a)
{
    struct stat st;
    const bool exists = ::stat(a.dbfile, &st) == 0;
    if (exists && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        usage(a.prog, "dbfile must be a regular file or FIFO");
        return false;
    }
    a.fifo = exists && S_ISFIFO(st.st_mode);
    static char target[PATH_MAX];
    struct stat lst;
    if (exists && ::lstat(a.dbfile, &lst) == 0 && S_ISLNK(lst.st_mode) && ::realpath(a.dbfile, target) != nullptr)
        a.dbfile = target;
    return true;
}

// Makes the output file beside the backup file, so that the rename that
// replaces the backup file stays inside one file system; a signal that
// ends the agent removes it.  False after logging the failure.
bool open_output(xfer_state& xs, const char* dbfile)
{
    struct sigaction sa {};
    sa.sa_handler = on_terminate;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGINT);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    const int ofd = make_unique_file(dbfile, int(::getpid()), out_path, sizeof out_path);
    if (ofd >= 0)
        out_made = 1;
    if (ofd < 0) {
        std::perror(out_path);
        if (!xs.quiet)
            syslog(LOG_ERR, "can't make tmpfile (%s): %m\n", out_path);
        return false;
    }
    if (::fchmod(ofd, 0644) != 0) {
        std::perror(out_path);
        if (!xs.quiet)
            syslog(LOG_ERR, "can't [f]chmod tmpfile (%s): %m\n", out_path);
        ::close(ofd);
        remove_file(out_path);
        return false;
    }
    xs.out = ::fdopen(ofd, "r+");
    if (xs.out == nullptr) {
        std::perror(out_path);
        if (!xs.quiet)
            syslog(LOG_ERR, "can't fdopen tmpfile (%s)", out_path);
        ::close(ofd);
        remove_file(out_path);
        return false;
    }
    xs.out_path = out_path;
    static char out_buf[65536];
    std::setvbuf(xs.out, out_buf, _IOFBF, sizeof out_buf);
    return true;
}

// The debug log of this run (-d), a unique file from the stem; without one
// the run goes on undebugged.  Its path stays in ddt_path ("" for none).
char ddt_path[PATH_MAX];

void open_debug_log(xfer_args& a)
{
    static char ddt_buf[1024];
    if (a.level > 0) {
        const int dfd = make_unique_file(a.ddtstem, int(::getpid()), ddt_path, sizeof ddt_path);
        FILE* f = dfd >= 0 ? ::fdopen(dfd, "w") : nullptr;
        if (f == nullptr) {
            std::perror(ddt_path);
            if (dfd >= 0) {
                ::close(dfd);
                remove_file(ddt_path);
            }
            ddt_path[0] = '\0';
            a.level = 0;
        } else {
            std::setvbuf(f, ddt_buf, _IOLBF, sizeof ddt_buf);
            ddt = f;
        }
    }
    debug = a.level;
}

// The masters from the words after the options: IPv6 or IPv4 addresses or
// host names, at most XFER_NSMAX of them.
void read_masters(xfer_zone& zp, int argc, char** argv)
{
    for (int i = compat::optind; i < argc; i++) {
        const char* word = argv[i];
        in_addr a{};
        net_addr master;
        if (std::strchr(word, ':') != nullptr && na_parse(word, &master) == 0) {
            master = na_unmap(master);  // an IPv6 master, or a mapped IPv4 one
        } else if (dotted_to_addr(word, &a) != 0 || host_address(word, &a)) {
            master = na_from_v4(a.s_addr);
        } else {
            syslog(LOG_NOTICE, "uninterpretable server (%s) for %s\n", word, zp.z_origin[0] ? zp.z_origin : ".");
            continue;
        }
        if (na_is_any(master)) {
            syslog(LOG_NOTICE, "SOA query to 0.0.0.0 (%s) for %s", word, zp.z_origin[0] ? zp.z_origin : ".");
            continue;
        }
        if (zp.z_addrcnt >= XFER_NSMAX) {
            ddt_printf(1, "NSMAX reached\n");
            break;
        }
        zp.z_addr[zp.z_addrcnt++] = master;
    }
    ddt_printf(1, "addrcnt = %d\n", zp.z_addrcnt);
}

// Closes the output, trace and debug files after the exchange.  The data
// reach the disk before the file can replace the backup file; a file that
// cannot be written out fails the transfer.  The result, so changed.
int close_files(xfer_state& xs, int result)
{
    if (result == XFER_SUCCESS &&
        (std::fflush(xs.out) != 0 || ::fsync(fileno(xs.out)) != 0 || std::ferror(xs.out))) {
        syslog(LOG_ERR, "%s: %m", out_path);
        result = XFER_FAIL;
    }
    if (std::fclose(xs.out) != 0 && result == XFER_SUCCESS) {
        syslog(LOG_ERR, "%s: %m", out_path);
        result = XFER_FAIL;
    }
    xs.out = nullptr;
    if (xs.trace != nullptr)
        std::fclose(xs.trace);
    if (ddt != nullptr) {
        std::fclose(ddt);
        ddt = nullptr;
    }
    return result;
}

// A transfer that brought new data: the output file replaces the backup
// file (or becomes the new copy of -n, with the differences it was made
// from beside it, written first: the copy never stands there without them
// when they exist).  XFER_SUCCESS, or XFER_FAIL when it cannot be put in
// place.
int install_output(xfer_state& xs, const xfer_args& a)
{
    if (a.newcopy != nullptr) {
        const std::string diffs = std::string(a.newcopy) + ".ixfr";
        ::unlink(diffs.c_str());
        // Not synced: the server reads them as soon as the agent ends, and
        // after a crash nothing reads them (the next agent removes them).
        if (!xs.differences.empty() &&
            own_file_replace(diffs.c_str(), xs.differences.data(), xs.differences.size(), false) != 0)
            ::unlink(diffs.c_str());
    }
    if (replace_backup(out_path, a.newcopy != nullptr ? a.newcopy : a.dbfile,
                       a.fifo && a.newcopy == nullptr) != 0) {
        std::perror("rename");
        if (!xs.quiet)
            syslog(LOG_ERR, "rename %s to %s: %m", out_path, a.newcopy != nullptr ? a.newcopy : a.dbfile);
        if (a.newcopy != nullptr)
            ::unlink((std::string(a.newcopy) + ".ixfr").c_str());
        remove_file(out_path);
        return XFER_FAIL;
    }
    out_made = 0;
    if (a.fifo && a.newcopy == nullptr)
        remove_file(out_path);
    return XFER_SUCCESS;
}

}  // namespace

int xfer_main(int argc, char** argv)
{
    const int closed = close_inherited();
    xfer_args a;
    if (argc > 0 && argv[0] != nullptr)
        a.prog = argv[0];
    if (const char* slash = std::strrchr(a.prog, '/'))
        a.prog = slash + 1;
    if (help_or_version(argc, argv, a.prog))
        return 0;

    char tmpdir[PATH_TEXT_MAX] = "";
    if (get_temp_dir(tmpdir, sizeof tmpdir) == 0)
        syslog(LOG_ERR, "GetTempPath() failed: %m");
    std::snprintf(a.ddtstem, sizeof a.ddtstem, "%s%s", tmpdir, DEBUG_LOG_NAME);

    static xfer_state xs;
    xfer_zone& zp = xs.zone;
    step_trace("xfer-start", "", 0);
    if (!read_options(argc, argv, a, xs) || !check_args(argc, a, xs) || !check_backup(a))
        return XFER_FAIL;
    if (a.tracefile != nullptr) {
        xs.trace = own_file_fopen(a.tracefile, "w");
        if (xs.trace == nullptr)
            std::perror(a.tracefile);
    }
    if (!open_output(xs, a.dbfile))
        return XFER_FAIL;
    open_debug_log(a);
    ddt_printf(1, "domain `%s'; file `%s'; serial %lu; closed %d\n", a.zone_arg, a.dbfile,
               (unsigned long)zp.z_serial, closed);

    wks_lists_load();
    ddt_printf(1, "zone found (%d): \"%s\", source = %s\n", zp.z_type, zp.z_origin[0] ? zp.z_origin : ".",
               zp.z_source);
    read_masters(zp, argc, argv);

    if (resolver_init() == 0)
        resolver.options &= ~(RES_OPT_DEFNAMES | RES_OPT_DNSRCH | RES_OPT_RECURSE);

    // The copy in wire form beside the backup, for IXFR.
    const std::string copy_path = std::string(a.dbfile) + ".wire";
    const bool keep_copy = zp.z_type == Z_SECONDARY && !a.fifo && xs.ixfr;
    if (keep_copy && zp.z_serial != 0)
        copy_load(xs, copy_path.c_str());

    int result = getzone(xs);
    if (result == XFER_SUCCESS)
        step_trace("xfer-received", zp.z_origin, 0);
    result = close_files(xs, result);
    switch (result) {
    case XFER_UP_TO_DATE:
        remove_file(out_path);
        if (a.level > 0)
            remove_file(ddt_path);
        return XFER_UP_TO_DATE;
    case XFER_SUCCESS:
        if (a.level > 0)
            remove_file(ddt_path);
        if (install_output(xs, a) != XFER_SUCCESS)
            return XFER_FAIL;
        // Keyed by its serial: a copy the server rejects never matches the
        // serial it asks with next.
        if (keep_copy)
            copy_save(xs, copy_path.c_str());
        step_trace("xfer-written", zp.z_origin, 0);
        return XFER_SUCCESS;
    case XFER_TIMEOUT:
    case XFER_FAIL:
        if (a.level == 0)
            remove_file(out_path);
        return result;
    default:
        if (a.level == 0)
            remove_file(out_path);
        return XFER_FAIL;
    }
}
