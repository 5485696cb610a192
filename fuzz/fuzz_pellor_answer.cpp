// The lookup tool's reply decoder: the first input byte picks the query
// type, reverse and server-lookup flags and the debug levels; the rest is
// the reply.  It is decoded into a host entry (or printed), dumped, and
// decoded by the host-lookup decoder.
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
    static const int types[8] = {T_A, T_PTR, T_MX, T_ANY, T_TXT, T_SOA, T_AAAA, T_NS};
    const uint8_t mode = data[0];
    const int type = types[mode & 7];
    const bool reverse = (mode & 0x08) != 0;
    const bool as_server = (mode & 0x10) != 0;
    resolver.options &= ~(RES_OPT_DEBUG | PELLOR_OPT_DEBUG2);
    if (mode & 0x20)
        resolver.options |= RES_OPT_DEBUG;
    if (mode & 0x40)
        resolver.options |= RES_OPT_DEBUG | PELLOR_OPT_DEBUG2;
    result_stream = sink;

    const uint8_t* msg = data + 1;
    const int len = int(size - 1);
    HostEntry entry;
    (void)ParseAnswer(msg, len, type, reverse, &entry, as_server);
    PrintHostEntry(sink, "Name:", &entry);
    if (len > 0)
        PrintMessage(msg, msg + len, (mode & 0x80) != 0, sink);
    static const int host_types[3] = {T_A, T_AAAA, T_PTR};
    (void)host_answer(msg, len, "fuzz.example", host_types[(mode >> 3) % 3]);
    return 0;
}
