// Conversion of record data between wire RDATA and the internal form.
#include <cstring>
#include <span>

#include "db.h"
#include "resolver/rrtype.h"
#include "resolver/wire.h"

namespace {
// Appends n bytes to the output; false when they do not fit.
struct out_buf {
    uint8_t* p;
    size_t left;
    size_t used = 0;
    bool put(const void* src, size_t n)
    {
        // A refused write leaves used and left as they were; their sum stays the output size.
        if (n > left)
            return false;
        if (n > 0)
            memcpy(p + used, src, n);
        used += n;
        left -= n;
        return true;
    }
};

// One character-string at the cursor, its length byte with it.
std::span<const uint8_t> string_at(msg_cursor& rd)
{
    // The copy remembers where the length byte stands while rd moves past the string. For 03 61 62
    // 63 the result is all four bytes. On an overrun the span is empty and rd.err() tells the
    // caller.
    msg_cursor whole = rd;
    const size_t n = rd.u8();
    rd.skip(n);
    return rd.err() ? std::span<const uint8_t>{} : whole.bytes(n + 1);
}

}  // namespace

// Returns the length of the internal form, or -1, in which case out may already hold some fields.
// The result can be longer than rdlen, since names are written out as text.
int rdata_from_wire(const uint8_t* msg, size_t msglen, size_t rdoff, int rdlen, int type,
                    uint8_t* out, int outsize)
{
    // rdoff is tested against msglen first, so the subtraction cannot wrap.
    if (msg == nullptr || rdlen < 0 || outsize < 0 || rdoff > msglen ||
        size_t(rdlen) > msglen - rdoff)
        return -1;
    // The cursor is built over the whole message before it is narrowed to the record, because
    // compression pointers in names count from the start of the message.
    msg_cursor rd = msg_cursor(std::span<const uint8_t>(msg, msglen), rdoff).slice(size_t(rdlen));
    out_buf ob{out, size_t(outsize)};
    int strings = 0;
    for (const rdata_field* f = rdata_form(type); *f != RDF_END; f++) {
        switch (*f) {
        case RDF_NAME: {
            // The cursor refuses a zero byte inside a label, which the
            // NUL-terminated text form cannot carry.
            char name[DNS_NAME_TEXT_MAX];
            if (rd.name(name, sizeof name) < 0 || !ob.put(name, strlen(name) + 1))
                return -1;
            break;
        }
        case RDF_U8:
        case RDF_U16:
        case RDF_U32: {
            const std::span<const uint8_t> n = rd.bytes(rdata_number_size(*f));
            if (rd.err() || !ob.put(n.data(), n.size()))
                return -1;
            break;
        }
        case RDF_STR: {
            // Only a missing second string is filled in; with strings still 0 the normal path
            // runs.
            if (rd.remaining() == 0 && type == T_ISDN && strings == 1) {
                // The subaddress is optional on the wire; inside it is an
                // empty string.
                uint8_t zero = 0;
                if (!ob.put(&zero, 1))
                    return -1;
                break;
            }
            const std::span<const uint8_t> str = string_at(rd);
            if (rd.err() || !ob.put(str.data(), str.size()))
                return -1;
            strings++;
            break;
        }
        case RDF_STRS:
            // At least one string is required, as in rdata_check.
            if (rd.remaining() == 0)
                return -1;
            while (rd.remaining() > 0) {
                const std::span<const uint8_t> str = string_at(rd);
                if (rd.err() || !ob.put(str.data(), str.size()))
                    return -1;
            }
            break;
        case RDF_TEXT: {
            // Text up to the first NUL (or the end), stored NUL-terminated.
            const std::span<const uint8_t> rest = rd.bytes(rd.remaining());
            const void* nul = memchr(rest.data(), '\0', rest.size());
            // Both "ab" without a NUL and "ab", NUL, "cd" are stored as the 3 bytes of "ab" and
            // its NUL. The bytes after the NUL are already consumed, so they don't trip the
            // leftover test at the end.
            size_t n = nul == nullptr ? rest.size() : size_t(static_cast<const uint8_t*>(nul) - rest.data());
            uint8_t zero = 0;
            if (!ob.put(rest.data(), n) || !ob.put(&zero, 1))
                return -1;
            break;
        }
        case RDF_REST: {
            const std::span<const uint8_t> rest = rd.bytes(rd.remaining());
            if (!ob.put(rest.data(), rest.size()))
                return -1;
            break;
        }
        case RDF_END:
            break;
        }
    }
    // Bytes left after the last field refuse the record. The 0xFFFF limit matches savedata, which
    // panics on anything larger.
    if (rd.remaining() != 0 || ob.used > 0xFFFF)
        return -1;
    return int(ob.used);
}

// Returns the number of bytes written, or -1, when out may be partly filled. dnptrs and lastdnptr
// are the dn_comp tables for name compression; a null dnptrs turns compression off.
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
    // Both the caller and the type must allow compression; otherwise dn_comp gets null tables, and
    // the name is written in full and not recorded for later names.
    bool comp = dnptrs != nullptr && d.compress;
    for (const rdata_field* f = d.fields; *f != RDF_END; f++) {
        size_t left = size_t(end - p);
        switch (*f) {
        case RDF_NAME: {
            const uint8_t* next = rdata_skip_text(p, end);
            // The count includes the NUL, so this is the same limit as max_name_text in
            // rdata_check.
            if (next == nullptr || size_t(next - p) > size_t(DNS_NAME_TEXT_MAX))
                return -1;
            int n = dn_comp(reinterpret_cast<const char*>(p), out + ob.used, int(ob.left),
                            comp ? dnptrs : nullptr, comp ? lastdnptr : nullptr);
            if (n < 0)
                return -1;
            // dn_comp writes straight into the output, so the counters that put would keep are
            // moved by hand.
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
            // left is tested before p[0] is read, which also keeps left - 1 from wrapping.
            if (left < 1 || left - 1 < p[0] || !ob.put(p, size_t(1) + p[0]))
                return -1;
            p += 1 + p[0];
            break;
        case RDF_STRS:
            if (left < 1)
                return -1;
            // This loop only checks the lengths; the copy happens in one piece under RDF_REST. For
            // 02 61 62 05 63 the second string claims 5 bytes with 1 left, so nothing of the field
            // is written.
            for (const uint8_t* s = p; s < end; s += 1 + s[0])
                if (size_t(end - s) - 1 < s[0])
                    return -1;
            [[fallthrough]];
        case RDF_TEXT:
            // Strings fall through here too and need not contain a NUL, hence the test of *f.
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
    // A form with bytes beyond its last field is refused even though its fields were written.
    return p == end ? int(ob.used) : -1;
}
