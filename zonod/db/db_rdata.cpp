// The internal form of record data: one field list per type, and the
// checks and walks over it that the comparison and conversions share.
#include <cstring>

#include "db.h"
#include "resolver/wire.h"

namespace {
// Field lists end with RDF_END because the walks over them have no other stop. A list without it
// would be read past its end.
constexpr rdata_field f_a[] = {RDF_U32, RDF_END};
constexpr rdata_field f_name[] = {RDF_NAME, RDF_END};
constexpr rdata_field f_soa[] = {RDF_NAME, RDF_NAME, RDF_U32, RDF_U32, RDF_U32, RDF_U32, RDF_U32, RDF_END};
constexpr rdata_field f_name2[] = {RDF_NAME, RDF_NAME, RDF_END};
constexpr rdata_field f_pref_name[] = {RDF_U16, RDF_NAME, RDF_END};
constexpr rdata_field f_px[] = {RDF_U16, RDF_NAME, RDF_NAME, RDF_END};
constexpr rdata_field f_srv[] = {RDF_U16, RDF_U16, RDF_U16, RDF_NAME, RDF_END};
constexpr rdata_field f_naptr[] = {RDF_U16, RDF_U16, RDF_STR, RDF_STR, RDF_STR, RDF_NAME, RDF_END};
constexpr rdata_field f_sig[] = {RDF_U16, RDF_U8, RDF_U8, RDF_U32, RDF_U32, RDF_U32, RDF_U16,
                                 RDF_NAME, RDF_REST, RDF_END};
constexpr rdata_field f_str2[] = {RDF_STR, RDF_STR, RDF_END};
constexpr rdata_field f_strs[] = {RDF_STRS, RDF_END};
constexpr rdata_field f_str[] = {RDF_STR, RDF_END};
constexpr rdata_field f_text[] = {RDF_TEXT, RDF_END};
constexpr rdata_field f_u32[] = {RDF_U32, RDF_END};
constexpr rdata_field f_wks[] = {RDF_U32, RDF_U8, RDF_REST, RDF_END};
constexpr rdata_field f_rest[] = {RDF_REST, RDF_END};

// Longest name text inside record data, without its NUL.
constexpr size_t max_name_text = DNS_NAME_TEXT_MAX - 1;
}  // namespace

// The result is never null and points into static storage, so callers walk it without a test and
// do not free it.
const rdata_field* rdata_form(int type)
{
    switch (type) {
    case T_A:
        return f_a;
    case T_NS:
    case T_CNAME:
    case T_MB:
    case T_MG:
    case T_MR:
    case T_PTR:
        return f_name;
    case T_SOA:
        return f_soa;
    case T_MINFO:
    case T_RP:
        return f_name2;
    case T_MX:
    case T_AFSDB:
    case T_RT:
        return f_pref_name;
    case T_PX:
        return f_px;
    case T_SRV:
        return f_srv;
    case T_NAPTR:
        return f_naptr;
    case T_SIG:
        return f_sig;
    case T_HINFO:
    case T_ISDN:
        return f_str2;
    case T_TXT:
        return f_strs;
    case T_X25:
        return f_str;
    case T_UINFO:
        return f_text;
    case T_UID:
    case T_GID:
        return f_u32;
    case T_WKS:
        return f_wks;
    // A type without a form of its own is opaque bytes: rdata_check then accepts whatever length
    // it has, even zero.
    default:
        return f_rest;
    }
}

bool rdata_has_names(int type)
{
    // RDF_TEXT counts as well, so T_UINFO gives true although its text is not held to the length
    // limit of a name.
    for (const rdata_field* f = rdata_form(type); *f != RDF_END; f++)
        if (*f == RDF_NAME || *f == RDF_TEXT)
            return true;
    return false;
}

// Returns the position just after the NUL, or null when no NUL comes before end. For the bytes
// "ab\0" the result is p + 3.
const uint8_t* rdata_skip_text(const uint8_t* p, const uint8_t* end)
{
    if (p >= end)
        return nullptr;
    const void* nul = memchr(p, '\0', size_t(end - p));
    return nul == nullptr ? nullptr : static_cast<const uint8_t*>(nul) + 1;
}

// Succeeds only when the fields use up exactly size bytes. For T_MX, two bytes of preference and
// "a.b\0" pass with size 6; a seventh byte makes the final test fail.
int rdata_check(int type, const uint8_t* data, int size)
{
    if (size < 0 || (size > 0 && data == nullptr))
        return -1;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    for (const rdata_field* f = rdata_form(type); *f != RDF_END; f++) {
        size_t left = size_t(end - p);
        switch (*f) {
        case RDF_NAME: {
            const uint8_t* q = rdata_skip_text(p, end);
            // The NUL is not counted, so an accepted name with its NUL fits a buffer of
            // DNS_NAME_TEXT_MAX bytes.
            if (q == nullptr || size_t(q - p) - 1 > max_name_text)
                return -1;
            p = q;
            break;
        }
        case RDF_TEXT: {
            const uint8_t* q = rdata_skip_text(p, end);
            if (q == nullptr)
                return -1;
            p = q;
            break;
        }
        case RDF_U8:
        case RDF_U16:
        case RDF_U32: {
            size_t n = rdata_number_size(*f);
            if (left < n)
                return -1;
            p += n;
            break;
        }
        case RDF_STR:
            // The length byte may be read only once left is known to be at least 1. A length byte
            // of 3 needs four bytes left.
            if (left < 1 || left - 1 < p[0])
                return -1;
            p += 1 + p[0];
            break;
        case RDF_STRS:
            // At least one string is required, though it may be empty: a single zero byte passes.
            if (left < 1)
                return -1;
            while (p < end) {
                left = size_t(end - p);
                // The loop condition keeps left at 1 or more here, so the unsigned subtraction
                // cannot wrap.
                if (left - 1 < p[0])
                    return -1;
                p += 1 + p[0];
            }
            break;
        case RDF_REST:
            p = end;
            break;
        case RDF_END:
            break;
        }
    }
    return p == end ? 0 : -1;
}
