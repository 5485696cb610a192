// A port for a server a test starts: free for UDP and TCP on 0.0.0.0 and
// (where the machine has IPv6) on ::, at the time of the call.
//
// Drawn at random below the kernel's ephemeral range: a port of that range
// can be taken between this call and the server's bind by any client
// socket of a test running alongside, while one below it is taken only by
// a bind.  Host order; 0 when none was found.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>

inline uint16_t test_free_port()
{
    int lo = 32768;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        int hi = 0;
        if (std::fscanf(f, "%d %d", &lo, &hi) != 2)
            lo = 32768;
        std::fclose(f);
    }
    const int top = lo > 12000 ? lo - 1 : 60999;
    static std::mt19937 draw{std::random_device{}()};
    std::uniform_int_distribution<int> pick(10000, top);
    for (int attempt = 0; attempt < 200; attempt++) {
        const uint16_t port = uint16_t(pick(draw));
        bool ok = true;
        for (int family : {AF_INET, AF_INET6})
            for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
                const int s = ::socket(family, type, 0);
                if (s < 0)
                    continue;  // no IPv6 here
                int r;
                if (family == AF_INET) {
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_port = htons(port);
                    r = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
                } else {
                    int on = 1;
                    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
                    sockaddr_in6 a{};
                    a.sin6_family = AF_INET6;
                    a.sin6_port = htons(port);
                    r = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
                }
                ok = ok && r == 0;
                ::close(s);
            }
        if (ok)
            return port;
    }
    return 0;
}
