// The switch to an unprivileged user (see run_user.h).
#include "run_user.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Looks up a user and moves the whole process to that user's ids, keeping at most the right to
// bind low ports. run_user_lookup fills the record that run_user_switch acts on; cap_set and
// cap_permitted are the raw capability calls behind the switch. The order within the switch is
// fixed: groups, user ids, capabilities, and last a check that the ids are the ones asked for.
int cap_set(uint32_t keep)
{
    __user_cap_header_struct hdr{};
    hdr.version = _LINUX_CAPABILITY_VERSION_3;
    hdr.pid = 0;
    __user_cap_data_struct data[2]{};
    data[0].effective = keep;
    data[0].permitted = keep;
    return int(syscall(SYS_capset, &hdr, data));
}

// The permitted capabilities (first word) now; -1 on failure.
long cap_permitted()
{
    __user_cap_header_struct hdr{};
    hdr.version = _LINUX_CAPABILITY_VERSION_3;
    hdr.pid = 0;
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &hdr, data) != 0)
        return -1;
    // The second word holds capabilities 32 and up; none may remain, so a bit there counts as
    // failure.
    if (data[1].permitted != 0)
        return -1;
    return long(data[0].permitted);
}

// Leaves only keep (a capability number, or -1 for none) in the bounding
// set, so that no program the process runs can gain any other.  0, or -1
// with errno.
int bound_capabilities(int keep)
{
    for (int cap = 0; cap < 64; cap++) {
        if (cap == keep)
            continue;
        int in_set = prctl(PR_CAPBSET_READ, cap, 0, 0, 0);
        if (in_set < 0) {
            if (errno == EINVAL)
                return 0;  // past the last capability this kernel knows
            return -1;
        }
        if (in_set == 1 && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
            return -1;
    }
    return 0;
}

}  // namespace

int run_user_lookup(const char* name, run_user* u)
{
    if (std::strlen(name) >= sizeof u->ru_name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    long bufsize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size_t(bufsize > 0 ? bufsize : 16384));
    passwd pw{};
    passwd* found = nullptr;
    errno = 0;
    int r = getpwnam_r(name, &pw, buf.data(), buf.size(), &found);
    if (r != 0 || found == nullptr) {
        // getpwnam_r returns its error instead of setting errno, and returns 0 for an unknown
        // name.
        errno = r;
        return -1;
    }
    std::snprintf(u->ru_name, sizeof u->ru_name, "%s", name);
    u->ru_uid = pw.pw_uid;
    u->ru_gid = pw.pw_gid;
    return 0;
}

int run_user_switch(const run_user& u)
{
    bool was_root = geteuid() == 0;
    if (!was_root) {
        // Nothing to switch from: fine when the process already is that
        // user with that group, an error otherwise.
        if (getuid() == u.ru_uid && geteuid() == u.ru_uid && getgid() == u.ru_gid &&
            getegid() == u.ru_gid)
            return 0;
        errno = EPERM;
        return -1;
    }
    if (u.ru_uid != 0 && bound_capabilities(CAP_NET_BIND_SERVICE) != 0)
        return -1;
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0)
        return -1;
    if (initgroups(u.ru_name, u.ru_gid) != 0 || setresgid(u.ru_gid, u.ru_gid, u.ru_gid) != 0 ||
        setresuid(u.ru_uid, u.ru_uid, u.ru_uid) != 0) {
        int err = errno;
        (void)prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
        errno = err;
        return -1;
    }
    (void)prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
    if (u.ru_uid != 0) {
        // Keep only the right to bind low ports; when even that cannot be
        // set, keep nothing.
        const uint32_t bind_cap = 1u << CAP_NET_BIND_SERVICE;
        if (cap_set(bind_cap) != 0 && cap_set(0) != 0)
            return -1;
        long now = cap_permitted();
        if (now < 0 || (now & ~long(bind_cap)) != 0) {
            errno = EPERM;
            return -1;
        }
        // No way back.
        if (setuid(0) == 0 || seteuid(0) == 0) {
            errno = EPERM;
            return -1;
        }
    }
    // Nothing it starts (the transfer agent, the editor of nobody) can
    // gain privileges through set-user-id files or file capabilities.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    uid_t r = 0, e = 0, s = 0;
    gid_t gr = 0, ge = 0, gs = 0;
    if (getresuid(&r, &e, &s) != 0 || getresgid(&gr, &ge, &gs) != 0 || r != u.ru_uid ||
        e != u.ru_uid || s != u.ru_uid || gr != u.ru_gid || ge != u.ru_gid || gs != u.ru_gid) {
        errno = EPERM;
        return -1;
    }
    return 0;
}
