// Address lists (netinfo), the class-mask rule and IPv4 address text.
#include "netinfo.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "panic.h"

#include "resolver/res.h"

// Builds, searches and frees singly linked lists that can mix IPv4 networks with IPv6 prefixes,
// and converts IPv4 text. The family in prefix6 tells the two kinds apart: the constructors set it
// and both matchers test it before they compare. Elements come from malloc, so they go back
// through free, not delete.
netinfo* netinfo_new(uint32_t my_addr, uint32_t mask)
{
    netinfo* ntp = static_cast<netinfo*>(malloc(sizeof(netinfo)));
    if (ntp == nullptr)
        return nullptr;
    ntp->next = nullptr;
    ntp->addr = my_addr & mask;
    ntp->mask = mask;
    ntp->my_addr = my_addr;
    ntp->prefix6 = net_prefix{};
    return ntp;
}

netinfo* netinfo_new6(const net_prefix& prefix)
{
    netinfo* ntp = netinfo_new(0, 0xFFFFFFFFu);
    if (ntp != nullptr)
        ntp->prefix6 = prefix;
    return ntp;
}

netinfo* netlist_match(uint32_t addr, netinfo* list)
{
    for (netinfo* ntp = list; ntp != nullptr; ntp = ntp->next)
        if (ntp->prefix6.addr.family == 0 && (addr & ntp->mask) == ntp->addr)
            return ntp;
    return nullptr;
}

netinfo* netlist_match(const net_addr& addr, netinfo* list)
{
    if (na_is_v4(addr))
        return netlist_match(na_v4(addr), list);
    if (!na_is_v6(addr))
        return nullptr;
    for (netinfo* ntp = list; ntp != nullptr; ntp = ntp->next)
        if (ntp->prefix6.addr.family == AF_INET6 && na_prefix_match(ntp->prefix6, addr))
            return ntp;
    return nullptr;
}

int util_prefix6_from_text(const char* text, net_prefix* out)
{
    net_prefix p;
    const int rc = na_parse_prefix(text, &p);
    // Text that parses as another family gives 0 and leaves *out untouched.
    if (rc == 0)
        return p.addr.family == AF_INET6 ? (*out = p, 1) : 0;
    // Only IPv6 text has a colon; an IPv4 form never does.
    return rc == NA_ERR_PREFIX && std::strchr(text, ':') != nullptr ? -1 : 0;
}

bool netlist_append6(netinfo** head, const net_prefix& prefix)
{
    // A listed wider prefix covers a narrower one: after 2001:db8::/32, 2001:db8:1::/48 is not
    // added. In the reverse order both are kept.
    if (netlist_match(prefix.addr, *head) != nullptr)
        return false;
    netinfo* ni = netinfo_new6(prefix);
    if (ni == nullptr)
        panic("malloc(netinfo)");
    while (*head != nullptr)
        head = &(*head)->next;
    *head = ni;
    return true;
}

void free_netlist(netinfo** head)
{
    netinfo* ntp = *head;
    while (ntp != nullptr) {
        // The link must be read before free releases the element.
        netinfo* next = ntp->next;
        free(ntp);
        ntp = next;
    }
    *head = nullptr;
}

uint32_t classful_mask(uint32_t addr)
{
    in_addr a{};
    a.s_addr = addr;
    return res_net_mask(a);
}

int util_ipv4_from_text(const char* text, uint32_t* addr)
{
    in_addr a{};
    if (dotted_to_addr(text, &a) == 0)
        return 0;
    *addr = a.s_addr;
    return 1;
}

const char* util_ipv4_text(uint32_t addr, char* buf, size_t size)
{
    in_addr a{};
    a.s_addr = addr;
    if (inet_ntop(AF_INET, &a, buf, socklen_t(size)) == nullptr)
        snprintf(buf, size, "?");
    return buf;
}
