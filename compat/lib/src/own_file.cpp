// Opening the program's own files without following links (see own_file.h).
#include "compat/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int own_file_open(const char* path, int flags)
{
    bool truncate = (flags & O_TRUNC) != 0;
    int fd = ::open(path, (flags & ~O_TRUNC) | O_CREAT | O_NOFOLLOW | O_CLOEXEC, OWN_FILE_MODE);
    if (fd < 0)
        return -1;
    struct stat st {};
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (st.st_nlink > 1)
        err = EMLINK;
    else if (truncate && ftruncate(fd, 0) != 0)
        err = errno;
    if (err != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

FILE* own_file_fopen(const char* path, const char* mode)
{
    int flags = 0;
    if (std::strcmp(mode, "w") == 0)
        flags = O_WRONLY | O_TRUNC;
    else if (std::strcmp(mode, "a") == 0)
        flags = O_WRONLY | O_APPEND;
    else if (std::strcmp(mode, "a+") == 0)
        flags = O_RDWR | O_APPEND;
    else {
        errno = EINVAL;
        return nullptr;
    }
    int fd = own_file_open(path, flags);
    if (fd < 0)
        return nullptr;
    FILE* f = fdopen(fd, mode);
    if (f == nullptr) {
        int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

const char* own_file_strerror(int err)
{
    switch (err) {
    case ELOOP:
        return "is a symbolic link, refused";
    case EMLINK:
        return "has other links, refused";
    case EINVAL:
        return "is not a regular file, refused";
    default:
        return std::strerror(err);
    }
}

int own_file_replace(const char* path, const void* data, size_t n, bool durable)
{
    char tmp[4096];
    if (std::snprintf(tmp, sizeof tmp, "%s.%ld.tmp", path, long(getpid())) >= int(sizeof tmp)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = own_file_open(tmp, O_WRONLY | O_EXCL);
    if (fd < 0 && errno == EEXIST && unlink(tmp) == 0)  // left by a crash of this pid's namesake
        fd = own_file_open(tmp, O_WRONLY | O_EXCL);
    if (fd < 0)
        return -1;
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    int err = 0;
    while (done < n && err == 0) {
        const ssize_t w = write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            err = w < 0 ? errno : EIO;
        else
            done += size_t(w);
    }
    if (err == 0 && durable && fsync(fd) != 0)
        err = errno;
    if (close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && std::rename(tmp, path) != 0)
        err = errno;
    if (err != 0) {
        unlink(tmp);
        errno = err;
        return -1;
    }
    return 0;
}
