// Helpers of the printer tests: wire messages built by hand and the text a
// routine writes to a stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "resolver/wire.h"

namespace print_test {

using bytes = std::vector<uint8_t>;

// Uncompressed wire form of a dotted name ("" or "." is the root).
inline bytes wire_name(const std::string& name)
{
    bytes out;
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        out.push_back(uint8_t(dot - start));
        out.insert(out.end(), name.begin() + long(start), name.begin() + long(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

inline void add16(bytes& b, unsigned v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void add32(bytes& b, uint32_t v)
{
    add16(b, v >> 16);
    add16(b, v & 0xffff);
}
inline void append(bytes& b, const bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Short builders of RDATA: bytes by value, a string's bytes, parts joined,
// 16- and 32-bit fields, and a length-prefixed character string.
inline bytes B(std::initializer_list<int> v)
{
    bytes b;
    for (int x : v)
        b.push_back(uint8_t(x));
    return b;
}
inline bytes S(const std::string& s) { return bytes(s.begin(), s.end()); }
inline bytes cat(std::initializer_list<bytes> parts)
{
    bytes b;
    for (const auto& p : parts)
        append(b, p);
    return b;
}
inline bytes u16(unsigned v)
{
    bytes b;
    add16(b, v);
    return b;
}
inline bytes u32(uint32_t v)
{
    bytes b;
    add32(b, v);
    return b;
}
inline bytes str(const std::string& s)
{
    bytes b{uint8_t(s.size())};
    append(b, S(s));
    return b;
}

// One resource record in wire form with an uncompressed owner.
inline bytes wire_rr(const std::string& owner, unsigned type, unsigned cls, uint32_t ttl, const bytes& rdata,
                     int dlen = -1)
{
    bytes b = wire_name(owner);
    add16(b, type);
    add16(b, cls);
    add32(b, ttl);
    add16(b, dlen < 0 ? unsigned(rdata.size()) : unsigned(dlen));
    append(b, rdata);
    return b;
}

inline bytes header(uint16_t id, uint8_t b2, uint8_t b3, unsigned qd, unsigned an, unsigned ns, unsigned ar)
{
    bytes b;
    add16(b, id);
    b.push_back(b2);
    b.push_back(b3);
    add16(b, qd);
    add16(b, an);
    add16(b, ns);
    add16(b, ar);
    return b;
}

// Runs fn(FILE*) and returns what it wrote.
template <class F>
std::string capture(F fn)
{
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    fn(f);
    std::fclose(f);
    std::string s(data, size);
    std::free(data);
    return s;
}

}  // namespace print_test
