// Unique file names beside the backup file (and the debug log stem).
#include "xfer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int UNIQUE_DIGITS = 6;  // the ".XXXXXX" tail
}

int make_unique_file(const char* stem, int pid, char* name, size_t namesiz)
{
    const int n = std::snprintf(name, namesiz, "%s.XXXXXX", stem);
    if (n < 0 || size_t(n) >= namesiz) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // The X's from the right become the process id's digits (zeros when it
    // has fewer); the first of them then steps through a to z while taken.
    char* first = name + n - UNIQUE_DIGITS;
    unsigned v = unsigned(pid);
    for (char* p = name + n - 1; p >= first; p--) {
        *p = char('0' + v % 10);
        v /= 10;
    }
    for (char letter = 'a';; letter++) {
        // O_EXCL never follows a link or opens a file someone else made.
        const int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST || letter > 'z')
            return -1;
        *first = letter;
    }
}
