// The query builder: QUERY, NOTIFY and IQUERY messages.
#include "resolver/res.h"

#include "resolver/wire.h"

#include <cstring>

// Builds one message in buf and returns its length, or -1 if the arguments are unusable or it does
// not fit. What data means depends on op: a name as text for OP_NOTIFY, datalen raw bytes for
// OP_IQUERY, ignored for OP_QUERY.
int res_mkquery(int op, const char* dname, int cls, int type, const uint8_t* data, int datalen,
                const uint8_t* newrr, uint8_t* buf, int buflen)
{
    (void)newrr;
    if (!(resolver.options & RES_OPT_INIT) && resolver_init() == -1)
        return -1;
    if (resolver.options & RES_OPT_DEBUG)
        std::printf(";; res_mkquery(%d, %s, %d, %d)\n", op, dname != nullptr ? dname : "(null)", cls, type);
    if (buf == nullptr || buflen < DNS_HEADER_SIZE)
        return -1;
    std::memset(buf, 0, size_t(DNS_HEADER_SIZE));
    dns_header h;
    // Each message takes the next ID, wrapping from 65535 to 0; the number is used up even if a
    // later step fails.
    resolver.next_id = uint16_t(resolver.next_id + 1);
    h.id = resolver.next_id;
    h.opcode = uint8_t(op & 0x0F);
    h.rd = (resolver.options & RES_OPT_RECURSE) ? 1 : 0;
    h.rcode = R_NOERROR;

    uint8_t* cp = buf + DNS_HEADER_SIZE;
    int left = buflen - DNS_HEADER_SIZE;
    // Both names below share this table of earlier names, so the second can be compressed against
    // the first. It starts with the message start and a null as end mark.
    const uint8_t* dnptrs[RES_COMP_SLOTS] = {buf, nullptr};
    const uint8_t** const lastdnptr = dnptrs + RES_COMP_SLOTS;

    switch (op) {
    case OP_QUERY:
    case OP_NOTIFY: {
        // Room for type and class is set aside before the name is written, so the two put_u16
        // calls after it need no check of their own.
        left -= DNS_QUESTION_FIXED;
        if (left < 0 || dname == nullptr)
            return -1;
        int n = dn_comp(dname, cp, left, dnptrs, lastdnptr);
        if (n < 0)
            return -1;
        cp += n;
        left -= n;
        put_u16(uint16_t(type), cp);
        put_u16(uint16_t(cls), cp + 2);
        cp += DNS_QUESTION_FIXED;
        h.qdcount = 1;
        if (op == OP_QUERY || data == nullptr)
            break;
        // The additional record naming the completion domain.
        left -= DNS_RR_FIXED;
        if (left <= 0)
            return -1;
        n = dn_comp(reinterpret_cast<const char*>(data), cp, left, dnptrs, lastdnptr);
        if (n < 0)
            return -1;
        cp += n;
        put_u16(uint16_t(T_NULL), cp);
        put_u16(uint16_t(cls), cp + 2);
        // The record has a zero TTL and no data; its owner name is all it carries.
        put_u32(0, cp + 4);
        put_u16(0, cp + 8);
        cp += DNS_RR_FIXED;
        h.arcount = 1;
        break;
    }
    case OP_IQUERY: {
        // The length must fit the 16-bit field written below.
        if (datalen < 0 || datalen > 0xFFFF || (datalen > 0 && data == nullptr))
            return -1;
        if (left < 1 + DNS_RR_FIXED + datalen)
            return -1;
        *cp++ = 0;  // the root as owner
        put_u16(uint16_t(type), cp);
        put_u16(uint16_t(cls), cp + 2);
        put_u32(0, cp + 4);
        put_u16(uint16_t(datalen), cp + 8);
        cp += DNS_RR_FIXED;
        if (datalen > 0) {
            std::memcpy(cp, data, size_t(datalen));
            cp += datalen;
        }
        h.ancount = 1;
        break;
    }
    default:
        return -1;
    }
    // The header goes in last because the record counts are known only now.
    header_put(h, buf);
    return int(cp - buf);
}
