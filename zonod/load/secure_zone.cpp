// The per-zone access lists, built from the TXT records at
// "secure_zone.<origin>" of the zone's data.
#include "secure_zone.h"

#include <arpa/inet.h>

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "compat/debug.h"
#include "compat/syslog.h"
#include "db.h"
#include "netinfo.h"
#include "resolver/wire.h"

// Rebuilds one zone's access list from the text of its TXT records. The old list is dropped, the
// record name is looked up in main_table, and each matching record is parsed as an IPv6 prefix or
// as an IPv4 address with an optional mask. Both kinds go into the one linked list at
// z_secure_list. A bad entry is logged and counted while the loop goes on, so the result is an
// error count.
int build_secure_netlist(zoneinfo* zp)
{
    free_netlist(&zp->z_secure_list);
    if (main_table == nullptr)
        return 0;
    char name[DNS_NAME_TEXT_MAX + 16];
    const char* origin = zp->z_origin ? zp->z_origin : "";
    // An empty origin gets no dot, so the name is plain "secure_zone" and not "secure_zone.".
    std::snprintf(name, sizeof name, *origin ? "secure_zone.%s" : "secure_zone", origin);
    hash_table* htp = main_table;
    const char* fname = nullptr;
    namebuf* np = nlookup(name, &htp, &fname, 0);
    // A hit counts only when fname points at the start of name, so that the whole name was
    // matched.
    if (np == nullptr || fname != name || strcasecmp(np->label, "secure_zone") != 0) {
        ddt_printf(1, "build_secure_netlist(%s): FAIL on nlookup %s\n", origin, name);
        return 0;
    }
    int errs = 0;
    netinfo** tail = &zp->z_secure_list;
    for (datum* dp = np->data; dp; dp = dp->d_next) {
        if (!match(dp, zp->z_class, T_TXT) || dp->d_size < 1 || dp->d_rcode != 0)
            continue;
        char text[1025];
        // The first octet is the length of the string behind it; it is cut to the data present,
        // and further strings in the record are not read.
        int len = dp->d_data[0];
        if (len > dp->d_size - 1)
            len = dp->d_size - 1;
        if (len > 1024)
            len = 1024;
        std::memcpy(text, dp->d_data + 1, size_t(len));
        text[len] = '\0';
        ddt_printf(3, "build_secure_netlist(%s): Found secure zone %s\n", origin, text);
        // An IPv6 prefix ("2001:db8::/32") or address (that host alone).
        net_prefix p6;
        // This has to come before the split at the colon, which would cut an IPv6 text at its
        // first group. Zero sends the text on to the IPv4 parse.
        if (const int r6 = util_prefix6_from_text(text, &p6); r6 != 0) {
            if (r6 < 0) {
                syslog(LOG_INFO, "build_secure_netlist (%s): Bad prefix: %s", origin, text);
                errs++;
            } else if (!netlist_append6(&zp->z_secure_list, p6)) {
                syslog(LOG_INFO, "build_secure_netlist (%s): duplicate address %s\n", origin, text);
                errs++;
            }
            continue;
        }
        char* colon = std::strchr(text, ':');
        const char* masktext = nullptr;
        if (colon) {
            *colon = '\0';
            masktext = colon + 1;
        }
        uint32_t addr = 0, mask = 0;
        if (!util_ipv4_from_text(text, &addr)) {
            syslog(LOG_INFO, "build_secure_netlist (%s): Bad address: %s", origin, text);
            errs++;
            continue;
        }
        if (masktext == nullptr || *masktext == '\0') {
            mask = classful_mask(addr);
        } else if (*masktext == 'h' || *masktext == 'H') {
            mask = 0xFFFFFFFFu;
        } else if (!util_ipv4_from_text(masktext, &mask)) {
            syslog(LOG_INFO, "build_secure_netlist (%s): Bad mask: %s", origin, masktext);
            errs++;
            continue;
        }
        if ((addr & mask) != addr) {
            syslog(LOG_INFO, "build_secure_netlist (%s): addr (%s) is not in mask (%#lx)", origin,
                   text, (unsigned long)ntohl(mask));
            errs++;
        }
        if (netlist_match(addr, zp->z_secure_list) != nullptr) {
            syslog(LOG_INFO, "build_secure_netlist (%s): duplicate address %s\n", origin, text);
            errs++;
            continue;
        }
        netinfo* ni = netinfo_new(addr, mask);
        if (ni == nullptr)
            panic("malloc(netinfo)");
        while (*tail != nullptr)  // past IPv6 elements appended meanwhile
            tail = &(*tail)->next;
        *tail = ni;
        tail = &ni->next;
    }
    return errs;
}
