// Response sorting (sortlist.h).
#include <arpa/inet.h>

#include <cstring>
#include <span>

#include "compat/debug.h"
#include "netinfo.h"
#include "nettab.h"
#include "sortlist.h"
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
                                                        : util_ipv4_text(ntp->addr, a, sizeof a));
    }
    // The records are read through a cursor; the addresses are swapped in
    // place, at the cursor's offsets into the same bytes.
    uint8_t* const base = cp;
    msg_cursor c(std::span<const uint8_t>(base, size_t(eom - base)));
    uint8_t* first = nullptr;
    for (int i = 0; i < count; i++) {
        rr_head h;
        if (c.skip_name() < 0 || !c.rr_fixed(&h))
            return 1;
        uint8_t* const rd = base + c.pos();
        const std::span<const uint8_t> data = c.bytes(h.rdlen);
        if (c.err())
            return 1;
        if (h.type == want_type && (h.cls == C_IN || h.cls == C_HS) && data.size() == size_t(want_len)) {
            if (first == nullptr)
                first = rd;
            uint32_t addr;
            memcpy(&addr, rd, 4);
            const bool on_net = v6 ? na_prefix_match(ntp->prefix6, na_from_v6(rd)) : (addr & ntp->mask) == ntp->addr;
            if (on_net) {
                if (ddt_on(2)) {
                    char a[NA_TEXT_MAX];
                    ddt_printf(2, "net [%s] best choice\n",
                               na_format(v6 ? na_from_v6(rd) : na_from_v4(addr), a, sizeof a));
                }
                if (rd != first) {
                    uint8_t tmp[16];
                    memcpy(tmp, first, size_t(want_len));
                    memcpy(first, rd, size_t(want_len));
                    memcpy(rd, tmp, size_t(want_len));
                }
                return 1;
            }
        }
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
