// Presentation text of record-data fields into their wire form: numbers,
// addresses, strings, base64, hex, base32hex, type bitmaps, SVCB
// parameters and the generic form of unknown data.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "resolver/print.h"
#include "resolver/rrtype.h"
#include "resolver/svc_keys.h"
#include "resolver/wire.h"

namespace {

// Converts the text of a record-data field into wire bytes. rfield_from_text picks the conversion
// by rr_kind and passes bitmaps and SVCB parameters on to bitmap_bytes and svc_params_from_text,
// while generic_from_text reads the data as a length followed by hex. Functions with an err
// argument return the number of bytes written, or -1 with *err pointing to a constant message; the
// hex and base32hex helpers use -2 for lack of room, which their callers turn into a message.
// After a failure out may already hold some bytes. Bitmaps and SVCB values are gathered in
// thread_local buffers first, because their output order differs from the order of the text.
constexpr const char* svc_names[] = {"mandatory", "alpn", "no-default-alpn", "port",
                                     "ipv4hint", "ech", "ipv6hint", "dohpath"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Decimal digits of [s, s + n) up to max; -1 when not.
long number_of(const char* s, size_t n, unsigned long max)
{
    // Ten digits are enough for 4294967295, and the cap keeps the sum below 10^10 before it is
    // compared with max. Signs, blanks and empty text fail as well.
    if (n == 0 || n > 10)
        return -1;
    unsigned long v = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        v = v * 10 + unsigned(s[i] - '0');
    }
    return v > max ? -1 : long(v);
}

// Hex digits (white space between them skipped) into out; the byte count,
// -1 on a bad digit or an odd count, -2 when they do not fit.
int hex_bytes(const char* s, size_t n, uint8_t* out, size_t room)
{
    size_t o = 0;
    // Holds the first digit of a pair, or -1 between pairs. Since white space leaves it alone, a
    // pair may be split by blanks: "a b" is the byte 0xab.
    int hi = -1;
    for (size_t i = 0; i < n; i++) {
        if (is_space(s[i]))
            continue;
        int v = hex_value(s[i]);
        if (v < 0)
            return -1;
        if (hi < 0) {
            hi = v;
            continue;
        }
        // Room is tested only when a pair is complete, so -2 means that one more whole byte was
        // present.
        if (o >= room)
            return -2;
        out[o++] = uint8_t(hi << 4 | v);
        hi = -1;
    }
    return hi >= 0 ? -1 : int(o);
}

int b32_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'v')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'V')
        return c - 'A' + 10;
    return -1;
}

// Each digit adds 5 bits to acc, and a byte leaves from the top once 8 are there. No "=" padding
// is accepted, as it is not a digit.
int base32hex_bytes(const char* s, uint8_t* out, size_t room)
{
    uint32_t acc = 0;
    int bits = 0;
    size_t o = 0;
    for (; *s != '\0'; s++) {
        int v = b32_digit(*s);
        if (v < 0)
            return -1;
        acc = (acc << 5) | uint32_t(v);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            if (o >= room)
                return -2;
            out[o++] = uint8_t(acc >> bits);
        }
        // Keeps only the bits not yet written, at most 7, so acc never grows past 12 bits and the
        // test after the loop sees just the leftover.
        acc &= (1u << bits) - 1;
    }
    // Leftover bits must be zero padding of the last byte.
    return acc != 0 || bits >= 5 ? -1 : int(o);
}

// Type bitmap windows of the words of text.
int bitmap_bytes(const char* text, uint8_t* out, size_t room, const char** err)
{
    // One bit for each of the 65536 type numbers. The buffer keeps its contents between calls on a
    // thread, hence the memset.
    static thread_local uint8_t bits[8192];
    std::memset(bits, 0, sizeof bits);
    bool any = false;
    const char* p = text;
    while (*p != '\0') {
        while (is_space(*p))
            p++;
        if (*p == '\0')
            break;
        const char* w = p;
        while (*p != '\0' && !is_space(*p))
            p++;
        char word[32];
        size_t n = size_t(p - w);
        // Longer words are refused before the copy, which leaves space for the terminator that
        // rr_type_from_text needs.
        if (n >= sizeof word) {
            *err = "unknown type in bitmap";
            return -1;
        }
        std::memcpy(word, w, n);
        word[n] = '\0';
        int t = rr_type_from_text(word);
        if (t < 0) {
            *err = "unknown type in bitmap";
            return -1;
        }
        // Bits count from the top of each byte, so type 1 is 0x40 in byte 0. A repeated type sets
        // the same bit again and changes nothing, and the words may come in any order.
        bits[t / 8] |= uint8_t(0x80 >> (t % 8));
        any = true;
    }
    size_t o = 0;
    if (!any)
        return 0;
    // A window covers 256 types, or 32 bytes. It is written as its number, a length and the bytes
    // up to the last nonzero one; empty windows are skipped. Types 1 and 257 give 00 01 40 01 01
    // 40.
    for (int window = 0; window < 256; window++) {
        const uint8_t* b = bits + ptrdiff_t(window) * 32;
        int len = 32;
        while (len > 0 && b[len - 1] == 0)
            len--;
        if (len == 0)
            continue;
        // o never exceeds room, so the subtraction cannot wrap.
        if (room - o < size_t(2) + size_t(len)) {
            *err = "RDATA too long";
            return -1;
        }
        out[o++] = uint8_t(window);
        out[o++] = uint8_t(len);
        std::memcpy(out + o, b, size_t(len));
        o += size_t(len);
    }
    return int(o);
}

// One parameter being built.
struct svc_param {
    int key;
    size_t off;  // of its value in the scratch area
    size_t len;
};

// The character at v[*i] with its escape undone: "\DDD" is the byte of
// that decimal value (at most 255), a backslash before anything else takes
// it literally.  *i ends on the last character used.
char escaped_char(const char* v, size_t n, size_t* i)
{
    size_t at = *i;
    if (v[at] != '\\' || at + 1 >= n)
        return v[at];
    // All three digits must lie inside the n characters, since v is not terminated there. A value
    // above 255 falls through to the plain escape: "\300" yields "3" and leaves "00" to be read as
    // ordinary characters.
    if (at + 3 < n && v[at + 1] >= '0' && v[at + 1] <= '9' && v[at + 2] >= '0' &&
        v[at + 2] <= '9' && v[at + 3] >= '0' && v[at + 3] <= '9') {
        int d = (v[at + 1] - '0') * 100 + (v[at + 2] - '0') * 10 + (v[at + 3] - '0');
        if (d <= 255) {
            *i = at + 3;
            return char(d);
        }
    }
    *i = at + 1;
    return v[at + 1];
}

// Splits a comma list with "\," and "\\" escapes; calls item(text, len)
// for each unescaped item.  False when an item is empty or item fails.
template <typename F>
bool comma_list(const char* v, size_t n, F item)
{
    char one[256];
    size_t k = 0;
    // Runs one step past the end so that the last item is delivered like those before a comma. An
    // empty list, a doubled comma or a trailing comma therefore reaches an item of length 0 and
    // fails.
    for (size_t i = 0; i <= n; i++) {
        if (i == n || v[i] == ',') {
            if (k == 0 || !item(one, k))
                return false;
            k = 0;
            continue;
        }
        // The comma test above looks at the raw text, so an escaped comma gets here and becomes
        // part of the item. The call moves i to the last character of the escape, and the loop
        // steps over it.
        char c = escaped_char(v, n, &i);
        // Limits an item to 255 bytes, which is also the most that the one-byte length of an alpn
        // entry can express.
        if (k + 1 >= sizeof one)
            return false;
        one[k++] = c;
    }
    return true;
}

}  // namespace

void svc_key_text(int key, char* buf, size_t bufsiz)
{
    if (key >= 0 && key < int(std::size(svc_names)))
        std::snprintf(buf, bufsiz, "%s", svc_names[key]);
    else
        std::snprintf(buf, bufsiz, "key%d", key);
}

int svc_key_from_text(const char* text, size_t len)
{
    // The position in svc_names is the key number, so the order of that table matters: "alpn" is 1
    // and "port" is 3.
    for (size_t i = 0; i < std::size(svc_names); i++)
        if (std::strlen(svc_names[i]) == len && std::strncmp(svc_names[i], text, len) == 0)
            return int(i);
    // Numbers of named keys are accepted too: "key3" and "port" both give 3, so later checks on
    // the number see them as the same key.
    if (len > 3 && std::strncmp(text, "key", 3) == 0)
        return int(number_of(text + 3, len - 3, 65535));
    return -1;
}

// True for kinds that rfield_from_text writes without an overall length in front; nothing in their
// bytes marks where they end.
bool rr_kind_to_end(rr_kind kind)
{
    switch (kind) {
    case rr_kind::text:
    case rr_kind::base64:
    case rr_kind::hex:
    case rr_kind::bitmap:
    case rr_kind::svc_params:
        return true;
    default:
        return false;
    }
}

// Works in three passes: each word "key" or "key=value" is encoded into scratch, the set of keys
// is sorted and checked, and then key, length and value are written to out. "port=53 alpn=h2"
// comes out with alpn first: 00 01 00 03 02 68 32, then 00 03 00 02 00 35.
int svc_params_from_text(const char* text, uint8_t* out, size_t room, const char** err)
{
    static thread_local uint8_t scratch[65535];
    svc_param params[64];
    int count = 0;
    size_t used = 0;
    const char* p = text;
    for (;;) {
        while (is_space(*p))
            p++;
        if (*p == '\0')
            break;
        const char* w = p;
        while (*p != '\0' && !is_space(*p))
            p++;
        // Only the first "=" separates key and value, so later ones, such as base64 padding, stay
        // in the value.
        const char* eq = static_cast<const char*>(std::memchr(w, '=', size_t(p - w)));
        size_t klen = eq != nullptr ? size_t(eq - w) : size_t(p - w);
        int key = svc_key_from_text(w, klen);
        if (key < 0 || key == 65535) {
            *err = "unknown SVCB key";
            return -1;
        }
        if (count == int(std::size(params))) {
            *err = "too many SVCB keys";
            return -1;
        }
        const char* v = eq != nullptr ? eq + 1 : p;
        size_t vlen = size_t(p - v);
        uint8_t* o = scratch + used;
        size_t left = sizeof scratch - used;
        size_t n = 0;
        bool ok = true;
        // This key is a bare flag; even "no-default-alpn=" with nothing after the sign is refused.
        if (key == SVC_NO_DEFAULT_ALPN) {
            ok = vlen == 0 && eq == nullptr;
        } else if (vlen == 0) {
            ok = false;
        } else if (key == SVC_MANDATORY) {
            ok = comma_list(v, vlen, [&](const char* s, size_t k) {
                int mk = svc_key_from_text(s, k);
                // The list may not name the mandatory key itself. Whether the listed keys are
                // present can be checked only after all words have been read.
                if (mk < 0 || mk == SVC_MANDATORY || left - n < 2)
                    return false;
                put_u16(uint16_t(mk), o + n);
                n += 2;
                return true;
            });
            // Sorted, without repeats.
            int keys = int(n / 2);
            // The numbers are read back from scratch, sorted and written over the same bytes:
            // "port,alpn" is stored as 3, 1 and becomes 00 01 00 03. Sorting also brings repeats
            // next to each other.
            std::vector<int> sorted;
            for (int i = 0; i < keys; i++)
                sorted.push_back(get_u16(o + ptrdiff_t(2) * i));
            std::sort(sorted.begin(), sorted.end());
            for (int i = 0; i < keys; i++) {
                if (i > 0 && sorted[size_t(i)] == sorted[size_t(i - 1)])
                    ok = false;
                put_u16(uint16_t(sorted[size_t(i)]), o + ptrdiff_t(2) * i);
            }
        } else if (key == SVC_ALPN) {
            ok = comma_list(v, vlen, [&](const char* s, size_t k) {
                if (k > 255 || left - n < k + 1)
                    return false;
                // Each protocol name gets a length byte in front: "h2,h3" becomes 02 68 32 02 68
                // 33.
                o[n++] = uint8_t(k);
                std::memcpy(o + n, s, k);
                n += k;
                return true;
            });
        } else if (key == SVC_PORT) {
            long port = number_of(v, vlen, 65535);
            ok = port >= 0;
            if (ok) {
                put_u16(uint16_t(port), o);
                n = 2;
            }
        } else if (key == SVC_IPV4HINT || key == SVC_IPV6HINT) {
            ok = comma_list(v, vlen, [&](const char* s, size_t k) {
                char a[64];
                // Asks for 16 free bytes for either family, the larger of the two address sizes.
                // The copy into a gives the address parsers the terminator that the list item
                // lacks.
                if (k >= sizeof a || left - n < 16)
                    return false;
                std::memcpy(a, s, k);
                a[k] = '\0';
                if (key == SVC_IPV4HINT) {
                    if (inet_pton(AF_INET, a, o + n) != 1)
                        return false;
                    n += 4;
                } else {
                    if (ipv6_from_text(a, o + n) != 1)
                        return false;
                    n += 16;
                }
                return true;
            });
        } else if (key == SVC_ECH) {
            char b[8192];
            if (vlen >= sizeof b) {
                ok = false;
            } else {
                // base64_decode reads a terminated string, while the value ends inside the
                // parameter text.
                std::memcpy(b, v, vlen);
                b[vlen] = '\0';
                int k = base64_decode(b, o, left);
                ok = k > 0;
                n = ok ? size_t(k) : 0;
            }
        } else {
            // Other keys, named or numeric, take the value as raw bytes with only the escapes
            // undone; commas have no meaning here.
            for (size_t i = 0; i < vlen && ok; i++) {
                ok = n < left;
                if (ok)
                    o[n++] = uint8_t(escaped_char(v, vlen, &i));
            }
        }
        if (!ok || n > 65535) {
            *err = "bad SVCB value";
            return -1;
        }
        // Records where the value starts before used moves past it; the next parameter begins
        // right behind.
        params[count++] = {key, used, n};
        used += n;
    }
    // The wire form lists parameters by ascending key. The order also puts equal keys side by
    // side, so comparing neighbours finds every duplicate.
    std::sort(params, params + count, [](const svc_param& a, const svc_param& b) { return a.key < b.key; });
    for (int i = 1; i < count; i++)
        if (params[i].key == params[i - 1].key) {
            *err = "duplicate SVCB key";
            return -1;
        }
    auto has = [&](int key) {
        for (int i = 0; i < count; i++)
            if (params[i].key == key)
                return true;
        return false;
    };
    // no-default-alpn takes away the default protocol, so an alpn list has to supply one.
    if (has(SVC_NO_DEFAULT_ALPN) && !has(SVC_ALPN)) {
        *err = "no-default-alpn without alpn";
        return -1;
    }
    for (int i = 0; i < count; i++) {
        if (params[i].key != SVC_MANDATORY)
            continue;
        // Reads the two-byte keys back out of the encoded value, which still lies in scratch at
        // its recorded offset.
        for (size_t k = 0; k < params[i].len; k += 2)
            if (!has(get_u16(scratch + params[i].off + k))) {
                *err = "mandatory SVCB key missing";
                return -1;
            }
    }
    size_t o = 0;
    for (int i = 0; i < count; i++) {
        // Four bytes are the key and length fields in front of the value.
        if (room - o < 4 + params[i].len) {
            *err = "RDATA too long";
            return -1;
        }
        put_u16(uint16_t(params[i].key), out + o);
        put_u16(uint16_t(params[i].len), out + o + 2);
        std::memcpy(out + o + 4, scratch + params[i].off, params[i].len);
        o += 4 + params[i].len;
    }
    return int(o);
}

// The text starts at the length, followed by hex that may contain blanks: "4 0a00 0001" gives four
// bytes. "0" with no hex is valid and returns 0, so a result of 0 is not an error.
int generic_from_text(const char* text, uint8_t* out, size_t room, const char** err)
{
    const char* p = text;
    while (is_space(*p))
        p++;
    const char* w = p;
    while (*p != '\0' && !is_space(*p))
        p++;
    long len = number_of(w, size_t(p - w), 65535);
    if (len < 0) {
        *err = "bad generic data length";
        return -1;
    }
    int n = hex_bytes(p, std::strlen(p), out, room);
    if (n == -2) {
        *err = "RDATA too long";
        return -1;
    }
    if (n < 0) {
        *err = "bad hex in generic data";
        return -1;
    }
    // Compared after decoding, so out is already filled when the lengths differ.
    if (n != len) {
        *err = "generic data length differs from its hex";
        return -1;
    }
    return n;
}

// Inside the switch, a break means that the result does not fit and leads to the common "RDATA too
// long" at the end; other outcomes return directly.
int rfield_from_text(rr_kind kind, const char* text, uint8_t* out, size_t room, const char** err)
{
    size_t len = std::strlen(text);
    switch (kind) {
    case rr_kind::u8:
    case rr_kind::u16:
    case rr_kind::u32: {
        size_t size = kind == rr_kind::u8 ? 1 : kind == rr_kind::u16 ? 2
                                                                     : 4;
        unsigned long max = size == 1 ? 255ul : size == 2 ? 65535ul
                                                          : 4294967295ul;
        long v = number_of(text, len, max);
        // Parsing again with the 32-bit limit tells the two errors apart: "300" for a u8 is out of
        // range, "3x" is a bad number.
        if (v < 0) {
            *err = number_of(text, len, 4294967295ul) >= 0 ? "number out of range" : "bad number";
            return -1;
        }
        if (room < size)
            break;
        if (size == 1)
            out[0] = uint8_t(v);
        else if (size == 2)
            put_u16(uint16_t(v), out);
        else
            put_u32(uint32_t(v), out);
        return int(size);
    }
    case rr_kind::time: {
        int64_t secs = 0;
        long v = -1;
        // Length decides the form: 14 characters are a date, anything else plain seconds, which
        // number_of limits to 10 digits. So "20240101000000" and "1704067200" store the same
        // value. A date must also fit in 32 unsigned bits.
        if (len == 14 && date_from_text(text, &secs) == 0 && secs >= 0 && secs <= 4294967295ll)
            v = long(secs);
        else if (len != 14)
            v = number_of(text, len, 4294967295ul);
        if (v < 0) {
            *err = "bad time";
            return -1;
        }
        if (room < 4)
            break;
        put_u32(uint32_t(v), out);
        return 4;
    }
    case rr_kind::type: {
        int t = rr_type_from_text(text);
        if (t < 0) {
            *err = "unknown type";
            return -1;
        }
        if (room < 2)
            break;
        put_u16(uint16_t(t), out);
        return 2;
    }
    case rr_kind::ipv4:
        // Checked first because the address parser writes straight into out.
        if (room < 4)
            break;
        if (inet_pton(AF_INET, text, out) != 1) {
            *err = "bad IPv4 address";
            return -1;
        }
        return 4;
    case rr_kind::ipv6:
        if (room < 16)
            break;
        if (ipv6_from_text(text, out) != 1) {
            *err = "bad IPv6 address";
            return -1;
        }
        return 16;
    case rr_kind::str:
    case rr_kind::tag:
        // The length goes into a single byte, so 255 is the limit. A tag takes the same wire form
        // but must be nonempty ASCII letters and digits.
        if (len > 255) {
            *err = "character string too long";
            return -1;
        }
        if (kind == rr_kind::tag) {
            bool ok = len > 0;
            for (size_t i = 0; i < len; i++) {
                char c = text[i];
                if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
                    ok = false;
            }
            if (!ok) {
                *err = "bad tag";
                return -1;
            }
        }
        if (room < len + 1)
            break;
        out[0] = uint8_t(len);
        std::memcpy(out + 1, text, len);  // NOLINT(bugprone-not-null-terminated-result): a length-prefixed string
        return int(len + 1);
    case rr_kind::text:
        if (room < len)
            break;
        std::memcpy(out, text, len);  // NOLINT(bugprone-not-null-terminated-result): RDATA bytes, no terminator
        return int(len);
    case rr_kind::base64: {
        int n = base64_decode(text, out, room);
        // An empty result counts as an error here, unlike in the generic form, where a length of 0
        // is allowed.
        if (n <= 0) {
            *err = n == 0 ? "missing base64" : "bad base64";
            return -1;
        }
        return n;
    }
    case rr_kind::hex: {
        int n = hex_bytes(text, len, out, room);
        if (n == -2)
            break;
        bool odd = false;
        // hex_bytes returns -1 for both a bad digit and an odd count, so the digits are counted
        // again just to choose the message.
        size_t digits = 0;
        for (size_t i = 0; i < len; i++)
            if (!is_space(text[i]))
                digits++;
        odd = digits % 2 != 0;
        if (n <= 0) {
            *err = n == 0 ? "missing hex" : odd ? "wrong hex length"
                                                : "bad hex";
            return -1;
        }
        return n;
    }
    case rr_kind::hex_len:
    case rr_kind::b32_len: {
        if (room < 1)
            break;
        int n = 0;
        // "-" stands for an empty field and is stored as the single length byte 0.
        if (kind == rr_kind::hex_len && std::strcmp(text, "-") == 0)
            n = 0;
        else if (kind == rr_kind::hex_len)
            n = hex_bytes(text, len, out + 1, std::min<size_t>(room - 1, 255));
        else
            n = base32hex_bytes(text, out + 1, std::min<size_t>(room - 1, 255));
        if (n < 0 || (kind == rr_kind::b32_len && n == 0)) {
            *err = n == -2 ? "field too long" : kind == rr_kind::hex_len ? "bad hex"
                                                                         : "bad base32hex";
            return -1;
        }
        out[0] = uint8_t(n);
        return n + 1;
    }
    case rr_kind::bitmap:
        return bitmap_bytes(text, out, room, err);
    case rr_kind::svc_params:
        return svc_params_from_text(text, out, room, err);
    // Listing these kinds instead of using a default lets the compiler warn when a new rr_kind has
    // no case.
    case rr_kind::name:
    case rr_kind::strs:
    case rr_kind::ztext:
    case rr_kind::opaque:
    case rr_kind::end:
        *err = "no text form";
        return -1;
    }
    *err = "RDATA too long";
    return -1;
}
