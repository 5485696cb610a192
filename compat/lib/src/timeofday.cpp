// Time of day, gather-write and the platform test.
#include "compat/timeofday.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

// Helpers over the system clock, write and the environment, keeping no state; the time comes in
// whole milliseconds.
int time_of_day(time_val* result)
{
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return -1;
    result->tv_sec = static_cast<long>(ts.tv_sec);
    // Division drops the part below a millisecond: 123456789 ns becomes 123000 microseconds.
    result->tv_usec = (ts.tv_nsec / 1000000) * 1000;
    return 0;
}

// Buffers go out one by one, so -1 may follow bytes already written.
ssize_t gather_write(int fd, const iovec* buffers, int count)
{
    ssize_t total = 0;
    for (int i = 0; i < count; i++) {
        const char* p = static_cast<const char*>(buffers[i].iov_base);
        size_t left = buffers[i].iov_len;
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return -1;
            // A short write resumes at the first unsent byte.
            p += n;
            left -= static_cast<size_t>(n);
            total += n;
        }
    }
    return total;
}

bool is_nt()
{
    const char* v = std::getenv("ZONOD_IS_NT");
    // Unset, empty or "01" gives false.
    return v != nullptr && std::strcmp(v, "1") == 0;
}
