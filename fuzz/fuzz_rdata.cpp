// Record data from a message: the first two input bytes pick a type, the
// rest is the RDATA.  Whatever converts to the internal form must pass the
// form check, convert back to wire form and convert again to the same
// internal bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "db.h"
#include "resolver/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 2 + 65535)
        return 0;
    const int type = (data[0] << 8) | data[1];
    const uint8_t* rd = data + 2;
    const size_t rdlen = size - 2;

    static uint8_t internal[8192];
    const int n = rdata_from_wire(rd, rdlen, 0, int(rdlen), type, internal, sizeof internal);
    if (n < 0)
        return 0;
    if (rdata_check(type, internal, n) != 0)
        std::abort();

    static uint8_t wire[8192];
    const int w = rdata_to_wire(type, internal, n, wire, sizeof wire, nullptr, nullptr);
    if (w < 0)
        return 0;  // a form can be too long for wire names (text names up to 1024)
    static uint8_t again[8192];
    const int m = rdata_from_wire(wire, size_t(w), 0, w, type, again, sizeof again);
    if (m != n || std::memcmp(internal, again, size_t(n)) != 0)
        std::abort();
    return 0;
}
