// Address lists (netinfo) and the class-mask rule.
#include <arpa/inet.h>

#include <cstdlib>

#include "zone.h"

// Builds, searches and frees malloc-allocated lists of masked networks, and derives a default mask
// from an address's leading bits, all in network byte order.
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
    // The first hit wins, so list order decides between overlapping networks.
    for (netinfo* ntp = list; ntp != nullptr; ntp = ntp->next)
        if ((addr & ntp->mask) == ntp->addr)
            return ntp;
    return nullptr;
}

void free_netlist(netinfo** head)
{
    netinfo* ntp = *head;
    while (ntp != nullptr) {
        // Saved first because ntp cannot be read once freed.
        netinfo* next = ntp->next;
        free(ntp);
        ntp = next;
    }
    *head = nullptr;
}

uint32_t classful_mask(uint32_t addr)
{
    uint32_t a = ntohl(addr);
    if ((a & 0x80000000u) == 0)
        return htonl(0xFF000000u);
    if ((a & 0xC0000000u) == 0x80000000u)
        return htonl(0xFFFF0000u);
    return htonl(0xFFFFFF00u);
}
