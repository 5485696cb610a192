// SipHash-2-4 (Aumasson and Bernstein): four 64-bit words of state, two
// rounds per 8-byte block, four at the end.
#include "resolver/siphash.h"

namespace {

// Computes a keyed 64-bit hash: the key seeds the state, the whole blocks are mixed in, then a
// tail block carrying the length, and the four words are folded into one.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

uint64_t le64(const uint8_t* p)
{
    uint64_t v = 0;
    // Going from the top byte down makes p[0] the lowest byte, whatever the byte order of the
    // host.
    for (int i = 7; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}

struct sip_state {
    uint64_t v0, v1, v2, v3;
    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void block(uint64_t m)
    {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

}  // namespace

uint64_t siphash24(const uint8_t* key, const uint8_t* data, size_t len)
{
    uint64_t k0 = le64(key), k1 = le64(key + 8);
    sip_state s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull,
                k0 ^ 0x6c7967656e657261ull, k1 ^ 0x7465646279746573ull};
    size_t whole = len - len % 8;
    for (size_t i = 0; i < whole; i += 8)
        s.block(le64(data + i));
    // The low byte of the length sits above the tail bytes, so inputs that differ only in trailing
    // zeros still differ here; 11 bytes give 0x0B on top and data[8] to data[10] at the bottom.
    uint64_t last = uint64_t(len & 0xFF) << 56;
    for (size_t i = whole; i < len; i++)
        last |= uint64_t(data[i]) << (8 * (i - whole));
    s.block(last);
    s.v2 ^= 0xFF;
    for (int i = 0; i < 4; i++)
        s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}
