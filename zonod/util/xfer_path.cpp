// The lookup of the zone transfer agent's program (see xfer_path.h).
#include "xfer_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "compat/paths.h"

#ifndef ZONOD_XFER_INSTALLED
#define ZONOD_XFER_INSTALLED "/usr/local/sbin/XFER"
#endif

namespace {

bool executable_file(const char* path)
{
    struct stat st {};
    // stat() follows links, so a link to the program passes; S_ISREG keeps out directories, which
    // can have execute permission too.
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// Copies text into dst; false when it does not fit.
bool put(char* dst, size_t dstsiz, const char* text)
{
    // snprintf() returns the length the whole text needs without its NUL, so n equal to dstsiz is
    // already a cut: "abcd" needs dstsiz 5.
    int n = std::snprintf(dst, dstsiz, "%s", text);
    return n >= 0 && static_cast<size_t>(n) < dstsiz;
}

}  // namespace

int xfer_program_search(const char* self_dir, const char* installed, const char* old_path,
                        char* dst, size_t dstsiz)
{
    if (dstsiz == 0)
        return -1;
    dst[0] = '\0';
    if (self_dir != nullptr && *self_dir != '\0') {
        int n = std::snprintf(dst, dstsiz, "%s/%s", self_dir, XFER_PROGRAM_NAME);
        if (n >= 0 && static_cast<size_t>(n) < dstsiz && executable_file(dst))
            return 0;
    }
    if (installed != nullptr && *installed != '\0' && put(dst, dstsiz, installed) &&
        executable_file(dst))
        return 0;
    if (old_path != nullptr && *old_path != '\0' && put(dst, dstsiz, old_path) &&
        executable_file(dst))
        return 0;
    // Writes old_path again, since dst may still hold an earlier candidate or nothing; a text that
    // does not fit is emptied rather than left cut short.
    if (old_path == nullptr || !put(dst, dstsiz, old_path))
        dst[0] = '\0';
    return -1;
}

int xfer_program(char* dst, size_t dstsiz)
{
    char self[PATH_MAX];
    // readlink() adds no NUL, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        // Cutting at the last slash leaves the directory: "/opt/z/server" becomes "/opt/z".
        char* slash = std::strrchr(self, '/');
        if (slash != nullptr)
            *slash = '\0';
        else
            self[0] = '\0';
    } else {
        // An empty self makes the search skip its first place.
        self[0] = '\0';
    }
    return xfer_program_search(self, ZONOD_XFER_INSTALLED, path_xfer, dst, dstsiz);
}
