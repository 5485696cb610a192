// The fixed file locations, derived from the Windows directory, the system
// directory and the temporary directory.
#include "compat/paths.h"
#include "compat/syslog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ZONOD_DEFAULT_WINDIR
// Used when the environment names no Windows directory; a build can define its own value
// beforehand.
#define ZONOD_DEFAULT_WINDIR "/var/lib/zonod"
#endif

// These ten buffers stay empty until setup_paths fills them. All the path buffers share one size,
// and copy_text and join depend on that: they write up to PATH_TEXT_MAX bytes and take no length
// argument.
char path_tmpdir[PATH_TEXT_MAX];
char path_sysdir[PATH_TEXT_MAX];
char path_boot[PATH_TEXT_MAX];
char path_pidfile[PATH_TEXT_MAX];
char path_xfer[PATH_TEXT_MAX];
char path_debug[PATH_TEXT_MAX];
char path_dumpfile[PATH_TEXT_MAX];
char path_statsfile[PATH_TEXT_MAX];
char path_xfertrace[PATH_TEXT_MAX];
char path_xferddt[PATH_TEXT_MAX];

// setup_compat_paths fills hosts, networks and resconf; setup_service_paths fills protocols and
// services. The matching one must run before a buffer is read.
char path_hosts[PATH_TEXT_MAX];
char path_networks[PATH_TEXT_MAX];
char path_resconf[PATH_TEXT_MAX];
char path_protocols[PATH_TEXT_MAX];
char path_services[PATH_TEXT_MAX];

namespace {

// Patterns for expand_env_strings, which drops the final "/" of the Windows directory, so each
// pattern brings its own "/" after %windir%.
constexpr const char* PATH_BOOT = "%windir%/ZONOD.BOOT";
constexpr const char* ALT_PATH_BOOT = "%windir%/ZONOD.INI";
constexpr const char* PATH_PIDFILE = "%windir%/ZONOD.PID";
constexpr const char* PATH_XFER = "%windir%/SYSTEM32/XFER.EXE";
constexpr const char* PATH_HOSTS = "%windir%/SYSTEM32/DRIVERS/ETC/HOSTS";
constexpr const char* PATH_NETWORKS = "%windir%/SYSTEM32/DRIVERS/ETC/NETWORKS";
constexpr const char* PATH_RESCONF = "%windir%/RESOLV.CONF";
constexpr const char* ALT_PATH_RESCONF = "%windir%/RESOLV.INI";
constexpr const char* PATH_PROTOCOL = "%windir%/SYSTEM32/DRIVERS/ETC/PROTOCOL";
constexpr const char* PATH_SERVICES = "%windir%/SYSTEM32/DRIVERS/ETC/SERVICES";

// Copies text into dst ending in "/"; 0 when it does not fit or is empty.
size_t dir_text(const char* text, char* dst, size_t dstsiz)
{
    size_t n = std::strlen(text);
    // Both failures return 0, and errno tells them apart: ENOENT for nothing to copy, ENAMETOOLONG
    // for too little room.
    if (n == 0 || dstsiz == 0) {
        errno = ENOENT;
        return 0;
    }
    bool slash = text[n - 1] == '/';
    // "/tmp" has n = 4 and need = 5, so dst must hold 6 bytes with the NUL; "/tmp/" needs the same
    // 6.
    size_t need = n + (slash ? 0 : 1);
    if (need + 1 > dstsiz) {
        errno = ENAMETOOLONG;
        return 0;
    }
    std::memcpy(dst, text, n);
    if (!slash)
        dst[n++] = '/';
    dst[n] = '\0';
    return n;
}

// An unset variable and an empty one both give null, so callers move on to their next choice in
// either case.
const char* env_text(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' ? v : nullptr;
}

// Opens the file instead of looking at its mode bits, so the answer is what a later open by this
// process would meet. A missing file and an unreadable one both give false.
bool can_read(const char* path)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Follows symbolic links, and takes any failure of stat as absence.
bool exists(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0;
}

// dst must be a buffer of PATH_TEXT_MAX bytes; a longer src is cut to fit.
void copy_text(char* dst, const char* src)
{
    std::snprintf(dst, PATH_TEXT_MAX, "%s", src);
}

// Joins a directory and a file name into dst; an over-long result is
// refused (dst empty) and logged.
void join(char* dst, const char* dir, const char* file)
{
    // No separator is added, because directories made by dir_text already end in "/". snprintf
    // returns the length it wanted to write, so n equal to PATH_TEXT_MAX already means a lost
    // character.
    int n = std::snprintf(dst, PATH_TEXT_MAX, "%s%s", dir, file);
    if (n < 0 || n >= PATH_TEXT_MAX) {
        dst[0] = '\0';
        syslog(LOG_ERR, "path of %s too long", file);
    }
}

// A file under the Windows directory, or the system's own when that file
// does not exist.
void with_system_fallback(char* dst, const char* system_file)
{
    // dst is both the candidate and the result. If expansion failed and the raw %windir% pattern
    // was left in dst, that normally names no file either, so the system file is taken.
    if (!exists(dst))
        copy_text(dst, system_file);
}

}  // namespace

// Returns the length including the final "/", or 0 with errno set by dir_text. The environment is
// read again on each call.
size_t get_windows_dir(char* dst, size_t dstsiz)
{
    const char* w = env_text("windir");
    return dir_text(w != nullptr ? w : ZONOD_DEFAULT_WINDIR, dst, dstsiz);
}

// ZONOD_SYSTEM_DIR replaces the whole directory; without it the result is SYSTEM32 under the
// Windows directory.
size_t get_system_dir(char* dst, size_t dstsiz)
{
    const char* s = env_text("ZONOD_SYSTEM_DIR");
    if (s != nullptr)
        return dir_text(s, dst, dstsiz);
    char win[PATH_TEXT_MAX];
    if (get_windows_dir(win, sizeof win) == 0)
        return 0;
    // win ends in "/", so SYSTEM32 follows directly. The 16 spare bytes hold its 8 letters and the
    // NUL even when win is full, which leaves the length check to dir_text.
    char sys[PATH_TEXT_MAX + 16];
    std::snprintf(sys, sizeof sys, "%sSYSTEM32", win);
    return dir_text(sys, dst, dstsiz);
}

// The first variable that is set and not empty wins, in the order TMPDIR, TEMP, TMP, then "/tmp".
// Whether the directory exists is not checked.
size_t get_temp_dir(char* dst, size_t dstsiz)
{
    const char* t = env_text("TMPDIR");
    if (t == nullptr)
        t = env_text("TEMP");
    if (t == nullptr)
        t = env_text("TMP");
    if (t == nullptr)
        t = "/tmp";
    return dir_text(t, dst, dstsiz);
}

size_t expand_env_strings(const char* src, char* dst, size_t dstsiz)
{
    size_t o = 0;
    bool fits = dstsiz > 0;
    auto put = [&](const char* p, size_t n) {
        if (!fits || o + n + 1 > dstsiz) {
            fits = false;
            return;
        }
        std::memcpy(dst + o, p, n);
        o += n;
    };
    const char* p = src;
    while (fits && *p != '\0') {
        if (*p != '%') {
            put(p++, 1);
            continue;
        }
        const char* close = std::strchr(p + 1, '%');
        if (close == nullptr) {
            put(p, std::strlen(p));
            break;
        }
        size_t namelen = static_cast<size_t>(close - (p + 1));
        char name[PATH_TEXT_MAX];
        char windir[PATH_TEXT_MAX];
        const char* value = nullptr;
        if (namelen > 0 && namelen < sizeof name) {
            std::memcpy(name, p + 1, namelen);
            name[namelen] = '\0';
            if (std::strcmp(name, "windir") == 0) {
                size_t w = get_windows_dir(windir, sizeof windir);
                if (w == 0) {
                    fits = false;  // the Windows directory itself does not fit
                    break;
                }
                windir[w - 1] = '\0';  // drop the final "/"; the root gives ""
                value = windir;
            } else {
                value = std::getenv(name);
            }
        }
        if (value != nullptr) {
            put(value, std::strlen(value));
            p = close + 1;
        } else {
            // Unknown: copy "%NAME" and go on at the closing "%", which may
            // open the next reference.
            put(p, static_cast<size_t>(close - p));
            p = close;
        }
    }
    if (!fits) {
        if (dstsiz > 0)
            dst[0] = '\0';
        errno = ENAMETOOLONG;
        return 0;
    }
    dst[o] = '\0';
    return o;
}

// Has no once guard: each call computes the paths again from the current environment. When a
// pattern cannot be expanded, the error is logged and the raw pattern is stored in its place.
void setup_paths()
{
    if (get_temp_dir(path_tmpdir, sizeof path_tmpdir) == 0) {
        path_tmpdir[0] = '\0';
        syslog(LOG_ERR, "GetTempPath() failed: %m");
    }
    if (get_system_dir(path_sysdir, sizeof path_sysdir) == 0) {
        path_sysdir[0] = '\0';
        syslog(LOG_ERR, "GetSystemDirectory() failed: %m");
    }
    if (expand_env_strings(PATH_BOOT, path_boot, sizeof path_boot) == 0) {
        syslog(LOG_ERR, "ExpandEnvironmentStrings(_PATH_BOOT) failed: %m\n");
        copy_text(path_boot, PATH_BOOT);
    }
    // The .INI name is taken when the .BOOT file cannot be opened, without testing that the .INI
    // file is there.
    if (!can_read(path_boot)) {
        if (expand_env_strings(ALT_PATH_BOOT, path_boot, sizeof path_boot) == 0) {
            syslog(LOG_ERR, "ExpandEnvironmentStrings(_ALT_PATH_BOOT) failed: %m\n");
            copy_text(path_boot, ALT_PATH_BOOT);
        }
    }
    if (expand_env_strings(PATH_PIDFILE, path_pidfile, sizeof path_pidfile) == 0) {
        syslog(LOG_ERR, "ExpandEnvironmentStrings(_PATH_PIDFILE) failed: %m\n");
        copy_text(path_pidfile, PATH_PIDFILE);
    }
    // This pattern hangs on %windir%, so ZONOD_SYSTEM_DIR moves the files joined to path_sysdir
    // below but not this one.
    if (expand_env_strings(PATH_XFER, path_xfer, sizeof path_xfer) == 0) {
        syslog(LOG_ERR, "ExpandEnvironmentStrings(_PATH_XFER) failed: %m\n");
        copy_text(path_xfer, PATH_XFER);
    }
    // The joins read path_sysdir and path_tmpdir, so they must come after the two directory calls
    // at the top.
    join(path_debug, path_sysdir, "ZONOD.RUN");
    join(path_dumpfile, path_sysdir, "ZONDUMP.DB");
    join(path_statsfile, path_sysdir, "ZONOD.STS");
    join(path_xfertrace, path_tmpdir, "XFER.TRC");
    join(path_xferddt, path_tmpdir, "XFER.DDT");
}

void setup_compat_paths()
{
    static std::once_flag once;
    // The work runs once per process, and a thread arriving meanwhile waits until it is finished.
    // Later changes to the environment have no effect on these paths.
    std::call_once(once, [] {
        if (expand_env_strings(PATH_HOSTS, path_hosts, sizeof path_hosts) == 0) {
            syslog(LOG_ERR, "ExpandEnvironmentStrings(_PATH_HOSTS) failed: %m\n");
            copy_text(path_hosts, PATH_HOSTS);
        }
        with_system_fallback(path_hosts, "/etc/hosts");
        if (expand_env_strings(PATH_NETWORKS, path_networks, sizeof path_networks) == 0) {
            syslog(LOG_ERR, "ExpandEnvironmentStrings(_PATH_NETWORKS) failed: %m\n");
            copy_text(path_networks, PATH_NETWORKS);
        }
        with_system_fallback(path_networks, "/etc/networks");
        if (expand_env_strings(PATH_RESCONF, path_resconf, sizeof path_resconf) == 0) {
            syslog(LOG_ERR, "ExpandEnvironmentStrings(_PATH_RESCONF) failed: %m\n");
            copy_text(path_resconf, PATH_RESCONF);
        }
        // Tried in the same way as path_boot: the second name is stored when the first cannot be
        // opened, whether or not it exists.
        if (!can_read(path_resconf)) {
            if (expand_env_strings(ALT_PATH_RESCONF, path_resconf, sizeof path_resconf) == 0) {
                syslog(LOG_ERR, "ExpandEnvironmentStrings(_ALT_PATH_RESCONF) failed: %m\n");
                copy_text(path_resconf, ALT_PATH_RESCONF);
            }
        }
    });
}

// Has its own once flag, so it can be called before, after or without setup_compat_paths.
void setup_service_paths()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (expand_env_strings(PATH_PROTOCOL, path_protocols, sizeof path_protocols) == 0) {
            syslog(LOG_ERR, "ExpandEnvironmentStrings(_PATH_PROTOCOL) failed: %m\n");
            copy_text(path_protocols, PATH_PROTOCOL);
        }
        with_system_fallback(path_protocols, "/etc/protocols");
        if (expand_env_strings(PATH_SERVICES, path_services, sizeof path_services) == 0) {
            syslog(LOG_ERR, "ExpandEnvironmentStrings(_PATH_SERVICES) failed: %m\n");
            copy_text(path_services, PATH_SERVICES);
        }
        with_system_fallback(path_services, "/etc/services");
    });
}
