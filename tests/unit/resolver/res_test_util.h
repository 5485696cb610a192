// Helpers shared by the resolver tests: a clean resolver for each test and
// configuration text fed through a temporary file.
#pragma once

#include "resolver/res.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace restest {

inline std::string addr_text(in_addr a)
{
    char buf[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

inline in_addr addr_of(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a;
}

// The same as a net_addr (IPv4 or IPv6 text).
inline net_addr net_addr_of(const char* text)
{
    net_addr a;
    (void)na_parse(text, &a);  // a bad text gives no address
    return a;
}

inline std::string addr_text(const net_addr& a)
{
    char buf[NA_TEXT_MAX];
    return na_format(a, buf, sizeof buf);
}

// Resets the resolver and initialises it from conf_text (the environment
// as the caller left it).
inline int init_from_text(const std::string& conf_text)
{
    resolver_reset();
    FILE* f = std::tmpfile();
    if (f == nullptr)
        return -2;
    std::fwrite(conf_text.data(), 1, conf_text.size(), f);
    std::rewind(f);
    const int r = resolver_init_stream(f);
    std::fclose(f);
    return r;
}

inline void clear_env()
{
    unsetenv("LOCALDOMAIN");
    unsetenv("RES_OPTIONS");
    unsetenv("ZONOD_RESCONF");
}

}  // namespace restest
