// The server's interface list.
#include "iflist.h"

// Finds an interface socket by walking datagramq, comparing addresses as network-order words
// without conversion.
qdatagram* datagramq = nullptr;
int query_socket = -1;

qdatagram* find_interface(uint32_t addr)
{
    for (qdatagram* dqp = datagramq; dqp != nullptr; dqp = dqp->next)
        if (dqp->dq_addr == addr)
            return dqp;
    return nullptr;
}
