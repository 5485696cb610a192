// The engine's clock: milliseconds of a monotonic clock, and waits.
#pragma once

#include <cerrno>
#include <ctime>

inline long corvik_now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits ms milliseconds (nothing for 0 or less), through signals.
inline void corvik_sleep_ms(int ms)
{
    if (ms <= 0)
        return;
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
