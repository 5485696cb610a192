// Mailslots on Unix datagram sockets in the slot directory (this machine)
// and on UDP (the remote channel).
#include "compat/mailslot.h"
#include "compat/paths.h"
#include "compat/registry.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Carries datagrams between processes through named slots: a slot on this machine is a Unix
// datagram socket file in the slot directory, and one on another machine is reached over UDP on a
// port read from the registry. A receiver calls mailslot_create, may add UDP listeners, and loops
// over mailslot_read, which notes the sender so that mailslot_reply can answer. A sender resolves
// a path with mailslot_open and hands the target to mailslot_write, or to mailslot_write_from when
// it wants answers in its own slot. Failures come back as a result code, with the detail in errno.
constexpr const char* SLOT_DIR_NAME = "MAILSLOT";
constexpr const char* PARAMETERS_KEY = "SOFTWARE\\DomainNameService\\Parameters";
constexpr const char* PORT_VALUE = "MailslotPort";
constexpr mode_t DIR_MODE = 0700;
constexpr mode_t SOCKET_MODE = 0600;
constexpr int RIGHTS_ROOM = 8;  // descriptors a hostile sender might pass; all are closed

// Closes a descriptor on every path out of a function.
struct fd_guard {
    int fd;
    explicit fd_guard(int f) : fd(f) {}
    ~fd_guard()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Hands the descriptor over and leaves -1 behind, so the destructor no longer closes it. Call
    // it after the last step that can fail.
    int release()
    {
        int f = fd;
        fd = -1;
        return f;
    }
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
};

// The result code for the errno a system call left; errno stays.
int from_errno()
{
    // Several errno values fold into one code, so a caller that must tell them apart still reads
    // errno, as mailslot_create does. Values without a case, such as the EAGAIN of a full receive
    // queue, come out as MS_E_SYS.
    switch (errno) {
    case ENOENT:
    case ECONNREFUSED:
    case ENOTSOCK:
        return MS_E_NOT_FOUND;
    case EACCES:
    case EPERM:
        return MS_E_ACCESS;
    case EADDRINUSE:
    case EEXIST:
        return MS_E_EXISTS;
    case ENAMETOOLONG:
    case EINVAL:
    case ENOTDIR:
        return MS_E_NAME;
    case EHOSTUNREACH:
    case ENETUNREACH:
        return MS_E_BAD_NETPATH;
    case ETIMEDOUT:
        return MS_E_TIMEOUT;
    case EMSGSIZE:
        return MS_E_TOO_BIG;
    default:
        return MS_E_SYS;
    }
}

// Serves failures found by the code's own checks, and those where a cleanup call may have changed
// errno since it was saved.
int fail(int code, int err)
{
    errno = err;
    return code;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_text_nocase(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; a++, b++)
        if (lower(*a) != lower(*b))
            return false;
    // Equal only if both texts ended together: "ab" against "abc" stops with a NUL against 'c' and
    // gives false.
    return *a == *b;
}

// No slash passes, so a slot name stays a single component of the path that local_address builds.
bool name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// The directory that holds dir ("/a/b/" gives "/a").
void parent_of(const char* dir, char* out, size_t outsiz)
{
    std::snprintf(out, outsiz, "%s", dir);
    size_t n = std::strlen(out);
    // Trailing slashes go first, otherwise "/a/b/" would give "/a/b". The bound n > 1 keeps "/"
    // itself.
    while (n > 1 && out[n - 1] == '/')
        out[--n] = '\0';
    char* slash = std::strrchr(out, '/');
    if (slash == nullptr)
        std::snprintf(out, outsiz, ".");
    else if (slash == out)
        out[1] = '\0';
    else
        *slash = '\0';
}

// Checks (and with create, makes) the slot directory.  On success *owner and
// *group are its owner's.
int prepare_dir(const char* dir, bool create, uid_t* owner, gid_t* group)
{
    struct stat st;
    if (::stat(dir, &st) != 0) {
        if (errno != ENOENT || !create)
            return from_errno();
        // EEXIST counts as success: another process may have made the directory since the first
        // stat, and the checks below judge what is there.
        if (::mkdir(dir, DIR_MODE) != 0 && errno != EEXIST)
            return from_errno();
        if (::stat(dir, &st) != 0)
            return from_errno();
        // After EEXIST the directory may belong to someone else, so it is adjusted only when this
        // user owns it.
        if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
            ::chmod(dir, DIR_MODE);  // the umask may have taken bits away; never adds any
            char parent[PATH_TEXT_MAX];
            parent_of(dir, parent, sizeof parent);
            struct stat pst;
            // Root gives the directory to the owner of its parent, so that a process running as
            // that user passes the owner check below. A failed chown is ignored; the next stat
            // reads whichever owner is in force.
            if (::geteuid() == 0 && ::stat(parent, &pst) == 0 && pst.st_uid != 0)
                (void)!::chown(dir, pst.st_uid, pst.st_gid);
            if (::stat(dir, &st) != 0)
                return from_errno();
        }
    }
    if (!S_ISDIR(st.st_mode))
        return fail(MS_E_NAME, ENOTDIR);
    // Write permission for group or others would let them remove or replace socket files here.
    // Mode 0755 passes; 0775 does not, as 0775 & 022 is 020.
    if ((st.st_mode & 022) != 0)
        return fail(MS_E_ACCESS, EPERM);
    uid_t me = ::geteuid();
    // An ordinary user accepts its own directory or one of root's; another user's is refused.
    if (me != 0 && st.st_uid != me && st.st_uid != 0)
        return fail(MS_E_ACCESS, EPERM);
    *owner = st.st_uid;
    *group = st.st_gid;
    return MS_OK;
}

// The socket address of slot name in the slot directory (name folded to
// lower case, as slot names do not depend on case).
int local_address(const char* name, char* dir, size_t dirsiz, sockaddr_un* addr, socklen_t* len)
{
    if (mailslot_dir(dir, dirsiz) == 0)
        return from_errno();
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    size_t d = std::strlen(dir);
    size_t n = std::strlen(name);
    // The extra 1 is the terminating NUL. With the 108 bytes sun_path has on Linux, a directory of
    // 90 characters leaves 17 for the name; 18 would make 109 and fail.
    if (d + n + 1 > sizeof addr->sun_path)
        return fail(MS_E_NAME, ENAMETOOLONG);
    std::memcpy(addr->sun_path, dir, d);
    for (size_t i = 0; i < n; i++)
        addr->sun_path[d + i] = lower(name[i]);
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + d + n + 1);
    return MS_OK;
}

// Tries to reach the socket at addr: MS_OK when someone reads it.
int probe_local(const sockaddr_un* addr, socklen_t len)
{
    fd_guard t(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (t.fd < 0)
        return from_errno();
    // Connecting a datagram socket sends nothing, so the reader does not notice. A socket file
    // whose process has ended refuses with ECONNREFUSED, which mailslot_create relies on.
    if (::connect(t.fd, reinterpret_cast<const sockaddr*>(addr), len) != 0)
        return from_errno();
    return MS_OK;
}

// The length of a remote channel address for the socket calls.
socklen_t inet_len(const mailslot_inet& a)
{
    return a.sa.sa_family == AF_INET6 ? socklen_t(sizeof a.sin6) : socklen_t(sizeof a.sin);
}

// Makes the one control message of mh (data of size bytes) in control,
// which has room for it.
void put_control(msghdr* mh, char* control, int level, int type, const void* data, size_t size)
{
    // CMSG_SPACE counts the padding after the data and CMSG_LEN does not: the buffer length takes
    // the first, the header the second. Clearing the buffer keeps stale stack bytes out of the
    // padding.
    std::memset(control, 0, CMSG_SPACE(size));
    mh->msg_control = control;
    mh->msg_controllen = CMSG_SPACE(size);
    cmsghdr* c = CMSG_FIRSTHDR(mh);
    c->cmsg_level = level;
    c->cmsg_type = type;
    c->cmsg_len = CMSG_LEN(size);
    std::memcpy(CMSG_DATA(c), data, size);
}

// Sends one datagram to addr.  source, when given and not the any address,
// is the local address it leaves from (of addr's family; ifindex its
// interface for IPv6).
int send_to(int fd, const void* addr, socklen_t addrlen, const void* msg, size_t len,
            const mailslot_inet* source = nullptr, unsigned ifindex = 0)
{
    iovec iov{const_cast<void*>(msg), len};
    msghdr mh{};
    mh.msg_name = const_cast<void*>(addr);
    mh.msg_namelen = addrlen;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))];
    const sa_family_t family = static_cast<const sockaddr*>(addr)->sa_family;
    // A zero source means that no arrival address was recorded, as on a socket from
    // udp_socket_any. No control message is added then, and the system picks the source address.
    if (source != nullptr && family == AF_INET && source->sin.sin_addr.s_addr != 0) {
        in_pktinfo pi{};
        pi.ipi_spec_dst = source->sin.sin_addr;
        put_control(&mh, control, IPPROTO_IP, IP_PKTINFO, &pi, sizeof pi);
    } else if (source != nullptr && family == AF_INET6 && !IN6_IS_ADDR_UNSPECIFIED(&source->sin6.sin6_addr)) {
        in6_pktinfo pi{};
        pi.ipi6_addr = source->sin6.sin6_addr;
        pi.ipi6_ifindex = ifindex;
        put_control(&mh, control, IPPROTO_IPV6, IPV6_PKTINFO, &pi, sizeof pi);
    }
    ssize_t n;
    // MSG_DONTWAIT keeps the sender from blocking on a receiver whose queue is full; the message
    // is not sent and the caller gets a failure. Only an interrupted call is repeated.
    do
        n = ::sendmsg(fd, &mh, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return from_errno();
    if (static_cast<size_t>(n) != len)
        return fail(MS_E_SYS, EIO);
    return MS_OK;
}

// A UDP socket of family bound to the any address on a port the system
// picks (IPv6 sockets for IPv6 alone).
int udp_socket_any(int family, int* out)
{
    fd_guard u(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (u.fd < 0)
        return from_errno();
    mailslot_inet any{};
    any.sa.sa_family = static_cast<sa_family_t>(family);
    if (family == AF_INET6) {
        int on = 1;
        if (::setsockopt(u.fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0)
            return from_errno();
        any.sin6.sin6_addr = in6addr_any;
    } else {
        any.sin.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    if (::bind(u.fd, &any.sa, inet_len(any)) != 0)
        return from_errno();
    *out = u.release();
    return MS_OK;
}

long now_ms()
{
    // The monotonic clock does not jump when the time of day is set, so the deadline in
    // mailslot_read holds.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Receiving a datagram already installs the descriptors attached to it in this process; left open,
// they would use up its descriptor table.
void close_passed_descriptors(msghdr* mh)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(mh); c != nullptr; c = CMSG_NXTHDR(mh, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // cmsg_len covers header and data, so taking off CMSG_LEN(0) leaves the data: three
        // descriptors are 12 bytes with 4-byte ints, and n is 3.
        size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < n; i++) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            ::close(fd);
        }
    }
}

// Takes one datagram off fd.  Its size, or a failure (EAGAIN when another
// reader took it first).
ssize_t receive(int fd, bool remote, void* buf, size_t bufsiz, mailslot_sender* from)
{
    // With bufsiz 0 the iovec points at this local byte instead of buf, which may then be null.
    // The length stays 0, so nothing is stored.
    unsigned char scratch;
    iovec iov{bufsiz > 0 ? buf : &scratch, bufsiz};
    msghdr mh{};
    mailslot_inet in{};
    sockaddr_un un{};
    if (remote) {
        mh.msg_name = &in;
        mh.msg_namelen = sizeof in;
    } else {
        mh.msg_name = &un;
        mh.msg_namelen = sizeof un;
    }
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(in6_pktinfo)) +
                                  CMSG_SPACE(RIGHTS_ROOM * sizeof(int))];
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    ssize_t n;
    // MSG_TRUNC returns the datagram's full length even when buf is shorter, which is how
    // mailslot_read notices one that did not fit: 600 bytes read into 512 return 600.
    do
        n = ::recvmsg(fd, &mh, MSG_TRUNC | MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    close_passed_descriptors(&mh);

    mailslot_sender s{};
    s.ms_remote = remote;
    if (remote) {
        s.ms_in = in;
    } else {
        s.ms_un = un;
        s.ms_unlen = mh.msg_namelen;
    }
    // Fields whose control message did not arrive keep their zero value: ms_has_cred stays false
    // and ms_to stays the any address.
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c != nullptr; c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
            c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred cr;
            std::memcpy(&cr, CMSG_DATA(c), sizeof cr);
            s.ms_has_cred = true;
            s.ms_uid = cr.uid;
            s.ms_gid = cr.gid;
            s.ms_pid = cr.pid;
        } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO &&
                   c->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
            in_pktinfo pi;
            std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
            s.ms_to.sin.sin_family = AF_INET;
            s.ms_to.sin.sin_addr = pi.ipi_addr;
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO &&
                   c->cmsg_len >= CMSG_LEN(sizeof(in6_pktinfo))) {
            in6_pktinfo pi;
            std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
            s.ms_to.sin6.sin6_family = AF_INET6;
            s.ms_to.sin6.sin6_addr = pi.ipi6_addr;
            s.ms_ifindex = pi.ipi6_ifindex;
        }
    }
    if (from != nullptr)
        *from = s;
    return n;
}

}  // namespace

mailslot::~mailslot()
{
    mailslot_close(this);
}

size_t mailslot_dir(char* dst, size_t dstsiz)
{
    const char* env = std::getenv("ZONOD_MAILSLOT_DIR");
    int n;
    // An empty variable counts as unset. A missing final slash is added, so "/run/ms" and
    // "/run/ms/" both give "/run/ms/" and return 8. Callers append the name without a separator.
    if (env != nullptr && env[0] != '\0') {
        size_t len = std::strlen(env);
        n = std::snprintf(dst, dstsiz, "%s%s", env, env[len - 1] == '/' ? "" : "/");
    } else {
        char sys[PATH_TEXT_MAX];
        if (get_system_dir(sys, sizeof sys) == 0)
            return 0;
        n = std::snprintf(dst, dstsiz, "%s%s/", sys, SLOT_DIR_NAME);
    }
    // snprintf returns the length it wanted, so n >= dstsiz means the text was cut. dst is emptied
    // to keep a shortened path from being used.
    if (n < 0 || static_cast<size_t>(n) >= dstsiz) {
        if (dstsiz > 0)
            dst[0] = '\0';
        errno = ENAMETOOLONG;
        return 0;
    }
    return static_cast<size_t>(n);
}

size_t get_computer_name(char* dst, size_t dstsiz)
{
    char name[MAILSLOT_HOST_MAX + 1];
    // The variable is taken with its dots, while the system's host name is cut at the first one:
    // "alpha.example.org" becomes "alpha".
    const char* env = std::getenv("ZONOD_COMPUTER_NAME");
    if (env != nullptr && env[0] != '\0') {
        std::snprintf(name, sizeof name, "%s", env);
    } else {
        if (::gethostname(name, sizeof name) != 0)
            return 0;
        name[sizeof name - 1] = '\0';
        char* dot = std::strchr(name, '.');
        if (dot != nullptr)
            *dot = '\0';
    }
    size_t n = std::strlen(name);
    // An empty name and one that does not fit both return 0, with dst untouched and errno telling
    // them apart.
    if (n == 0 || n + 1 > dstsiz) {
        errno = n == 0 ? ENOENT : ENAMETOOLONG;
        return 0;
    }
    std::memcpy(dst, name, n + 1);
    return n;
}

// Splits a path into host and name: "\\.\mailslot\ctl" gives "." and "ctl". The outputs are
// written after the last check, so a failure leaves them as they were.
int mailslot_parse_path(const char* path, char* host, size_t hostsiz, char* name, size_t namesiz)
{
    if (path == nullptr || path[0] != '\\' || path[1] != '\\')
        return fail(MS_E_NAME, EINVAL);
    const char* h = path + 2;
    const char* hend = std::strchr(h, '\\');
    if (hend == nullptr || hend == h || static_cast<size_t>(hend - h) > MAILSLOT_HOST_MAX)
        return fail(MS_E_NAME, EINVAL);
    for (const char* p = h; p < hend; p++)
        if (*p == '/' || *p == '*' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            return fail(MS_E_NAME, EINVAL);
    static const char word[] = "mailslot";
    const char* w = hend + 1;
    // A path that ends early is caught here: its NUL differs from the expected letter, and the
    // loop stops before reading past it.
    for (size_t i = 0; i < sizeof word - 1; i++)
        if (lower(w[i]) != word[i])
            return fail(MS_E_NAME, EINVAL);
    if (w[sizeof word - 1] != '\\')
        return fail(MS_E_NAME, EINVAL);
    // sizeof word is 9, the 8 letters and a NUL. The backslash just tested stands in the NUL's
    // place, so w + 9 is the first character of the name.
    const char* n = w + sizeof word;
    size_t nlen = std::strlen(n);
    // Refusing a leading dot rules out "." and ".." as names; dots further in are allowed.
    if (nlen == 0 || nlen > MAILSLOT_NAME_MAX || n[0] == '.')
        return fail(MS_E_NAME, EINVAL);
    for (size_t i = 0; i < nlen; i++)
        if (!name_char(n[i]))
            return fail(MS_E_NAME, EINVAL);
    size_t hlen = static_cast<size_t>(hend - h);
    if (hlen + 1 > hostsiz || nlen + 1 > namesiz)
        return fail(MS_E_NAME, ENAMETOOLONG);
    std::memcpy(host, h, hlen);
    host[hlen] = '\0';
    std::memcpy(name, n, nlen + 1);
    return MS_OK;
}

bool mailslot_host_is_local(const char* host)
{
    if (std::strcmp(host, ".") == 0)
        return true;
    char me[COMPUTER_NAME_MAX];
    // If the computer name cannot be read, "." alone counts as local, and a path spelling out this
    // machine's name is treated as remote.
    return get_computer_name(me, sizeof me) > 0 && same_text_nocase(host, me);
}

// Returns 0 when there is no remote channel, which mailslot_open and listen_at refuse. A value
// above 65535 also gives 0 instead of being cut to 16 bits, where 65537 would become port 1.
int mailslot_remote_port()
{
    reg_key key;
    if (reg_open_key(nullptr, PARAMETERS_KEY, &key) != REG_OK)
        return 0;
    uint32_t port = 0;
    if (reg_query_dword(&key, PORT_VALUE, &port) != REG_OK || port > 65535)
        return 0;
    return static_cast<int>(port);
}

// Replaces whatever slot held, so the object must be initialised before the call, and after a
// failure it is closed. A negative timeout makes reads wait without end; 0 makes them return at
// once.
int mailslot_create(mailslot* slot, const char* path, int read_timeout_ms)
{
    mailslot_close(slot);
    char host[MAILSLOT_HOST_MAX + 1];
    char name[MAILSLOT_NAME_MAX + 1];
    int rc = mailslot_parse_path(path, host, sizeof host, name, sizeof name);
    if (rc != MS_OK)
        return rc;
    if (!mailslot_host_is_local(host))
        return fail(MS_E_NAME, EINVAL);  // slots are made only on this machine

    char dir[PATH_TEXT_MAX];
    sockaddr_un addr;
    socklen_t addrlen;
    if ((rc = local_address(name, dir, sizeof dir, &addr, &addrlen)) != MS_OK)
        return rc;
    uid_t owner;
    gid_t group;
    if ((rc = prepare_dir(dir, true, &owner, &group)) != MS_OK)
        return rc;

    fd_guard s(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0)
        return from_errno();
    // The socket's mode before bind becomes the file's mode; the directory
    // keeps everyone else out while chmod below makes it exact.
    ::fchmod(s.fd, SOCKET_MODE);
    // bind makes the socket file. It reports EADDRINUSE for an existing path whether or not anyone
    // still reads it, so the branch below has to find out which.
    if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&addr), addrlen) != 0) {
        if (errno != EADDRINUSE)
            return from_errno();
        struct stat st;
        if (::lstat(addr.sun_path, &st) != 0)
            return from_errno();
        // Anything but a socket is left alone, so the unlink below does not remove an ordinary
        // file that has the slot's name.
        if (!S_ISSOCK(st.st_mode))
            return fail(MS_E_EXISTS, EEXIST);
        rc = probe_local(&addr, addrlen);
        if (rc == MS_OK)
            return fail(MS_E_EXISTS, EADDRINUSE);
        // errno is tested because MS_E_NOT_FOUND also stands for ENOENT and ENOTSOCK; ECONNREFUSED
        // is the one that shows a socket file without a reader.
        if (errno != ECONNREFUSED)
            return rc;
        // Left by a process that ended: nobody reads it.
        if (::unlink(addr.sun_path) != 0 && errno != ENOENT)
            return from_errno();
        // If another process took the name since the unlink, this fails with MS_E_EXISTS; there is
        // no second round.
        if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&addr), addrlen) != 0)
            return from_errno();
    }
    struct stat st;
    // lstat records the device and inode that mailslot_close compares before it removes the file.
    // From here on a failure has to unlink the file itself, because slot does not hold the path
    // yet.
    if (::chmod(addr.sun_path, SOCKET_MODE) != 0 || ::lstat(addr.sun_path, &st) != 0) {
        // Saved first, as unlink may change errno.
        int e = errno;
        ::unlink(addr.sun_path);
        return fail(MS_E_SYS, e);
    }
    // With mode 0600 only the file's owner and root can send to it, so a root process hands it to
    // the owner of the directory.
    if (::geteuid() == 0 && owner != 0 && ::chown(addr.sun_path, owner, group) != 0) {
        int e = errno;
        ::unlink(addr.sun_path);
        return fail(MS_E_SYS, e);
    }
    int on = 1;
    // Asks the kernel to attach the sender's pid, uid and gid, which receive reads as
    // SCM_CREDENTIALS. Without them mailslot_sender_trusted answers false.
    if (::setsockopt(s.fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        int e = errno;
        ::unlink(addr.sun_path);
        return fail(MS_E_SYS, e);
    }
    slot->m_fd = s.release();
    std::memcpy(slot->m_path, addr.sun_path, sizeof slot->m_path);
    slot->m_dev = st.st_dev;
    slot->m_ino = st.st_ino;
    slot->m_timeout_ms = read_timeout_ms;
    return MS_OK;
}

namespace {

// Binds the slot's remote listener of at's family (*fd, the slot's socket
// of that family) to at, which holds the port.
int listen_at(mailslot* slot, const mailslot_inet& at, int* fd)
{
    // The local slot must exist first; the UDP sockets are additions that mailslot_read polls
    // beside it.
    if (slot->m_fd < 0)
        return fail(MS_E_NAME, EBADF);
    // With port 0 bind would pick a port that no sender knows. It is also what
    // mailslot_remote_port returns when none is set.
    if (at.sin.sin_port == 0)
        return fail(MS_E_BAD_NETPATH, ENETUNREACH);
    const bool v6 = at.sa.sa_family == AF_INET6;
    fd_guard u(::socket(at.sa.sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (u.fd < 0)
        return from_errno();
    int on = 1;
    // IPv6 sockets for IPv6 alone; the arrival address of each datagram,
    // for the reply to leave from.
    if (v6 ? (::setsockopt(u.fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0 ||
              ::setsockopt(u.fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) != 0)
           : ::setsockopt(u.fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0)
        return from_errno();
    if (::bind(u.fd, &at.sa, inet_len(at)) != 0)
        return from_errno();
    // The old socket is closed only once the new one is bound, so a failed call leaves an earlier
    // listener working. A socket opened by mailslot_write_from is replaced too, and answers to its
    // port no longer arrive.
    if (*fd >= 0)
        ::close(*fd);
    *fd = u.release();
    slot->m_listening = true;
    return MS_OK;
}

}  // namespace

// port is in host byte order. addr must not be null; INADDR_ANY listens on every local address.
int mailslot_listen_remote(mailslot* slot, const in_addr* addr, uint16_t port)
{
    mailslot_inet at{};
    at.sin.sin_family = AF_INET;
    at.sin.sin_addr = *addr;
    at.sin.sin_port = htons(port);
    return listen_at(slot, at, &slot->m_udp);
}

// The IPv6 listener has its own socket, so a slot can serve both families on one port; IPV6_V6ONLY
// keeps the two binds from colliding.
int mailslot_listen_remote6(mailslot* slot, const in6_addr* addr, uint16_t port)
{
    mailslot_inet at{};
    at.sin6.sin6_family = AF_INET6;
    at.sin6.sin6_addr = *addr;
    at.sin6.sin6_port = htons(port);
    return listen_at(slot, at, &slot->m_udp6);
}

// Call it between reads: mailslot_read fixes its deadline on entry but tests the sign of the
// timeout again on each round.
void mailslot_set_timeout(mailslot* slot, int read_timeout_ms)
{
    slot->m_timeout_ms = read_timeout_ms;
}

// Each part is reset once released, so a second call, such as the destructor's after an explicit
// close, finds nothing left to do.
void mailslot_close(mailslot* slot)
{
    if (slot->m_fd >= 0) {
        ::close(slot->m_fd);
        slot->m_fd = -1;
    }
    if (slot->m_udp >= 0) {
        ::close(slot->m_udp);
        slot->m_udp = -1;
    }
    if (slot->m_udp6 >= 0) {
        ::close(slot->m_udp6);
        slot->m_udp6 = -1;
    }
    slot->m_listening = false;
    if (slot->m_path[0] != '\0') {
        // Remove the file only if it is still ours: a later slot of the same
        // name may have replaced it.
        struct stat st;
        if (::lstat(slot->m_path, &st) == 0 && st.st_dev == slot->m_dev && st.st_ino == slot->m_ino)
            ::unlink(slot->m_path);
        slot->m_path[0] = '\0';
    }
}

// Neither waits nor removes anything. *count is 1 when a message waits, not the number queued. An
// empty message gives count 1 and size 0, so test the count.
int mailslot_info(const mailslot* slot, size_t* next_size, int* count)
{
    *next_size = 0;
    *count = 0;
    if (slot->m_fd < 0)
        return fail(MS_E_NAME, EBADF);
    // poll passes over the entries of sockets not open (-1).
    pollfd fds[3] = {{slot->m_fd, POLLIN, 0}, {slot->m_udp, POLLIN, 0}, {slot->m_udp6, POLLIN, 0}};
    const int nfds = 3;
    int rc;
    do
        rc = ::poll(fds, static_cast<nfds_t>(nfds), 0);
    while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return from_errno();
    for (int i = 0; i < nfds; i++) {
        if ((fds[i].revents & POLLIN) == 0)
            continue;
        unsigned char b;
        // MSG_PEEK leaves the datagram queued, and MSG_TRUNC reports its full length although b
        // holds one byte. On a failure, say because another reader was faster, the next socket is
        // tried.
        ssize_t n = ::recv(fds[i].fd, &b, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (n >= 0) {
            *next_size = static_cast<size_t>(n);
            *count = 1;
            return MS_OK;
        }
    }
    return MS_OK;
}

// Takes one datagram per call, the local socket before the UDP ones when several are ready. from
// may be null when the sender does not matter.
int mailslot_read(mailslot* slot, void* buf, size_t bufsiz, mailslot_sender* from)
{
    if (slot->m_fd < 0)
        return fail(MS_E_NAME, EBADF);
    // A fixed deadline bounds the total wait however often the loop restarts: with 500 ms, a
    // wake-up after 200 ms that yields nothing leaves 300 ms for the next poll.
    long deadline = slot->m_timeout_ms >= 0 ? now_ms() + slot->m_timeout_ms : 0;
    for (;;) {
        int wait = -1;
        if (slot->m_timeout_ms >= 0) {
            long left = deadline - now_ms();
            // Past the deadline, and with a timeout of 0, poll still takes one look at the sockets
            // before a timeout is reported.
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        // The local socket, then the remote ones of both families; poll
        // passes over those not open (-1).
        pollfd fds[3] = {{slot->m_fd, POLLIN, 0}, {slot->m_udp, POLLIN, 0}, {slot->m_udp6, POLLIN, 0}};
        const int nfds = 3;
        int rc = ::poll(fds, static_cast<nfds_t>(nfds), wait);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return from_errno();
        if (rc == 0)
            return fail(MS_E_TIMEOUT, ETIMEDOUT);
        for (int i = 0; i < nfds; i++) {
            // POLLERR is included so that receive fetches a pending socket error; left there, it
            // would make poll return at once on each round.
            if ((fds[i].revents & (POLLIN | POLLERR)) == 0)
                continue;
            ssize_t n = receive(fds[i].fd, i >= 1, buf, bufsiz, from);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED)
                    continue;  // taken by another reader, or an ICMP report on the UDP socket
                return from_errno();
            }
            // The datagram is already off the queue: buf holds its first bufsiz bytes and the rest
            // is lost. Another read with a larger buffer gets the next message, not this one.
            if (static_cast<size_t>(n) > bufsiz)
                return fail(MS_E_TOO_BIG, EMSGSIZE);
            return static_cast<int>(n);
        }
    }
}

// *out is written on success alone. For a remote target, success means that an address was found,
// not that anyone listens there, as nothing is sent to it.
int mailslot_open(const char* path, mailslot_target* out)
{
    char host[MAILSLOT_HOST_MAX + 1];
    char name[MAILSLOT_NAME_MAX + 1];
    int rc = mailslot_parse_path(path, host, sizeof host, name, sizeof name);
    if (rc != MS_OK)
        return rc;
    mailslot_target t{};
    if (mailslot_host_is_local(host)) {
        char dir[PATH_TEXT_MAX];
        if ((rc = local_address(name, dir, sizeof dir, &t.mt_un, &t.mt_unlen)) != MS_OK)
            return rc;
        uid_t owner;
        gid_t group;
        // A sender does not make the directory; a missing one comes back as MS_E_NOT_FOUND.
        if ((rc = prepare_dir(dir, false, &owner, &group)) != MS_OK)
            return rc;
        struct stat st;
        if (::lstat(t.mt_un.sun_path, &st) != 0)
            return from_errno();
        if (!S_ISSOCK(st.st_mode))
            return fail(MS_E_NOT_FOUND, ECONNREFUSED);
        // The reader may still end after this probe, so a write can fail although the open
        // succeeded.
        if ((rc = probe_local(&t.mt_un, t.mt_unlen)) != MS_OK)
            return rc;
        *out = t;
        return MS_OK;
    }
    int port = mailslot_remote_port();
    if (port == 0)
        return fail(MS_E_BAD_NETPATH, ENETUNREACH);
    t.mt_remote = true;
    // An address of either family as it stands ("[...]" around an IPv6
    // one allowed), or the first address the name has.
    char bare[MAILSLOT_HOST_MAX + 1];
    size_t hlen = std::strlen(host);
    // "[::1]" has 5 characters; taking 3 from the second on gives "::1", the form getaddrinfo
    // reads.
    if (hlen > 2 && host[0] == '[' && host[hlen - 1] == ']')
        std::snprintf(bare, sizeof bare, "%.*s", static_cast<int>(hlen - 2), host + 1);
    else
        std::snprintf(bare, sizeof bare, "%s", host);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(bare, nullptr, &hints, &res) != 0 || res == nullptr)
        return fail(MS_E_BAD_NETPATH, EHOSTUNREACH);
    const addrinfo* ai = res;
    // The first usable entry wins, in the order getaddrinfo returned them; later addresses are not
    // tried when a write fails.
    while (ai != nullptr && !((ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) ||
                              (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6))))
        ai = ai->ai_next;
    if (ai == nullptr) {
        freeaddrinfo(res);
        return fail(MS_E_BAD_NETPATH, EHOSTUNREACH);
    }
    if (ai->ai_family == AF_INET6)
        std::memcpy(&t.mt_in.sin6, ai->ai_addr, sizeof t.mt_in.sin6);
    else
        std::memcpy(&t.mt_in.sin, ai->ai_addr, sizeof t.mt_in.sin);
    freeaddrinfo(res);
    // The port has the same place in both families.
    t.mt_in.sin.sin_port = htons(static_cast<uint16_t>(port));
    *out = t;
    return MS_OK;
}

// The socket is new and closed on return, so the caller cannot be answered: a local reader sees an
// unbound sender, and its mailslot_reply gives MS_E_NO_ADDRESS.
int mailslot_write(const mailslot_target* to, const void* msg, size_t len)
{
    if (len > MAILSLOT_WRITE_MAX)
        return fail(MS_E_TOO_BIG, EMSGSIZE);
    fd_guard s(::socket(to->mt_remote ? to->mt_in.sa.sa_family : AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0)
        return from_errno();
    if (to->mt_remote)
        return send_to(s.fd, &to->mt_in, inet_len(to->mt_in), msg, len);
    return send_to(s.fd, &to->mt_un, to->mt_unlen, msg, len, nullptr);
}

int mailslot_write_from(mailslot* from, const mailslot_target* to, const void* msg, size_t len)
{
    if (len > MAILSLOT_WRITE_MAX)
        return fail(MS_E_TOO_BIG, EMSGSIZE);
    if (from->m_fd < 0)
        return fail(MS_E_NAME, EBADF);
    if (!to->mt_remote)
        return send_to(from->m_fd, &to->mt_un, to->mt_unlen, msg, len, nullptr);
    const bool v6 = to->mt_in.sa.sa_family == AF_INET6;
    int* fd = v6 ? &from->m_udp6 : &from->m_udp;
    // The UDP socket is opened at the first remote write of its family and stays in the slot.
    // Later writes leave from the same port, and mailslot_read polls it for the answers.
    if (*fd < 0) {
        int rc = udp_socket_any(v6 ? AF_INET6 : AF_INET, fd);
        if (rc != MS_OK)
            return rc;
    }
    return send_to(*fd, &to->mt_in, inet_len(to->mt_in), msg, len);
}

int mailslot_reply(mailslot* from, const mailslot_sender* to, const void* msg, size_t len)
{
    if (len > MAILSLOT_WRITE_MAX)
        return fail(MS_E_TOO_BIG, EMSGSIZE);
    if (to->ms_remote) {
        // The answer leaves by the socket of the family the message came in on, so its source port
        // is the one the sender wrote to; ms_to supplies the matching address.
        const int fd = to->ms_in.sa.sa_family == AF_INET6 ? from->m_udp6 : from->m_udp;
        if (fd < 0)
            return fail(MS_E_NO_ADDRESS, EDESTADDRREQ);
        return send_to(fd, &to->ms_in, inet_len(to->ms_in), msg, len, &to->ms_to, to->ms_ifindex);
    }
    if (from->m_fd < 0)
        return fail(MS_E_NAME, EBADF);
    // An unbound sender's address ends before sun_path, so there is no path to answer to.
    if (to->ms_unlen <= offsetof(sockaddr_un, sun_path))
        return fail(MS_E_NO_ADDRESS, EDESTADDRREQ);
    return send_to(from->m_fd, &to->ms_un, to->ms_unlen, msg, len, nullptr);
}

bool mailslot_sender_is(const mailslot_sender* from, const mailslot_target* target)
{
    if (from->ms_remote != target->mt_remote)
        return false;
    if (from->ms_remote) {
        const mailslot_inet& a = from->ms_in;
        const mailslot_inet& b = target->mt_in;
        // The port counts too, so an answer from another socket on the same machine does not
        // match.
        if (a.sa.sa_family != b.sa.sa_family || a.sin.sin_port != b.sin.sin_port)
            return false;  // the port has the same place in both families
        if (a.sa.sa_family == AF_INET6)
            return std::memcmp(&a.sin6.sin6_addr, &b.sin6.sin6_addr, sizeof a.sin6.sin6_addr) == 0;
        return a.sin.sin_addr.s_addr == b.sin.sin_addr.s_addr;
    }
    // Both are socket paths in the file system (a leading NUL would be an
    // abstract name, which no slot has).
    if (from->ms_unlen <= offsetof(sockaddr_un, sun_path) + 1 || from->ms_un.sun_path[0] == '\0')
        return false;
    size_t n = from->ms_unlen - offsetof(sockaddr_un, sun_path);
    char path[sizeof from->ms_un.sun_path + 1];
    // A name that fills sun_path may come without a NUL, so one is put behind the n bytes.
    std::memcpy(path, from->ms_un.sun_path, n);
    path[n] = '\0';
    // The paths are compared as text: a sender bound through another spelling of the same
    // directory does not match.
    return std::strcmp(path, target->mt_un.sun_path) == 0;
}

// The user id comes from the kernel, not from the message, and must be this process's effective
// one or root's. A message over UDP gives false whatever it contains.
bool mailslot_sender_trusted(const mailslot_sender* from)
{
    return !from->ms_remote && from->ms_has_cred && (from->ms_uid == ::geteuid() || from->ms_uid == 0);
}

// The text is cut to dstsiz. A local sender with credentials but no path reads like "uid 0 pid 812
// unbound"; without credentials the path stands alone.
void mailslot_sender_text(const mailslot_sender* from, char* dst, size_t dstsiz)
{
    if (dstsiz == 0)
        return;
    if (from->ms_remote) {
        char a[INET6_ADDRSTRLEN] = "?";
        if (from->ms_in.sa.sa_family == AF_INET6)
            inet_ntop(AF_INET6, &from->ms_in.sin6.sin6_addr, a, sizeof a);
        else
            inet_ntop(AF_INET, &from->ms_in.sin.sin_addr, a, sizeof a);
        std::snprintf(dst, dstsiz, "%s port %u", a, static_cast<unsigned>(ntohs(from->ms_in.sin.sin_port)));
        return;
    }
    char path[sizeof from->ms_un.sun_path + 1] = "unbound";
    if (from->ms_unlen > offsetof(sockaddr_un, sun_path) + 1 && from->ms_un.sun_path[0] != '\0') {
        size_t n = from->ms_unlen - offsetof(sockaddr_un, sun_path);
        std::memcpy(path, from->ms_un.sun_path, n);
        path[n] = '\0';
    }
    if (from->ms_has_cred)
        std::snprintf(dst, dstsiz, "uid %u pid %d %s", static_cast<unsigned>(from->ms_uid),
                      static_cast<int>(from->ms_pid), path);
    else
        std::snprintf(dst, dstsiz, "%s", path);
}

// The texts are constants and must not be freed. For MS_E_SYS the cause is in errno, which has to
// be read before other calls change it.
const char* mailslot_strerror(int code)
{
    switch (code) {
    case MS_OK:
        return "success";
    case MS_E_NAME:
        return "bad mailslot name";
    case MS_E_NOT_FOUND:
        return "no such mailslot";
    case MS_E_EXISTS:
        return "mailslot in use";
    case MS_E_ACCESS:
        return "access denied";
    case MS_E_BAD_NETPATH:
        return "machine not reachable";
    case MS_E_TIMEOUT:
        return "timed out";
    case MS_E_TOO_BIG:
        return "message too large";
    case MS_E_NO_ADDRESS:
        return "sender has no reply address";
    case MS_E_SYS:
        return "system error";
    default:
        return "unknown result";
    }
}
