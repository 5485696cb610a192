// One record of a response into a database record (rrextract).
#include <cstdio>
#include <cstring>
#include <ctime>

#include "check_names.h"
#include "compat/debug.h"
#include "db.h"
#include "rrcache.h"
#include "resolver/rrtype.h"
#include "resolver/wire.h"

namespace {

// Checks the names of the RDATA [rd, rd + rdlen) of msg, walking the
// type's fields in the table of record types: each lies inside the RDATA
// and passes the name checks of responses (a PTR's by the rule of its
// owner).  The first name of a type that brings additional addresses goes
// to target.  false when one fails.
bool check_names(const uint8_t* msg, const uint8_t* eom, const uint8_t* rd, int rdlen, int type,
                 int cls, const char* owner, char* target)
{
    const uint8_t* cp = rd;
    const uint8_t* end = rd + rdlen;
    const rr_type* rt = rr_type_find(type);
    if (rt == nullptr)
        return true;  // opaque
    bool first_name = true;
    for (const rr_field* f = rt->fields; f->kind != rr_kind::end; f++) {
        size_t left = size_t(end - cp);
        switch (f->kind) {
        case rr_kind::u8:
            if (left < 1)
                return false;
            cp += 1;
            break;
        case rr_kind::u16:
        case rr_kind::type:
            if (left < 2)
                return false;
            cp += 2;
            break;
        case rr_kind::u32:
        case rr_kind::time:
        case rr_kind::ipv4:
            if (left < 4)
                return false;
            cp += 4;
            break;
        case rr_kind::str:
        case rr_kind::tag:
        case rr_kind::hex_len:
        case rr_kind::b32_len:
            if (left < 1 || left - 1 < cp[0])
                return false;
            cp += 1 + cp[0];
            break;
        case rr_kind::name: {
            char name[DNS_NAME_TEXT_MAX];
            int n = dn_expand(msg, eom, cp, name, sizeof name);
            if (n < 0 || size_t(n) > left)
                return false;
            int ctx = type == T_PTR                ? ptr_context(owner)
                      : (f->flags & RRF_HOST) != 0 ? hostname_ctx
                      : (f->flags & RRF_MAIL) != 0 ? mailname_ctx
                                                   : domain_ctx;
            if (!ns_nameok(name, cls, response_trans, ctx, owner, db_sender_addr))
                return false;
            if (first_name && target != nullptr && (rt->flags & RRT_ADDITIONAL) != 0)
                memcpy(target, name, strlen(name) + 1);
            first_name = false;
            cp += n;
            break;
        }
        default:
            // Everything from here to the end holds no name.
            return true;
        }
    }
    return true;
}

void date_text(uint32_t t, char* buf, size_t size)
{
    time_t tt_ = time_t(t);
    struct tm tm {};
    gmtime_r(&tt_, &tm);
    snprintf(buf, size, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

int rrextract(const uint8_t* msg, int msglen, const uint8_t* rrp, datum** dpp, char* dname,
              int namelen, char* target)
{
    *dpp = nullptr;
    if (target != nullptr)
        target[0] = '\0';
    if (msg == nullptr || msglen <= 0 || rrp < msg || rrp >= msg + msglen)
        return -1;
    const uint8_t* eom = msg + msglen;
    int n = dn_expand(msg, eom, rrp, dname, namelen);
    if (n < 0)
        return -1;
    const uint8_t* cp = rrp + n;
    if (eom - cp < DNS_RR_FIXED)
        return -1;
    int type = get_u16(cp);
    int cls = get_u16(cp + 2);
    uint32_t ttl = get_u32(cp + 4);
    int rdlen = get_u16(cp + 8);
    cp += DNS_RR_FIXED;
    if (rdlen > eom - cp)
        return -1;
    const uint8_t* rd = cp;
    const int reclen = int(rd + rdlen - rrp);
    if (!ns_nameok(dname, cls, response_trans, ns_ownercontext(type, response_trans), dname,
                   db_sender_addr))
        return -1;
    ddt_printf(3, "rrextract: dname %s type %d class %d ttl %d\n", dname, type, cls, int(ttl));

    const rr_type* rt = rr_type_find(type);
    if (rt != nullptr && (rt->flags & RRT_META) != 0) {
        ddt_printf(3, "not cached: type %d\n", type);
        return reclen;
    }
    if (!check_names(msg, eom, rd, rdlen, type, cls, dname, target))
        return -1;

    if (type == T_SIG) {
        if (rdlen < 18)
            return -1;
        uint32_t orig_ttl = get_u32(rd + 4);
        uint32_t expires = get_u32(rd + 8);
        uint32_t signed_at = get_u32(rd + 12);
        int64_t now = tt.tv_sec;
        char when[32];
        if (ttl > orig_ttl) {
            ddt_printf(3, "shrinking SIG TTL from %d to origTTL %d\n", int(ttl), int(orig_ttl));
            ttl = orig_ttl;
        }
        if (int64_t(signed_at) > now) {
            date_text(signed_at, when, sizeof when);
            ddt_printf(3, "ignoring SIG: signature date %s is in the future\n", when);
            return reclen;
        }
        if (int64_t(expires) <= now) {
            date_text(expires, when, sizeof when);
            ddt_printf(3, "ignoring SIG: expiration %s is in the past\n", when);
            return reclen;
        }
        if (int64_t(expires) - now < int64_t(ttl)) {
            date_text(expires, when, sizeof when);
            ddt_printf(3, "shrinking expiring %s SIG TTL from %d to %d\n", when, int(ttl),
                       int(int64_t(expires) - now));
            ttl = uint32_t(int64_t(expires) - now);
        }
    }

    uint8_t data[RR_WORK_SIZE];
    int size = rdata_from_wire(msg, size_t(msglen), size_t(rd - msg), rdlen, type, data,
                               sizeof data);
    if (size < 0)
        return -1;
    if (size > RR_DATA_MAX) {
        ddt_printf(1, "update type %d: %d bytes is too much data\n", type, size);
        return -1;
    }
    // No lifetime beyond the cache's longest, so that the expiry cannot wrap.
    if (ttl > MAX_CACHE_TTL)
        ttl = MAX_CACHE_TTL;
    *dpp = savedata(cls, type, uint32_t(tt.tv_sec) + ttl, data, size);
    return reclen;
}
