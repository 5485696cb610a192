// Upstream query ids and port numbers from getrandom, drawn from a small
// buffer that is refilled with one system call per 256 bytes.
#include "query_id.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "panic.h"

namespace {

uint8_t pool[256];
size_t pool_left = 0;  // unused bytes at the end of pool

void take(void* out, size_t n)
{
    if (pool_left < n) {
        size_t got = 0;
        while (got < sizeof pool) {
            ssize_t r = getrandom(pool + got, sizeof pool - got, 0);
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                panic("getrandom", errno);
            }
            got += size_t(r);
        }
        pool_left = sizeof pool;
    }
    memcpy(out, pool + (sizeof pool - pool_left), n);
    // Bytes handed out are not kept.
    memset(pool + (sizeof pool - pool_left), 0, n);
    pool_left -= n;
}

}  // namespace

uint16_t forward_id_next()
{
    uint16_t v;
    take(&v, sizeof v);
    return v;
}

uint32_t query_random32()
{
    uint32_t v;
    take(&v, sizeof v);
    return v;
}
