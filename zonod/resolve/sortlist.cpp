// Response sorting: in an answer with several addresses, one on the
// client's network (or else on the first network of the list that has one)
// takes the place of the first address.
#include <arpa/inet.h>

#include <cstring>

#include "compat/debug.h"
#include "handoff.h"
#include "netinfo.h"
#include "nettab.h"
#include "response.h"
#include "resolver/wire.h"

int sort_rr(uint8_t* cp, int count, const netinfo* ntp, uint8_t* eom)
{
    if (ddt_on(3)) {
        char a[INET_ADDRSTRLEN];
        ddt_printf(3, "sort_rr(%#lx, %d, [%s])\n", (unsigned long)cp, count,
                   ipv4_text(ntp->addr, a, sizeof a));
    }
    uint8_t* first = nullptr;
    for (int i = 0; i < count; i++) {
        // Malformed records end the walk with 1 rather than 0, so that sort_response doesn't try
        // further networks on the same message.
        int n = name_skip(cp, eom);
        if (n < 0)
            return 1;
        cp += n;
        if (eom - cp < DNS_RR_FIXED)
            return 1;
        int type = get_u16(cp), cls = get_u16(cp + 2);
        int rdlen = get_u16(cp + 8);
        cp += DNS_RR_FIXED;
        if (rdlen > eom - cp)
            return 1;
        if (type == T_A && (cls == C_IN || cls == C_HS) && rdlen == 4) {
            if (first == nullptr)
                first = cp;
            uint32_t addr;
            memcpy(&addr, cp, 4);
            if ((addr & ntp->mask) == ntp->addr) {
                if (ddt_on(2)) {
                    char a[INET_ADDRSTRLEN];
                    ddt_printf(2, "net [%s] best choice\n", ipv4_text(addr, a, sizeof a));
                }
                // Just the four address bytes change places; owner names and TTLs stay where they
                // are. For addresses A, B, C with C matching, the result is C, B, A.
                if (cp != first) {
                    uint8_t tmp[4];
                    memcpy(tmp, first, 4);
                    memcpy(first, cp, 4);
                    memcpy(cp, tmp, 4);
                }
                return 1;
            }
        }
        cp += rdlen;
    }
    return 0;
}

void sort_response(uint8_t* ans, int ancount, const netinfo* net, uint8_t* eom)
{
    ddt_printf(3, "sort_response(%d)\n", ancount);
    if (ancount < 2 || net == nullptr)
        return;
    // The client's own network has first claim. The list is searched only if no address lies on
    // it, and the order of the list is then the order of preference.
    if (sort_rr(ans, ancount, net, eom))
        return;
    for (const netinfo* ni = nettab; ni != nullptr; ni = ni->next) {
        // This network was tried above without success.
        if (ni->addr == net->addr && ni->mask == net->mask)
            continue;
        if (sort_rr(ans, ancount, ni, eom))
            return;
    }
}
