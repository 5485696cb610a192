// Record data into presentation text, walking the type's field list: the
// printers of the resolver, the lookup tool, the transfer agent and the
// dump all come here for every type whose text has no rules of its own.
#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "resolver/print.h"
#include "resolver/rrtype.h"
#include "resolver/svc_keys.h"
#include "resolver/wire.h"

namespace {

// Bounded text being built; over is sticky.
struct text_out {
    // p is the caller's buffer and size its whole capacity, terminator included; n counts the
    // characters written, so p + n is where the next one goes and size - n is the room left. Code
    // that writes at p + n directly has to advance n itself.
    char* p;
    size_t size;
    size_t n = 0;
    bool over = false;

    // Holds back one byte for the terminator: a size of 4 takes three characters and the fourth
    // sets over. The text is terminated again after each character, so it can be read as a C
    // string at any point.
    void ch(char c)
    {
        if (over || n + 1 >= size) {
            over = true;
            return;
        }
        p[n++] = c;
        p[n] = '\0';
    }
    void str(const char* s)
    {
        for (; *s != '\0'; s++)
            ch(*s);
    }
    void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (over)
            return;
        va_list ap;
        va_start(ap, fmt);
        int k = std::vsnprintf(p + n, size - n, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, so k >= size - n means the piece was cut. The
        // terminator then goes back to the old end and the whole piece is dropped, so half an
        // escape such as "\0" is not left behind.
        if (k < 0 || size_t(k) >= size - n) {
            over = true;
            p[n] = '\0';
            return;
        }
        n += size_t(k);
    }
    // Three decimal digits, zero-padded: byte 7 becomes \007 and byte 200 becomes \200. The fixed
    // width keeps a digit that follows from being read as part of the escape.
    void ddd(uint8_t c) { printf("\\%03u", unsigned(c)); }
    void hex(const uint8_t* b, size_t k)
    {
        static const char digits[] = "0123456789ABCDEF";
        for (size_t i = 0; i < k; i++) {
            ch(digits[b[i] >> 4]);
            ch(digits[b[i] & 15]);
        }
    }
};

constexpr char b32_digits[] = "0123456789abcdefghijklmnopqrstuv";

// Takes five bits at a time, high bits first, and writes no '=' padding. The single byte 0xFF
// gives 'v' for its top five bits, then 's' for the three left over: 111 padded to 11100 is 28.
void base32hex(text_out& t, const uint8_t* b, size_t n)
{
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < n; i++) {
        acc = (acc << 8) | b[i];
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            t.ch(b32_digits[(acc >> bits) & 31]);
        }
        // Drops the bits already printed. At most four stay behind, so acc never grows past twelve
        // bits however long the input is.
        acc &= (1u << bits) - 1;
    }
    if (bits > 0)
        t.ch(b32_digits[(acc << (5 - bits)) & 31]);
}

// A code the table does not know still gets a readable form: if 65400 is not listed, it prints as
// TYPE65400.
void type_text(text_out& t, int code)
{
    const rr_type* r = rr_type_find(code);
    if (r != nullptr)
        t.str(r->mnemonic);
    else
        t.printf("TYPE%d", code);
}

// The type bitmap windows of [p, end); false when malformed.
bool bitmap_text(text_out& t, const uint8_t* p, const uint8_t* end)
{
    // Starting below zero lets window 0 come first; after that each window number must be higher
    // than the one before, which rejects repeats as well as disorder.
    int last = -1;
    bool first = true;
    while (p < end) {
        if (end - p < 2)
            return false;
        int window = p[0], len = p[1];
        // A window spans 256 types, so 32 bytes is its largest bitmap. The last test makes sure
        // the bitmap lies inside the data before p[2 + i] is read.
        if (window <= last || len < 1 || len > 32 || end - p - 2 < len)
            return false;
        last = window;
        for (int i = 0; i < len; i++)
            for (int bit = 0; bit < 8; bit++)
                if (p[2 + i] & (0x80 >> bit)) {
                    if (!first)
                        t.ch(' ');
                    first = false;
                    // Bit 0 is the high-order bit of a byte. In window 1, a first byte of 0x40 has
                    // bit 1 set, which gives 1 * 256 + 0 * 8 + 1 = type 257.
                    type_text(t, window * 256 + i * 8 + bit);
                }
        p += 2 + len;
    }
    return true;
}

void key_text(text_out& t, int key)
{
    char name[16];
    svc_key_text(key, name, sizeof name);
    t.str(name);
}

// One SVCB value: the bytes with ',' and '\' escaped where the value is a
// list, others as in a character string; quoted when it holds a space.
void svc_value_bytes(text_out& t, const uint8_t* v, size_t n, bool list_item)
{
    for (size_t i = 0; i < n; i++) {
        uint8_t c = v[i];
        // A space is below 0x21 and comes out as \032, so the value stays one word without quotes
        // around it.
        if (c < 0x21 || c > 0x7E || c == '"' || c == ';' || c == '(' || c == ')')
            t.ddd(c);
        else if (c == '\\' || (list_item && c == ','))
            t.printf("\\%c", c);
        else
            t.ch(char(c));
    }
}

// The SVCB/HTTPS parameters at the cursor, to its end; false when
// malformed (keys out of order, a value that does not have its key's form).
bool svc_params_text(text_out& t, msg_cursor c)
{
    // -1 lets key 0 be the first one. Keys must then strictly increase, so a repeated key fails
    // the same test as one out of order.
    long last = -1;
    while (c.remaining() > 0) {
        const int key = c.u16();
        const int len = c.u16();
        const std::span<const uint8_t> value = c.bytes(size_t(len));
        // One check covers the three reads above, and it comes before the value is used or
        // anything is printed for this key.
        if (c.err() || key <= last)
            return false;
        const uint8_t* v = value.data();
        last = key;
        t.ch(' ');
        key_text(t, key);
        switch (key) {
        case SVC_MANDATORY: {
            // The value is a list of 16-bit keys, so an odd length cannot be right; a length of 4
            // prints two keys with a comma between them.
            if (len == 0 || len % 2 != 0)
                return false;
            t.ch('=');
            msg_cursor keys(value);
            for (int i = 0; i < len; i += 2) {
                if (i > 0)
                    t.ch(',');
                key_text(t, keys.u16());
            }
            break;
        }
        case SVC_ALPN: {
            if (len == 0)
                return false;
            t.ch('=');
            msg_cursor ids(value);
            // Each id has its own length byte in front: 02 68 32 02 68 33 prints as h2,h3. An
            // empty id, or one that runs past the value, makes the whole RDATA malformed.
            for (bool first = true; ids.remaining() > 0; first = false) {
                const size_t l = ids.u8();
                const std::span<const uint8_t> id = ids.bytes(l);
                if (l == 0 || ids.err())
                    return false;
                if (!first)
                    t.ch(',');
                svc_value_bytes(t, id.data(), id.size(), true);
            }
            break;
        }
        case SVC_NO_DEFAULT_ALPN:
            // This key carries no value, so its name stands alone with no '=' after it.
            if (len != 0)
                return false;
            break;
        case SVC_PORT:
            if (len != 2)
                return false;
            t.printf("=%u", unsigned(msg_cursor(value).u16()));
            break;
        case SVC_IPV4HINT:
        case SVC_IPV6HINT: {
            int size = key == SVC_IPV4HINT ? 4 : 16;
            // Only whole addresses are accepted: 8 bytes of IPv4 hints are two addresses, while 6
            // bytes are refused.
            if (len == 0 || len % size != 0)
                return false;
            t.ch('=');
            for (int i = 0; i < len; i += size) {
                char a[ADDR_TEXT_MAX];
                if (i > 0)
                    t.ch(',');
                t.str(addr_to_text(size == 4 ? AF_INET : AF_INET6, v + i, a, sizeof a));
            }
            break;
        }
        case SVC_ECH: {
            if (len == 0)
                return false;
            t.ch('=');
            size_t room = t.size - t.n;
            // The encoder writes straight into the free end of the buffer, bypassing ch, so n is
            // moved on by hand and a negative result is turned into over.
            int k = base64_encode(v, size_t(len), t.p + t.n, room);
            if (k < 0)
                t.over = true;
            else
                t.n += size_t(k);
            break;
        }
        default:
            // A key without a form of its own is printed byte by byte; with an empty value only
            // its name appears.
            if (len > 0) {
                t.ch('=');
                svc_value_bytes(t, v, size_t(len), false);
            }
            break;
        }
    }
    return true;
}

// Appends a string's presentation form (t.over when it does not fit).
void string_text(text_out& t, std::span<const uint8_t> s)
{
    // The callee builds its own text_out over the free end of this buffer, so its terminator
    // becomes this one's, and strlen tells how far to move n.
    if (string_presentation(s.data(), s.size(), t.p + t.n, t.size - t.n) < 0)
        t.over = true;
    else
        t.n += std::strlen(t.p + t.n);
}

// The fields of a type over the RDATA [msg + rdoff, + rdlen); false when
// the data does not have that layout.
bool layout_text(text_out& t, const rr_field* fields, const uint8_t* msg, size_t msglen, size_t rdoff,
                 size_t rdlen)
{
    // The cursor is made over the whole message, not just the RDATA, because a compressed name
    // refers back by offset from the message start. The slice then holds the fields to rdlen
    // bytes.
    msg_cursor rd = msg_cursor(std::span<const uint8_t>(msg, msglen), rdoff).slice(rdlen);
    if (rd.err())
        return false;
    bool first = true;
    for (const rr_field* f = fields; f->kind != rr_kind::end; f++) {
        // svc_params_text writes a space before each parameter itself. A separator here would
        // double the first one, or leave a trailing space when there are no parameters.
        if (!first && f->kind != rr_kind::svc_params)
            t.ch(' ');
        first = false;
        switch (f->kind) {
        case rr_kind::name: {
            char name[DNS_NAME_TEXT_MAX];
            if (rd.name(name, sizeof name) < 0)
                return false;
            if (name_presentation(name, t.p + t.n, t.size - t.n) < 0)
                t.over = true;
            else
                t.n += std::strlen(t.p + t.n);
            break;
        }
        case rr_kind::u8: {
            const unsigned v = rd.u8();
            if (rd.err())
                return false;
            t.printf("%u", v);
            break;
        }
        case rr_kind::u16: {
            const unsigned v = rd.u16();
            if (rd.err())
                return false;
            t.printf("%u", v);
            break;
        }
        case rr_kind::type: {
            const int v = rd.u16();
            if (rd.err())
                return false;
            type_text(t, v);
            break;
        }
        case rr_kind::u32: {
            const uint32_t v = rd.u32();
            if (rd.err())
                return false;
            t.printf("%lu", (unsigned long)v);
            break;
        }
        case rr_kind::time: {
            const uint32_t v = rd.u32();
            if (rd.err())
                return false;
            // The widening is from an unsigned value, so times past 2038 stay positive instead of
            // turning into dates before 1970.
            t.str(secs_to_date(int64_t(v)));
            break;
        }
        case rr_kind::ipv4:
        case rr_kind::ipv6: {
            size_t n = f->kind == rr_kind::ipv4 ? 4 : 16;
            char a[ADDR_TEXT_MAX];
            const std::span<const uint8_t> addr = rd.bytes(n);
            if (rd.err())
                return false;
            t.str(addr_to_text(n == 4 ? AF_INET : AF_INET6, addr.data(), a, sizeof a));
            break;
        }
        case rr_kind::str:
        case rr_kind::tag: {
            const size_t n = rd.u8();
            const std::span<const uint8_t> s = rd.bytes(n);
            if (rd.err())
                return false;
            // A tag is printed bare, so it may hold only ASCII letters and digits and must not be
            // empty; a str goes out quoted and escaped and may be empty.
            if (f->kind == rr_kind::tag) {
                if (n == 0)
                    return false;
                for (uint8_t b : s) {
                    char c = char(b);
                    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
                        return false;
                    t.ch(c);
                }
            } else {
                string_text(t, s);
            }
            break;
        }
        case rr_kind::strs:
            // At least one string is required. Each has its own length byte, and the space is
            // written only when another follows.
            if (rd.remaining() == 0)
                return false;
            while (rd.remaining() > 0) {
                const size_t n = rd.u8();
                const std::span<const uint8_t> s = rd.bytes(n);
                if (rd.err())
                    return false;
                string_text(t, s);
                if (rd.remaining() > 0)
                    t.ch(' ');
            }
            break;
        case rr_kind::text:
            // The rest of the RDATA is one string with no length byte; nothing left prints as "".
            string_text(t, rd.bytes(rd.remaining()));
            break;
        case rr_kind::base64: {
            if (rd.remaining() == 0)
                return false;
            const std::span<const uint8_t> b = rd.bytes(rd.remaining());
            int k = base64_encode(b.data(), b.size(), t.p + t.n, t.size - t.n);
            if (k < 0)
                t.over = true;
            else
                t.n += size_t(k);
            break;
        }
        case rr_kind::hex: {
            if (rd.remaining() == 0)
                return false;
            const std::span<const uint8_t> b = rd.bytes(rd.remaining());
            t.hex(b.data(), b.size());
            break;
        }
        case rr_kind::hex_len:
        case rr_kind::b32_len: {
            const size_t n = rd.u8();
            const std::span<const uint8_t> b = rd.bytes(n);
            if (rd.err())
                return false;
            // An empty hex_len field is legal and shows as "-", which keeps its place among the
            // fields; an empty b32_len field is malformed.
            if (f->kind == rr_kind::b32_len) {
                if (n == 0)
                    return false;
                base32hex(t, b.data(), n);
            } else if (n == 0) {
                t.ch('-');
            } else {
                t.hex(b.data(), n);
            }
            break;
        }
        case rr_kind::bitmap: {
            const std::span<const uint8_t> b = rd.bytes(rd.remaining());
            if (!bitmap_text(t, b.data(), b.data() + b.size()))
                return false;
            // An empty bitmap leaves a trailing space; take it back.
            if (b.empty() && t.n > 0 && t.p[t.n - 1] == ' ')
                t.p[--t.n] = '\0';
            break;
        }
        case rr_kind::svc_params:
            if (!svc_params_text(t, rd.slice(rd.remaining())))
                return false;
            break;
        case rr_kind::ztext:
        case rr_kind::opaque:
        case rr_kind::end:
            // These kinds have no text here. Failing the layout makes rdata_text fall back to the
            // generic form.
            return false;
        }
    }
    // Bytes left after the last field also count as a wrong layout: a type with a single u16 field
    // fails on 3 bytes of RDATA.
    return rd.remaining() == 0;
}

}  // namespace

// Turns a name in dn_expand's form into zone file text, returning its length or -1 when it does
// not fit. An empty name prints as "." and example.com as "example.com.".
int name_presentation(const char* name, char* out, size_t outsize)
{
    text_out t{out, outsize};
    if (outsize > 0)
        out[0] = '\0';
    bool empty = true;
    for (const char* s = name; *s != '\0'; s++) {
        uint8_t c = uint8_t(*s);
        empty = false;
        if (c == '\\') {
            // dn_expand's escape of "." or "\" inside a label.
            uint8_t e = uint8_t(s[1]);
            // A backslash with nothing after it ends the name; stepping over it would carry s past
            // the terminator.
            if (e == '\0')
                break;
            s++;
            t.ch('\\');
            t.ch(char(e));
            continue;
        }
        if (c == '.') {
            t.ch('.');
            continue;
        }
        if (c < 0x21 || c > 0x7E)
            t.ddd(c);
        else if (c == '"' || c == '(' || c == ')' || c == ';' || c == '@' || c == '$')
            t.printf("\\%c", c);
        else
            t.ch(char(c));
    }
    // A final "." that escapes nothing ends the name; else add one.
    size_t len = t.n;
    bool dotted = len > 0 && out[len - 1] == '.' && !(len > 1 && out[len - 2] == '\\');
    if (empty || !dotted)
        t.ch('.');
    return t.over ? -1 : int(t.n);
}

// Always quoted, so a space stays as it is here, unlike in name_presentation; only the quote, the
// backslash and unprintable bytes are escaped.
int string_presentation(const uint8_t* s, size_t n, char* out, size_t outsize)
{
    text_out t{out, outsize};
    if (outsize > 0)
        out[0] = '\0';
    t.ch('"');
    for (size_t i = 0; i < n; i++) {
        uint8_t c = s[i];
        if (c == '"' || c == '\\')
            t.printf("\\%c", c);
        else if (c < 0x20 || c > 0x7E)
            t.ddd(c);
        else
            t.ch(char(c));
    }
    t.ch('"');
    return t.over ? -1 : int(t.n);
}

// The form for unknown types, a length and then hex: bytes 01 02 03 give \# 3 010203, and empty
// data gives \# 0. On -1 the buffer may still hold the part that fitted.
int rdata_generic_text(const uint8_t* data, size_t n, char* out, size_t outsize)
{
    if (out == nullptr || outsize == 0)
        return -1;
    text_out t{out, outsize};
    out[0] = '\0';
    t.printf("\\# %zu", n);
    if (n > 0) {
        t.ch(' ');
        t.hex(data, n);
    }
    return t.over ? -1 : int(t.n);
}

int rdata_layout_text(int type, const uint8_t* msg, size_t msglen, size_t rdoff, size_t rdlen,
                      char* out, size_t outsize)
{
    // rdoff is compared with msglen first, so msglen - rdoff cannot wrap; adding rdoff and rdlen
    // instead could overflow.
    if (msg == nullptr || out == nullptr || outsize == 0 || rdoff > msglen || rdlen > msglen - rdoff)
        return -1;
    out[0] = '\0';
    const rr_type* r = rr_type_find(type);
    if (r == nullptr || r->fields == nullptr || (r->flags & RRT_OWN_TEXT) != 0)
        return -1;
    text_out t{out, outsize};
    // Fields are printed as they are read, so a late failure leaves partial text behind; the
    // buffer is emptied so that none of it is mistaken for a result.
    if (!layout_text(t, r->fields, msg, msglen, rdoff, rdlen) || t.over) {
        out[0] = '\0';
        return -1;
    }
    return int(t.n);
}

int rdata_text(int type, const uint8_t* msg, size_t msglen, size_t rdoff, size_t rdlen, char* out,
               size_t outsize)
{
    int n = rdata_layout_text(type, msg, msglen, rdoff, rdlen, out, outsize);
    if (n >= 0)
        return n;
    // The -1 above does not tell a bad range from a type without a layout or data that does not
    // match it, so the range is tested again before the bytes are read.
    if (msg == nullptr || rdoff > msglen || rdlen > msglen - rdoff)
        return -1;
    return rdata_generic_text(msg + rdoff, rdlen, out, outsize);
}
