// NOT BUILT YET: negative caching.  Until it is, a name error or an empty
// answer is passed on to the client and not remembered.  Whoever builds
// negative caching replaces this file with the real cache_n_resp.
#include "compat/debug.h"
#include "response.h"

void cache_n_resp(uint8_t*, int msglen)
{
    ddt_printf(3, "cache_n_resp(%d bytes): negative caching not built yet\n", msglen);
}
