// The lookup tool's zone listing printer: the first input byte picks the
// wanted type and the debug setting; the rest is one transfer message.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz_pellor_setup.h"
#include "pellor.h"
#include "resolver/res.h"
#include "resolver/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* sink = fuzz_pellor_sink();
    if (sink == nullptr || size < 1 || size > 65536)
        return 0;
    static const int types[16] = {T_A, T_ANY, T_MX, T_CNAME, T_HINFO, T_WKS, T_TXT, T_SRV,
                                  T_NAPTR, T_SOA, T_PTR, T_LOC, T_AAAA, T_MINFO, T_NSAP, T_UID};
    const uint8_t mode = data[0];
    resolver.options &= ~RES_OPT_DEBUG;
    if (mode & 0x10)
        resolver.options |= RES_OPT_DEBUG;
    result_stream = sink;
    const uint8_t* msg = data + 1;
    (void)PrintListedRecord(msg, msg + (size - 1), types[mode & 15], (mode & 0x20) ? "" : "example.com");
    return 0;
}
