// The list of local IPv4 interfaces, from the platform or from the network
// registry walk, and the local IPv6 addresses from the platform.
//
// <net/if.h> defines ifr_name and ifr_addr as macros, which would rename
// the fields of if_entry: it is included first and those macros dropped.
#include <net/if.h>
#undef ifr_name
#undef ifr_addr

#include "compat/interfaces.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>

namespace {

// Lists the machine's interface addresses into arrays the caller supplies, from getifaddrs or,
// when ZONOD_INTERFACES is "registry", from enumerate_interfaces. Both entry points return the
// number of entries filled, or -1 on failure. The platform lists hold one entry per address, so an
// interface with two addresses appears twice, and they stop without notice when the array is full.
bool use_registry()
{
    const char* v = std::getenv("ZONOD_INTERFACES");
    return v != nullptr && std::strcmp(v, "registry") == 0;
}

int list_from_platform(if_entry* entries, int max_entries)
{
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0)
        return -1;
    int n = 0;
    for (ifaddrs* a = all; a != nullptr && n < max_entries; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET)
            continue;
        if ((a->ifa_flags & IFF_UP) == 0)
            continue;
        if_entry& e = entries[n];
        std::memset(&e, 0, sizeof e);
        std::strncpy(e.ifr_name, a->ifa_name, sizeof e.ifr_name - 1);
        std::memcpy(&e.ifr_addr, a->ifa_addr, sizeof e.ifr_addr);
        e.ifr_addr.sin_port = 0;
        // An address without an IPv4 netmask keeps this zero mask, which is written as 0.0.0.0.
        in_addr mask{};
        if (a->ifa_netmask != nullptr && a->ifa_netmask->sa_family == AF_INET)
            mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr;
        if (inet_ntop(AF_INET, &mask, e.ifr_mask, sizeof e.ifr_mask) == nullptr)
            e.ifr_mask[0] = '\0';
        n++;
    }
    freeifaddrs(all);
    return n;
}

}  // namespace

int get_interface_list(if_entry* entries, int max_entries)
{
    if (entries == nullptr || max_entries < 0) {
        errno = EINVAL;
        return -1;
    }
    if (!use_registry())
        return list_from_platform(entries, max_entries);
    if_request req;
    // The cap limits the product below, which has to fit the int ifq_len.
    int room = max_entries > 65536 ? 65536 : max_entries;
    req.ifq_len = room * static_cast<int>(sizeof(if_entry));
    req.ifq_buf = reinterpret_cast<char*>(entries);
    if (enumerate_interfaces(&req) != 0)
        return -1;
    // The walk leaves the bytes it used in ifq_len; dividing turns them back into entries.
    return req.ifq_len / static_cast<int>(sizeof(if_entry));
}

int get_interface_list6(if_entry6* entries, int max_entries)
{
    if (entries == nullptr || max_entries < 0) {
        errno = EINVAL;
        return -1;
    }
    // The registry source yields IPv4 only, so this is a success with no entries.
    if (use_registry())
        return 0;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0)
        return -1;
    int n = 0;
    for (ifaddrs* a = all; a != nullptr && n < max_entries; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET6 || (a->ifa_flags & IFF_UP) == 0)
            continue;
        if_entry6& e = entries[n];
        // Clearing the entry also supplies the NUL that strncpy leaves out when a name is cut.
        std::memset(&e, 0, sizeof e);
        std::strncpy(e.name, a->ifa_name, sizeof e.name - 1);
        e.index = if_nametoindex(a->ifa_name);
        sockaddr_in6 sin6;
        std::memcpy(&sin6, a->ifa_addr, sizeof sin6);
        std::memcpy(e.addr, &sin6.sin6_addr, 16);
        e.prefix_len = 128;
        if (a->ifa_netmask != nullptr && a->ifa_netmask->sa_family == AF_INET6) {
            sockaddr_in6 m;
            std::memcpy(&m, a->ifa_netmask, sizeof m);
            // Counting the one bits gives the prefix length: eight bytes of 0xFF and eight of 0
            // make 64.
            int bits = 0;
            for (uint8_t b : m.sin6_addr.s6_addr)
                bits += __builtin_popcount(b);
            e.prefix_len = bits;
        }
        n++;
    }
    freeifaddrs(all);
    return n;
}
