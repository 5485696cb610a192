// The internal form of record data: one field list per type, and the
// checks and walks over it that the comparison and conversions share.
#include <cstring>
#include <vector>

#include "db.h"
#include "resolver/rrtype.h"
#include "resolver/wire.h"

namespace {
constexpr rdata_field f_rest[] = {RDF_REST, RDF_END};

// Longest name text inside record data, without its NUL.
constexpr size_t max_name_text = DNS_NAME_TEXT_MAX - 1;

// The internal form of one row of the table of record types: names become
// NUL-terminated text, numbers and character strings keep their wire
// bytes, and from the first field that runs to the end (or has no fixed
// layout inside) the rest is kept as it is.
struct type_form {
    int code;
    rdata_field f[16];
    bool compress;    // names compressed in messages
    bool additional;  // first name gets additional addresses
};

type_form form_of(const rr_type& t)
{
    type_form tf{t.code, {}, false, false};
    int n = 0;
    for (const rr_field* f = t.fields; f->kind != rr_kind::end && n < 14; f++) {
        rdata_field r = RDF_REST;
        switch (f->kind) {
        case rr_kind::name:
            r = RDF_NAME;
            break;
        case rr_kind::u8:
            r = RDF_U8;
            break;
        case rr_kind::u16:
        case rr_kind::type:
            r = RDF_U16;
            break;
        case rr_kind::u32:
        case rr_kind::time:
        case rr_kind::ipv4:
            r = RDF_U32;
            break;
        case rr_kind::str:
        case rr_kind::tag:
        case rr_kind::hex_len:
        case rr_kind::b32_len:
            r = RDF_STR;
            break;
        case rr_kind::strs:
            r = RDF_STRS;
            break;
        case rr_kind::ztext:
            r = RDF_TEXT;
            break;
        default:
            r = RDF_REST;
            break;
        }
        tf.f[n++] = r;
        if (r == RDF_REST || r == RDF_STRS || r == RDF_TEXT)
            break;
    }
    if (n == 0)
        tf.f[n++] = RDF_REST;
    tf.f[n] = RDF_END;
    // Looked up in the row itself: this runs before main.
    tf.compress = false;
    for (const rr_field* f = t.fields; f->kind != rr_kind::end; f++)
        if (f->kind == rr_kind::name && (f->flags & RRF_COMPRESS) != 0)
            tf.compress = true;
    tf.additional = (t.flags & RRT_ADDITIONAL) != 0;
    return tf;
}

// The forms of the table's rows, by row index (rows without fields get
// the opaque form), made once before main from the constant table.
std::vector<type_form> make_forms()
{
    std::vector<type_form> v;
    for (const rr_type* t = rr_types; t->mnemonic != nullptr; t++)
        v.push_back(t->fields != nullptr ? form_of(*t) : type_form{t->code, {RDF_REST, RDF_END}, false, false});
    return v;
}

// Never destroyed: transfer threads are detached and may still write a
// record while the process exits and runs the destructors of globals.
const std::vector<type_form>& forms = *new std::vector<type_form>(make_forms());
}  // namespace

const rdata_field* rdata_form(int type)
{
    int row = rr_type_row(type);
    return row < 0 ? f_rest : forms[size_t(row)].f;
}

rdata_desc rdata_describe(int type)
{
    int row = rr_type_row(type);
    if (row < 0)
        return {f_rest, false, false};
    const type_form& tf = forms[size_t(row)];
    return {tf.f, tf.compress, tf.additional};
}

const char* rdata_first_name(int type, const uint8_t* data, int size)
{
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    for (const rdata_field* f = rdata_form(type); *f != RDF_END; f++) {
        size_t left = size_t(end - p);
        switch (*f) {
        case RDF_NAME:
            return rdata_skip_text(p, end) != nullptr ? reinterpret_cast<const char*>(p) : nullptr;
        case RDF_U8:
        case RDF_U16:
        case RDF_U32:
            if (left < rdata_number_size(*f))
                return nullptr;
            p += rdata_number_size(*f);
            break;
        case RDF_STR:
            if (left < 1 || left - 1 < p[0])
                return nullptr;
            p += 1 + p[0];
            break;
        default:
            return nullptr;
        }
    }
    return nullptr;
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
