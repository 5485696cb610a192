// The server's listening addresses.
#include "iflist.h"

// Holds the listener list and searches it linearly.
qdatagram* datagramq = nullptr;
int query_socket = -1;
std::vector<net_endpoint> listen_wanted;

qdatagram* find_interface(const net_addr& addr)
{
    for (qdatagram* dqp = datagramq; dqp != nullptr; dqp = dqp->next)
        if (dqp->dq_addr == addr)
            return dqp;
    return nullptr;
}

qdatagram* find_interface(uint32_t addr)
{
    // Zero becomes the address without a family that the query socket's entry carries.
    return find_interface(addr == 0 ? net_addr{} : na_from_v4(addr));
}
