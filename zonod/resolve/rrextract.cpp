// One record of a response into a database record (rrextract).
#include <cstdio>
#include <cstring>
#include <ctime>

#include "check_names.h"
#include "compat/debug.h"
#include "db.h"
#include "rrcache.h"
#include "resolver/wire.h"

namespace {

// The parts of a type's RDATA that are walked for their names.
enum part_kind : uint8_t { P_END, P_FIXED, P_NAME, P_STRING };
// One step of a walk over RDATA. A walk carries no length, so each array has to end in a P_END
// entry, which is what stops the loop in check_names.
struct part {
    part_kind kind;
    int8_t arg;  // P_FIXED: bytes; P_NAME: name context (-1: the PTR rule)
};

constexpr part p_domain[] = {{P_NAME, domain_ctx}, {P_END, 0}};
// The context of a PTR target depends on the owner name, so it can't be fixed in the table. The -1
// makes check_names ask ptr_context at run time.
constexpr part p_ptr[] = {{P_NAME, -1}, {P_END, 0}};
// The 20 bytes after the two names are the five 32-bit numbers of an SOA: serial, refresh, retry,
// expire and minimum.
constexpr part p_soa[] = {{P_NAME, hostname_ctx}, {P_NAME, mailname_ctx}, {P_FIXED, 20}, {P_END, 0}};
constexpr part p_rp[] = {{P_NAME, mailname_ctx}, {P_NAME, domain_ctx}, {P_END, 0}};
constexpr part p_minfo[] = {{P_NAME, mailname_ctx}, {P_NAME, mailname_ctx}, {P_END, 0}};
constexpr part p_mx[] = {{P_FIXED, 2}, {P_NAME, hostname_ctx}, {P_END, 0}};
constexpr part p_srv[] = {{P_FIXED, 6}, {P_NAME, hostname_ctx}, {P_END, 0}};
constexpr part p_px[] = {{P_FIXED, 2}, {P_NAME, domain_ctx}, {P_NAME, domain_ctx}, {P_END, 0}};
constexpr part p_naptr[] = {{P_FIXED, 4}, {P_STRING, 0}, {P_STRING, 0}, {P_STRING, 0},
                            {P_NAME, hostname_ctx}, {P_END, 0}};
// For these types check_names succeeds without looking at the RDATA. What can still reject them is
// the length test for T_A, the one for T_SIG, and a failure of rdata_from_wire.
constexpr part p_none[] = {{P_END, 0}};

// The walk of a type, or null for a type that is not cached.
const part* parts_of(int type)
{
    // The default case is a skip, not an error. check_names uses the result without a null test,
    // so a caller must rule out null first, as rrextract does.
    switch (type) {
    case T_NS:
    case T_CNAME:
    case T_MB:
    case T_MG:
    case T_MR:
        return p_domain;
    case T_PTR:
        return p_ptr;
    case T_SOA:
        return p_soa;
    case T_RP:
        return p_rp;
    case T_MINFO:
        return p_minfo;
    case T_MX:
    case T_AFSDB:
    case T_RT:
        return p_mx;
    case T_SRV:
        return p_srv;
    case T_PX:
        return p_px;
    case T_NAPTR:
        return p_naptr;
    case T_A:
    case T_WKS:
    case T_HINFO:
    case T_TXT:
    case T_X25:
    case T_ISDN:
    case T_NSAP:
    case T_KEY:
    case T_AAAA:
    case T_LOC:
    case T_UINFO:
    case T_UID:
    case T_GID:
    case T_SIG:
        return p_none;
    default:
        return nullptr;
    }
}

bool has_target(int type)
{
    return type == T_NS || type == T_MB || type == T_MX || type == T_AFSDB || type == T_RT ||
           type == T_SRV;
}

// Checks the names of the RDATA [rd, rd + rdlen) of msg: each lies inside
// the RDATA and passes the name checks of responses.  The first name of a
// target type goes to target.  false when one fails.
bool check_names(const uint8_t* msg, const uint8_t* eom, const uint8_t* rd, int rdlen, int type,
                 int cls, const char* owner, char* target)
{
    // Names may be compressed and point back into the message, so dn_expand gets the whole
    // message, while cp and end bound the bytes used in place. An MX with 4 bytes of RDATA can
    // hold the 2 fixed bytes and a 2-byte pointer; with 3 bytes the name would need 2 where 1 is
    // left, and fails.
    const uint8_t* cp = rd;
    const uint8_t* end = rd + rdlen;
    bool first_name = true;
    for (const part* p = parts_of(type); p->kind != P_END; p++) {
        switch (p->kind) {
        case P_FIXED:
            if (end - cp < p->arg)
                return false;
            cp += p->arg;
            break;
        case P_STRING:
            // The length byte itself must lie inside the RDATA before it is read. With 4 bytes
            // left a string of length 3 fits (4 - 1 = 3), and one of length 4 is refused.
            if (cp >= end || end - cp - 1 < cp[0])
                return false;
            cp += 1 + cp[0];
            break;
        case P_NAME: {
            char name[DNS_NAME_TEXT_MAX];
            int n = dn_expand(msg, eom, cp, name, sizeof name);
            if (n < 0 || n > end - cp)
                return false;
            int ctx = p->arg >= 0 ? p->arg : ptr_context(owner);
            if (!ns_nameok(name, cls, response_trans, ctx, owner, db_sender_addr))
                return false;
            // The copy can't overrun a target of DNS_NAME_TEXT_MAX bytes, because name is a buffer
            // of that size.
            if (first_name && target != nullptr && has_target(type))
                memcpy(target, name, strlen(name) + 1);
            first_name = false;
            cp += n;
            break;
        }
        case P_END:
            break;
        }
    }
    return true;
}

void date_text(uint32_t t, char* buf, size_t size)
{
    // The text is in UTC as 14 digits, so 0 gives 19700101000000. A 32-bit time ends in 2106,
    // which keeps the year at four digits.
    time_t tt_ = time_t(t);
    struct tm tm{};
    gmtime_r(&tt_, &tm);
    snprintf(buf, size, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

// The record is created by the last step, after the checks, so a failure leaves nothing to free. A
// null *dpp alone doesn't tell a skipped record from a malformed one; the return value does. dname
// may already be filled when -1 comes back.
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
    // n counts the bytes the name takes at rrp, not the length of its text, so this lands on the
    // fixed fields even after a compressed name.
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
    // Counted from the owner name, so the caller can step to the next record. An A record with a
    // 2-byte compressed name takes 2 + 10 + 4 = 16 bytes.
    const int reclen = int(rd + rdlen - rrp);
    // This comes before the type is looked up, so a bad owner name fails even a record whose type
    // would be skipped.
    if (!ns_nameok(dname, cls, response_trans, ns_ownercontext(type, response_trans), dname,
                   db_sender_addr))
        return -1;
    ddt_printf(3, "rrextract: dname %s type %d class %d ttl %d\n", dname, type, cls, int(ttl));

    const part* parts = parts_of(type);
    if (parts == nullptr) {
        ddt_printf(3, "unknown type %d\n", type);
        return reclen;
    }
    if (type == T_A && rdlen != 4)
        return -1;
    if (!check_names(msg, eom, rd, rdlen, type, cls, dname, target))
        return -1;

    if (type == T_SIG) {
        // The three 32-bit reads below end at byte 16, so this length covers them.
        if (rdlen < 18)
            return -1;
        uint32_t orig_ttl = get_u32(rd + 4);
        uint32_t expires = get_u32(rd + 8);
        uint32_t signed_at = get_u32(rd + 12);
        // Dates are compared as 64-bit values: a time past 2038 stays positive, and the
        // differences below can't wrap.
        int64_t now = tt.tv_sec;
        char when[32];
        // The signed original TTL caps the TTL of the record, which may be lower but not higher.
        if (ttl > orig_ttl) {
            ddt_printf(3, "shrinking SIG TTL from %d to origTTL %d\n", int(ttl), int(orig_ttl));
            ttl = orig_ttl;
        }
        if (int64_t(signed_at) > now) {
            date_text(signed_at, when, sizeof when);
            ddt_printf(3, "ignoring SIG: signature date %s is in the future\n", when);
            return reclen;
        }
        // An expiration equal to the present second already counts as past, so the remaining
        // lifetime used below is at least 1.
        if (int64_t(expires) <= now) {
            date_text(expires, when, sizeof when);
            ddt_printf(3, "ignoring SIG: expiration %s is in the past\n", when);
            return reclen;
        }
        // The record must not outlive its signature. With now at 1000, expiration at 1300 and a
        // TTL of 3600, the TTL becomes 300.
        if (int64_t(expires) - now < int64_t(ttl)) {
            date_text(expires, when, sizeof when);
            ddt_printf(3, "shrinking expiring %s SIG TTL from %d to %d\n", when, int(ttl),
                       int(int64_t(expires) - now));
            ttl = uint32_t(int64_t(expires) - now);
        }
    }

    uint8_t data[RR_WORK_SIZE];
    // The offset into the whole message is passed, not just the RDATA, since names inside it may
    // point elsewhere. The internal size can therefore differ from rdlen.
    int size = rdata_from_wire(msg, size_t(msglen), size_t(rd - msg), rdlen, type, data,
                               sizeof data);
    if (size < 0)
        return -1;
    // The working buffer is a little larger than the limit, so a result of 2049 to 2070 bytes fits
    // in it and is refused here.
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
