// The request flags and the wake-up pipe of the main loop.
#include "flags.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "compat/syslog.h"

std::atomic<bool> need_stop;
std::atomic<bool> need_reload;
std::atomic<bool> need_dump;
std::atomic<bool> need_stats;
std::atomic<bool> need_maint;
std::atomic<bool> need_loadxfer;

sockaddr_in wakeup_addr;

namespace {
int wake_pipe[2] = {-1, -1};  // read end, write end
}

void wakeup_open()
{
    if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        wake_pipe[0] = wake_pipe[1] = -1;
        syslog(LOG_NOTICE, "pipe: %m");
    }
}

void ns_wakeup()
{
    if (wake_pipe[1] >= 0) {
        char b = 0;
        ssize_t r = write(wake_pipe[1], &b, 1);
        (void)r;  // a full pipe already holds a wake-up
    }
}

int wakeup_fd()
{
    return wake_pipe[0];
}

void wakeup_drain()
{
    uint8_t junk[64];
    while (wake_pipe[0] >= 0 && read(wake_pipe[0], junk, sizeof junk) > 0) {
    }
}
