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
    // An IPv6 network orders the AAAA records, an IPv4 one the A records.
    const bool v6 = ntp->prefix6.addr.family == AF_INET6;
    const int want_type = v6 ? T_AAAA : T_A;
    const int want_len = v6 ? 16 : 4;
    if (ddt_on(3)) {
        char a[NA_PREFIX_TEXT_MAX];
        ddt_printf(3, "sort_rr(%#lx, %d, [%s])\n", (unsigned long)cp, count,
                   ntp->prefix6.addr.family == AF_INET6 ? na_format_prefix(ntp->prefix6, a, sizeof a)
                                                        : ipv4_text(ntp->addr, a, sizeof a));
    }
    uint8_t* first = nullptr;
    for (int i = 0; i < count; i++) {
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
        if (type == want_type && (cls == C_IN || cls == C_HS) && rdlen == want_len) {
            if (first == nullptr)
                first = cp;
            uint32_t addr;
            memcpy(&addr, cp, 4);
            const bool on_net = v6 ? na_prefix_match(ntp->prefix6, na_from_v6(cp)) : (addr & ntp->mask) == ntp->addr;
            if (on_net) {
                if (ddt_on(2)) {
                    char a[NA_TEXT_MAX];
                    ddt_printf(2, "net [%s] best choice\n",
                               na_format(v6 ? na_from_v6(cp) : na_from_v4(addr), a, sizeof a));
                }
                if (cp != first) {
                    uint8_t tmp[16];
                    memcpy(tmp, first, size_t(want_len));
                    memcpy(first, cp, size_t(want_len));
                    memcpy(cp, tmp, size_t(want_len));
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
    if (sort_rr(ans, ancount, net, eom))
        return;
    // Only networks of the client's family: an IPv4 client's answer keeps
    // its AAAA records as they are, and the other way round.
    const uint8_t family = net->prefix6.addr.family;
    for (const netinfo* ni = nettab; ni != nullptr; ni = ni->next) {
        if (ni->prefix6.addr.family != family)
            continue;
        if (ni->addr == net->addr && ni->mask == net->mask && ni->prefix6 == net->prefix6)
            continue;
        if (sort_rr(ans, ancount, ni, eom))
            return;
    }
}
