// The step trace (see step_trace.h).
#include "compat/step_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace {

// The trace file: -1 before the first call and when there is none.  Opened
// once under the once flag; written by any thread.
std::once_flag trace_once;
std::atomic<int> trace_fd{-1};

void open_trace()
{
    const char* path = std::getenv("ZONOD_STEP_TRACE");
    if (path == nullptr || *path == '\0')
        return;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        trace_fd.store(fd, std::memory_order_release);
}

int trace_file()
{
    std::call_once(trace_once, open_trace);
    return trace_fd.load(std::memory_order_acquire);
}

}  // namespace

bool step_trace_on()
{
    return trace_file() >= 0;
}

void step_trace(const char* step, const char* zone, uint64_t number)
{
    int fd = trace_file();
    if (fd < 0)
        return;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    char line[400];
    int n = std::snprintf(line, sizeof line, "%lld.%06ld %d %s %s %llu\n", (long long)ts.tv_sec,
                          ts.tv_nsec / 1000, int(getpid()), step,
                          zone != nullptr && zone[0] != '\0' ? zone : ".", (unsigned long long)number);
    if (n <= 0)
        return;
    if (size_t(n) >= sizeof line) {
        n = int(sizeof line - 1);
        line[n - 1] = '\n';
    }
    (void)!write(fd, line, size_t(n));
}
