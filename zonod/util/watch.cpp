// Sockets watched by the main loop for the rooms above it.
#include "watch.h"

#include <poll.h>

namespace {

struct watched {
    int fd;
    void (*on_readable)(int fd);
    short events;
};
// Entries 0 to count - 1 are in use, no two with the same fd.
watched table[WATCH_MAX];
int count = 0;
void (*pass_begin)() = nullptr;
void (*pass_end)() = nullptr;

}  // namespace

int watch_add(int fd, void (*on_readable)(int fd))
{
    for (int i = 0; i < count; i++)
        if (table[i].fd == fd) {
            // Only the handler changes; events set earlier with watch_set_events() stay.
            table[i].on_readable = on_readable;
            return 0;
        }
    // Tested after the search, so a full table still takes a new handler for an fd it holds.
    if (count >= WATCH_MAX || fd < 0)
        return -1;
    table[count++] = {fd, on_readable, POLLIN};
    return 0;
}

int watch_set_events(int fd, short events)
{
    for (int i = 0; i < count; i++)
        if (table[i].fd == fd) {
            table[i].events = events;
            return 0;
        }
    return -1;
}

short watch_events(int i)
{
    return i >= 0 && i < count ? table[i].events : short(0);
}

void watch_remove(int fd)
{
    for (int i = 0; i < count; i++)
        if (table[i].fd == fd) {
            // The last entry fills the gap: removing index 0 of three moves index 2 there and
            // leaves count at 2. A caller removing while it counts upwards would skip the moved
            // entry.
            table[i] = table[--count];
            return;
        }
}

int watch_count()
{
    return count;
}

int watch_fd(int i)
{
    return i >= 0 && i < count ? table[i].fd : -1;
}

void watch_dispatch(int fd)
{
    for (int i = 0; i < count; i++)
        if (table[i].fd == fd) {
            // The handler may add or remove sockets and so shift the table; nothing reads the
            // entry after the call.
            void (*fn)(int) = table[i].on_readable;
            if (fn != nullptr)
                fn(fd);
            return;
        }
}

void watch_set_pass_hooks(void (*begin)(), void (*end)())
{
    pass_begin = begin;
    pass_end = end;
}

void watch_pass_begin()
{
    if (pass_begin != nullptr)
        pass_begin();
}

void watch_pass_end()
{
    if (pass_end != nullptr)
        pass_end();
}
