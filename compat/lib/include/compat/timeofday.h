// Time of day, gather-write and the platform test.
#pragma once

#include <cstddef>
#include <sys/types.h>
#include <sys/uio.h>

// Seconds and microseconds since 1970, with millisecond resolution
// (microseconds are a multiple of 1000).
struct time_val {
    long tv_sec;
    long tv_usec;
};
int time_of_day(time_val* result);

// Writes the buffers in order to the descriptor (a socket or file), each
// completely; returns the sum of bytes written, or -1 at the first failure.
[[nodiscard]] ssize_t gather_write(int fd, const iovec* buffers, int count);

// True when the platform counts as Windows NT: on Linux only when the
// environment variable ZONOD_IS_NT is "1".
[[nodiscard]] bool is_nt();
