// Closing sockets and stream files with the server's logging, and the text
// of a socket address.
#pragma once

#include <netinet/in.h>

#include <cstdio>

#include "resolver/netaddr.h"

// Closes a socket; a failure other than EBADF logs "close(%d) failed: %m" at
// LOG_INFO.  0 or -1.
int close_socket(int fd);

// Closes a stream file; failure "fclose(%d) failed: %m" at LOG_INFO.  0 or
// -1.  Closing the debug file clears ddt first.
int close_file(FILE* fp);

// "[a.b.c.d].port" (host-order port) in a per-thread static buffer;
// "[sin_ntoa(NULL)]" for null.
const char* sin_ntoa(const sockaddr_in* sin);
// The same for an address of either family: "[2001:db8::1].53".
const char* sin_ntoa(const net_sockaddr* sa);
