// The dialog's capture file (see capture.h).
#include "capture.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens path as a fresh capture file: refuses a link, a non-regular file,
// a file of another user or one with more than one name.  The descriptor,
// or -1 with errno (EPERM for a refused file).
int open_safely(const char* path, struct stat* st)
{
    // O_NONBLOCK: a FIFO planted at the name must not hang the open.
    int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_uid != ::geteuid() || st->st_nlink != 1) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

}  // namespace

int capture_open(capture_file* cf, const char* path)
{
    capture_close(cf, false);
    std::snprintf(cf->cf_path, sizeof cf->cf_path, "%s", path);
    struct stat st {};
    const int fd = open_safely(path, &st);
    if (fd >= 0) {
        cf->cf_stream = ::fdopen(fd, "w+");
        if (cf->cf_stream == nullptr) {
            ::close(fd);
        } else {
            cf->cf_named = true;
            cf->cf_dev = st.st_dev;
            cf->cf_ino = st.st_ino;
            return 0;
        }
    }
    const int e = errno;
    std::fprintf(stderr, "pellorgui: cannot use the capture file %s: %s; using an unnamed temporary file\n", path,
                 e == EPERM ? "it is a link or not a plain file of this user" : std::strerror(e));
    cf->cf_stream = std::tmpfile();
    cf->cf_named = false;
    return cf->cf_stream != nullptr ? -1 : -2;
}

std::string capture_take(capture_file* cf)
{
    std::string text;
    if (cf->cf_stream == nullptr)
        return text;
    std::fflush(cf->cf_stream);
    std::rewind(cf->cf_stream);
    text.resize(CAPTURE_READ_MAX);
    const size_t n = std::fread(text.data(), 1, CAPTURE_READ_MAX, cf->cf_stream);
    text.resize(n);
    capture_clear(cf);
    return text;
}

void capture_clear(capture_file* cf)
{
    if (cf->cf_stream == nullptr)
        return;
    std::fflush(cf->cf_stream);
    if (::ftruncate(::fileno(cf->cf_stream), 0) != 0) {
        // Nothing better to do than to write over the old text.
    }
    std::rewind(cf->cf_stream);
}

void capture_close(capture_file* cf, bool remove)
{
    if (cf->cf_stream == nullptr)
        return;
    std::fclose(cf->cf_stream);
    cf->cf_stream = nullptr;
    struct stat st {};
    if (remove && cf->cf_named && ::lstat(cf->cf_path, &st) == 0 && st.st_dev == cf->cf_dev &&
        st.st_ino == cf->cf_ino)
        ::unlink(cf->cf_path);
    cf->cf_named = false;
}
