// Address texts: IPv4 and IPv6 addresses to text, IPv6 text to bytes, and
// NSAP addresses in both directions.
#include "resolver/print.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>

// Turns raw address bytes into printable text and parses text back one character at a time.
// addr_to_text picks the formatter by address family, and dotted serves both plain IPv4 and the
// IPv4 tail of an IPv6 text. Both parsers recognise digits by hex_value, whose -1 marks any other
// character, and return 0 on failure. The IPv6 routines build their result in a local array and
// copy it out only when complete, while the NSAP routines write straight to the destination.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {

// Writes "%u.%u.%u.%u" of a[0..3] into buf; false when it does not fit.
bool dotted(const uint8_t* a, char* buf, size_t bufsiz)
{
    const int n = std::snprintf(buf, bufsiz, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return n >= 0 && size_t(n) < bufsiz;
}

const char* ipv6_text(const uint8_t* a, char* buf, size_t bufsiz)
{
    unsigned words[8];
    for (int i = 0; i < 8; i++)
        words[i] = (unsigned(a[ptrdiff_t(2) * i]) << 8) | a[ptrdiff_t(2) * i + 1];

    // The longest run of two or more zero groups, the first on a tie.
    int best = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (words[i] != 0) {
            i++;
            continue;
        }
        int j = i;
        while (j < 8 && words[j] == 0)
            j++;
        // The strict comparison keeps the earlier of two equal runs, so 2001:db8:0:0:1:0:0:1
        // becomes 2001:db8::1:0:0:1.
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    if (best_len < 2)
        best = -1;

    char tmp[ADDR_TEXT_MAX + 8];
    size_t o = 0;
    for (int i = 0; i < 8; i++) {
        if (best >= 0 && i >= best && i < best + best_len) {
            // The run writes only one ":" here. The second one of "::" is the separator before the
            // next group, or the closing step after the loop when no group follows.
            if (i == best)
                tmp[o++] = ':';
            continue;
        }
        if (i != 0)
            tmp[o++] = ':';
        // The IPv4-compatible (first six groups zero) and IPv4-mapped
        // (five zero groups, then ffff) forms end in dotted IPv4 text.
        if (i == 6 && best == 0 && (best_len == 6 || (best_len == 5 && words[5] == 0xffff))) {
            if (!dotted(a + 12, tmp + o, sizeof tmp - o))
                return nullptr;
            o += std::strlen(tmp + o);
            break;
        }
        o += size_t(std::snprintf(tmp + o, sizeof tmp - o, "%x", words[i]));
    }
    // A run reaching the last group still needs its closing ":".
    if (best >= 0 && best + best_len == 8)
        tmp[o++] = ':';
    tmp[o] = '\0';
    if (o + 1 > bufsiz)
        return nullptr;
    std::memcpy(buf, tmp, o + 1);
    return buf;
}

}  // namespace

const char* addr_to_text(int af, const void* src, char* buf, size_t bufsiz)
{
    if (src == nullptr || buf == nullptr)
        return nullptr;
    const auto* a = static_cast<const uint8_t*>(src);
    if (af == AF_INET)
        return dotted(a, buf, bufsiz) ? buf : nullptr;
    if (af == AF_INET6)
        return ipv6_text(a, buf, bufsiz);
    return nullptr;
}

int ipv6_from_text(const char* text, uint8_t out[16])
{
    uint8_t tmp[16] = {};
    int o = 0;     // bytes written
    int gap = -1;  // where "::" stands
    const char* p = text;
    if (p == nullptr)
        return 0;
    // A leading colon is valid only as half of "::". Stepping over the first leaves the loop to
    // meet the second with no digits seen, which is what records the gap.
    if (*p == ':') {
        if (p[1] != ':')
            return 0;
        p++;
    }
    const char* group_start = p;
    bool seen_digits = false;
    unsigned val = 0;
    int ndigits = 0;
    for (;; p++) {
        const char c = *p;
        const int h = hex_value(c);
        if (h >= 0) {
            if (++ndigits > 4)
                return 0;
            val = (val << 4) | unsigned(h);
            seen_digits = true;
            continue;
        }
        if (c == ':') {
            // Remembered because a dotted tail is read again from here in decimal, after its first
            // part was already taken in as hex digits.
            group_start = p + 1;
            if (!seen_digits) {
                if (gap >= 0)
                    return 0;
                gap = o;
                continue;
            }
            if (p[1] == '\0' || o + 2 > 16)
                return 0;
            tmp[o++] = uint8_t(val >> 8);
            tmp[o++] = uint8_t(val);
            seen_digits = false;
            val = 0;
            ndigits = 0;
            continue;
        }
        if (c == '.' && o + 4 <= 16) {
            // A dotted IPv4 tail: exactly four decimal parts up to 255.
            const char* q = group_start;
            uint8_t v4[4];
            for (int part = 0; part < 4; part++) {
                unsigned n = 0;
                int digits = 0;
                while (*q >= '0' && *q <= '9') {
                    n = n * 10 + unsigned(*q - '0');
                    if (++digits > 3 || n > 255)
                        return 0;
                    q++;
                }
                if (digits == 0)
                    return 0;
                v4[part] = uint8_t(n);
                if (part < 3) {
                    if (*q != '.')
                        return 0;
                    q++;
                }
            }
            if (*q != '\0')
                return 0;
            std::memcpy(tmp + o, v4, 4);
            o += 4;
            // Drops the hex reading of the first decimal part, which would otherwise be stored as
            // one more group below.
            seen_digits = false;
            break;
        }
        if (c != '\0')
            return 0;
        break;
    }
    if (seen_digits) {
        if (o + 2 > 16)
            return 0;
        tmp[o++] = uint8_t(val >> 8);
        tmp[o++] = uint8_t(val);
    }
    if (gap >= 0) {
        // "::" must stand for at least one group.
        if (o == 16)
            return 0;
        // The bytes after the gap move to the end and the space between is zeroed. For "1::2", o
        // is 4 and gap is 2, so the 2 tail bytes land at 14 and bytes 2 to 13 become zero.
        const int tail = o - gap;
        std::memmove(tmp + 16 - tail, tmp + gap, size_t(tail));
        std::memset(tmp + gap, 0, size_t(16 - tail - gap));
        o = 16;
    }
    if (o != 16)
        return 0;
    std::memcpy(out, tmp, 16);
    return 1;
}

int nsap_from_text(const char* text, uint8_t* buf, int bufsiz)
{
    if (text == nullptr || buf == nullptr)
        return 0;
    const char* p = text;
    // Master files commonly write the address with a leading "0x".
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    int len = 0;
    while (*p != '\0' && len < bufsiz) {
        const char c = *p++;
        if (c == '.' || c == '+' || c == '/')
            continue;
        const int hi = hex_value(c);
        if (hi < 0 || *p == '\0')
            return 0;
        const int lo = hex_value(*p++);
        if (lo < 0)
            return 0;
        buf[len++] = uint8_t((hi << 4) | lo);
    }
    return len;
}

// With buf null the text goes to a per-thread array that the next such call on the same thread
// overwrites. A caller's own buf needs room for 2 * n digits, n / 2 dots and the NUL, with n
// capped at NSAP_BYTES_MAX.
const char* nsap_to_text(int n, const uint8_t* bytes, char* buf)
{
    thread_local char own[NSAP_TEXT_MAX];
    static const char hex[] = "0123456789ABCDEF";
    char* out = buf != nullptr ? buf : own;
    if (n > NSAP_BYTES_MAX)
        n = NSAP_BYTES_MAX;
    size_t o = 0;
    for (int i = 0; i < n; i++) {
        out[o++] = hex[bytes[i] >> 4];
        out[o++] = hex[bytes[i] & 0x0f];
        // A dot follows the first byte and then every second one, but not the last byte: 47 00 05
        // 80 gives 47.0005.80.
        if (i % 2 == 0 && i + 1 < n)
            out[o++] = '.';
    }
    out[o] = '\0';
    return out;
}
