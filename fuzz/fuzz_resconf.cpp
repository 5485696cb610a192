// The resolver configuration reader over arbitrary file contents (and
// LOCALDOMAIN values): every field it fills must stay inside its limits.
#include "resolver/res.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Each input is turned into an optional LOCALDOMAIN value and a temporary file, which the resolver
// reads as its configuration. The global resolver state is then checked field by field, and a
// broken limit or a failed read aborts the process. Since that state and the environment outlive a
// call, both are reset before each read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        // Debug output of "options debug" goes nowhere.
        (void)std::freopen("/dev/null", "w", stdout);
        unsetenv("RES_OPTIONS");
        return true;
    }();
    (void)once;

    // An input starting with "L" gives its first line as LOCALDOMAIN.
    unsetenv("LOCALDOMAIN");
    if (size > 0 && data[0] == 'L') {
        const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
        const size_t n = nl != nullptr ? size_t(nl - data) : size;
        char env[2048];
        // The leading 'L' puts any newline at index 1 or later, so n - 1 cannot wrap. For
        // "Lab\nx", n is 3 and m is 2: the value is "ab" and "\nx" remains as the file. Longer
        // values are cut to 2047 bytes.
        const size_t m = n - 1 < sizeof env - 1 ? n - 1 : sizeof env - 1;
        std::memcpy(env, data + 1, m);
        env[m] = '\0';
        setenv("LOCALDOMAIN", env, 1);
        data += n;
        size -= n;
    }

    resolver_reset();
    FILE* f = std::tmpfile();
    if (f == nullptr)
        return 0;
    if (size > 0)
        std::fwrite(data, 1, size, f);
    std::rewind(f);
    const int r = resolver_init_stream(f);
    std::fclose(f);
    if (r != 0)
        std::abort();

    if (resolver.server_count < 1 || resolver.server_count > RES_MAXNS)
        std::abort();
    if (resolver.sort_count < 0 || resolver.sort_count > RES_MAXSORT)
        std::abort();
    if (resolver.ndots < 0 || resolver.ndots > RES_MAXNDOTS)
        std::abort();
    if (std::memchr(resolver.default_domain, 0, sizeof resolver.default_domain) == nullptr)
        std::abort();
    int n = 0;
    // The count is tested before the entry, so exactly RES_MAXDNSRCH names pass if a null follows
    // them. Each must point into default_domain's own buffer.
    for (char* const* p = resolver.search_list; *p != nullptr; ++p, ++n) {
        if (n >= RES_MAXDNSRCH)
            std::abort();
        if (*p < resolver.default_domain || *p >= resolver.default_domain + sizeof resolver.default_domain)
            std::abort();
    }
    if (n == 0)
        std::abort();
    for (int i = 0; i < resolver.server_count; ++i) {
        const int family = resolver.servers[i].sa.sa_family;
        if ((family != AF_INET && family != AF_INET6) || na_sockaddr_endpoint(resolver.servers[i]).port != 53)
            std::abort();
    }
    return 0;
}
