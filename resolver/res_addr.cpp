// Address text: the permissive dotted form of the configuration file and
// loaders, the strict IPv4 and IPv6 forms, and the classful mask.
#include "resolver/res.h"

#include "resolver/print.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns -1 for a character that is no digit in this base, which is how a number ends: '8' stops
// an octal part and 'a' a decimal one.
int digit_value(char c, int base)
{
    int v;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    else
        return -1;
    return v < base ? v : -1;
}

}  // namespace

// Returns 1 or 0. White space ends the address and whatever follows is ignored, which lets
// conf_line pass the rest of a nameserver line. A null addr only checks the text.
int dotted_to_addr(const char* text, in_addr* addr)
{
    if (text == nullptr)
        return 0;
    uint32_t parts[4] = {};
    int nparts = 0;
    uint64_t val = 0;
    const char* cp = text;
    for (;;) {
        // Each part starts with a digit; "0x" and a leading "0" pick the base.
        if (*cp < '0' || *cp > '9')
            return 0;
        int base = 10;
        if (*cp == '0') {
            // A lone "0" takes the octal path, finds no more digits and stays 0, while "08" fails
            // because 8 is left over.
            ++cp;
            if (*cp == 'x' || *cp == 'X') {
                base = 16;
                ++cp;
            } else {
                base = 8;
            }
        }
        val = 0;
        int d;
        while ((d = digit_value(*cp, base)) >= 0) {
            val = val * uint64_t(base) + uint64_t(d);
            // Checked after each digit, so the 64-bit val cannot wrap on a long run of digits.
            if (val > 0xFFFFFFFFu)
                return 0;
            ++cp;
        }
        if (*cp != '.')
            break;
        if (nparts >= 3 || val > 0xFF)
            return 0;
        parts[nparts++] = uint32_t(val);
        ++cp;
    }
    if (*cp != '\0' && !is_space(*cp))
        return 0;
    uint32_t a = uint32_t(val);
    switch (nparts + 1) {
    case 1:
        break;
    case 2:
        if (val > 0xFFFFFF)
            return 0;
        a |= parts[0] << 24;
        break;
    case 3:
        if (val > 0xFFFF)
            return 0;
        a |= (parts[0] << 24) | (parts[1] << 16);
        break;
    case 4:
        if (val > 0xFF)
            return 0;
        a |= (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8);
        break;
    }
    if (addr != nullptr)
        addr->s_addr = htonl(a);
    return 1;
}

int text_to_addr(int af, const char* text, void* dst)
{
    if (text == nullptr || dst == nullptr)
        return 0;
    // Exactly four decimal parts with nothing after them. A leading zero does not mean octal:
    // "010" is 10 here but 8 in dotted_to_addr.
    if (af == AF_INET) {
        uint8_t out[4];
        int nparts = 0;
        const char* cp = text;
        while (nparts < 4) {
            if (*cp < '0' || *cp > '9')
                return 0;
            unsigned v = 0;
            while (*cp >= '0' && *cp <= '9') {
                v = v * 10 + unsigned(*cp - '0');
                if (v > 255)
                    return 0;
                ++cp;
            }
            out[nparts++] = uint8_t(v);
            if (nparts < 4) {
                if (*cp != '.')
                    return 0;
                ++cp;
            }
        }
        if (*cp != '\0')
            return 0;
        // dst is written only once the whole text has parsed, so a failure leaves it as it was.
        std::memcpy(dst, out, 4);
        return 1;
    }
    if (af == AF_INET6) {
        uint8_t out[16];
        if (ipv6_from_text(text, out) != 1)
            return 0;
        std::memcpy(dst, out, 16);
        return 1;
    }
    // An unknown family gives -1 with errno set, distinct from the 0 for bad text.
    errno = EAFNOSUPPORT;
    return -1;
}

uint32_t res_net_mask(in_addr addr)
{
    const uint32_t a = ntohl(addr.s_addr);
    if ((a & 0x80000000u) == 0)
        return htonl(0xFF000000u);
    if ((a & 0xC0000000u) == 0x80000000u)
        return htonl(0xFFFF0000u);
    return htonl(0xFFFFFF00u);
}
