// Address lists (netinfo), the class-mask rule and IPv4 address text.
#include "netinfo.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>

#include "resolver/res.h"

// Builds, searches and frees singly linked address lists, and converts addresses between text and
// network-order words. netinfo_new stores the address already masked, so netlist_match masks only
// the address it looks up. When several elements match, list order decides.
netinfo* netinfo_new(uint32_t my_addr, uint32_t mask)
{
    netinfo* ntp = static_cast<netinfo*>(malloc(sizeof(netinfo)));
    if (ntp == nullptr)
        return nullptr;
    ntp->next = nullptr;
    ntp->addr = my_addr & mask;
    ntp->mask = mask;
    ntp->my_addr = my_addr;
    return ntp;
}

netinfo* netlist_match(uint32_t addr, netinfo* list)
{
    for (netinfo* ntp = list; ntp != nullptr; ntp = ntp->next)
        if ((addr & ntp->mask) == ntp->addr)
            return ntp;
    return nullptr;
}

void free_netlist(netinfo** head)
{
    netinfo* ntp = *head;
    while (ntp != nullptr) {
        // Read before the free, since ntp may not be touched afterwards.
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

int ipv4_from_text(const char* text, uint32_t* addr)
{
    in_addr a{};
    if (dotted_to_addr(text, &a) == 0)
        return 0;
    *addr = a.s_addr;
    return 1;
}

const char* ipv4_text(uint32_t addr, char* buf, size_t size)
{
    in_addr a{};
    a.s_addr = addr;
    if (inet_ntop(AF_INET, &a, buf, socklen_t(size)) == nullptr)
        snprintf(buf, size, "?");
    return buf;
}
