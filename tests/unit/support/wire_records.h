// Records in uncompressed wire form for the tests of zone differences
// (resolver/rr_wire.h): names, numbers and a few record types built from
// text, so that a test row reads as the record it stands for.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "resolver/rr_wire.h"
#include "resolver/wire.h"

inline std::string wname(const char* text)
{
    uint8_t b[DNS_NAME_WIRE_MAX];
    const int n = dn_comp(text, b, sizeof b, nullptr, nullptr);
    EXPECT_GT(n, 0) << text;
    return n > 0 ? std::string(reinterpret_cast<const char*>(b), size_t(n)) : std::string();
}

inline std::string u16(unsigned v) { return {char(v >> 8), char(v)}; }
inline std::string u32(uint32_t v) { return u16(v >> 16) + u16(v & 0xFFFF); }

inline wire_record rr(const char* owner, int type, uint32_t ttl, const std::string& rdata)
{
    return wname(owner) + u16(unsigned(type)) + u16(C_IN) + u32(ttl) + u16(unsigned(rdata.size())) + rdata;
}

// An A record 192.0.2.<last>.
inline wire_record a(const char* owner, uint8_t last, uint32_t ttl = 300)
{
    return rr(owner, T_A, ttl, std::string{char(192), 0, 2, char(last)});
}

inline wire_record soa(uint32_t serial, const char* origin = "z.test")
{
    return rr(origin, T_SOA, 300,
              wname("ns.z.test") + wname("admin.z.test") + u32(serial) + u32(3600) + u32(600) + u32(86400) +
                  u32(300));
}

inline std::vector<wire_record> sorted(std::vector<wire_record> v)
{
    rr_set_sort(v);
    return v;
}
