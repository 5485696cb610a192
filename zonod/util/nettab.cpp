// The server's network list with its two insertion points.
#include "nettab.h"

// Keeps one linked list in two stretches, interface networks first and appended networks behind
// them, and finds a client's local network in the first stretch. last_iface_net marks the border:
// inserting an interface network advances it, appending leaves it alone. While it is null, no
// element counts as an interface network.
netinfo* nettab = nullptr;
netinfo netloop;

namespace {
netinfo* last_iface_net = nullptr;  // last interface network in nettab, or null
}

void nettab_insert_interface(netinfo* ni)
{
    if (last_iface_net == nullptr) {
        ni->next = nettab;
        nettab = ni;
    } else {
        ni->next = last_iface_net->next;
        last_iface_net->next = ni;
    }
    // Advancing the border keeps insertion order: with S already appended, inserting A and then B
    // gives A, B, S.
    last_iface_net = ni;
}

void nettab_append(netinfo* ni)
{
    ni->next = nullptr;
    netinfo** pp = &nettab;
    while (*pp != nullptr)
        pp = &(*pp)->next;
    *pp = ni;
}

bool nettab_has_interface(uint32_t my_addr, uint32_t mask)
{
    if (last_iface_net == nullptr)
        return false;
    for (netinfo* n = nettab; n != nullptr; n = n->next) {
        if (n->my_addr == my_addr && n->mask == mask)
            return true;
        // Tested after the comparison, because the border element is itself an interface network.
        if (n == last_iface_net)
            break;
    }
    return false;
}

bool nettab_has_interface6(const net_prefix& prefix)
{
    if (last_iface_net == nullptr)
        return false;
    for (netinfo* n = nettab; n != nullptr; n = n->next) {
        if (n->prefix6.addr.family == AF_INET6 && n->prefix6 == prefix)
            return true;
        if (n == last_iface_net)
            break;
    }
    return false;
}

bool nettab_is_interface_net(const netinfo* ni)
{
    if (last_iface_net == nullptr)
        return false;
    for (netinfo* n = nettab; n != nullptr; n = n->next) {
        if (n == ni)
            return true;
        if (n == last_iface_net)
            break;
    }
    return false;
}

const netinfo* client_network(const net_sockaddr* from)
{
    if (from == nullptr)
        return nullptr;
    if (from->sa.sa_family == AF_INET6) {
        const net_addr a = na_sockaddr_addr(*from);
        if (na_is_v4(a))
            return client_network_v4(na_v4(a));
        for (const netinfo* ni = nettab; ni != nullptr; ni = ni->next) {
            // Interface networks are contiguous at the front, so the first other element ends the
            // search.
            if (!nettab_is_interface_net(ni))
                break;
            if (ni->prefix6.addr.family == AF_INET6 && na_prefix_match(ni->prefix6, a))
                return ni;
        }
        return nullptr;
    }
    if (from->sa.sa_family != AF_INET)
        return nullptr;
    return client_network_v4(from->sin.sin_addr.s_addr);
}

const netinfo* client_network_v4(uint32_t addr)
{
    if (netloop.my_addr != 0 && addr == netloop.my_addr)
        return &netloop;
    for (const netinfo* ni = nettab; ni != nullptr; ni = ni->next) {
        if (!nettab_is_interface_net(ni))
            break;
        if ((addr & ni->mask) == ni->addr)
            return ni;
    }
    return nullptr;
}
