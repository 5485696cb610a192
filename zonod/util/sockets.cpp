// Closing sockets and files, and socket-address text.
#include "sockets.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "compat/debug.h"
#include "compat/syslog.h"

int close_socket(int fd)
{
    // Linux releases the descriptor even when close reports EINTR, so the
    // close is never repeated (a repeat could close another thread's new
    // descriptor of the same number).
    if (close(fd) != 0) {
        if (errno != EBADF && errno != EINTR)
            syslog(LOG_INFO, "close(%d) failed: %m", fd);
        return errno == EINTR ? 0 : -1;
    }
    ddt_printf(3, "close(%d) succeeded\n", fd);
    return 0;
}

int close_file(FILE* fp)
{
    if (fp == nullptr)
        return -1;
    int fd = fileno(fp);
    if (fp == ddt)
        ddt = nullptr;  // no trace may go to the file being closed
    if (std::fclose(fp) != 0) {
        syslog(LOG_INFO, "fclose(%d) failed: %m", fd);
        return -1;
    }
    ddt_printf(3, "fclose(%d) succeeded\n", fd);
    return 0;
}

const char* sin_ntoa(const sockaddr_in* sin)
{
    thread_local char buf[40];
    if (sin == nullptr)
        return "[sin_ntoa(NULL)]";
    char a[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &sin->sin_addr, a, sizeof a) == nullptr)
        std::strcpy(a, "?");
    std::snprintf(buf, sizeof buf, "[%s].%u", a, static_cast<unsigned>(ntohs(sin->sin_port)));
    return buf;
}

const char* sin_ntoa(const net_sockaddr* sa)
{
    thread_local char buf[NA_ENDPOINT_TEXT_MAX];
    if (sa == nullptr)
        return "[sin_ntoa(NULL)]";
    return na_format_endpoint(na_sockaddr_endpoint(*sa), buf, sizeof buf);
}
