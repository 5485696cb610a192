// Conversion of record data between wire RDATA and the internal form.
#include <cstring>

#include "db.h"
#include "resolver/rrtype.h"
#include "resolver/wire.h"

namespace {
// True when a label of the wire name at cp holds a NUL byte, which the
// NUL-terminated text form cannot carry.  dn_expand has already checked
// the name's structure; this walk stops at anything it does not expect.
bool name_has_nul(const uint8_t* msg, const uint8_t* eom, const uint8_t* cp)
{
    for (int hops = 0; cp < eom && hops < 128;) {
        uint8_t n = *cp;
        if (n == 0)
            return false;
        if ((n & DNS_POINTER_MASK) == DNS_POINTER_MASK) {
            if (eom - cp < 2)
                return false;
            cp = msg + (size_t(n & 0x3F) << 8 | cp[1]);
            hops++;
            continue;
        }
        if (n & DNS_POINTER_MASK || eom - cp <= n)
            return false;
        if (memchr(cp + 1, '\0', n) != nullptr)
            return true;
        cp += 1 + n;
    }
    return false;
}

// Appends n bytes to the output; false when they do not fit.
struct out_buf {
    uint8_t* p;
    size_t left;
    size_t used = 0;
    bool put(const void* src, size_t n)
    {
        if (n > left)
            return false;
        if (n > 0)
            memcpy(p + used, src, n);
        used += n;
        left -= n;
        return true;
    }
};
}  // namespace

int rdata_from_wire(const uint8_t* msg, size_t msglen, size_t rdoff, int rdlen, int type,
                    uint8_t* out, int outsize)
{
    if (msg == nullptr || rdlen < 0 || outsize < 0 || rdoff > msglen ||
        size_t(rdlen) > msglen - rdoff)
        return -1;
    const uint8_t* eom = msg + msglen;
    const uint8_t* cp = msg + rdoff;
    const uint8_t* eor = cp + rdlen;
    out_buf ob{out, size_t(outsize)};
    int strings = 0;
    for (const rdata_field* f = rdata_form(type); *f != RDF_END; f++) {
        size_t left = size_t(eor - cp);
        switch (*f) {
        case RDF_NAME: {
            char name[DNS_NAME_TEXT_MAX];
            int n = dn_expand(msg, eom, cp, name, sizeof name);
            if (n < 0 || size_t(n) > left || name_has_nul(msg, eom, cp))
                return -1;
            cp += n;
            if (!ob.put(name, strlen(name) + 1))
                return -1;
            break;
        }
        case RDF_U8:
        case RDF_U16:
        case RDF_U32: {
            size_t n = rdata_number_size(*f);
            if (left < n || !ob.put(cp, n))
                return -1;
            cp += n;
            break;
        }
        case RDF_STR:
            if (left == 0 && type == T_ISDN && strings == 1) {
                // The subaddress is optional on the wire; inside it is an
                // empty string.
                uint8_t zero = 0;
                if (!ob.put(&zero, 1))
                    return -1;
                break;
            }
            if (left < 1 || left - 1 < cp[0] || !ob.put(cp, size_t(1) + cp[0]))
                return -1;
            cp += 1 + cp[0];
            strings++;
            break;
        case RDF_STRS:
            if (left < 1)
                return -1;
            while (cp < eor) {
                left = size_t(eor - cp);
                if (left - 1 < cp[0] || !ob.put(cp, size_t(1) + cp[0]))
                    return -1;
                cp += 1 + cp[0];
            }
            break;
        case RDF_TEXT: {
            // Text up to the first NUL (or the end), stored NUL-terminated.
            const void* nul = memchr(cp, '\0', left);
            size_t n = nul == nullptr ? left : size_t(static_cast<const uint8_t*>(nul) - cp);
            uint8_t zero = 0;
            if (!ob.put(cp, n) || !ob.put(&zero, 1))
                return -1;
            cp = eor;
            break;
        }
        case RDF_REST:
            if (!ob.put(cp, left))
                return -1;
            cp = eor;
            break;
        case RDF_END:
            break;
        }
    }
    if (cp != eor || ob.used > 0xFFFF)
        return -1;
    return int(ob.used);
}

int rdata_to_wire(int type, const uint8_t* data, int size, uint8_t* out, int outsize,
                  const uint8_t** dnptrs, const uint8_t** lastdnptr)
{
    if (outsize < 0 || size < 0 || (size > 0 && data == nullptr))
        return -1;
    // One pass checks the form (as rdata_check does) and writes it.
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    out_buf ob{out, size_t(outsize)};
    const rdata_desc d = rdata_describe(type);
    bool comp = dnptrs != nullptr && d.compress;
    for (const rdata_field* f = d.fields; *f != RDF_END; f++) {
        size_t left = size_t(end - p);
        switch (*f) {
        case RDF_NAME: {
            const uint8_t* next = rdata_skip_text(p, end);
            if (next == nullptr || size_t(next - p) > size_t(DNS_NAME_TEXT_MAX))
                return -1;
            int n = dn_comp(reinterpret_cast<const char*>(p), out + ob.used, int(ob.left),
                            comp ? dnptrs : nullptr, comp ? lastdnptr : nullptr);
            if (n < 0)
                return -1;
            ob.used += size_t(n);
            ob.left -= size_t(n);
            p = next;
            break;
        }
        case RDF_U8:
        case RDF_U16:
        case RDF_U32: {
            size_t n = rdata_number_size(*f);
            if (left < n || !ob.put(p, n))
                return -1;
            p += n;
            break;
        }
        case RDF_STR:
            if (left < 1 || left - 1 < p[0] || !ob.put(p, size_t(1) + p[0]))
                return -1;
            p += 1 + p[0];
            break;
        case RDF_STRS:
            if (left < 1)
                return -1;
            for (const uint8_t* s = p; s < end; s += 1 + s[0])
                if (size_t(end - s) - 1 < s[0])
                    return -1;
            [[fallthrough]];
        case RDF_TEXT:
            if (*f == RDF_TEXT && rdata_skip_text(p, end) == nullptr)
                return -1;
            [[fallthrough]];
        case RDF_REST:
            // Same bytes inside and on the wire (UINFO keeps its NUL).
            if (!ob.put(p, size_t(end - p)))
                return -1;
            p = end;
            break;
        case RDF_END:
            break;
        }
    }
    return p == end ? int(ob.used) : -1;
}
