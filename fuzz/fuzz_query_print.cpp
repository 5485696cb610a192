// Fuzzes the message printer over arbitrary bytes taken as a message, and
// the text converters of the presentation format over the same bytes taken
// as text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/socket.h>

#include "resolver/print.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FILE* sink = std::fopen("/dev/null", "w");
    if (sink == nullptr)
        return 0;
    if (size > 65535)
        return 0;
    query_print(data, int(size), sink);

    // The same bytes as text for the parsers the loader uses.
    const std::string text(reinterpret_cast<const char*>(data), size);
    uint8_t loc[LOC_RDATA_SIZE];
    if (loc_from_text(text.c_str(), loc) == LOC_RDATA_SIZE) {
        char buf[LOC_TEXT_MAX];
        loc_to_text(loc, buf, sizeof buf);
    }
    uint8_t out[512];
    base64_decode(text.c_str(), out, sizeof out);
    base64_decode(text.c_str(), nullptr, 0);
    const int n = nsap_from_text(text.c_str(), out, sizeof out);
    if (n > 0)
        nsap_to_text(n, out, nullptr);
    uint8_t v6[16];
    if (ipv6_from_text(text.c_str(), v6) == 1) {
        char buf[ADDR_TEXT_MAX];
        addr_to_text(AF_INET6, v6, buf, sizeof buf);
    }
    int64_t secs;
    if (date_from_text(text.c_str(), &secs) == 0)
        secs_to_date(secs);
    return 0;
}
