// The readiness notice to a service manager: when the server is started
// with NOTIFY_SOCKET in its environment (a datagram socket's path, or
// "@name" for an abstract one), it sends "READY=1" there once it is ready
// to answer queries, "RELOADING=1" and "READY=1" around a reload, and
// "STOPPING=1" when it stops.
#pragma once

// Takes NOTIFY_SOCKET from the environment (and removes it, so that the
// programs the server starts do not speak for it) and connects to it.
// Called before the user switch, which may take away the right to reach
// the socket by its path.  Nothing happens without the variable.
void notify_init();

// Sends one notice ("READY=1", ...).  Best effort: a failure changes
// nothing.
void notify_send(const char* state);

// True when notify_init found a service manager's socket.
bool notify_managed();
