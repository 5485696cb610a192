// The address, prefix and endpoint parsers over arbitrary text: whatever
// they accept has a standard text that parses back to the same value.
#include "resolver/netaddr.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* chars = reinterpret_cast<const char*>(data);
    const std::string text(chars, strnlen(chars, size));

    net_addr a;
    if (na_parse(text.c_str(), &a) == 0) {
        char buf[NA_TEXT_MAX];
        net_addr back;
        if (na_parse(na_format(a, buf, sizeof buf), &back) != 0 || !(back == a))
            std::abort();
        char rev[NA_REVERSE_NAME_MAX];
        if (na_reverse_name(a, rev, sizeof rev) == nullptr)
            std::abort();
    }

    net_prefix p;
    if (na_parse_prefix(text.c_str(), &p) == 0) {
        char buf[NA_PREFIX_TEXT_MAX];
        net_prefix back;
        if (na_parse_prefix(na_format_prefix(p, buf, sizeof buf), &back) != 0 || !(back == p))
            std::abort();
        if (!na_prefix_match(p, p.addr))
            std::abort();
    }

    net_endpoint e;
    if (na_parse_endpoint(text.c_str(), 53, &e) == 0) {
        sockaddr_storage ss;
        const socklen_t len = na_to_sockaddr(e, &ss);
        net_endpoint back;
        if (len == 0 || e.port == 0)
            std::abort();
        // A mapped address comes back as IPv4: compare after unmapping.
        if (na_from_sockaddr(reinterpret_cast<const sockaddr*>(&ss), len, &back) != 0 ||
            !(back.addr == na_unmap(e.addr)) || back.port != e.port)
            std::abort();
    }
    return 0;
}
