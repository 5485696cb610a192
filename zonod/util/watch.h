// Sockets that rooms above the main loop want it to wait on besides its
// own read set (the upstream query sockets of room query), each with the
// function the loop calls when that socket is readable.  The loop (room
// net) takes them into every wait and calls the handlers after it has read
// its own datagrams.  Main thread only.
#pragma once

// Most sockets watched at once.
inline constexpr int WATCH_MAX = 288;  // the upstream sockets (qsock.h) and a few more

// Watches fd; on_readable(fd) is called from the loop each time a wait
// finds it readable.  Adding a watched fd again replaces its handler.
// 0, or -1 when WATCH_MAX sockets are watched already.
int watch_add(int fd, void (*on_readable)(int fd));

// The poll events the loop waits for on fd (POLLIN when added; POLLOUT
// for a connection being made or written).  0, or -1 when fd is not
// watched.  The handler is called on any of them, and on errors.
int watch_set_events(int fd, short events);
// The events of the i-th watched socket.
short watch_events(int i);

// Stops watching fd (nothing when it is not watched).
void watch_remove(int fd);

// The watched sockets: their number and the i-th one (0-based, i below
// watch_count()).  The order changes when sockets are removed.
int watch_count();
int watch_fd(int i);

// Calls the handler of fd when fd is still watched; nothing otherwise (the
// socket went away since the wait).
void watch_dispatch(int fd);

// Functions the loop calls before and after it calls the handlers of the
// sockets one wait found readable (watch_pass_begin, watch_pass_end; null:
// none), so that what the handlers send can go out together.
void watch_set_pass_hooks(void (*begin)(), void (*end)());
void watch_pass_begin();
void watch_pass_end();
