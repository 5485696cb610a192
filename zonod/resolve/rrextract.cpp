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

// Checks the names of the RDATA rd (a slice of the message), walking the
// type's fields in the table of record types: each lies inside the RDATA
// and passes the name checks of responses (a PTR's by the rule of its
// owner).  The first name of a type that brings additional addresses goes
// to target.  false when one fails.
bool check_names(msg_cursor rd, int type, int cls, const char* owner, char* target)
{
    const rr_type* rt = rr_type_find(type);
    if (rt == nullptr)
        return true;  // opaque
    bool first_name = true;
    for (const rr_field* f = rt->fields; f->kind != rr_kind::end; f++) {
        switch (f->kind) {
        case rr_kind::u8:
            rd.skip(1);
            break;
        case rr_kind::u16:
        case rr_kind::type:
            rd.skip(2);
            break;
        case rr_kind::u32:
        case rr_kind::time:
        case rr_kind::ipv4:
            rd.skip(4);
            break;
        case rr_kind::str:
        case rr_kind::tag:
        case rr_kind::hex_len:
        case rr_kind::b32_len:
            rd.skip(rd.u8());
            break;
        case rr_kind::name: {
            char name[DNS_NAME_TEXT_MAX];
            if (rd.name(name, sizeof name) < 0)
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
            break;
        }
        default:
            // Everything from here to the end holds no name.
            return true;
        }
        if (rd.err())
            return false;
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

int rrextract(msg_cursor& c, datum** dpp, char* dname, int namelen, char* target)
{
    *dpp = nullptr;
    if (target != nullptr)
        target[0] = '\0';
    const size_t start = c.pos();
    rr_head h;
    if (c.name(dname, namelen) < 0 || !c.rr_fixed(&h))
        return -1;
    const int type = h.type, cls = h.cls, rdlen = h.rdlen;
    uint32_t ttl = h.ttl;
    msg_cursor rd = c.slice(h.rdlen);
    if (c.err())
        return -1;
    // A record refused after its bytes were read leaves the cursor failed too.
    auto refused = [&c] {
        c.fail();
        return -1;
    };
    const int reclen = int(c.pos() - start);
    if (!ns_nameok(dname, cls, response_trans, ns_ownercontext(type, response_trans), dname,
                   db_sender_addr))
        return refused();
    ddt_printf(3, "rrextract: dname %s type %d class %d ttl %d\n", dname, type, cls, int(ttl));

    const rr_type* rt = rr_type_find(type);
    if (rt != nullptr && (rt->flags & RRT_META) != 0) {
        ddt_printf(3, "not cached: type %d\n", type);
        return reclen;
    }
    if (!check_names(rd, type, cls, dname, target))
        return refused();

    if (type == T_SIG) {
        if (rdlen < 18)
            return refused();
        msg_cursor sig = rd;
        sig.skip(4);  // type covered, algorithm, labels
        uint32_t orig_ttl = sig.u32();
        uint32_t expires = sig.u32();
        uint32_t signed_at = sig.u32();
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
    int size = rdata_from_wire(c.message().data(), c.message().size(), rd.pos(), rdlen, type, data,
                               sizeof data);
    if (size < 0)
        return refused();
    if (size > RR_DATA_MAX) {
        ddt_printf(1, "update type %d: %d bytes is too much data\n", type, size);
        return refused();
    }
    // No lifetime beyond the cache's longest, so that the expiry cannot wrap.
    if (ttl > MAX_CACHE_TTL)
        ttl = MAX_CACHE_TTL;
    *dpp = savedata(cls, type, uint32_t(tt.tv_sec) + ttl, data, size);
    return reclen;
}
