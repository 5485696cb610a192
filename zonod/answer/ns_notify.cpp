// NOTIFY received (opcode 4): a master tells a secondary or stub zone that
// its serial changed.  The answer echoes the question; the zone is then
// queued for its transfer agent by the next maintenance pass (within the
// transfer limits; the agent compares the serials first), or right after
// the check or transfer that runs now.
#include <cstdio>
#include <cstring>

#include "answer.h"
#include "clock.h"
#include "compat/debug.h"
#include "compat/log_safe.h"
#include "compat/step_trace.h"
#include "compat/syslog.h"
#include "db.h"
#include "db_lock.h"
#include "flags.h"
#include "netinfo.h"
#include "settings.h"
#include "sockets.h"
#include "zone.h"

namespace {

// The answer is the header and the question alone, with rcode.
req_action notify_reply(req_context& rc, int qend, int rcode)
{
    hdr_zero_counts(rc.msg);
    if (qend > DNS_HEADER_SIZE)
        hdr_set_count(rc.msg, QDSECT, 1);
    hdr_set_rcode(rc.msg, rcode);
    rc.msglen = qend;
    rc.cp = rc.msg + qend;
    rc.buflen = rc.bufsize - qend;
    return req_action::Finish;
}

// Whether the sender may tell this zone of changes: one of its masters, or
// an allow-notify network.
bool notify_sender_ok(const zoneinfo* zp, const net_addr& from)
{
    for (int i = 0; i < zp->z_addrcnt; i++)
        if (na_is_v4(from) && zp->z_addr[i] == na_v4(from))
            return true;
    for (int i = 0; i < zp->z_addr6cnt; i++)
        if (zp->z_addr6[i] == from)
            return true;
    return notify_nets != nullptr && netlist_match(from, notify_nets) != nullptr;
}

}  // namespace

req_action notify_request(req_context& rc)
{
    uint8_t* msg = rc.msg;
    msg_cursor cur(std::span<const uint8_t>(msg, size_t(rc.msglen)), DNS_HEADER_SIZE);
    if (hdr_count(msg, QDSECT) != 1 || cur.name(rc.dname, sizeof rc.dname) < 0)
        return notify_reply(rc, DNS_HEADER_SIZE, R_FORMERR);
    rc.qtype = cur.u16();
    rc.qclass = cur.u16();
    if (cur.err())
        return notify_reply(rc, DNS_HEADER_SIZE, R_FORMERR);
    const int qend = int(cur.pos());
    char nb[LOG_NAME_MAX];
    if (rc.qtype != T_SOA)
        return notify_reply(rc, qend, R_NOTIMP);

    zoneinfo* zp = zone_find(rc.dname, Z_SECONDARY, rc.qclass);
    if (zp == nullptr)
        zp = zone_find(rc.dname, Z_STUB, rc.qclass);
    if (zp == nullptr) {
        syslog_remote(LOG_NOTICE, "NOTIFY for \"%s\" from %s: not a secondary zone here",
                      log_name(rc.dname, nb, sizeof nb), sin_ntoa(&rc.from));
        return notify_reply(rc, qend, R_NOTAUTH);
    }
    if (!notify_sender_ok(zp, na_sockaddr_addr(rc.from))) {
        syslog_remote(LOG_WARNING, "NOTIFY for \"%s\" from %s refused: not a master of the zone",
                      log_name(rc.dname, nb, sizeof nb), sin_ntoa(&rc.from));
        return notify_reply(rc, qend, R_REFUSED);
    }
    if (!tsig_zone_allows(rc, "NOTIFY", rc.dname))
        return notify_reply(rc, qend, R_NOTAUTH);
    syslog_remote(LOG_INFO, "NOTIFY for \"%s\" from %s", log_name(rc.dname, nb, sizeof nb),
                  sin_ntoa(&rc.from));
    ddt_printf(1, "notify_request: zone %s, flags %x\n", rc.dname, unsigned(zp->z_flags));
    // The next maintenance pass starts the transfer agent (which asks the
    // master for its serial first); a zone in the middle of a check or a
    // transfer gets it once that is over.
    {
        // DB_WRITE_SECTION: the zone's flags, which answering threads read.
        db_write_guard g;
        zp->z_flags |= ZONE_NOTIFIED;
    }
    step_trace("notify-in", zp->z_origin, zp->z_serial);
    if (!(zp->z_flags & ZONE_BUSY))
        need_maint = true;
    hdr_set_aa(msg);
    return notify_reply(rc, qend, R_NOERROR);
}
