// Base64 text of binary data (the alphabet and "=" padding of RFC 1521),
// used for SIG and KEY records in both directions.
#include "resolver/print.h"

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char pad = '=';

int digit_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

int base64_encode(const uint8_t* src, size_t n, char* dst, size_t dstsiz)
{
    // Four characters per started group of three bytes, and the NUL.
    const size_t need = (n + 2) / 3 * 4;
    if (dst == nullptr || need >= dstsiz || need > 0x7fffffff)
        return -1;
    size_t o = 0;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t(src[i]) << 16) | (uint32_t(src[i + 1]) << 8) | src[i + 2];
        dst[o++] = alphabet[v >> 18];
        dst[o++] = alphabet[(v >> 12) & 0x3f];
        dst[o++] = alphabet[(v >> 6) & 0x3f];
        dst[o++] = alphabet[v & 0x3f];
    }
    if (i < n) {
        uint32_t v = uint32_t(src[i]) << 16;
        if (i + 1 < n)
            v |= uint32_t(src[i + 1]) << 8;
        dst[o++] = alphabet[v >> 18];
        dst[o++] = alphabet[(v >> 12) & 0x3f];
        dst[o++] = i + 1 < n ? alphabet[(v >> 6) & 0x3f] : pad;
        dst[o++] = pad;
    }
    dst[o] = '\0';
    return int(o);
}

int base64_decode(const char* src, uint8_t* dst, size_t dstsiz)
{
    // Bits collect in acc; every full byte goes out.  state counts the
    // characters of the current group of four.
    uint32_t acc = 0;
    int bits = 0;
    int state = 0;
    size_t o = 0;
    const char* p = src;
    for (; *p != '\0' && *p != pad; p++) {
        if (is_space(*p))
            continue;
        const int v = digit_value(*p);
        if (v < 0)
            return -1;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        state = (state + 1) & 3;
        if (bits >= 8) {
            bits -= 8;
            if (dst != nullptr) {
                if (o >= dstsiz)
                    return -1;
                dst[o] = uint8_t(acc >> bits);
            }
            o++;
            if (o > 0x7fffffff)
                return -1;
        }
        acc &= (1u << bits) - 1;
    }

    if (*p == pad) {
        // Padding may only complete a group of two or three characters.
        if (state == 0 || state == 1)
            return -1;
        p++;
        if (state == 2) {
            // Two characters need a second "=".
            while (is_space(*p))
                p++;
            if (*p != pad)
                return -1;
            p++;
        }
        // After the padding only white space may follow.
        for (; *p != '\0'; p++)
            if (!is_space(*p))
                return -1;
        // The bits beyond the last whole byte must be zero.
        if (acc != 0)
            return -1;
    } else if (state != 0) {
        // The text ended inside a group without padding.
        return -1;
    }
    return int(o);
}
